// The names of the Informix tools that reach a quoted statement text
// (groups, users, the server, logins).
#pragma once

// Letters, digits and "_", not starting with a digit, at most 63 bytes:
// any other name is refused before it reaches the server.
bool ifx_valid_name(const char* name);
