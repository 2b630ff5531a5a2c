// Argument lists and the attribute value copy (see ds_arglist.h), and the
// built-ins create.arglist, add.arg, add.ref.arg, delete.arg,
// print.arglist and destroy.arglist.
#include "logic/mir/ds_link/ds_arglist.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>

#include "logic/mir/ds_link/ds_gfx_int.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "ui/lib/ds_1/ds.h"

using namespace dsgfx;

namespace {

const char* const ds_source_file = "logic/mir/ds_link/ds_arglist.cpp";
constexpr uint32_t kBuckets = 23;

// The argument lists of one process, keyed by the number given to the program. Numbers start at 1
// and only rise, so the number of a destroyed list is not given out again while this record lasts.
struct ProcessLists {
  int32_t next_number = 1;
  std::map<int32_t, AttributeArgList> lists;
};
// Keyed by process id. al_create makes a process's record on its first list; ds_forget_arglists
// drops it with all its lists, after which numbering for that id starts at 1 again.
std::map<int32_t, ProcessLists> tables;

// Values kept inline leave room for their terminating zero: 32 bytes and
// more go to an allocated copy (a 32-byte text inline would have none, and
// a request would read past it into the entry's links).
bool allocated(const AttributeArgEntry* e) { return !e->reference && e->size >= DS_ARG_INLINE; }

// The element destructor that al_create hands to each list's hash table. A reference entry owns
// neither its symbol nor its address, so only an allocated value copy is freed besides the entry
// itself.
void free_entry(void* element) {
  auto* e = static_cast<AttributeArgEntry*>(element);
  if (allocated(e)) delete[] e->value.data;
  delete e;
}

// Stores bytes as the entry's value, with a terminating zero.
void store_bytes(AttributeArgEntry* e, const void* data, int32_t size) {
  ++ds_arglist_entry_writes;
  // The old copy goes before reference and size change, because allocated() decides by those two
  // fields. A new entry comes here zeroed, with size 0, so nothing is freed for it.
  if (allocated(e)) delete[] e->value.data;
  e->reference = 0;
  e->size = size;
  char* to = e->value.bytes;
  // The extra byte is for the terminating zero: with an inline limit of 32, a size of 31 stays
  // inline with its zero at index 31, and a size of 32 allocates 33 bytes.
  if (size >= DS_ARG_INLINE) to = e->value.data = new char[static_cast<size_t>(size) + 1];
  if (size > 0) std::memcpy(to, data, static_cast<size_t>(size));
  to[size] = 0;
}

// The kept order and the cached slots hold pointers to entries and their values, so they are
// dropped together with the table that owned them.
void destroy_list(AttributeArgList& list) {
  if (list.entries) DsDestroyHashTable(list.entries);
  list.entries = nullptr;
  list.ordered.clear();
  list.ordered_table = nullptr;
  list.cached = AttributeArgList::Cached{};
}

// The attribute id is the hash key, so a list has at most one entry for an attribute; null when it
// has none.
AttributeArgEntry* entry_of(AttributeArgList* list, int32_t attribute) {
  return static_cast<AttributeArgEntry*>(DsGetHashElement(list->entries, static_cast<uint32_t>(attribute)));
}

// With an event's attribute block set, the value comes from that block; otherwise it comes from
// the attributes of process s.pid. source_size makes the same choice, so that value and size
// belong together.
int32_t source_get(const DsAttrSource& s, int id, int32_t* value, void** data) {
  return s.block ? DsGetAttrFromEventAttr(s.block, id, value, data) : DsGetAttribute(s.pid, id, value, data);
}
int32_t source_size(const DsAttrSource& s, int id) {
  return s.block ? DsGetAttrSizeFromEventAttr(s.block, id) : DsGetAttributeSize(s.pid, id);
}

// Columns of an array symbol: the second dimension of a two-dimensional array, 1 for a
// one-dimensional one and 0 for other shapes. A 5 by 2 array gives 2, which is what lists of
// points need.
int32_t array_columns(Symbol* target) {
  int32_t sizes[8] = {0};
  const int n = get_dims(target, sizes);
  return n == 2 ? sizes[1] : n == 1 ? 1 : 0;
}

}  // namespace

