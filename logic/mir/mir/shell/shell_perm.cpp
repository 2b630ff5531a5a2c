// Session permissions from the user's session roles, the overrule switch,
// and the session check with its record.
#include "logic/mir/mir/shell/shell_perm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_roles.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/env/al_zone.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "logic/mir/mir/shell/shell_res.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

// Decides whether a session, object or report code may start, and parses the session record that
// describes it. Rights are looked up role by role under keys that perm_key builds from the exact
// code down to a wildcard; user type 'S' or the overrule switch bypasses these lookups. check_perm
// joins both halves: permission first, then the record text is read, split at '|' and copied into
// a MirSessionRecord. The reader, context functions, clock and switch are state shared by the
// whole file, so they must be set before the checks that are to use them.
const char kSource[] = "\\logic\\mir\\mir\\chk_perm";

MirRecordReader record_reader = nullptr;
int (*company_fn)() = nullptr;
const char* (*parent_fn)() = nullptr;
int32_t (*clock_fn)() = nullptr;
int overrule = 0;

int current_company() { return company_fn != nullptr ? company_fn() : al_base_res().compnr; }

// Gives the minute of the local day, 0..1439: 13:45 becomes 825. A time that cannot be converted
// counts as midnight.
int minute_now() {
  int32_t now = clock_fn != nullptr ? clock_fn() : static_cast<int32_t>(std::time(nullptr));
  const struct tm* t = al_zone().localtime(&now);
  return t != nullptr ? t->tm_hour * 60 + t->tm_min : 0;
}

// Evaluated afresh at each check, so a change of the overrule switch takes effect at once.
bool full_rights() { return al_base_res().usertype == 'S' || overrule != 0; }

void print_perm(const char* check, const char* key) {
  if (al_debug_level() & 0x20000000) log_mesg(kSource, __LINE__, "permission", 0, "%s: %s", check, key);
}

// The value the role gives the code: the first entry over levels 1..8 whose
// time table (when it has one) allows the present quarter of an hour.
int32_t role_value(RplRole* role, const char* code, int company, int minute, const char* check) {
  // Levels run from specific to general and the first usable entry decides, even when its value is
  // 0. An entry of 0 for the exact code and company thus hides a "*:*" entry of 31 in the same
  // role. An entry outside its time table is passed over, and broader levels are still tried.
  for (int level = 1; level <= 8; ++level) {
    const std::string key = perm_key(code, company, level);
    print_perm(check, key.c_str());
    auto* p = static_cast<MirPerm*>(rpl_get_perm_from_role(role, key.c_str()));
    if (p == nullptr) continue;
    if (p->window != nullptr && !mir_window_allows(p->window, minute)) continue;
    return p->value;
  }
  return 0;
}

int grants(const char* code, int company, const char* check) {
  // The minute is taken once, so that all roles are judged at the same time of day.
  const int minute = minute_now();
  for (RplRole* role = rpl_get_role(MIR_ROLE_TYPE, 1); role != nullptr; role = rpl_get_role(MIR_ROLE_TYPE, 2))
    if (role_value(role, code, company, minute, check) != 0) return 1;
  return 0;
}

