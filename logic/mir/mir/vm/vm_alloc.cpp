// Symbol allocation: symbols created one by one from blocks of the process's
// pool, the storage of an object's symbols in one block, dimension pairs
// prepared from declared sizes, and the quick-access table that connects
// the predefined variables (and the table fields linked to them) to the
// symbols of the process.
#include "logic/mir/mir/vm/vm_alloc.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/lib/mb/vss_charset.h"
#include "logic/mir/mir/vm/vm_int.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace symflags;

// Gives symbols their memory in stages. _new_symbol hands out zeroed symbols from pool blocks,
// pre_load_array turns declared sizes into dimension pairs in a temporary area, and alloc_symbols
// measures a list of symbols, requests one block and divides it among them. pre_load_reset may run
// only after that, since until then the symbols point into the temporary area. link_quick_access
// then ties predefined variables to table fields by name. This hook handles COMMON symbols, whose
// storage does not come from the block; while it is null they are passed over.
int (*link_common)(Symbol* sym) = nullptr;

namespace {

constexpr int32_t kSymbolsPerBlock = 32;
constexpr uint32_t kAllocTrace = 0x200002;  // -dbgsym and -dbgobj

// Both bits of the mask must be set; one of the two switches alone gives no trace.
bool alloc_trace() { return (DEBUG_LEVEL & kAllocTrace) == kAllocTrace; }

// The predefined variables by quick-access index, and the table field whose
// variable shares the predefined variable's storage.
struct QuickName {
  const char* name;
  const char* field;
};
// The position of a row is the index stored in proc->quick and in a symbol's qid, so rows must not
// be moved or removed; an unused index keeps a null name. A field may serve two rows:
// xqgfd101.diga stands at 57 and 65.
const QuickName kQuickNames[QUICK_ACCESS_COUNT] = {
    {"e", nullptr},                         // 0
    {nullptr, nullptr},                     // 1
    {nullptr, nullptr},                     // 2
    {nullptr, nullptr},                     // 3
    {"filename$", nullptr},                 // 4
    {nullptr, nullptr},                     // 5
    {nullptr, nullptr},                     // 6
    {"fattr.step", "xqgfd100.stsz"},        // 7
    {"actual.occ", nullptr},                // 8
    {"form.curr", nullptr},                 // 9
    {"form.next", nullptr},                 // 10
    {"form.prev", nullptr},                 // 11
    {"last.input", nullptr},                // 12
    {"ref.name$", nullptr},                 // 13
    {"fattr.horizontal", "xqgfd100.hori"},  // 14
    {"fattr.descr$", "xqgfd100.desc"},      // 15
    {"fattr.seqno", "xqgfd100.frmn"},       // 16
    {"fattr.height", "xqgfd100.maxl"},      // 17
    {"fattr.udate$", nullptr},              // 18
    {"fattr.version$", nullptr},            // 19
    {"fattr.width", "xqgfd100.maxc"},       // 20
    {"fattr.occurnr", "xqgfd100.ocnr"},     // 21
    {"fattr.col", "xqgfd100.begc"},         // 22
    {"fattr.row", "xqgfd100.begl"},         // 23
    {"fattr.firstfld$", nullptr},           // 24
    {"fattr.prevfld$", nullptr},            // 25
    {"fattr.currfld$", nullptr},            // 26
    {"fattr.nextfld$", nullptr},            // 27
    {"fattr.ftype", "xqgfd100.ftyp"},       // 28
    {"fattr.init", nullptr},                // 29
    {"attr.id", nullptr},                   // 30
    {"attr.format.addition$", nullptr},     // 31
    {"attr.descr$", nullptr},               // 32
    {"attr.color", nullptr},                // 33
    {"attr.cf", nullptr},                   // 34
    {"attr.col", "xqgfd101.xpos"},          // 35
    {"attr.deflt$", nullptr},               // 36
    {"attr.dorp", "xqgfd101.defy"},         // 37
    {"attr.echo", nullptr},                 // 38
    {"attr.formpos", nullptr},              // 39
    {"attr.refpath", nullptr},              // 40
    {"attr.input", nullptr},                // 41
    {"attr.maxlen", "xqgfd101.maxd"},       // 42
    {"attr.message$", nullptr},             // 43
    {"attr.multioccur", "xqgfd101.mult"},   // 44
    {"attr.minlen", "xqgfd101.mini"},       // 45
    {"attr.element", nullptr},              // 46
    {"attr.nowait$", nullptr},              // 47
    {"attr.previous$", nullptr},            // 48
    {"attr.enum.mask$", nullptr},           // 49
    {"attr.row", "xqgfd101.ypos"},          // 50
    {"attr.tab", "xqgfd101.xpos"},          // 51
    {"attr.zoomcode", nullptr},             // 52
    {"attr.zoomsession$", nullptr},         // 53
    {"attr.currkey", "xqgfd101.keyf"},      // 54
    {"attr.oformat$", nullptr},             // 55
    {"attr.seqnr", "xqgfd101.sequ"},        // 56
    {"attr.imax", "xqgfd101.diga"},         // 57
    {"attr.search", "xqgfd101.sear"},       // 58
    {"attr.dbase", "xqgfd101.dbfd"},        // 59
    {"attr.type", "xqgfd101.type"},         // 60
    {"attr.changed", nullptr},              // 61
    {"attr.inpfld", "xqgfd101.typf"},       // 62
    {"attr.permission", "xqgfd101.perm"},   // 63
    {"attr.digv", "xqgfd101.naxd"},         // 64
    {"attr.diga", "xqgfd101.diga"},         // 65
    {"attr.zoomreturn$", nullptr},          // 66
    {"attr.domain$", "xqgfd101.pacd"},      // 67
    {"attr.bitset.mask", nullptr},          // 68
    {"attr.mandatory", "xqgfd101.mand"},    // 69
    {"fattr.shde$", nullptr},               // 70
    {"fattr.dsdo$", nullptr},               // 71
    {"fattr.rbox", nullptr},                // 72
    {"fattr.tbox", nullptr},                // 73
    {"fattr.cfba", nullptr},                // 74
    {"fattr.coba", nullptr},                // 75
    {"fattr.cosa", nullptr},                // 76
    {"fattr.cfbn", nullptr},                // 77
    {"fattr.cobn", nullptr},                // 78
    {"fattr.cosn", nullptr},                // 79
    {"attr.conv", nullptr},                 // 80
    {"attr.adju", nullptr},                 // 81
    {"attr.ille$", nullptr},                // 82
    {"attr.lega$", nullptr},                // 83
    {"attr.rang", nullptr},                 // 84
    {"attr.inpc$", nullptr},                // 85
    {"attr.wait", nullptr},                 // 86
    {"attr.mgui", nullptr},                 // 87
    {"attr.prop", nullptr},                 // 88
    {"attr.divf$", nullptr},                // 89
    {"attr.rndm", nullptr},                 // 90
    {"attr.mxdl", nullptr},                 // 91
    {"attr.itfo$", nullptr},                // 92
    {"attr.domm$", nullptr},                // 93
    {"attr.sttp", nullptr},                 // 94
    {"attr.difl", nullptr},                 // 95
    {"attr.uniq", "xqgfd101.uniq"},         // 96
    {"number.fields", nullptr},             // 97
    {"fattr.cwin", nullptr},                // 98
    {"attrdf.grpi", nullptr},               // 99
    {"attrdf.next", nullptr},               // 100
    {"attrdf.chld", nullptr},               // 101
    {"attrdf.pare", nullptr},               // 102
    {"attrdf.fwup", nullptr},               // 103
    {"attrdf.behi", nullptr},               // 104
    {"attrdf.depe", nullptr},               // 105
    {"attrdf.inso", nullptr},               // 106
    {"attrdf.inmo", nullptr},               // 107
    {"attrdf.aggr", nullptr},               // 108
    {"attrdf.ctrl", nullptr},               // 109
    {"attrdf.lpos", nullptr},               // 110
    {"attrdf.llso", nullptr},               // 111
    {"attrdf.lhso", nullptr},               // 112
    {"attrdf.llmo", nullptr},               // 113
    {"attrdf.lhmo", nullptr},               // 114
    {"attrdf.optx", nullptr},               // 115
    {"attrdf.xend", nullptr},               // 116
    {"attrdf.colu", nullptr},               // 117
    {"attrdf.posi", nullptr},               // 118
    {"attrdf.frmn", nullptr},               // 119
    {"fattr.ocdb", nullptr},                // 120
    {"fattr.zbshde", nullptr},              // 121
    {"attr.flags", nullptr},                // 122
    {"attr.divf", nullptr},                 // 123
    {"fattr.nrtabs", nullptr},              // 124
    {"attrdf.col", nullptr},                // 125
    {"attr.inpfld2", nullptr},              // 126
    {"attrdf.orig", nullptr},               // 127
    {"attrdf.icon$", nullptr},              // 128
    {"attrdf.hght", nullptr},               // 129
    {"attrdf.view", nullptr},               // 130
    {"attrdf.yesv", nullptr},               // 131
    {"attrdf.srch$", nullptr},              // 132
    {"attrdf.link", nullptr},               // 133
    {"attrdf.cnst", nullptr},               // 134
    {"attrdf.able", nullptr},               // 135
    {"attr.zoomindex", nullptr},            // 136
    {"attrdf.misc.b", nullptr},             // 137
    {"attrdf.misc.sh", nullptr},            // 138
    {"attrdf.misc.str", nullptr},           // 139
    {"attr.cmes$", nullptr},                // 140
    {"attrdf.adju", nullptr},               // 141
    {"dir.last.error", nullptr},            // 142
};

// The preload area: dimension pairs written while an object's symbols are
// read, copied into the storage block by alloc_symbols. Chunks never move,
// so the symbols may point into them.
struct Preload {
  // Growing the vector moves only the owning pointers, not the arrays behind them, which is what
  // keeps dim_end valid while more symbols are read.
  std::vector<std::unique_ptr<DimPair[]>> chunks;
  int32_t used = 0;      // pairs used in the last chunk
  int32_t capacity = 0;  // pairs in the last chunk
};
Preload preload;
constexpr int32_t kPreloadChunk = 1024;

DimPair* preload_take(int32_t n) {
  // A request is never split over two chunks, because a symbol's pairs must be contiguous. With
  // 1023 of 1024 pairs used, a request for 3 opens a new chunk and leaves the last pair unused; a
  // request for 2000 gets a chunk of exactly 2000.
  if (preload.chunks.empty() || preload.capacity - preload.used < n) {
    int32_t size = n > kPreloadChunk ? n : kPreloadChunk;
    preload.chunks.emplace_back(new (std::nothrow) DimPair[static_cast<size_t>(size)]);
    if (!preload.chunks.back()) {
      // The empty entry is removed so that the last chunk again matches used and capacity, and a
      // later smaller request can still be served from it.
      preload.chunks.pop_back();
      return nullptr;
    }
    preload.capacity = size;
    preload.used = 0;
  }
  DimPair* p = preload.chunks.back().get() + preload.used;
  preload.used += n;
  return p;
}

// Rounds up to a multiple of 8: 11 becomes 16, and 16 stays 16.
constexpr int64_t align8(int64_t n) { return (n + 7) & ~int64_t{7}; }

bool has_pairs(const Symbol* s) { return s->ndims > 0 && s->dim_end != nullptr; }

// The bytes of a symbol's storage in the block, by part (each part 8-byte
// aligned); false when the symbol is an array without dimension pairs.
struct Parts {
  int64_t dims = 0, doubles = 0, longs = 0, strings = 0;
};
// Adds to the running totals, so one Parts collects a whole list. The cases here must mirror the
// ones in alloc_symbols: whatever that method takes from the block has to be counted here with the
// same rounding, or it would run past the end.
bool storage_of(const Symbol* s, Parts* parts) {
  // These two kinds take nothing from the block, and an array among them is accepted even without
  // dimension pairs.
  if (s->flags & (COMMON | DD_NAME)) return true;
  if (s->flags & ARRAY) {
    if (!has_pairs(s)) return false;
    parts->dims += align8(int64_t{8} * s->ndims);
    // A BASED array owns its dimension pairs but not its data, so only the pairs are counted.
    if (s->flags & BASED) return true;
    if (s->flags & STRING)
      parts->strings += align8(int64_t{sym_size(s)} + 1);
    else if (s->flags & DOUBLE)
      parts->doubles += align8(int64_t{8} * s->length);
    else if (s->flags & LONG)
      parts->longs += align8(int64_t{4} * s->length);
    return true;
  }
  // A string of length 10 needs 11 bytes with its terminator and counts as 16. Long and double
  // scalars need nothing here, as their value lies in the symbol itself.
  if ((s->flags & STRING) && !(s->flags & BASED) && s->length > 0) parts->strings += align8(int64_t{s->length} + 1);
  return true;
}

}  // namespace

