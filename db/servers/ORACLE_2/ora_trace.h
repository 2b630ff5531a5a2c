// Traces of the Oracle tools: printed on standard output while the debug
// bit (0x200) of the driver log mask (resource dbslog) is set. Passwords
// never reach a trace: statements pass through ora_mask_secrets first.
#pragma once

#include <string>

bool ora_tracing();
void ora_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text with the value after every "IDENTIFIED BY" (any case) replaced
// by "*****": the form in which statements are traced and dumped.
std::string ora_mask_secrets(const char* text);
