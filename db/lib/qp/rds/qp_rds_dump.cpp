// Printing of row data stores (all rows, one row, one change record) and of
// the query processor's traces to standard error, and the text comparison
// by character weight that the stores use.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "db/lib/qp/rds/qp_rds_int.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/lib/mb/vss_error.h"
#include "logic/lib/mb/vss_text.h"

namespace {

// One character of a VSS text of `left` bytes: its length, 0 at the end
// (NUL or no bytes left), -1 for a cut four-byte character.
int take_char(const unsigned char* p, int left, uint32_t* wc) {
  // The length is tested before the byte is read, so a text that fills its column needs no closing
  // NUL.
  if (left <= 0 || p[0] == 0) return 0;
  if (p[0] != VSS_LEAD) {
    *wc = p[0];
    return 1;
  }
  // A NUL inside the four bytes counts as a cut character, just like too few bytes left.
  if (left < 4 || !p[1] || !p[2] || !p[3]) return -1;
  *wc = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  // The lead byte fills the top 8 bits, so a four-byte character cannot equal a single-byte one.
  return 4;
}

void print_value(const RdsColumn& c, const unsigned char* v) {
  if (c.kind == RDS_TEXT || c.kind == RDS_LONGTEXT) {
    // The precision bounds the output, as column text need not end in NUL; a NUL inside it ends
    // the printing early.
    fprintf(stderr, "%.*s ", qprds::column_bytes(c), reinterpret_cast<const char*>(v));
    return;
  }
  for (int e = 0; e < c.count; ++e, v += c.width) {
    switch (c.kind) {
      case RDS_BYTE:
        fprintf(stderr, "%d ", v[0]);
        break;
      case RDS_SHORT:
        // The cast brings the sign back: the bytes of 0xFFFF print as -1, not 65535.
        fprintf(stderr, "%d ", static_cast<int16_t>(qprds::get_u16(v)));
        break;
      case RDS_LONG:
        fprintf(stderr, "%d ", static_cast<int32_t>(qprds::get_u32(v)));
        break;
      case RDS_FLOAT: {
        float f;
        // Copied out because a packed row does not promise the alignment a float needs.
        memcpy(&f, v, 4);
        fprintf(stderr, "%f ", f);
        break;
      }
      case RDS_DOUBLE: {
        double d;
        memcpy(&d, v, 8);
        fprintf(stderr, "%f ", d);
        break;
      }
      default:
        fprintf(stderr, "%.*s ", c.width, reinterpret_cast<const char*>(v));
    }
  }
}

}  // namespace

// Compares up to length bytes a side, stopping early at a NUL, and returns -1, 0 or 1 by character
// weight. "ab" and "ab  " are equal.
int qp_strcmp_len(const char* a, const char* b, int length) {
  const unsigned char* pa = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* pb = reinterpret_cast<const unsigned char*>(b);
  int la = length, lb = length;
  for (;;) {
    uint32_t ca = ' ', cb = ' ';
    int ka = take_char(pa, la, &ca);
    int kb = take_char(pb, lb, &cb);
    // A cut character has no weight to compare, so the result is a warning and 0, which callers
    // cannot tell from equal texts.
    if (ka < 0 || kb < 0) {
      vss_error("qp_strcmp_len", VSS_WARNING, VSS_E_INCOMPLETE);
      return 0;
    }
    if (ka == 0 && kb == 0) return 0;
    // The shorter side goes on as blanks: trailing blanks do not count.
    if (ka == 0) ca = ' ';
    if (kb == 0) cb = ' ';
    if (ca != cb) {
      uint32_t wa = VSSwc_weight(ca), wb = VSSwc_weight(cb);
      // Different characters of the same weight count as equal, and the comparison goes on with
      // the next pair.
      if (wa != wb) return wa < wb ? -1 : 1;
    }
    // A side that has ended adds 0, stays at its end and supplies a blank on each further turn
    // until the other side ends too.
    pa += ka;
    la -= ka;
    pb += kb;
    lb -= kb;
  }
}

