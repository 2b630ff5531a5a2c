// Form and field attributes: the members of a form or field handed to the
// predefined attribute variables and back by the layout tables' G, W and P
// flags, and the built-ins that read and change single attributes.
#include <cstdio>
#include <cstring>
#include <string>

#include "logic/mir/mir/forms/frm_int.h"
#include "logic/mir/mir/vm/vm.h"
#include "logic/mir/mir/vm/vm_objid.h"

using namespace symflags;

namespace {

// Slot numbers of the predefined attribute variables: indexes into the process's quick table, in
// the same numbering as the slot member of the layout entries. A value changed here alone would
// make the code below address another variable.
enum : int {
  Q_FATTR_HEIGHT = 17,
  Q_FATTR_WIDTH = 20,
  Q_FATTR_COL = 22,
  Q_FATTR_ROW = 23,
  Q_FATTR_INIT = 29,
  Q_FORMAT_ADDITION = 31,
  Q_DEFLT = 36,
  Q_INPUT = 41,
  Q_PREVIOUS = 48,
  Q_CHANGED = 61,
  Q_CONV = 80,
  Q_ADJU = 81,
  Q_RANG = 84,
};

// Null without a current process, for a slot outside 1 to QUICK_ACCESS_COUNT - 1, or when the
// table has no variable there. Slot 0 marks a layout entry without a variable, so it is refused as
// well. Callers test the result before they use it.
Symbol* qvar(int slot) {
  proces_header* p = cpu.proc;
  return p != nullptr && slot > 0 && slot < QUICK_ACCESS_COUNT ? p->quick[slot] : nullptr;
}

// For members that hold a pointer to their text; a null pointer reads as the empty text. FixedText
// members keep their characters in the record itself and must not come here, as their bytes would
// be taken for an address.
const char* text_member(const void* record, const layout_entry& e) {
  const char* t = nullptr;
  std::memcpy(&t, static_cast<const uint8_t*>(record) + e.offset, sizeof t);
  return t != nullptr ? t : "";
}

// Reads by the entry's encoding: byte members are unsigned (0 to 255), 16-bit ones keep their
// sign. Text encodings give 0, so callers ask is_text first.
int32_t int_member(const void* record, const layout_entry& e) {
  const uint8_t* m = static_cast<const uint8_t*>(record) + e.offset;
  switch (e.enc) {
    case FrmEnc::Byte:
    case FrmEnc::DecByte: return *m;
    case FrmEnc::I16: {
      int16_t v;
      std::memcpy(&v, m, sizeof v);
      return v;
    }
    case FrmEnc::I32:
    case FrmEnc::DecI32: {
      int32_t v;
      std::memcpy(&v, m, sizeof v);
      return v;
    }
    default: return 0;
  }
}

bool is_text(const layout_entry& e) { return e.enc == FrmEnc::Text || e.enc == FrmEnc::FixedText; }

// The counterpart of int_member. The value is cut to the width of the member without a check: 300
// stored in a byte member becomes 44. Text encodings are left unchanged.
void set_int_member(void* record, const layout_entry& e, int32_t value) {
  uint8_t* m = static_cast<uint8_t*>(record) + e.offset;
  switch (e.enc) {
    case FrmEnc::Byte:
    case FrmEnc::DecByte: *m = static_cast<uint8_t>(value); break;
    case FrmEnc::I16: {
      const int16_t v = static_cast<int16_t>(value);
      std::memcpy(m, &v, sizeof v);
      break;
    }
    case FrmEnc::I32:
    case FrmEnc::DecI32: std::memcpy(m, &value, sizeof value); break;
    default: break;
  }
}

// A FixedText member takes at most e.size - 1 characters and a NUL. Other texts are copied into
// the arena and the record gets the pointer, so the arena must live at least as long as the record
// uses the text.
void set_text_member(void* record, const layout_entry& e, const char* text, FrmArena* arena) {
  uint8_t* m = static_cast<uint8_t*>(record) + e.offset;
  if (e.enc == FrmEnc::FixedText) {
    std::snprintf(reinterpret_cast<char*>(m), e.size, "%s", text);
    return;
  }
  const char* kept = arena->copy(text, std::strlen(text));
  std::memcpy(m, &kept, sizeof kept);
}

// The buffer is emptied first, so a field without the expression yields "". The result is the
// caller's buffer and is overwritten by the next call with the same one.
const char* text_of(YyHandle h, char* buf, size_t size) {
  buf[0] = '\0';
  if (h != YY_NO_EXPRESSION) yy_s_express(h, buf, size, 0);
  return buf;
}

// Returns a copy because the static buffer is reused by each call. A variable whose value cannot
// be read gives the empty text.
std::string var_string(Symbol* v) {
  static char buf[8193];
  if (_get_sval(v, buf, sizeof buf, SVAL_NOWARN) < 0) return "";
  return buf;
}

// The field's type picks the member that holds the previous value: 6 and 14 the text, 4 and 5 the
// double, the others the long. field_attr and change_form_field make the same split, so a new type
// must be added in all three.
void previous_to(Symbol* v, const field_desc* f) {
  if (v == nullptr) return;
  const int t = f->rec.type;
  if (t == 6 || t == 14)
    put_sval(v, f->prev_text != nullptr ? f->prev_text : "", -1);
  else if (t == 4 || t == 5)
    put_dval(v, f->prev_d);
  else
    put_lval(v, f->prev_l);
}

FrmFormTable* table_of_cpu() { return frm_table(cpu.proc); }
// The built-ins reach the form and field through these lookups. A field that is not null implies a
// current form, which is why put_attrs tests only the field.
form_desc* current_form() {
  FrmFormTable* t = table_of_cpu();
  return t != nullptr ? t->current : nullptr;
}
field_desc* current_field() {
  form_desc* f = current_form();
  return f != nullptr ? f->current : nullptr;
}

// The entry of a field's layout for a slot (K50, K60: the extension table
// holds attr.conv and attr.adju).
const layout_entry* field_entry(uint8_t layout, int slot) {
  if ((layout == FRM_K50 || layout == FRM_K60) && (slot == Q_CONV || slot == Q_ADJU))
    return frm_entry_by_slot(frm_ext_table(layout), slot);
  return frm_entry_by_slot(frm_field_table(layout), slot);
}

}  // namespace