Symbol* _new_symbol(void* context, proces_header* proc, const char* source, int line) {
  // Symbols are cut from a block of 32 and never given back one by one; they live as long as the
  // process's pool. When the count reaches zero a new block starts, and the old one stays in the
  // pool with its symbols in use.
  if (proc->free_syms <= 0) {
    auto* block = static_cast<Symbol*>(mal_allocater(static_cast<int32_t>(sizeof(Symbol)) * kSymbolsPerBlock,
                                                     MAL_ID_POOL | MAL_ZERO, proc->pool, nullptr));
    if (block == nullptr) return nullptr;
    proc->sym_block = block;
    proc->next_free_sym = block;
    proc->free_syms = kSymbolsPerBlock;
  }
  Symbol* sym = proc->next_free_sym++;
  --proc->free_syms;
  std::memset(static_cast<void*>(sym), 0, sizeof *sym);
  sym->name = "";
  // Index 0 is a real quick-access entry, so the zeroed field cannot mean "none"; -1 does.
  sym->qid = -1;
  if (tracelevel > 2 && alloc_trace())
    vmi::trace("\t\tnew_symbol: %p in %s at %d\n", static_cast<void*>(sym), source, line);
  return sym;
}

// Works out strides from the last dimension backwards. Sizes {3, 4} of a long array give stride 1
// for the last dimension and 4 for the first, and the length becomes 12 elements. For a string
// array {5, 20} the strides are 1 and 20, but the length is 20, that of one string. The caller
// sets ndims and flags beforehand; on failure the symbol keeps its old dim_end and length.
int pre_load_array(Symbol* sym, const int32_t* sizes) {
  int n = sym->ndims;
  if (n < 1) return -1;
  int32_t last = sizes[n - 1];
  if ((sym->flags & VSS_STRING) && (sym->flags & STRING)) {
    int factor = VSSget_locale()->internal_factor;
    // An internal factor outside 1 to 4 is replaced by 4, the largest accepted. With factor 4 a
    // declared string length of 20 becomes 80 bytes; the caller's sizes array is not changed.
    if (factor < 1 || factor > 4) factor = 4;
    if (last < 0 || int64_t{last} * factor > INT32_MAX) return -1;
    last *= factor;
  }
  DimPair* pairs = preload_take(n);
  if (pairs == nullptr) return -1;
  int64_t stride = 1;
  for (int i = n - 1; i >= 0; --i) {
    int32_t size = i == n - 1 ? last : sizes[i];
    // The stride is tested before it is narrowed to 32 bits. As neither operand then exceeds
    // INT32_MAX, the product below cannot overflow 64 bits. A size of 0 is accepted and makes the
    // stride of the dimensions before it 0.
    if (size < 0 || stride > INT32_MAX) return -1;
    pairs[i].stride = static_cast<int32_t>(stride);
    pairs[i].size = size;
    stride *= size;
  }
  // The loop tests a stride only on entering the next round, so the product of all sizes needs
  // this last test.
  if (stride > INT32_MAX) return -1;
  // dim_end points just past the last pair; the first pair is found by stepping back ndims
  // entries.
  sym->dim_end = pairs + n;
  sym_reshaped(sym);
  sym->length = (sym->flags & STRING) ? last : static_cast<int32_t>(stride);
  return 0;
}

