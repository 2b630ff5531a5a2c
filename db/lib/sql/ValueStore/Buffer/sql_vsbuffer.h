// Row buffers of the executor: SQLVSBuffer keeps rows of value stores in a
// bounded least-recently-used cache and spills the rest as fixed-length
// records to a private temporary file (SQLTempFile); the sorted array of
// buffer ids; and SQLSortedRuns, the bounded-memory n log n ordering of rows
// (sorted runs in a buffer, merged) that sorting and grouping use.
//
// Spill record (one per row, row r at byte offset r x record size, 64-bit):
//   OFFSET  SIZE                       MEANING
//   0       ceil(E / 8)                null bitmap, one bit per element (E =
//                                      sum of the columns' depths), LSB first
//   ..      depth x width per column   the values, element after element
// Widths: INTEGER, DATE, INTERVAL DAYS 4 (signed, big-endian); STRING the
// descriptor's length (padded with blanks; longer values are refused);
// REAL 8 (IEEE, little-endian); TIMESTAMP, INTERVAL SECONDS 8 (signed,
// little-endian).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "db/lib/sql/Common/sql_common.h"
#include "db/lib/sql/Statement/sql_plan.h"
#include "db/lib/sql/Templates/Instances/sql_instances.h"
#include "db/lib/sql/ValueStore/sql_valuestore.h"

class SQLColumnDescriptor;

// A row: kind 0 a row number of a buffer, kind 1 an external array of
// value-store pointers (the whole pointer is kept).
struct SQLVSBufferId {
  int32_t kind = 0;
  int32_t row = 0;
  const SQLValueStore* const* external = nullptr;

  SQLVSBufferId() = default;
  explicit SQLVSBufferId(int32_t rowNumber) : kind(0), row(rowNumber) {}
  explicit SQLVSBufferId(const SQLValueStore* const* stores) : kind(1), external(stores) {}
  const SQLValueStore* const* GetExternal() const { return external; }
};

// A uniquely named file below KSE_TMP (O_EXCL, mode 0600), removed when
// destroyed. Failures raise SQLExFileIOError ("QP020", 311).
class SQLTempFile {
 public:
  SQLTempFile();
  SQLTempFile(const SQLTempFile&) = delete;
  SQLTempFile& operator=(const SQLTempFile&) = delete;
  ~SQLTempFile();

  void Write(const void* bytes, size_t count);
  void Read(void* buffer, size_t count);
  int Get();
  void Put(int c);
  int64_t Seek(int64_t offset, int origin);
  int64_t Tell();
  const char* Path() const { return _path.get(); }

 private:
  std::unique_ptr<char[]> _path;
  FILE* _stream = nullptr;
  // The stream's position as this object moved it, and the direction of the
  // last transfer (0 none, 1 read, 2 write): a seek to where the stream
  // already is, without a change of direction, costs nothing.
  int64_t _position = 0;
  int _direction = 0;
};

class SQLVSBuffer {
 public:
  // cacheRows -1: the resource kelo_sql_cacherows when at least 2, else 71.
  SQLVSBuffer(int numCols, const SQLColumnDescriptor* const* descriptors, int cacheRows);
  SQLVSBuffer(const SQLVSBuffer&) = delete;
  SQLVSBuffer& operator=(const SQLVSBuffer&) = delete;
  ~SQLVSBuffer();

  SQLVSBufferId Write(const SQLValueStore* const* values);
  SQLValueStore* GetForRead(const SQLVSBufferId& id);
  SQLValueStore* GetForUpdate(const SQLVSBufferId& id);
  void Release(const SQLVSBufferId&) {}
  void Empty();
  // Writes every changed cached row to the file (making it when there is
  // none), so that ReadRows sees every row.
  void Flush();
  // Reads count rows from first on straight from the file into rows
  // (count x numCols stores), past the cache, with one seek: for readers
  // that walk long stretches in order. Flush first.
  void ReadRows(int32_t first, int32_t count, SQLValueStore* rows);

  int32_t NrRows() const { return _rows; }
  int CacheCapacity() const { return _capacity; }
  int NumCols() const { return _numCols; }
  Bool HasFile() const { return _file ? True : False; }
  const char* FilePath() const { return _file ? _file->Path() : nullptr; }
  size_t RecordSize() const { return _recordSize; }