// The pointer goes into a std::map, so it survives the creation and removal of other lists, but
// not the destruction of this list or of the process's record.
AttributeArgList* ds_find_arglist(int32_t pid, int32_t number) {
  auto t = tables.find(pid);
  if (t == tables.end()) return nullptr;
  auto l = t->second.lists.find(number);
  return l == t->second.lists.end() ? nullptr : &l->second;
}

// Meant for entries that hold a value: the choice rests on size alone, and in a reference entry
// the same storage holds a symbol or an address. The pointer is good until the entry is written
// again or deleted.
const char* ds_entry_data(const AttributeArgEntry* e) {
  return e->size >= DS_ARG_INLINE ? e->value.data : e->value.bytes;
}

void ds_forget_arglists(int32_t pid) {
  auto t = tables.find(pid);
  if (t == tables.end()) return;
  for (auto& [number, list] : t->second.lists) destroy_list(list);
  tables.erase(t);
}

// Writes one attribute straight into a variable. Returns -1 when the attribute is absent or the
// variable's kind does not fit, 4 for a number, 1 for a text, the bytes copied for a block, and
// the count of longs or of points for arrays.
int32_t ds_copy_attribute(const DsAttrSource& source, int id, Symbol* target) {
  int32_t value = 0;
  void* data = nullptr;
  if (!target || !source_get(source, id, &value, &data)) return -1;
  const int32_t size = std::max<int32_t>(source_size(source, id), 0);
  const uint32_t kind = sym_kind(target);
  const bool array = (target->flags & symflags::ARRAY) != 0;
  switch (ds_attribute_type(id)) {
    case DS_TYPE_INT:
    case DS_TYPE_LONG:
      if (array || !(kind & (symflags::LONG | symflags::DOUBLE))) return -1;
      put_lval(target, value);
      return 4;
    case DS_TYPE_STRING:
      if (array || !(kind & symflags::STRING)) return -1;
      put_sval(target, data ? static_cast<const char*>(data) : "", size);
      return 1;
    case DS_TYPE_BLOCK: {
      if (array || !(kind & symflags::STRING)) return -1;
      // A block is cut to the target's length: 100 bytes into a target of length 40 copy and
      // return 40. An empty block returns 0 and leaves the target as it was.
      const int32_t n = std::min(size, target->length);
      if (n <= 0 || !data) return 0;
      put_sval(target, static_cast<const char*>(data), n);
      return n;
    }
    case DS_TYPE_LONGS:
    case DS_TYPE_POINTS: {
      const bool pairs = ds_attribute_type(id) == DS_TYPE_POINTS;
      // Points are pairs of longs and need an array of exactly two columns; plain longs go into an
      // array of any shape.
      if (!array || !(kind & symflags::LONG) || (pairs && array_columns(target) != 2)) return -1;
      char* address = nullptr;
      int32_t room = 0;
      if (get_adrs_and_size(target, &address, &room) != 0) return -1;
      // The attribute's size counts longs while room counts bytes. Six longs (three points) into
      // 16 bytes of room give n = 4, so two points are copied and 2 is returned.
      const int32_t n = std::min(size, room / 4);
      if (n > 0 && data) std::memcpy(address, data, static_cast<size_t>(n) * 4);
      return pairs ? n / 2 : n;
    }
    default:
      DS_REPORT(DS_SEVERITY_ERROR, DS_INTERR);
      return -1;
  }
}

