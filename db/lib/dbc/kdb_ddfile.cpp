// Table dictionary files: the reader that turns the file of one table into
// its dd_table (columns, keys, relations, references, check ranges), the
// loading of a table on first use (from the shared dictionary store when it
// holds the table, else from the file), and the line counting of the files.
//
// Both dictionary files are text, one item a line (CR LF or LF):
//
//   POSITION   SIZE   MEANING
//   1          1      record letter: D domain, F column, I key, L relation,
//                     R reference list, A check list, S extra column list;
//                     the rest of a record line is not read
//   1          1      ':' on an attribute line of the record above
//   2-5        4      attribute key (only the letters the reader tests count)
//   6          1      separator
//   7-         rest   value (a domain's name attribute: its name from 9 on)
//
// Lists of column names in a value take 17 characters a name (the last may
// be shorter), stripped of trailing blanks. Numbers are a leading decimal.
// A table file ("F_BRDD:d<table>") holds, in this order: restriction texts
// (:R..U update, :R..D delete), D records (skipped), one F record per
// column, one I record per key, L relations, an R record with the
// to-reference lines (:R..., referencing column at 7-23, mode text at 24-28),
// an A record with the checked columns and an S record with extra columns.
// Lines of a table file hold at most 8191 characters.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/kdb_dd_int.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/shm/al_shmstore.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace kdb_dd {

// Loads the dictionary record of a table by name and keeps it for later calls. ddtable answers
// from the tables already loaded, then tries the shared store, and last reads the text file
// through read_stream, split_lines and TableReader. The reader goes through the lines once with a
// cursor; it must have all columns collected, sorted and placed before keys, relations and check
// ranges can point at them. Results are reported as null or -1, mostly with kdb_errno and a log
// line, and a refused file has its memory blocks dropped. The global State carries the mode, the
// block list of the running load and the mark that something came from a new dictionary.
bool read_stream(AlStream* stream, std::string* text) {
  char buffer[4096];
  for (;;) {
    int n = sread_blok(buffer, sizeof buffer, stream);
    // The text read before a failure stays in the caller's string, so the result must be tested
    // before the text is used.
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buffer, static_cast<size_t>(n));
    if (text->size() > 64u * 1024 * 1024) return false;  // no dictionary file is that large
  }
}

// Cuts the text at newlines and drops one CR before each. A last line without a newline counts
// too, and an empty text gives no lines. A line that is too long is still kept whole; it is merely
// noted, and the caller decides whether that matters.
void split_lines(const std::string& text, size_t max_length, Lines* out) {
  out->lines.clear();
  out->max_length = max_length;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    size_t next = end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos) end = text.size();
    size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    // The length is measured without the CR. Just the first long line is noted, numbered from 1:
    // the line itself is not yet in the list, hence the + 1.
    if (stop - start > max_length && !out->too_long) {
      out->too_long = true;
      out->too_long_line = out->lines.size() + 1;
    }
    out->lines.emplace_back(text, start, stop - start);
    start = next;
  }
}

namespace {

bool is_attr(const std::string& l) { return !l.empty() && l[0] == ':'; }
// Character at a 1-based position of the line, 0 past its end.
char at(const std::string& l, size_t position) { return position <= l.size() ? l[position - 1] : '\0'; }
// Compares from position 2 on, so "REF" covers positions 2 to 4 and leaves position 5 to the
// caller. A line that ends early fails, since at gives 0 there.
bool key_is(const std::string& l, const char* letters) {
  for (size_t i = 0; letters[i]; ++i)
    if (at(l, i + 2) != letters[i]) return false;
  return true;
}
// A line that opens a reference. With 'M' at position 5 the line carries the mode of a reference
// already opened and must not be counted.
bool is_refr(const std::string& l) { return is_attr(l) && key_is(l, "REF") && at(l, 5) != 'M'; }

}  // namespace

// Counts records or attribute lines from a given line on, following one of four fixed patterns;
// any other pattern gives 0. The table reader sizes its arrays by these counts, so the rules here
// must match those of its reading loops.
int count_lines(const std::vector<std::string>& lines, size_t from, const char* pattern) {
  int count = 0;
  size_t i = from;
  // Column records followed by key records, as one sum. A column after the first key, or any other
  // record, ends the count: F, F, I, L gives 3.
  if (std::strcmp(pattern, "F;I") == 0) {
    char phase = 'F';
    for (; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      if (is_attr(l)) continue;
      char r = at(l, 1);
      if (r == phase) {
        ++count;
      } else if (phase == 'F' && r == 'I') {
        phase = 'I';
        ++count;
      } else {
        break;
      }
    }
  } else if (std::strcmp(pattern, "F,REFR") == 0) {
    // Counts the references under the column records and stops at the first record of another
    // kind.
    for (; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      if (!is_attr(l) && at(l, 1) != 'F') break;
      if (is_refr(l)) ++count;
    }
  } else if (std::strcmp(pattern, "REFC") == 0) {
    for (; i < lines.size(); ++i)
      if (is_attr(lines[i]) && key_is(lines[i], "REFC")) ++count;
  } else if (std::strcmp(pattern, "D") == 0) {
    for (; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      if (is_attr(l)) continue;
      if (at(l, 1) != 'D') break;
      ++count;
    }
  }
  return count;
}

// ---- Values ---------------------------------------------------------------

std::string value_of(const std::string& l, size_t position) {
  return l.size() >= position ? l.substr(position - 1) : std::string();
}

std::string rstrip(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// Skips blanks, takes one sign and then digits up to the first other character; a text without
// digits gives 0.
int32_t number_of(const std::string& v) {
  size_t i = 0;
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  int64_t n = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    n = n * 10 + (v[i] - '0');
    // Held one above INT32_MAX, so that further digits cannot overflow the 64-bit sum while the
    // smallest negative number is still reached: -2147483648 stays as it is, and 2147483648 is
    // clamped to 2147483647.
    if (n > INT32_MAX) n = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) n = -n;
  return static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
}