void attr_to_prog(const void* record, FrmTable table) {
  for (int i = 0; i < table.count; ++i) {
    const layout_entry& e = table.entries[i];
    // Only entries with a variable and the G flag are handed out; the others leave their variables
    // as they were.
    if (e.slot == 0 || !(e.flags & FRM_G)) continue;
    Symbol* v = qvar(e.slot);
    if (v == nullptr) continue;
    if (is_text(e)) {
      // A FixedText member is the text itself, so its address is passed on; other texts are
      // reached through the stored pointer.
      const char* t = e.enc == FrmEnc::FixedText
                          ? reinterpret_cast<const char*>(static_cast<const uint8_t*>(record) + e.offset)
                          : text_member(record, e);
      put_sval(v, t, -1);
    } else {
      put_lval(v, int_member(record, e));
    }
  }
}

void frm_to_prog(form_desc* form) {
  // The table transfer goes first, so that the values set below replace whatever it put into the
  // same variables.
  attr_to_prog(&form->rec, frm_form_table(form->layout));
  // The program counts rows and columns from 1: a stored row of 0 is shown as 1. Width and height
  // get the same step below, so a stored 79 becomes 80.
  if (Symbol* v = qvar(Q_FATTR_ROW)) put_lval(v, form->row + 1);
  if (Symbol* v = qvar(Q_FATTR_COL)) put_lval(v, form->col + 1);
  // K50 and K60 forms have no window: their members hold the directory's
  // counts, which are no size to show.
  const bool windowless = form->layout == FRM_K50 || form->layout == FRM_K60;
  if (Symbol* v = qvar(Q_FATTR_WIDTH)) put_lval(v, windowless ? 0 : form->width + 1);
  if (Symbol* v = qvar(Q_FATTR_HEIGHT)) put_lval(v, windowless ? 0 : form->height + 1);
  if (Symbol* v = qvar(Q_FATTR_INIT)) put_lval(v, form->init);
}

