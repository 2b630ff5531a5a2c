// Forms of a session: the process's form table, loading the form files
// (read.form, read.fast.form), the form windows, the form and field
// attributes and their built-ins, and the options and choices of forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/forms/frm_format.h"

struct proces_header;

// One form of the session's form list.
struct FrmListEntry {
  std::string name;  // "f" and the 14-character form code
  int number;        // its position (1, 2, ...)
  char zoom;         // the position-index digit (preset fattr.ftype)
  char flag;         // the map digit
  bool last;
};

// The process's form table.
struct FrmFormTable {
  std::vector<std::unique_ptr<form_desc>> forms;  // first entry flagged first, last flagged last
  form_desc* current = nullptr;                    // the current form
  int32_t unique_fields = 0;                       // the counter of attr.uniq
  int32_t parent_window = 0;                       // parent of the form windows
  int32_t last_window = 0;                         // window of the form created last
  bool zoom_active = false;                        // act.zoom started a session; input takes its return
};

// Builds the process's form table from the session's form list (before
// any form is read); an empty list leaves the process without one.
void frm_init_form_table(proces_header* proc, const std::vector<FrmListEntry>& list);
// Frees the process's form table (a process end hook).
void frm_process_end(proces_header* proc);
FrmFormTable* frm_table(proces_header* proc);
// Calls each for every form of the process's table that was read
// (MirHooks::forms_read): its name, its description or "", and whether it
// is the current form.
void frm_forms_read(proces_header* proc, void (*each)(const char* name, const char* text, bool current, void* data),
                    void* data);

// The window operations of the forms on the display server. The character
// screens install them; until then every call does nothing and the new
// window is 0. Tests install recorders.
struct FrmScreenOps {
  int32_t (*newwin)(proces_header* proc, int32_t parent, int rows, int cols, int row, int col, int fg, int bg);
  void (*print)(int32_t window, int col, int row, int32_t attribute, const char* text, int length);
  void (*flush)();
  void (*runtime_box)(int32_t window, int32_t attribute, int type);
  void (*map)(int32_t window, int map);  // 1 map, 0 unmap
  void (*background)(int32_t window, int colour);
  void (*destroy)(int32_t window);
};
void frm_set_screen_ops(const FrmScreenOps* ops);  // null: the defaults

// Activates (flags bit 1) or deactivates a form's window; bit 4 forces.
void form_win(form_desc* form, int flags);
// Draws the special texts of a form into its window.
void print_special(proces_header* proc, int32_t window, const special_slot* specials);

// Binds a field to its program variable and sizes attr.imax and the
// previous value; with report set an unknown field is reported.
void create_domain_field_symbol(proces_header* proc, form_desc* form, field_desc* field, int report);
// Marks the search field of a form (bit 1 of attr.search).
void set_attr_search(proces_header* proc, form_desc* form);

// Attribute transfers by layout.
void attr_to_prog(const void* record, FrmTable table);
void frm_to_prog(form_desc* form);
void fld_to_prog(form_desc* form, field_desc* field);
// The output copy: the field with the P attributes of the program applied
// (texts of the copy live in arena).
field_desc prog_to_fld(const form_desc* form, const field_desc* field, FrmArena* arena);

// Form control (frm_control.cpp). The window operations it needs beyond
// FrmScreenOps go through FrmControlOps (frm_set_control_ops): the
// character screens install theirs; until then every call does nothing and
// no event is a resize event.
struct FrmControlOps {
  void (*make_first_window)(int32_t window);
  void (*set_option_mask)(int32_t window, const uint8_t* mask, int size);
  void (*move_window)(int32_t window, int row, int col);
  void (*move_cursor)(int32_t window, int row, int col);
  void (*write)(int32_t window, const char* bytes, int length);
  void (*clear_area)(int32_t window, int row, int col, int rows, int cols);
  void (*resize_window)(int32_t window, int rows, int cols);
  // 1 with the event's width and height when the process's current event
  // is a resize event of the window, else 0.
  int (*resize_event)(proces_header* proc, int32_t window, int* width, int* height);
  // Colour attribute bits on (off) over count positions from row, col.
  void (*colour_on)(int32_t window, int row, int col, int count, int32_t attribute);
  void (*colour_off)(int32_t window, int row, int col, int count, int32_t attribute);
  void (*cursor_on)(int32_t window);
  void (*refresh)(int32_t window);
};
void frm_set_control_ops(const FrmControlOps* ops);  // null: the defaults

// The code names of form.control, blank-padded to 18 ("?(13)" for codes
// without a name); null outside 0..41.
const char* frm_control_code_name(int code);
// The name of a form.control call with a code: "form.control." and the
// padded code name for 0..41, "form.control" otherwise.
std::string frm_control_call_name(int code);

