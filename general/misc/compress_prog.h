// The `compress` program: LZW ".Z" compression and expansion of files or
// of standard input, around the base library's coder (al_compress.h).
#pragma once

// The whole program; returns its exit code.
int compress_main(int argc, char** argv);

// The overwrite question for an existing output file: 'y' to write it.
int ask_overwrite(const char* output_name);