void fld_to_prog(form_desc* form, field_desc* f) {
  char buf[8193];
  // The expression is evaluated into the record before attr_to_prog runs, so that the transfer
  // sees the new text. The format makes it exactly three characters: "X" is padded with two blanks
  // and "ABCD" becomes "ABC".
  if (f->formadd_expr != YY_NO_EXPRESSION) {
    char three[4];
    std::snprintf(three, sizeof three, "%-3.3s", text_of(f->formadd_expr, buf, sizeof buf));
    f->rec.format_addition = form->arena.copy(three, 3);
  }
  attr_to_prog(&f->rec, frm_field_table(form->layout));
  if (form->layout == FRM_K50 || form->layout == FRM_K60) attr_to_prog(&f->rec, frm_ext_table(form->layout));
  if (Symbol* v = qvar(Q_DEFLT)) put_sval(v, text_of(f->deflt_expr, buf, sizeof buf), -1);
  // For these layouts the variable gets the full text of the expression, replacing the
  // three-character form the transfer may have put there.
  if (form->layout != FRM_CURRENT && form->layout != FRM_MENU_PAGE) {
    if (Symbol* v = qvar(Q_FORMAT_ADDITION)) put_sval(v, text_of(f->formadd_expr, buf, sizeof buf), -1);
    if (Symbol* v = qvar(Q_RANG))
      put_lval(v, f->rang_expr != YY_NO_EXPRESSION ? pointer_to_id(4, reinterpret_cast<void*>(f->rang_expr)) : 0);
  }
  previous_to(qvar(Q_PREVIOUS), f);
  // The input condition is evaluated after the attribute variables have this field's values.
  // Without a condition the result is 0.
  if (Symbol* v = qvar(Q_INPUT)) put_lval(v, f->inpc_expr != YY_NO_EXPRESSION ? yy_l_express(f->inpc_expr, 0) : 0);
  // Each transfer starts the field as unchanged.
  if (Symbol* v = qvar(Q_CHANGED)) put_lval(v, 0);
}

field_desc prog_to_fld(const form_desc* form, const field_desc* field, FrmArena* arena) {
  // The stored field is not touched. Texts that no P attribute replaces still point to the field's
  // own strings, so the copy needs both the field's texts and the arena to stay alive.
  field_desc copy = *field;
  const FrmTable t = frm_field_table(form->layout);
  auto apply = [&](FrmTable table) {
    for (int i = 0; i < table.count; ++i) {
      const layout_entry& e = table.entries[i];
      if (e.slot == 0 || !(e.flags & FRM_P)) continue;
      Symbol* v = qvar(e.slot);
      if (v == nullptr) continue;
      if (is_text(e))
        set_text_member(&copy.rec, e, var_string(v).c_str(), arena);
      else
        set_int_member(&copy.rec, e, get_lval(v));
    }
  };
  apply(t);
  // The extension table comes second, so its value wins if a member is covered by both tables.
  if (form->layout == FRM_K50 || form->layout == FRM_K60) apply(frm_ext_table(form->layout));
  return copy;
}

int frm_current_field_name(char* name, size_t size) {
  field_desc* f = current_field();
  // A size of 0 is refused because there would be no room even for the NUL. A longer name is cut
  // to size - 1 characters, and a field without a name gives "" with result 0.
  if (f == nullptr || size == 0) return -1;
  std::snprintf(name, size, "%s", f->rec.name != nullptr ? f->rec.name : "");
  return 0;
}

