// Domain-check built-ins: program values checked against the domain rules
// of the data dictionary: every column variable of a table
// (check.all.domain), or the current form field (check.domain, through its
// output copy, so that the program's overrides count).
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/kdb_ddcheck.h"
#include "logic/mir/mir/forms/forms.h"
#include "logic/mir/mir/system/sys_builtins.h"
#include "logic/mir/mir/system/sys_int.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

using namespace sysbi;

using namespace symflags;

enum : int { kValid = 0, kUnknown = 1, kInvalid = 2 };

// The check a domain type calls for; kSkip for types that are not checked.
enum Check { kInteger, kReal, kText, kEnum, kSkip };

Check check_of(int type) {
  switch (type) {
    case DD_TYPE_B: case DD_TYPE_I: case DD_TYPE_L: case DD_TYPE_T: case DD_TYPE_K: return kInteger;
    case DD_TYPE_F: case DD_TYPE_D: return kReal;
    case DD_TYPE_S: case DD_TYPE_M: return kText;
    case DD_TYPE_E: case DD_TYPE_P: return kEnum;
    default: return kSkip;
  }
}

bool passes(int rule) {
  // Case conversion is applied on input; here it does not make a value wrong.
  return rule == DD_CHECK_OK || rule == DD_CHECK_CONV_U || rule == DD_CHECK_CONV_L;
}

// One value (a scalar or an element) of a column's variable.
bool value_valid(const dd_column* c, Check check, Symbol* v) {
  switch (check) {
    case kInteger: return passes(kdb_dd_check_integer(c, get_lval(v)));
    case kReal: return passes(kdb_dd_check_real(c, get_dval(v)));
    case kText: {
      int32_t length = c->domain->length > 0 ? c->domain->length : 1;
      std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
      _get_sval(v, text.data(), length + 1, 0);
      return passes(c->domain->type == DD_TYPE_M ? kdb_dd_check_mbstr(c, text.data()) : kdb_dd_check_str(c, text.data()));
    }
    case kEnum: {
      int32_t value = get_lval(v);
      if (value == 0) return (c->flags & DD_COL_MANDATORY) == 0;
      return get_enum_descr(c->domain, static_cast<uint32_t>(value), nullptr, -1) != 0;
    }
    case kSkip: break;
  }
  return true;
}

// Every element of an array variable in turn (odometer over the
// dimensions; a string array's own string dimension is not one of them).
bool variable_valid(const dd_column* c, Check check, Symbol* v) {
  if (!(v->flags & ARRAY)) return value_valid(c, check, v);
  int32_t sizes[16];
  int n = get_dims(v, sizes);
  bool text = (v->flags & STRING) != 0;
  int dims = text ? n - 1 : n;
  if (dims < 1 || dims > 14) return true;
  int32_t index[16] = {};
  for (int i = 0; i < dims; ++i) index[i] = 1;
  for (;;) {
    int32_t indices[16];
    if (text) {
      indices[0] = 1;
      for (int i = 0; i < dims; ++i) indices[i + 1] = index[i];
      indices[dims + 1] = v->length;
    } else {
      for (int i = 0; i < dims; ++i) indices[i] = index[i];
    }
    Symbol element{};
    if (set_point(&element, v, indices) == 0 && !value_valid(c, check, &element)) return false;
    int k = dims - 1;
    while (k >= 0 && ++index[k] > sizes[k]) index[k--] = 1;
    if (k < 0) return true;
  }
}

// The current form field's variable against its domain: 0 valid, 1 no
// current field, 2 invalid with the field's name and the domain's error
// text in the two arguments.
int bi_check_domain(int argc) {
  FrmFormTable* t = frm_table(cpu.proc);
  form_desc* form = t != nullptr ? t->current : nullptr;
  field_desc* f = form != nullptr ? form->current : nullptr;
  if (f == nullptr) return ret_long(kUnknown);
  FrmArena arena;
  const field_desc out = prog_to_fld(form, f, &arena);
  dd_domain* domain = out.column != nullptr && out.column->domain != nullptr ? out.column->domain : out.domain;
  if (domain == nullptr || out.sym == nullptr) return ret_long(kValid);
  dd_column c{};
  if (out.column != nullptr) c = *out.column;
  c.domain = domain;
  if (out.rec.mandatory) c.flags |= DD_COL_MANDATORY;
  const Check check = check_of(domain->type);
  if (check == kSkip || variable_valid(&c, check, out.sym)) return ret_long(kValid);
  const char* error = nullptr;
  extract_dom_attributes(domain, nullptr, nullptr, nullptr, nullptr, &error);
  const char* name = out.rec.name != nullptr ? out.rec.name : "";
  if (argc >= 1) put_sval(vm_arg(0), name, static_cast<int32_t>(std::strlen(name)));
  if (argc >= 2)
    put_sval(vm_arg(1), error != nullptr ? error : "", error != nullptr ? static_cast<int32_t>(std::strlen(error)) : 0);
  return ret_long(kInvalid);
}

int bi_check_all_domain(int argc) {
  if (argc < 3) return ret_long(kUnknown);
  char name[40] = "";
  _get_sval(vm_arg(0), name, sizeof name, SVAL_STRIP);
  // The table variable's name without its first character names the table.
  std::string table_name = name[0] != '\0' ? name + 1 : "";
  if (table_name.size() > 32) table_name.resize(32);
  const dd_table* table = table_name.empty() ? nullptr : ddtable(table_name.c_str());
  if (table == nullptr) return ret_long(kUnknown);
  for (int i = 0; i < table->ncolumns; ++i) {
    const dd_column* c = &table->columns[i];
    if (c->children != nullptr || c->domain == nullptr) continue;
    Check check = check_of(c->domain->type);
    if (check == kSkip) continue;
    Symbol* v = get_symbol(c->name);
    if (v == nullptr || variable_valid(c, check, v)) continue;
    const char* error = nullptr;
    extract_dom_attributes(c->domain, nullptr, nullptr, nullptr, nullptr, &error);
    put_sval(vm_arg(1), c->name, static_cast<int32_t>(std::strlen(c->name)));
    put_sval(vm_arg(2), error != nullptr ? error : "", error != nullptr ? static_cast<int32_t>(std::strlen(error)) : 0);
    return ret_long(kInvalid);
  }
  return ret_long(kValid);
}

}  // namespace

const ExecBuiltin domain_builtins_rows[] = {
    {"check.domain", bi_check_domain},
    {"check.all.domain", bi_check_all_domain},
};
const ExecBuiltinTable domain_builtins = domain_builtins_rows;
