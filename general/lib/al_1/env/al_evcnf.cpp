// Event filters: the optional configuration "evconf.ini" that decides which
// filters (and so which destinations and output texts) an event of a level
// and identifier goes to, with DEFAULT taken when no filter wants it.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_event.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/env/al_version.h"

namespace {

constexpr const char* kFile = "evconf";
constexpr const char* kDefaultName = "DEFAULT";
constexpr int kFallbackLevel = EV_WARNING;  // "defaults" without "level"
constexpr int kMaxFilters = 99;
constexpr size_t kValueSize = 4096;
// An identifier is category * 10000 + number, and EvFmtCategory and EvFmtNumber take it apart with
// the same factor. The highest category, ZZZ, is 27482, so the largest identifier, 274829999, fits
// an int32_t.
constexpr int32_t kPerCategory = 10000;

// An inclusive range of identifiers.
struct EventRange {
  int32_t from;
  int32_t to;
};

// One section of the configuration that applies to this program and user. An event must reach
// level and pass the events list; dest is a bit mask with one bit per destination number.
struct Filter {
  std::string name;
  int level = EV_WARNING;
  bool events_exclude = false;
  std::vector<EventRange> events;  // empty and not excluding: every event
  unsigned dest = 1u << EV_DEST_DEFAULT;
  std::vector<std::string> records;
};

// State shared by all functions here. selected holds pointers into filters and to default_filter,
// so filters may change only while selected is empty; EvCnfInitDefaults clears both together. The
// result of EvCnfCheck stays readable until the next check or initialisation.
struct Config {
  int default_level = kFallbackLevel;
  std::vector<Filter> filters;
  std::vector<const Filter*> selected;
  Filter default_filter;
  bool verbose = false;
  FILE* out = nullptr;
};

Config& config() {
  static Config c;
  return c;
}

FILE* out() { return config().out != nullptr ? config().out : stdout; }

// The default handed over is an empty text, and the callers take an empty result as "not set".
std::string get(const char* section, const char* key) {
  char value[kValueSize];
  ConfigStringGet(kFile, section, key, "", value, sizeof value);
  return value;
}

// Splits a list at tab, blank, ',', ';' and '.'; a leading '!' (after
// blanks) is taken off and reported through exclude.
std::vector<std::string> split_list(const std::string& text, bool* exclude) {
  // Only a '!' that is the first character after blanks excludes; one further on stays part of its
  // token.
  size_t start = text.find_first_not_of(" \t");
  *exclude = start != std::string::npos && text[start] == '!';
  std::vector<std::string> tokens;
  std::string token;
  // Runs one step past the end: the '\0' seen there closes the last token, which has no separator
  // behind it. Empty tokens are dropped, so "a, b" gives two.
  for (size_t i = *exclude ? start + 1 : 0; i <= text.size(); ++i) {
    char c = i < text.size() ? text[i] : '\0';
    if (c == '\0' || strchr(" \t,;.", c) != nullptr) {
      if (!token.empty()) tokens.push_back(token);
      token.clear();
    } else {
      token += c;
    }
  }
  return tokens;
}

// Whether a name list (prog or user) takes the name: an empty list takes
// every name, an excluding list every name it does not hold.
bool list_takes(const std::string& list, const char* name) {
  bool exclude = false;
  std::vector<std::string> names = split_list(list, &exclude);
  // A lone '!' leaves no names either and so takes every name as well.
  if (names.empty()) return true;
  bool listed = false;
  for (const std::string& n : names) listed = listed || n == name;
  // Listed and not excluding, or not listed and excluding. The comparison above is exact,
  // including case.
  return listed != exclude;
}

// Packs three characters from '@' to 'Z' into five bits each, the first one highest: "AAA" gives 1
// << 10 | 1 << 5 | 1 = 1057. Lower case is refused. A shorter text ends the loop at its
// terminator, and category is written only on success.
bool category_letters(const char* text, int32_t* category) {
  int32_t value = 0;
  for (int i = 0; i < 3; ++i) {
    if (text[i] < '@' || text[i] > 'Z') return false;
    value = (value << 5) | (text[i] & 0x1f);
  }
  *category = value;
  return true;
}

// An identifier of three letters and four digits.
bool parse_id(const std::string& text, int32_t* identifier) {
  int32_t category = 0;
  // The length is checked first, so the loop below can index four digits without testing for the
  // end. "AAA0001" becomes 1057 * 10000 + 1 = 10570001.
  if (text.size() != 7 || !category_letters(text.c_str(), &category)) return false;
  int32_t number = 0;
  for (size_t i = 3; i < 7; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    number = number * 10 + (text[i] - '0');
  }
  *identifier = category * kPerCategory + number;
  return true;
}

// One token of an event list: a category, an identifier or a range.
void add_event_token(Filter* filter, const std::string& token) {
  const char* section = filter->name.c_str();
  // Any dash makes the token a range, and both ends must be full identifiers, as in
  // "AAA0001-AAA0009". Blanks around the dash split it into three tokens: the two identifiers then
  // count singly and the dash alone is reported as invalid.
  size_t dash = token.find('-');
  if (dash != std::string::npos) {
    std::string first = token.substr(0, dash);
    std::string second = token.substr(dash + 1);
    int32_t from = 0;
    int32_t to = 0;
    if (!parse_id(first, &from)) {
      fprintf(out(), "[%s]: Invalid event id '%s' skipped.\n", section, first.c_str());
      return;
    }
    if (!parse_id(second, &to)) {
      fprintf(out(), "Invalid (to-)event id '%s' skipped.\n", second.c_str());
      return;
    }
    // A range stays inside one category; the division strips the four digits and leaves the packed
    // letters.
    if (from / kPerCategory != to / kPerCategory) {
      fprintf(out(), "[%s]: 2nd category is %-3.3s, must also be %-3.3s\n", section, second.c_str(), first.c_str());
      return;
    }
    // Equal ends are accepted and give a range of one identifier.
    if (to < from) {
      fprintf(out(), "[%s]: 2nd number (%d) must be higher than 1th (%d)\n", section, to % kPerCategory,
              from % kPerCategory);
      return;
    }
    filter->events.push_back({from, to});
    return;
  }
  if (token.size() == 3) {
    int32_t category = 0;
    if (!category_letters(token.c_str(), &category)) {
      fprintf(out(), "[%s]: Invalid category '%s' skipped.\n", section, token.c_str());
      return;
    }
    // A bare category covers its numbers 0000 to 9999: "AAA" becomes 10570000 to 10579999.
    filter->events.push_back({category * kPerCategory, category * kPerCategory + kPerCategory - 1});
    return;
  }
  int32_t identifier = 0;
  if (!parse_id(token, &identifier)) {
    fprintf(out(), "[%s]: Invalid event id '%s' skipped.\n", section, token.c_str());
    return;
  }
  filter->events.push_back({identifier, identifier});
}

// The position in the table is the destination number and later the bit in Filter::dest, so the
// order must agree with the EV_DEST_ constants. Names match in lower case only; -1 means unknown.
int dest_number(const std::string& name) {
  static const char* const kNames[] = {"null", "default", "defscreen", "deflog", "log", "screen", "file", "command"};
  for (int i = 0; i < static_cast<int>(sizeof kNames / sizeof kNames[0]); ++i) {
    if (name == kNames[i]) return i;
  }
  return -1;
}

void read_dest(Filter* filter, const std::string& text) {
  const char* section = filter->name.c_str();
  bool exclude = false;  // a '!' means nothing here; the names are read as given
  std::vector<std::string> names = split_list(text, &exclude);
  unsigned dest = 0;
  bool first = true;
  for (const std::string& name : names) {
    int number = dest_number(name);
    if (number < 0) {
      fprintf(out(), "[%s]: Invalid destination '%s' (skipped)\n", section, name.c_str());
      continue;
    }
    // 'null' counts only as the first valid name: "log,null" keeps just log. In "null,log" both
    // bits are set, 1 | 16 = 17, and EvCnfCheck, which compares with the null bit alone, does not
    // discard the event. Unknown names leave first unchanged.
    if (number == EV_DEST_NULL && !first) {
      fprintf(out(), "[%s]: Destination 'null' ignored\n", section);
      continue;
    }
    first = false;
    if ((dest & (1u << number)) != 0) {
      fprintf(out(), "[%s]: Duplicate destination '%s' (skipped)\n", section, name.c_str());
      continue;
    }
    dest |= 1u << number;
  }
  // A missing list, or one without a valid name, goes to the default destination, so dest is never
  // 0.
  filter->dest = dest != 0 ? dest : 1u << EV_DEST_DEFAULT;
}

// Reads one filter section; false when it does not apply to this program
// or user.
bool read_filter(const std::string& name, Filter* filter) {
  Config& c = config();
  const char* section = name.c_str();
  if (c.verbose) fprintf(out(), "%s: Now scanning filter [%s]:\n", "EvCnfInitFinal", section);
  const char* prog = BasePrognameGet();
  const char* user = al_user_name() != nullptr ? al_user_name() : "";
  // Both name checks come before anything is stored, so a filter that does not apply leaves the
  // caller's object as it was.
  if (!list_takes(get(section, "prog"), prog)) {
    if (c.verbose) fprintf(out(), "[%s] is not applicable for '%s'\n", section, prog);
    return false;
  }
  if (!list_takes(get(section, "user"), user)) {
    if (c.verbose) fprintf(out(), "[%s] is not applicable for '%s'\n", section, user);
    return false;
  }
  // Set before the lists are read, because add_event_token and read_dest take the section name for
  // their messages from it.
  filter->name = name;
  filter->level = EvLevelFromText(get(section, "level").c_str(), c.default_level);
  std::vector<std::string> tokens = split_list(get(section, "event"), &filter->events_exclude);
  // Bad tokens are reported and skipped. If none is left, events stays empty and filter_takes
  // accepts every identifier, with or without a '!'.
  for (const std::string& token : tokens) add_event_token(filter, token);
  read_dest(filter, get(section, "dest"));
  for (int i = 1; i <= EV_CNF_MAX_RECORDS; ++i) {
    char key[24];  // room for any int: the key is never cut
    snprintf(key, sizeof key, "record%1d", i);
    std::string record = get(section, key);
    // Missing keys leave no gap: with only record1 and record3 set, the texts get the indexes 0
    // and 1.
    if (!record.empty()) filter->records.push_back(record);
  }
  return true;
}

// The level is a lower limit and is tested first, so an event below it is refused even when its
// identifier is listed.
bool filter_takes(const Filter& filter, int level, int32_t identifier) {
  if (level < filter.level) return false;
  if (filter.events.empty()) return true;
  bool listed = false;
  for (const EventRange& range : filter.events) {
    listed = listed || (identifier >= range.from && identifier <= range.to);
  }
  return listed != filter.events_exclude;
}

const Filter* selected(int index) {
  const std::vector<const Filter*>& s = config().selected;
  return index >= 0 && index < static_cast<int>(s.size()) ? s[index] : nullptr;
}

}  // namespace