// The counterpart of ds_copy_attribute for a list entry. An entry that refers to a symbol passes
// the work on to it; a value entry takes a copy, and an entry with an address takes numbers only.
// The result follows the same scheme, -1 meaning that nothing was stored.
int32_t ds_copy_attribute_to_entry(const DsAttrSource& source, AttributeArgEntry* e) {
  if (!e) return -1;
  ++ds_arglist_entry_writes;  // the lists' cached attributes are taken anew
  if (e->reference == 1) return ds_copy_attribute(source, e->attribute, e->value.symbol);
  const int id = e->attribute;
  int32_t value = 0;
  void* data = nullptr;
  if (!source_get(source, id, &value, &data)) return -1;
  const int32_t size = std::max<int32_t>(source_size(source, id), 0);
  switch (ds_attribute_type(id)) {
    case DS_TYPE_INT:
    case DS_TYPE_LONG:
      if (!(e->kind & (DS_ARG_LONG | DS_ARG_DOUBLE | DS_ARG_POINTER))) return -1;
      // Reference 2 writes through the program's own address, and the entry itself stays
      // unchanged.
      if (e->reference == 2) {
        *e->value.address = value;
      } else {
        e->value.number = value;
        e->size = 4;
      }
      return 4;
    case DS_TYPE_STRING:
      if (e->reference || !(e->kind & DS_ARG_STRING)) return -1;
      store_bytes(e, data, size);
      return 1;
    case DS_TYPE_BLOCK:
      if (e->reference || !(e->kind & DS_ARG_STRING)) return -1;
      store_bytes(e, data, size);
      return size;
    case DS_TYPE_LONGS:
    case DS_TYPE_POINTS:
      if (e->reference || !(e->kind & DS_ARG_ARRAY)) return -1;
      // Entries keep sizes in bytes, the source gives a count of longs: three points arrive as
      // size 6, are stored as 24 bytes and reported as 3.
      store_bytes(e, data, size * 4);
      return ds_attribute_type(id) == DS_TYPE_POINTS ? size / 2 : size;
    default:
      DS_REPORT(DS_SEVERITY_ERROR, DS_INTERR);
      return -1;
  }
}

// One counter for the lists of all processes. Writing any entry's value makes every list's cached
// attributes stale, which costs a rebuild but needs no link from an entry back to its list. Only
// equality is tested, so counting one write twice does no harm.
uint32_t ds_arglist_entry_writes = 0;