// Takes the value in fixed slots, so a name is found by its place and not by a separator. A value
// of 40 characters gives slots of 17, 17 and 6; a blank slot is left out, and blanks around a name
// are removed.
std::vector<std::string> name_slots(const std::string& v) {
  std::vector<std::string> out;
  for (size_t i = 0; i < v.size(); i += DD_COLUMN_NAME_LEN) {
    std::string name = rstrip(v.substr(i, DD_COLUMN_NAME_LEN));
    size_t b = name.find_first_not_of(' ');
    if (b == std::string::npos) continue;
    out.push_back(name.substr(b));
  }
  return out;
}

// A text that does not fit is cut, and the result is terminated for any size above 0.
void copy_text(char* out, size_t size, const std::string& text) { std::snprintf(out, size, "%s", text.c_str()); }

}  // namespace kdb_dd

using namespace kdb_dd;

int count_items(AlStream* stream, const char* pattern) {
  if (!stream || !pattern) return 0;
  // Counting starts at the stream's present position, and that position is restored even when
  // reading fails, so the caller can go on reading the counted items.
  int32_t position = stream_stell(stream, 0);
  std::string text;
  bool ok = read_stream(stream, &text);
  sseek(stream, position, SEEK_SET);
  if (!ok) return 0;
  Lines lines;
  split_lines(text, 511, &lines);
  return count_lines(lines.lines, 0, pattern);
}

namespace kdb_dd {
namespace {

// What the reader keeps of a column besides its record.
struct ColumnText {
  std::string default_text;
  std::vector<std::string> children;
  bool combined = false;
};

// Fills one dd_table from the lines of its file; an object serves for a single read(). It keeps
// references to the lines and the file name, so both must outlive it. The cursor i_ moves forward
// only, and each reading step leaves it on the first line it did not use. After a failure the
// table is half filled and must not be used.
class TableReader {
 public:
  TableReader(dd_table* table, const char* file, const std::vector<std::string>& lines)
      : t_(table), file_(file), lines_(lines) {}
  int read();

 private:
  int fail(int code, const char* keyword, const char* format, ...) __attribute__((format(printf, 4, 5)));
  bool record(char letter) const { return i_ < lines_.size() && !is_attr(lines_[i_]) && at(lines_[i_], 1) == letter; }
  bool attr() const { return i_ < lines_.size() && is_attr(lines_[i_]); }
  int read_columns();
  int end_column(dd_column* c, ColumnText* text, int from_first);
  int finish_columns();
  int resolve_combined(int index);
  int read_keys();
  bool outside_row(const dd_column* c, int depth) const;
  int read_relations();
  int read_to_references();
  int read_name_list(std::vector<dd_column*>* out);
  int make_check_ranges(bool from_list);
  // Looks for the part after the point, so the table part of the given name is not compared.
  // Usable only after finish_columns has filled the column array.
  dd_column* column_by_name(const std::string& name) const { return search_column(t_, column_part(name.c_str())); }

