// Loading the ISO 8859 tables of a locale from "lib/nlsinf": a locale file,
// or the case file and the sort file, each a list of sections of entries.
//
//   (shift)  lower upper     case pair; the same character twice clears it
//   (sort)   character weight
//   (space)  character
//   (digit)  character
//   (clear) empties the section's tables, (end) leaves the section,
//   (debug on) / (debug off) switch the table trace; '#' starts a comment.
// A character is written as itself or in the escape notation (\t, \0x41, ^A).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "logic/lib/mb/iso8859.h"
#include "logic/lib/mb/vss_int.h"

namespace {

// Fills the case, weight, space and digit tables from text files. init_iso resets the tables,
// picks the files and calls read_iso_tables, which fetches the text and hands it to parse_tables.
// There each line either steers the parser or is decoded and stored through the set_iso functions,
// in file order. A bad entry is reported and skipped without failing the load. read_iso_tables
// called on its own resets nothing and adds to the tables in force. The trace flag here outlives a
// file, so a switch in one file also affects the next.
bool table_trace = false;

enum Section { kNone = 0, kShift = 1, kSort = 2, kSpace = 3, kDigit = 4 };

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes a token in the escape notation; true when it is exactly one byte.
bool decode_char(const std::string& token, int* out) {
  // All decoded bytes are collected and counted at the end, so "abc" fails with three and an empty
  // token with none.
  std::string bytes;
  for (size_t i = 0; i < token.size();) {
    char c = token[i];
    if (c == '^') {
      if (i + 1 >= token.size()) break;
      // Keeps the low five bits: ^A is 65 & 31 = 1, and ^a gives the same.
      bytes += static_cast<char>(token[i + 1] & 31);
      i += 2;
    } else if (c == '\\') {
      if (i + 1 >= token.size()) break;
      char e = token[i + 1];
      // A letter's position here is its index in values, so the two must stay in step. \s names a
      // blank, which cannot stand as itself because entries are split at white space.
      const char* letters = "bBtTnNvVfFrReEsS";
      const char values[] = {8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 27, 27, 32, 32};
      const char* at = strchr(letters, e);
      // strchr also finds the terminating NUL, so without the test of e a zero byte would index
      // one past the end of values.
      if (at && e) {
        bytes += values[at - letters];
        i += 2;
      } else if (e == '0' && i + 2 < token.size() && (token[i + 2] == 'x' || token[i + 2] == 'X')) {
        // The hex form is tested before the octal one because both begin with \0. At most two
        // digits count: \0x41 gives 4 * 16 + 1 = 65.
        int v = 0;
        size_t j = i + 3;
        for (int n = 0; n < 2 && j < token.size() && hexval(token[j]) >= 0; ++n, ++j) v = v * 16 + hexval(token[j]);
        bytes += static_cast<char>(v);
        i = j;
      } else if (e == '0') {
        int v = 0;
        // Starts on the leading 0 itself, which uses up one of the four digits: \0101 gives 64 + 1
        // = 65.
        size_t j = i + 1;
        for (int n = 0; n < 4 && j < token.size() && token[j] >= '0' && token[j] <= '7'; ++n, ++j)
          v = v * 8 + (token[j] - '0');
        bytes += static_cast<char>(v);
        i = j;
      } else if (e >= '1' && e <= '9') {
        // Without a leading 0 the digits are decimal, so \65 is 'A'.
        int v = 0;
        size_t j = i + 1;
        for (int n = 0; n < 3 && j < token.size() && token[j] >= '0' && token[j] <= '9'; ++n, ++j)
          v = v * 10 + (token[j] - '0');
        bytes += static_cast<char>(v);
        i = j;
      } else {
        // Other characters stand for themselves; \# and \( can thus begin an entry without being
        // taken for a comment or a directive.
        bytes += e;
        i += 2;
      }
    } else {
      bytes += c;
      ++i;
    }
  }
  if (bytes.size() != 1) return false;
  *out = static_cast<unsigned char>(bytes[0]);
  return true;
}

bool starts(const std::string& line, const char* word) { return line.compare(0, strlen(word), word) == 0; }

// A partner of 0 means that the character has none. With no section open the call changes nothing.
void clear_section(int section) {
  for (int c = 0; c < 256; ++c) {
    switch (section) {
      case kShift:
        set_iso_upper(c, 0);
        set_iso_lower(c, 0);
        break;
      case kSort: set_iso_weight(c, 0); break;
      case kSpace: set_iso_space(c, 0); break;
      case kDigit: set_iso_digit(c, 0); break;
      default: break;
    }
  }
}

void parse_tables(const std::string& data, const std::string& file, int section) {
  std::istringstream in(data);
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    // Skipped lines count too, so that the number in a report matches the file.
    ++line_no;
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    line.erase(0, start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    // A line with just a carriage return becomes empty only through the trimming above, hence this
    // second test.
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '(') {
      if (starts(line, "(debug on)")) {
        table_trace = true;
        fprintf(stderr, "Debug set on for %s\n", file.c_str());
      } else if (starts(line, "(debug off)")) {
        table_trace = false;
        fprintf(stderr, "Debug set off for %s\n", file.c_str());
      } else if (starts(line, "(shift)")) {
        section = kShift;
        if (table_trace) fprintf(stderr, "Reading shift table...\n");
      } else if (starts(line, "(sort)")) {
        section = kSort;
        if (table_trace) fprintf(stderr, "Reading sort table...\n");
      } else if (starts(line, "(space)")) {
        section = kSpace;
        if (table_trace) fprintf(stderr, "Reading space table...\n");
      } else if (starts(line, "(digit)")) {
        section = kDigit;
        if (table_trace) fprintf(stderr, "Reading digit table...\n");
      } else if (starts(line, "(clear)")) {
        if (table_trace) fprintf(stderr, "Clearing...\n");
        clear_section(section);
      } else if (starts(line, "(end)")) {
        section = kNone;
      }
      // An unknown line in parentheses also ends here, silently and with the section unchanged.
      continue;
    }
    if (section == kNone) continue;
    std::istringstream tokens(line);
    std::string a, b;
    // A missing second token leaves b empty, which shift and sort entries reject; space and digit
    // entries ignore it.
    tokens >> a >> b;
    int ca = 0, cb = 0;
    bool ok = decode_char(a, &ca);
    if (ok && section == kShift) ok = decode_char(b, &cb);
    if (ok && section == kSort) {
      char* end = nullptr;
      long v = strtol(b.c_str(), &end, 10);
      // The whole token must be a number from 0 to 255, so "12x" and "256" are both reported.
      ok = !b.empty() && *end == 0 && v >= 0 && v <= 255;
      cb = static_cast<int>(v);
    }
    if (!ok) {
      vss_error("read_iso_tables", VSS_WARNING, VSS_E_LINE, line_no, file.c_str());
      continue;
    }
    switch (section) {
      case kShift:
        if (ca == cb) {
          set_iso_upper(ca, 0);
          set_iso_lower(ca, 0);
          if (table_trace) fprintf(stderr, "L=%3d, U=%3d (clearing entry)\n", ca, cb);
        } else {
          // For "a A", 'a' gets the capital 'A' and 'A' the small letter 'a'; then each is entered
          // as itself in its own case.
          set_iso_upper(ca, cb);
          set_iso_lower(cb, ca);
          set_iso_upper(cb, cb);
          set_iso_lower(ca, ca);
          if (table_trace) fprintf(stderr, "L=%3d, U=%3d\n", ca, cb);
        }
        break;
      case kSort:
        set_iso_weight(ca, cb);
        if (table_trace) fprintf(stderr, "%3d=%3d\n", ca, cb);
        break;
      case kDigit:
        set_iso_digit(ca, 1);
        if (table_trace) fprintf(stderr, "D=%3d\n", ca);
        break;
      case kSpace:
        set_iso_space(ca, 1);
        if (table_trace) fprintf(stderr, "S=%3d\n", ca);
        break;
      default: break;
    }
  }
}

}  // namespace

