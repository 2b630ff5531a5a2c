// What the files of the forms library share among themselves.
#pragma once

#include <string>

#include "logic/mir/mir/forms/forms.h"
#include "logic/mir/mir/forms/frm_file.h"

// The screen operations in force (never null members).
const FrmScreenOps& frm_screen();
// A text fitted into width display columns (VSSdisplay with the mode, at
// most max_bytes of it taken, at most out_size - 1 bytes out); a text that
// does not fit ends with the right overflow marker in its last column.
std::string frm_fit(const std::string& text, size_t max_bytes, int width, int mode, size_t out_size);

// Loads one form of the table: 0, or -1 (the reason is logged and sent).
// mode: the fast reader's mode (1 looks for a variant file first).
int frm_load_current(proces_header* proc, form_desc* form, bool show);
int frm_load_fast(proces_header* proc, form_desc* form, int mode);
// Opens and cuts a form or menu file; the failures are logged (a cut or a
// count past the data with the file and offset) and sent. Returns the
// parse result, or -9 when the file did not open ("{nofdlog}" paths are
// then not reported).
int frm_open_file(proces_header* proc, const char* path, FrmKind kind, int position, FrmFile* file);
// Fills a slot from a record prefix of a special.
void fill_special(form_desc* form, const FrmRecordItem& prefix, bool right_to_left);
// Sets the choice mask from a choice list (its first size - 1 codes) and
// from the form's own options.
void frm_set_choice_mask(form_desc* form, const std::vector<uint8_t>& choice);
// Decodes an option section into the form's own options.
void get_user_options(form_desc* form, const std::vector<uint8_t>& section);
// A field's name ("" for none).
const char* name_or_empty(const field_desc* f);
// Completes a field from the dictionary again (copies with a new domain).
void frm_complete_from_dictionary(form_desc* form, field_desc* f);
// The key code of a key text after escape processing.
uint16_t frm_key_code(const char* key);
// The session's language code (resource "language").
char frm_language();
// Whether the mask has the bit of an option code.
inline bool frm_mask_has(const uint8_t* mask, int code) {
  return code >= 0 && code < 256 && (mask[code / 8] & (1u << (code % 8))) != 0;
}