  dd_table* t_;
  const char* file_;
  const std::vector<std::string>& lines_;
  size_t i_ = 0;
  // Columns that are not stored move it on as well, so it can end beyond the stored row length.
  int32_t total_ = 0;  // running offset
  int ncolumns_read_ = 0;
  // Columns plus keys plus 2, fixed before the first column is read; the number of keys is later
  // derived from it.
  int nallocated_ = 0;
  std::vector<dd_column> columns_;
  std::vector<ColumnText> texts_;
  // The default row under construction, copied to the table once its length is known.
  std::vector<unsigned char> row_;
  int nfrom_allocated_ = 0;
  std::vector<std::vector<std::string>> child_names_;  // by position in the sorted array
  // Resolution of combined columns, by position: 0 not yet, 1 under way, 2 done;
  // the stored columns each one stands for and its nesting depth.
  std::vector<char> resolved_;
  // Index columns are not resolved through these arrays; read_keys gives them their children
  // later.
  std::vector<int> leaves_;
  std::vector<int> nesting_;
};

// Returns -1 in every case, so a caller can return its result directly. Code 0 leaves kdb_errno as
// it was.
int TableReader::fail(int code, const char* keyword, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (code) kdb_errno = code;
  log_mesg(kSource, __LINE__, keyword, 0, "%s (%s)", text, file_);
  return -1;
}

// Returns 0, or -1 at the first error. The order of the steps is fixed by the file and by need:
// keys look up finished columns, and the check ranges need the reference counters and the checked
// flags.
int TableReader::read() {
  row_.assign(DD_MAX_ROWLENGTH + 8, 0);
  // 1. Restriction texts, then domain records, which are skipped.
  for (; attr(); ++i_) {
    const std::string& l = lines_[i_];
    if (at(l, 2) == 'R' && at(l, 5) == 'U')
      copy_text(t_->update_restriction, sizeof t_->update_restriction, rstrip(value_of(l, 7)));
    if (at(l, 2) == 'R' && at(l, 5) == 'D')
      copy_text(t_->delete_restriction, sizeof t_->delete_restriction, rstrip(value_of(l, 7)));
  }
  // The domains are passed over here because columns name theirs, and read_columns fetches them
  // through read_domain_list.
  while (record('D'))
    for (++i_; attr(); ++i_) {
    }
  if (!record('F'))
    return fail(KDB_E_CORRUPT_DD, "Read ddtable", "table %s: line %zu: a column (F) record expected", t_->name, i_ + 1);
  if (read_columns() != 0 || finish_columns() != 0 || read_keys() != 0) return -1;
  if (read_relations() != 0 || read_to_references() != 0) return -1;
  t_->refcntu = search_column(t_, "Refcntu");
  t_->refcntd = search_column(t_, "Refcntd");
  bool from_list = false;
  if (record('A')) {
    ++i_;
    std::vector<dd_column*> checked;
    if (read_name_list(&checked) != 0) return -1;
    for (dd_column* c : checked) c->flags |= DD_COL_CHECKED;
    // A list of which no name is found counts as no list, and the check ranges then follow the
    // general rule.
    from_list = !checked.empty();
  }
  if (make_check_ranges(from_list) != 0) return -1;
  if (record('S')) {
    ++i_;
    std::vector<dd_column*> extra;
    if (read_name_list(&extra) != 0) return -1;
    // One element more than the names, for the closing null. It is not written here, so this and
    // the other pointer lists rely on alloc_array returning zeroed memory.
    t_->extra = alloc_array<dd_column*>(static_cast<int32_t>(extra.size()) + 1);
    if (!t_->extra) return fail(KDB_E_CORRUPT_DD, "Read ddtable", "table %s: out of memory", t_->name);
    std::copy(extra.begin(), extra.end(), t_->extra);
  }
  return 0;
}

// Reads the column records in file order. References go straight into the table, while columns
// wait in columns_ until their final order is known.
int TableReader::read_columns() {
  int ncolumns_and_keys = count_lines(lines_, i_, "F;I");
  int nfrom = count_lines(lines_, i_, "F,REFR");
  // The number of columns ends up in a 16-bit signed field; the 2 stands for the two columns that
  // finish_columns adds in any case.
  if (ncolumns_and_keys + 2 > INT16_MAX)
    return fail(KDB_E_CORRUPT_DD, "Read ddtable", "table %s: too many columns", t_->name);
  nallocated_ = ncolumns_and_keys + 2;
  nfrom_allocated_ = nfrom;
  t_->from_refs = alloc_array<dd_ref_from>(std::max(nfrom, 1));
  if (!t_->from_refs) return fail(KDB_E_CORRUPT_DD, "Read ddtable", "table %s: out of memory", t_->name);
  while (record('F')) {
    dd_column c{};
    ColumnText text;
    int depth = 1;
    // Remembers where this column's references begin. Their from_name is filled in end_column,
    // when the name is known wherever its line stood.
    int from_first = t_->nfrom;
    dd_ref_from* last_ref = nullptr;
    for (++i_; attr(); ++i_) {
      const std::string& l = lines_[i_];
      std::string v = value_of(l, 7);
      switch (at(l, 2)) {
        case 'N': {
          std::string name = rstrip(v);
          // A full name is the table name of 8 characters, a point and at least one character
          // more, hence the minimum of 10.
          if (name.size() < 10 || name.size() > DD_COLUMN_NAME_LEN || name[8] != '.')
            return fail(KDB_E_CORRUPT_DD, "Read ddtable", "table %s: line %zu: invalid column name '%s'", t_->name,
                        i_ + 1, name.c_str());
          copy_text(c.name, sizeof c.name, name);
          // A default given before the name line is dropped, so it has to follow the name.
          text.default_text.clear();
          break;
        }
        case 'D':
          if (key_is(l, "DO")) {
            std::string name = rstrip(v);
            // The first two characters of a domain name are the package whose list is read, the
            // rest is the name within that list: "tcitem" is looked up as "item" in the list of
            // "tc".
            dd_domain_list* list = read_domain_list(name.c_str());
            c.domain = name.size() > 2 ? search_domain(list, name.c_str() + 2) : nullptr;
            // One domain from a new dictionary is enough to make the table count as changed, even
            // when its own file is not new.
            if (c.domain && list->from_new) state().load_new = true;
            if (!c.domain && (state().mode & DD_MODE3)) {
              // A domain the new dictionary does not change: the current one.
              State& s = state();
              // The mode is switched for this one lookup and put back at once, since it steers
              // later loads too.
              uint32_t saved = s.mode;
              s.mode = (s.mode & ~DD_MODE3) | DD_MODE1;
              dd_domain_list* current = read_domain_list(name.c_str());
              s.mode = saved;
              c.domain = name.size() > 2 ? search_domain(current, name.c_str() + 2) : nullptr;
            }
            if (!c.domain) {
              log_mesg(kSource, __LINE__, "search domain", 0, "search domain '%s' failed\n", name.c_str());
              return -1;
            }
          } else if (key_is(l, "DEF")) {
            text.default_text = v;
          } else if (key_is(l, "DEP")) {
            depth = number_of(v);
            // The depth is kept in 8 bits, so a larger number would be cut to a wrong one without
            // this test.
            if (depth < 0 || depth > 255)
              return fail(KDB_E_CORRUPT_DD, "Read ddtable", "table %s: line %zu: invalid depth %d", t_->name, i_ + 1,
                          depth);
          } else if (key_is(l, "DB")) {
            c.flags |= DD_COL_NOT_STORED;
          }
          break;
        case 'F': c.flags |= DD_COL_MANDATORY; break;
        case 'C':
          text.combined = true;
          // Several such lines add up to one list of children.
          for (std::string& n : name_slots(v)) text.children.push_back(std::move(n));
          break;
        case 'T': text.combined = true; break;
        case 'R':
          if (key_is(l, "REF") && at(l, 5) != 'M') {
            // The array was sized by count_lines with the same test as here; this guard keeps a
            // disagreement between the two from writing past its end.
            if (t_->nfrom >= nfrom_allocated_)
              return fail(KDB_E_CORRUPT_DD, "Read ddtable", "table %s: line %zu: unexpected reference", t_->name,
                          i_ + 1);
            // Mode and error text lines belong to the reference opened last. Before the first
            // reference of the column they are ignored.
            last_ref = &t_->from_refs[t_->nfrom++];
            copy_text(last_ref->to_name, sizeof last_ref->to_name, rstrip(v));
            c.flags |= DD_COL_FROMREF;
          } else if (key_is(l, "REF")) {
            if (last_ref) last_ref->mode = dd_ref_mode(v.c_str());
          } else if (key_is(l, "RF")) {
            if (last_ref) copy_text(last_ref->error_text, sizeof last_ref->error_text, rstrip(v));
          }
          break;
        default: break;
      }
    }
    c.depth = static_cast<uint8_t>(depth);
    // Applied after all lines are read, so that being combined wins over a domain whatever their
    // order.
    if (text.combined) {
      c.type = DD_TYPE_C;
      c.domain = nullptr;
    }
    if (end_column(&c, &text, from_first) != 0) return -1;
  }
  return 0;
}

// Closes one column: checks it, gives it its place in the row and stores it. The cursor is already
// past the column, so i_ in the messages is the 1-based number of its last line.
int TableReader::end_column(dd_column* c, ColumnText* text, int from_first) {
  if (!c->name[0])
    return fail(KDB_E_CORRUPT_DD, "Read ddtable", "table %s: line %zu: a column without a name", t_->name, i_);
  // Keeps the later subtraction for the number of keys from going below zero.
  if (ncolumns_read_ + 2 >= nallocated_)
    return fail(KDB_E_CORRUPT_DD, "Read ddtable", "table %s: line %zu: unexpected column", t_->name, i_);
  for (int r = from_first; r < t_->nfrom; ++r)
    copy_text(t_->from_refs[r].from_name, sizeof t_->from_refs[r].from_name, c->name);
  if (c->type != DD_TYPE_C) {
    int length = 0;
    if (c->domain) {
      c->type = c->domain->type;
      length = c->domain->length;
    }
    if (length < 0)
      return fail(KDB_E_CORRUPT_DD, "Read ddtable", "table %s: column %s: invalid length %d", t_->name, c->name,
                  length);
    if (c->depth == 0) c->depth = 1;
    if (c->depth > 1) c->flags |= DD_COL_ARRAY;
    // An array takes its full length in the row: depth 3 with a domain of 4 bytes takes 12.
    int32_t size = c->depth * length;
    c->offset = static_cast<uint16_t>(total_);
    if (total_ + size > DD_MAX_REAL_ROWLENGTH) {
      log_mesg(kSource, __LINE__, "row length", 0, "table %s exceeds max rowlength (=%d)", t_->name, DD_MAX_ROWLENGTH);
      kdb_errno = KDB_E_CORRUPT_DD;
      return -1;
    }
    c->size = static_cast<uint16_t>(size);
    total_ += size;
    // The stored length grows at stored columns alone. Sizes 4, 2 (not stored) and 8 give offsets
    // 0, 4 and 6 and a length of 14; in the order 4, 8, 2 the length stays 12, and the last column
    // starts at that limit.
    if (!(c->flags & DD_COL_NOT_STORED)) {
      t_->real_len = static_cast<int16_t>(total_);
      fill_default(c, row_.data(), text->default_text.c_str());
    }
  } else {
    c->depth = 1;
  }
  columns_.push_back(*c);
  texts_.push_back(std::move(*text));
  ++ncolumns_read_;
  return 0;
}

// Adds the system columns, copies everything to its final place and turns names into pointers.
// Sorting comes before any pointer is taken: once pointers into t_->columns exist, its elements
// must not move.
int TableReader::finish_columns() {
  // The 6 bytes are the 4 of _dlock and the 2 of _compnr: a stored length of 40 puts them at 40
  // and 44 and makes the internal length 46.
  t_->int_len = static_cast<int16_t>(t_->real_len + 6);
  // Takes back what read_columns added up; what remains is the number of key records.
  int nkeys = nallocated_ - ncolumns_read_ - 2;
  if (nkeys > 255) return fail(KDB_E_CORRUPT_DD, "Read ddtable", "table %s: too many keys", t_->name);
  t_->nkeys = static_cast<uint8_t>(nkeys);
  // The added columns: the delayed-lock word, the company number, one index column per key.
  auto add = [&](const char* suffix, uint8_t type, uint16_t offset, uint16_t size, uint8_t flags) {
    dd_column c{};
    std::snprintf(c.name, sizeof c.name, "%s.%s", t_->name, suffix);
    c.type = type;
    c.offset = offset;
    c.size = size;
    c.depth = 1;
    c.flags = flags;
    columns_.push_back(c);
    texts_.emplace_back();
  };
  uint16_t real = static_cast<uint16_t>(t_->real_len);
  add("_dlock", DD_TYPE_L, real, 4, 0);
  add("_compnr", DD_TYPE_I, static_cast<uint16_t>(real + 4), 2, 0);
  // Both bytes set make the default company number -1 when read as a signed 16-bit number.
  row_[real + 4] = 0xFF;
  row_[real + 5] = 0xFF;
  // Index columns are numbered from 1 to the count of keys. Size, offset and children stay empty
  // until read_keys has the key parts.
  for (int k = 1; k <= nkeys; ++k) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_index%d", k);
    add(suffix, DD_TYPE_C, 0, 0, DD_COL_INDEX);
  }
  t_->default_row = static_cast<unsigned char*>(alloc(t_->int_len));
  t_->columns = alloc_array<dd_column>(static_cast<int32_t>(columns_.size()));
  if (!t_->default_row || !t_->columns)
    return fail(KDB_E_CORRUPT_DD, "Read ddtable", "table %s: out of memory", t_->name);
  std::memcpy(t_->default_row, row_.data(), static_cast<size_t>(t_->int_len));