namespace {

// get.attrs: the current field's attributes with the current-layout table.
int get_attrs(int /*argc*/) {
  form_desc* form = current_form();
  field_desc* f = current_field();
  if (f == nullptr) {
    ret_lval(-1);
    return 1;
  }
  attr_to_prog(&f->rec, frm_field_table(FRM_CURRENT));
  (void)form;
  ret_lval(0);
  return 1;
}

// put.attrs: the W attribute variables back into the current field.
int put_attrs(int /*argc*/) {
  form_desc* form = current_form();
  field_desc* f = current_field();
  if (f == nullptr) {
    ret_lval(-1);
    return 1;
  }
  const FrmTable t = frm_field_table(FRM_CURRENT);
  for (int i = 0; i < t.count; ++i) {
    const layout_entry& e = t.entries[i];
    // Only W entries are taken back; a program's change to another attribute variable does not
    // reach the field here.
    if (e.slot == 0 || !(e.flags & FRM_W)) continue;
    Symbol* v = qvar(e.slot);
    if (v == nullptr) continue;
    if (is_text(e))
      set_text_member(&f->rec, e, var_string(v).c_str(), &form->arena);
    else
      set_int_member(&f->rec, e, get_lval(v));
  }
  ret_lval(0);
  return 1;
}

// Also marks a number as a text attribute: attr_result takes a null text to mean an integer
// attribute, so a missing text has to become "" first.
const char* nonempty(const char* t) { return t != nullptr ? t : ""; }

// The result of a numbered-attribute read: the empty text or -1 when there
// is none; a text number's text (0 as an integer), an integer number's value
// (the empty text as a text).
int none_result(bool text) {
  if (text)
    s_assign_top("", 0);
  else
    ret_lval(-1);
  return 1;
}
int attr_result(bool text, const char* sv, int32_t iv) {
  if (text)
    s_assign_top(sv != nullptr ? sv : "", -1);
  else
    ret_lval(sv != nullptr ? 0 : iv);
  return 1;
}

// iget.fld.attr / sget.fld.attr: numbered attributes of the current field.
int fld_attr(bool text) {
  field_desc* f = current_field();
  const int32_t n = get_lval(vm_arg(0));
  if (f == nullptr) return none_result(text);
  const FrmFieldRecord& r = f->rec;
  int32_t iv = 0;
  const char* sv = nullptr;
  switch (n) {
    case 1: iv = r.type; break;
    case 2: iv = r.flags; break;
    case 3: iv = r.mandatory; break;
    case 4: iv = r.row; break;
    case 5: iv = r.col; break;
    case 6: iv = r.imax; break;
    case 7: iv = r.rndm; break;
    // The two codes order their letters differently: for adju 'l' is 1 and 'r' is 2, for conv 'u'
    // is 1 and 'l' is 2. Other values give 0.
    case 8: iv = r.adju == 'l' ? 1 : r.adju == 'r' ? 2 : 0; break;
    case 9: iv = r.conv == 'l' ? 2 : r.conv == 'u' ? 1 : 0; break;
    case 10: iv = r.tab; break;
    case 11: iv = r.id; break;
    case 12: iv = r.zoomcode; break;
    case 100: sv = nonempty(r.descr); break;
    case 101: sv = r.domain; break;
    case 102: sv = nonempty(r.oformat); break;
    case 103: sv = nonempty(r.zoomsession); break;
    case 104: sv = nonempty(r.lega); break;
    case 105: sv = nonempty(r.ille); break;
    case 106: sv = nonempty(r.message); break;
    default:
      vm_display(3, "get_field_attr: bad attribute type (%d)\r\n", n);
      return none_result(text);
  }
  return attr_result(text, sv, iv);
}
int iget_fld_attr(int /*argc*/) { return fld_attr(false); }
int sget_fld_attr(int /*argc*/) { return fld_attr(true); }

int iput_fld_attr(int /*argc*/) {
  field_desc* f = current_field();
  const int32_t n = get_lval(vm_arg(0));
  const int32_t value = get_lval(vm_arg(1));
  if (f == nullptr) {
    ret_lval(-1);
    return 1;
  }
  // Just these numbers can be written; 13 and 14 have no counterpart in fld_attr. The change goes
  // to the record alone, so the attribute variable keeps its value until the next transfer.
  switch (n) {
    case 10: f->rec.tab = value; break;
    case 13: f->rec.search = value; break;
    case 14: f->rec.permission = value; break;
    default:
      vm_display(3, "put_field_attr: bad attribute type (%d)\r\n", n);
      ret_lval(-1);
      return 1;
  }
  ret_lval(0);
  return 1;
}

// sput.fld.attr has no effect.
int sput_fld_attr(int /*argc*/) { return 5; }

int frm_attr(bool text) {
  form_desc* form = current_form();
  const int32_t n = get_lval(vm_arg(0));
  if (form == nullptr) return none_result(text);
  int32_t iv = 0;
  const char* sv = nullptr;
  switch (n) {
    case 1: iv = form->rec.occurnr; break;
    case 2: iv = form->rec.step; break;
    case 3: iv = form->rec.horizontal; break;
    case 100: sv = nonempty(form->rec.descr); break;
    // The two choice texts belong to the form descriptor, not to the form record as the other
    // attributes do.
    case 101: sv = nonempty(form->choice_zoomsession); break;
    case 102: sv = nonempty(form->choice_message); break;
    default:
      vm_display(3, "get_frm_attr: bad attribute type\r\n");
      return none_result(text);
  }
  return attr_result(text, sv, iv);
}
int iget_frm_attr(int /*argc*/) { return frm_attr(false); }
int sget_frm_attr(int /*argc*/) { return frm_attr(true); }

int iput_frm_attr(int /*argc*/) {
  form_desc* form = current_form();
  const int32_t n = get_lval(vm_arg(0));
  const int32_t value = get_lval(vm_arg(1));
  if (form == nullptr) {
    ret_lval(-1);
    return 1;
  }
  switch (n) {
    // These members are one byte wide, so the value is cut to its low eight bits: 256 is stored as
    // 0.
    case 1: form->rec.occurnr = static_cast<uint8_t>(value); break;
    case 2: form->rec.step = static_cast<uint8_t>(value); break;
    case 3: form->rec.horizontal = static_cast<uint8_t>(value); break;
    default:
      vm_display(3, "put_frm_attr: bad attribute type (%d)\r\n", n);
      ret_lval(-1);
      return 1;
  }
  ret_lval(0);
  return 1;
}

// iget.field.attr / sget.field.attr: an attribute of any field by attr.uniq.
int field_attr(bool text) {
  const int32_t uniq = get_lval(vm_arg(0));
  Symbol* attr = vm_arg(1);
  // Sets an integer result and returns the 1 that a built-in ends with. The early exits below use
  // it for the text variant too.
  auto give_int = [](int32_t v) {
    ret_lval(v);
    return 1;
  };
  FrmFormTable* t = table_of_cpu();
  if (t == nullptr || t->forms.empty()) {
    mul_kvs_error("iget/sget.field.attr(): No current form for field nr %d", uniq);
    return give_int(-1);
  }
  form_desc* form = nullptr;
  field_desc* f = nullptr;
  // Goes through the fields of every form in the table, not just the current one, and stops at the
  // first match. The form is kept as well, since its layout decides which table describes the
  // field.
  for (auto& entry : t->forms) {
    for (field_desc& fd : entry->fields)
      if (fd.rec.uniq == uniq) {
        form = entry.get();
        f = &fd;
        break;
      }
    if (f != nullptr) break;
  }
  if (f == nullptr) {
    mul_kvs_error("iget/sget.field.attr(): Field %d cannot be found", uniq);
    return give_int(-1);
  }
  if (form->layout == FRM_CURRENT || form->layout == FRM_MENU_PAGE) return give_int(-5);
  // A deleted field stays in its form's list and is found by the search above, so it has to be
  // refused here.
  if (f->fflags & FLD_DELETED) {
    mul_kvs_error("Field %d (%s) does not exist (deleted)", uniq, nonempty(f->rec.name));
    return give_int(-1);
  }
  const int slot = get_qid(attr);
  // The slot alone is not enough: the symbol must be the very variable the process holds in that
  // slot.
  if (slot < 0 || attr == nullptr || qvar(slot) != attr) {
    mul_kvs_error("Invalid attribute name (%s)", attr != nullptr && attr->name && *attr->name ? attr->name : "--unknown--");
    return give_int(-1);
  }
  // The previous value lies in the field descriptor outside the record, so no layout entry can
  // reach it. The field's type, not the variant called, decides the kind of the result.
  if (slot == Q_PREVIOUS) {
    const int type = f->rec.type;
    if (type == 6 || type == 14) {
      s_assign_top(f->prev_text != nullptr ? f->prev_text : "", -1);
    } else if (type == 4 || type == 5) {
      ret_dval(f->prev_d);
    } else {
      ret_lval(f->prev_l);
    }
    return 1;
  }
  const layout_entry* e = field_entry(form->layout, slot);
  // The attribute is a valid one, but this form's layout has no member for it.
  if (e == nullptr) return give_int(-1);
  if (!text && !is_text(*e)) return give_int(int_member(&f->rec, *e));
  if (text && is_text(*e)) {
    const char* s = e->enc == FrmEnc::FixedText ? reinterpret_cast<const char*>(&f->rec) + e->offset
                                                : text_member(&f->rec, *e);
    s_assign_top(s, -1);
    return 1;
  }
  mul_kvs_error("attribute type mismatch");
  if (text) {
    s_assign_top("", 0);
    return 1;
  }
  return give_int(-1);
}
int iget_field_attr(int /*argc*/) { return field_attr(false); }
int sget_field_attr(int /*argc*/) { return field_attr(true); }

// change.form.field (pairs of attribute variable and value).
int change_form_field(int argc) {
  FrmFormTable* t = table_of_cpu();
  form_desc* form = t != nullptr ? t->current : nullptr;
  if (form == nullptr) {
    ret_lval(-6);
    return 1;
  }
  if (form->layout == FRM_CURRENT || form->layout == FRM_MENU_PAGE) {
    ret_lval(-5);
    return 1;
  }
  field_desc* f = form->current;
  // The arguments are pairs of an attribute variable and its value, so an odd or zero count is
  // refused like a missing current field.
  if (f == nullptr || argc % 2 != 0 || argc == 0) {
    ret_lval(-2);
    return 1;
  }
  // All names are checked before anything is stored: with a bad name in the third pair the call
  // returns -4 and the first two pairs have changed nothing.
  for (int i = 0; i < argc; i += 2) {
    Symbol* a = vm_arg(i);
    const int slot = get_qid(a);
    if (slot < 0 || qvar(slot) != a) {
      ret_lval(-4);
      return 1;
    }
  }
  for (int i = 0; i < argc; i += 2) {
    Symbol* a = vm_arg(i);
    Symbol* value = vm_arg(i + 1);
    const int slot = get_qid(a);
    // The POINTER bit is removed so that the value's kind can be compared with the plain kinds
    // below.
    const uint32_t kind = sym_kind(value) & ~POINTER;
    if (slot == Q_PREVIOUS) {
      const int type = f->rec.type;
      if (type == 6 || type == 14) {
        std::string s = var_string(value);
        // The text is cut to attr.imax: with 10, a value of 14 characters keeps its first 10. The
        // copy below also writes the NUL, so prev_text must have room for imax + 1 bytes.
        if (f->rec.imax >= 0 && s.size() > static_cast<size_t>(f->rec.imax)) s.resize(static_cast<size_t>(f->rec.imax));
        if (f->prev_text != nullptr) std::memcpy(f->prev_text, s.c_str(), s.size() + 1);
      } else if (type == 4 || type == 5) {
        f->prev_d = get_dval(value);
      } else {
        f->prev_l = get_lval(value);
      }
      // Read back from the field, so that the variable shows the value as stored, after any cut.
      previous_to(a, f);
      continue;
    }
    const layout_entry* e = field_entry(form->layout, slot);
    // An attribute the layout does not have is skipped, and so is a value whose kind does not fit
    // the member. The remaining pairs are still applied and the result stays 0.
    if (e == nullptr) continue;
    if (kind == STRING) {
      const std::string s = var_string(value);
      if (is_text(*e)) {
        set_text_member(&f->rec, *e, s.c_str(), &form->arena);
        put_sval(a, s.c_str(), -1);
      }
    } else if (kind == LONG || kind == DOUBLE) {
      if (!is_text(*e)) {
        // get_lval also serves DOUBLE values, which reach the member as integers.
        set_int_member(&f->rec, *e, get_lval(value));
        put_lval(a, get_lval(value));
      }
    }
  }
  ret_lval(0);
  return 1;
}

}  // namespace

// A const array at namespace scope is local to its file by default; extern makes it visible to
// other files. The same holds for the count below.
extern const ExecBuiltin frm_attr_builtins_rows[] = {
    {"get.attrs", get_attrs},
    {"put.attrs", put_attrs},
    {"iget.fld.attr", iget_fld_attr},
    {"sget.fld.attr", sget_fld_attr},
    {"iput.fld.attr", iput_fld_attr},
    {"sput.fld.attr", sput_fld_attr},
    {"iget.frm.attr", iget_frm_attr},
    {"sget.frm.attr", sget_frm_attr},
    {"iput.frm.attr", iput_frm_attr},
    {"iget.field.attr", iget_field_attr},
    {"sget.field.attr", sget_field_attr},
    {"change.form.field", change_form_field},
};
// Must equal the number of rows above, so a built-in added to or removed from the table needs this
// changed too.
extern const int frm_attr_builtins_count = 12;