  // The cache capacity a buffer made with -1 gets.
  static int DefaultCacheRows();

 private:
  struct SQLVSCacheRow {
    Bool dirty = False;
    int32_t row = -1;
    std::unique_ptr<SQLValueStore[]> stores;
    SQLVSCacheRow* nextInChain = nullptr;
    SQLVSCacheRow* previousInChain = nullptr;
    SQLVSCacheRow* older = nullptr;
    SQLVSCacheRow* newer = nullptr;
  };

  SQLVSCacheRow* Find(int32_t row) const;
  SQLVSCacheRow* TakeRow();
  void Link(SQLVSCacheRow* r);
  void Unlink(SQLVSCacheRow* r);
  void Touch(SQLVSCacheRow* r);
  void WriteRecord(SQLVSCacheRow* r);
  void ReadRecord(SQLVSCacheRow* r);
  void Decode(const unsigned char* record, SQLValueStore* stores);
  void MakeFile();
  SQLValueStore* Get(const SQLVSBufferId& id, Bool update);

  int _numCols;
  std::unique_ptr<const SQLColumnDescriptor*[]> _descriptors;
  std::unique_ptr<unsigned char[]> _work;
  size_t _recordSize = 0;
  size_t _bitmapSize = 0;
  int32_t _rows = 0;
  std::unique_ptr<SQLVSCacheRow*[]> _buckets;
  SQLVSCacheRow* _mru = nullptr;
  SQLVSCacheRow* _lru = nullptr;
  int _allocated = 0;
  int _capacity;
  std::unique_ptr<SQLTempFile> _file;
};

class SLException {};
class SLExDuplicate : public SLException {};
class SLExNotExists : public SLException {};

// Sorted array of (key id, value id) pairs ordered by a comparison of keys.
class SQLVSBufferIdKeySQLVSBufferIdArray {
 public:
  using CompareFunc = int (*)(const SQLVSBufferId&, const SQLVSBufferId&, void* context);
  SQLVSBufferIdKeySQLVSBufferIdArray();
  SQLVSBufferIdKeySQLVSBufferIdArray(CompareFunc compare, void* context);
  SQLVSBufferIdKeySQLVSBufferIdArray(const SQLVSBufferIdKeySQLVSBufferIdArray&) = delete;
  SQLVSBufferIdKeySQLVSBufferIdArray& operator=(const SQLVSBufferIdKeySQLVSBufferIdArray&) = delete;
  ~SQLVSBufferIdKeySQLVSBufferIdArray();

  void SetAllowDuplicates(Bool allow) { _flags = allow ? (_flags | 1) : (_flags & ~1); }
  void Insert(const SQLVSBufferId& key, const SQLVSBufferId& value);
  SQLVSBufferId Lookup(const SQLVSBufferId& key) const;
  void Empty() { _count = 0; }
  int Count() const { return _count; }
  int Capacity() const { return _capacity; }

  struct Entry {
    SQLVSBufferId key;
    SQLVSBufferId value;
  };
  const Entry& At(int i) const { return _entries[i]; }

 private:
  int Search(const SQLVSBufferId& key, Bool* found) const;
  int _count = 0;
  int _capacity = 1000;
  std::unique_ptr<Entry[]> _entries;
  int _flags = 0;
  CompareFunc _compare;
  void* _context = nullptr;
};

class SQLVSBufferIdKeySQLVSBufferIdArraystepper {
 public:
  explicit SQLVSBufferIdKeySQLVSBufferIdArraystepper(const SQLVSBufferIdKeySQLVSBufferIdArray* array) : _array(array) {}
  Bool First();
  Bool Next();
  const SQLVSBufferId& GetCurrentKey() const { return _array->At(_position).key; }
  const SQLVSBufferId& GetCurrentValue() const { return _array->At(_position).value; }

 private:
  const SQLVSBufferIdKeySQLVSBufferIdArray* _array;
  int _position = -1;
};

