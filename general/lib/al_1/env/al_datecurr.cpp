// The date, time, UTC and currency format table of "lib/datecurr": read once
// into one buffer, grouped by tag, looked up by key and field, with a
// one-line cache per tag; and the lookups the date and number formats reach
// through al_user_formats().
#include "general/lib/al_1/env/al_datecurr.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/env/al_userenv_int.h"
#include "general/lib/al_1/env/al_userfmt.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace {

const char kSource[] = "\\general\\lib\\al_1\\AL_DATCUR";
const char kTags[] = "ACDTU";
constexpr int kTagCount = 5;
// A format table is a few kilobytes; anything near this is not one.
constexpr size_t kMaxFileSize = 4 * 1024 * 1024;

// One accepted line: its tag and where its key begins and the line ends in
// the buffer (without the line end).
struct Line {
  char tag;
  size_t key;
  size_t end;
};

struct Table {
  std::string buffer;
  std::vector<Line> lines;
  // Per tag: the first line, the end of its group (the next tag's first
  // line), and the line found last (-1: none).
  int first[kTagCount] = {-1, -1, -1, -1, -1};
  int group_end[kTagCount] = {0, 0, 0, 0, 0};
  int cached[kTagCount] = {-1, -1, -1, -1, -1};
};

Table& table() {
  static Table t;
  return t;
}

int tag_number(char tag) {
  const char* p = std::strchr(kTags, tag);
  return tag != '\0' && p != nullptr ? static_cast<int>(p - kTags) : -1;
}

// The next '|' of a line at or after from; the line's end when none.
size_t bar_or_end(const Table& t, const Line& line, size_t from) {
  if (from >= line.end) return line.end;
  const void* bar = std::memchr(t.buffer.data() + from, '|', line.end - from);
  return bar != nullptr ? static_cast<size_t>(static_cast<const char*>(bar) - t.buffer.data()) : line.end;
}

// The key of a line: up to the next '|' or the line's end.
std::string key_of(const Table& t, const Line& line) {
  return t.buffer.substr(line.key, bar_or_end(t, line, line.key) - line.key);
}

// Field `index` of a line (0 is the first after the key); false when the
// line has fewer fields.
bool field_of(const Table& t, const Line& line, int index, std::string* out) {
  size_t p = bar_or_end(t, line, line.key);  // the '|' behind the key
  for (int i = 0; i <= index; ++i) {
    if (p >= line.end) return false;
    size_t start = p + 1;
    p = bar_or_end(t, line, start);
    if (i == index) out->assign(t.buffer, start, p - start);
  }
  return true;
}

// The line of a tag with the key, within the tag's group; -1 when none.
int find_line(Table& t, int tag, const std::string& key) {
  int c = t.cached[tag];
  if (c >= 0 && key_of(t, t.lines[static_cast<size_t>(c)]) == key) return c;
  for (int i = t.first[tag]; i >= 0 && i < t.group_end[tag]; ++i) {
    const Line& line = t.lines[static_cast<size_t>(i)];
    if (line.tag != kTags[tag] || key_of(t, line) != key) continue;
    t.cached[tag] = i;
    return i;
  }
  return -1;
}

// Whether a currency line's key begins with the first three characters of
// key.
bool currency_code_known(const Table& t, const std::string& key) {
  int tag = tag_number('C');
  std::string code = key.substr(0, 3);
  for (int i = t.first[tag]; i >= 0 && i < t.group_end[tag]; ++i) {
    const Line& line = t.lines[static_cast<size_t>(i)];
    if (line.tag == 'C' && key_of(t, line).compare(0, 3, code) == 0) return true;
  }
  return false;
}

void parse(Table& t, const char* file) {
  const std::string& b = t.buffer;
  size_t start = 0;
  int number = 0;
  while (start < b.size()) {
    size_t end = b.find('\n', start);
    size_t next = end == std::string::npos ? b.size() : end + 1;
    if (end == std::string::npos) end = b.size();
    ++number;
    size_t stop = end;
    if (stop > start && b[stop - 1] == '\r') --stop;
    size_t p = start;
    while (p < stop && (b[p] == ' ' || b[p] == '\t')) ++p;
    char tag = p < stop ? b[p] : '\0';
    if (tag_number(tag) < 0) {
      char shown = static_cast<unsigned char>(tag) >= 0x20 ? tag : ' ';
      log_mesg(kSource, __LINE__, "user", 0, "Invalid tag in datecurr (%c) at line %d of %s", shown, number, file);
    } else if (p + 1 < stop && b[p + 1] == '|') {
      t.lines.push_back(Line{tag, p + 2, stop});
    }
    start = next;
  }
  // Group the lines: a tag's lines run from its first line up to the first
  // line of the tag that follows it.
  for (size_t i = 0; i < t.lines.size(); ++i) {
    int tag = tag_number(t.lines[i].tag);
    if (t.first[tag] < 0) t.first[tag] = static_cast<int>(i);
  }
  for (int tag = 0; tag < kTagCount; ++tag) {
    if (t.first[tag] < 0) continue;
    int end = static_cast<int>(t.lines.size());
    for (int other = 0; other < kTagCount; ++other)
      if (t.first[other] > t.first[tag] && t.first[other] < end) end = t.first[other];
    t.group_end[tag] = end;
  }
}

int default_code(int field, char* code, size_t size, int number) {
  if (code == nullptr || size == 0) return 1;
  char key[16];
  std::snprintf(key, sizeof key, "%03d", number);
  std::snprintf(code, size, "%s", key);
  return al_format_entry('A', field, key, code, size);
}

