// Changes to the field structure of loaded forms and marks on fields:
// copy.form.field and delete.form.field (K40, K50 and K60 forms), the key
// marks of form.control, mark.occurrence, and the domain limits set.min,
// set.max, set.fmin and set.fmax, and the fields' defaults
// (set.fields.default).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>

#include "db/lib/dbc/kdb_dd.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/yy_1/yy_expr.h"
#include "logic/lib/mb/vss_text.h"
#include "logic/mir/mir/builtins/bi_db.h"
#include "logic/mir/mir/builtins/bi_exprlink.h"
#include "logic/mir/mir/forms/frm_int.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm.h"
#include "logic/mir/mir/vm/vm_alloc.h"
#include "logic/mir/mir/vm/vm_objid.h"

using namespace symflags;

namespace {

// Script builtins that edit the field list of the process's current form, mark or fill its fields,
// and start a zoom session from it. Each one reads its arguments with vm_arg, leaves its result
// through ret_lval and returns 1; the table at the end binds the script names to the functions. A
// field sits in several structures at once: the next/prev list with its first and last marks, the
// by_name map, and a ring of same-named copies through copy_next. Copying and deleting must keep
// all of them in step and then renumber. Key marking stands apart: it takes a process and a table
// id, and reaches all forms of that process.
enum : int { Q_FATTR_STEP = 7, Q_FATTR_HORIZONTAL = 14, Q_FATTR_OCCURNR = 21 };

form_desc* current_form() {
  FrmFormTable* t = frm_table(cpu.proc);
  return t != nullptr ? t->current : nullptr;
}

field_desc* by_uniq(form_desc* form, int32_t uniq) {
  for (field_desc* f = frm_first_field(form); f != nullptr; f = f->next)
    if (f->rec.uniq == uniq) return f;
  return nullptr;
}

// Trailing blanks are removed before the cut to max bytes, so a text that is cut can still end in
// a blank.
std::string trimmed(Symbol* s, size_t max) {
  char buf[1024];
  buf[0] = '\0';
  _get_sval(s, buf, sizeof buf, SVAL_NOWARN);
  std::string t = buf;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  if (t.size() > max) t.resize(max);
  return t;
}

// A new scalar variable of a name with the kind, size and value of another.
Symbol* clone_variable(proces_header* proc, const char* name, Symbol* src) {
  Symbol* s = new_symbol(proc, proc);
  char* saved = s != nullptr ? mal_strsave(name, MAL_ID_POOL, proc->pool) : nullptr;
  // Covers both failures, since saved stays null when no symbol was made.
  if (saved == nullptr) return nullptr;
  s->name = saved;
  // Only the type flags are taken over, so ARRAY and other state of the source do not reach the
  // new scalar.
  s->flags = src->flags & (LONG | DOUBLE | STRING | VSS_STRING);
  s->length = (src->flags & STRING) ? src->length : 0;
  if (s->flags & STRING) s->ndims = 1;
  Symbol* list[1] = {s};
  // The storage comes zeroed from the process's own pool, the same pool that holds the name.
  auto block = [](void* context, int32_t size) -> void* {
    return mal_allocater(size, MAL_ID_POOL | MAL_ZERO, static_cast<proces_header*>(context)->pool, nullptr);
  };
  if (alloc_symbols(block, proc, list, 1, proc->obj_name) != 0) return nullptr;
  // Linked only once storage exists, so a failed allocation leaves no name in the hash that has no
  // value behind it.
  sym_hash_link(proc, s);
  if (s->flags & STRING) {
    char* text = nullptr;
    int32_t n = 0;
    if (get_sval(src, &text, &n, 0) >= 0) put_sval(s, text, n);
  } else if (s->flags & DOUBLE) {
    put_dval(s, get_dval(src));
  } else if (s->flags & LONG) {
    put_lval(s, get_lval(src));
  }
  return s;
}

// The field whose attr.uniq is the first argument, for changes of the
// field structure: 0, or -6 (no current form or no fields), -5 (a
// current-layout form or menu page), -8 (no such field).
int field_of_first_argument(form_desc* form, field_desc** field) {
  // The form is tested before the argument is read, so a form without fields gives -6 whatever its
  // layout. *field is written only when both form tests pass.
  if (form == nullptr || frm_first_field(form) == nullptr) return -6;
  if (form->layout == FRM_CURRENT || form->layout == FRM_MENU_PAGE) return -5;
  *field = by_uniq(form, get_lval(vm_arg(0)));
  return *field == nullptr ? -8 : 0;
}

// copy.form.field(uniq of the source, uniq of the field after which, new
// name [, domain]).
int copy_form_field(int argc) {
  form_desc* form = current_form();
  proces_header* proc = cpu.proc;
  field_desc* src = nullptr;
  // The comma expression stores the code as the script result and still returns 1 from the
  // builtin.
  if (const int refused = field_of_first_argument(form, &src)) return ret_lval(refused), 1;
  field_desc* after = by_uniq(form, get_lval(vm_arg(1)));
  if (after == nullptr) return ret_lval(-9), 1;
  const std::string name = trimmed(vm_arg(2), 255);
  // For other layouts a fourth argument is ignored and the copy keeps the source's domain.
  const bool with_domain = argc >= 4 && (form->layout == FRM_K50 || form->layout == FRM_K60);

  // This copies the structure member by member, so pointers such as name, prev_text and the list
  // links still belong to the source until they are replaced below. The form owns the copy through
  // a unique_ptr, so f stays valid when copies grows.
  form->copies.push_back(std::make_unique<field_desc>(*src));
  field_desc* f = form->copies.back().get();
  // Texts are duplicated into the form's arena; the compiled expressions are
  // shared with the source, which alone frees them.
  f->rec.name = form->arena.copy(name.c_str(), name.size());
  // The first and last marks describe the source's place in the list, not the copy's. The last
  // mark is set again below if the copy really ends up last.
  f->fflags = static_cast<uint8_t>(src->fflags & ~(FLD_FIRST | FLD_LAST | 0x80));
  f->next = f->prev = nullptr;
  if (with_domain) {
    const std::string domain = trimmed(vm_arg(3), 14);
    std::snprintf(f->rec.domain, sizeof f->rec.domain, "%s", domain.c_str());
    // The source's column, domain and type are cleared so that they do not carry over when the
    // field is completed from the dictionary under its new domain.
    f->column = nullptr;
    f->domain = nullptr;
    f->rec.type = 0;
    frm_complete_from_dictionary(form, f);
  }
  // A copy of the same name is put into the ring right behind the source: src -> a becomes src ->
  // f -> a. With a new name the field starts a ring of its own that points to itself.
  if (name == name_or_empty(src)) {
    f->is_copy = true;
    f->copy_next = src->copy_next;
    src->copy_next = f;
  } else {
    f->is_copy = false;
    f->copy_next = f;
  }
  // A name already in the map keeps its field, so lookups by name go on finding the earlier one.
  if (form->by_name.find(name) == form->by_name.end()) form->by_name[name] = f;
  // The variable is chosen in three ways. A new name on a scalar source takes the variable already
  // known by that name, or else a clone of the source's. The same name shares the source's
  // variable. With a new domain, or a new name whose source has an array or no variable, one is
  // created from the field itself.
  if (!with_domain && src->sym != nullptr && !(src->sym->flags & ARRAY) && name != name_or_empty(src)) {
    f->sym = get_symbol(name.c_str());
    if (f->sym == nullptr) f->sym = clone_variable(proc, name.c_str(), src->sym);
  } else if (!with_domain && name == name_or_empty(src)) {
    f->sym = src->sym;
  } else {
    // The pointer still leads to the source's buffer, so it is dropped before the symbol is
    // created.
    f->prev_text = nullptr;
    create_domain_field_symbol(proc, form, f, 0);
  }
  // The new field goes in directly behind this one, so the mark moves on to it.
  if (after->fflags & FLD_INPUT_KIND) {
    after->fflags &= static_cast<uint8_t>(~FLD_INPUT_KIND);
    f->fflags |= FLD_INPUT_KIND;
  }
  // Walks over the list stop at the field marked last, as set_fields_default does; if the mark
  // stayed on the old field, the new one would never be reached.
  if (after->fflags & FLD_LAST) {
    after->fflags &= static_cast<uint8_t>(~FLD_LAST);
    f->fflags |= FLD_LAST;
  }
  // A text field needs its own previous-text buffer, as the copied pointer is the source's. With
  // maxlen 10 and a variable length of 30, imax becomes 30 and 31 bytes are allocated; with maxlen
  // 30 and length 30, imax is taken from diga. The buffer holds the larger of length and imax plus
  // the terminator.
  if ((f->rec.type == 6 || f->rec.type == 14) && !with_domain) {
    const int32_t length = f->sym != nullptr ? f->sym->length : 0;
    f->rec.imax = f->rec.maxlen < length ? length : f->rec.diga;
    f->prev_text = form->arena.alloc(static_cast<size_t>(length > f->rec.imax ? length : f->rec.imax) + 1);
    if (src->prev_text != nullptr) std::snprintf(f->prev_text, static_cast<size_t>(length) + 1, "%s", src->prev_text);
  }
  frm_insert_field_after(after, f);
  frm_renumber_fields(frm_table(proc));
  // Until the field is linked and renumbered it carries the uniq copied from the source, so the
  // result is read last.
  ret_lval(f->rec.uniq);
  return 1;
}

int delete_form_field(int /*argc*/) {
  form_desc* form = current_form();
  proces_header* proc = cpu.proc;
  field_desc* f = nullptr;
  if (const int refused = field_of_first_argument(form, &f)) return ret_lval(refused), 1;
  // Both neighbours are read before the unlinking, because the marks must be handed on to them.
  field_desc* prev = f->prev;
  field_desc* next = f->next;
  if (f == frm_first_field(form)) {
    form->head = next;
    form->emptied = next == nullptr;
    if (next != nullptr) next->fflags |= FLD_FIRST;
  } else if ((f->fflags & FLD_LAST) && prev != nullptr) {
    // The previous field inherits the last mark, so walks that stop at it still have an end.
    prev->fflags |= FLD_LAST;
  }
  frm_remove_field(f);
  const std::string name = name_or_empty(f);
  // The map changes only if it points to this very field. The next field in list order with the
  // same name then takes the entry; if there is none, the name is gone from the map.
  if (auto it = form->by_name.find(name); it != form->by_name.end() && it->second == f) {
    form->by_name.erase(it);
    for (field_desc* g = frm_first_field(form); g != nullptr; g = g->next)
      if (name == name_or_empty(g)) {
        form->by_name[name] = g;
        break;
      }
  }
  // Out of its copy ring.
  for (field_desc* g = f->copy_next; g != nullptr && g != f; g = g->copy_next)
    if (g->copy_next == f) {
      // The ring is linked one way, so the loop goes round to find the predecessor. Deleting a
      // from a -> b -> c -> a finds c, links it to b, and makes c the member that is no copy if a
      // was it. A ring of one never enters the loop.
      g->copy_next = f->copy_next;
      if (!f->is_copy) g->is_copy = false;  // a ring keeps one member that is no copy
      break;
    }
  f->copy_next = f;
  // The structure is only marked as deleted and is not freed here.
  f->fflags |= FLD_DELETED;
  frm_renumber_fields(frm_table(proc));
  // The search attribute is set again only after the field has left the list and given up its own
  // search bit.
  if (f->rec.search & 1) {
    f->rec.search &= ~1;
    set_attr_search(proc, form);
  }
  ret_lval(0);
  return 1;
}

// Sets the mark in every form of the table, not just the current one. The ring of the field found
// is marked first, then the whole list is compared by name, which also reaches fields of that name
// outside the ring. Setting a field twice does no harm.
void mark_column(FrmFormTable* t, const dd_column* column, int32_t value) {
  for (auto& form : t->forms) {
    field_desc* f = frm_lookup(form.get(), column->name, 1);
    if (f == nullptr) continue;
    field_desc* g = f;
    do {
      g->rec.currkey = value;
      g = g->copy_next;
    } while (g != nullptr && g != f);
    for (field_desc* h = frm_first_field(form.get()); h != nullptr; h = h->next)
      if (std::strcmp(name_or_empty(h), column->name) == 0) h->rec.currkey = value;
  }
}

// mark.occurrence(occurrence, mode).
int mark_occurrence(int /*argc*/) {
  form_desc* form = current_form();
  // In mode, 0x10 turns the colour on and 0x20 alone turns it off, 1 places the cursor, and 1 or
  // 0x80 refreshes the window. 0x80 also lets an occurrence below 1 through, but one above the
  // number of occurrences is still refused.
  const int32_t n = get_lval(vm_arg(0)), mode = get_lval(vm_arg(1));
  const int32_t occurrences = qget_lval(Q_FATTR_OCCURNR), step = qget_lval(Q_FATTR_STEP);
  const bool horizontal = qget_lval(Q_FATTR_HORIZONTAL) != 0;
  if (form == nullptr || frm_first_field(form) == nullptr || (n < 1 && !(mode & 0x80)) || n > occurrences)
    return ret_lval(-1), 1;
  // With step 2, occurrence 3 lies 4 further on. In a bidirectional locale, offsets along the
  // columns count from the other end: of 5 occurrences the first gets 8 and the fifth 0.
  int32_t offset = step * (n - 1);
  if (!horizontal && VSSbidi_locale()) offset = (occurrences - n) * step;
  const FrmControlOps& ops = frm_control_ops();
  const int32_t win = form->window;
  if (mode & 0x30) {
    for (field_desc* f = frm_first_field(form); f != nullptr; f = f->next) {
      if (!f->rec.multioccur) continue;
      // The flag decides which coordinate the offset goes to: the row if it is set, the column if
      // not.
      const int row = horizontal ? f->rec.row + offset : f->rec.row;
      const int col = horizontal ? f->rec.col : f->rec.col + offset;
      if (mode & 0x10)
        ops.colour_on(win, row, col, f->rec.maxlen, 0x400);
      else
        ops.colour_off(win, row, col, f->rec.maxlen, 0x400);
    }
  }
  if (mode & 1) {
    field_desc* first = nullptr;
    for (field_desc* f = frm_first_field(form); f != nullptr && first == nullptr; f = f->next)
      if (f->rec.multioccur) first = f;
    // No colour has been changed at this point either, since the loop above skips the same fields.
    if (first == nullptr) return ret_lval(-1), 1;
    ops.move_cursor(win, horizontal ? first->rec.row + offset : first->rec.row,
                    horizontal ? first->rec.col : first->rec.col + offset);
    ops.cursor_on(win);
  }
  if (mode & 0x81) ops.refresh(win);
  ret_lval(0);
  return 1;
}

// ---- Domain limits -----------------------------------------------------------

void store_all(Symbol* v, int32_t l, double d, const std::string& text, bool is_double, bool is_text) {
  // The variable's own flags decide how the limit is stored, whatever type it was worked out for.
  // A text limit put into a number becomes 0, and a double limit put into a long is truncated.
  if (!(v->flags & ARRAY)) {
    if (v->flags & STRING)
      put_sval(v, text.c_str(), static_cast<int32_t>(text.size()));
    else if (v->flags & DOUBLE)
      put_dval(v, is_double ? d : is_text ? 0.0 : l);
    else
      put_lval(v, is_double ? static_cast<int32_t>(d) : is_text ? 0 : l);
    return;
  }
  char* base = nullptr;
  int32_t size = 0;
  // Arrays are filled directly in memory, one element after another, and only whole elements are
  // written.
  if (get_adrs_and_size(v, &base, &size) < 0 || base == nullptr) return;
  if (v->flags & STRING) {
    const int32_t each = v->length > 0 ? v->length : 1;
    for (int32_t at = 0; at + each <= size; at += each) {
      // Zeroing first pads a short text to the element's end. A text as long as the element fills
      // it without a terminator, and a longer one is cut.
      std::memset(base + at, 0, static_cast<size_t>(each));
      std::memcpy(base + at, text.data(), std::min<size_t>(text.size(), static_cast<size_t>(each)));
    }
  } else if (v->flags & DOUBLE) {
    const double value = is_double ? d : l;
    for (int32_t at = 0; at + 8 <= size; at += 8) std::memcpy(base + at, &value, 8);
  } else {
    // For a text limit l is still 0, so numeric arrays are zeroed just as scalars are.
    const int32_t value = is_double ? static_cast<int32_t>(d) : l;
    for (int32_t at = 0; at + 4 <= size; at += 4) std::memcpy(base + at, &value, 4);
  }
}

// Mode bits: 4 maximum (else minimum), 1 the input-character variant.
int set_limit(int argc, int mode) {
  // The type is looked for in a fixed order: the domain given as second argument; without one, the
  // dictionary column if the variable's name has a dot, then a field of the current form; at last
  // the variable's flags. An unknown domain name goes straight to the flags, because the middle
  // step needs argc below 2.
  Symbol* v = vm_arg(0);
  const bool maximum = (mode & 4) != 0, input_chars = (mode & 1) != 0;
  int type = 0;
  int32_t length = (v->flags & STRING) ? v->length : 0;
  const dd_domain* domain = nullptr;
  if (argc >= 2) {
    const std::string name = trimmed(vm_arg(1), 64);
    domain = dddomain_with_read(name.c_str());
    if (domain != nullptr) {
      type = domain->type;
      length = domain->length;
    }
  }
  if (type == 0 && argc < 2) {
    const char* vname = v->name != nullptr ? v->name : "";
    if (const dd_column* column = std::strchr(vname, '.') != nullptr ? ddcolumn(vname) : nullptr) {
      domain = column->domain;
      type = domain != nullptr ? domain->type : column->type;
      if (domain != nullptr) length = domain->length;
    } else if (field_desc* f = frm_lookup(current_form(), vname, 0)) {
      // The length is not taken from the field's domain here, so a string variable keeps its own.
      type = f->rec.type;
      domain = f->domain;
    }
  }
  if (type == 0) {
    if (v->flags & STRING)
      type = (v->flags & VSS_STRING) ? 14 : 6;
    else if (v->flags & DOUBLE)
      type = 5;
    else
      type = 3;
  }
  // Keeps the text built below between 0 and 1024 bytes.
  if (length > 1024) length = 1024;
  if (length < 0) length = 0;
  const YyHandle range = domain != nullptr ? domain->range : YY_NO_EXPRESSION;
  const int digits = domain != nullptr ? domain->digv : 0, decimals = domain != nullptr ? domain->diga : 0;
  // The extreme functions take 0 for the maximum and 1 for the minimum, the reverse of the flag.
  const int m = maximum ? 0 : 1;
  int32_t l = 0;
  double d = 0;
  std::string text;
  bool is_double = false, is_text = false;
  switch (type) {
    case 1: l = yy_get_l_extreme(range, m, 0, 127, digits); break;
    case 2: l = yy_get_l_extreme(range, m, -32768, 32767, digits); break;
    case 4:
      d = yy_get_d_extreme(range, m, -9.999999999999e31, 9.999999999999e31, digits, decimals);
      is_double = true;
      break;
    case 5:
      d = yy_get_d_extreme(range, m, -9.999999999999e75, 9.999999999999e75, digits, decimals);
      is_double = true;
      break;
    case 6:
    case 14: {
      uint32_t c = 0;
      // Type 6 first asks for a single-byte extreme. If that gives 0, or for type 14, the general
      // character set functions decide.
      if (type == 6) c = input_chars ? (maximum ? VSS_1B_fmax() : VSS_1B_fmin()) : (maximum ? VSS_1B_max() : VSS_1B_min());
      if (c == 0) c = input_chars ? (maximum ? VSSfmax() : VSSfmin()) : (maximum ? VSSmax() : VSSmin());
      const char conv = domain != nullptr ? domain->convert : 0;
      // Case conversion applies only to the input-character variant, so set.min and set.max ignore
      // it.
      if (input_chars && conv == 'l') c = VSSwc_tolower(c);
      if (input_chars && conv == 'u') c = VSSwc_toupper(c);
      text.assign(static_cast<size_t>(length), '\0');
      const int n = length > 0 ? VSSmbs_replicate(text.data(), c, length) : 0;
      // The text is cut to the count the fill returned, or at the first null byte if that count is
      // not positive. A length of 0 gives an empty text.
      text.resize(n > 0 ? static_cast<size_t>(n) : std::strlen(text.c_str()));
      is_text = true;
      break;
    }
    case 7: l = maximum ? EXPR_LAST_DAY_NUMBER : 0; break;
    case 8: l = maximum ? INT32_MAX : 0; break;
    case 10:
    case 13: l = 0; break;
    case 11:
    case 12: {
      // These bounds hold when no enumeration is known; otherwise get_enum_minmax is given both to
      // replace.
      uint32_t lo = 0, hi = type == 11 ? 127u : static_cast<uint32_t>(INT32_MAX);
      if (domain != nullptr && domain->enums != nullptr) get_enum_minmax(domain, &lo, &hi);
      l = static_cast<int32_t>(maximum ? hi : lo);
      break;
    }
    default: l = yy_get_l_extreme(range, m, INT32_MIN, INT32_MAX, digits); break;
  }
  store_all(v, l, d, text, is_double, is_text);
  ret_lval(0);
  return 1;
}

// act.zoom(flag): starts the zoom session of the current field (or, with a
// flag other than 0, of the choice field) with the zoom information and
// sleeps until it ends.
int act_zoom(int argc) {
  proces_header* self = cpu.proc;
  FrmFormTable* t = frm_table(self);
  form_desc* form = t != nullptr ? t->current : nullptr;
  if (form == nullptr) return ret_lval(-1), 1;
  const bool choice = argc >= 1 && get_lval(vm_arg(0)) != 0;
  if (!choice && form->current == nullptr) return ret_lval(-1), 1;
  // The old exit value is freed only by the first zoom; later calls leave it alone until
  // reset.zoom.info clears the flag.
  if (!t->zoom_active) {
    t->zoom_active = true;
    free_exit_val(self);
  }
  // The zoom information is placed in this process only while the session is started and is put
  // back right afterwards, whether or not the start succeeded.
  char old_field[sizeof self->zoom_field], old_return[sizeof self->zoom_return];
  std::memcpy(old_field, self->zoom_field, sizeof old_field);
  std::memcpy(old_return, self->zoom_return, sizeof old_return);
  const uint8_t old_mode = self->zoom_mode;
  std::string session;
  if (choice) {
    session = form->choice_zoomsession != nullptr ? form->choice_zoomsession : "";
    std::snprintf(self->zoom_field, sizeof self->zoom_field, "%s", "choice");
    self->zoom_return[0] = '\0';
  } else {
    // The arena lives only in this block, so the texts of the converted field are copied out
    // before it ends.
    FrmArena arena;
    const field_desc out = prog_to_fld(form, form->current, &arena);
    session = out.rec.zoomsession != nullptr ? out.rec.zoomsession : "";
    self->zoom_mode = out.rec.formpos;
    std::snprintf(self->zoom_field, sizeof self->zoom_field, "%s", name_or_empty(&out));
    std::snprintf(self->zoom_return, sizeof self->zoom_return, "%s", out.rec.zoomreturn != nullptr ? out.rec.zoomreturn : "");
  }
  while (!session.empty() && session.back() == ' ') session.pop_back();
  vm_end_slice();
  form_win(form, 0);
  proces_header* child = session.empty() ? nullptr : exec_process(session.c_str(), PROC_RUNNING);
  std::memcpy(self->zoom_field, old_field, sizeof old_field);
  std::memcpy(self->zoom_return, old_return, sizeof old_return);
  self->zoom_mode = old_mode;
  ret_lval(0);
  // Without a child nothing would end the sleep, so form_win is called again with 1 to reverse the
  // call before the start, and the process runs on. The script result is 0 in both cases.
  if (child == nullptr) {
    form_win(form, 1);
    return 1;
  }
  proc_sleep_current(0);
  return 1;
}

int reset_zoom_info(int /*argc*/) {
  if (FrmFormTable* t = frm_table(cpu.proc)) t->zoom_active = false;
  free_exit_val(cpu.proc);
  ret_lval(0);
  return 1;
}

int set_min(int argc) { return set_limit(argc, 0); }
int set_fmin(int argc) { return set_limit(argc, 1); }
int set_max(int argc) { return set_limit(argc, 4); }
int set_fmax(int argc) { return set_limit(argc, 5); }

}  // namespace