  // Sort by the column part of the name, keeping each column's texts with it.
  std::vector<size_t> order(columns_.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  // Sorts positions rather than columns, so that the names of the children can follow the same
  // order. Columns with equal names keep their file order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return compare_names(column_part(columns_[a].name), column_part(columns_[b].name)) < 0;
  });
  t_->ncolumns = static_cast<int16_t>(columns_.size());
  child_names_.resize(columns_.size());
  for (size_t k = 0; k < order.size(); ++k) {
    t_->columns[k] = columns_[order[k]];
    child_names_[k] = std::move(texts_[order[k]].children);
  }
  // Done before the table and column pointers are set and after the last use of last_ref, which
  // pointed into this array.
  std::sort(t_->from_refs, t_->from_refs + t_->nfrom, [](const dd_ref_from& a, const dd_ref_from& b) {
    return compare_names(column_part(a.from_name), column_part(b.from_name)) < 0;
  });
  for (int r = 0; r < t_->nfrom; ++r) {
    t_->from_refs[r].table = t_;
    t_->from_refs[r].column = search_column(t_, column_part(t_->from_refs[r].from_name));
  }
  // The children of combined columns.
  for (int k = 0; k < t_->ncolumns; ++k) {
    dd_column* c = &t_->columns[k];
    if (c->type != DD_TYPE_C || (c->flags & DD_COL_INDEX)) continue;
    const std::vector<std::string>& names = child_names_[k];
    c->children = alloc_array<dd_column*>(static_cast<int32_t>(names.size()) + 1);
    if (!c->children) return fail(KDB_E_CORRUPT_DD, "Read ddtable", "table %s: out of memory", t_->name);
    for (size_t n = 0; n < names.size(); ++n) {
      c->children[n] = column_by_name(names[n]);
      // An unknown child, or the column itself, is refused here; longer cycles are found by
      // resolve_combined.
      if (!c->children[n] || c->children[n] == c) {
        kdb_errno = KDB_E_CORRUPT_DD;
        log_mesg(kSource, __LINE__, "fill_child_column", 0,
                 "Can't find child column - dictionary may contain conflicting versions or could be corrupted");
        return -1;
      }
    }
  }
  resolved_.assign(static_cast<size_t>(t_->ncolumns), 0);
  leaves_.assign(static_cast<size_t>(t_->ncolumns), 1);
  nesting_.assign(static_cast<size_t>(t_->ncolumns), 0);
  // Runs after all children are linked, since resolving one column can lead to any other.
  for (int k = 0; k < t_->ncolumns; ++k)
    if (resolve_combined(k) != 0) return -1;
  return 0;
}

