// Row buffers: the LRU cache of rows, the spill records, the temporary file,
// the sorted id array and the sorted runs (record layout in sql_vsbuffer.h).
#include "db/lib/sql/ValueStore/Buffer/sql_vsbuffer.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/Resource/sql_resource.h"
#include "db/lib/sql/Schema/sql_schema.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/num/al_number.h"
#include "logic/lib/mb/vss_text.h"

namespace {

// Stores rows in fixed-size records of a temporary file behind a small cache, and sorts row sets
// of any size on top of that. SQLVSBuffer numbers rows in the order of Write; a full cache gives
// up its least recently used row, and Get reads a missing one back by its number. SQLSortedRuns
// takes rows by Add, is closed by Finish and delivers by Next until null: from memory if one batch
// was enough, else by merging sorted runs. Failures of the file become exceptions built from
// errno, which must still be that of the failed call.
[[noreturn]] void file_error(const char* what, const char* path) {
  char text[600];
  std::snprintf(text, sizeof text, "%s temporary file '%s': %s", what, path ? path : "", std::strerror(errno));
  throw SQLExFileIOError(SQLString(text));
}

// Gives the bytes of one element in a record. The constructor, WriteRecord and Decode all add up
// offsets from it, so they agree on where a column starts only as long as they share it.
size_t column_width(const SQLColumnDescriptor* d) {
  switch (d->GetType()) {
    case SQL_INTEGER:
    case SQL_DATE:
    case SQL_INTERVAL_DAYS: return 4;
    case SQL_STRING: return d->GetLength();
    case SQL_REAL:
    case SQL_TIMESTAMP:
    case SQL_INTERVAL_SECONDS: return 8;
    default: SQLAbort(__FILE__, __LINE__, "Unexpected type: %d", static_cast<int>(d->GetType()));
  }
}

// A depth below 1 counts as 1, so a scalar column has one slot and one null bit.
int column_depth(const SQLColumnDescriptor* d) { return d->GetDepth() < 1 ? 1 : d->GetDepth(); }

void put_be32(unsigned char* p, int32_t v) {
  // The shifts work on the unsigned value, which keeps the bit pattern of negative numbers: -2 is
  // stored as FF FF FF FE.
  auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<unsigned char>(u >> 24);
  p[1] = static_cast<unsigned char>(u >> 16);
  p[2] = static_cast<unsigned char>(u >> 8);
  p[3] = static_cast<unsigned char>(u);
}
int32_t get_be32(const unsigned char* p) {
  return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                              (static_cast<uint32_t>(p[2]) << 8) | p[3]);
}
void put_le64(unsigned char* p, int64_t v) {
  auto u = static_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}
int64_t get_le64(const unsigned char* p) {
  uint64_t u = 0;
  // Reading starts at the highest byte, so that p[0] is shifted in last and ends up in the low
  // bits, the reverse of put_le64.
  for (int i = 7; i >= 0; --i) u = (u << 8) | p[i];
  return static_cast<int64_t>(u);
}

// One scalar value into its slot.
void encode(const SQLColumnDescriptor* d, const SQLValueStore* v, unsigned char* slot, size_t width) {
  // The column's type decides the layout, not that of the value, because decode will have nothing
  // but the descriptor to go by.
  switch (d->GetType()) {
    case SQL_INTEGER:
    case SQL_DATE:
    case SQL_INTERVAL_DAYS: put_be32(slot, v->GetInteger()); break;
    case SQL_STRING: {
      int32_t n = v->GetLength();
      // A string that is too long is refused rather than cut. A shorter one is filled up with
      // blanks, so no bytes of an earlier record remain in the slot.
      if (static_cast<size_t>(n) > width) {
        char text[128];
        std::snprintf(text, sizeof text, "A value of %d bytes does not fit a row buffer column of %zu bytes", n, width);
        throw SQLExDEStringDataRightTruncation(SQLString(text));
      }
      std::memcpy(slot, v->GetString(), static_cast<size_t>(n));
      std::memset(slot + n, ' ', width - static_cast<size_t>(n));
      break;
    }
    case SQL_REAL:
      // A real column may be given an integer value, which is widened first so that the slot has
      // one format.
      double_in(v->GetType() == SQL_INTEGER ? static_cast<double>(v->GetInteger()) : v->GetReal(), slot);
      break;
    case SQL_TIMESTAMP:
    case SQL_INTERVAL_SECONDS: put_le64(slot, v->GetTimestamp()); break;
    default: SQLAbort(__FILE__, __LINE__, "Unexpected type: %d", static_cast<int>(d->GetType()));
  }
}

void decode(const SQLColumnDescriptor* d, const unsigned char* slot, size_t width, SQLValueStore* v) {
  switch (d->GetType()) {
    case SQL_INTEGER: v->SetInteger(get_be32(slot)); break;
    case SQL_DATE: v->SetDate(get_be32(slot)); break;
    case SQL_INTERVAL_DAYS: v->SetIntervalDays(get_be32(slot)); break;
    case SQL_STRING: {
      // Trailing blanks are padding: they compare equal to nothing.
      size_t n = width;
      while (n > 0 && slot[n - 1] == ' ') --n;
      // The original number of trailing blanks is lost: "ab " in a column of width 5 comes back as
      // "ab" with length 2, and a string of blanks as an empty one.
      v->SetString(reinterpret_cast<const char*>(slot), static_cast<uint32_t>(n));
      break;
    }
    case SQL_REAL: v->SetReal(double_out(slot)); break;
    case SQL_TIMESTAMP: v->SetTimestamp(get_le64(slot)); break;
    case SQL_INTERVAL_SECONDS: v->SetIntervalSeconds(get_le64(slot)); break;
    default: SQLAbort(__FILE__, __LINE__, "Unexpected type: %d", static_cast<int>(d->GetType()));
  }
}