int read_iso_tables(const char* path, int section) {
  std::string data, opened;
  // opened receives the file name used in reports and trace lines.
  if (!path || vssi::read_kse_file(path, &data, &opened) != 0) return -1;
  parse_tables(data, opened, section);
  return 0;
}

void init_iso(const char* locale_name) {
  // Every locale starts from the built-in tables, so that no table of a
  // previous locale stays in force.
  init_iso_defaults();
  if (vssi::kw_mode()) return;
  bool own = false;
  if (locale_name && *locale_name && !strchr(locale_name, '/') && !strchr(locale_name, '\\') &&
      strcmp(locale_name, "..") != 0) {
    std::string file = std::string("lib/nlsinf/") + locale_name;
    // No section is preselected, so entries ahead of the first header in a locale file are
    // ignored. Bad entries still count as a successful read and do not bring in the fallback
    // files.
    own = read_iso_tables(file.c_str(), kNone) == 0;
  }
  if (!own) {
    read_iso_tables("lib/nlsinf/${SH_TABLE};lib/nlsinf/shift.tab", kShift);
    read_iso_tables("lib/nlsinf/${SORT_TABLE};lib/nlsinf/sort.tab", kSort);
  }
  // Tested after all files are read, so a file that ends with (debug off) suppresses the listing.
  if (table_trace) print_iso_tables();
}