namespace {

constexpr int32_t kMaxTexts = 10;  // text attributes one request takes from pairs and lists

// What an entry gives a request.
enum class Gives { NOTHING, SLOT, ERROR };

// The attribute of one entry as DsSetAttribute takes it (a text's size is
// not set); ERROR after a run-time error.
Gives entry_slot(const AttributeArgEntry* e, int type, bool placeholders, DsRequestKeep* keep, DsTdata* slot) {
  const int id = e->attribute;
  const bool text = (e->kind & DS_ARG_STRING) != 0, array = (e->kind & DS_ARG_ARRAY) != 0;
  // Set only for an entry that refers to a symbol; reference 2 is handled separately through
  // value.address.
  Symbol* sym = e->reference == 1 ? e->value.symbol : nullptr;
  *slot = DsTdata{id, 0, 0, 0, nullptr};
  switch (type) {
    case DS_TYPE_INT:
    case DS_TYPE_LONG: {
      int32_t v = e->value.number;
      // Placeholders come first, so that neither the symbol nor the address is read for them.
      if (placeholders) v = 0;
      else if (sym) v = get_lval(sym);
      else if (e->reference == 2) v = *e->value.address;
      slot->size = 4;
      slot->value = v;
      return Gives::SLOT;
    }
    case DS_TYPE_STRING:
      if (!text) return Gives::NOTHING;
      if (placeholders) {
        slot->data = const_cast<char*>("");
        return Gives::SLOT;
      }
      // A text beyond the tenth is left out without an error. The count lives in keep, so it runs
      // across all the pairs and lists of one request.
      if (keep->text_count >= kMaxTexts) return Gives::NOTHING;
      ++keep->text_count;
      if (sym) {
        char* p = nullptr;
        int32_t n = 0;
        get_sval(sym, &p, &n, 0);
        // The symbol's text is copied into keep, with its own terminating zero, and the slot
        // points to that copy; keep therefore has to last until the attribute has been used.
        keep->texts.emplace_front(p ? p : "", static_cast<size_t>(std::max<int32_t>(n, 0)));
        slot->data = keep->texts.front().data();
      } else {
        slot->data = const_cast<char*>(ds_entry_data(e));  // the entry outlives the request
      }
      return Gives::SLOT;
    case DS_TYPE_BLOCK:
      if (!text) return Gives::NOTHING;
      if (placeholders || sym) {
        slot->data = const_cast<char*>("");
      } else {
        slot->data = const_cast<char*>(ds_entry_data(e));
        slot->size = e->size;
      }
      return Gives::SLOT;
    case DS_TYPE_SHORTS:
      if (!array || sym) return Gives::NOTHING;
      slot->data = const_cast<char*>(ds_entry_data(e));
      // The byte size becomes a count of elements: 8 bytes are 4 shorts here, but 2 longs in the
      // case below. Points are also counted in longs, so 16 bytes give 4 for two points.
      slot->size = placeholders ? 0 : e->size / 2;
      return Gives::SLOT;
    case DS_TYPE_LONGS:
    case DS_TYPE_POINTS:
      if (!array || sym) return Gives::NOTHING;
      slot->data = const_cast<char*>(ds_entry_data(e));
      slot->size = placeholders ? 0 : e->size / 4;
      return Gives::SLOT;
    case DS_TYPE_UNDEFINED:
      return Gives::NOTHING;
    default:
      DS_REPORT(DS_SEVERITY_ERROR, DS_UNKNOWNDATA, type);
      return Gives::ERROR;
  }
}

// One entry as a request attribute; false after a run-time error.
bool entry_to_request(const AttributeArgEntry* e, int type, bool placeholders, DsRequestKeep* keep) {
  // Filled in only when entry_slot returns SLOT or NOTHING; an entry that gives nothing is passed
  // over and counts as success.
  DsTdata slot;
  switch (entry_slot(e, type, placeholders, keep, &slot)) {
    case Gives::NOTHING: return true;
    case Gives::ERROR: return false;
    case Gives::SLOT: break;
  }
  // The type picks the form of DsSetAttribute: a number by value, a text by its pointer alone, and
  // everything else by pointer and element count.
  if (type == DS_TYPE_INT || type == DS_TYPE_LONG)
    DsSetAttribute(slot.id, slot.value);
  else if (type == DS_TYPE_STRING)
    DsSetAttribute(slot.id, static_cast<const char*>(slot.data));
  else
    DsSetAttribute(slot.id, slot.data, slot.size);
  return true;
}

// Rebuilds the kept order when the table changed since it was taken.
void refresh_order(AttributeArgList* list) {
  const DsHashTable* t = list->entries;
  // The same address is not enough, since entries come and go within one table; the table's change
  // count has to match as well. The attribute types are kept too, which saves looking them up for
  // each request.
  if (list->ordered_table == t && t && list->ordered_changes == t->changes) return;
  list->ordered.clear();
  for (auto* e = static_cast<AttributeArgEntry*>(DsFirstHashElement(list->entries)); e;
       e = static_cast<AttributeArgEntry*>(_DsNextHashElement(list->entries, e)))
    list->ordered.push_back({e, ds_attribute_type(e->attribute)});
  list->ordered_table = t;
  list->ordered_changes = t ? t->changes : 0;
}

// The cached attributes taken from the entries as they are now.
[[gnu::noinline]] void build_cache(AttributeArgList* list, bool utf8) {
  AttributeArgList::Cached& c = list->cached;
  const DsHashTable* t = list->entries;
  c = AttributeArgList::Cached{};
  // The state the cache was taken from is recorded before anything can fail. A list that cannot be
  // cached thus counts as current but not usable, and is not tried again at each request until
  // something changes.
  c.table = t;
  c.changes = t ? t->changes : 0;
  c.writes = ds_arglist_entry_writes;
  c.utf8 = utf8;
  refresh_order(list);
  // Serves here only to count texts: references end the loop before entry_slot, so no text is
  // copied into it and the slots point into the entries themselves.
  DsRequestKeep keep;
  for (const AttributeArgList::Ordered& o : list->ordered) {
    const AttributeArgEntry* e = o.entry;
    // A reference is read when sent; an unknown type reports at each request.
    if (e->reference || o.type <= 0 || o.type == DS_TYPE_ARGLIST || ds_mask_test(c.ids, e->attribute)) return;
    DsTdata slot;
    // An entry whose kind does not suit its attribute, such as a number stored for a text
    // attribute, is skipped here as it is when entries are sent one by one.
    if (entry_slot(e, o.type, false, &keep, &slot) != Gives::SLOT) continue;
    if (o.type == DS_TYPE_STRING) slot.size = static_cast<int32_t>(std::strlen(static_cast<const char*>(slot.data)));
    // Past 32 slots the cache is not used (below).
    if (o.type != DS_TYPE_INT && o.type != DS_TYPE_LONG && o.type != DS_TYPE_STRING &&
        c.slots.size() < DS_MAX_ATTRIBUTES)
      c.filled |= 1u << c.slots.size();
    // The slot has to be added after its bit is set, because the bit number is the slot's index.
    // For a long, a text and points in that order, only bit 2 is set and filled is 4.
    c.slots.push_back(slot);
    ds_mask_set(c.ids, e->attribute);
  }
  // At ten texts the count no longer tells whether further ones were left out, so such a list goes
  // entry by entry. So does one with more slots than a request can take.
  if (keep.text_count >= kMaxTexts || c.slots.size() > DS_MAX_ATTRIBUTES) return;
  c.texts = keep.text_count;
  // A full request's room is used for building, then cut down to what was written.
  c.bytes.assign(DS_REQUEST_BYTES, 0);
  unsigned char* done = ds_put_plain_attributes(c.bytes.data(), c.bytes.data() + c.bytes.size(), c.slots.data(),
                                                static_cast<int32_t>(c.slots.size()));
  if (!done) return;
  c.size = static_cast<int32_t>(done - c.bytes.data());
  // Rounded up to a multiple of 8, and to at least DS_PREPARED_MIN_BYTES: 21 bytes become 24 if
  // the minimum is no larger. c.size keeps the exact 21.
  c.bytes.resize(std::max<size_t>(static_cast<size_t>((c.size + 7) & ~7), DS_PREPARED_MIN_BYTES));
  // Taken after the last change to slots and bytes, since it holds pointers into both vectors and
  // a later reallocation would leave them dangling.
  c.prepared = {c.slots.data(), static_cast<int32_t>(c.slots.size()), c.ids, c.bytes.data(), c.size, c.filled};
  // Set last, so each early return above leaves the cache unusable and the entries are sent one by
  // one.
  c.usable = true;
}

// Whether they were taken since the table, an entry's value and the text
// mode last changed.
inline bool cache_is_current(const AttributeArgList* list) {
  const AttributeArgList::Cached& c = list->cached;
  const DsHashTable* t = list->entries;
  // A list without a table is never current.
  return c.table == t && t && c.changes == t->changes && c.writes == ds_arglist_entry_writes &&
         c.utf8 == ds_request.utf8_text;  // DsIsUTF8Mode()
}

// Takes them anew unless they are current.
void refresh_cache(AttributeArgList* list) {
  if (!cache_is_current(list)) build_cache(list, ds_request.utf8_text);
}

// The entries one by one in the kept order.
[[gnu::noinline]] bool entries_to_request(AttributeArgList* list, bool placeholders, DsRequestKeep* keep) {
  refresh_order(list);
  // Stops at the first run-time error; nothing here takes back the attributes already set from
  // earlier entries.
  for (const AttributeArgList::Ordered& o : list->ordered)
    if (!entry_to_request(o.entry, o.type, placeholders, keep)) return false;
  return true;
}

}  // namespace

