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
};

// Builds the process's form table from the session's form list (before
// any form is read); an empty list leaves the process without one.
void frm_init_form_table(proces_header* proc, const std::vector<FrmListEntry>& list);
// Frees the process's form table (a process end hook).
void frm_process_end(proces_header* proc);
FrmFormTable* frm_table(proces_header* proc);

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
// Makes a field of a form the current one and hands its attributes over
// by layout, as the field control will (tests until it lands).
int frm_make_current_for_test(proces_header* proc, int form_index, int field_index);

// The option vocabulary of the installation (lib/dtopt<language>).
// 0, or -1 when the file cannot be opened (the name is in *file).
int read_from_dd(char language, std::string* file);
int key_to_option(int category, int key);
int option_to_key(int category, int option);
int is_option_on(proces_header* proc, int category, int option);
const char* get_text(int n);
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

// Whether run-time measuring is on (read.fast.form then runs its run timer
// "read.fast.form"); null: off.
void frm_set_measuring(int (*on)());

// Registers the built-ins of the forms (the shell, at start).
void forms_register_builtins();
