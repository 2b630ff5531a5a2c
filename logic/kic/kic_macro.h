// Macro table of the application-language preprocessor: macros with and
// without parameters (with a trailing "..."), overloads by parameter count,
// #define, #undef, -D options and the expansion of a use.
#pragma once

#include <string>

struct kic_symbol;

// Body parts of a macro with parameters (a macro without parameters has one
// text part).
struct KicMacroPart {
  enum Kind { TEXT, PARAMETER, REST } kind;
  std::string text;  // TEXT
  int index;         // PARAMETER, REST: the parameter's position from 0
  KicMacroPart* next;
};

// The expansion of one use is refused past this size.
inline constexpr size_t KIC_EXPANSION_MAX = 81920;

// After "#define" / "#undef": reads the rest of the directive from the
// scanner's input.
void define_macro();
void undefine_macro();
// The scanner met a name whose first macro this is: pushes the expansion.
int expand_macro(kic_symbol* macro);
// -D option text "NAME=value" or "NAME".
void define_option_macro(const char* text);
void define_release_macro();
// The first macro of a name, or null.
kic_symbol* find_macro(const char* name);
// The expansion text a macro without parameters stands for (null for none).
const std::string* macro_text(const kic_symbol* macro);