namespace {
// The cached attributes taken anew when needed, else the entries one by one.
[[gnu::noinline]] bool list_to_request(AttributeArgList* list, bool placeholders, DsRequestKeep* keep) {
  // The cache holds real values, so a request with placeholders has to go through the entries.
  if (!placeholders) {
    refresh_cache(list);
    const AttributeArgList::Cached& c = list->cached;
    // The text limit is tested before the append, which changes the request. With 4 texts taken
    // and 7 cached the sum is 11, so the entries are walked instead and the first 6 texts still go
    // in.
    if (c.usable && keep->text_count + c.texts <= kMaxTexts && ds_request_append(c.prepared)) {
      keep->text_count += c.texts;
      return true;
    }
  }
  return entries_to_request(list, placeholders, keep);
}
}  // namespace

// On the path of every request from a list: the cached attributes when they
// are up to date and the first of the request, with no call, so that it
// needs no stack frame (every other case goes the way above); marked hot
// and at the start of a cache line, as DsSendRequest.
[[gnu::hot, gnu::aligned(64)]] bool ds_arglist_to_request(AttributeArgList* list, bool placeholders,
                                                           DsRequestKeep* keep) {
  // Read without a refresh: stale or unusable attributes go to list_to_request, which rebuilds
  // them where needed.
  const AttributeArgList::Cached& c = list->cached;
  if (!placeholders && c.usable && cache_is_current(list) && keep->text_count + c.texts <= kMaxTexts &&
      ds_request_append_first(c.prepared)) {
    keep->text_count += c.texts;
    return true;
  }
  return list_to_request(list, placeholders, keep);
}

