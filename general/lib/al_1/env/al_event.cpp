// Event reporting: the static event and parameter tables, the text area,
// message templates and variables, and the hand-over to libkelomsg.so.
#include "general/lib/al_1/env/al_event.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_emergency.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/env/al_version.h"
#include "general/lib/al_1/env/al_zone.h"
#include "general/lib/al_1/shm/al_shlib.h"
#include "general/lib/al_1/stream/al_txtfile.h"

// One slot of g_params. A text or data address in value is borrowed, not copied, so it must stay
// valid until the event has been formatted.
struct EvParam {
  int type;  // 0: free
  EvValue value;
  uint16_t length;
};

// One slot of g_events. params points into g_params; used marks the parameters a template has
// named, so that event_text can append the others behind it.
struct EvEvent {
  int32_t state;  // 0 free, 9 in use, 10 no-free-event marker
  int32_t identifier;
  int32_t count;
  EvParam* params[EV_MAX_PARAMS];
  bool used[EV_MAX_PARAMS];
};

namespace {

constexpr int32_t kFree = 0;
constexpr int32_t kInUse = 9;
constexpr int32_t kNoFree = 10;

EvEvent g_events[EV_MAX_EVENTS];
// Handed out by EvEventNew when the table is full. Its state is neither free nor in use, so adding
// parameters and freeing pass it by, and formatting turns it into a message.
EvEvent g_no_free{kNoFree, 0, 0, {}, {}};
EvParam g_params[EV_MAX_PARAM_TABLE];

// The text area: texts of EvParamSprintf and of formatting, each after the
// last; reset after every formatted event. Never written past its end.
char g_area[EV_TEXT_AREA];
// Offset of the next text. It can equal the size of the area after a text that filled it; area_add
// corrects that on its next call.
size_t g_area_used = 0;

int g_state = 0;  // 0 not initialised, 1 defaults set, 2 ready
// Set while EvLogEvent works, so that an event reported from inside it is dropped instead of
// starting a second round.
bool g_busy = false;
int g_emergency = 1;
// Stays -1 until load_library finds a category for the program.
int g_category = -1;
int g_default_dest = 1;
int g_screen_hook = 0;
const char* (*g_session)() = nullptr;

using FindCategory = int (*)(const char*);
using ReportEvent = int (*)(int, int, const char*);
void* g_library = nullptr;
ReportEvent g_report = nullptr;

// The values of the last EvFmtEventSetup.
struct Setup {
  std::string source, keyword;
  int line = 0;
  int level = 0;
  int32_t identifier = 0;
  int saved_errno = 0;
  int32_t when = 0;
} g_setup;

// Copies a text into the area; the copy, cut to what is left.
char* area_add(const char* text, size_t n) {
  // With the area full, the last byte is used again for an empty text, so the caller still gets a
  // valid terminated string.
  if (g_area_used >= sizeof g_area) g_area_used = sizeof g_area - 1;
  // One byte is held back for the terminator.
  size_t room = sizeof g_area - g_area_used - 1;
  if (n > room) n = room;
  char* at = g_area + g_area_used;
  memcpy(at, text, n);
  at[n] = '\0';
  g_area_used += n + 1;
  return at;
}

// The growing text of the event being formatted, kept as a std::string
// and copied into the area at the end.
void param_text(const EvParam* p, const char* format, std::string* out);

void event_text(EvEvent* event, std::string* out);

void append_formatted(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append_formatted(std::string* out, const char* format, ...) {
  // Each formatted value is cut to 1023 characters. param_text adds strings without a format
  // directly and so avoids this limit.
  char buffer[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  *out += buffer;
}

// A caller's format for one value: only the conversions that fit its type
// are taken, anything else falls back to the default.
bool format_fits(const char* format, const char* conversions) {
  // A format must start with '%', end in one of the given conversions and hold only flags, digits,
  // '.', 'l' or 'h' between. That rules out '*' and a second '%', either of which would ask for
  // arguments that are not passed. "%05d" fits an integer; "%s" does not and gives the default.
  if (format == nullptr || format[0] != '%') return false;
  size_t n = strlen(format);
  if (strchr(conversions, format[n - 1]) == nullptr) return false;
  for (size_t i = 1; i + 1 < n; ++i)
    if (strchr("-+ #0123456789.lh", format[i]) == nullptr) return false;
  return true;
}

// Appends one value as text. A null format, or one that does not fit the type, gives the default
// form. It calls event_text for a nested event, which may call back here for that event's own
// parameters.
void param_text(const EvParam* p, const char* format, std::string* out) {
  switch (p->type) {
    case EV_PT_POINTER:
      append_formatted(out, "%p", p->value.pointer);
      break;
    case EV_PT_DOUBLE:
      append_formatted(out, format_fits(format, "feEgG") ? format : "%f", p->value.real);
      break;
    case EV_PT_LONG:
    case EV_PT_INT:
      // format_fits lets 'l' and 'h' through, but they are refused here: one call serves both
      // integer types with conversions of plain int size. The null test inside format_fits comes
      // first, so strchr never sees a null format.
      append_formatted(out, format_fits(format, "dixXo") && !strchr(format, 'l') && !strchr(format, 'h') ? format : "%d",
                       p->type == EV_PT_LONG ? p->value.long_value : p->value.int_value);
      break;
    case EV_PT_ULONG:
    case EV_PT_UINT:
      append_formatted(out, format_fits(format, "uxXo") && !strchr(format, 'l') && !strchr(format, 'h') ? format : "%u",
                       p->type == EV_PT_ULONG ? p->value.ulong_value : p->value.uint_value);
      break;
    case EV_PT_STRING: {
      // A null text is shown as a marker instead of being passed to a "%s" conversion.
      const char* text = p->value.text != nullptr ? p->value.text : "(NULLSTR)";
      if (format_fits(format, "s") && !strchr(format, 'l') && !strchr(format, 'h'))
        append_formatted(out, format, text);
      else
        *out += text;
      break;
    }
    case EV_PT_DATA:
      *out += p->value.data.address == nullptr ? "(NULLDATA)" : "Data not implemented";
      break;
    case EV_PT_EVENT:
    case EV_PT_EVENT2:
      event_text(p->value.event, out);
      break;
    case EV_PT_FREE:
      *out += "Unsupported paramType EV_PT_FREE";
      break;
    default:
      append_formatted(out, "Unknown param type %d", p->type);
  }
}

// Carries the wanted key into template_match and the template out of it; found tells an empty
// template from a missing one.
struct TemplateSearch {
  const char* key;
  std::string text;
  bool found = false;
};

// Callback for TxtfileScan: 0 for any other name, 1 once the key matches and its text has been
// copied.
int template_match(const char* name, const char* text, void* argument) {
  auto* search = static_cast<TemplateSearch*>(argument);
  if (strcmp(name, search->key) != 0) return 0;
  search->text = text;
  search->found = true;
  return 1;
}

// The user's language character, which names the text file's variant.
int user_language() {
  // Without a language set, the variant '2' is read.
  const AlBaseResources& res = al_base_res();
  return res.language != '\0' ? res.language : '2';
}

// Expands a template for the event into out, marking the parameters used.
void expand_template(EvEvent* event, const std::string& tmpl, int scope, std::string* out) {
  char id[16];
  EvFmtEvId(id, event->identifier);
  for (size_t i = 0; i < tmpl.size(); ++i) {
    char c = tmpl[i];
    if (c != '$') {
      *out += c;
      continue;
    }
    // A '$' as the last character is dropped.
    if (i + 1 >= tmpl.size()) break;
    char next = tmpl[i + 1];
    if (next == '$') {
      *out += '$';
      ++i;
    } else if (isdigit(static_cast<unsigned char>(next))) {
      size_t j = i + 1;
      int number = 0;
      // The limit keeps number from overflowing: at most six digits are taken, and in "$1234567"
      // the 7 stays as plain text.
      while (j < tmpl.size() && isdigit(static_cast<unsigned char>(tmpl[j])) && number < 100000)
        number = number * 10 + (tmpl[j++] - '0');
      std::string format;
      // A format may follow in parentheses, as in "$1(%05d)". Without a closing one, the '(' and
      // what follows are ordinary text.
      if (j < tmpl.size() && tmpl[j] == '(') {
        size_t close = tmpl.find(')', j);
        if (close != std::string::npos) {
          format = tmpl.substr(j + 1, close - j - 1);
          j = close + 1;
        }
      }
      // A format starting with '-' prints nothing but still marks the parameter as used, so
      // "$2(-)" keeps parameter 2 from being appended at the end of the message.
      bool silent = !format.empty() && format[0] == '-';
      // "$0" stands for the event's own identifier; parameters count from 1, hence the index
      // number - 1 below.
      if (number == 0) {
        if (!silent) *out += id;
      } else if (number <= event->count) {
        event->used[number - 1] = true;
        if (!silent) param_text(event->params[number - 1], format.empty() ? nullptr : format.c_str(), out);
      } else if (!silent) {
        // A template asking for more parameters than the event has shows the gap: "$3?" for the
        // third of two.
        append_formatted(out, "$%d?", number);
      }
      // The loop adds one, so this goes on at j, the first character not consumed.
      i = j - 1;
    } else if (next == '{') {
      size_t close = tmpl.find('}', i + 2);
      // An unclosed "${" ends the expansion, and the rest of the template is left out.
      if (close == std::string::npos) break;
      std::string name = tmpl.substr(i + 2, close - i - 2);
      // Only the part before ':' is the name; the full text, format included, goes to EvFmtMsgVar.
      std::string bare = name.substr(0, name.find(':'));
      static const char* const kOutputScope[] = {"filter", "file", "oldfile"};
      bool too_high = false;
      // These three names need scope 2 or more. event_text passes 1, so its templates get the
      // "invalid scope" text for them.
      for (const char* v : kOutputScope) too_high |= strcasecmp(v, bare.c_str()) == 0 && scope < 2;
      if (too_high) {
        append_formatted(out, "${%s: invalid scope}", bare.c_str());
      } else {
        char value[1024];
        EvFmtMsgVar(value, sizeof value, name.c_str());
        *out += value;
      }
      i = close;
    } else {
      // A '$' before any other character is dropped.
    }
  }
}

// Appends the event's message to out. States other than "in use" give a text describing the state,
// so a failed EvEventNew still shows up in the output.
void event_text(EvEvent* event, std::string* out) {
  if (event == nullptr) {
    *out += "NULL event";
    return;
  }
  if (event->state == kFree) {
    *out += "Event already free";
    return;
  }
  if (event->state == kNoFree) {
    append_formatted(out, "No free event (%d used)", EV_MAX_EVENTS);
    return;
  }
  if (event->state != kInUse) {
    append_formatted(out, "Invalid event type %d", event->state);
    return;
  }
  // Identifier 0 has no template; the message is then just the parameters joined by blanks, which
  // is how EvLogRecord works.
  if (event->identifier != 0) {
    char category[4];
    EvFmtCategory(category, event->identifier);
    char file[16];
    // Templates are kept per category: identifier 10570001 is looked up as "AAA0001" in the text
    // file "EV_AAA".
    snprintf(file, sizeof file, "EV_%3.3s", category);
    char id[16];
    EvFmtEvId(id, event->identifier);
    TemplateSearch search{id};
    TxtfileScan(file, user_language(), template_match, &search);
    if (search.found)
      expand_template(event, search.text, 1, out);
    else
      *out += std::string(id) + ": Message not found.";
  }
  // Parameters not named by the template, or all of them when there is none, follow in order. A
  // blank separates them unless the text is empty or ends in a newline.
  for (int i = 0; i < event->count; ++i) {
    if (event->used[i]) continue;
    if (!out->empty() && out->back() != '\n') *out += ' ';
    param_text(event->params[i], nullptr, out);
  }
}

void emergency_handler(int) { g_emergency = 0; }

void load_library() {
  // Once loaded, the library is kept. After a failed attempt the pointer is still null, so the
  // next event tries again.
  if (g_library != nullptr) return;
  g_library = sli_access("libkelomsg", nullptr);
  if (g_library == nullptr) return;
  // Both symbols are looked up with sli_trysym and tested separately: without the first the
  // category stays -1, without the second g_report stays null and EvLogEvent discards events.
  if (auto find = reinterpret_cast<FindCategory>(sli_trysym(g_library, "KeloMsgFindCategory"))) {
    const char* name = BasePrognameGet();
    if (name == nullptr || name[0] == '\0') name = log_get_progname();
    g_category = find(name);
  }
  g_report = reinterpret_cast<ReportEvent>(sli_trysym(g_library, "KeloMsgReportEvent"));
}

}  // namespace

void EvInitDefaults(const char* /*program*/, int destinations) {
  // Only the first call after start or EvExit does anything; repeating it would take another
  // emergency slot and wipe events in use.
  if (g_state != 0) return;
  add_emergency(emergency_handler, 0);
  for (EvEvent& e : g_events) e = EvEvent{};
  for (EvParam& p : g_params) p = EvParam{};
  EvDefaultDestSet(destinations);
  g_area_used = 0;
  g_state = 1;
}

void EvInitFinal() {
  // Takes effect only after EvInitDefaults; from any other state it changes nothing.
  if (g_state == 1) g_state = 2;
}
// The emergency handler goes with the state it guards: a start after an
// exit takes one slot again, not one more each time.
void EvExit() {
  // The slot was taken only if EvInitDefaults ran. Events and the library are left alone here; the
  // tables are cleared by the next EvInitDefaults.
  if (g_state != 0) del_emergency(emergency_handler);
  g_state = 0;
}
int EvState() { return g_state; }
void EvEmergencyEnable(int flag) { g_emergency = flag; }

// Takes the first free slot and never returns null: with the table full the caller gets the shared
// marker g_no_free, which the other functions accept.
EvEvent* EvEventNew(int32_t identifier) {
  for (EvEvent& e : g_events) {
    if (e.state != kFree) continue;
    e = EvEvent{};
    e.state = kInUse;
    e.identifier = identifier;
    return &e;
  }
  return &g_no_free;
}

EvParam* EvParamNew(int type, EvValue value) {
  if (type == EV_PT_EVENT || type == EV_PT_EVENT2) {
    // The event itself serves as the parameter: a parameter slot records it.
  }
  for (EvParam& p : g_params) {
    if (p.type != EV_PT_FREE) continue;
    p = EvParam{};
    // Type EV_PT_FREE would leave the slot marked as free, so the request is stored as a string
    // that names the mistake.
    if (type == EV_PT_FREE) {
      p.type = EV_PT_STRING;
      p.value.text = "Unsupported paramType EV_PT_FREE";
    } else if (type > EV_PT_EVENT2 || type < 0) {
      char text[40];
      // The longest possible number gives 30 characters, so the text is never cut and n is its
      // true length.
      int n = snprintf(text, sizeof text, "Unknown param type %d", type);
      p.type = EV_PT_STRING;
      // The text goes into the area because the slot keeps only a pointer and the local buffer
      // ends with this block.
      p.value.text = area_add(text, static_cast<size_t>(n));
    } else {
      p.type = type;
      p.value = value;
      if (type == EV_PT_DATA) p.length = value.data.length;
    }
    return &p;
  }
  // Null means the parameter table is full; EvEventParamAdd ignores a null parameter.
  return nullptr;
}

// Keeps the pointer only. A text that may change or vanish before formatting belongs in
// EvParamSprintf, which copies it into the area.
EvParam* EvParamString(const char* text) {
  EvValue v{};
  v.text = text;
  return EvParamNew(EV_PT_STRING, v);
}

// The result lives in the shared text area, which starts again at 0 whenever an event is
// formatted. An event with such parameters must therefore be formatted before another event is.
EvParam* EvParamVsprintf(const char* format, va_list args) {
  char text[EV_TEXT_AREA];
  int n = vsnprintf(text, sizeof text, format != nullptr ? format : "", args);
  // A failed conversion gives an empty text.
  if (n < 0) n = 0;
  // vsnprintf returns the length the full text would have had; the copy may only cover what is in
  // the buffer.
  if (static_cast<size_t>(n) >= sizeof text) n = sizeof text - 1;
  return EvParamString(area_add(text, static_cast<size_t>(n)));
}

EvParam* EvParamSprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  EvParam* p = EvParamVsprintf(format, args);
  va_end(args);
  return p;
}

// Returns the event it was given so that calls can be nested. A null parameter, an event not in
// use or a full parameter list leaves the event unchanged.
EvEvent* EvEventParamAdd(EvEvent* event, EvParam* param) {
  if (event == nullptr || event->state != kInUse || param == nullptr || event->count >= EV_MAX_PARAMS) return event;
  event->params[event->count] = param;
  event->used[event->count] = false;
  ++event->count;
  return event;
}

// The parameters must end with a null EvParam pointer. A parameter that could not be made is null
// too and ends the list at its place.
EvEvent* EvEventWith(int32_t identifier, ...) {
  EvEvent* event = EvEventNew(identifier);
  va_list args;
  va_start(args, identifier);
  while (EvParam* p = va_arg(args, EvParam*)) EvEventParamAdd(event, p);
  va_end(args);
  return event;
}

void EvParamFree(EvParam* param) {
  if (param == nullptr) return;
  // A nested event belongs to its parameter and is released with it; its own parameters follow
  // through EvEventFree.
  if (param->type == EV_PT_EVENT || param->type == EV_PT_EVENT2) EvEventFree(param->value.event);
  param->type = EV_PT_FREE;
}

void EvEventFree(EvEvent* event) {
  // Null, the no-free marker and an event already free are passed over.
  if (event == nullptr || event->state != kInUse) return;
  for (int i = event->count - 1; i >= 0; --i) EvParamFree(event->params[i]);
  event->count = 0;
  event->state = kFree;
}

// Returns 0 for free, 9 for in use, 10 for the no-free marker and -1 for null.
int EvEventState(const EvEvent* event) { return event != nullptr ? event->state : -1; }

// Formats and uses up the event: it is freed and the text area reset even when there is no buffer
// to write to. The result is the number of characters written, without the terminator.
int EvEventFormat(char* buffer, size_t size, EvEvent* event) {
  std::string text;
  // The text must be complete before the event is freed, since the parameters may point into the
  // area that is reset next.
  event_text(event, &text);
  EvEventFree(event);
  g_area_used = 0;
  if (buffer == nullptr || size == 0) return 0;
  // Leaves room for the terminator: ten characters into a buffer of 8 give 7.
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

// Hands the event to the library and consumes it on each path, so the caller must not use or free
// it afterwards. The result is that of the report function, or 0 when nothing was reported.
int EvLogEvent(int level, EvEvent* event) {
  if (g_busy) {
    EvEventFree(event);
    return 0;
  }
  g_busy = true;
  load_library();
  int result = 0;
  if (g_report != nullptr) {
    // Static because of its size; g_busy keeps a nested call from overwriting it while the report
    // function reads it.
    static char text[EV_TEXT_AREA * 2];
    EvEventFormat(text, sizeof text, event);
    size_t n = strlen(text);
    if (n > 0 && text[n - 1] == '\n') text[n - 1] = '\0';
    // DEBUG and INFO (0 and 1) become 4, WARNING (2) stays 2, and every other level becomes 1.
    int type = level == 0 || level == 1 ? 4 : level == 2 ? 2 : 1;
    result = g_report(g_category, type, text);
  } else {
    EvEventFree(event);
  }
  // EvEventFormat has already done this on the reporting path; the path without a library needs it
  // here.
  g_area_used = 0;
  g_busy = false;
  return result;
}

// Neither text is copied; both are read before EvLogEvent returns. A null one appears as
// "(NULLSTR)".
int EvLogRecord(int level, const char* header, const char* text) {
  EvEvent* event = EvEventNew(0);
  EvEventParamAdd(event, EvParamString(header));
  EvEventParamAdd(event, EvParamString(text));
  return EvLogEvent(level, event);
}

// Reverses category_letters: 10570001 / 10000 = 1057, whose three groups of five bits are 1, 1, 1,
// hence "AAA". Identifier 0 gives "@@@". out needs 4 bytes.
void EvFmtCategory(char* out, int32_t identifier) {
  int32_t category = identifier / 10000;
  out[0] = static_cast<char>(0x40 | ((category >> 10) & 0x1f));
  out[1] = static_cast<char>(0x40 | ((category >> 5) & 0x1f));
  out[2] = static_cast<char>(0x40 | (category & 0x1f));
  out[3] = '\0';
}

// Tells snprintf that out has 8 bytes, though four digits and the terminator take 5.
void EvFmtNumber(char* out, int32_t identifier) { snprintf(out, 8, "%04d", static_cast<int>(identifier % 10000)); }

// The number overwrites the terminator after the letters. With 3 bytes in front of the 8 that
// EvFmtNumber assumes, out should have at least 11.
void EvFmtEvId(char* out, int32_t identifier) {
  EvFmtCategory(out, identifier);
  EvFmtNumber(out + 3, identifier);
}

// Only the last character of format matters: for level 2, "%c" gives "W", "%d" gives "2" and
// anything else, null included, "WARNING". A level outside 0 to 4 has an empty name, but its
// number is still printed.
void EvFmtLevel(char* out, size_t size, int level, const char* format) {
  static const char* const kNames[] = {"DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};
  const char* name = level >= 0 && level <= 4 ? kNames[level] : "";
  size_t n = format != nullptr ? strlen(format) : 0;
  char last = n > 0 ? format[n - 1] : '\0';
  if (last == 'c')
    snprintf(out, size, "%c", name[0]);
  else if (last == 'd')
    snprintf(out, size, "%d", level);
  else
    snprintf(out, size, "%s", name);
}

int EvLevelFromText(const char* text, int default_level) {
  if (text == nullptr || text[0] == '\0') return default_level;
  char* end = nullptr;
  long number = strtol(text, &end, 10);
  // Taken as a number only when the whole text is one, then held to 0 to 4: "7" gives 4 and "-1"
  // gives 0.
  if (end != text && *end == '\0') return number < 0 ? 0 : number > 4 ? 4 : static_cast<int>(number);
  static const char* const kNames[] = {"DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};
  size_t length = strlen(text);
  for (int i = 0; i < 5; ++i) {
    // Compares over the shorter of the two lengths, so both abbreviations and longer words match:
    // "w", "warn" and "Warnings" all give 2.
    size_t n = std::min(length, strlen(kNames[i]));
    if (strncasecmp(text, kNames[i], n) == 0) return i;
  }
  return default_level;
}

void EvFmtEventSetup(const char* source, int line, int level, int32_t identifier, const char* keyword, int) {
  // Saved first, because the calls below may change errno.
  g_setup.saved_errno = errno;
  g_setup.source = source != nullptr ? source : "";
  g_setup.keyword = keyword != nullptr ? keyword : "";
  g_setup.line = line;
  g_setup.level = level;
  g_setup.identifier = identifier;
  g_setup.when = static_cast<int32_t>(time(nullptr));
}

void EvFmtMsgVar(char* out, size_t size, const char* variable) {
  if (out == nullptr || size == 0) return;
  out[0] = '\0';
  std::string name = variable != nullptr ? variable : "";
  std::string format;
  // Splits at the first colon only, so "time:%H:%M" keeps "%H:%M" as its format.
  if (size_t colon = name.find(':'); colon != std::string::npos) {
    format = name.substr(colon + 1);
    name.erase(colon);
  }
  // Names are compared without regard to case.
  auto is = [&](const char* v) { return strcasecmp(name.c_str(), v) == 0; };
  auto put = [&](const std::string& text) { snprintf(out, size, "%s", text.c_str()); };
  char id[16];
  const AlBaseResources& res = al_base_res();
  if (is("win") || is("winnt") || is("msg") || is("data") || is("uid") || is("euid") || is("gid") || is("egid")) {
    // These have fixed answers here: "0" for the four user and group ids, an empty text for the
    // rest.
    put(is("msg") || is("data") || is("win") || is("winnt") ? "" : "0");
  } else if (is("prog")) {
    put(log_get_progname());
  } else if (is("kbase")) {
    put(get_version(8));
  } else if (is("portno")) {
    put(get_version(0));
  } else if (is("portdate")) {
    put(get_version(1));
  } else if (is("machineid")) {
    put(get_version(3));
  } else if (is("osrel")) {
    put(get_version(4));
  } else if (is("dbmsrel")) {
    put(get_version(7));
  } else if (is("session")) {
    // A missing callback and a callback returning null both give an empty text.
    put(g_session != nullptr && g_session() != nullptr ? g_session() : "");
  } else if (is("keyword")) {
    put(g_setup.keyword);
  } else if (is("source")) {
    put(g_setup.source.empty() ? "<Unknown>" : g_setup.source);
  } else if (is("line")) {
    put(std::to_string(g_setup.line));
  } else if (is("level")) {
    EvFmtLevel(out, size, g_setup.level, format.c_str());
  } else if (is("event")) {
    EvFmtEvId(id, g_setup.identifier);
    put(id);
  } else if (is("category")) {
    EvFmtCategory(id, g_setup.identifier);
    put(id);
  } else if (is("evnum")) {
    EvFmtNumber(id, g_setup.identifier);
    put(id);
  } else if (is("date") || is("time")) {
    int32_t when = g_setup.when;
    // Starts out zeroed, so strftime has defined fields even when the zone returns null. The time
    // is the one stored by EvFmtEventSetup, not the present one.
    struct tm local {};
    if (const struct tm* t = al_zone().localtime(&when)) local = *t;
    std::string f = !format.empty() ? format : is("date") ? "%y-%m-%d" : "%H:%M:%S";
    strftime(out, size, f.c_str(), &local);
  } else if (is("pid")) {
    put(std::to_string(getpid()));
  } else if (is("user")) {
    put(al_user_name() != nullptr ? al_user_name() : "");
  } else if (is("utype")) {
    put(std::string(1, res.usertype));
  } else if (is("lang")) {
    put(std::string(1, res.language));
  } else if (is("tty")) {
    put(get_tty_name() != nullptr ? get_tty_name() : "");
  } else if (is("locale") || is("vss") || is("nls")) {
    // "locale" gives the value twice with a slash between; the other two give it once.
    put(is("locale") ? std::string(res.locale) + "/" + res.locale : res.locale);
  } else if (is("errno") || is("errnostr")) {
    int e = g_setup.saved_errno;
    // Uses the errno saved at setup. The description is added only for a value other than 0, so 0
    // gives just "Errno 0".
    put(is("errno") ? std::to_string(e)
                    : "Errno " + std::to_string(e) + (e != 0 ? std::string(" (") + strerror(e) + ")" : ""));
  } else if (is("kdberror") || is("kdberrstr")) {
    // Unlike errno, this is read when the variable is expanded, not at setup.
    int e = kdb_errno;
    const char* text = e != 0 ? kdberrorstr(e) : "";
    put(is("kdberror") ? std::to_string(e)
                       : "kdb_errno " + std::to_string(e) + (e != 0 ? std::string(" (") + text + ")" : ""));
  } else if (is("winerror") || is("wsaerror")) {
    put("0");
  } else if (is("stacktrace")) {
    put("");
  } else if (is("cwd")) {
    char cwd[1024];
    put(getcwd(cwd, sizeof cwd) != nullptr ? cwd : "");
  } else if (is("filter") || is("file") || is("oldfile")) {
    put("");
  } else {
    // Any other name is read from the environment, with an empty text when unset. An environment
    // variable sharing a name handled above cannot be reached this way.
    const char* value = getvar(name.c_str());
    put(value != nullptr ? value : "");
  }
}

void EvSessionCallbackSet(const char* (*callback)()) { g_session = callback; }

void EvDefaultDestSet(int destinations) {
  // Values outside 1 to 3 are ignored and the earlier setting stays, which is 1 at start.
  if (destinations >= 1 && destinations <= 3) g_default_dest = destinations;
}
int EvDefaultDest() { return g_default_dest; }
void EvScreenHookSet(int value) { g_screen_hook = value; }