// A combined column takes its first child's offset and the sum of its
// children's sizes; combined children are resolved first. A cycle, a nesting
// deeper than 32 or more stored columns than a column list holds is refused,
// so that every walk through children ends soon.
int TableReader::resolve_combined(int index) {
  dd_column* c = &t_->columns[index];
  // Plain columns, index columns without children and finished columns need nothing. Thus a
  // combined column shared by several others is worked out once.
  if (c->type != DD_TYPE_C || !c->children || resolved_[static_cast<size_t>(index)] == 2) return 0;
  // Met again while still under way, the column is one of its own descendants.
  if (resolved_[static_cast<size_t>(index)] == 1)
    return fail(KDB_E_CORRUPT_DD, "fill_child_column", "table %s: combined column %s contains itself", t_->name,
                c->name);
  resolved_[static_cast<size_t>(index)] = 1;
  int32_t size = 0;
  int leaves = 0, nesting = 0;
  for (dd_column** p = c->children; *p; ++p) {
    int child = static_cast<int>(*p - t_->columns);
    if (resolve_combined(child) != 0) return -1;
    // A combined column of a 4-byte child and a combined child of 2 + 2 bytes gets size 8, 3
    // stored columns and nesting 2.
    size += (*p)->size;
    leaves += (*p)->type == DD_TYPE_C ? leaves_[static_cast<size_t>(child)] : 1;
    nesting = std::max(nesting, nesting_[static_cast<size_t>(child)] + 1);
    // Tested after every child, before the sum is narrowed to the 16 bits of the size field.
    if (size > UINT16_MAX || leaves >= DD_MAX_COLUMN_LIST || nesting > 32)
      return fail(KDB_E_CORRUPT_DD, "fill_child_column", "table %s: combined column %s is too large", t_->name,
                  c->name);
    (*p)->flags |= (c->flags & DD_COL_FROMREF) ? (DD_COL_CHILD | DD_COL_REFCHILD) : DD_COL_CHILD;
  }
  c->offset = c->children[0] ? c->children[0]->offset : 0;
  c->size = static_cast<uint16_t>(size);
  leaves_[static_cast<size_t>(index)] = leaves;
  nesting_[static_cast<size_t>(index)] = nesting;
  resolved_[static_cast<size_t>(index)] = 2;
  return 0;
}

// A column that is not stored or (through its children) reaches past the row.
bool TableReader::outside_row(const dd_column* c, int depth) const {
  // Beyond the nesting of 32 that resolve_combined admits, so it merely bounds the recursion.
  if (depth > 40) return true;
  if (c->flags & DD_COL_NOT_STORED) return true;
  if (c->type != DD_TYPE_C) return c->offset + c->size > t_->real_len;
  for (dd_column** p = c->children; p && *p; ++p)
    if (outside_row(*p, depth + 1)) return true;
  return false;
}

