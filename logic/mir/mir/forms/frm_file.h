// The parts of one form file, cut out of its bytes with every count and
// size checked: the header values, the form record, the choice list, the
// option section, the image, and the record prefixes with their records
// (for K50 and K60 the "flds" records and the "doma" section). The loaders
// decode the parts; nothing here knows about processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "logic/mir/mir/forms/frm_format.h"

struct FrmImageItem {
  uint8_t col, row, attr;
  std::string text;
  size_t at = 0;  // offset of its record in the file
};

struct FrmRecordItem {
  uint8_t row, col;       // low bytes of the prefix's row and column
  int16_t third;          // record length, or a special's colours
  uint8_t width, kind;    // 0 field, 'x' choice field, else a special
  std::vector<uint8_t> rec;  // the record and FRM_PAD zero bytes
  size_t at = 0;             // offset of its prefix in the file
};

struct FrmFile {
  uint8_t layout = FRM_CURRENT;
  form_header hdr{};
  int16_t third = 0;              // K50, K60
  int32_t entries = 0, entry_size = 0;  // K50, K60: S and E
  std::vector<uint8_t> form_record;     // and FRM_PAD zero bytes
  std::vector<uint8_t> choice;          // H5 bytes
  std::vector<uint8_t> options;         // H6 bytes
  std::vector<FrmImageItem> image;
  std::vector<FrmRecordItem> records;
};

// What did not fit, and where.
struct FrmFileError {
  size_t offset = 0;
  std::string what;
};

// Results of frm_parse.
enum : int {
  FRM_PARSE_OK = 0,
  FRM_PARSE_MAGIC = -1,       // wrong magic for the kind asked
  FRM_PARSE_BAD = -2,         // a cut or a count or size past the data
  FRM_PARSE_NO_FORM = -3,     // K50/K60 without a "form" section
};

// Kinds of frm_parse: a current-layout form, a form of the fast reader
// (K40, K50, K60 by the magic), a menu page.
enum class FrmKind { Current, Fast, Menu };

// Cuts a file into its parts; position_index chooses the window position
// pair (above 9: pair 0).
int frm_parse(const uint8_t* data, size_t size, FrmKind kind, int position_index, FrmFile* out, FrmFileError* error);

// The layout of a fast-reader magic (read as a signed 16-bit number), or
// -1 below 014003.
int frm_fast_layout(int32_t magic);

// The option section's entries (get_number_of_options walks them first; a
// form keeps at most 255). Returns the count, or -1 when an entry is cut
// by the section's end (error says where).
int get_number_of_options(const uint8_t* data, size_t size, FrmFileError* error);
