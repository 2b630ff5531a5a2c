// The end of a compilation's code: unreachable functions dropped, variables,
// functions, strings and DLLs renumbered compactly, the code rewritten to
// the new numbers and calls of the object's own functions made relative;
// then the object and the listing written by the writers installed.
#pragma once

// Once, after the last function. After it the symbols' numbers and string
// offsets are the object's.
void finish_object_code();
// Some call kept its function number (a DLL or far function).
bool object_uses_numbered_calls();
// Writers of the object and the listing (installed by the object writer).
struct KicObjectWriters {
  void (*write_object)();
  void (*write_listing)();
};
void kic_set_object_writers(const KicObjectWriters* writers);
// End of compilation: without errors, the code finished and the object
// (option 0x10) and the listing (option 0x1) written.
void generate_object_code();