// Drops the filters together with the pointers into them and leaves a default filter without
// records or event list. The verbose flag and the output stream are kept.
void EvCnfInitDefaults() {
  Config& c = config();
  c.filters.clear();
  c.selected.clear();
  c.default_level = kFallbackLevel;
  c.default_filter = Filter();
  c.default_filter.name = kDefaultName;
  c.default_filter.level = c.default_level;
}

void EvCnfInitFinal() {
  Config& c = config();
  EvCnfInitDefaults();
  int level = EvLevelFromText(get("defaults", "level").c_str(), kFallbackLevel);
  // A configured level above EV_WARNING is lowered to it, so the default filter cannot be set to
  // refuse warnings. The result also serves filters without a level of their own, which is why it
  // is fixed before they are read.
  c.default_level = level > EV_WARNING ? EV_WARNING : level;
  c.default_filter.level = c.default_level;
  std::vector<std::string> names;
  for (int i = 1; i <= kMaxFilters; ++i) {
    char key[24];  // room for any int: the key is never cut
    snprintf(key, sizeof key, "filter%02d", i);
    std::string name = get("OUTPUT", key);
    // Numbers may be left out; the search goes on to filter99 and keeps the order of the numbers.
    if (name.empty()) continue;
    bool duplicate = false;
    // Names are compared without case and are noted before read_filter runs, so a second entry
    // counts as a duplicate even when the first did not apply.
    for (const std::string& n : names) duplicate = duplicate || strcasecmp(n.c_str(), name.c_str()) == 0;
    if (duplicate) {
      fprintf(out(), "[OUTPUT]-section contains duplicate filter '%s'\n", name.c_str());
      continue;
    }
    names.push_back(name);
    Filter filter;
    if (read_filter(name, &filter)) c.filters.push_back(filter);
  }
}

