// Parser of the application language: reads the scanner's tokens and
// compiles them in one pass through the code generator, the type checks and
// the statements (no syntax tree), and plugs itself into the compilation
// driver as its back end.
#pragma once

// Installs the parser and the code generator as the compilation driver's
// back end (kic_set_back_end): the code buffer, the program frame, the
// parser, the body of a DLL's "main" and the end of the compilation
// (generate_object_code). Call once after init_compiler_state() and before
// compile_source(). Also resets the parser's own compilation state.
void kic_install_parser();

// Runs the parser over the scanner's tokens until the end of all pushed
// input: 0 when the input was accepted, 1 when error recovery gave up.
// Syntax and semantic errors are counted in kic_state.error_count; the 61st
// error ends the compilation through end_compilation() ("Too many errors,
// good bye."). The driver calls it once for "kic_global" and once for the
// source. After the source has been parsed an empty "__initialize_object" is
// supplied when the program has none.
int kic_parse();
