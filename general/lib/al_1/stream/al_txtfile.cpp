// Language text files: the line reader shared by the text arrays of the
// programs and the scan of whole files.
#include "general/lib/al_1/stream/al_txtfile.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/al_1/text/al_intchar.h"
#include "general/lib/al_1/text/al_textutil.h"

namespace {

const char kSource[] = "\\general\\lib\\al_1\\AL_NWTXT";
const char kKeyword[] = "hashtext";
constexpr size_t kMaxLine = 65536;

// Reads one line without its end; false at the end. A line longer than
// kMaxLine is consumed whole and marked.
bool read_line(AlStream* s, std::string* line, bool* too_long) {
  line->clear();
  *too_long = false;
  int c = sgetc(s);
  if (c < 0) return false;
  for (; c >= 0 && c != '\n'; c = sgetc(s)) {
    if (line->size() < kMaxLine)
      line->push_back(static_cast<char>(c));
    else
      *too_long = true;
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// Calls function for every well-formed entry; the value of the first call
// that returns nonzero, else 0. scan_message: the "expected" form of the
// message about a missing opening quote.
template <typename Function>
int scan(AlStream* s, const std::string& file, bool scan_message, Function function) {
  std::string line, name, text;
  bool too_long = false;
  int number = 0;
  while (read_line(s, &line, &too_long)) {
    ++number;
    if (too_long) {
      log_mesg(kSource, __LINE__, kKeyword, 0, "Line %d of %s too long", number, file.c_str());
      continue;
    }
    size_t i = 0, end = line.size();
    while (i < end && blank(line[i])) ++i;
    if (i == end || line[i] == '#') continue;
    size_t name_start = i;
    while (i < end && !blank(line[i])) ++i;
    name.assign(line, name_start, i - name_start);
    while (i < end && blank(line[i])) ++i;
    if (i == end) {
      log_mesg(kSource, __LINE__, kKeyword, 0, "Unexpected eof at %d of %s\n", number, file.c_str());
      continue;
    }
    if (line[i] != '"') {
      if (scan_message)
        log_mesg(kSource, __LINE__, kKeyword, 0, "Unexpected char at %d of %s, \" expected.\n", number, file.c_str());
      else
        log_mesg(kSource, __LINE__, kKeyword, 0, "Unexpected char at %d of %s\n", number, file.c_str());
      continue;
    }
    ++i;
    text.clear();
    bool closed = false;
    while (i < end) {
      unsigned char c = static_cast<unsigned char>(line[i]);
      if (c == '"') {
        closed = true;
        break;
      }
      if (c == '\\' && i + 1 < end && line[i + 1] == '"') {
        text += '"';
        i += 2;
      } else if (c == '\\' && i + 1 < end && line[i + 1] == '\\') {
        text += "\\\\";  // an escaped backslash never escapes a quote
        i += 2;
      } else if (c == AL_LEAD_BYTE) {
        if (al_char_bytes(line.c_str() + i, end - i) != 4) break;  // a character cut by the line end
        text.append(line, i, 4);
        i += 4;
      } else {
        text += static_cast<char>(c);
        ++i;
      }
    }
    if (!closed) {
      log_mesg(kSource, __LINE__, kKeyword, 0, "Unexpected eof at %d of %s\n", number, file.c_str());
      continue;
    }
    std::string decoded(text.size() + 1, '\0');
    int n = make_string(text.c_str(), decoded.data());
    decoded.resize(n > 0 ? static_cast<size_t>(n) : 0);
    int r = function(name.c_str(), decoded.c_str());
    if (r != 0) return r;
  }
  return 0;
}

// The text in printable form, at most 110 characters.
std::string printable(const char* text) {
  char buffer[111];
  to_ascii_len(text ? text : "", buffer, 108, -1, sizeof buffer);
  return buffer;
}

// The values a format text takes, in order: for each conversion its '*'
// widths, length modifiers and conversion character ("%%" takes none).
// Flags, widths and precisions given as digits take no value and may differ
// between languages.
std::string conversions(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p != '%') continue;
    if (*++p == '%') continue;
    while (*p && std::strchr("-+ #0'", *p)) ++p;
    for (; *p == '*' || (*p >= '0' && *p <= '9') || *p == '.'; ++p)
      if (*p == '*') out += '*';
    while (*p && std::strchr("hlLqjzt", *p)) out += *p++;
    if (!*p) break;
    out += *p;
    out += ';';
  }
  return out;
}

AlStream* open_text_file(std::string* file, const char* relative) {
  AlStream* s = open_kse_file("%s", relative);
  if (s) *file = get_last_exploded_fname_ptr();
  return s;
}

}  // namespace

int read_text_file(AlTextRow* rows, const char* name, int language) {
  if (!rows || !name) return -1;
  std::string file;
  char relative[64];
  std::snprintf(relative, sizeof relative, "lib/textinf/%2.2stext0%c", name, language);
  AlStream* s = open_text_file(&file, relative);
  if (!s) return -1;
  scan(s, file, false, [rows, &file](const char* entry, const char* text) {
    for (AlTextRow* row = rows; row->name; ++row) {
      if (std::strcmp(row->name, entry) != 0 || !row->var) continue;
      if (*row->var && std::strcmp(*row->var, text) == 0) continue;
      // Texts are formats of messages: one that would take other values
      // than the text it replaces would read arguments that are not there.
      if (*row->var && conversions(*row->var) != conversions(text)) {
        log_mesg(kSource, __LINE__, kKeyword, 0, "Text %s of %s takes other values than its default: not used\n",
                 entry, file.c_str());
        continue;
      }
      if (char* copy = mal_strsave(text, MAL_SYSTEM_POOL, 0)) *row->var = copy;
    }
    return 0;
  });
  sclose(s);
  return 0;
}

void init_text_array(AlTextRow* rows) {
  if (!rows) return;
  for (AlTextRow* row = rows; row->name; ++row) {
    if (!row->var || !row->deftext) continue;
    std::string decoded(std::strlen(row->deftext) + 1, '\0');
    int n = make_string(row->deftext, decoded.data());
    decoded.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (decoded == row->deftext) {
      *row->var = row->deftext;
    } else if (char* copy = mal_strsave(decoded.c_str(), MAL_SYSTEM_POOL, 0)) {
      *row->var = copy;
    }
  }
}

void dump_text(AlTextRow* rows) {
  if (!rows) return;
  for (AlTextRow* row = rows; row->name; ++row)
    std::printf("%-15s \"%s\"\n", row->name, printable(row->var ? *row->var : "").c_str());
  std::fflush(stdout);
}

int TxtfileScan(const char* name, int language, TxtfileFunction function, void* argument) {
  if (!function || !name) return -1;
  std::string file;
  std::string relative = "lib/textinf/" + std::string(name) + "0" + static_cast<char>(language);
  AlStream* s = open_text_file(&file, relative.c_str());
  if (!s) return -1;
  int r = scan(s, file, true,
               [function, argument](const char* entry, const char* text) { return function(entry, text, argument); });
  sclose(s);
  return r;
}

int TxtfileDump(const char* name, int language) {
  if (!name) return -1;
  std::printf("Contents of textfile %s0%c\n\n", name, language);
  int r = TxtfileScan(
      name, language,
      [](const char* entry, const char* text, void*) {
        std::printf("%-15s \"%s\"\n", entry, printable(text).c_str());
        return 0;
      },
      nullptr);
  std::fflush(stdout);
  return r;
}