// The states come from the store's columns, not from the row passed in, so they fit only the row
// last read or about to be put.
void dump_rds_row(rds* store, const unsigned char* row) {
  for (int i = 0; i < store->ncolumns; ++i) {
    const RdsColumn& c = store->columns[i];
    if (c.state & RDS_CLEAR)
      fputs("<clear> ", stderr);
    else if (c.state & RDS_NULL)
      fputs("<null> ", stderr);
    else if (c.state & RDS_UNREF)
      fputs("<unref> ", stderr);
    else
      print_value(c, row + c.offset);
  }
  fputc('\n', stderr);
}

void dump_rds_row_reduced(rds* store, const unsigned char* row, int32_t row_number, int reduced) {
  fprintf(stderr, "[%d]", row_number);
  for (int i = 0; i < store->ncolumns; ++i) {
    const RdsColumn& c = store->columns[i];
    // in_record is filled by get_change_record, so a reduced print must follow the decoding of the
    // same record. A dash stands for a column the record left out.
    if (reduced && !store->in_record[i]) {
      fputc('-', stderr);
      continue;
    }
    fprintf(stderr, "%d:", i + 1);
    if (c.state & RDS_CLEAR) {
      fputs("CLEAR", stderr);
    } else if (c.state & RDS_NULL) {
      fputs("NULL", stderr);
    } else if (c.state & RDS_UNREF) {
      fputs("UNREF", stderr);
    } else if (c.kind == RDS_LONGTEXT) {
      const unsigned char* v = row + c.offset;
      int len = qprds::column_bytes(c);
      while (len > 0 && v[len - 1] == ' ') --len;
      // Prints the trimmed length before the text: column 3 holding HELLO shows as 3:5:HELLO.
      fprintf(stderr, "%d:%.*s", len, len, reinterpret_cast<const char*>(v));
    } else {
      print_value(c, row + c.offset);
    }
  }
  fputc('\n', stderr);
}

void dump_rds_rows(rds* store) {
  if ((store->mode & RDS_SORTED) && qprds::settle(store) < 0) return;
  // Printing uses the store's own read position, so it is saved here and put back at the end; a
  // reader halfway through the rows goes on where it was.
  int32_t saved_position = store->read_position;
  int64_t saved_byte = store->read_byte;
  store->read_position = 0;
  store->read_byte = 0;
  int32_t n = 0;
  if (store->mode & RDS_CHANGES) {
    // Decoding changes the current row image and the column states.
    unsigned char* saved_row = static_cast<unsigned char*>(qprds::alloc(store, store->row_length_states + 1));
    RdsColumn* saved_columns =
        static_cast<RdsColumn*>(qprds::alloc(store, static_cast<int32_t>(sizeof(RdsColumn)) * (store->ncolumns + 1)));
    // Without both copies the records are not printed, since the row image and states could not be
    // put back.
    if (saved_row && saved_columns) {
      memcpy(saved_row, store->current, static_cast<size_t>(store->row_length_states));
      memcpy(saved_columns, store->columns, sizeof(RdsColumn) * static_cast<size_t>(store->ncolumns));
      while (qprds::get_change_record(store) == 0) dump_rds_row_reduced(store, store->current, ++n, 1);
      fputs("End of RDS\n", stderr);
      // Restores the base for the next change record: the image a put compares with and the
      // columns' current and previous states.
      memcpy(store->current, saved_row, static_cast<size_t>(store->row_length_states));
      memcpy(store->columns, saved_columns, sizeof(RdsColumn) * static_cast<size_t>(store->ncolumns));
    }
    if (saved_row) mal_free(saved_row);
    if (saved_columns) mal_free(saved_columns);
  } else {
    unsigned char* row = store->work;
    while (rds_get_seq(store, row) == 0) dump_rds_row(store, row);
  }
  store->read_position = saved_position;
  store->read_byte = saved_byte;
}

void qpdump(int level, const char* format, ...) {
  // Indents by three blanks a level; no line end is added, so the format has to bring its own.
  for (int i = 0; i < level; ++i) fputs("   ", stderr);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}