void EvCnfVerboseSet(int flag) { config().verbose = flag != 0; }

void EvCnfOutputSet(FILE* stream) { config().out = stream; }

int EvCnfDefaultLevel() { return config().default_filter.level; }

int EvCnfCheck(int level, int32_t identifier) {
  Config& c = config();
  c.selected.clear();
  // An empty name shows that no initialisation has run yet; the built-in defaults are then set up
  // on demand.
  if (c.default_filter.name.empty()) EvCnfInitDefaults();
  for (const Filter& filter : c.filters) {
    if (!filter_takes(filter, level, identifier)) continue;
    // A matching filter with null as its sole destination ends the search: filters selected before
    // it are dropped, later ones are not looked at and DEFAULT is not tried.
    if (filter.dest == 1u << EV_DEST_NULL) {
      if (c.verbose) fprintf(out(), "EvCnfCheck: [%s] to NULL!!!\n", filter.name.c_str());
      c.selected.clear();
      return 0;
    }
    if (c.verbose) fprintf(out(), "EvCnfCheck: [%s] included\n", filter.name.c_str());
    c.selected.push_back(&filter);
  }
  if (c.verbose) fprintf(out(), "EvCnfCheck: found %d filter(s)\n", static_cast<int>(c.selected.size()));
  // DEFAULT steps in only when no filter took the event, and still applies its own level.
  if (c.selected.empty() && level >= c.default_filter.level) {
    if (c.verbose) fprintf(out(), "EvCnfCheck: [DEFAULT] included\n");
    c.selected.push_back(&c.default_filter);
  }
  return static_cast<int>(c.selected.size());
}

