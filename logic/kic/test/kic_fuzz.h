// Random sources for the scanner and macro expander: directives, macro
// definitions and uses, strings, numbers, continued lines, comments and raw
// bytes, cut at random places. Shared by the short test run and the long
// manual run (build/test-bin/kic_scan_fuzz <seconds>).
#pragma once

#include <cstdio>
#include <random>
#include <string>

#include "logic/kic/kic_diag.h"
#include "logic/kic/kic_scan.h"
#include "logic/kic/kic_symbol.h"

namespace kicfuzz {

struct Ended {
  int status;
};
inline void exit_hook(int status) { throw Ended{status}; }

inline std::string source(std::mt19937& rng, const std::string& include_path) {
  static const char* const pieces[] = {
      "#define m(a, b) a + b ## a\n",
      "#define n 12\n",
      "#define r(a, ...) a ...\n",
      "#define q(x) \"x\" x\n",
      "#define e\n",
      "#undef m\n",
      "#undef m(a, b)\n",
      "#if n > 3\n",
      "#ifdef n\n",
      "#ifndef zz\n",
      "#elif 1\n",
      "#else\n",
      "#endif\n",
      "#if\n",
      "#if a := 1\n",
      "#pragma warning w\n",
      "#pragma used table tabcdefgh\n",
      "#pragma variant=5\n",
      "#pragma nowarnings\n",
      "#pragma bad\n",
      "#ident \"x\"\n",
      "#line 12 \"f\"\n",
      "m(1, 2)",
      "m((1,2), \"a,b\")",
      "r(1,2,3)",
      "q(z)",
      "n",
      "e",
      "m(",
      "r()",
      "\"str\"\"ing\"",
      "\"open",
      "0x7fffffff",
      "0xfffffffff",
      "2147483648",
      "1.5e10",
      "1e999",
      ".",
      "..",
      "...",
      "1.",
      ".5",
      "lab:",
      "12:",
      "kse.dir$",
      "<= =< >< <> >=",
      "| comment\n",
      "\n^ continued",
      "\x9B"
      "abc",
      "\x9B",
      "\x9B"
      "a\0",
      "\xC9t\xE9",
      " ",
      "\t",
      "\r\n",
      "\n",
      "(",
      ")",
      "&",
      ",",
      "#",
      "@",
      "\0",
  };
  constexpr int count = sizeof pieces / sizeof pieces[0];
  std::string out;
  int n = std::uniform_int_distribution<int>(0, 60)(rng);
  for (int i = 0; i < n; ++i) {
    int k = std::uniform_int_distribution<int>(0, count + 4)(rng);
    if (k < count) {
      const char* p = pieces[k];
      // Pieces with a NUL inside are written with their whole length.
      if (std::string(p) ==
          "\x9B"
          "a")
        out.append(p, 3);
      else if (p[0] == '\0')
        out.push_back('\0');
      else
        out += p;
    } else if (k == count) {
      out += "#include \"" + include_path + "\"\n";
    } else {
      int len = std::uniform_int_distribution<int>(1, 8)(rng);
      for (int j = 0; j < len; ++j) out.push_back(static_cast<char>(rng() & 0xff));
    }
  }
  if (!out.empty() && (rng() & 3) == 0) out.resize(rng() % out.size());
  return out;
}

// Scans the file to its end; the compilation's end is caught.
inline int scan_all(const std::string& path) {
  reset_symbol_table();
  init_compiler_state();
  int tokens = 0;
  try {
    push_source(path.c_str(), 0);
    while (scan_token() != KIC_EOF && tokens < 100000) ++tokens;
    scanner_end_checks();
  } catch (const Ended&) {
  }
  return tokens;
}

}  // namespace kicfuzz