int scalar_compare(const SQLValueStore* a, const SQLValueStore* b) {
  // Null counts as greater than every value and equal to another null, which gives the sort a
  // place for it.
  if (a->IsNull()) return b->IsNull() ? 0 : 1;
  if (b->IsNull()) return -1;
  SQLType ta = a->GetType(), tb = b->GetType();
  if (ta == tb) {
    switch (ta) {
      case SQL_INTEGER:
      case SQL_DATE:
      // Comparing instead of subtracting avoids overflow for values far apart; the last expression
      // yields 1 or 0.
      case SQL_INTERVAL_DAYS: return a->GetInteger() < b->GetInteger() ? -1 : (a->GetInteger() > b->GetInteger());
      case SQL_TIMESTAMP:
      case SQL_INTERVAL_SECONDS:
        return a->GetTimestamp() < b->GetTimestamp() ? -1 : (a->GetTimestamp() > b->GetTimestamp());
      case SQL_REAL: {
        double x = a->GetReal(), y = b->GetReal();
        return x < y ? -1 : (x == y ? 0 : 1);
      }
      case SQL_STRING:
        // Equality under blank padding is tested first, so strings that differ only in trailing
        // blanks tie. The order function decides only between unequal strings.
        if (VSSmbs_strequal_with_padding(a->GetString(), a->GetLength(), b->GetString(), b->GetLength())) return 0;
        return SQLStringOrder(a->GetString(), a->GetLength(), b->GetString(), b->GetLength()) < 0 ? -1 : 1;
      default: break;
    }
  }
  // Values of different types are left to the value store's own comparison. Whatever is neither
  // equal nor clearly less counts as greater.
  if (a->Compare(a, b, SQLCompEQ) == TV_TRUE) return 0;
  return a->Compare(a, b, SQLCompLT) == TV_TRUE ? -1 : 1;
}

}  // namespace

int SQLKeyCompare(const SQLValueStore* a, const SQLValueStore* b, SQLSortDir direction) {
  int c = 0;
  if (a->GetType() == SQL_ARRAY && b->GetType() == SQL_ARRAY) {
    int32_t n = a->GetDimension();
    for (int32_t i = 0; i < n && c == 0; ++i)
      c = i < b->GetDimension() ? scalar_compare(a->GetElement(i), b->GetElement(i)) : 1;
  } else {
    c = scalar_compare(a, b);
  }
  // Negating the result turns the place of nulls around as well: last in ascending order, first in
  // descending order.
  return direction == SQLSortDescending ? -c : c;
}

// Maps a key to an unsigned number whose order never contradicts that of the keys. Equal prefixes
// decide nothing, and False tells the caller that this type has no prefix at all.
bool SQLKeyPrefix(const SQLValueStore* v, uint64_t* prefix) {
  if (v->IsNull()) {
    *prefix = UINT64_MAX;  // after every value
    return true;
  }
  switch (v->GetType()) {
    case SQL_INTEGER:
    case SQL_DATE:
    // Flipping the sign bit turns signed order into unsigned order: -1 becomes 7FFFFFFF and 0
    // becomes 80000000. Moved to the upper half, even the largest integer stays below the prefix
    // of null.
    case SQL_INTERVAL_DAYS: *prefix = uint64_t{static_cast<uint32_t>(v->GetInteger()) ^ 0x80000000u} << 32; return true;
    case SQL_STRING: *prefix = SQLStringOrderPrefix(v->GetString(), v->GetLength()); return true;
    default: *prefix = 0; return false;
  }
}

// ---- SQLTempFile -----------------------------------------------------------

SQLTempFile::SQLTempFile() {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const char* dir = get_kse_tmp();
  // Without a temporary folder the path is the bare name, which means the current directory.
  if (!dir) dir = "";
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The name is unpredictable: 12 letters from the kernel's random source.
    unsigned char random[12];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) file_error("Cannot name a", dir);
    const size_t n = std::strlen(dir);
    // The size covers folder, slash, "sql", twelve letters and the terminator: for "/tmp" that is
    // 4 + 1 + 3 + 12 + 1 = 21 bytes.
    const size_t size = n + 1 + 3 + sizeof random + 1;
    auto path = std::make_unique<char[]>(size);
    // "<dir>/sql" by snprintf: g++ 12 at -O3 takes a memcpy of the folder
    // into the new buffer for an overlapping one (-Wrestrict)
    char* p = path.get() + std::snprintf(path.get(), size, "%s%ssql", dir, n > 0 ? "/" : "");
    for (unsigned char r : random) *p++ = letters[r % 52];
    *p = '\0';
    // O_EXCL makes the call fail when the name is taken, so an existing file is never opened or
    // emptied. That failure is the one case in which another name is tried.
    int fd = ::open(path.get(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      int e = errno;
      if (e == EEXIST) continue;
      file_error("Cannot create", path.get());
    }
    _stream = ::fdopen(fd, "w+b");
    // The destructor does not run for an object whose constructor throws, so the descriptor and
    // the file have to be cleaned up here.
    if (!_stream) {
      ::close(fd);
      ::unlink(path.get());
      file_error("Cannot open", path.get());
    }
    // The path is kept only after success; the destructor therefore removes nothing that this
    // object did not create.
    _path = std::move(path);
    return;
  }
  // The loop ends here only when all hundred names were taken; errno is set again because calls
  // made since may have changed it.
  errno = EEXIST;
  file_error("Cannot create a", dir);
}