// A null field and a null name both read as "", so callers can compare names or build strings from
// them without a test of their own.
const char* name_or_empty(const field_desc* f) { return f != nullptr && f->rec.name != nullptr ? f->rec.name : ""; }

namespace {

// set.fields.default(): every field of the current form, up to the one
// marked last, gets the value of its default expression as its variable's
// type asks (0, 0.0 or "" without one); a field on an array variable sets
// the element of its index. 0; -1 without a current form or fields.
int set_fields_default(int /*argc*/) {
  form_desc* form = current_form();
  field_desc* f = form != nullptr ? frm_first_field(form) : nullptr;
  if (f == nullptr) return ret_lval(-1), 1;
  for (; f != nullptr; f = next_form_field_in_list(f)) {
    Symbol* target = f->sym;
    // For an array, set_point makes this temporary symbol stand for one element, and the put calls
    // below then write through it.
    Symbol element{};
    if (target != nullptr && (target->flags & ARRAY)) {
      // long and double arrays take the element's indices, a string array
      // the position, the indices and the length
      const int32_t index = std::abs(static_cast<int32_t>(f->rec.element));
      int32_t indices[8] = {1, 1, 1, 1, 1, 1, 1, 1};
      const int n = target->ndims < 1 ? 1 : target->ndims > 6 ? 6 : target->ndims;
      if (target->flags & STRING) {
        // For a string array with ndims 2, index 3 and length 20, the indices are 1, 3, 20. A
        // numeric array has its index in the first place and 1 in the rest. The cap of 6 keeps n
        // inside the eight slots.
        indices[1] = index;
        indices[n] = target->length;
      } else {
        indices[0] = index;
      }
      if (set_point(&element, target, indices) != 0) {
        // The walk ends at the first index out of range; fields handled before it keep their new
        // defaults.
        mul_kvs_error(MR_OUTDIMS, index, name_or_empty(f));
        return ret_lval(-1), 1;
      }
      target = &element;
    }
    if (target != nullptr) {
      const bool given = f->deflt_expr != YY_NO_EXPRESSION;
      if (target->flags & STRING) {
        char text[8193] = "";
        if (given) yy_s_express(f->deflt_expr, text, sizeof text, 0);
        put_sval(target, text, -1);
      } else if (target->flags & DOUBLE) {
        put_dval(target, given ? yy_d_express(f->deflt_expr, 0) : 0.0);
      } else {
        put_lval(target, given ? yy_l_express(f->deflt_expr, 0) : 0);
      }
    }
    if (f->fflags & FLD_LAST) break;
  }
  ret_lval(0);
  return 1;
}

}  // namespace

