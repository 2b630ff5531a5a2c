// Compiled form files: the bytes of the four layouts (current, K40, K50,
// K60), the record-layout tables through which every form, field and
// domain-extension record is decoded, and the in-memory records decoding
// fills (form_desc, field_desc, option_item). The loaders (frm_load.cpp)
// and the attribute transfers (frm_attr.cpp) work from the same tables.
//
// Every number in a form file is big-endian.
//
// Header of current-layout forms, K40 forms and menu pages (56 bytes):
//   OFFSET SIZE MEANING
//        0    2 magic (014003 current, 014003..015000 K40, 044003 menu)
//        2    2 window rows - 1            4  2 window columns - 1
//        6    2 H3 form record length      8  2 H4 K40 block length
//       10    2 H5 choice list length     12  2 H6 option section length
//       14    2 H7 number of field records
//       16   40 ten {i16 row, i16 column} window positions
// Current body: form record (H3 <= 512), choice list (H5), option section
// (H6), image {col, row, attribute, length L, L bytes} up to L = 0, then
// record prefixes {i16 row, i16 col, i16 length or colours, byte width,
// byte kind} each followed by its record (kind 0 field, 'x' choice field;
// any other kind is a special without a record).
// K40 body: form record, choice list, option section, H4 block, image
// {3 bytes, byte L, 1 byte, L bytes} up to L = 0, record prefixes.
// K50 (015001..016000) and K60 (016001..077777):
//        0    2 magic                      2  2 S directory entries
//        4    2 E entry size (>= 12)       6  2 third header value
//        8  S*E directory {4-byte tag, i16 count, i16 unused, i32 size, E-12 unused}
//   then the sections back to back in directory order: "form" (62 unused
//   bytes, then the form record), "flds" (count x {i16 L, L bytes}),
//   "doma" (one {i16 L, extension} per field with an empty domain name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "general/lib/yy_1/yy_expr.h"

struct Symbol;
struct dd_column;
struct dd_domain;

// Magic numbers and layouts.
enum : int {
  FRM_MAGIC_CURRENT = 014003,
  FRM_MAGIC_K40_LAST = 015000,
  FRM_MAGIC_K50_LAST = 016000,
  FRM_MAGIC_MENU = 044003,
  FRM_HEADER_SIZE = 56,
  FRM_PREFIX_SIZE = 8,
  FRM_MAX_FORM_RECORD = 512,
  FRM_MAX_FIELD_RECORD = 1024,
  FRM_K5_FORM_SKIP = 62,
  FRM_PAD = 8,  // zero bytes behind every record read
};
enum : uint8_t { FRM_K40 = 0, FRM_MENU_PAGE = 1, FRM_CURRENT = 2, FRM_K50 = 3, FRM_K60 = 4 };

// The seven encodings of an item.
enum class FrmEnc : uint8_t {
  Text,       // characters and a NUL: a copy (or the shared empty text)
  FixedText,  // as Text, copied into an array member
  Byte,       // 1 byte
  I16,        // 2 bytes, signed
  DecByte,    // decimal digits and a NUL, into a byte member
  DecI32,     // decimal digits and a NUL, into a 32-bit member
  I32,        // 4 bytes
};

// Transfer flags of a table entry.
enum : uint8_t {
  FRM_G = 1,  // member -> attribute variable when attributes are handed over
  FRM_W = 2,  // attribute variable -> member (put.attrs)
  FRM_P = 4,  // the variable overrides the member in the output copy
};

// One entry of a record-layout table.
struct layout_entry {
  uint16_t offset;  // of the member in its record
  FrmEnc enc;       // in the file, and the member's kind
  bool present;     // false: consumes no bytes (a text member becomes "")
  uint8_t flags;    // FRM_G | FRM_W | FRM_P
  int16_t slot;     // quick-access slot of the attribute variable, 0 none
  uint8_t size;     // FixedText: the array's bytes
  const char* name; // the attribute variable (or the member) for messages
};

// The form record's members (decoded by the form tables).
struct FrmFormRecord {
  const char* descr;
  const char* shde;
  const char* dsdo;
  const char* udate;
  const char* version;
  uint8_t ftype, horizontal, occurnr, step;
  uint8_t rbox, tbox, cfba, coba, cosa, cfbn, cobn, cosn;
  uint8_t ocdb;
  uint8_t unnamed[4];
  int32_t seqno;
};