SQLTempFile::~SQLTempFile() {
  // Failures are logged and not thrown, since an exception must not leave a destructor. The file
  // is removed even if closing it failed.
  if (_stream && std::fclose(_stream) != 0)
    log_mesg(__FILE__, __LINE__, "SQL", 0, "Failed to close temporary file '%s'", _path.get());
  if (_path && ::unlink(_path.get()) != 0)
    log_mesg(__FILE__, __LINE__, "SQL", 0, "Failed to remove temporary file '%s'", _path.get());
}

void SQLTempFile::Write(const void* bytes, size_t count) {
  // A stdio stream must be positioned between a read and a write.
  if (_direction == 1) Seek(_position, SEEK_SET), _direction = 0;
  if (std::fwrite(bytes, 1, count, _stream) != count) file_error("Cannot write", _path.get());
  _position += static_cast<int64_t>(count);
  _direction = 2;
}

void SQLTempFile::Read(void* buffer, size_t count) {
  if (_direction == 2) {
    // Written bytes may still sit in the stream's buffer, and the stream may not change from
    // writing to reading without a flush or a reposition.
    if (std::fflush(_stream) != 0) file_error("Cannot write", _path.get());
    _direction = 0;
  }
  if (std::fread(buffer, 1, count, _stream) != count) {
    // A short read without a stream error means the end of the file, which sets no errno, so one
    // is supplied for the message.
    if (!std::ferror(_stream)) errno = EIO;
    file_error("Cannot read", _path.get());
  }
  _position += static_cast<int64_t>(count);
  _direction = 1;
}

int SQLTempFile::Get() {
  unsigned char c;
  if (_direction == 2 && std::fflush(_stream) != 0) file_error("Cannot write", _path.get());
  if (std::fread(&c, 1, 1, _stream) != 1) return EOF;
  ++_position;
  _direction = 1;
  // The byte is returned as 0 to 255, so the value FF cannot be mistaken for EOF.
  return c;
}

void SQLTempFile::Put(int c) {
  unsigned char b = static_cast<unsigned char>(c);
  Write(&b, 1);
}

int64_t SQLTempFile::Seek(int64_t offset, int origin) {
  if (origin == SEEK_SET && offset == _position && _direction != 0) return _position;
  if (fseeko(_stream, static_cast<off_t>(offset), origin) != 0) file_error("Cannot position in", _path.get());
  _direction = 0;
  // The position is asked from the stream, because an offset from the end or the current place
  // does not tell it.
  off_t p = ftello(_stream);
  if (p < 0) file_error("Cannot position in", _path.get());
  _position = p;
  return _position;
}

int64_t SQLTempFile::Tell() { return _position; }

// ---- SQLVSBuffer -------------------------------------------------------------

int SQLVSBuffer::DefaultCacheRows() {
  int n = SQLResource::kelo_sql_cacherows();
  // A setting below 2 is passed over in favour of 71 rows.
  return n >= 2 ? n : 71;
}

// Only the pointers to the descriptors are copied, so the descriptors must outlive the buffer. A
// cacheRows of -1 asks for the default; other values are raised to at least 2.
SQLVSBuffer::SQLVSBuffer(int numCols, const SQLColumnDescriptor* const* descriptors, int cacheRows)
    : _numCols(numCols), _descriptors(std::make_unique<const SQLColumnDescriptor*[]>(numCols > 0 ? numCols : 1)) {
  _capacity = cacheRows == -1 ? DefaultCacheRows() : (cacheRows < 2 ? 2 : cacheRows);
  size_t elements = 0, slots = 0;
  for (int i = 0; i < numCols; ++i) {
    _descriptors[i] = descriptors[i];
    elements += static_cast<size_t>(column_depth(descriptors[i]));
    slots += static_cast<size_t>(column_depth(descriptors[i])) * column_width(descriptors[i]);
  }
  // One null bit per element is rounded up to whole bytes. An integer and a string of 30 need 1
  // byte of bits and 34 of slots, so a record has 35 bytes and row 3 starts at byte 105.
  _bitmapSize = (elements + 7) / 8;
  _recordSize = _bitmapSize + slots;
  // There are as many buckets as cache rows, and make_unique sets them all to null.
  _buckets = std::make_unique<SQLVSCacheRow*[]>(static_cast<size_t>(_capacity));
}

SQLVSBuffer::~SQLVSBuffer() { Empty(); }

void SQLVSBuffer::Empty() {
  // The cached rows are owned by the recency chain, oldest first.
  for (SQLVSCacheRow* r = _lru; r;) {
    std::unique_ptr<SQLVSCacheRow> row(r);
    // The step to the next row comes before the end of the block, where the current one is freed.
    r = r->newer;
  }
  _lru = _mru = nullptr;
  _allocated = 0;
  // The buckets still point to the freed rows and must be cleared before the next lookup.
  std::fill(_buckets.get(), _buckets.get() + _capacity, nullptr);
  _file.reset();
  _work.reset();
  // Numbering starts again at 0, so ids and row pointers handed out earlier must not be used any
  // more.
  _rows = 0;
}