void pre_load_reset() {
  // This frees the memory behind every pair handed out. A symbol whose pairs have not been copied
  // by then is left with a dangling dim_end.
  preload.chunks.clear();
  preload.used = preload.capacity = 0;
}

// Makes two passes over the list: the first measures and checks, the second hands out addresses. A
// long array {3, 4} takes 16 bytes of pairs and 48 of data, and a string of length 10 takes 16, so
// both together request 80 bytes. A result of -1 comes before any symbol is changed, whereas -2
// comes in the second pass, when earlier symbols already have their storage.
int alloc_symbols(SymAllocFn allocate, void* context, Symbol* const* symbols, int32_t count, const char* object_name) {
  const char* name = object_name != nullptr ? object_name : "";
  Parts parts;
  for (int32_t i = 0; i < count; ++i) {
    if (!storage_of(symbols[i], &parts)) {
      log_mesg(__FILE__, __LINE__, "alloc_symbols", 0, "alloc_symbols for '%s': array '%s' has no dimensions\n", name,
               vmi::name_of(symbols[i]));
      return -1;
    }
  }
  int64_t total = parts.dims + parts.doubles + parts.longs + parts.strings;
  // The sum is kept in 64 bits, but the allocator takes a 32-bit size, so a larger total has to be
  // refused before the cast.
  if (total > INT32_MAX) {
    log_mesg(__FILE__, __LINE__, "alloc_symbols", 0, "alloc_symbols for '%s': %d symbols need more than 2 GB\n", name,
             count);
    return -1;
  }
  if (alloc_trace()) {
    vmi::trace("\talloc_symbols for '%s': %d symbols (total %d bytes)\n", name, count, static_cast<int>(total));
    if (tracelevel != 0) {
      if (parts.doubles) vmi::trace("\t\tSize double   arrays %d bytes\n", static_cast<int>(parts.doubles));
      if (parts.longs) vmi::trace("\t\tSize long     arrays %d bytes\n", static_cast<int>(parts.longs));
      if (parts.strings) vmi::trace("\t\tSize string   arrays %d bytes\n", static_cast<int>(parts.strings));
      if (parts.dims) vmi::trace("\t\tSize dimensie arrays %d bytes\n", static_cast<int>(parts.dims));
    }
  }
  char* block = nullptr;
  if (total > 0) {
    block = static_cast<char*>(allocate(context, static_cast<int32_t>(total)));
    if (block == nullptr) {
      log_mesg(__FILE__, __LINE__, "alloc_symbols", 0, "alloc_symbols for '%s': no memory for %d bytes\n", name,
               static_cast<int>(total));
      return -1;
    }
    // The allocator need not return zeroed memory. Numbers start at 0 and string terminators are
    // already in place because of this fill; the code below writes only blanks.
    std::memset(block, 0, static_cast<size_t>(total));
  }
  char* next = block;
  // Pieces are handed out in list order, not grouped by part. Since each step is rounded to 8
  // bytes, every piece starts at a multiple of 8 from the start of the block, whatever came before
  // it.
  auto take = [&next](int64_t bytes) {
    char* p = next;
    next += align8(bytes);
    return p;
  };
  for (int32_t i = 0; i < count; ++i) {
    Symbol* s = symbols[i];
    sym_reshaped(s);
    const char* action = "allocated";
    if (s->flags & COMMON) {
      // A refused link (another declaration's flags, no memory) has been
      // reported by the linker; the symbol has no storage, so the load stops.
      if (link_common != nullptr && link_common(s) < 0) return -2;
      continue;
    }
    if (s->flags & DD_NAME) {
      action = "allocated (DD_NAME)";
    } else if (s->flags & ARRAY) {
      auto* pairs = reinterpret_cast<DimPair*>(take(int64_t{8} * s->ndims));
      // The pairs move from the preload area into the block, and dim_end is pointed at the copy.
      // The read through sym_dims must come first, since it still needs the old address.
      std::memcpy(pairs, sym_dims(s), sizeof(DimPair) * static_cast<size_t>(s->ndims));
      s->dim_end = pairs + s->ndims;
      if (!(s->flags & BASED)) {
        int64_t bytes;
        if (s->flags & STRING)
          bytes = sym_size(s);
        else if (s->flags & DOUBLE)
          bytes = int64_t{8} * s->length;
        else if (s->flags & LONG)
          bytes = int64_t{4} * s->length;
        else
          bytes = 0;
        char* data = take(bytes + ((s->flags & STRING) ? 1 : 0));
        // Elements of a string array start as blanks. The extra byte taken after the data is left
        // out of the fill and of end, so a zero follows the last element.
        if (s->flags & STRING) std::memset(data, ' ', static_cast<size_t>(bytes));
        s->v.p = data;
        s->end = data + bytes;
      }
    } else if ((s->flags & STRING) && !(s->flags & BASED)) {
      int32_t length = s->length > 0 ? s->length : 0;
      // A string without length uses the shared empty_text and takes nothing from the block, in
      // step with storage_of. Its end equals its base, so it has no room for text.
      char* text = length > 0 ? take(int64_t{length} + 1) : vmi::empty_text;
      // Only a FIXED string is filled with blanks; another string keeps the zeros of the block and
      // so starts out empty.
      if ((s->flags & FIXED) && length > 0) std::memset(text, ' ', static_cast<size_t>(length));
      s->v.p = text;
      s->base = text;
      s->end = text + length;
      if (s->ndims == 0) s->ndims = 1;
    }
    if (tracelevel != 0 && alloc_trace()) print_loaded_sym(s, action, __FILE__, __LINE__);
  }
  return 0;
}

