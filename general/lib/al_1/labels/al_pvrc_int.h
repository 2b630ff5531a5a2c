// Private to the VRC path modules.
#pragma once

// Copies a field of at most `width` characters (ending at a NUL) and pads
// it with blanks.
void vrc_field(char* out, const char* in, int width);
// Forgets the package-combination table.
void al_pacc_forget();