// Reads the key records, chooses the primary column and completes the index columns. Column
// pointers are final by now, so the parts can point straight into the table.
int TableReader::read_keys() {
  if (t_->nkeys == 0) return 0;
  // key_desc names both a type and a function, hence the word struct for the type and the leading
  // :: on the calls.
  t_->keys = alloc_array<struct key_desc>(t_->nkeys);
  if (!t_->keys) return fail(KDB_E_CORRUPT_DD, "Read ddtable", "table %s: out of memory", t_->name);
  std::vector<std::string> primary_names(t_->nkeys);
  int nread = 0;
  while (record('I') && nread < t_->nkeys) {
    struct key_desc* key = &t_->keys[nread++];
    std::vector<dd_column*> parts;
    for (++i_; attr(); ++i_) {
      const std::string& l = lines_[i_];
      std::string v = value_of(l, 7);
      switch (at(l, 2)) {
        case 'I': {
          int32_t n = number_of(v);
          // The key number is kept in 8 signed bits.
          if (n < 0 || n > INT8_MAX)
            return fail(KDB_E_CORRUPT_DD, "Read ddtable", "table %s: line %zu: invalid key number %d", t_->name, i_ + 1,
                        n);
          key->number = static_cast<int8_t>(n);
          break;
        }
        case 'A': key->active = static_cast<int8_t>(number_of(v) != 0); break;
        case 'D':
          if (key_is(l, "DU")) key->duplicates = static_cast<int8_t>(number_of(v) != 0);
          break;
        case 'K':
          // Position 5 tells the lines apart: 'F' lists the parts of the key, 'L' names the
          // primary column.
          if (at(l, 5) == 'F') {
            for (const std::string& name : name_slots(v)) {
              dd_column* c = column_by_name(name);
              if (!c) {
                kdb_errno = KDB_E_CORRUPT_DD;
                log_mesg(kSource, __LINE__, "column", 0, "column %s not found in DD", name.c_str());
                return -1;
              }
              // Parts may be spread over several lines, and their order in the file is the order
              // in the key.
              parts.push_back(c);
            }
          } else if (at(l, 5) == 'L') {
            primary_names[static_cast<size_t>(nread - 1)] = rstrip(v);
          }
          break;
        default: break;
      }
    }
    key->parts = alloc_array<dd_column*>(static_cast<int32_t>(parts.size()) + 1);
    if (!key->parts) return fail(KDB_E_CORRUPT_DD, "Read ddtable", "table %s: out of memory", t_->name);
    std::copy(parts.begin(), parts.end(), key->parts);
    // A key is made of stored values: a part outside the row is refused.
    for (dd_column* c : parts)
      if (outside_row(c, 0))
        return fail(KDB_E_CORRUPT_DD, "Read ddtable", "table %s: key %d: part %s is not a stored column", t_->name,
                    key->number, c->name);
    // Needs the closing null of the parts and the resolved sizes of combined columns.
    int size = _kdb_key_size(key->parts);
    if (size > DD_MAX_KEYLENGTH) {
      kdb_errno = KDB_E_CORRUPT_DD;
      log_mesg(kSource, __LINE__, "key length", 0, "table %s exceeds max indexlength (=%d) for index %d", t_->name,
               DD_MAX_KEYLENGTH, key->number);
      return -1;
    }
  }
  // Set to what was really read, so that a search does not run into unfilled entries.
  t_->nkeys = static_cast<uint8_t>(nread);
  // Key number 1 decides the primary column, wherever it stands in the file; without it the first
  // key read does. A missing or unknown name falls back to the first part of that key.
  struct key_desc* first = ::key_desc(t_, 1);
  if (!first && nread > 0) first = &t_->keys[0];
  if (first) {
    const std::string& primary_name = primary_names[static_cast<size_t>(first - t_->keys)];
    t_->primary = primary_name.empty() ? nullptr : column_by_name(primary_name);
    if (!t_->primary) t_->primary = first->parts[0];
  }
  // Each index column becomes a combined column over its key's stored parts.
  for (int k = 0; k < t_->ncolumns; ++k) {
    dd_column* c = &t_->columns[k];
    if (!(c->flags & DD_COL_INDEX)) continue;
    // The 6 skips "_index", so "_index12" gives 12.
    int number = std::atoi(column_part(c->name) + 6);
    struct key_desc* key = ::key_desc(t_, number);
    // Keys may be numbered with gaps. With keys 1 and 3, _index2 has no key: it gets an empty list
    // of children, and the load goes on.
    if (!key) {
      std::fprintf(stderr, "Illegal key %d\n", number);
      c->children = alloc_array<dd_column*>(1);
      if (!c->children) return fail(KDB_E_CORRUPT_DD, "Read ddtable", "table %s: out of memory", t_->name);
      continue;
    }
    dd_column* list[DD_MAX_COLUMN_LIST];
    // Combined parts are replaced by the stored columns they stand for, so the children of an
    // index column are plain columns.
    list_all_columns(key->parts, list);
    int32_t n = 0;
    while (list[n]) ++n;
    c->children = alloc_array<dd_column*>(n + 1);
    if (!c->children) return fail(KDB_E_CORRUPT_DD, "Read ddtable", "table %s: out of memory", t_->name);
    std::copy(list, list + n, c->children);
    c->offset = n ? list[0]->offset : 0;
    c->size = static_cast<uint16_t>(_kdb_key_size(key->parts));
    c->depth = 1;
  }
  return 0;
}

// Builds the packed relation list: the count, then a length and the column indexes for each
// relation. Stored columns outside every relation get one of their own. With 0 and 3 related and
// column 1 alone the result is 2, 2, 0, 3, 1, 1.
int TableReader::read_relations() {
  std::vector<uint16_t> out{0};
  std::vector<bool> used(static_cast<size_t>(t_->ncolumns), false);
  auto bad_index = [&] {
    log_mesg(kSource, __LINE__, "Compute column offset", 0, "Column offset too large or too small.\n");
    return -1;
  };
  while (record('L')) {
    std::vector<uint16_t> members;
    for (++i_; attr(); ++i_) {
      for (const std::string& name : name_slots(value_of(lines_[i_], 7))) {
        dd_column* c = column_by_name(name);
        if (!c) return bad_index();
        dd_column* list[DD_MAX_COLUMN_LIST];
        // The expansion takes a null-terminated list, so the single column is wrapped in one.
        dd_column* single[2] = {c, nullptr};
        list_all_columns(single, list);
        for (dd_column** p = list; *p; ++p) {
          ptrdiff_t index = *p - t_->columns;
          if (index < 0 || index >= t_->ncolumns) return bad_index();
          members.push_back(static_cast<uint16_t>(index));
          used[static_cast<size_t>(index)] = true;
        }
      }
    }
    // The length of a relation is written in 16 bits, so more members than that cannot be stored.
    if (members.size() > UINT16_MAX || out.size() > 32u * 1024 * 1024)
      return fail(KDB_E_CORRUPT_DD, "Read ddtable", "table %s: relation too large", t_->name);
    out.push_back(static_cast<uint16_t>(members.size()));
    out.insert(out.end(), members.begin(), members.end());
    ++out[0];
  }
  for (int k = 0; k < t_->ncolumns; ++k) {
    const dd_column& c = t_->columns[k];
    // Left out are combined columns, whose members appear themselves, and whatever lies past the
    // stored row, which includes _dlock and _compnr.
    if (used[static_cast<size_t>(k)] || c.type == DD_TYPE_C || (c.flags & DD_COL_NOT_STORED) ||
        c.offset >= t_->real_len)
      continue;
    out.push_back(1);
    out.push_back(static_cast<uint16_t>(k));
    ++out[0];
  }
  t_->relations = alloc_array<uint16_t>(static_cast<int32_t>(out.size()));
  if (!t_->relations) return fail(KDB_E_CORRUPT_DD, "Read ddtable", "table %s: out of memory", t_->name);
  std::copy(out.begin(), out.end(), t_->relations);
  return 0;
}