std::string rstrip(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// Splits at '|' into at most 32 fields.
std::vector<std::string> split_fields(const std::string& text) {
  std::vector<std::string> f;
  size_t start = 0;
  while (f.size() < 32) {
    size_t bar = text.find('|', start);
    // The 32nd field takes the rest of the text, bars included. An empty text still gives one
    // empty field.
    if (bar == std::string::npos || f.size() == 31) {
      f.push_back(text.substr(start));
      break;
    }
    f.push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
  return f;
}

// The record text of a session: continuation lines appended, the group of
// KELO_SCM_GRP chosen, cut at the next group mark.
std::string session_text(const char* program_code) {
  // Eighteen bars split into 19 empty fields, enough for the ten that check_perm demands, so a
  // session without a record is accepted and runs under its own code.
  if (record_reader == nullptr) return std::string(18, '|');
  char key[64];
  std::string text;
  // Padding and cutting keep the key's columns fixed: 8 + 4 + 13 + 3 + 2 = 30 characters, the last
  // two being the line number.
  std::snprintf(key, sizeof key, "%-8.8sprog%-13.13s   01", alGetPacComb(), program_code);
  std::string raw;
  if (record_reader(key, &raw) != 0 || raw.empty()) return std::string(18, '|');
  // The first character is no part of the text: '1' says that another line follows.
  text = raw.substr(1);
  if (raw[0] == '1') {
    for (int line = 2; line < 100; ++line) {
      std::snprintf(key, sizeof key, "%-8.8sprog%-13.13s   %02d", alGetPacComb(), program_code, line);
      std::string more;
      if (record_reader(key, &more) != 0 || more.empty()) break;
      text += more.substr(1, 79);
      if (more[0] != '1') break;
    }
  }
  // Blanks are stripped only after joining, because those at the end of an inner line belong to
  // the text.
  text = rstrip(text);
  // With KELO_SCM_GRP set to A, "{A}x|y{B}z" becomes "x|y". If the mark is not found, the whole
  // text is kept.
  if (const char* grp = std::getenv("KELO_SCM_GRP"); grp != nullptr && *grp != '\0') {
    const std::string mark = std::string("{") + grp + "}";
    size_t at = text.find(mark);
    if (at != std::string::npos) {
      text = text.substr(at + mark.size());
      size_t next = text.find('{');
      if (next != std::string::npos) text.resize(next);
    }
  }
  return text;
}

// The module record of a session's module prefix: a text beginning with
// "0" starts the module's sessions without the status flags.
bool module_cleared(const char* code) {
  if (record_reader == nullptr) return false;
  char key[32];
  std::snprintf(key, sizeof key, "        modu%-5.5s", code);
  std::string text;
  return record_reader(key, &text) == 0 && !text.empty() && text[0] == '0';
}

}  // namespace

void mir_perm_set_record_reader(MirRecordReader reader) { record_reader = reader; }
void mir_perm_set_context(int (*company)(), const char* (*parent_session)()) {
  company_fn = company;
  parent_fn = parent_session;
}
void mir_perm_set_clock(int32_t (*now)()) { clock_fn = now; }

// Even levels leave the company open, odd ones name it. For "abcde1234" and company 7, levels 1 to
// 8 give "abcde1234:007", "abcde1234:*", "abcde:007", "abcde:*", "ab:007", "ab:*", "*:007" and
// "*:*". A null code counts as empty.
std::string perm_key(const char* code, int company, int level, bool library) {
  char key[300];
  const char* s = code != nullptr ? code : "";
  // Library keys ignore the company and begin with 'l' in place of the name's first letter:
  // "oabcde12" gives "labcde12:", "labcde:", "lab:" and "l*:" for levels 2, 4, 6 and 8.
  if (library) {
    std::string name(s);
    if (!name.empty()) name[0] = 'l';
    switch (level) {
      case 2: std::snprintf(key, sizeof key, "%s:", name.c_str()); break;
      case 4: std::snprintf(key, sizeof key, "%.*s:", 6, name.c_str()); break;
      case 6: std::snprintf(key, sizeof key, "%.*s:", 3, name.c_str()); break;
      case 8: std::snprintf(key, sizeof key, "l*:"); break;
      default:
        log_mesg(kSource, 592, "convert_name_for_level", 0, "Wrong level ('%d') specified", level);
        return s;
    }
    return key;
  }
  switch (level) {
    case 1: std::snprintf(key, sizeof key, "%s:%03d", s, company); break;
    case 2: std::snprintf(key, sizeof key, "%s:*", s); break;
    case 3: std::snprintf(key, sizeof key, "%.*s:%03d", 5, s, company); break;
    case 4: std::snprintf(key, sizeof key, "%.*s:*", 5, s); break;
    case 5: std::snprintf(key, sizeof key, "%.*s:%03d", 2, s, company); break;
    case 6: std::snprintf(key, sizeof key, "%.*s:*", 2, s); break;
    case 7: std::snprintf(key, sizeof key, "*:%03d", company); break;
    case 8: std::snprintf(key, sizeof key, "*:*"); break;
    default:
      log_mesg(kSource, 592, "convert_name_for_level", 0, "Wrong level ('%d') specified", level);
      return s;
  }
  return key;
}

int permission_for_session(const char* code) {
  if (full_rights()) return 1;
  return grants(code, current_company(), "permission_for_session");
}

// Codes beginning with 'o' need no role, and a report is judged by its parent's session code. The
// company is the one passed in, not the current one.
int allowed_to_start_session_in_company(const char* code, int company) {
  if (code == nullptr) return 0;
  if (code[0] == 'o' || full_rights()) return 1;
  if (code[0] == 'r') {
    const char* parent = parent_fn != nullptr ? parent_fn() : "";
    return grants(parent != nullptr ? parent : "", company, "allowed_to_start_session_in_company");
  }
  return grants(code, company, "allowed_to_start_session_in_company");
}

int lib_permission(const char* name) {
  if (full_rights()) return 1;
  for (RplRole* role = rpl_get_role(MIR_ROLE_TYPE, 1); role != nullptr; role = rpl_get_role(MIR_ROLE_TYPE, 2))
    for (int level = 2; level <= 8; level += 2) {
      const std::string key = perm_key(name, 0, level, true);
      print_perm("lib_permission", key.c_str());
      auto* p = static_cast<MirPerm*>(rpl_get_perm_from_role(role, key.c_str()));
      // The entry's presence is enough here; unlike role_value, its value is not looked at.
      if (p != nullptr && p->window == nullptr) return 1;
    }
  return 0;
}

// Bits are joined over the roles, while within one role only the first usable entry counts: roles
// giving 3 and 12 yield 15. The walk stops at 31, when all five bits are set.
int32_t session_permission(const char* code) {
  if (full_rights()) return 31;
  const int minute = minute_now();
  const int company = current_company();
  int32_t bits = 0;
  for (RplRole* role = rpl_get_role(MIR_ROLE_TYPE, 1); role != nullptr && bits != 31;
       role = rpl_get_role(MIR_ROLE_TYPE, 2))
    bits |= role_value(role, code, company, minute, "get.session.permission");
  return bits;
}

void init_dms_overrules_ams(int value) {
  // The object may well be absent, so logging is off during the probe. Every path must reach
  // al_enable_log_mesg, or later messages would be lost.
  al_disable_log_mesg();
  int result = 0;
  if (mir_res().dem_and_ams_combined != 29000) {
    // Opened only to learn whether the object exists, and closed at once.
    if (AlStream* s = kelo_sopen("F_OBJ:oxmrol9299", "r"); s != nullptr) {
      sclose(s);
      result = value;
    }
  }
  al_enable_log_mesg();
  // The former value is replaced in any case, so a failed probe or a value of 0 turns the switch
  // off.
  overrule = result;
  if (al_debug_level() & 0x20000000)
    log_mesg(kSource, __LINE__, "permission", 0, "%s",
             overrule != 0 ? "AMS OVERRULED BY DMS" : "AMS AND DMS WORK TOGETHER");
}

int dms_overrules_ams() { return overrule; }

int check_perm(const char* code, MirSessionRecord* out) {
  if (code == nullptr || *code == '\0') return -1;
  // The workflow session takes over the application-management permissions
  // (when the workflow object is there) before its own check.
  if (std::strcmp(code, "xmwfl0800m000") == 0) init_dms_overrules_ams(1);
  MirSessionRecord local;
  // Callers that want only the verdict pass null and a local record is filled. After a return of 1
  // the caller's record may be partly filled.
  MirSessionRecord& r = out != nullptr ? *out : local;
  const size_t n = std::strlen(code);
  r.kind = 0;
  if (n >= 6 && code[0] == 'o') r.kind = 1;
  if (n >= 6 && code[0] == 'r') r.kind = 2;
  if (r.kind == 0 && !full_rights() && permission_for_session(code) == 0) return 1;
  std::snprintf(r.session, sizeof r.session, "%-13.13s", code);
  r.clear_status = r.kind == 0 && module_cleared(code);

  // Objects and reports get the empty record without a read, so their own code becomes the object
  // name below.
  const std::string text = r.kind == 0 ? session_text(code) : std::string(18, '|');
  const std::vector<std::string> f = split_fields(text);
  // Fields 0 to 9 are indexed below without further checks.
  if (f.size() < 10) {
    log_mesg(kSource, 266, "Corrupt record", 0, "Corrupted session record in table adv999");
    return 1;
  }
  r.object_field = rstrip(f[0]);
  std::string object = r.object_field.empty() ? std::string(code) : r.object_field;
  // Field 1 is cut at the first colon or blank, so "oabc:odef" gives "oabc"; a code standing in
  // for an empty field is cut only at a blank.
  size_t cut = object.find_first_of(r.object_field.empty() ? " " : ": ");
  if (cut != std::string::npos) object.resize(cut);
  if (object.size() > 16) object.resize(16);
  r.object = rstrip(object);
  if (f[1].size() >= 2) {
    r.type_first = f[1][0];
    r.type_digit = f[1][1];
    // The digit plus 64 for a first character of '1', else plus 128: "12" gives 66 and "23" gives
    // 131.
    r.session_type = static_cast<unsigned char>((f[1][1] - '0') + (f[1][0] == '1' ? 64 : 128));
  }
  r.main_table = f[2];
  r.number1 = static_cast<int32_t>(std::strtol(f[3].c_str(), nullptr, 10));
  r.number2 = static_cast<int32_t>(std::strtol(f[4].c_str(), nullptr, 10));
  r.text6 = f[5];
  // The caller may pass a record used before, so old forms are dropped.
  r.forms.clear();
  const std::string& forms = f[6];
  // An empty field means no forms; 1 to 17 characters cannot hold even one entry.
  if (!forms.empty() && forms.size() < 18) {
    log_mesg(kSource, 353, "Corrupt Form", 0, "Formname is to short; [%s]", forms.c_str());
    return 1;
  }
  // Each entry has 18 characters: two skipped, 14 of name, then zoom and flag. A field of 40
  // characters gives two forms and its last four are ignored; the second is marked last because no
  // full entry follows.
  for (size_t at = 0, k = 1; at + 18 <= forms.size(); at += 18, ++k) {
    MirSessionRecord::Form form;
    form.name = 'f' + forms.substr(at + 2, 14);
    form.number = static_cast<int>(k);
    form.zoom = forms[at + 16];
    form.flag = forms[at + 17];
    form.last = at + 36 > forms.size();
    r.forms.push_back(form);
  }
  r.reports = f[7];
  r.text9 = f[8];
  r.text10 = f[9];
  return 0;
}

int get_session_permission_builtin(int /*argc*/) {
  char code[256];
  // An argument that cannot be read is treated as an empty code, and the lookup still runs.
  if (_get_sval(vm_arg(0), code, sizeof code, SVAL_STRIP | SVAL_NOWARN) < 0) code[0] = '\0';
  ret_lval(session_permission(code));
  return 1;
}

int ams_control_builtin(int /*argc*/) {
  init_dms_overrules_ams(static_cast<int>(get_lval(vm_arg(0))));
  return 5;
}