// Walks the hash table itself and looks up each type anew, using neither the kept order nor the
// cached attributes and leaving both untouched.
bool ds_arglist_to_request_walked(AttributeArgList* list, bool placeholders, DsRequestKeep* keep) {
  for (auto* e = static_cast<AttributeArgEntry*>(DsFirstHashElement(list->entries)); e;
       e = static_cast<AttributeArgEntry*>(_DsNextHashElement(list->entries, e)))
    if (!entry_to_request(e, ds_attribute_type(e->attribute), placeholders, keep)) return false;
  return true;
}

namespace {

int al_create(int) {
  ProcessLists& t = tables[pid()];
  const int32_t number = t.next_number++;
  AttributeArgList& list = t.lists[number];
  list.number = number;
  // The offsets tell the general hash table where an entry keeps its key and its links, so entries
  // are chained without separate nodes.
  list.entries = DsCreateHashTable(kBuckets, offsetof(AttributeArgEntry, attribute), offsetof(AttributeArgEntry, next),
                                   offsetof(AttributeArgEntry, prev), free_entry);
  return ret(number);
}

// The list of the first argument, or null after the run-time error.
AttributeArgList* list_arg(int argc) {
  const int32_t number = arg(argc, 0);
  AttributeArgList* list = ds_find_arglist(pid(), number);
  if (!list) mul_kvs_error(MR_NOARGLIST, pid());
  return list;
}

int add(int argc, bool by_reference) {
  if (argc != 3) return ret(0);
  const int32_t attribute = arg(argc, 1);
  // A list inside a list is refused before the list is even looked up.
  if (ds_attribute_type(attribute) == DS_TYPE_ARGLIST) {
    mul_kvs_error("%s", MR_NESTED_ARGLIST);
    return ret(0);
  }
  AttributeArgList* list = list_arg(argc);
  if (!list) return ret(0);
  // An attribute already present is an error, not a replacement; the program has to delete it
  // first. build_cache counts on this, as it gives up on a repeated attribute.
  if (entry_of(list, attribute)) {
    mul_kvs_error(MR_TYPE_REDECL, attribute, list->number, pid());
    return ret(0);
  }
  Symbol* v = vm_arg(2);
  auto* e = new AttributeArgEntry{};
  e->attribute = attribute;
  // The symbol's flag bits are stored as they are and later tested as DS_ARG bits, so the two sets
  // have to agree.
  e->kind = static_cast<int32_t>(v->flags & (symflags::KIND_MASK | symflags::ARRAY));
  e->length = v->length;
  // The argument is temporary when its symbol is the stack slot's own tmp, an expression's result
  // rather than a variable. Such a symbol must not be kept, as the slot is reused after the call.
  const bool temporary = cpu.sym_sp[2].sym == &cpu.sym_sp[2].tmp;
  if (by_reference && !temporary) {
    e->reference = 1;
    e->size = -1;
    e->value.symbol = v;
  } else if (by_reference && (v->flags & symflags::POINTER)) {
    e->reference = 2;
    e->size = 4;
    // A temporary that holds a pointer: the address is kept instead of the symbol and is read and
    // written as a 32-bit integer, so what it points to has to outlive the entry.
    e->value.address = reinterpret_cast<int32_t*>(v->v.p);
  } else {
    // Reached for add.arg, and for add.ref.arg when the argument is a temporary without a pointer.
    // The value is copied, so the entry no longer counts as a pointer.
    e->kind &= ~DS_ARG_POINTER;
    if (v->flags & (symflags::ARRAY | symflags::STRING)) {
      char* address = nullptr;
      int32_t size = 0;
      if (v->flags & symflags::ARRAY) {
        get_adrs_and_size(v, &address, &size);
        // For arrays length holds the columns, not the symbol's length; print_entry uses it to
        // print pairs.
        e->length = array_columns(v);
      } else {
        get_sval(v, &address, &size, 0);
      }
      store_bytes(e, address, std::max<int32_t>(size, 0));
    } else {
      e->value.number = get_lval(v);
      e->size = 4;
    }
  }
  // From here on the table owns the entry and frees it through free_entry.
  _DsPutHashElement(list->entries, e);
  return ret(1);
}

int al_add(int argc) { return add(argc, false); }
int al_add_ref(int argc) { return add(argc, true); }

int al_delete(int argc) {
  if (argc != 2) return ret(0);
  AttributeArgList* list = list_arg(argc);
  if (!list) return ret(0);
  AttributeArgEntry* e = entry_of(list, arg(argc, 1));
  if (!e) return ret(0);
  // The kept order and cached slots may still point to this entry; they are checked against the
  // table's change count before their next use.
  _DsDestroyHashElement(list->entries, e);
  return ret(1);
}

void print_entry(const AttributeArgEntry* e) {
  if (e->reference) kvs_mesg("Ref to symbol:\n");
  const int type = ds_attribute_type(e->attribute);
  if (type > 0)
    kvs_mesg("Type: %d\n", e->attribute);
  else
    kvs_mesg("Type: %d (unknown)\n", e->attribute);
  Symbol* sym = e->reference == 1 ? e->value.symbol : nullptr;
  if (e->kind & DS_ARG_ARRAY) {
    if (sym) {
      kvs_mesg("Unknown type:\n\n");
      return;
    }
    // Only a width of exactly 2 prints as pairs; any other width prints one number to a line.
    const int32_t columns = e->length == 2 ? 2 : 1;
    const auto* values = reinterpret_cast<const int32_t*>(ds_entry_data(e));
    kvs_mesg("Long array:\n");
    // Runs while a whole row is left: 20 bytes in two columns are 5 longs, so two pairs are
    // printed and the fifth number is not.
    for (int32_t k = 0; k + columns <= e->size / 4; k += columns)
      if (columns == 2)
        kvs_mesg("%d\t%d\n", values[k], values[k + 1]);
      else
        kvs_mesg("%d\n", values[k]);
  } else if ((e->kind & DS_ARG_STRING) && !e->reference) {
    kvs_mesg("String: %s\n", ds_entry_data(e));
  } else if (e->kind & DS_ARG_DOUBLE) {
    kvs_mesg(e->reference ? "Ref double: " : "Double: ");
    kvs_mesg("%d\n", sym ? get_lval(sym) : e->reference == 2 ? *e->value.address : e->value.number);
  } else if (e->kind & (DS_ARG_LONG | DS_ARG_POINTER)) {
    if (e->reference)
      kvs_mesg("Ref long: %d\n", sym ? get_lval(sym) : *e->value.address);
    else
      kvs_mesg("Long: %d\n", e->value.number);
  } else {
    kvs_mesg("Unknown type:\n");
    // A reference has no bytes of its own to show, so only the heading and an empty line appear
    // for it.
    const char* bytes = e->reference ? nullptr : ds_entry_data(e);
    for (int32_t k = 0; bytes && k < e->size; ++k) kvs_mesg("%c ", bytes[k]);
    kvs_mesg("\n");
  }
}

int al_print(int argc) {
  if (argc != 1) return ret(0);
  AttributeArgList* list = list_arg(argc);
  if (!list) return ret(0);
  for (auto* e = static_cast<AttributeArgEntry*>(DsFirstHashElement(list->entries)); e;
       e = static_cast<AttributeArgEntry*>(_DsNextHashElement(list->entries, e))) {
    print_entry(e);
    kvs_mesg("---------------\n");
  }
  kvs_mesg("---------------\n");
  return ret(1);
}

// Returns 1 even when the process has no such list, and reports no error then, unlike the
// built-ins that go through list_arg. Only a wrong argument count gives 0.
int al_destroy(int argc) {
  if (argc != 1) return ret(0);
  auto t = tables.find(pid());
  if (t != tables.end()) {
    auto l = t->second.lists.find(arg(argc, 0));
    if (l != t->second.lists.end()) {
      destroy_list(l->second);
      t->second.lists.erase(l);
    }
  }
  return ret(1);
}

const ExecBuiltin rows[] = {
    {"create.arglist", al_create}, {"add.arg", al_add},         {"add.ref.arg", al_add_ref},
    {"delete.arg", al_delete},     {"print.arglist", al_print}, {"destroy.arglist", al_destroy},
};

}  // namespace

const ExecBuiltinTable ds_arglist_builtins = rows;
