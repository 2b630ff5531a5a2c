// The built-in rows of the forms, registered with the loop's registry.
#include "logic/mir/mir/forms/forms.h"

// Hands the built-in tables of the form modules to the registry in one call. Each table is
// declared here without a bound, so its size has to come from the matching count variable, which
// the defining module must keep in step with its rows.
extern const ExecBuiltin frm_load_builtins_rows[];
extern const int frm_load_builtins_count;
extern const ExecBuiltin frm_attr_builtins_rows[];
extern const int frm_attr_builtins_count;
extern const ExecBuiltin frm_option_builtins_rows[];
extern const int frm_option_builtins_count;
extern const ExecBuiltin frm_control_builtins_rows[];
extern const int frm_control_builtins_count;
extern const ExecBuiltin frm_fields_builtins_rows[];
extern const int frm_fields_builtins_count;
extern const ExecBuiltin frm_field_io_builtins_rows[];
extern const int frm_field_io_builtins_count;
extern const ExecBuiltin frm_menu_builtins_rows[];
extern const int frm_menu_builtins_count;

// A new group of built-ins needs both its pair of declarations above and a call here; without the
// call its names stay unregistered.
void forms_register_builtins() {
  exec_register_builtins(frm_load_builtins_rows, frm_load_builtins_count);
  exec_register_builtins(frm_attr_builtins_rows, frm_attr_builtins_count);
  exec_register_builtins(frm_option_builtins_rows, frm_option_builtins_count);
  exec_register_builtins(frm_control_builtins_rows, frm_control_builtins_count);
  exec_register_builtins(frm_fields_builtins_rows, frm_fields_builtins_count);
  exec_register_builtins(frm_field_io_builtins_rows, frm_field_io_builtins_count);
  exec_register_builtins(frm_menu_builtins_rows, frm_menu_builtins_count);
}