// Three-way comparison of two values for ordering keys: nulls after every
// value (an array element by element with the same rule), values by
// SQLValueStore::Compare; negated for a descending direction.
int SQLKeyCompare(const SQLValueStore* a, const SQLValueStore* b, SQLSortDir direction);

// A 64-bit prefix of a key value in ascending SQLKeyCompare order among
// values of its type (null: all ones): a before b implies prefix(a) <=
// prefix(b). Integers, dates and day intervals have exact prefixes, strings
// SQLStringOrderPrefix; false (prefix 0) for the other types.
bool SQLKeyPrefix(const SQLValueStore* v, uint64_t* prefix);

// Rows of numCols value stores put in order by their first keyCount columns
// (directions given), in bounded memory: rows are collected in memory up to
// runRows, each full batch sorted (n log n) and written as one run to a
// spilling SQLVSBuffer; reading merges the runs through a heap. Without a
// spill the rows come straight from memory. A caller may also add an
// already ordered batch (AddOrderedRun). Rows with equal keys come in no
// particular order. With more runs than kFanIn, groups of kFanIn runs are
// first merged into longer runs, so that a merge never reads from more than
// kFanIn runs, each a block of rows at a time.
class SQLSortedRuns {
 public:
  SQLSortedRuns(int numCols, const SQLColumnDescriptor* const* descriptors, int keyCount, const SQLSortDir* directions,
                int runRows);
  SQLSortedRuns(const SQLSortedRuns&) = delete;
  SQLSortedRuns& operator=(const SQLSortedRuns&) = delete;
  ~SQLSortedRuns();

  // Copies one row into the current batch (sorted and spilled when full).
  void Add(const SQLValueStore* const* values);
  // Writes rows given in key order as one run.
  void AddOrderedRun(const std::vector<const SQLValueStore*>& rows);
  // Ends the input; the next Next gives the first row.
  void Finish();
  // The next row in key order (numCols stores, valid until the next call),
  // or null at the end.
  const SQLValueStore* Next();
  // Discards every row, the buffer and its file.
  void Empty();

  int Compare(const SQLValueStore* a, const SQLValueStore* b) const;
  Bool Spilled() const { return _buffer && _buffer->NrRows() > 0 ? True : False; }
  const SQLVSBuffer* Buffer() const { return _buffer.get(); }
  int RunRows() const { return _runRows; }
  // Rows per in-memory batch for a cache of cacheRows (-1: the resource).
  static int RunRowsFor(int cacheRows);

 private:
  // A run being merged: its rows next to end in the buffer, read a block
  // at a time; row is the current one.
  struct Cursor {
    int32_t next;
    int32_t end;
    std::unique_ptr<SQLValueStore[]> block;
    int32_t blockRows;
    int32_t position;
    SQLValueStore* row;
  };
  // A row number of the batch with the order-keeping prefix of its first key.
  struct Ordered {
    uint64_t prefix;
    int32_t row;
  };
  // The prefix of a row's first key; *type is set to the key's type, or to
  // SQL_ARRAY once types differ or one has no prefix.
  uint64_t Prefix(const SQLValueStore* row, SQLType* type) const;
  void SortBatch();
  void FlushBatch();
  void WriteRun(const SQLValueStore* const* rows, int n);
  void Advance(Cursor& c);
  void HeapDown(int i);
  // Merges the runs in groups of kFanIn into longer runs of a new buffer.
  void MergePass();
  static constexpr int kFanIn = 64;
  static constexpr int kMinBlockRows = 64;

  int _numCols;
  std::unique_ptr<const SQLColumnDescriptor*[]> _descriptors;
  int _keyCount;
  std::unique_ptr<SQLSortDir[]> _directions;
  int _runRows;
  std::vector<std::unique_ptr<SQLValueStore[]>> _batch;  // rows of the current batch
  int _batchUsed = 0;
  std::vector<Ordered> _order;
  std::unique_ptr<SQLVSBuffer> _buffer;
  std::vector<Cursor> _cursors;
  std::vector<int> _heap;
  int _memPos = -1;
  Bool _merging = False;
  int32_t _blockRows = 1;
  std::unique_ptr<const SQLValueStore*[]> _ptrs;
};