int TableReader::read_to_references() {
  if (!record('R')) return 0;
  ++i_;
  // Every ':' line of the list whose key begins with R is a to-reference.
  int n = 0;
  // Counted first, because the array is allocated in one piece and the count must fit 16 signed
  // bits.
  for (size_t k = i_; k < lines_.size() && is_attr(lines_[k]); ++k) n += at(lines_[k], 2) == 'R';
  if (n > INT16_MAX) return fail(KDB_E_CORRUPT_DD, "Read ddtable", "table %s: too many references", t_->name);
  t_->to_refs = alloc_array<dd_ref_to>(std::max(n, 1));
  if (!t_->to_refs) return fail(KDB_E_CORRUPT_DD, "Read ddtable", "table %s: out of memory", t_->name);
  for (; attr(); ++i_) {
    const std::string& l = lines_[i_];
    if (at(l, 2) != 'R' || t_->nto >= n) continue;
    dd_ref_to* r = &t_->to_refs[t_->nto++];
    // Offset 6 is position 7 and offset 23 is position 24. A line that ends earlier gives an empty
    // name or mode text.
    copy_text(r->name, sizeof r->name, rstrip(l.size() > 6 ? l.substr(6, DD_COLUMN_NAME_LEN) : ""));
    r->mode = dd_ref_mode(l.size() > 23 ? l.substr(23, 5).c_str() : "");
  }
  return 0;
}

// Adds the columns of all attribute lines to the list. Names the table does not have are passed
// over without a message, so the result can be shorter than the file's list.
int TableReader::read_name_list(std::vector<dd_column*>* out) {
  for (; attr(); ++i_)
    for (const std::string& name : name_slots(value_of(lines_[i_], 7)))
      if (dd_column* c = column_by_name(name)) out->push_back(c);
  return 0;
}

// Builds the byte ranges of the row to be checked as pairs of offset and length, sorted and closed
// by 0, 0. With a list the flagged columns count; without one all plain columns except the two
// reference counters.
int TableReader::make_check_ranges(bool from_list) {
  std::vector<std::pair<int, int>> ranges;
  for (int k = 0; k < t_->ncolumns; ++k) {
    dd_column* c = &t_->columns[k];
    if (from_list ? !(c->flags & DD_COL_CHECKED) : (c->type == DD_TYPE_C || c == t_->refcntu || c == t_->refcntd))
      continue;
    // A column of size 0 must stay out: at offset 0 it would look like the closing pair.
    if ((c->flags & DD_COL_NOT_STORED) || c->offset >= t_->real_len || c->size == 0) continue;
    ranges.emplace_back(c->offset, c->size);
  }
  std::sort(ranges.begin(), ranges.end());
  std::vector<uint16_t> out;
  for (const auto& [offset, length] : ranges) {
    // Touching or overlapping ranges are joined, which needs them sorted by offset. The ranges (0,
    // 4), (4, 8) and (20, 2) become 0, 12, 20, 2, 0, 0.
    if (!out.empty() && offset <= out[out.size() - 2] + out.back()) {
      int end = std::max(out[out.size() - 2] + out.back(), offset + length);
      out.back() = static_cast<uint16_t>(end - out[out.size() - 2]);
    } else {
      out.push_back(static_cast<uint16_t>(offset));
      out.push_back(static_cast<uint16_t>(length));
    }
  }
  out.push_back(0);
  out.push_back(0);
  t_->check_ranges = alloc_array<uint16_t>(static_cast<int32_t>(out.size()));
  if (!t_->check_ranges) return fail(KDB_E_CORRUPT_DD, "Read ddtable", "table %s: out of memory", t_->name);
  std::copy(out.begin(), out.end(), t_->check_ranges);
  return 0;
}

}  // namespace

// Expects a cleared table with its name set. On failure it frees nothing; the caller has to drop
// what was allocated.
int read_table_file(dd_table* table, const char* file_name, const std::string& text) {
  Lines lines;
  split_lines(text, 8191, &lines);
  // A file with a line over the limit is refused as a whole, before the reader sees any of it.
  if (lines.too_long) {
    kdb_errno = KDB_E_CORRUPT_DD;
    log_mesg(kSource, __LINE__, "Read ddtable", 0, "table %s: line %zu is longer than %zu characters (%s)", table->name,
             lines.too_long_line, lines.max_length, file_name);
    return -1;
  }
  TableReader reader(table, file_name, lines.lines);
  return reader.read();
}

namespace {

// The first candidate of a logical name that exists, or "".
std::string resolve_name(const char* name) {
  ExplodeState st{};
  char path[AL_EXPLODE_PATH];
  int found = 0;
  // st carries the place in the candidate list from call to call; any result but 1 ends the
  // search.
  while (_explode_fname("ddtable", name, path, sizeof path, found, &st) == 1) {
    if (access(path, R_OK) == 0) return path;
  }
  return "";
}

bool ends_with_new(const std::string& path) {
  return path.size() >= 4 && path.compare(path.size() - 4, 4, ".new") == 0;
}

// A shared object is used when the domain lists of this process are the
// ones it was built with.
dd_shared_table* usable_shared(dd_shared_table* object) {
  // Several objects can hang on one name, and the first that fits is taken. The domain arrays are
  // compared by address, because the columns of the shared table point to domain records. A list
  // that cannot be read rules the object out.
  for (; object; object = object->next) {
    bool same = object->table != nullptr;
    for (int32_t k = 0; same && k < object->nlists; ++k)
      if (dd_domain_list* now = object->lists[k] ? read_domain_list(object->lists[k]->package) : nullptr)
        same = now->domains == object->lists[k]->domains;
      else
        same = false;
    if (same) return object;
  }
  return nullptr;
}

}  // namespace
}  // namespace kdb_dd

