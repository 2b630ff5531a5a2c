// Environment and installation root.
#pragma once

// The value of an environment variable, or null.
const char* getvar(const char* name);
// The installation root in slash form (get_kse_ex(0)) or raw (get_kse_ex(1));
// an empty text when no root is known.
const char* get_kse();
const char* get_kse_ex(int raw);