SQLVSBuffer::SQLVSCacheRow* SQLVSBuffer::Find(int32_t row) const {
  // The conversion to unsigned keeps the index in range for a row numbered -1 too: with 71 buckets
  // it falls into bucket 8.
  for (SQLVSCacheRow* r = _buckets[static_cast<uint32_t>(row) % static_cast<uint32_t>(_capacity)]; r;
       r = r->nextInChain)
    if (r->row == row) return r;
  return nullptr;
}

// Puts the row at the head of its bucket and at the newest end of the recency chain. The row
// number must be set before, because it selects the bucket.
void SQLVSBuffer::Link(SQLVSCacheRow* r) {
  SQLVSCacheRow*& head = _buckets[static_cast<uint32_t>(r->row) % static_cast<uint32_t>(_capacity)];
  r->previousInChain = nullptr;
  r->nextInChain = head;
  if (head) head->previousInChain = r;
  head = r;
  r->older = _mru;
  r->newer = nullptr;
  if (_mru) _mru->newer = r;
  else _lru = r;
  _mru = r;
}

// Takes the row out of both lists. It must still carry the number it was linked under, or the
// wrong bucket head would be changed.
void SQLVSBuffer::Unlink(SQLVSCacheRow* r) {
  if (r->previousInChain) r->previousInChain->nextInChain = r->nextInChain;
  else _buckets[static_cast<uint32_t>(r->row) % static_cast<uint32_t>(_capacity)] = r->nextInChain;
  if (r->nextInChain) r->nextInChain->previousInChain = r->previousInChain;
  if (r->older) r->older->newer = r->newer;
  else _lru = r->newer;
  if (r->newer) r->newer->older = r->older;
  else _mru = r->older;
  r->nextInChain = r->previousInChain = r->older = r->newer = nullptr;
}

void SQLVSBuffer::Touch(SQLVSCacheRow* r) {
  if (r == _mru) return;
  if (r->older) r->older->newer = r->newer;
  else _lru = r->newer;
  // The row is not the newest one here, so it has a newer neighbour. The bucket chain stays as it
  // is, because the number does not change.
  r->newer->older = r->older;
  r->older = _mru;
  r->newer = nullptr;
  _mru->newer = r;
  _mru = r;
}

// Returns a row that is in neither list. Until the caller has called Link nothing owns it, which
// is why the callers link it on their error paths as well.
SQLVSBuffer::SQLVSCacheRow* SQLVSBuffer::TakeRow() {
  // Rows are allocated as they are needed, and the count rises only after both allocations have
  // succeeded.
  if (_allocated < _capacity) {
    auto r = std::make_unique<SQLVSCacheRow>();
    r->stores = std::make_unique<SQLValueStore[]>(static_cast<size_t>(_numCols > 0 ? _numCols : 1));
    ++_allocated;
    // The caller links the row into the recency chain, which owns it.
    return r.release();
  }
  // The record is written while the row is still linked, so a write that fails leaves the cache
  // unchanged.
  SQLVSCacheRow* r = _lru;
  if (r->dirty) WriteRecord(r);
  Unlink(r);
  return r;
}

void SQLVSBuffer::MakeFile() {
  // The file comes into being when a row first has to leave the cache or at a Flush; a set of rows
  // that fits the cache never touches the disk.
  if (_file) return;
  if (!_work) _work = std::make_unique<unsigned char[]>(_recordSize > 0 ? _recordSize : 1);
  _file = std::make_unique<SQLTempFile>();
}

void SQLVSBuffer::Flush() {
  // The file is made even when no row is dirty, because ReadRows insists on having one.
  MakeFile();
  // Rows stay cached and merely lose their dirty mark. Those numbered -1 have no place in the file
  // and are passed over.
  for (SQLVSCacheRow* r = _lru; r; r = r->newer)
    if (r->dirty && r->row >= 0) WriteRecord(r);
}

// Reads consecutive records straight from the file, past the cache, so Flush must come first or
// newer contents are missed. The caller provides count times _numCols stores, filled row by row.
void SQLVSBuffer::ReadRows(int32_t first, int32_t count, SQLValueStore* rows) {
  if (first < 0 || count < 0 || first + count > _rows || !_file)
    SQLAbort(__FILE__, __LINE__, "Invalid row buffer range %d + %d", first, count);
  // The extra byte keeps the block from being empty when there is nothing to read.
  std::vector<unsigned char> block(_recordSize * static_cast<size_t>(count) + 1);
  _file->Seek(static_cast<int64_t>(first) * static_cast<int64_t>(_recordSize), SEEK_SET);
  _file->Read(block.data(), _recordSize * static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i)
    Decode(block.data() + _recordSize * static_cast<size_t>(i), rows + static_cast<size_t>(i) * static_cast<size_t>(_numCols));
}