// The field record's members (field tables and extension tables).
struct FrmFieldRecord {
  uint8_t row, col;
  const char* name;
  int16_t element;
  const char* descr;
  char domain[15];
  uint8_t type_letter, conv, adju, inpfld;
  const char* ille;
  const char* lega;
  const char* rang;
  const char* inpc;
  const char* nowait;
  const char* deflt;
  const char* oformat;
  const char* formadd;
  int16_t minlen;
  uint8_t difl;
  int16_t maxlen, digv;
  uint8_t multioccur, zoomcode;
  const char* zoomsession;
  const char* zoomreturn;
  uint8_t formpos, dorp, wait;
  const char* message;
  const char* cmes;
  uint8_t mgui, prop, cf, echo, color, seqnr;
  const char* divf_text;  // K40's attr.divf$
  int32_t divf;
  uint8_t rndm, mxdl;
  int16_t diga;
  const char* itfo;
  const char* domm;
  const char* refpath;
  uint8_t mandatory, sttp;
  int16_t df_grpi, df_next, df_chld, df_pare;
  uint8_t df_byte[15];  // attrdf.fwup .. attrdf.colu
  const char* df_icon;
  uint8_t df_hght, df_view, df_yesv;
  const char* df_srch;
  uint8_t df_link, df_cnst, df_able, zoomindex, df_misc_b;
  int16_t df_misc_sh;
  const char* df_misc_str;
  uint8_t df_adju;
  uint8_t inpfld2;
  const char* enum_mask;
  const char* format_addition;
  int32_t search, bitset_mask, id;
  uint8_t type, dbase;
  int32_t imax, tab, currkey, permission, uniq, flags;
  int32_t df_col, df_posi, df_frmn, df_orig;
};

// Texts of one form: copies that live as long as the form.
class FrmArena {
 public:
  const char* copy(const char* text, size_t n);
  char* alloc(size_t n);  // zero-filled
 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
};

struct option_item {
  const char* descr;
  const char* second;
  const char* third;
  uint16_t key;
  uint16_t option;
  uint8_t a, b, c;
};

struct special_slot {
  bool present;
  uint8_t row, col;
  uint8_t background, foreground;
  uint8_t width;
};

// Field flags.
enum : uint8_t {
  FLD_FIRST = 1,
  FLD_INPUT_KIND = 2,  // input kind 2 or 3 in the file
  FLD_LAST = 4,
  FLD_DELETED = 8,
};

struct field_desc {
  FrmFieldRecord rec;
  field_desc* next;
  field_desc* prev;
  field_desc* copy_next;  // the ring of copies (itself when never copied)
  bool is_copy;
  Symbol* sym;         // the field's program variable
  dd_column* column;   // its dictionary column, or null
  dd_domain* domain;   // its domain, or null
  int32_t prev_l;      // the previous value
  double prev_d;
  char* prev_text;     // types 6 and 14: attr.imax + 1 bytes
  YyHandle inpc_expr, deflt_expr, formadd_expr, rang_expr;
  uint8_t fflags;      // FLD_*
};

struct option_set {
  std::vector<option_item> items;
  std::string title;
  std::string keys;  // the key codes, one character each
};

// One saved position of a form (form.control s.frm.stat).
struct FrmSavedPosition {
  field_desc* field;
  int32_t last_input;
};

struct form_desc {
  char name[16];
  int position;  // in the session's form list (1, 2, ...)
  bool first, last;
  bool map;      // mapped and unmapped with activation
  uint8_t layout;
  FrmFormRecord rec;
  int16_t third;  // K50, K60
  int32_t height, width, row, col;  // rows - 1, columns - 1, from 0
  int32_t init;
  special_slot specials[6];
  // The choice field.
  uint8_t choice_row, choice_col, choice_dorp, choice_cf, choice_color, choice_maxlen, choice_zoomcode;
  YyHandle choice_deflt;
  const char* choice_message;
  const char* choice_zoomsession;
  Symbol* choice;
  // One bit per option code 0..255 (byte code / 8, bit code % 8).
  uint8_t choice_mask[32];
  option_set options;  // the form's own options
  int32_t window;      // current layout: its character window
  std::vector<field_desc> fields;
  field_desc* current;
  std::unordered_map<std::string, field_desc*> by_name;
  FrmArena arena;
  std::vector<FrmSavedPosition> saved;  // the stack of saved positions, top at the back
  field_desc* head = nullptr;           // first of the list once fields were deleted (else fields.front())
  bool emptied = false;                 // every field deleted
  std::vector<std::unique_ptr<field_desc>> copies;  // fields added by copy.form.field
  ~form_desc();  // frees the compiled expressions
};

// The ten header values of one file (H1, H2 already plus 1), and the
// loaded domain section of K50 and K60.
struct form_header {
  int32_t magic, h1, h2, h3, h4, h5, h6, h7, row, col;
  std::vector<uint8_t> doma;
  size_t doma_at;  // next extension
  uint16_t doma_count;
};

// The layout tables.
struct FrmTable {
  const layout_entry* entries;
  int count;
};
FrmTable frm_form_table(uint8_t layout);
FrmTable frm_field_table(uint8_t layout);
// K50, K60: the domain extension's table.
FrmTable frm_ext_table(uint8_t layout);
// The entry of a table with that slot, or null.
const layout_entry* frm_entry_by_slot(FrmTable table, int slot);

// Where the texts of a decode go: a form's arena, or a caller's scratch
// buffer (menus), each text behind the previous one.
struct FrmTextSink {
  FrmArena* arena = nullptr;
  char* scratch = nullptr;
  size_t scratch_size = 0;
  size_t scratch_used = 0;
};

// Fills record from raw (size bytes) in table order. Items past the end of
// the bytes decode as empty texts and zeros, as if the record were followed
// by zero bytes; returns the bytes consumed (at most size).
size_t fill_struct(void* record, const layout_entry* table, int count, const uint8_t* raw, size_t size,
                   FrmTextSink* texts);