int format_of(char tag, int default_field, const char* code, int default_number, char* out, size_t size, int index) {
  char key[64];
  if (code == nullptr || code[0] == '\0') {
    if (default_code(default_field, key, sizeof key, default_number) != 0) {
      if (out != nullptr && size > 0) out[0] = '\0';
      return 1;
    }
    code = key;
  }
  return al_format_entry(tag, index, code, out, size);
}

// A code of up to three characters, blank-padded to three.
std::string padded3(const char* code) {
  std::string s = code != nullptr ? std::string(code, strnlen(code, 3)) : std::string();
  s.resize(3, ' ');
  return s;
}

// The lookups of al_user_formats(). Date keys are a three-character code and
// an option character; currency keys a format code and a currency code.
int hook_date_format(const char* key, int index, char* out, size_t size) {
  return al_format_entry('D', index, key, out, size);
}

int hook_currency_format(const char* format_code, const char* currency_code, int index, char* out, size_t size) {
  std::string key = padded3(format_code) + padded3(currency_code);
  return al_format_entry('C', index, key.c_str(), out, size);
}

// The default currency of the user's language.
int hook_default_currency_code(char* out, size_t size) {
  char language = al_base_res().language;
  int number = language >= '0' && language <= '9' ? language - '0' : 0;
  return get_default_currency_code(out, size, number);
}

}  // namespace

void al_clear_datecurr() { table() = Table{}; }

int al_read_datecurr() {
  al_clear_datecurr();
  AlStream* s = open_kse_file("lib/datecurr");
  if (s == nullptr) return -1;
  char name[256];
  get_last_exploded_fname(name, sizeof name);
  Table& t = table();
  char chunk[4096];
  int n;
  bool too_big = false;
  while ((n = sread_blok(chunk, sizeof chunk, s)) > 0) {
    if (t.buffer.size() + static_cast<size_t>(n) > kMaxFileSize) {
      too_big = true;
      break;
    }
    t.buffer.append(chunk, static_cast<size_t>(n));
  }
  bool failed = (s->flags & AL_S_ERROR) != 0;
  sclose(s);
  if (too_big || failed) {
    log_mesg(kSource, __LINE__, "user", 0, too_big ? "%s is larger than %d bytes (not read)" : "Error reading %s", name,
             static_cast<int>(kMaxFileSize));
    al_clear_datecurr();
    return -1;
  }
  parse(t, name);
  return 0;
}

int al_format_entry(char tag_letter, int index, const char* key_text, char* out, size_t size) {
  if (out != nullptr && size > 0) out[0] = '\0';
  Table& t = table();
  int tag = tag_number(tag_letter);
  if (tag < 0 || t.first[tag] < 0) {
    log_mesg(kSource, __LINE__, "currency", 0, "default currency code not filled");
    return 1;
  }
  std::string key = key_text != nullptr ? key_text : "";
  std::string field;
  int line = index >= 0 ? find_line(t, tag, key) : -1;
  if (line >= 0 && field_of(t, t.lines[static_cast<size_t>(line)], index, &field) && !field.empty()) {
    if (out != nullptr && field.size() < size) {
      std::memcpy(out, field.c_str(), field.size() + 1);
      return 0;
    }
    log_mesg(kSource, __LINE__, "get_format_entry", 0,
             "get_format_entry pattern '%s' index %d entry %d longer than %d characters\n", key.c_str(), index, tag,
             size > 0 ? static_cast<int>(size - 1) : 0);
    return 1;
  }
  if (al_base_res().hide_format_errors == 0) {
    log_mesg(kSource, __LINE__, "get_format_entry", 0, "get_format_entry pattern '%s' index %d entry %d not found\n",
             key.c_str(), index, tag);
  } else if (!currency_code_known(t, key)) {
    log_mesg(kSource, __LINE__, "get_format_entry", 0,
             "get_format_entry pattern '%s' index %d entry %d, format code %s not found\n", key.c_str(), index, tag,
             key.substr(0, 3).c_str());
  }
  return 1;
}

int get_default_currency_code(char* code, size_t size, int number) { return default_code(0, code, size, number); }
int get_default_date_code(char* code, size_t size, int number) { return default_code(1, code, size, number); }
int get_default_time_code(char* code, size_t size, int number) { return default_code(2, code, size, number); }
int get_default_utc_code(char* code, size_t size, int number) { return default_code(3, code, size, number); }

int get_currency_format(const char* code, int default_number, char* out, size_t size, int index) {
  return format_of('C', 0, code, default_number, out, size, index);
}
int get_date_format(const char* code, int default_number, char* out, size_t size, int index) {
  return format_of('D', 1, code, default_number, out, size, index);
}
int get_time_format(const char* code, int default_number, char* out, size_t size, int index) {
  return format_of('T', 2, code, default_number, out, size, index);
}
int get_utc_format(const char* code, int default_number, char* out, size_t size, int index) {
  return format_of('U', 3, code, default_number, out, size, index);
}

void al_install_user_formats() {
  const AlBaseResources& res = al_base_res();
  AlUserFormats& f = al_user_formats();
  f.radixchar = res.radixchar;
  f.thousep = res.thousep;
  f.overflow_ch = res.overflow_ch;
  f.date_option = res.language != '\0' ? res.language : '2';
  f.get_date_format = hook_date_format;
  f.get_currency_format = hook_currency_format;
  f.get_default_currency_code = hook_default_currency_code;
}