void SQLVSBuffer::WriteRecord(SQLVSCacheRow* r) {
  MakeFile();
  unsigned char* work = _work.get();
  // Only the null bits need clearing, since the loop below fills each slot, nulls included.
  std::memset(work, 0, _bitmapSize);
  size_t offset = _bitmapSize, bit = 0;
  for (int j = 0; j < _numCols; ++j) {
    const SQLColumnDescriptor* d = _descriptors[j];
    int depth = column_depth(d);
    size_t width = column_width(d);
    const SQLValueStore* v = &r->stores[j];
    // Bit and offset move on for null elements too, so an element has the same place in each
    // record.
    for (int e = 0; e < depth; ++e, ++bit, offset += width) {
      const SQLValueStore* ev = v;
      // An array shorter than the column's depth gets nulls for the missing elements, and a scalar
      // in an array column fills element 0 alone.
      if (v->GetType() == SQL_ARRAY) ev = e < v->GetDimension() ? v->GetElement(e) : nullptr;
      else if (e > 0) ev = nullptr;
      if (!ev || ev->IsNull() || ev->GetType() == SQL_UNDEFINED) {
        // Element 10, for example, is bit 2 of byte 1.
        work[bit / 8] = static_cast<unsigned char>(work[bit / 8] | (1u << (bit % 8)));
        std::memset(work + offset, 0, width);
      } else {
        encode(d, ev, work + offset, width);
      }
    }
  }
  _file->Seek(static_cast<int64_t>(r->row) * static_cast<int64_t>(_recordSize), SEEK_SET);
  _file->Write(work, _recordSize);
  // The mark is cleared last: if encoding or writing throws, the row still counts as changed.
  r->dirty = False;
}

// A row missing from the cache was evicted, and rows start out dirty, so its record, the file and
// the work area already exist.
void SQLVSBuffer::ReadRecord(SQLVSCacheRow* r) {
  _file->Seek(static_cast<int64_t>(r->row) * static_cast<int64_t>(_recordSize), SEEK_SET);
  _file->Read(_work.get(), _recordSize);
  Decode(_work.get(), r->stores.get());
}

void SQLVSBuffer::Decode(const unsigned char* record, SQLValueStore* stores) {
  size_t offset = _bitmapSize, bit = 0;
  for (int j = 0; j < _numCols; ++j) {
    const SQLColumnDescriptor* d = _descriptors[j];
    int depth = column_depth(d);
    size_t width = column_width(d);
    SQLValueStore* v = &stores[j];
    // The elements must exist before the loop asks for them; the descriptor's depth decides how
    // many there are.
    if (d->GetDepth() >= 2) v->SetDimension(depth);
    for (int e = 0; e < depth; ++e, ++bit, offset += width) {
      SQLValueStore* ev = d->GetDepth() >= 2 ? v->GetElement(e) : v;
      if (record[bit / 8] & (1u << (bit % 8))) {
        // A store without a type gets one by decoding the zeroed slot before it is made null.
        if (ev->GetType() == SQL_UNDEFINED) decode(d, record + offset, width, ev);
        ev->SetNull();
      } else {
        decode(d, record + offset, width, ev);
      }
    }
  }
}

SQLVSBufferId SQLVSBuffer::Write(const SQLValueStore* const* values) {
  SQLVSCacheRow* r = TakeRow();
  r->row = _rows;
  r->dirty = True;
  try {
    for (int j = 0; j < _numCols; ++j) r->stores[j].Copy(values[j]);
  } catch (...) {
    r->row = -1;
    Link(r);
    throw;
  }
  Link(r);
  // The count rises only after the copy has succeeded, so a failed Write uses up no number.
  return SQLVSBufferId(_rows++);
}

// The pointer returned stays good only while the row is cached. With a capacity of 2 it survives
// one access to another row but not two.
SQLValueStore* SQLVSBuffer::Get(const SQLVSBufferId& id, Bool update) {
  if (id.kind != 0 || id.row < 0 || id.row >= _rows) SQLAbort(__FILE__, __LINE__, "Invalid row buffer id %d", id.row);
  SQLVSCacheRow* r = Find(id.row);
  if (r) {
    Touch(r);
  } else {
    r = TakeRow();
    r->row = id.row;
    r->dirty = False;
    try {
      ReadRecord(r);
    } catch (...) {
      // The stores may be half filled, so the row goes back under -1, which no valid id matches,
      // and waits there for reuse.
      r->row = -1;
      Link(r);
      throw;
    }
    Link(r);
  }
  // The row is marked when it is handed out, because changes made through the pointer are not seen
  // here.
  if (update) r->dirty = True;
  return r->stores.get();
}

SQLValueStore* SQLVSBuffer::GetForRead(const SQLVSBufferId& id) { return Get(id, False); }
SQLValueStore* SQLVSBuffer::GetForUpdate(const SQLVSBufferId& id) { return Get(id, True); }

// ---- Sorted id array -------------------------------------------------------

namespace {
int raw_compare(const SQLVSBufferId& a, const SQLVSBufferId& b, void*) {
  if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
  if (a.row != b.row) return a.row < b.row ? -1 : 1;
  // std::less orders unrelated pointers consistently, which the plain operator does not promise.
  if (a.external != b.external) return std::less<const void*>()(a.external, b.external) ? -1 : 1;
  return 0;
}
}  // namespace

SQLVSBufferIdKeySQLVSBufferIdArray::SQLVSBufferIdKeySQLVSBufferIdArray()
    : _entries(std::make_unique<Entry[]>(1000)), _compare(raw_compare) {}

SQLVSBufferIdKeySQLVSBufferIdArray::SQLVSBufferIdKeySQLVSBufferIdArray(CompareFunc compare, void* context)
    : _entries(std::make_unique<Entry[]>(1000)), _compare(compare), _context(context) {}