dd_table* ddtable(const char* table_name) {
  State& s = state();
  // The name must have the exact length; looking at one byte more than that tells a longer name
  // apart. A point is refused because it separates table and column in full names.
  if (!table_name || !table_name[0] || table_name[0] == ' ' || strnlen(table_name, 9) != DD_TABLE_NAME_LEN ||
      std::memchr(table_name, '.', DD_TABLE_NAME_LEN))
    return nullptr;
  if (!s.tables) {
    std::fputs("local_DD uninitialized (call init_local_dd)\n", stderr);
    return nullptr;
  }
  // A loaded table is returned as it is, without a look at the store or the disk.
  if (dd_table* loaded = ddtable_local(table_name)) return loaded;
  int kind = shmGetShmType();
  if (kind == SHM_STORE_DYNAMIC ? sds_load_possible() != 0 : shmIamSrddInit() != 0) return nullptr;

  char name[64];
  // In mode 3 the name holds two candidates, the new file first and the current one after it.
  if (s.mode & DD_MODE3)
    std::snprintf(name, sizeof name, "F_BRDD:d%s.new;F_BRDD:d%s", table_name, table_name);
  else
    std::snprintf(name, sizeof name, "F_BRDD:d%s", table_name);
  AlStream* stream = nullptr;
  std::string path;
  // With the static store the path is enough to search by, so no file is opened unless the table
  // turns out to be missing there. In the other case the file is opened at once, and the path it
  // was found under is asked for afterwards.
  if (kind == SHM_STORE_STATIC) {
    path = resolve_name(name);
  } else if ((stream = kelo_sopen(name, "r")) != nullptr) {
    path = get_last_exploded_fname_ptr();
  }
  if (path.empty()) {
    if (stream) sclose(stream);
    kdb_errno = KDB_E_NO_DD;
    return nullptr;
  }
  dd_shared_table* shared = nullptr;
  if (kind == SHM_STORE_DYNAMIC) {
    struct stat status;
    // The stream is open here: for this store a path is set only after a successful open. The file
    // status goes into the search together with the path.
    if (fstat(sfileno(stream), &status) != 0) {
      log_mesg(kSource, __LINE__, "Read ddtable", 0, "stream_fstat failed\n");
      sclose(stream);
      return nullptr;
    }
    shared = usable_shared(static_cast<dd_shared_table*>(sds_search(path.c_str(), &status)));
  } else {
    shared = usable_shared(static_cast<dd_shared_table*>(shmGetObjectByFN(path.c_str())));
  }
  if (s.debug & DD_DBG_SRDDUSE) {
    if (kind == SHM_STORE_STATIC && shared)
      std::printf("Table dump %s load from srdd (no disk check done)\n", table_name);
    else
      std::printf("Table dump %s load from %s\n", table_name, shared ? "srdd" : "disk");
  }

  dd_table* table = nullptr;
  std::vector<void*> blocks;
  if (shared) {
    table = shared->table;
    // Stands in for what reading the file would have found out, for the mode 3 test further down.
    s.load_new = shared->table->from_new;
  } else {
    std::string text;
    if (!stream) stream = kelo_sopen(path.c_str(), "r");
    if (!stream) {
      kdb_errno = KDB_E_NO_DD;
      return nullptr;
    }
    bool ok = read_stream(stream, &text);
    sclose(stream);
    stream = nullptr;
    if (!ok) {
      kdb_errno = KDB_E_CORRUPT_DD;
      log_mesg(kSource, __LINE__, "Read ddtable", 0, "cannot read %s", path.c_str());
      return nullptr;
    }
    // The record of a load that was refused or not wanted is used again. It can hold old contents
    // and is cleared before use.
    table = s.spare ? s.spare : static_cast<dd_table*>(alloc(sizeof(dd_table)));
    s.spare = nullptr;
    if (!table) return nullptr;
    *table = dd_table{};
    std::snprintf(table->name, sizeof table->name, "%s", table_name);
    table->mode = static_cast<uint8_t>(s.mode & DD_MODE_VISIBLE);
    table->from_new = ends_with_new(path);
    // Starts from the file's own name; read_columns can still raise it when a column's domain
    // comes from a new dictionary.
    s.load_new = table->from_new;
    // Ties the memory taken while reading to this load, so that a refusal can give it back. The
    // pointer refers to a local vector and must be cleared before this function returns. The table
    // record was taken earlier and is kept as the spare.
    s.load_blocks = &blocks;
    int rc = read_table_file(table, path.c_str(), text);
    s.load_blocks = nullptr;
    if (rc != 0) {
      log_mesg(kSource, __LINE__, "Read ddtable", 0, "dictionary of table %s refused: %s", table_name, path.c_str());
      drop_load_blocks(&blocks);
      s.spare = table;
      return nullptr;
    }
  }
  if (stream) sclose(stream);
  // In mode 3 only what the new dictionary changes is wanted.
  if ((s.mode & DD_MODE3) && !s.load_new) {
    // A shared table belongs to the store and is left alone; just a privately read one is given
    // back.
    if (!shared) {
      drop_load_blocks(&blocks);
      s.spare = table;
    }
    return nullptr;
  }
  dd_table_slot* slot = enter_table(table);
  // The links to referring columns are kept in the slot and not in the table, which may be a
  // shared one.
  if (slot && table->nto > 0) slot->to_slots = alloc_array<dd_ref_from*>(table->nto);
  if (!slot || (table->nto > 0 && !slot->to_slots)) {
    if (slot) remove_table(slot);
    return nullptr;
  }
  // Comes last, when the table has its slot and the slot its room for the links.
  link_references(slot);
  return table;
}
