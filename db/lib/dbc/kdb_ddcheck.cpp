// Domain checks over stored row images: each value is decoded from its
// stored form (big-endian integers, native reals, blank-padded texts) and
// checked against its column's domain; the first failure is logged under
// "Check dd" with the column, the rule and the value.
#include "db/lib/dbc/kdb_ddcheck.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "db/lib/dbc/kdb_dd.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "logic/lib/mb/iso8859.h"
#include "logic/lib/mb/vss_text.h"

namespace {

// Text of the latest check made through check_value, which empties it first, so a passing value
// leaves an empty string. The exported per-type checks return only a code and never write here.
char message[4096];

// Indexed by the rule codes that the kdb_dd_check_* functions return, so the order of the names
// must follow the DD_CHECK_* values.
const char* const rule_names[] = {"No domain errors", "FILL", "RANG", "ILCH", "LECH", "CONV:u", "CONV:l", "DIGV"};

bool mandatory(const dd_column* c) { return (c->flags & DD_COL_MANDATORY) != 0; }

// Bytes of one element. Without a usable domain length it is derived from the column: size 30 with
// depth 3 gives 10, and a depth of 0 counts as 1 to avoid a division by zero.
int domain_length(const dd_column* c) {
  if (c->domain && c->domain->length > 0) return c->domain->length;
  int depth = c->depth ? c->depth : 1;
  return c->size / depth;
}

bool has_range(const dd_column* c) { return c->domain && c->domain->range != YY_NO_EXPRESSION; }

double power_of_ten(int digits) {
  // Powers up to 15 digits come from the table; larger digit counts go through std::pow.
  static const double powers[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  return digits <= 15 ? powers[digits] : std::pow(10.0, digits);
}

// Checks one element at p: the rule code, with the message written.
int check_value(const dd_column* c, const unsigned char* p) {
  message[0] = '\0';
  int code = 0;
  // Types without a case, such as U, V and P, pass unchecked through the default branch.
  switch (c->type) {
    case DD_TYPE_B:
    case DD_TYPE_E:
    case DD_TYPE_I:
    case DD_TYPE_L: {
      int width = c->type == DD_TYPE_I ? 2 : c->type == DD_TYPE_L ? 4 : 1;
      int32_t v = dd_stored_int(p, width);
      code = kdb_dd_check_integer(c, v);
      if (code) snprintf(message, sizeof message, "%s not according to %s (value %d)", c->name, rule_names[code], v);
      return code;
    }
    case DD_TYPE_T:
    case DD_TYPE_K: {
      int32_t v = dd_stored_int(p, 4);
      code = c->type == DD_TYPE_T ? kdb_dd_check_date(c, v) : kdb_dd_check_time(c, v);
      if (code) snprintf(message, sizeof message, "%s not according to %s (value %d)", c->name, rule_names[code], v);
      return code;
    }
    case DD_TYPE_F:
    case DD_TYPE_D: {
      double v;
      if (c->type == DD_TYPE_F) {
        float f;
        // Copied bytewise because a column's offset in the row need not be aligned for a real.
        memcpy(&f, p, 4);
        v = f;
      } else {
        memcpy(&v, p, 8);
      }
      code = kdb_dd_check_real(c, v);
      if (code) snprintf(message, sizeof message, "%s not according to %s (value %f)", c->name, rule_names[code], v);
      return code;
    }
    case DD_TYPE_S:
    case DD_TYPE_M: {
      const char* text = reinterpret_cast<const char*>(p);
      code = c->type == DD_TYPE_S ? kdb_dd_check_str(c, text) : kdb_dd_check_mbstr(c, text);
      // The stored text may fill its whole length without a terminator, so the precision in the
      // format bounds what is printed.
      if (code)
        snprintf(message, sizeof message, "%s not according to %s (value '%.*s')", c->name, rule_names[code],
                 domain_length(c), text);
      return code;
    }
    default:
      return 0;
  }
}

// 1 pass, 0 fail (the message holds the failing value).
int check_column(const dd_column* c, const unsigned char* row) {
  // A combined column has no storage of its own, so its parts are checked instead, and a failure
  // message names the part rather than the combined column.
  if (c->type == DD_TYPE_C) {
    for (dd_column** child = c->children; child && *child; ++child)
      if (!check_column(*child, row)) return 0;
    return 1;
  }
  // Depth counts only when the array flag is set. With offset 10, length 4 and depth 3, the
  // elements at 10, 14 and 18 are checked in turn up to the first failure.
  int depth = (c->flags & DD_COL_ARRAY) && c->depth > 1 ? c->depth : 1;
  int step = domain_length(c);
  for (int e = 0; e < depth; ++e)
    if (check_value(c, row + c->offset + e * step) != 0) return 0;
  return 1;
}

void log_failure() { log_mesg("C_DD_CHK", __LINE__, "Check dd", 0, "%s\n", message); }

}  // namespace

int kdb_dd_check_enabled() { return static_cast<int16_t>(al_base_res().domaincheck); }

// Returns 1 for a pass, which includes a null table and checking being switched off. Columns are
// taken in table order, and only the first failure is logged.
int kdb_dd_check(const dd_table* table, const unsigned char* row) {
  if (!kdb_dd_check_enabled() || !table) return 1;
  for (int i = 0; i < table->ncolumns; ++i)
    if (!check_column(&table->columns[i], row)) {
      log_failure();
      return 0;
    }
  return 1;
}

int kdb_dd_check_column(const dd_column* column, const unsigned char* row) {
  if (!kdb_dd_check_enabled() || !column) return 1;
  if (check_column(column, row)) return 1;
  log_failure();
  return 0;
}

// Runs whether or not checking is enabled and logs nothing. It returns the name of the first
// failing table column, or null when all pass; the details stay in the message buffer.
const char* kdb_domain_check(const dd_table* table, const unsigned char* row) {
  if (!table) return nullptr;
  for (int i = 0; i < table->ncolumns; ++i)
    if (!check_column(&table->columns[i], row)) return table->columns[i].name;
  return nullptr;
}

// Tells whether the domain itself can reject a value. The mandatory flag is not considered, so a
// column that gives 0 here can still fail with FILL.
int kdb_dd_column_has_domain_constraints(const dd_column* c) {
  const dd_domain* d = c ? c->domain : nullptr;
  if (!d) return 0;
  switch (c->type) {
    case DD_TYPE_B:
    case DD_TYPE_I:
    case DD_TYPE_L:
    case DD_TYPE_E:
      return has_range(c);
    case DD_TYPE_F:
    case DD_TYPE_D:
      return has_range(c) || d->digv != 0;
    case DD_TYPE_S:
    case DD_TYPE_M: {
      const char *lechar = "", *ilchar = "";
      extract_dom_attributes(d, &lechar, &ilchar, nullptr, nullptr, nullptr);
      return has_range(c) || d->convert || *lechar || *ilchar;
    }
    default:
      return 0;
  }
}

int kdb_dd_check_integer(const dd_column* c, int32_t value) {
  // Zero stands for an empty value: it fails only on a mandatory column, and the range is never
  // evaluated for it.
  if (value == 0) return mandatory(c) ? DD_CHECK_FILL : DD_CHECK_OK;
  // The second argument goes with the kind of value passed: 1 for an integer, 2 for a double, 3
  // for a text.
  if (has_range(c) && !yy_b_express(c->domain->range, 1, value)) return DD_CHECK_RANG;
  return DD_CHECK_OK;
}

int kdb_dd_check_real(const dd_column* c, double value) {
  int digv = c->domain ? c->domain->digv : 0;
  // Leaves early when neither a range, a digit limit nor the mandatory flag could reject the
  // value.
  if (!has_range(c) && digv == 0 && !mandatory(c)) return DD_CHECK_OK;
  if (value == 0) return mandatory(c) ? DD_CHECK_FILL : DD_CHECK_OK;
  if (has_range(c) && !yy_b_express(c->domain->range, 2, value)) return DD_CHECK_RANG;
  // Compared with the signed value: negative values never reach the limit.
  if (digv != 0 && value >= power_of_ten(digv)) return DD_CHECK_DIGV;
  return DD_CHECK_OK;
}

// The value ends at the first NUL or at the domain length. The rules run in a fixed order of fill,
// range, illegal characters, legal characters and case, and the first broken one is returned.
int kdb_dd_check_str(const dd_column* c, const char* text) {
  int length = domain_length(c);
  int n = 0;
  while (n < length && text[n]) ++n;
  bool blank = true;
  for (int i = 0; i < n && blank; ++i) blank = text[i] == ' ';
  if (blank) return mandatory(c) ? DD_CHECK_FILL : DD_CHECK_OK;
  if (has_range(c)) {
    // The range expression needs a terminated text, so the value is copied, cut to 4095 bytes if
    // longer.
    char buffer[4096];
    int k = length < static_cast<int>(sizeof buffer) - 1 ? length : static_cast<int>(sizeof buffer) - 1;
    memcpy(buffer, text, static_cast<size_t>(k < n ? k : n));
    buffer[k < n ? k : n] = '\0';
    if (!yy_b_express(c->domain->range, 3, buffer)) return DD_CHECK_RANG;
  }
  const char *lechar = "", *ilchar = "";
  extract_dom_attributes(c->domain, &lechar, &ilchar, nullptr, nullptr, nullptr);
  // No character before n is NUL, so strchr cannot match the terminator of the set by accident.
  if (*ilchar)
    for (int i = 0; i < n; ++i)
      if (strchr(ilchar, text[i])) return DD_CHECK_ILCH;
  if (*lechar)
    for (int i = 0; i < n; ++i)
      if (text[i] != ' ' && !strchr(lechar, text[i])) return DD_CHECK_LECH;
  char convert = c->domain ? c->domain->convert : 0;
  // 'u' rejects any lower-case letter; every other non-zero setting rejects upper-case letters.
  if (convert == 'u') {
    for (int i = 0; i < n; ++i)
      if (iso_islower(static_cast<unsigned char>(text[i]))) return DD_CHECK_CONV_U;
  } else if (convert) {
    for (int i = 0; i < n; ++i)
      if (iso_isupper(static_cast<unsigned char>(text[i]))) return DD_CHECK_CONV_L;
  }
  return DD_CHECK_OK;
}

int kdb_dd_check_mbstr(const dd_column* c, const char* text) {
  int length = domain_length(c);
  int count = VSSmblen_n(text, length);
  // The characters of the value, each as its own terminated text.
  auto each = [&](auto f) {
    // Stops at the character count, the end of the field or a NUL, whichever comes first, and
    // returns false as soon as f does.
    const char* p = text;
    for (int i = 0; i < count && p < text + length && *p; ++i) {
      const char* next = VSSmbnext(p);
      if (next > text + length) break;  // a character cut at the end
      if (!f(p, static_cast<int>(next - p))) return false;
      p = next;
    }
    return true;
  };
  // A value without characters also counts as blank, because the walk then returns true without
  // calling f.
  bool blank = each([](const char* p, int k) { return k == 1 && *p == ' '; });
  if (blank) return mandatory(c) ? DD_CHECK_FILL : DD_CHECK_OK;
  if (has_range(c)) {
    char buffer[4096];
    int k = length < static_cast<int>(sizeof buffer) - 1 ? length : static_cast<int>(sizeof buffer) - 1;
    int n = 0;
    while (n < k && text[n]) ++n;
    memcpy(buffer, text, static_cast<size_t>(n));
    buffer[n] = '\0';
    if (!yy_b_express(c->domain->range, 3, buffer)) return DD_CHECK_RANG;
  }
  const char *lechar = "", *ilchar = "";
  extract_dom_attributes(c->domain, &lechar, &ilchar, nullptr, nullptr, nullptr);
  auto in_set = [](const char* set, const char* p, int k) {
    // The zeroed array supplies the terminator after the k bytes of the character.
    char one[8] = {};
    memcpy(one, p, static_cast<size_t>(k));
    return VSSstrchr_mb(set, one) != nullptr;
  };
  int code = DD_CHECK_OK;
  char convert = c->domain ? c->domain->convert : 0;
  each([&](const char* p, int k) {
    // Both sets are tested character by character, so the earliest offending character decides the
    // code. With "a" in both sets, "xa" gives LECH here, while kdb_dd_check_str scans for illegal
    // characters first and gives ILCH.
    if (*ilchar && in_set(ilchar, p, k)) code = DD_CHECK_ILCH;
    else if (*lechar && !(k == 1 && *p == ' ') && !in_set(lechar, p, k)) code = DD_CHECK_LECH;
    return code == DD_CHECK_OK;
  });
  if (code) return code;
  if (!convert) return DD_CHECK_OK;
  each([&](const char* p, int) {
    uint32_t wc = VSSmbs2wc(p);
    if (convert == 'u' && VSSwc_islower(wc)) code = DD_CHECK_CONV_U;
    else if (convert != 'u' && VSSwc_isupper(wc)) code = DD_CHECK_CONV_L;
    return code == DD_CHECK_OK;
  });
  return code;
}

// Only the fill rule applies: zero is the empty date, and a range on the domain is not evaluated.
int kdb_dd_check_date(const dd_column* c, int32_t value) {
  return value == 0 && mandatory(c) ? DD_CHECK_FILL : DD_CHECK_OK;
}

int kdb_dd_check_time(const dd_column* c, int32_t value) {
  return value == 0 && mandatory(c) ? DD_CHECK_FILL : DD_CHECK_OK;
}

// Returns the shared buffer itself, so the text changes with the next value checked; copy it to
// keep it.
const char* dd_check_get_message() { return message; }