const char* EvCnfSelectedName(int index) {
  const Filter* filter = selected(index);
  return filter != nullptr ? filter->name.c_str() : nullptr;
}

// 0 means that there is no such selection; a selected filter has at least one bit set.
unsigned EvCnfSelectedDest(int index) {
  const Filter* filter = selected(index);
  return filter != nullptr ? filter->dest : 0;
}

// Both indexes count from 0. The text belongs to the filter and is gone after the next
// initialisation.
const char* EvCnfSelectedRecord(int index, int record) {
  const Filter* filter = selected(index);
  if (filter == nullptr || record < 0 || record >= static_cast<int>(filter->records.size())) return nullptr;
  return filter->records[record].c_str();
}

// Writes one line per selected filter, such as "[DEFAULT] AAA0001 WARNING: text" for level 2, and
// returns their number. It replaces the selection of an earlier EvCnfCheck.
int EvCnfLog(int level, int32_t identifier, const char* message) {
  int count = EvCnfCheck(level, identifier);
  char id[16];
  char level_name[16];
  EvFmtEvId(id, identifier);
  EvFmtLevel(level_name, sizeof level_name, level, "");
  for (int i = 0; i < count; ++i) {
    fprintf(out(), "[%s] %s %s: %s\n", EvCnfSelectedName(i), id, level_name, message != nullptr ? message : "");
  }
  return count;
}