SQLVSBufferIdKeySQLVSBufferIdArray::~SQLVSBufferIdKeySQLVSBufferIdArray() = default;

// Binary search that returns the place of the key or, when it is absent, the place where it
// belongs. For 25 among 10, 20 and 30 it looks at 20, then at 30, and returns 2.
int SQLVSBufferIdKeySQLVSBufferIdArray::Search(const SQLVSBufferId& key, Bool* found) const {
  int lo = 0, hi = _count, k = hi / 2;
  *found = False;
  while (lo < hi) {
    int c = _compare(key, _entries[k].key, _context);
    if (c == 0) {
      *found = True;
      return k;
    }
    if (c < 0) hi = k;
    else lo = k + 1;
    k = (lo + hi) / 2;
  }
  return k;
}

void SQLVSBufferIdKeySQLVSBufferIdArray::Insert(const SQLVSBufferId& key, const SQLVSBufferId& value) {
  Bool found;
  int k = Search(key, &found);
  // Equal keys are refused unless the lowest flag bit is set; then the new entry goes in front of
  // the equal one that was found.
  if (found && !(_flags & 1)) throw SLExDuplicate();
  if (_count < _capacity) {
    // The move runs from the back because source and target overlap.
    std::move_backward(_entries.get() + k, _entries.get() + _count, _entries.get() + _count + 1);
  } else {
    int capacity = static_cast<int>(static_cast<double>(_capacity) * 1.3);
    // The new array is filled before it replaces the old one, leaving a gap at k. A failed
    // allocation thus changes nothing. The first growth is from 1000 to 1300 entries.
    auto entries = std::make_unique<Entry[]>(static_cast<size_t>(capacity));
    std::copy(_entries.get(), _entries.get() + k, entries.get());
    std::copy(_entries.get() + k, _entries.get() + _count, entries.get() + k + 1);
    _entries = std::move(entries);
    _capacity = capacity;
  }
  _entries[k].key = key;
  _entries[k].value = value;
  ++_count;
}

SQLVSBufferId SQLVSBufferIdKeySQLVSBufferIdArray::Lookup(const SQLVSBufferId& key) const {
  Bool found;
  int k = Search(key, &found);
  if (!found) throw SLExNotExists();
  return _entries[k].value;
}

Bool SQLVSBufferIdKeySQLVSBufferIdArraystepper::First() {
  _position = _array->Count() > 0 ? 0 : -1;
  return _position == 0 ? True : False;
}

Bool SQLVSBufferIdKeySQLVSBufferIdArraystepper::Next() {
  // Once past the end the position stays at -1, so further calls keep returning False until First
  // is called.
  if (_position < 0) return False;
  if (++_position >= _array->Count()) _position = -1;
  return _position >= 0 ? True : False;
}

// ---- SQLSortedRuns -----------------------------------------------------------

int SQLSortedRuns::RunRowsFor(int cacheRows) {
  int c = cacheRows == -1 ? SQLVSBuffer::DefaultCacheRows() : cacheRows;
  // A batch holds at least 65,536 rows, except under a cache set explicitly
  // below that, so a small kelo_sql_cacherows forces spilling.
  int set = SQLResource::kelo_sql_cacherows();
  // With a setting of 71 and cacheRows -1, a run has 71 rows; with no usable setting the default
  // of 71 is raised to 65,536.
  if (set >= 2 && set < 65536) return c < 2 ? 2 : c;
  return c > 65536 ? c : 65536;
}

SQLSortedRuns::SQLSortedRuns(int numCols, const SQLColumnDescriptor* const* descriptors, int keyCount,
                             const SQLSortDir* directions, int runRows)
    : _numCols(numCols),
      _descriptors(std::make_unique<const SQLColumnDescriptor*[]>(numCols > 0 ? numCols : 1)),
      _keyCount(keyCount),
      _directions(std::make_unique<SQLSortDir[]>(keyCount > 0 ? keyCount : 1)),
      _runRows(runRows < 2 ? 2 : runRows),
      _ptrs(std::make_unique<const SQLValueStore*[]>(numCols > 0 ? numCols : 1)) {
  for (int i = 0; i < numCols; ++i) _descriptors[i] = descriptors[i];
  for (int i = 0; i < keyCount; ++i) _directions[i] = directions[i];
}

SQLSortedRuns::~SQLSortedRuns() { Empty(); }

// The keys are the leading columns of a row in order of weight, so the first difference decides.
// Columns behind them play no part.
int SQLSortedRuns::Compare(const SQLValueStore* a, const SQLValueStore* b) const {
  for (int i = 0; i < _keyCount; ++i) {
    int c = SQLKeyCompare(&a[i], &b[i], _directions[i]);
    if (c != 0) return c;
  }
  return 0;
}

void SQLSortedRuns::Add(const SQLValueStore* const* values) {
  // A full batch is written when one more row arrives, not when it fills up, so exactly _runRows
  // rows can still be sorted without a file.
  if (_batchUsed == _runRows) FlushBatch();
  // Rows of an earlier batch are reused, and new ones are allocated only until the batch has once
  // been full.
  if (static_cast<size_t>(_batchUsed) == _batch.size())
    _batch.push_back(std::make_unique<SQLValueStore[]>(static_cast<size_t>(_numCols > 0 ? _numCols : 1)));
  SQLValueStore* row = _batch[static_cast<size_t>(_batchUsed)].get();
  for (int j = 0; j < _numCols; ++j) row[j].Copy(values[j]);
  ++_batchUsed;
}

