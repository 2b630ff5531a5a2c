// The rdi.* built-ins: read-only questions about the data dictionary
// (tables, keys, columns, references, domains, enumerations), the session
// data of the running process, and a few user and format settings.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb.h"
#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/kdb_perm.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/labels/al_pvrc.h"
#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/num/al_editfmt.h"
#include "logic/mir/mir/builtins/bi_db_int.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_objid.h"
#include "logic/mir/mir/vm/vm_value.h"

// Defined in another source and declared by hand here, outside the anonymous namespace so that it
// links to that definition. bi_rdi_index relies on its result: -3 means leave without a value,
// other negatives mean failure, and the rest is handed to the caller.
int db_index_info(const dd_table* table, int number, Symbol* array, int32_t* duplicates, int32_t* active);

namespace {

using dbi::kLong;
using dbi::kNone;
using dbi::kString;

// Sets the long result and returns the matching type code in one step, so a built-in can end with
// it. Paths that return kNone instead set no result at all.
int long_result(int32_t value) {
  ret_lval(value);
  return kLong;
}

// Reads argument k as text of at most `size` characters; the buffer has one more for the
// terminator. The argument count is not looked at here, so the caller must know that argument k
// exists.
std::string text_arg(int k, int size) {
  std::vector<char> buffer(static_cast<size_t>(size) + 1);
  _get_sval(vm_arg(k), buffer.data(), size + 1, SVAL_STRIP | SVAL_NOWARN);
  return buffer.data();
}

// Names into a text array, one per element, blank-padded or cut; the count
// written (at most the elements), -1 after a run-time error.
int put_text_array(Symbol* array, const std::vector<std::string>& names) {
  char* base = nullptr;
  // After get_aval, sizes[0] is the number of elements and sizes[1] the length of each; the
  // elements lie one after the other from base.
  int32_t sizes[2] = {};
  if (get_aval(array, &base, symflags::STRING, 2, sizes) != 0) return -1;
  int n = 0;
  // Stops at whichever runs out first, names or elements. Elements beyond the last name keep what
  // they held, so the caller must go by the returned count.
  for (; n < static_cast<int>(names.size()) && n < sizes[0]; ++n) {
    char* element = base + static_cast<int64_t>(n) * sizes[1];
    // Blanks first, then the name over them without a terminator: "ab" in an element of length 4
    // becomes "ab" and two blanks, and "abcdef" is cut to "abcd".
    std::memset(element, ' ', static_cast<size_t>(sizes[1]));
    std::memcpy(element, names[n].data(), names[n].size() < static_cast<size_t>(sizes[1]) ? names[n].size() : sizes[1]);
  }
  return n;
}

// ---- Tables, keys, columns ------------------------------------------------------

int bi_rdi_table(int argc) {
  // Each output is written only when the call passed an argument for it, so shorter calls are
  // valid. An unknown table gives -1 and leaves the outputs alone.
  dd_table* t = ddtable(text_arg(0, 9).c_str());
  if (t == nullptr) return long_result(-1);
  if (argc >= 2) put_lval(vm_arg(1), t->nkeys);
  if (argc >= 3) put_lval(vm_arg(2), t->ncolumns);
  if (argc >= 4) put_lval(vm_arg(3), t->int_len);
  if (argc >= 5) put_lval(vm_arg(4), t->real_len);
  return long_result(0);
}

int bi_rdi_index(int argc) {
  dd_table* t = ddtable(text_arg(0, 9).c_str());
  if (t == nullptr || argc < 3) return long_result(-1);
  int32_t duplicates = 0, active = 0;
  const int n = db_index_info(t, get_lval(vm_arg(1)), vm_arg(2), &duplicates, &active);
  // No result is set here, as after a failed put_text_array elsewhere; the other negative values
  // become a plain -1 for the caller.
  if (n == -3) return kNone;
  if (n < 0) return long_result(-1);
  if (argc >= 4) put_lval(vm_arg(3), duplicates);
  if (argc >= 5) put_lval(vm_arg(4), active);
  return long_result(n);
}

// The seven outputs of a column from argument `first` on.
void column_fill(const dd_table* t, const dd_column* c, int argc, int first) {
  // Both texts start empty and stay so for a column without a domain; the last one also needs the
  // table, which bi_rdi_column may not have found. The outputs are still written then, as empty
  // strings.
  char domain[32] = "";
  if (c->domain != nullptr) dddomainname_from_domain(c->domain, domain);
  char text[1024] = "";
  if (c->domain != nullptr && t != nullptr) defa_domain(t, c, text);
  const int at = first;
  if (argc > at) put_sval(vm_arg(at), domain, -1);
  // The dictionary counts offsets from 0, the caller gets positions from 1: offset 0 is reported
  // as 1.
  if (argc > at + 1) put_lval(vm_arg(at + 1), c->offset + 1);
  if (argc > at + 2) put_lval(vm_arg(at + 2), c->size);
  if (argc > at + 3) put_lval(vm_arg(at + 3), c->depth);
  if (argc > at + 4) put_lval(vm_arg(at + 4), c->type);
  if (argc > at + 5) put_lval(vm_arg(at + 5), c->flags);
  if (argc > at + 6) put_sval(vm_arg(at + 6), text, -1);
}

// Only an unknown column is a failure. The table is looked up separately from the column name and
// may be null, which column_fill accepts.
int bi_rdi_column(int argc) {
  const std::string name = text_arg(0, 18);
  dd_column* c = ddcolumn(name.c_str());
  if (c == nullptr) return long_result(-1);
  column_fill(ddtable_from_columnname(name.c_str()), c, argc, 1);
  return long_result(0);
}

int bi_rdi_table_column(int argc) {
  dd_table* t = ddtable(text_arg(0, 9).c_str());
  const int32_t number = get_lval(vm_arg(1));
  // Column numbers run from 1 to ncolumns; the check comes before the number is used as an index,
  // where column 1 is columns[0].
  if (t == nullptr || number < 1 || number > t->ncolumns) return long_result(-1);
  const dd_column* c = &t->columns[number - 1];
  if (argc >= 3) put_sval(vm_arg(2), c->name, -1);
  // The name took argument 2, so the seven shared outputs start at 3; in bi_rdi_column, where the
  // caller already has the name, they start at 1.
  column_fill(t, c, argc, 3);
  return long_result(0);
}

int bi_rdi_column_combined(int argc) {
  dd_column* c = ddcolumn(text_arg(0, 18).c_str());
  if (c == nullptr || c->type != DD_TYPE_C || c->children == nullptr || argc < 2) return long_result(-1);
  std::vector<std::string> names;
  // The child list has no count; a null pointer ends it.
  for (dd_column* const* p = c->children; *p != nullptr; ++p) names.emplace_back((*p)->name);
  const int n = put_text_array(vm_arg(1), names);
  // A negative count means get_aval refused the array, so no result is set; otherwise the result
  // is the number of names that fitted, which can be less than the number of children.
  return n < 0 ? kNone : long_result(n);
}

int bi_rdi_table_sequence(int argc) {
  dd_table* t = ddtable(text_arg(0, 9).c_str());
  if (t == nullptr) return long_result(-1);
  // A table without such columns is a normal answer of 0, unlike the -1 for an unknown table. The
  // array is not touched, so its old contents remain.
  if (t->extra == nullptr || argc < 2) return long_result(0);
  std::vector<std::string> names;
  for (dd_column* const* p = t->extra; *p != nullptr; ++p) names.emplace_back((*p)->name);
  const int n = put_text_array(vm_arg(1), names);
  return n < 0 ? kNone : long_result(n);
}

// ---- References -------------------------------------------------------------------

int bi_rdi_reference(int argc) {
  const std::string name = text_arg(0, 18);
  dd_column* c = ddcolumn(name.c_str());
  if (c == nullptr || !(c->flags & 0x08)) return long_result(-1);
  dd_table* t = ddtable_from_columnname(name.c_str());
  if (t == nullptr) {
    dbi::trace("No table found for '%s'\n", name.c_str());
    return long_result(-1);
  }
  const dd_ref_from* ref = nullptr;
  // There is no break, so when several entries match by column or by name, the last one is used.
  for (int i = 0; i < t->nfrom; ++i)
    if (t->from_refs[i].column == c || std::strcmp(t->from_refs[i].from_name, name.c_str()) == 0) ref = &t->from_refs[i];
  if (ref == nullptr) {
    dbi::trace("No ref_node found for '%s'\n", name.c_str());
    return long_result(-1);
  }
  char to[18];
  std::snprintf(to, sizeof to, "%.17s", ref->to_name);
  if (argc >= 2) put_sval(vm_arg(1), to, -1);
  // The mode packs four values: bits 0-1 here, bit 8, bits 2-4 and bits 5-7 in the following
  // outputs. A mode of 0x1A5 gives 1, 1, 1 and 5 in arguments 2, 4, 5 and 6.
  if (argc >= 3) put_lval(vm_arg(2), ref->mode & 0x3);
  if (argc >= 4) put_sval(vm_arg(3), ref->error_text, -1);
  if (argc >= 5) put_lval(vm_arg(4), (ref->mode >> 8) & 0x1);
  if (argc >= 6) put_lval(vm_arg(5), (ref->mode >> 2) & 0x7);
  if (argc >= 7) put_lval(vm_arg(6), (ref->mode >> 5) & 0x7);
  return long_result(0);
}

int bi_rdi_ref_route(int argc) {
  dd_table* from = ddtable(text_arg(0, 9).c_str());
  dd_table* to = ddtable(text_arg(1, 9).c_str());
  // The search aims at the primary key of the target table, so a table without one cannot be a
  // goal. All unusable input gives -2, also an unknown column in the list below.
  if (from == nullptr || to == nullptr || to->primary == nullptr) return long_result(-2);
  // The depth is 3 unless argument 4 says otherwise; a value below 1 falls back to 3 and one above
  // 20 is cut to 20. It sizes the step buffer as well as limiting the search.
  int depth = 3;
  if (argc >= 5) {
    depth = get_lval(vm_arg(4));
    if (depth > 20) depth = 20;
    if (depth < 1) depth = 3;
  }
  std::string columns = text_arg(2, 1024);
  size_t start = columns.find_first_not_of(' ');
  columns = start == std::string::npos ? "" : columns.substr(start);
  std::vector<dd_column*> pass;
  // Splits the list at commas, trims blanks around each name and skips empty names: "a, ,b" yields
  // a and b. One unknown name rejects the whole call.
  for (size_t at = 0; at < columns.size();) {
    size_t comma = columns.find(',', at);
    std::string name = columns.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    if (!name.empty()) {
      dd_column* c = ddcolumn(name.c_str());
      if (c == nullptr) return long_result(-2);
      pass.push_back(c);
    }
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  // The null ends the list for ref_route and is always present, so a size above 1 below means that
  // at least one column was given.
  pass.push_back(nullptr);
  std::vector<dd_ref_from*> steps(static_cast<size_t>(depth) + 1, nullptr);
  dd_route_request request{};
  request.start = from;
  request.goal = to->primary;
  request.pass = pass.size() > 1 ? pass.data() : nullptr;
  request.out = steps.data();
  request.out_size = depth;
  // Only the shortest route is asked for when no columns to pass are given; with such columns this
  // restriction is off.
  request.shortest_only = pass.size() > 1 ? 0 : 1;
  request.max_levels = depth;
  const int n = ref_route(&request);
  if (n > 0 && argc >= 4) {
    std::string route;
    // The steps are joined from the last to the first: with two steps, the name from steps[1]
    // comes before the one from steps[0]. Steps left null add no name.
    for (int i = n - 1; i >= 0; --i) {
      if (!route.empty()) route += ",";
      if (steps[static_cast<size_t>(i)] != nullptr) route += steps[static_cast<size_t>(i)]->from_name;
    }
    put_sval(vm_arg(3), route.c_str(), -1);
  }
  return long_result(n);
}

// ---- Domains ------------------------------------------------------------------------

dd_domain* domain_arg() { return dddomain_with_read(text_arg(0, 15).c_str()); }

// The result itself is the domain's type, with -1 for an unknown domain. The outputs are details
// that a caller may leave off from the end.
int bi_rdi_domain(int argc) {
  dd_domain* d = domain_arg();
  if (d == nullptr) return long_result(-1);
  const char *lechar = "", *ilchar = "", *oformat = "", *iformat = "", *error = "";
  extract_dom_attributes(d, &lechar, &ilchar, &oformat, &iformat, &error);
  // Makes a string of the single character; a zero character gives an empty string.
  const char adjust[2] = {d->adjust, '\0'};
  if (argc >= 2) put_sval(vm_arg(1), oformat ? oformat : "", -1);
  if (argc >= 3) put_sval(vm_arg(2), lechar ? lechar : "", -1);
  if (argc >= 4) put_sval(vm_arg(3), ilchar ? ilchar : "", -1);
  if (argc >= 5) put_sval(vm_arg(4), adjust, -1);
  if (argc >= 6) put_sval(vm_arg(5), error ? error : "", -1);
  if (argc >= 7) put_lval(vm_arg(6), pointer_to_id(OBJID_EXPRESSION, d));
  if (argc >= 8) put_lval(vm_arg(7), d->p);
  if (argc >= 9) put_sval(vm_arg(8), iformat ? iformat : "", -1);
  return long_result(d->type);
}

// One output whose source depends on the type: digv for the first group of types, p for DD_TYPE_T.
// Other types give -1 and write nothing.
int bi_rdi_domain_long(int) {
  dd_domain* d = domain_arg();
  if (d == nullptr) return long_result(-1);
  switch (d->type) {
    case DD_TYPE_B:
    case DD_TYPE_I:
    case DD_TYPE_L:
    case DD_TYPE_K:
    case DD_TYPE_U: put_lval(vm_arg(1), d->digv); return long_result(0);
    case DD_TYPE_T: put_lval(vm_arg(1), d->p); return long_result(0);
    default: return long_result(-1);
  }
}

// Answers only for DD_TYPE_F and DD_TYPE_D; a domain of another type gives -1, the same as an
// unknown one, with the outputs unchanged.
int bi_rdi_domain_double(int argc) {
  dd_domain* d = domain_arg();
  if (d == nullptr || (d->type != DD_TYPE_F && d->type != DD_TYPE_D)) return long_result(-1);
  if (argc >= 2) put_lval(vm_arg(1), d->digv);
  if (argc >= 3) put_lval(vm_arg(2), d->diga);
  if (argc >= 4) put_dval(vm_arg(3), d->div);
  if (argc >= 5) put_dval(vm_arg(4), d->rn);
  return long_result(0);
}

int bi_rdi_domain_string(int argc) {
  dd_domain* d = domain_arg();
  if (d == nullptr || (d->type != DD_TYPE_S && d->type != DD_TYPE_M)) return long_result(-1);
  const char convert[2] = {d->convert, '\0'};
  if (argc >= 2) put_lval(vm_arg(1), d->length);
  if (argc >= 3) put_sval(vm_arg(2), convert, -1);
  return long_result(0);
}

int bi_rdi_domain_combined(int) {
  vm_display(3, "%s", "rdi_domain_combined() Not Yet Implemented.");
  return long_result(-1);
}

int bi_rdi_domain_enum(int argc) {
  dd_domain* d = domain_arg();
  if (d == nullptr || (d->type != DD_TYPE_E && d->type != DD_TYPE_P) || d->enums == nullptr) return long_result(-1);
  // The argument count selects the question: two arguments ask for the number of constants, six
  // for one constant in one language. Other counts give -1. The number comes from the first
  // language in the list.
  if (argc == 2) {
    put_lval(vm_arg(1), d->enums->count);
    return long_result(0);
  }
  if (argc != 6) return long_result(-1);
  const int32_t number = get_lval(vm_arg(1));
  const std::string language = text_arg(2, 1);
  for (dd_enum_lang* l = d->enums; l != nullptr; l = l->next) {
    // An empty language matches nothing, so the loop runs out and the result is -1. The first
    // entry with the right language decides; a number outside its range does not move the search
    // on to later entries.
    if (language.empty() || l->language != language[0]) continue;
    if (number < 1 || number > l->count) return long_result(-1);
    const dd_enum_const& k = l->constants[number - 1];
    put_sval(vm_arg(3), k.keyword ? k.keyword : "", -1);
    put_sval(vm_arg(4), k.description ? k.description : "", -1);
    put_lval(vm_arg(5), static_cast<int32_t>(k.value));
    return long_result(0);
  }
  return long_result(-1);
}

// ---- Session data ---------------------------------------------------------------------

RdiSessionSource session_source = nullptr;

// Without a source, without a running process or when the source refuses, the record is reset, so
// anything a refusing source had filled in is dropped. Callers then see the defaults of an empty
// record and need no error path.
RdiSessionRecord session_record() {
  RdiSessionRecord r;
  if (session_source == nullptr || cpu.proc == nullptr || !session_source(cpu.proc, &r)) r = RdiSessionRecord{};
  return r;
}

// Maps null to an empty string, so the size divisions and range checks of the session built-ins
// need no null tests.
std::string text_of(const char* text) { return text != nullptr ? text : ""; }

// Removes trailing blanks only; leading blanks are kept as part of the text.
std::string stripped(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Digit characters as values: the first times 10 plus the second.
int32_t two_digits(const char* at) { return (at[0] - '0') * 10 + (at[1] - '0'); }

// The items of subject `number` (the group of the list that begins with
// that 2-digit number): its text after the number, or false.
bool subject_group(int32_t kind, int32_t number, std::string* items) {
  const RdiSessionRecord r = session_record();
  // Kind 1 selects the first list and every other value the second.
  const std::string list = text_of(kind == 1 ? r.subjects1 : r.subjects2);
  for (size_t at = 0; at < list.size();) {
    const size_t plus = list.find('+', at);
    const std::string group = list.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
    // The length test must come first, as two_digits reads two characters. With the list
    // "01abc+02def", number 2 yields "def"; when no group matches, *items is left unchanged.
    if (group.size() >= 2 && two_digits(group.c_str()) == number) {
      *items = group.substr(2);
      return true;
    }
    if (plus == std::string::npos) break;
    at = plus + 1;
  }
  return false;
}

// The ":"-separated DLL entries; an empty field 1 is the session code up to
// its first blank.
std::vector<std::string> dll_entries(const RdiSessionRecord& r) {
  std::string field = text_of(r.dlls);
  if (field.empty() && cpu.proc != nullptr) {
    field = cpu.proc->session_code;
    field = field.substr(0, field.find(' '));
  }
  std::vector<std::string> out;
  // Runs at least once, so the list has at least one entry, possibly empty. Empty fields between
  // colons count too: "a::b" gives three entries, which keeps the numbering by position intact.
  for (size_t at = 0;;) {
    const size_t colon = field.find(':', at);
    out.push_back(field.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  return out;
}

int bi_rdi_session_info(int argc) {
  const RdiSessionRecord r = session_record();
  proces_header* p = cpu.proc;
  char main_table[16] = "";
  if (p != nullptr && p->main_table[0] != '\0') std::snprintf(main_table, sizeof main_table, "t%s", p->main_table);
  const std::string type = text_of(r.type);
  if (argc >= 1) put_sval(vm_arg(0), main_table, -1);
  if (argc >= 2) put_lval(vm_arg(1), r.number);
  // Keys are stored 4 characters each, text fields further down 18 each; an incomplete entry at
  // the end is not counted, so 9 characters make 2 keys.
  if (argc >= 3) put_lval(vm_arg(2), static_cast<int32_t>(text_of(r.keys).size() / 4));
  if (argc >= 4) put_lval(vm_arg(3), r.nforms);
  if (argc >= 5) put_lval(vm_arg(4), static_cast<int32_t>(text_of(r.text_fields).size() / 18));
  // An empty list counts as 1 because dll_entries then supplies the session code as its only
  // entry; bi_rdi_session_dlls gives that entry for number 1.
  if (argc >= 6) put_lval(vm_arg(5), static_cast<int32_t>(text_of(r.dlls).empty() ? 1 : dll_entries(r).size()));
  // Searching backwards from position 0 tests only the first character, so this is 1 when the type
  // begins with '1' and 0 for an empty type.
  if (argc >= 7) put_lval(vm_arg(6), type.rfind('1', 0) == 0 ? 1 : 0);
  if (argc >= 8) put_sval(vm_arg(7), type.substr(0, 1).c_str(), -1);
  if (argc >= 9) put_lval(vm_arg(8), type.size() >= 2 ? type[1] - '0' : 0);
  return long_result(1);
}

int bi_rdi_session_key(int argc) {
  const std::string keys = text_of(session_record().keys);
  const int32_t n = get_lval(vm_arg(0));
  // The check keeps the pointer below inside the text. Key 2 starts at character 4, and an entry
  // "0103" gives the values 1 and 3.
  if (n < 1 || n > static_cast<int32_t>(keys.size() / 4)) return long_result(0);
  const char* entry = keys.c_str() + (n - 1) * 4;
  if (argc >= 2) put_lval(vm_arg(1), two_digits(entry));
  if (argc >= 3) put_lval(vm_arg(2), two_digits(entry + 2));
  return long_result(1);
}

int bi_rdi_session_subject_info(int argc) {
  std::string items;
  if (!subject_group(get_lval(vm_arg(0)), get_lval(vm_arg(1)), &items)) return long_result(0);
  // Each item takes 14 characters; a rest shorter than that is ignored, so 30 characters count as
  // 2 items. bi_rdi_session_subject uses the same division as its upper limit.
  if (argc >= 3) put_lval(vm_arg(2), static_cast<int32_t>(items.size() / 14));
  return long_result(1);
}

int bi_rdi_session_subject(int argc) {
  std::string items;
  if (!subject_group(get_lval(vm_arg(0)), get_lval(vm_arg(1)), &items)) return long_result(0);
  const int32_t n = get_lval(vm_arg(2));
  if (n < 1 || n > static_cast<int32_t>(items.size() / 14)) return long_result(0);
  // Item 2 is characters 14 to 27 of the group; the blanks that pad it to its fixed width are
  // removed.
  if (argc >= 4) put_sval(vm_arg(3), stripped(items.substr(static_cast<size_t>(n - 1) * 14, 14)).c_str(), -1);
  return long_result(1);
}

int bi_rdi_session_form(int argc) {
  const RdiSessionRecord r = session_record();
  const int32_t n = get_lval(vm_arg(0));
  // Without names there is no form to report, whatever nforms says. Missing texts are tolerated
  // and give an empty string.
  if (n < 1 || n > r.nforms || r.form_names == nullptr) return long_result(0);
  if (argc >= 2) put_sval(vm_arg(1), text_of(r.form_names[n - 1]).c_str(), -1);
  if (argc >= 3) put_sval(vm_arg(2), r.form_texts != nullptr ? text_of(r.form_texts[n - 1]).c_str() : "", -1);
  return long_result(1);
}

int bi_rdi_session_dlls(int argc) {
  const std::vector<std::string> entries = dll_entries(session_record());
  const int32_t n = get_lval(vm_arg(0));
  if (n < 1 || n > static_cast<int32_t>(entries.size())) return long_result(0);
  if (argc >= 2) put_sval(vm_arg(1), entries[static_cast<size_t>(n - 1)].c_str(), -1);
  return long_result(1);
}

int bi_rdi_session_textfield(int argc) {
  const std::string fields = text_of(session_record().text_fields);
  const int32_t n = get_lval(vm_arg(0));
  if (n < 1 || n > static_cast<int32_t>(fields.size() / 18)) return long_result(0);
  // An entry is a name padded to 17 characters followed by one digit. The range check before it
  // guarantees all 18 characters, so entry[17] exists.
  const std::string entry = fields.substr(static_cast<size_t>(n - 1) * 18, 18);
  if (argc >= 2) put_sval(vm_arg(1), stripped(entry.substr(0, 17)).c_str(), -1);
  if (argc >= 3) put_lval(vm_arg(2), entry[17] - '0');
  return long_result(1);
}

// ---- Settings ----------------------------------------------------------------------------

int bi_rdi_permission(int) { return long_result(srch_permission()); }

// The setting is stored as a digit character; subtracting '0' gives its number, '1' becoming 1.
int bi_rdi_first_day_of_week(int) { return long_result(al_base_res().first_dow - '0'); }

int bi_rdi_date_input_format(int argc) {
  const std::string format = text_arg(0, 255);
  char input[256] = "", second[256] = "";
  const int company = cpu.proc != nullptr ? cpu.proc->company : 0;
  if (cnv_date_output_to_input_format(format.c_str(), input, sizeof input, company, second, sizeof second) == nullptr)
    input[0] = '\0';
  if (argc >= 2) put_sval(vm_arg(1), second, -1);
  // The result is a string, not a long, so it is placed with s_assign_top and announced with
  // kString. After a failed conversion it is empty, which is how the caller sees the failure.
  s_assign_top(input, -1);
  return kString;
}

int bi_rdi_format_digits(int argc) {
  const std::string format = text_arg(0, 255);
  int before = 0, after = 0;
  char picture[256] = "";
  const int company = cpu.proc != nullptr ? cpu.proc->company : 0;
  const int total = cnv_output_to_input_format(format.c_str(), &before, &after, company, picture, sizeof picture);
  // A total of 0 or less means the format could not be used; the outputs are then left unchanged.
  if (total <= 0) return long_result(-1);
  if (argc >= 2) put_lval(vm_arg(1), before);
  if (argc >= 3) put_lval(vm_arg(2), after);
  if (argc >= 4) put_sval(vm_arg(3), picture, -1);
  return long_result(0);
}

int bi_rdi_vrc_path(int argc) {
  const std::string name = text_arg(0, 32);
  const char* path = get_vrc_path(name.c_str());
  if (path == nullptr) return long_result(-1);
  std::vector<std::string> entries;
  // At most 128 entries are taken. The loop ends at the end of the text, so a trailing colon adds
  // no entry: "a:b:" gives two, where dll_entries would give three.
  for (const char* at = path; *at != '\0' && entries.size() < 128;) {
    const char* colon = std::strchr(at, ':');
    entries.emplace_back(at, colon != nullptr ? static_cast<size_t>(colon - at) : std::strlen(at));
    if (colon == nullptr) break;
    at = colon + 1;
  }
  if (argc < 2) return long_result(-1);
  const int n = put_text_array(vm_arg(1), entries);
  return n < 0 ? kNone : long_result(n);
}

int bi_rdi_audit_hosts(int argc) {
  const std::string table = text_arg(0, 9);
  char hosts[1024] = "";
  const int result = get_audit_hosts(table.c_str(), get_lval(vm_arg(1)), hosts, sizeof hosts);
  // The hosts are written whatever the result is; the buffer starts empty, so the text is valid
  // even if the call filled in nothing.
  if (argc >= 3) put_sval(vm_arg(2), hosts, -1);
  return long_result(result);
}

// A new built-in needs a row here to be reachable by name. Two rows share bi_rdi_domain_enum,
// which tells their uses apart by the argument count, not by the name called.
const ExecBuiltin rdi_rows[] = {
    {"rdi.table", bi_rdi_table},
    {"rdi.index", bi_rdi_index},
    {"rdi.column", bi_rdi_column},
    {"rdi.table.column", bi_rdi_table_column},
    {"rdi.column.combined", bi_rdi_column_combined},
    {"rdi.reference", bi_rdi_reference},
    {"rdi.ref.route", bi_rdi_ref_route},
    {"rdi.domain", bi_rdi_domain},
    {"rdi.domain.long", bi_rdi_domain_long},
    {"rdi.domain.double", bi_rdi_domain_double},
    {"rdi.domain.string", bi_rdi_domain_string},
    {"rdi.domain.combined", bi_rdi_domain_combined},
    {"rdi.domain.enum", bi_rdi_domain_enum},
    {"rdi.domain.enum.value", bi_rdi_domain_enum},
    {"rdi.session.info", bi_rdi_session_info},
    {"rdi.session.subject.info", bi_rdi_session_subject_info},
    {"rdi.session.subject", bi_rdi_session_subject},
    {"rdi.session.key", bi_rdi_session_key},
    {"rdi.session.form", bi_rdi_session_form},
    {"rdi.session.dlls", bi_rdi_session_dlls},
    {"rdi.session.textfield", bi_rdi_session_textfield},
    {"rdi.permission", bi_rdi_permission},
    {"rdi.first.day.of.week", bi_rdi_first_day_of_week},
    {"rdi.date.input.format$", bi_rdi_date_input_format},
    {"rdi.format.digits", bi_rdi_format_digits},
    {"rdi.vrc.path", bi_rdi_vrc_path},
    {"rdi.audit.hosts", bi_rdi_audit_hosts},
    {"rdi.table.sequence", bi_rdi_table_sequence},
};

}  // namespace

// The functions and rows above are private to this source; other sources reach them through this
// table.
const ExecBuiltinTable rdi_builtins = rdi_rows;

// Returns the source that was set before, so a caller can install its own for a while and put the
// old one back. Null is allowed and makes session_record give empty records.
RdiSessionSource rdi_set_session_source(RdiSessionSource source) {
  const RdiSessionSource previous = session_source;
  session_source = source;
  return previous;
}