int frm_mark_key(proces_header* proc, int32_t table_id, int32_t key, bool on) {
  auto* entry = static_cast<PrTable*>(id_to_pointer(OBJID_TABLE, table_id));
  if (entry == nullptr || entry->table == nullptr) return -1;
  const struct key_desc* k = key_desc(entry->table, key);
  if (k == nullptr) return -2;
  FrmFormTable* t = frm_table(proc);
  // A process without a form table has nothing to mark, which counts as success.
  if (t == nullptr) return 0;
  for (dd_column* const* p = k->parts; p != nullptr && *p != nullptr; ++p) {
    // A column with children is not marked itself; its children are marked in its place, one level
    // deep.
    if ((*p)->children != nullptr) {
      for (dd_column* const* c = (*p)->children; *c != nullptr; ++c) mark_column(t, *c, on ? 1 : 0);
    } else {
      mark_column(t, *p, on ? 1 : 0);
    }
  }
  return 0;
}

// A const object at namespace scope is local to its file by default; extern makes the table
// visible to the code that registers it.
extern const ExecBuiltin frm_fields_builtins_rows[] = {
    {"copy.form.field", copy_form_field}, {"delete.form.field", delete_form_field},
    {"mark.occurrence", mark_occurrence}, {"set.min", set_min},
    {"set.fmin", set_fmin},               {"set.max", set_max},
    {"set.fmax", set_fmax},               {"act.zoom", act_zoom},
    {"reset.zoom.info", reset_zoom_info}, {"set.fields.default", set_fields_default},
};
// Must equal the number of rows above and be changed with them; a higher count would make a reader
// run past the table.
extern const int frm_fields_builtins_count = 10;