// The type carries what was seen so far from row to row: SQL_UNDEFINED before the first value,
// then that value's type, and SQL_ARRAY once prefixes cannot be used for this batch. Nulls leave
// it unchanged.
uint64_t SQLSortedRuns::Prefix(const SQLValueStore* row, SQLType* type) const {
  const SQLValueStore* v = &row[0];
  uint64_t p = 0;
  if (!v->IsNull()) {
    // Prefixes of values of different types do not compare.
    if (*type == SQL_UNDEFINED) *type = v->GetType();
    if (*type != v->GetType() || !SQLKeyPrefix(v, &p)) *type = SQL_ARRAY;
  } else {
    p = UINT64_MAX;
  }
  // The complement reverses unsigned order, so an ascending sort of prefixes yields descending
  // keys. Null becomes 0 and comes first, as it does in SQLKeyCompare.
  return _directions[0] == SQLSortDescending ? ~p : p;
}

void SQLSortedRuns::SortBatch() {
  // The rows are sorted through a prefix of their first key kept next to
  // the row number: most comparisons end there without reaching the rows.
  // Only integer-like and string keys have prefixes, and only when every
  // value of the batch has the same type; else every row ties and the full
  // comparison decides.
  _order.resize(static_cast<size_t>(_batchUsed));
  SQLType type = SQL_UNDEFINED;
  for (int i = 0; i < _batchUsed; ++i)
    _order[static_cast<size_t>(i)] = {_keyCount > 0 ? Prefix(_batch[static_cast<size_t>(i)].get(), &type) : 0, i};
  if (type == SQL_ARRAY)
    for (Ordered& o : _order) o.prefix = 0;
  // Equal prefixes do not mean equal keys, so the rows themselves are compared then. std::sort is
  // not stable: rows with the same keys come out in no particular order.
  std::sort(_order.begin(), _order.end(), [this](const Ordered& x, const Ordered& y) {
    if (x.prefix != y.prefix) return x.prefix < y.prefix;
    return Compare(_batch[static_cast<size_t>(x.row)].get(), _batch[static_cast<size_t>(y.row)].get()) < 0;
  });
}

void SQLSortedRuns::WriteRun(const SQLValueStore* const* rows, int n) {
  if (n == 0) return;
  // Two cache rows are enough, because runs are written in sequence and read back in blocks past
  // the cache.
  if (!_buffer) _buffer = std::make_unique<SQLVSBuffer>(_numCols, _descriptors.get(), 2);
  // The cursor notes the range of row numbers before writing moves the count, and joins the list
  // only once the whole run is written.
  Cursor c{_buffer->NrRows(), _buffer->NrRows() + n, nullptr, 0, 0, nullptr};
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < _numCols; ++j) _ptrs[j] = &rows[i][j];
    _buffer->Write(_ptrs.get());
  }
  _cursors.push_back(std::move(c));
}

void SQLSortedRuns::FlushBatch() {
  SortBatch();
  std::vector<const SQLValueStore*> rows(static_cast<size_t>(_batchUsed));
  for (int i = 0; i < _batchUsed; ++i) rows[static_cast<size_t>(i)] = _batch[static_cast<size_t>(_order[static_cast<size_t>(i)].row)].get();
  WriteRun(rows.data(), _batchUsed);
  _batchUsed = 0;
}

// The caller must pass rows already ordered by the same keys and directions, since nothing checks
// it and the merge depends on it. An empty list leaves no run.
void SQLSortedRuns::AddOrderedRun(const std::vector<const SQLValueStore*>& rows) {
  WriteRun(rows.data(), static_cast<int>(rows.size()));
}

void SQLSortedRuns::Advance(Cursor& c) {
  // A new cursor has no rows in its block, so its first Advance falls through and loads some.
  if (++c.position < c.blockRows) {
    c.row = c.block.get() + static_cast<size_t>(c.position) * static_cast<size_t>(_numCols > 0 ? _numCols : 1);
    return;
  }
  if (c.next >= c.end) {
    c.block.reset();
    // A null row is the sign that the run is used up, on which the merge loops drop it from the
    // heap.
    c.row = nullptr;
    return;
  }
  // The last block of a run may be shorter: with blocks of 64, a run of 100 rows is read as 64 and
  // 36.
  int32_t n = c.end - c.next < _blockRows ? c.end - c.next : _blockRows;
  if (!c.block)
    c.block = std::make_unique<SQLValueStore[]>(static_cast<size_t>(_blockRows) * static_cast<size_t>(_numCols > 0 ? _numCols : 1));
  _buffer->ReadRows(c.next, n, c.block.get());
  c.next += n;
  c.blockRows = n;
  c.position = 0;
  c.row = c.block.get();
}

// Restores the heap below place i after its entry has changed. The heap holds cursor numbers, and
// the one with the smallest current row is at 0.
void SQLSortedRuns::HeapDown(int i) {
  int n = static_cast<int>(_heap.size());
  for (;;) {
    int l = 2 * i + 1, r = l + 1, m = i;
    if (l < n && Compare(_cursors[static_cast<size_t>(_heap[static_cast<size_t>(l)])].row,
                         _cursors[static_cast<size_t>(_heap[static_cast<size_t>(m)])].row) < 0)
      m = l;
    if (r < n && Compare(_cursors[static_cast<size_t>(_heap[static_cast<size_t>(r)])].row,
                         _cursors[static_cast<size_t>(_heap[static_cast<size_t>(m)])].row) < 0)
      m = r;
    if (m == i) return;
    std::swap(_heap[static_cast<size_t>(i)], _heap[static_cast<size_t>(m)]);
    i = m;
  }
}