const char* quick_access_name(int index) {
  // Null has two causes: an index outside the table, or an entry inside it that has no name.
  return index >= 0 && index < QUICK_ACCESS_COUNT ? kQuickNames[index].name : nullptr;
}

const char* quick_access_field(int index) {
  return index >= 0 && index < QUICK_ACCESS_COUNT ? kQuickNames[index].field : nullptr;
}

// Can run again after each object is loaded: a variable already found keeps its entry, while
// missing ones are looked up once more. The fields are looked up and linked on every run, so a
// field that arrives later is still connected.
void link_quick_access(const char* object_name) {
  proces_header* proc = cpu.proc;
  if (proc == nullptr) return;
  bool trace = tracelevel > 1 && alloc_trace();
  if (trace) vmi::trace("link_quick_access for object '%s'\n", object_name != nullptr ? object_name : "init process");
  for (int i = 0; i < QUICK_ACCESS_COUNT; ++i) {
    const QuickName& q = kQuickNames[i];
    if (q.name == nullptr) continue;
    if (proc->quick[i] == nullptr) {
      if (Symbol* s = get_symbol(q.name)) {
        proc->quick[i] = s;
        s->qid = static_cast<int16_t>(i);
      }
    }
    if (q.field == nullptr) continue;
    Symbol* var = proc->quick[i];
    Symbol* field = get_symbol(q.field);
    // The field receives the index even when the variable is missing. The loop runs upwards, so a
    // field listed twice ends with the higher index, as xqgfd101.diga does with 65.
    if (field != nullptr) field->qid = static_cast<int16_t>(i);
    if (var != nullptr && field != nullptr) {
      // Linking needs both sides. When either is absent nothing is changed, and only the trace
      // tells which of the two was not found.
      link_symbols(field, var, 1, FIXED);
      if (trace) vmi::trace("\t\t\tlinking '%s' with '%s' ok\n", q.field, q.name);
    } else if (trace) {
      char missing_var[96] = "", missing_field[96] = "";
      if (var == nullptr) std::snprintf(missing_var, sizeof missing_var, "'%s' does not exist", q.name);
      if (field == nullptr) std::snprintf(missing_field, sizeof missing_field, "'%s' does not exist", q.field);
      vmi::trace("\t\t\tlinking '%s' with '%s' FAILED %s %s\n", q.field, q.name, missing_var, missing_field);
    }
  }
}

void print_loaded_sym(const Symbol* sym, const char* action, const char* source, int line) {
  bool named = sym->name != nullptr && sym->name[0] != '\0';
  // Unnamed symbols are reported only from trace level 2 on, whereas level 1 already shows the
  // named ones.
  if (!named && tracelevel <= 1) return;
  char flags[512];
  vmi::trace("\t\t\tsymbol %s (%p) %s flags '%s' size %d in %s at line %d\n", action, static_cast<const void*>(sym),
             named ? sym->name : "[static/local]", sym_flag_text(sym->flags, flags, sizeof flags), sym_size(sym),
             source, line);
}

// Has the same shape as the allocator that alloc_symbols expects, but ignores the context and
// passes no process pool.
void* vss_malloc(void* context, int32_t size) { return mal_allocater(size, 33, 0, nullptr); }

// The text is passed as an argument to "%s", so a percent sign in it is printed as it stands and
// not read as a format.
void yy_mesg_fun(const char* text) { vmi::display(3, "%s", text != nullptr ? text : ""); }