// Field lists. Neighbours within the same attrdf.frmn (any field when 0),
// and the plain neighbours.
field_desc* next_form_field_in_list(field_desc* field);
field_desc* prev_form_field_in_list(field_desc* field);
field_desc* frm_first_field(form_desc* form);
void frm_insert_field_after(field_desc* after, field_desc* field);
void frm_remove_field(field_desc* field);
// attr.uniq over the session and attr.id within each form, in list order.
void frm_renumber_fields(FrmFormTable* table);
// The field of a name (mode 1: never a copy; mode 2: of the current tab
// page on tabbed forms), or null.
field_desc* frm_lookup(form_desc* form, const char* name, int mode);
// The window operations in force (never null members).
const FrmControlOps& frm_control_ops();
// Sets attr.currkey of the fields of a table key in every form (1 on, 0
// off): 0, -1 when the table id is unknown, -2 when the table has no such
// key (form.control codes 22 and 23).
int frm_mark_key(proces_header* proc, int32_t table_id, int32_t key, bool on);

// Field input and output (frm_field_io.cpp). The place of a field in the
// occurrence actual.occ; its value as shown; printing it (override 0: its
// own colours) fitted into attr.maxlen columns. The printed value becomes
// the field's previous value; `shown` is the output copy printed in its
// place (null: the field as stored).
void frm_field_position(const form_desc* form, const field_desc* field, int* row, int* col);
std::string frm_field_text(const field_desc* field);
void frm_print_field(form_desc* form, field_desc* field, int32_t override_attribute, const field_desc* shown = nullptr);
// The request for the field editor: the current text, the mode string into
// *mode; *changed when an empty value was replaced by the previous or the
// default value.
std::string frm_prepare_input(form_desc* form, field_desc* field, std::string* mode, bool* changed);
// Stores the text the editor returned: 0, or -1 when a check failed (its
// message shown, the variable unchanged). attr.changed becomes 1 on a change.
int frm_store_input(form_desc* form, field_desc* field, const char* typed, bool offered_change);

// The option vocabulary of the installation (lib/dtopt<language>).
// 0, or -1 when the file cannot be opened (the name is in *file).
int read_from_dd(char language, std::string* file);
int key_to_option(int category, int key);
int option_to_key(int category, int option);
int is_option_on(proces_header* proc, int category, int option);
const char* get_text(int n);
// The lookups of a choice field: a mask is a form's choice mask (one bit
// per option number), null for none. Input codes: the option of a key; -2
// when the mask does not enable it; -1 for an unknown key.
int key_to_form_option(const form_desc* form, int key);
int cmp_inp_code(int category, int key, const uint8_t* mask);
int cmp_frm_inp_code(const form_desc* form, int key, const uint8_t* mask);
// 1 when the set has the option and the mask (when given) enables it.
int bool_opt_on(int category, int option, const uint8_t* mask);
int bool_frm_opt_on(const form_desc* form, int option, const uint8_t* mask);
// 0 for a negative bit or one a given mask does not set, else 1.
int test_option(int bit, const uint8_t* mask);
// 1 without a mask or when the mask sets the bit.
int bool_choice_on(int bit, const uint8_t* mask);
// The key codes (1 to 127) of the options the mask enables, in item order;
// without a mask the set's whole key string. The text stays valid until
// the next question of another mask.
const char* get_inp_opts(int category, const uint8_t* mask);
const char* get_frm_inp_opts(const form_desc* form, const uint8_t* mask);
// One line of kOptionLine bytes per option whose key the mask enables
// (description and second text, "%-23.23s%-13.13s", NUL-padded), at most
// max_lines of them; the number of lines.
inline constexpr int kOptionLine = 40;
int options_line(int category, const uint8_t* mask, char* buffer, int max_lines);
// The language table's answer for a language: 1 written right to left,
// 0 not, -1 when the table cannot be read. The row read is a seam until
// the client's row actions land: unset, the table cannot be read.
using FrmBidiRowRead = int (*)(char language, int* right_to_left);  // 0 found, 1 not found, -1 no table
void frm_set_bidi_row_read(FrmBidiRowRead read);
int VSSislang_bidi(char language);
// The user type (1 or 2 grant the guarded options); default 0.
void frm_set_user_type(int (*user_type)());

// The current form's current field's name into name (size bytes): 0, or
// -1 without a current form or field (MirHooks::current_field).
int frm_current_field_name(char* name, size_t size);

// Shows (1) or hides (2) the window of the process's current form
// (MirHooks::form_window).
void frm_current_form_window(proces_header* proc, int state);

// Whether run-time measuring is on (read.fast.form then runs its run timer
// "read.fast.form"); null: off.
void frm_set_measuring(int (*on)());

// Registers the built-ins of the forms (the shell, at start).
void forms_register_builtins();