void SQLSortedRuns::Finish() {
  // Without any run all rows are still in the batch, so they are sorted in place and Next walks
  // through _order.
  if (_cursors.empty()) {
    SortBatch();
    _memPos = -1;
    _merging = False;
    return;
  }
  if (_batchUsed > 0) FlushBatch();
  // Advance reads from the file alone, so rows still in the buffer's cache must get there first.
  _buffer->Flush();
  while (_cursors.size() > static_cast<size_t>(kFanIn)) MergePass();
  // The blocks of all runs together hold about a batch's worth of rows.
  _blockRows = _runRows / static_cast<int>(_cursors.size());
  // With runs of 65,536 rows and 4 cursors the share would be 16,384 rows, which is cut to 1024.
  if (_blockRows < kMinBlockRows) _blockRows = kMinBlockRows;
  if (_blockRows > 1024) _blockRows = 1024;
  _merging = True;
  _heap.clear();
  for (size_t i = 0; i < _cursors.size(); ++i) {
    Advance(_cursors[i]);
    if (_cursors[i].row) _heap.push_back(static_cast<int>(i));
  }
  // Starting at the last parent and going up means that both subtrees are heaps whenever an entry
  // sinks.
  for (int i = static_cast<int>(_heap.size()) / 2 - 1; i >= 0; --i) HeapDown(i);
  _memPos = -2;  // nothing delivered yet
}

// Merges each group of up to kFanIn runs into one run of a new buffer. The number of runs shrinks
// to its kFanIn-th part, rounded up, and Finish repeats this until one merge can take them all.
void SQLSortedRuns::MergePass() {
  _blockRows = kMinBlockRows;
  auto out = std::make_unique<SQLVSBuffer>(_numCols, _descriptors.get(), 2);
  std::vector<Cursor> merged;
  std::vector<Cursor> all;
  // HeapDown looks up rows through _cursors, so that list must hold just the group being merged.
  all.swap(_cursors);
  try {
    for (size_t g = 0; g < all.size(); g += kFanIn) {
      size_t end = g + kFanIn < all.size() ? g + kFanIn : all.size();
      _cursors.assign(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(g)),
                      std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(end)));
      _heap.clear();
      for (size_t i = 0; i < _cursors.size(); ++i) {
        Advance(_cursors[i]);
        if (_cursors[i].row) _heap.push_back(static_cast<int>(i));
      }
      for (int i = static_cast<int>(_heap.size()) / 2 - 1; i >= 0; --i) HeapDown(i);
      Cursor run{out->NrRows(), 0, nullptr, 0, 0, nullptr};
      while (!_heap.empty()) {
        Cursor& top = _cursors[static_cast<size_t>(_heap[0])];
        for (int j = 0; j < _numCols; ++j) _ptrs[j] = &top.row[j];
        // The row is copied out before Advance, which may overwrite the block it lies in.
        out->Write(_ptrs.get());
        Advance(top);
        if (!top.row) {
          _heap[0] = _heap.back();
          _heap.pop_back();
        }
        if (!_heap.empty()) HeapDown(0);
      }
      // The end is known only now that the group's last row has been written.
      run.end = out->NrRows();
      merged.push_back(std::move(run));
      _cursors.clear();
    }
  } catch (...) {
    // A failed merge leaves no cursor of a group behind.
    _cursors.clear();
    throw;
  }
  // The old buffer is replaced only after the last group was read from it, so during a pass both
  // files take up disk space.
  _buffer = std::move(out);
  _buffer->Flush();
  _cursors = std::move(merged);
  _heap.clear();
}

// While merging, the row returned is valid until the next call, which may load a new block over
// it. Finish must have been called before.
const SQLValueStore* SQLSortedRuns::Next() {
  if (!_merging) {
    ++_memPos;
    if (_memPos >= _batchUsed) {
      // Holding the position at the end makes further calls return null again.
      _memPos = _batchUsed;
      return nullptr;
    }
    return _batch[static_cast<size_t>(_order[static_cast<size_t>(_memPos)].row)].get();
  }
  if (_heap.empty()) return nullptr;
  // Finish has already brought the smallest row to the top, so the first call must not advance
  // past it.
  if (_memPos == -2) {
    _memPos = 0;
  } else {
    // The row delivered last is replaced by its run's next one.
    Cursor& top = _cursors[static_cast<size_t>(_heap[0])];
    // The advance is put off until this call, so that the caller could use the row delivered
    // before.
    Advance(top);
    if (!top.row) {
      _heap[0] = _heap.back();
      _heap.pop_back();
      if (_heap.empty()) return nullptr;
    }
    HeapDown(0);
  }
  return _cursors[static_cast<size_t>(_heap[0])].row;
}

// Prepares for another round of Add. The rows allocated for the batch are kept for reuse, while
// the runs and their file go.
void SQLSortedRuns::Empty() {
  _cursors.clear();
  _heap.clear();
  _buffer.reset();
  _batchUsed = 0;
  _order.clear();
  _merging = False;
  _memPos = -1;
}
