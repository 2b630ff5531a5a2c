// Form control: form.control with its 41 codes, next.field and the init.*
// built-ins, the field lists, the field lookup by name, the stack of saved
// positions, moving and resizing form windows and the position hit test.
// Every change of form or field hands the new attributes to the program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/forms/frm_int.h"
#include "logic/mir/mir/vm/vm.h"

using namespace symflags;

namespace {

// Slot numbers for qget_lval, qput_lval and their string counterparts. The program sees its
// current form and field through these slots, so a wrong number here would overwrite some other
// variable.
enum : int {
  Q_FORM_CURR = 9,
  Q_FORM_NEXT = 10,
  Q_FORM_PREV = 11,
  Q_LAST_INPUT = 12,
  Q_FATTR_HEIGHT = 17,
  Q_FATTR_WIDTH = 20,
  Q_FATTR_COL = 22,
  Q_FATTR_ROW = 23,
  Q_FIRSTFLD = 24,
  Q_PREVFLD = 25,
  Q_NEXTFLD = 27,
  Q_FATTR_INIT = 29,
  Q_ELEMENT = 46,
  Q_NRTABS = 124,
};

// ---- The screen seam ---------------------------------------------------------

void no_first(int32_t) {}
void no_mask(int32_t, const uint8_t*, int) {}
void no_move(int32_t, int, int) {}
void no_write(int32_t, const char*, int) {}
void no_clear(int32_t, int, int, int, int) {}
int no_event(proces_header*, int32_t, int*, int*) { return 0; }
void no_colour(int32_t, int, int, int, int32_t) {}
// Filled by position, so the order must follow the members of FrmControlOps. no_event returns 0,
// which makes codes 28 and 29 answer 0 while no screen is attached.
const FrmControlOps kNoOps{no_first, no_mask, no_move, no_move, no_write, no_clear, no_move, no_event,
                           no_colour, no_colour, no_first, no_first};
// Holds a complete set of functions at all times, so the code below calls its members without a
// null test.
FrmControlOps ops = kNoOps;


// ---- Code names ----------------------------------------------------------------

const char* const kCodeNames[42] = {
    "?(0)              ", "first.form        ", "prev.form         ", "next.form         ",
    "last.form         ", "select.form       ", "first.field       ", "next.field        ",
    "prev.field        ", "last.field        ", "select.field      ", "curr.field        ",
    "choice.option     ", "?(13)             ", "?(14)             ", "?(15)             ",
    "s.frm.stat        ", "r.frm.stat        ", "gra.window        ", "save.select       ",
    "?(20)             ", "make.field.current", "set.currkey.on    ", "set.currkey.off   ",
    "get.selected.field", "get.selected.occ  ", "?(26)             ", "?(27)             ",
    "?(28)             ", "?(29)             ", "goto.form         ", "goto.first.form   ",
    "goto.next.form    ", "goto.field        ", "init.first        ", "init.next         ",
    "select.uniq.field ", "?(37)             ", "?(38)             ", "goto.prev.field   ",
    "goto.last.field   ", "pop.frm.stat      ",
};

// ---- Small helpers ---------------------------------------------------------------

// Argument k of the running call, counted from 1.
Symbol* argn(int k) { return vm_arg(k - 1); }

FrmFormTable* table() { return frm_table(cpu.proc); }

// Gates the calls that draw in or move a window. Forms of other layouts only have their stored
// position and size updated.
bool is_screen_form(const form_desc* f) { return f->layout == FRM_CURRENT || f->layout == FRM_MENU_PAGE; }
// On such a form the fields are spread over pages by rec.df_frmn, and form.curr holds the page
// number instead of the position of a form.
bool is_tabbed(const form_desc* f) { return (f->layout == FRM_K50 || f->layout == FRM_K60) && f->rec.ftype == 5; }
bool is_deleted(const field_desc* f) { return (f->fflags & FLD_DELETED) != 0; }
bool is_kind(const field_desc* f) { return (f->fflags & FLD_INPUT_KIND) != 0; }
// A missing field or name gives an empty string, so the result can go straight to strcmp and
// qput_sval.
const char* name_of(const field_desc* f) { return f != nullptr && f->rec.name != nullptr ? f->rec.name : ""; }

// Trailing blanks are cut because the text is used as an exact key into by_name.
std::string qtext(int slot) {
  char buf[512];
  qget_sval(slot, buf, sizeof buf);
  std::string s = buf;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Gives -1 for a form that is not in the table. Callers add or subtract 1 and pass the result to
// form_at, which turns an index beyond either end into null.
int index_of(FrmFormTable* t, const form_desc* form) {
  for (size_t i = 0; i < t->forms.size(); ++i)
    if (t->forms[i].get() == form) return static_cast<int>(i);
  return -1;
}
form_desc* form_at(FrmFormTable* t, int i) {
  return i >= 0 && static_cast<size_t>(i) < t->forms.size() ? t->forms[static_cast<size_t>(i)].get() : nullptr;
}
form_desc* form_by_position(FrmFormTable* t, int32_t position) {
  for (auto& f : t->forms)
    if (f->position == position) return f.get();
  return nullptr;
}

// form.next, form.prev and form.curr of a form now current.
void set_form_positions(FrmFormTable* t, form_desc* form) {
  const int i = index_of(t, form);
  const form_desc* next = form_at(t, i + 1);
  const form_desc* prev = form_at(t, i - 1);
  // -1 tells the program that there is no neighbour on that side.
  qput_lval(Q_FORM_NEXT, next != nullptr ? next->position : -1);
  qput_lval(Q_FORM_PREV, prev != nullptr ? prev->position : -1);
  qput_lval(Q_FORM_CURR, form->position);
}

// Whether a field counts on the current tab page of a tabbed form.
bool on_page(const form_desc* form, const field_desc* f) {
  return !is_tabbed(form) || f->rec.df_frmn == qget_lval(Q_FORM_CURR);
}

// Input kinds and deleted fields are not skipped here. Code 6 has them refused at the end of
// form_control_work, while init.first accepts them.
field_desc* first_on_page(form_desc* form) {
  for (field_desc* f = frm_first_field(form); f != nullptr; f = f->next)
    if (on_page(form, f)) return f;
  return nullptr;
}

field_desc* last_flagged(form_desc* form) {
  field_desc* f = frm_first_field(form);
  while (f != nullptr && !(f->fflags & FLD_LAST)) f = f->next;
  return f;
}

// Makes a field current and hands its attributes over, clearing
// fattr.nextfld$ and naming the field left in fattr.prevfld$.
void enter_field(form_desc* form, field_desc* f, const field_desc* old) {
  if (next_form_field_in_list(f) != nullptr || (f->fflags & FLD_LAST) || is_kind(f)) qput_sval(Q_NEXTFLD, "");
  // A null old field writes an empty name, so codes that set old_field to null to force an entry
  // also clear fattr.prevfld$.
  qput_sval(Q_PREVFLD, name_of(old));
  form->current = f;
  fld_to_prog(form, f);
}

// Hands a form over as current without touching any window.
void take_form(FrmFormTable* t, form_desc* form) {
  // Only the form changes hands here. No field is entered, so the goto codes leave it to the
  // program to pick one, for instance with init.first.
  t->current = form;
  frm_to_prog(form);
  set_form_positions(t, form);
}

// Must run before t->current changes: the value belongs to the form being left, and there is one
// program variable for all forms.
void keep_init(FrmFormTable* t) {
  if (t->current != nullptr) t->current->init = qget_lval(Q_FATTR_INIT);
}

// ---- Trace -----------------------------------------------------------------------

bool tracing() { return tracelevel >= 2 && (DEBUG_LEVEL & 0x10) != 0; }

// Reads the table and the current form afresh, so the line written after a call shows the form and
// field that the call ended on.
void trace(const char* when, int code) {
  if (!tracing()) return;
  const char* name = frm_control_code_name(code);
  if (name == nullptr) name = "?";
  FrmFormTable* t = table();
  form_desc* form = t != nullptr ? t->current : nullptr;
  if (form == nullptr) {
    kvs_mesg("\t\t%s form.control(%02d = %s) %s\n", when, code, name, "no current form");
    return;
  }
  char tail[256];
  const field_desc* f = form->current;
  if (f == nullptr)
    std::snprintf(tail, sizeof tail, "no current field");
  else if (form->rec.ftype == 5)
    std::snprintf(tail, sizeof tail, "attrdf.frmn = %02d attr.uniq = %02d (%s)", f->rec.df_frmn, f->rec.uniq, name_of(f));
  else
    std::snprintf(tail, sizeof tail, "attr.uniq = %02d (%s)", f->rec.uniq, name_of(f));
  kvs_mesg("\t\t%s form.control(%02d = %s) form.curr = %02d fattr.occurno = %02d %s\n", when, code, name,
           form->position, form->rec.occurnr, tail);
}

// Uses the name without a null test, which holds because it is called with codes 17 and 41 alone.
void trace_nothing(int code) {
  if (!tracing()) return;
  const char* name = frm_control_code_name(code);
  kvs_mesg("\t\t%s form.control(%02d = %s) %s\n", "      ", code, name, "nothing to restore");
}

// ---- next.field ------------------------------------------------------------------

// The target of next.field by last.input; *moves is false when nothing is to
// move (999, 12), *again when the current field is entered again.
int next_field_work(int argc, int first_arg) {
  // first_arg is the number of the first argument after the code: 1 for next.field and 2 for
  // form.control(7, ...). argc counts from there too, so both calls choose the same branch below.
  FrmFormTable* t = table();
  form_desc* form = t != nullptr ? t->current : nullptr;
  if (form == nullptr || form->current == nullptr) return -1;
  field_desc* origin = form->current;
  field_desc* target = nullptr;
  const int32_t last = qget_lval(Q_LAST_INPUT);
  switch (last) {
    case 8: target = prev_form_field_in_list(origin); break;
    case 10:
    case 11:
      target = origin;
      origin = nullptr;  // entered again
      break;
    // Stays on the current field. No search for a later field without
    // attr.tab is made: its answer would not be used, and on a form whose
    // remaining fields all have attr.tab set it would not end.
    case 12: return 0;
    // Resetting last.input to 1 makes 999 work once: this call stays put, and the next one takes
    // the default branch and moves forward.
    case 999: qput_lval(Q_LAST_INPUT, 1); return 0;
    default: target = next_form_field_in_list(origin); break;
  }
  // For 10 and 11 origin is null and target is not, so this test lets them through and the current
  // field is entered again. A null target at the end of the list also passes and gives -1 below.
  if (target == origin) return 0;
  bool ok;
  if (argc <= 0) {
    ok = target != nullptr && !is_kind(target);
  } else if (argc == 1) {
    // With one argument, 0 and 7 refuse input kinds and other values accept them. So next.field(1)
    // can land on such a field where next.field(7) returns -1.
    const int32_t mode = get_lval(argn(first_arg));
    if (mode != 0 && mode != 7)
      ok = target != nullptr && !is_deleted(target);
    else
      ok = target != nullptr && !is_kind(target) && !is_deleted(target);
  } else {
    // Two (or more) arguments: a second other than 0 accepts any live field.
    if (get_lval(argn(first_arg + 1)) != 0)
      ok = target != nullptr && !is_deleted(target);
    else
      ok = target != nullptr && !is_kind(target) && !is_deleted(target);
  }
  if (!ok) return -1;
  // Passes form->current and not origin, which may be null by now. After 10 or 11 fattr.prevfld$
  // therefore names the same field that is entered.
  enter_field(form, target, form->current);
  return 0;
}

int init_first_work() {
  FrmFormTable* t = table();
  form_desc* form = t != nullptr ? t->current : nullptr;
  if (form == nullptr) return -1;
  field_desc* f = first_on_page(form);
  if (f == nullptr) return -1;
  // The init functions set the current field directly and not through enter_field, so they do not
  // write the previous field's name or refuse input kinds.
  form->current = f;
  fld_to_prog(form, f);
  return 0;
}

int init_last_work() {
  FrmFormTable* t = table();
  form_desc* form = t != nullptr ? t->current : nullptr;
  if (form == nullptr || frm_first_field(form) == nullptr) return -1;
  // A tabbed form can have a last field on each page, so the whole list is walked and the final
  // match kept. Other forms rely on FLD_LAST.
  field_desc* f = nullptr;
  if (is_tabbed(form)) {
    for (field_desc* g = frm_first_field(form); g != nullptr; g = g->next)
      if (on_page(form, g)) f = g;
  } else {
    f = last_flagged(form);
  }
  if (f == nullptr || is_deleted(f)) {
    // On failure the form is left without a current field, so next.field and init.next return -1
    // until some call sets one.
    form->current = nullptr;
    return -1;
  }
  form->current = f;
  fld_to_prog(form, f);
  return 0;
}

int init_step_work(bool forward) {
  FrmFormTable* t = table();
  form_desc* form = t != nullptr ? t->current : nullptr;
  if (form == nullptr || form->current == nullptr) return -1;
  // Takes the plain list neighbour without looking at pages or flags. At either end the current
  // field stays as it is and -1 is returned, which lets a program loop until the result is not 0.
  field_desc* f = forward ? form->current->next : form->current->prev;
  if (f == nullptr) return -1;
  form->current = f;
  fld_to_prog(form, f);
  return 0;
}

// ---- Codes with their own work ---------------------------------------------------------

int goto_form_work(FrmFormTable* t, int code, int32_t arg) {
  // Comes first because the branches below replace t->current.
  keep_init(t);
  form_desc* first = form_at(t, 0);
  if (code == 30) {
    // On a tabbed first form the argument is a page number. With three tabs, goto.form(2) keeps
    // the form and sets form.curr to 2, while 4 falls through to the search by position.
    if (first != nullptr && is_tabbed(first) && arg >= 1 && arg <= qget_lval(Q_NRTABS)) {
      t->current = first;
      frm_to_prog(first);
      qput_lval(Q_FORM_CURR, arg);
      return 0;
    }
    // Set before the search, so when no form has that position the call returns -1 with this as
    // the current form. If it is null, only codes 1, 30 and 31 will work afterwards.
    t->current = first != nullptr && !first->by_name.empty() ? first : nullptr;
    form_desc* target = form_by_position(t, arg);
    if (target == nullptr) return -1;
    take_form(t, target);
    return 0;
  }
  if (code == 31) {
    if (first == nullptr) return -1;
    take_form(t, first);
    return 0;
  }
  // Not null here: form_control_work turns away code 32 when there is no current form.
  form_desc* cur = t->current;
  if (is_tabbed(cur)) {
    // Turning a page changes form.curr alone. On page 3 of 3 the call returns -1 and the page
    // stays.
    const int32_t next = qget_lval(Q_FORM_CURR) + 1;
    if (next > qget_lval(Q_NRTABS)) return -1;
    qput_lval(Q_FORM_CURR, next);
    return 0;
  }
  form_desc* next = form_at(t, index_of(t, cur) + 1);
  if (next == nullptr) return -1;
  take_form(t, next);
  return 0;
}

// The highest row of a multi-occurrence field (0 when none).
int multi_row(form_desc* form) {
  int m = 0;
  for (field_desc* f = frm_first_field(form); f != nullptr; f = f->next)
    if (f->rec.multioccur && f->rec.row > m) m = f->rec.row;
  return m;
}

void resize_form(proces_header* proc, form_desc* form, int rows, int cols) {
  // The stored height and width are one less than the rows and columns passed in. All old values
  // are read before anything changes, since the erasing below needs the old positions.
  const int h = form->height, w = form->width, m = multi_row(form);
  const int step = form->rec.step, occ = form->rec.occurnr;
  const int32_t win = form->window;
  if (is_screen_form(form)) {
    ops.move_cursor(win, h, 0);
    ops.write(win, "\x1B\x1E", 2);
    ops.clear_area(win, 0, w, h, 1);
    // The choice line and the prompt are blanked at their old places first, because their rows and
    // columns are shifted further down.
    const std::string choice_blank(form->choice_maxlen, ' ');
    if (!choice_blank.empty())
      frm_screen().print(win, form->choice_col, form->choice_row, 0, choice_blank.c_str(), static_cast<int>(choice_blank.size()));
    const special_slot& prompt = form->specials[5];
    if (prompt.present && prompt.width > 0) {
      const std::string blank(prompt.width, ' ');
      frm_screen().print(win, prompt.col, prompt.row, 0, blank.c_str(), static_cast<int>(blank.size()));
    }
    if (rows > h) {
      ops.resize_window(win, rows, cols);
      // First row below the last occurrence: with m 3, step 1 and 5 occurrences, rows 3 to 7 are
      // in use and the cursor goes to 8. The window is enlarged before this so that the added rows
      // exist.
      ops.move_cursor(win, m + step * occ, 0);
      for (int i = 0; i < rows - h - 1; ++i) ops.write(win, "\x1B\x18", 2);
    } else {
      // When shrinking, the sequences are written before the window is cut. Going from 10 rows to
      // 8, h is 9, so the cursor goes two rows above the first row below the occurrences and two
      // sequences are written.
      ops.move_cursor(win, step * occ + rows + m - h - 1, 0);
      for (int i = 0; i < h - rows + 1; ++i) ops.write(win, "\x1B\x17\x01", 3);
      ops.resize_window(win, rows, cols);
    }
  }
  // The shift is measured against the old full size. With h 9, a call for 12 rows gives dr 2.
  // Fields below the multi-occurrence rows and the choice line move by dr, and fields at or above
  // row m stay.
  const int dr = rows - h - 1, dc = cols - w - 1;
  for (field_desc* f = frm_first_field(form); f != nullptr; f = f->next)
    if (f->rec.row > m) f->rec.row = static_cast<uint8_t>(f->rec.row + dr);
  form->choice_row = static_cast<uint8_t>(form->choice_row + dr);
  form->choice_col = static_cast<uint8_t>(form->choice_col + dc);
  if (is_screen_form(form) && form->specials[5].present) {
    form->specials[5].col = static_cast<uint8_t>(form->specials[5].col + dc);
    // Relies on choice_row having been shifted above. The prompt shares that row and is drawn
    // again at its new place.
    form->specials[5].row = form->choice_row;
    print_special(proc, win, form->specials);
  }
  form->height = rows - 1;
  form->width = cols - 1;
  if (is_screen_form(form) && form->rec.rbox)
    frm_screen().runtime_box(win, (static_cast<int32_t>(form->rec.coba) * 16 + form->rec.cfba) * 256, form->rec.tbox);
  // The program gets the full counts, while the form keeps them less one.
  qput_lval(Q_FATTR_WIDTH, cols);
  qput_lval(Q_FATTR_HEIGHT, rows);
}

// The field at a window position (x column, y row, from 1).
int hit_test(form_desc* form, int32_t x, int32_t y, int32_t* id, int32_t* occurrence) {
  *id = 0;
  *occurrence = 0;
  // Occurrences lie step rows apart when rec.horizontal is set, and step columns apart otherwise.
  // Both branches turn the point into an occurrence index k from 0, with -1 for a miss.
  const int step = form->rec.step;
  for (field_desc* f = frm_first_field(form); f != nullptr; f = f->next) {
    const int occ = f->rec.multioccur ? form->rec.occurnr : 1;
    const int col = f->rec.col, row = f->rec.row, len = f->rec.maxlen;
    int k = -1;
    if (form->rec.horizontal) {
      // With row 4 and step 2, y 9 gives dy 4 and k 2, the third occurrence. y 8 gives dy 3, which
      // falls between two occurrences and misses. Step 0 is handled apart to avoid dividing by
      // zero.
      const int dy = y - 1 - row;
      if (x - 1 >= col && x - 1 <= col + len && dy >= 0) {
        if (step == 0)
          k = dy == 0 ? 0 : -1;
        else if (dy % step == 0)
          k = dy / step;
      }
    } else if (y - 1 == row && x - 1 >= col) {
      // With col 10, step 8 and maxlen 5, x 20 gives k 1 and lies inside the second occurrence. x
      // 18 gives k 0 but lies past column 15, in the gap, so the next line rejects it.
      k = step != 0 ? (x - 1 - col) / step : 0;
      if (!(x - 1 <= col + k * step + len)) k = -1;
    }
    // A point beyond the last occurrence is no hit. A field without multioccur has the single
    // index 0.
    if (k >= 0 && k < occ) {
      *id = f->rec.id;
      *occurrence = k + 1;
      return 1;
    }
  }
  return 0;
}

// The POINTER bit is masked out, so a string reached through a pointer counts as text as well.
bool arg_is_text(int k) { return (sym_kind(argn(k)) & ~POINTER) == STRING; }

std::string arg_text(int k) {
  // The buffer is shared by all calls, so the text is copied into a string before it is returned.
  static char buf[1024];
  buf[0] = '\0';
  _get_sval(argn(k), buf, sizeof buf, SVAL_NOWARN);
  std::string s = buf;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Takes a plain function pointer, so the lambdas passed in cannot capture and get the value to
// compare as their second parameter.
field_desc* field_where(form_desc* form, bool (*match)(const field_desc*, int32_t), int32_t value) {
  for (field_desc* f = frm_first_field(form); f != nullptr; f = f->next)
    if (match(f, value)) return f;
  return nullptr;
}

// The last field of code 9.
field_desc* last_field_target(form_desc* form) {
  // The first input kind on the page ends the search, so the answer is the field before it. If
  // that neighbour is on another page, the last match found so far stands.
  if (is_tabbed(form) && qget_lval(Q_FORM_CURR) != 0) {
    field_desc* found = nullptr;
    for (field_desc* f = frm_first_field(form); f != nullptr; f = f->next) {
      if (!on_page(form, f)) continue;
      if (is_kind(f)) {
        if (f->prev != nullptr && on_page(form, f->prev)) found = f->prev;
        break;
      }
      found = f;
    }
    return found;
  }
  for (field_desc* f = frm_first_field(form); f != nullptr; f = f->next) {
    // If the very first field is an input kind this gives null, and code 9 then returns -1.
    if (is_kind(f)) return f->prev;
    if (f->fflags & FLD_LAST || f->next == nullptr) return f;
  }
  return nullptr;
}

int form_control_work(int argc) {
  const int code = argc >= 1 ? get_lval(argn(1)) : 0;
  FrmFormTable* t = table();
  form_desc* cur = t != nullptr ? t->current : nullptr;
  // Codes 1, 30 and 31 find their form from the table alone, so they may run with no current form.
  // The others use cur without a further test.
  if (t == nullptr || (cur == nullptr && code != 1 && code != 30 && code != 31)) return -1;
  // An argument that was not passed reads as 0.
  auto arg_l = [&](int k) { return argc >= k ? get_lval(argn(k)) : 0; };

  // The switch mostly chooses a target, and the code after it does the move. Setting old_field to
  // null forces an entry even if the target is already current; allow_kind lets the move end on an
  // input kind.
  form_desc* target_form = cur;
  field_desc* old_field = cur != nullptr ? cur->current : nullptr;
  field_desc* target_field = old_field;
  bool allow_kind = false;

  switch (code) {
    case 1: target_form = form_at(t, 0); break;
    case 2: target_form = form_at(t, index_of(t, cur) - 1); break;
    case 3: target_form = form_at(t, index_of(t, cur) + 1); break;
    case 4:
      target_form = nullptr;
      // Goes by the flag and not by the place in the table. If more than one form has it, the
      // later one wins, and if none has it the call returns -1.
      for (auto& f : t->forms)
        if (f->last) target_form = f.get();
      break;
    case 5: target_form = form_by_position(t, arg_l(2)); break;
    case 6:
      target_field = first_on_page(cur);
      old_field = nullptr;
      break;
    case 7: return next_field_work(argc - 1, 2);
    case 8: {
      // The name in fattr.prevfld$ comes first, and the list neighbour is used only when that name
      // finds nothing.
      field_desc* f = frm_lookup(cur, qtext(Q_PREVFLD).c_str(), 2);
      if (f == nullptr) f = old_field != nullptr ? prev_form_field_in_list(old_field) : nullptr;
      target_field = f;
      break;
    }
    case 9: target_field = last_field_target(cur); break;
    case 19:
      // The position is stacked before the target is looked up, so a call that then returns -1
      // still leaves an entry for code 17 or 41 to take off.
      cur->saved.push_back({cur->current, qget_lval(Q_LAST_INPUT)});
      allow_kind = true;
      [[fallthrough]];
    case 10:
      // A text argument is a field name and a number is a rec.seqnr. The number 0 selects no field
      // and gives -1.
      if (argc >= 2 && arg_is_text(2)) {
        target_field = frm_lookup(cur, arg_text(2).c_str(), 2);
      } else {
        const int32_t n = arg_l(2);
        target_field = n == 0 ? nullptr
                              : field_where(cur, [](const field_desc* f, int32_t v) { return f->rec.seqnr == v; }, n);
      }
      old_field = nullptr;
      break;
    case 11: old_field = nullptr; break;
    // Target and old field stay equal, so nothing is entered and the result only tells whether a
    // live field is current.
    case 16: cur->saved.push_back({cur->current, qget_lval(Q_LAST_INPUT)}); break;
    case 17:
      if (cur->saved.empty()) {
        trace_nothing(code);
        break;
      }
      // Both values are read before pop_back, which destroys the entry.
      target_field = cur->saved.back().field;
      qput_lval(Q_LAST_INPUT, cur->saved.back().last_input);
      cur->saved.pop_back();
      old_field = nullptr;
      allow_kind = true;
      break;
    case 21: {
      const int32_t id = arg_l(2);
      target_field = id == 0 ? nullptr : field_where(cur, [](const field_desc* f, int32_t v) { return f->rec.id == v; }, id);
      old_field = nullptr;
      break;
    }
    case 22:
    case 23: return frm_mark_key(cpu.proc, arg_l(2), arg_l(3), code == 22);
    case 24: {
      int32_t id = 0, occ = 0;
      const int r = hit_test(cur, arg_l(2), arg_l(3), &id, &occ);
      if (argc >= 4) put_lval(argn(4), id);
      if (argc >= 5) put_lval(argn(5), occ);
      return r;
    }
    case 26: {
      const int32_t row = arg_l(2), col = arg_l(3);
      // The program counts rows and columns from 1, the window and the form from 0: a move to 1, 1
      // stores 0, 0.
      if (is_screen_form(cur)) ops.move_window(cur->window, row - 1, col - 1);
      cur->row = row - 1;
      cur->col = col - 1;
      qput_lval(Q_FATTR_ROW, row);
      qput_lval(Q_FATTR_COL, col);
      break;
    }
    case 27: resize_form(cpu.proc, cur, arg_l(2), arg_l(3)); break;
    case 28:
    case 29: {
      int width = 0, height = 0;
      if (ops.resize_event(cpu.proc, cur->window, &width, &height) != 1) return 0;
      return code == 28 ? width : height;
    }
    case 30:
    case 31:
    case 32: return goto_form_work(t, code, arg_l(2));
    case 34: return init_first_work();
    case 35: return init_step_work(true);
    case 36: {
      const int32_t uniq = arg_l(2);
      field_desc* found = nullptr;
      form_desc* home = nullptr;
      // rec.uniq is numbered across all forms, so each form is searched. Once a field is found,
      // the inner condition keeps the loops over later forms from running.
      for (auto& fm : t->forms)
        for (field_desc* f = frm_first_field(fm.get()); f != nullptr && found == nullptr; f = f->next)
          if (f->rec.uniq == uniq) {
            found = f;
            home = fm.get();
          }
      if (found == nullptr || is_deleted(found)) return -1;
      // Needed when the field is on another form: the change of form below takes its target from
      // target_form->current.
      home->current = found;
      target_form = home;
      target_field = found;
      old_field = nullptr;
      allow_kind = true;
      break;
    }
    case 39: return init_step_work(false);
    case 40: return init_last_work();
    case 41:
      if (cur->saved.empty())
        trace_nothing(code);
      else
        cur->saved.pop_back();
      break;
    // These codes do nothing of their own. They return 0 when the current field is live and -1
    // otherwise.
    case 12: case 13: case 14: case 15: case 18: case 20: case 25: case 33: case 37: case 38: break;
    default: return -1;
  }

  // A change of form.
  if (target_form != cur) {
    if (target_form == nullptr) return -1;
    form_win(target_form, 1);
    if (is_screen_form(target_form)) {
      ops.make_first_window(target_form->window);
      ops.set_option_mask(target_form->window, target_form->choice_mask, static_cast<int>(sizeof target_form->choice_mask));
    }
    if (cur != nullptr) {
      form_win(cur, 0);
      // Saved before frm_to_prog hands over the attributes of the new form.
      cur->init = qget_lval(Q_FATTR_INIT);
    }
    t->current = target_form;
    t->last_window = target_form->window;
    if (is_screen_form(target_form)) print_special(cpu.proc, target_form->window, target_form->specials);
    frm_to_prog(target_form);
    set_form_positions(t, target_form);
    if (field_desc* first = frm_first_field(target_form)) qput_sval(Q_FIRSTFLD, name_of(first));
    // The new form resumes at the field it was last on. If it has none, the form change stands but
    // the call returns -1.
    target_field = target_form->current;
    old_field = nullptr;
  }
  if (target_field == old_field) return target_field == nullptr || is_deleted(target_field) ? -1 : 0;
  if (target_field == nullptr || is_deleted(target_field) || (!allow_kind && is_kind(target_field))) return -1;
  enter_field(target_form, target_field, old_field);
  return 0;
}

int form_control(int argc) {
  const int code = argc >= 1 ? get_lval(argn(1)) : 0;
  trace("before", code);
  const int r = form_control_work(argc);
  trace("after ", code);
  // The outcome reaches the program through ret_lval; the C++ return value is 1 for success and
  // failure alike.
  ret_lval(r);
  return 1;
}

int next_field(int argc) {
  // Traced as code 7, since next.field and form.control(7) share their work.
  trace("before", 7);
  const int r = next_field_work(argc, 1);
  trace("after ", 7);
  ret_lval(r);
  return 1;
}

int init_first(int) { ret_lval(init_first_work()); return 1; }
int init_last(int) { ret_lval(init_last_work()); return 1; }
int init_next(int) { ret_lval(init_step_work(true)); return 1; }
int init_prev(int) { ret_lval(init_step_work(false)); return 1; }

}  // namespace

void frm_set_control_ops(const FrmControlOps* o) {
  // The struct is copied, so the caller need not keep it. Null puts the empty functions back, and
  // a partly filled struct is completed entry by entry below.
  ops = o != nullptr ? *o : kNoOps;
  if (ops.make_first_window == nullptr) ops.make_first_window = no_first;
  if (ops.set_option_mask == nullptr) ops.set_option_mask = no_mask;
  if (ops.move_window == nullptr) ops.move_window = no_move;
  if (ops.move_cursor == nullptr) ops.move_cursor = no_move;
  if (ops.write == nullptr) ops.write = no_write;
  if (ops.clear_area == nullptr) ops.clear_area = no_clear;
  if (ops.resize_window == nullptr) ops.resize_window = no_move;
  if (ops.resize_event == nullptr) ops.resize_event = no_event;
  if (ops.colour_on == nullptr) ops.colour_on = no_colour;
  if (ops.colour_off == nullptr) ops.colour_off = no_colour;
  if (ops.cursor_on == nullptr) ops.cursor_on = no_first;
  if (ops.refresh == nullptr) ops.refresh = no_first;
}

const FrmControlOps& frm_control_ops() { return ops; }

const char* frm_control_code_name(int code) { return code >= 0 && code <= 41 ? kCodeNames[code] : nullptr; }

// The names in the table are padded with blanks, and the padding is part of the result.
std::string frm_control_call_name(int code) {
  const char* n = frm_control_code_name(code);
  return n != nullptr ? std::string("form.control.") + n : std::string("form.control");
}

field_desc* next_form_field_in_list(field_desc* f) {
  if (f == nullptr) return nullptr;
  // A field with df_frmn 0 belongs to no page and takes its direct neighbour. Otherwise fields of
  // other pages are skipped, so the walk stays on one page.
  if (f->rec.df_frmn == 0) return f->next;
  for (field_desc* g = f->next; g != nullptr; g = g->next)
    if (g->rec.df_frmn == f->rec.df_frmn) return g;
  return nullptr;
}

field_desc* prev_form_field_in_list(field_desc* f) {
  if (f == nullptr) return nullptr;
  if (f->rec.df_frmn == 0) return f->prev;
  for (field_desc* g = f->prev; g != nullptr; g = g->prev)
    if (g->rec.df_frmn == f->rec.df_frmn) return g;
  return nullptr;
}

field_desc* frm_first_field(form_desc* form) {
  if (form == nullptr) return nullptr;
  if (form->head != nullptr) return form->head;
  if (form->emptied || form->fields.empty()) return nullptr;
  // Without a head, the start is found by walking back from the first stored field, because a
  // field may have been linked in before it.
  field_desc* f = &form->fields.front();
  while (f->prev != nullptr) f = f->prev;
  return f;
}

// Changes links only: by_name, FLD_LAST and the numbers stay as they were. Callers need
// frm_renumber_fields afterwards to get uniq and id in list order.
void frm_insert_field_after(field_desc* after, field_desc* field) {
  field->prev = after;
  field->next = after->next;
  if (after->next != nullptr) after->next->prev = field;
  after->next = field;
}

void frm_remove_field(field_desc* field) {
  if (field->prev != nullptr) field->prev->next = field->next;
  if (field->next != nullptr) field->next->prev = field->prev;
  // Clearing the links means a loop that removes fields must read next first. form->head is not
  // adjusted here.
  field->next = field->prev = nullptr;
}

void frm_renumber_fields(FrmFormTable* t) {
  if (t == nullptr) return;
  int32_t uniq = 0;
  for (auto& form : t->forms) {
    int32_t id = 0;
    for (field_desc* f = frm_first_field(form.get()); f != nullptr; f = f->next) {
      // uniq runs on over all forms while id starts again in each. With forms of 3 and 2 fields,
      // the second form gets uniq 4 and 5 but id 1 and 2. Codes 36 and 21 search by these numbers.
      f->rec.uniq = ++uniq;
      f->rec.id = ++id;
    }
  }
  t->unique_fields = uniq;
}

field_desc* frm_lookup(form_desc* form, const char* name, int mode) {
  if (form == nullptr || name == nullptr) return nullptr;
  auto it = form->by_name.find(name);
  if (it == form->by_name.end()) return nullptr;
  field_desc* f = it->second;
  // by_name holds one field per name, but on a tabbed form the name can occur on more than one
  // page. Mode 2 replaces the stored field with the one on the current page, or fails.
  if (mode == 2 && is_tabbed(form) && f->rec.df_frmn != qget_lval(Q_FORM_CURR)) {
    // The further fields of that name, for the one on the current page.
    f = nullptr;
    for (field_desc* g = frm_first_field(form); g != nullptr; g = g->next)
      if (std::strcmp(name_of(g), name) == 0 && g->rec.df_frmn == qget_lval(Q_FORM_CURR)) {
        f = g;
        break;
      }
    if (f == nullptr) return nullptr;
  }
  if (!(f->rec.flags & 0x01)) {
    if (mode == 1) {
      // Mode 1 wants the original and not a copy. The copies may form a ring, so the loop ends at
      // null or on coming back to the start.
      field_desc* g = f;
      do {
        if (!g->is_copy) return g;
        g = g->copy_next;
      } while (g != nullptr && g != f);
      return nullptr;
    }
    return f;
  }
  // With the flag set, fields of one name are told apart by element number. The sign is ignored,
  // so an element of -2 matches the value 2.
  const int32_t element = qget_lval(Q_ELEMENT);
  for (field_desc* g = frm_first_field(form); g != nullptr; g = g->next)
    if (std::strcmp(name_of(g), name) == 0 && std::abs(static_cast<int>(g->rec.element)) == element) return g;
  return nullptr;
}

// The functions are local to this unit and are reached through this table. extern is needed
// because a const array would otherwise have internal linkage.
extern const ExecBuiltin frm_control_builtins_rows[] = {
    {"form.control", form_control}, {"next.field", next_field}, {"init.first", init_first},
    {"init.last", init_last},       {"init.next", init_next},   {"init.prev", init_prev},
};
// Must be kept equal to the number of rows above.
extern const int frm_control_builtins_count = 6;
