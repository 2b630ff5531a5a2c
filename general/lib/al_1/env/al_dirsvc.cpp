// Directory service: the module state, the handle table shared by objects,
// searches and element lists, the element model with its typed values, and
// the operations on the directory through the directory interface library
// (activeds.so), loaded at run time.
#include "general/lib/al_1/env/al_dirsvc.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_registry.h"
#include "general/lib/al_1/shm/al_shlib.h"
#include "platform/ads/api/ads.h"

namespace {

// The slot index takes the low 8 bits of a handle (see encode), so this cannot grow past 256
// without moving the kind bits as well.
constexpr int kSlots = 256;
// Limits of one element list. Adding by hand beyond them is refused with a code, while data read
// from the directory is cut to them without an error.
constexpr int kMaxElements = 256;
constexpr int kMaxValues = 32;
constexpr size_t kMaxName = 63;
// Mixed into every handle so that it looks opaque; bit 31 stays clear.
constexpr uint32_t kHandleMask = 0x2D5A6C00u;

// Bits 8 and 9 of a handle hold the kind, so a fourth kind would need a wider field in encode,
// decode and free_slot.
enum Kind : int { K_NONE = 0, K_OBJECT = 1, K_SEARCH = 2, K_LIST = 3 };

// One value of an element. The element's type decides which member counts: number for boolean and
// integer, bytes for texts and byte strings, time for UTC times; the others keep their defaults.
struct Value {
  int32_t number = 0;
  std::string bytes;  // texts and byte strings
  DirTime time{};
};

// One attribute or search column. The values all share the element's type. changed marks what
// DirUpdateObject has to send; reading from the directory and a successful write both clear it.
struct Element {
  std::string name;
  int type = 0;
  bool changed = false;
  std::vector<Value> values;
};

// One entry of the handle table. An object or search slot owns its element list through the handle
// in list, so both are freed together by free_pair. A list slot uses elements and leaves the
// search members null.
struct Slot {
  int kind = K_NONE;
  int32_t owner = 0;
  // Objects: the directory path (empty until read) and the element list.
  std::string path;
  int32_t list = 0;
  // Searches: whether a search runs, its interface and handle.
  bool running = false;
  ads::IDirectorySearch* searcher = nullptr;
  ads::SearchHandle search = nullptr;
  // Element lists.
  std::vector<Element> elements;

  Slot() = default;
  // Not copyable, because the destructor releases the search interface and a second copy would
  // release it again.
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() { close_search(); }
  // Ends a search and drops its interface; calling it again does nothing. The search handle
  // belongs to the interface, so it is closed before the Release.
  void close_search() {
    if (searcher != nullptr) {
      if (search != nullptr) searcher->CloseSearchHandle(search);
      searcher->Release();
    }
    searcher = nullptr;
    search = nullptr;
    running = false;
  }
};

// The whole state of the service, one per process. The entry points are valid only while library
// is loaded, and the slots may hold interfaces implemented in that library, so both are taken down
// together in unload.
struct Module {
  bool initialised = false;
  // The directory interface library and its entry points.
  void* library = nullptr;
  ads::GetObjectFn get_object = nullptr;
  ads::OpenObjectFn open_object = nullptr;
  ads::FreeMemFn free_mem = nullptr;
  ads::ErrorTextFn error_text = nullptr;
  std::string server, naming_context, user, password;
  // The last result that went through done. This can also be a count, a length or an index, not
  // just an error code.
  int last = 0;
  // The result of the last failed directory call and the code it gave.
  ads::HRESULT failure = 0;
  // Pairs failure with the code returned for it, so that DirGetLastError does not show a directory
  // message for an unrelated later code.
  int failure_code = 0;
  // The extended error texts and numbers, which no operation fills.
  char extended_text[3][260] = {};
  int32_t extended_number[2] = {};
  // Optional callbacks from DirSetProcessHandlers. Without current_process every new slot gets
  // owner 0.
  int32_t (*current_process)() = nullptr;
  void (*error_hook)(int32_t) = nullptr;
  int32_t (*error_getter)() = nullptr;
  std::unique_ptr<Slot> slots[kSlots];
};
Module& mod() {
  static Module m;
  return m;
}

// Every result of an operation passes here: the last code and the hook.
int done(int code) {
  // Positive results pass as well: a DirGetElementCount of 5 stores 5 and calls the hook with 5,
  // so a hook must tell errors by the negative codes.
  mod().last = code;
  if (mod().error_hook != nullptr) mod().error_hook(code);
  return code;
}

// Packs the index into bits 0 to 7 and the kind into bits 8 and 9, then applies the mask. Slot 5
// as an object gives 0x105, and 0x105 ^ 0x2D5A6C00 = 0x2D5A6D05. No slot encodes to 0, so 0 can
// stand for "no handle".
int32_t encode(int index, int kind) {
  return static_cast<int32_t>((static_cast<uint32_t>(index) | static_cast<uint32_t>(kind) << 8) ^ kHandleMask);
}

// The slot of a handle of that kind, or null (*code tells why).
Slot* decode(int32_t handle, int kind, int* code) {
  *code = DIR_E_INVALID;
  if (handle < 0) return nullptr;
  const uint32_t v = static_cast<uint32_t>(handle) ^ kHandleMask;
  // Undoing the mask must leave nothing above bit 9, which turns away 0 and most stray numbers,
  // and the kind must be the one the caller expects: an element list handle passed as an object
  // ends here with DIR_E_INVALID.
  if ((v >> 10) != 0 || static_cast<int>((v >> 8) & 3) != kind) return nullptr;
  Slot* s = mod().slots[v & 0xFF].get();
  // A well-formed handle whose slot has been freed or reused for another kind gives
  // DIR_E_NO_OBJECT. On success *code still holds DIR_E_INVALID, so callers may read it only after
  // a null result.
  if (s == nullptr || s->kind != kind) {
    *code = DIR_E_NO_OBJECT;
    return nullptr;
  }
  return s;
}

// Takes the lowest free slot and records the current process as its owner. A freed index is handed
// out again, so the same handle value can return for a new slot of the same kind. DIR_E_MEMORY
// means that all 256 slots are in use.
int new_slot(int kind, int32_t* handle) {
  Module& m = mod();
  for (int i = 0; i < kSlots; ++i) {
    if (m.slots[i] != nullptr) continue;
    m.slots[i] = std::make_unique<Slot>();
    m.slots[i]->kind = kind;
    m.slots[i]->owner = m.current_process != nullptr ? m.current_process() : 0;
    *handle = encode(i, kind);
    return 0;
  }
  return DIR_E_MEMORY;
}

// Frees by index without comparing the kind; a handle of 0 fails the range test and does nothing.
// Destroying the slot also closes a search it holds.
void free_slot(int32_t handle) {
  const uint32_t v = static_cast<uint32_t>(handle) ^ kHandleMask;
  if ((v >> 10) == 0) mod().slots[v & 0xFF].reset();
}

// The element list of a handle, or null with *code.
std::vector<Element>* list_of(int32_t handle, int* code) {
  // Tested before the handle, so list functions report DIR_E_NOT_INIT rather than a bad handle
  // when the module is closed.
  if (!mod().initialised) {
    *code = DIR_E_NOT_INIT;
    return nullptr;
  }
  Slot* s = decode(handle, K_LIST, code);
  return s != nullptr ? &s->elements : nullptr;
}

// These tests group the element types into the four value forms. The ranges rely on the numeric
// order of the DIR_T_* constants, so a new type must be placed with care. Type 0 is meant for
// elements without usable values.
bool is_text(int type) { return type >= DIR_T_DN && type <= DIR_T_OBJECT_CLASS; }
bool is_int(int type) { return type == DIR_T_BOOLEAN || type == DIR_T_INTEGER; }
bool is_time(int type) { return type == DIR_T_UTC_TIME; }
bool is_bytes(int type) { return type >= DIR_T_OCTETS && type <= DIR_T_PROVIDER; }

// Element `index`, or null with *code.
Element* element_of(int32_t list, int index, int* code) {
  std::vector<Element>* l = list_of(list, code);
  if (l == nullptr) return nullptr;
  if (index < 0 || index >= static_cast<int>(l->size())) {
    *code = DIR_E_RANGE;
    return nullptr;
  }
  // The pointer goes into the vector and is lost as soon as an element is added or removed, so
  // callers use it at once.
  return &(*l)[static_cast<size_t>(index)];
}

// Value `value_index` for reading, checked by type.
const Value* value_of(int32_t list, int index, int value_index, bool (*fits)(int), int* code) {
  Element* e = element_of(list, index, code);
  if (e == nullptr) return nullptr;
  // The type is tested before the value index, so asking an integer element for a text gives
  // DIR_E_TYPE even when the index is out of range too.
  if (!fits(e->type)) {
    *code = DIR_E_TYPE;
    return nullptr;
  }
  if (value_index < 0 || value_index >= static_cast<int>(e->values.size())) {
    *code = DIR_E_RANGE;
    return nullptr;
  }
  return &e->values[static_cast<size_t>(value_index)];
}

// Value `value_index` for writing: an existing one or the next (32 at most).
Value* slot_for_set(int32_t list, int index, int value_index, bool (*fits)(int), int* code) {
  Element* e = element_of(list, index, code);
  if (e == nullptr) return nullptr;
  if (!fits(e->type)) {
    *code = DIR_E_TYPE;
    return nullptr;
  }
  const int count = static_cast<int>(e->values.size());
  // With 3 values, indexes 0 to 2 overwrite, 3 appends and 4 gives DIR_E_RANGE, so values stay
  // without gaps. Index 32 is refused even when 32 values are present.
  if (value_index < 0 || value_index > count || value_index >= kMaxValues) {
    *code = DIR_E_RANGE;
    return nullptr;
  }
  // From here on the element is altered: a value may have been appended and changed is set.
  // Callers must therefore check their own arguments before calling, as DirSetValueTime and
  // DirSetValueBinary do.
  if (value_index == count) e->values.emplace_back();
  e->changed = true;
  return &e->values[static_cast<size_t>(value_index)];
}

// A text copied with at most size - 1 characters; its length.
int copy_text(const std::string& text, char* buffer, int size) {
  // The result is the full length, not the copied one: a text of 10 characters into size 5 stores
  // 4 and the terminator and returns 10. A null buffer just measures.
  if (buffer != nullptr && size > 0) {
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<int>(text.size());
}

// The text value of the form key=value whose key matches (case-insensitive,
// same length); -1 when none.
int named_value(const Element& e, const char* key) {
  const size_t n = std::strlen(key);
  for (size_t i = 0; i < e.values.size(); ++i) {
    const std::string& t = e.values[i].bytes;
    // The size test comes first so that t[n] lies inside the text. For key "cn", "CN=Sales"
    // matches because position 2 is '=', while "cnx=1" does not. With several matches the first
    // one wins.
    if (t.size() > n && t[n] == '=' && strncasecmp(t.c_str(), key, n) == 0) return static_cast<int>(i);
  }
  return -1;
}

// Appends an element without values and returns its index. The name is refused above 63 characters
// instead of being cut, names already in the list are accepted again, and the type is not checked
// here.
int add_element(int32_t list, const char* name, int type) {
  int code;
  std::vector<Element>* l = list_of(list, &code);
  if (l == nullptr) return code;
  if (name == nullptr || std::strlen(name) > kMaxName) return DIR_E_INVALID;
  if (static_cast<int>(l->size()) >= kMaxElements) return DIR_E_ELEMENTS;
  Element e;
  e.name = name;
  e.type = type;
  e.changed = true;
  l->push_back(std::move(e));
  return static_cast<int>(l->size()) - 1;
}

// Adds an element and sets its first value; the element is dropped again
// when the value does not fit its type.
template <class Set>
int add_with_value(int32_t list, const char* name, int type, Set set) {
  // The new element is last in the list, which is why pop_back undoes exactly this addition. The
  // setter passes its own result to done first; the final done then leaves the index, or the
  // setter's error, as the last code.
  const int index = add_element(list, name, type);
  if (index < 0) return done(index);
  const int rc = set(index);
  if (rc < 0) {
    int code;
    list_of(list, &code)->pop_back();
    return done(rc);
  }
  return done(index);
}

// An object or a search with its element list: both handles handed out.
int init_pair(int kind, int32_t* handle, int32_t* elements) {
  // The handle is cleared up front, so a failure leaves the caller with 0. *elements is written
  // only on success.
  if (handle != nullptr) *handle = 0;
  if (!mod().initialised) return done(DIR_E_NOT_INIT);
  int32_t h = 0, l = 0;
  if (new_slot(kind, &h) < 0) return done(DIR_E_MEMORY);
  if (new_slot(K_LIST, &l) < 0) {
    // Without its list the first slot is of no use, so it is given back before reporting the
    // failure.
    free_slot(h);
    return done(DIR_E_MEMORY);
  }
  int code;
  // Ties the list to its owner; free_pair and the row functions find it through this field. The
  // decode cannot fail, as the slot was just made with this kind.
  decode(h, kind, &code)->list = l;
  if (handle != nullptr) *handle = h;
  if (elements != nullptr) *elements = l;
  return done(0);
}

int free_pair(int kind, int32_t handle) {
  if (!mod().initialised) return done(DIR_E_NOT_INIT);
  int code;
  Slot* s = decode(handle, kind, &code);
  if (s == nullptr) return done(code);
  // The list goes first because its handle is stored in the slot that the next line destroys. The
  // caller's element handle is invalid afterwards as well.
  free_slot(s->list);
  free_slot(handle);
  return done(0);
}

// ---- the directory interface ----

// Texts of the program's code page (Latin-1) and the directory's wide
// characters.
std::wstring wide(const std::string& text) {
  std::wstring w;
  // The loop variable is unsigned so that a byte such as 0xE9 becomes the character 0xE9 and is
  // not sign-extended.
  for (unsigned char c : text) w += static_cast<wchar_t>(c);
  return w;
}
std::string narrow(const wchar_t* w) {
  std::string text;
  // Characters from 256 up have no Latin-1 form and become '?', so such a text does not survive
  // being read and written back. A null pointer gives an empty text.
  for (; w != nullptr && *w != 0; ++w) text += *w < 256 ? static_cast<char>(*w) : '?';
  return text;
}

// A failed directory call: its result is kept for the error text.
int failed_call(ads::HRESULT hr, int code) {
  mod().failure = hr;
  mod().failure_code = code;
  return code;
}

std::string path_of(const char* name) {
  // The path is cut to 1023 characters by this buffer.
  char buffer[1024];
  DirBuildPath(name, buffer, sizeof buffer);
  return buffer;
}

// Binds the object at a directory path for an interface: with the user and
// password when a password is set; 0 or DIR_E_BIND.
int bind(const std::string& path, int iid, void** object) {
  Module& m = mod();
  *object = nullptr;
  // This is the state after DirInitWithoutDirectory: handles and lists work, but whatever needs
  // the directory ends with DIR_E_BIND.
  if (m.library == nullptr) return DIR_E_BIND;
  const std::wstring p = wide(path);
  const ads::HRESULT hr =
      !m.password.empty()
          ? m.open_object(p.c_str(), wide(m.user).c_str(), wide(m.password).c_str(), ads::kSecureAuthentication, iid,
                          object)
          : m.get_object(p.c_str(), iid, object);
  // On success the caller owns the interface and must Release it. A call that succeeds but hands
  // out no object counts as a failure too.
  if (ads::failed(hr) || *object == nullptr) {
    *object = nullptr;
    return failed_call(hr, DIR_E_BIND);
  }
  return 0;
}

// The element type of a directory type; 0 for the types without one.
int element_type(int type) {
  // The number is passed on unchanged, so the DIR_T_* constants have to equal the directory's type
  // numbers for these types.
  if ((type >= ads::kTypeDnString && type <= ads::kTypeOctetString) || type == ads::kTypeProviderSpecific) return type;
  return 0;
}
// The reverse of element_type for writing. DIR_T_BYTES has no directory type of its own and goes
// out as the invalid type.
int directory_type(int type) { return type == DIR_T_BYTES ? ads::kTypeInvalid : type; }

// An attribute or column as an element; its values by type.
Element to_element(const wchar_t* name, int directory_type_, const ads::Value* values, uint32_t count) {
  Element e;
  // Longer names are cut to 63 characters here, unlike in add_element, so that one long name does
  // not spoil a whole read.
  e.name = narrow(name).substr(0, kMaxName);
  e.type = element_type(directory_type_);
  // An attribute of an unsupported type stays visible by name with type 0 and no values;
  // Attributes leaves it out when writing.
  if (e.type == 0) return e;
  for (uint32_t i = 0; i < count && i < static_cast<uint32_t>(kMaxValues); ++i) {
    const ads::Value& v = values[i];
    Value out;
    if (is_text(e.type)) {
      out.bytes = narrow(v.text);
    } else if (is_int(e.type)) {
      out.number = v.integer;
    } else if (is_time(e.type)) {
      out.time = DirTime{static_cast<int16_t>(v.time.year),   static_cast<int16_t>(v.time.month),
                         static_cast<int16_t>(v.time.day_of_week), static_cast<int16_t>(v.time.day),
                         static_cast<int16_t>(v.time.hour),   static_cast<int16_t>(v.time.minute),
                         static_cast<int16_t>(v.time.second), static_cast<int16_t>(v.time.milliseconds)};
    } else if (v.bytes != nullptr) {
      out.bytes.assign(reinterpret_cast<const char*>(v.bytes), v.length);
    }
    // The value is a full copy, so the caller can free the directory's memory once this function
    // has returned.
    e.values.push_back(std::move(out));
  }
  return e;
}

// Elements as attributes with the update control, and the storage their
// values point into.
struct Attributes {
  std::vector<ads::AttrInfo> info;
  std::vector<std::vector<ads::Value>> values;
  std::vector<std::wstring> texts;
  // Builds the attribute array for a create (all elements) or an update (changed ones). Byte
  // values are not copied but point into the given elements, so the list must stay untouched until
  // the directory call is over.
  explicit Attributes(const std::vector<Element>& elements, bool changed_only) {
    size_t n_texts = 0;
    // One text for the name and one for each value, an upper limit for what is added below: an
    // element with 3 values counts 4. Short strings keep their characters inside the string
    // object, so a growing vector would move them and break the stored pointers.
    for (const Element& e : elements) n_texts += 1 + e.values.size();
    texts.reserve(n_texts);  // the pointers into it stay valid
    values.reserve(elements.size());
    for (const Element& e : elements) {
      if (e.type == 0 || (changed_only && !e.changed)) continue;
      std::vector<ads::Value>& vs = values.emplace_back();
      for (const Value& v : e.values) {
        ads::Value a{};
        a.type = directory_type(e.type);
        if (is_text(e.type)) {
          a.text = texts.emplace_back(wide(v.bytes)).c_str();
        } else if (is_int(e.type)) {
          a.integer = v.number;
        } else if (is_time(e.type)) {
          a.time = ads::SystemTime{static_cast<uint16_t>(v.time.year),   static_cast<uint16_t>(v.time.month),
                                   static_cast<uint16_t>(v.time.day_of_week), static_cast<uint16_t>(v.time.day),
                                   static_cast<uint16_t>(v.time.hour),   static_cast<uint16_t>(v.time.minute),
                                   static_cast<uint16_t>(v.time.second), static_cast<uint16_t>(v.time.milliseconds)};
        } else {
          a.length = static_cast<uint32_t>(v.bytes.size());
          a.bytes = reinterpret_cast<const uint8_t*>(v.bytes.data());
        }
        vs.push_back(a);
      }
      const std::wstring& name = texts.emplace_back(wide(e.name));
      // Taken after the inner loop, when vs has its final size; a later push_back could move the
      // array that vs.data() points to.
      info.push_back(ads::AttrInfo{name.c_str(), ads::kUpdate, directory_type(e.type), vs.data(),
                                   static_cast<uint32_t>(vs.size())});
    }
  }
};

void clear_changed(std::vector<Element>* elements) {
  for (Element& e : *elements) e.changed = false;
}

// The current row of a search as its element list.
int fill_row(Slot* search) {
  int code;
  // row_step has already emptied this list, so the columns simply append to it.
  std::vector<Element>* row = list_of(search->list, &code);
  if (row == nullptr) return code;
  Module& m = mod();
  for (;;) {
    wchar_t* name = nullptr;
    const ads::HRESULT hr = search->searcher->GetNextColumnName(search->search, &name);
    if (hr == ads::kNoMoreColumns || name == nullptr) break;
    if (ads::failed(hr)) return failed_call(hr, DIR_E_REFUSED);
    ads::Column column{};
    // A column that cannot be read is passed over and does not fail the row. Columns beyond 256
    // are still fetched and freed but not kept.
    if (!ads::failed(search->searcher->GetColumn(search->search, name, &column))) {
      if (static_cast<int>(row->size()) < kMaxElements)
        row->push_back(to_element(column.name, column.type, column.values, column.count));
      search->searcher->FreeColumn(&column);
    }
    // The name was allocated by the library, so its own free function must release it; it is
    // needed until GetColumn has used it.
    m.free_mem(name);
  }
  clear_changed(row);
  return 0;
}

using Step = ads::HRESULT (ads::IDirectorySearch::*)(ads::SearchHandle);

// Shared body of the three row functions; step is the interface method that moves the cursor.
int row_step(int32_t handle, Step step) {
  if (!mod().initialised) return done(DIR_E_NOT_INIT);
  int code;
  Slot* s = decode(handle, K_SEARCH, &code);
  if (s == nullptr) return done(code);
  if (!s->running || s->searcher == nullptr) return done(DIR_E_NO_OBJECT);
  // Emptied before the move, so after DIR_E_NO_ROWS or a refusal no values of the previous row are
  // left to be taken for current ones.
  if (std::vector<Element>* row = list_of(s->list, &code)) row->clear();
  const ads::HRESULT hr = (s->searcher->*step)(s->search);
  if (hr == ads::kNoMoreRows) return done(DIR_E_NO_ROWS);
  if (ads::failed(hr)) return done(failed_call(hr, DIR_E_REFUSED));
  return done(fill_row(s));
}

void unload() {
  Module& m = mod();
  // The slots go before the library: destroying a search slot calls methods of its interface,
  // whose code is in the library. All handles given out so far become invalid.
  for (auto& s : m.slots) s.reset();
  if (m.library != nullptr) sli_close(m.library);
  m.library = nullptr;
  m.get_object = nullptr;
  m.open_object = nullptr;
  m.free_mem = nullptr;
  m.error_text = nullptr;
}

}  // namespace

// Loads the library, reads the server from the registry and asks the directory for its default
// naming context. Calling it again starts over and drops all handles. It replaces the server, so
// DirSetServer has to come after it to have a lasting effect.
int DirInitModule() {
  Module& m = mod();
  unload();
  m.initialised = false;
  m.library = sli_access("activeds", nullptr);  // activeds.so
  if (m.library == nullptr) return done(DIR_E_LIBRARY);
  m.get_object = reinterpret_cast<ads::GetObjectFn>(sli_trysym(m.library, "ADsGetObject"));
  m.open_object = reinterpret_cast<ads::OpenObjectFn>(sli_trysym(m.library, "ADsOpenObject"));
  m.free_mem = reinterpret_cast<ads::FreeMemFn>(sli_trysym(m.library, "FreeADsMem"));
  m.error_text = reinterpret_cast<ads::ErrorTextFn>(sli_trysym(m.library, "ADsErrorText"));
  // error_text is not required: without it DirGetLastError falls back to its fixed texts.
  if (m.get_object == nullptr || m.open_object == nullptr || m.free_mem == nullptr) {
    unload();
    return done(DIR_E_NOT_INIT);
  }
  char server[260] = "";
  if (!RegStringGet("Services\\Directory", "DomainController", server, sizeof server)) server[0] = '\0';
  m.server = std::string(server).substr(0, 254);
  // Set before the bind, because from here on the module is usable even when no directory answers.
  m.initialised = true;
  char root[300];
  if (!m.server.empty()) std::snprintf(root, sizeof root, "LDAP://%s/RootDSE", m.server.c_str());
  else std::snprintf(root, sizeof root, "LDAP://RootDSE");
  void* object = nullptr;
  // A RootDSE that cannot be reached is printed but is not an error: the result is 0 and the
  // naming context is left as it was, to be supplied through DirSetServer.
  if (bind(root, ads::kIidADs, &object) < 0) {
    std::printf("RootDSE failure: %x\n", static_cast<unsigned>(m.failure));
    std::fflush(stdout);
    return done(0);
  }
  auto* rootdse = static_cast<ads::IADs*>(object);
  wchar_t* context = nullptr;
  if (!ads::failed(rootdse->Get(L"defaultNamingContext", &context)) && context != nullptr) {
    m.naming_context = narrow(context).substr(0, 254);
    m.free_mem(context);
  }
  rootdse->Release();
  return done(0);
}

// Lets objects, searches and element lists be created and edited without loading the library;
// operations that bind then give DIR_E_BIND.
void DirInitWithoutDirectory() {
  unload();
  mod().initialised = true;
}

// Does not go through done, so the last code remains readable and the hook is not called.
int DirCloseModule() {
  unload();
  mod().initialised = false;
  return 0;
}

// Null has two meanings here: a null server or naming context keeps the present one, while a null
// user or password clears it. An empty password makes bind use the call without credentials.
void DirSetServer(const char* server, const char* naming_context, const char* user, const char* password) {
  Module& m = mod();
  auto cut = [](const char* t, size_t n) { return t != nullptr ? std::string(t).substr(0, n) : std::string(); };
  if (server != nullptr) m.server = cut(server, 254);
  if (naming_context != nullptr) m.naming_context = cut(naming_context, 254);
  m.user = cut(user, 255);
  m.password = cut(password, 255);
}

// Replaces all three callbacks, null switching one off. Slots that already exist keep the owner
// they were created with.
void DirSetProcessHandlers(int32_t (*current_process)(), void (*error_hook)(int32_t), int32_t (*error_getter)()) {
  Module& m = mod();
  m.current_process = current_process;
  m.error_hook = error_hook;
  m.error_getter = error_getter;
}

void DirFreeProcessObjects(int32_t process) {
  Module& m = mod();
  // Without the callback every slot has owner 0 and none can be attributed to a process, so
  // nothing is freed.
  if (m.current_process == nullptr) return;
  for (auto& s : m.slots)
    if (s != nullptr && s->owner == process) s.reset();
}

int DirGetLastError(char* buffer, int size) {
  Module& m = mod();
  if (buffer != nullptr && size > 0) {
    // The text describes the code of error_getter when one is set, while the return value is the
    // module's own last code; the two can differ.
    const int code = m.error_getter != nullptr ? m.error_getter() : m.last;
    char text[1024] = "";
    // The directory's message for the call that gave the code.
    if (code != 0 && code == m.failure_code && m.error_text != nullptr && ads::failed(m.failure))
      m.error_text(m.failure, text, sizeof text);
    if (text[0] == '\0' && (code == DIR_E_LIBRARY || code == DIR_E_NOT_INIT || code == DIR_E_BIND))
      std::snprintf(text, sizeof text, "%s", DIR_NOT_AVAILABLE_TEXT);
    if (text[0] == '\0') std::snprintf(text, sizeof text, "No error description available.");
    // Keeps just the first line of a message that ends in or contains a carriage return.
    text[std::strcspn(text, "\r")] = '\0';
    std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
  }
  return m.last;
}

int DirIsAvailable() {
  Module& m = mod();
  if (!m.initialised || m.library == nullptr) return 0;
  void* object = nullptr;
  // A real bind to a known container serves as the test. A failure here does not change the last
  // code, since done is not called.
  if (bind(path_of("cn=Services,cn=Configuration"), ads::kIidADs, &object) < 0) return 0;
  static_cast<ads::IADs*>(object)->Release();
  return 1;
}

int DirIsAvailableForRexec() {
  int on = 0;
  return DirIsAvailable() != 0 && DirGetDirSupported(&on) != 0 && on != 0 ? 1 : 0;
}

void DirSetErrorMessage(const char* text1, int32_t number1, const char* text2, int32_t number2, const char* text3) {
  Module& m = mod();
  const char* texts[3] = {text1, text2, text3};
  for (int i = 0; i < 3; ++i)
    std::snprintf(m.extended_text[i], sizeof m.extended_text[i], "%s", texts[i] != nullptr ? texts[i] : "");
  m.extended_number[0] = number1;
  m.extended_number[1] = number2;
}

void DirGetErrorMessage(char** text1, int32_t* number1, char** text2, int32_t* number2, char** text3) {
  Module& m = mod();
  // Hands out pointers to the module's own buffers, not copies: the next DirSetErrorMessage
  // overwrites them and the caller must not free them.
  if (text1 != nullptr) *text1 = m.extended_text[0];
  if (text2 != nullptr) *text2 = m.extended_text[1];
  if (text3 != nullptr) *text3 = m.extended_text[2];
  if (number1 != nullptr) *number1 = m.extended_number[0];
  if (number2 != nullptr) *number2 = m.extended_number[1];
}

int DirGetDirSupported(int* flag) {
  char value[260] = "";
  const int read = RegStringGet("Services\\Directory", "DirSupported", value, sizeof value);
  // The flag and the result are separate: the result tells whether the entry was read, the flag
  // whether it is on. Any value not starting with '0' counts as on, an empty one included.
  if (flag != nullptr) *flag = read && value[0] != '0' ? 1 : 0;
  return read ? 1 : 0;
}

int DirSetDirSupported(int on) { return RegStringSet("Services\\Directory", "DirSupported", on ? "1" : "0"); }

int DirInitObject(int32_t* object, int32_t* elements) { return init_pair(K_OBJECT, object, elements); }
int DirFreeObject(int32_t object) { return free_pair(K_OBJECT, object); }

int DirClearObject(int32_t object) {
  if (!mod().initialised) return done(DIR_E_NOT_INIT);
  int code;
  Slot* s = decode(object, K_OBJECT, &code);
  if (s == nullptr) return done(code);
  // With the path gone DirUpdateObject refuses the object until DirGetObject has read one again.
  s->path.clear();
  if (std::vector<Element>* l = list_of(s->list, &code)) l->clear();
  return done(0);
}

int DirGetObject(int32_t object, const char* name) {
  if (!mod().initialised) return done(DIR_E_NOT_INIT);
  int code;
  Slot* s = decode(object, K_OBJECT, &code);
  if (s == nullptr) return done(code);
  const std::string path = path_of(name);
  void* bound = nullptr;
  if (bind(path, ads::kIidDirectoryObject, &bound) < 0) return done(DIR_E_BIND);
  auto* o = static_cast<ads::IDirectoryObject*>(bound);
  ads::AttrInfo* attributes = nullptr;
  uint32_t count = 0;
  // A null name list with the count -1 asks for all attributes.
  const ads::HRESULT hr = o->GetObjectAttributes(nullptr, static_cast<uint32_t>(-1), &attributes, &count);
  if (ads::failed(hr)) {
    o->Release();
    return done(failed_call(hr, DIR_E_REFUSED));
  }
  std::vector<Element>* l = list_of(s->list, &code);
  // The old elements are dropped only now, after bind and read have succeeded; a failure leaves
  // the object as it was.
  l->clear();
  for (uint32_t i = 0; i < count && i < static_cast<uint32_t>(kMaxElements); ++i)
    l->push_back(to_element(attributes[i].name, attributes[i].type, attributes[i].values, attributes[i].count));
  clear_changed(l);
  if (attributes != nullptr) mod().free_mem(attributes);
  o->Release();
  // Remembering the path is what makes a later DirUpdateObject possible, and it is set only when
  // the list matches that object.
  s->path = path;
  return done(0);
}

int DirCreateObject(int32_t object, const char* parent, const char* relative_name) {
  if (!mod().initialised) return done(DIR_E_NOT_INIT);
  int code;
  Slot* s = decode(object, K_OBJECT, &code);
  if (s == nullptr) return done(code);
  if (relative_name == nullptr) return done(DIR_E_INVALID);
  void* bound = nullptr;
  if (bind(path_of(parent), ads::kIidDirectoryObject, &bound) < 0) return done(DIR_E_BIND);
  auto* o = static_cast<ads::IDirectoryObject*>(bound);
  std::vector<Element>* l = list_of(s->list, &code);
  // A new object needs its whole list, so elements are sent whether changed or not.
  const Attributes a(*l, false);
  const ads::HRESULT hr =
      o->CreateDSObject(wide(relative_name).c_str(), a.info.data(), static_cast<uint32_t>(a.info.size()), nullptr);
  o->Release();
  if (ads::failed(hr)) return done(failed_call(hr, DIR_E_REFUSED));
  // The new object's path is not kept; it must be read with DirGetObject before it can be updated.
  s->path.clear();
  clear_changed(l);
  return done(0);
}

int DirUpdateObject(int32_t object) {
  if (!mod().initialised) return done(DIR_E_NOT_INIT);
  int code;
  Slot* s = decode(object, K_OBJECT, &code);
  if (s == nullptr) return done(code);
  // Empty unless DirGetObject has filled this object, so there is no target to write to.
  if (s->path.empty()) return done(DIR_E_BIND);
  void* bound = nullptr;
  if (bind(s->path, ads::kIidDirectoryObject, &bound) < 0) return done(DIR_E_BIND);
  auto* o = static_cast<ads::IDirectoryObject*>(bound);
  std::vector<Element>* l = list_of(s->list, &code);
  const Attributes a(*l, true);
  uint32_t modified = 0;
  const ads::HRESULT hr = o->SetObjectAttributes(a.info.data(), static_cast<uint32_t>(a.info.size()), &modified);
  o->Release();
  // The changed marks survive a refusal, so a repeated call sends the same elements again.
  if (ads::failed(hr)) return done(failed_call(hr, DIR_E_REFUSED));
  clear_changed(l);
  return done(0);
}

int DirRemoveObject(const char* name) {
  if (!mod().initialised) return done(DIR_E_NOT_INIT);
  // The relative name lies between the last '/' and the next ','; the
  // parent is the path without it. A comma escaped in a value ("\,")
  // belongs to the relative name.
  const std::string path = path_of(name);
  const size_t slash = path.rfind('/');
  size_t comma = slash == std::string::npos ? std::string::npos : slash + 1;
  for (; comma < path.size() && path[comma] != ','; ++comma)
    if (path[comma] == '\\') ++comma;
  // A path ending in a backslash can push the position one past the end, so every position without
  // a comma is brought to npos here.
  if (comma >= path.size()) comma = std::string::npos;
  if (slash == std::string::npos || comma == std::string::npos) return done(DIR_E_BIND);
  const std::string relative = path.substr(slash + 1, comma - slash - 1);
  const std::string parent = path.substr(0, slash + 1) + path.substr(comma + 1);
  void* bound = nullptr;
  if (bind(parent, ads::kIidDirectoryObject, &bound) < 0) return done(DIR_E_BIND);
  auto* o = static_cast<ads::IDirectoryObject*>(bound);
  const ads::HRESULT hr = o->DeleteDSObject(wide(relative).c_str());
  o->Release();
  if (ads::failed(hr)) return done(failed_call(hr, DIR_E_REFUSED));
  return done(0);
}

int DirGetElementCount(int32_t list) {
  int code;
  std::vector<Element>* l = list_of(list, &code);
  return done(l != nullptr ? static_cast<int>(l->size()) : code);
}

int DirGetElementName(int32_t list, int index, char* buffer, int size) {
  int code;
  Element* e = element_of(list, index, &code);
  return done(e != nullptr ? copy_text(e->name, buffer, size) : code);
}

// Gives 0 for an attribute whose directory type is not supported.
int DirGetElementType(int32_t list, int index) {
  int code;
  Element* e = element_of(list, index, &code);
  return done(e != nullptr ? e->type : code);
}

int DirGetValueCount(int32_t list, int index) {
  int code;
  Element* e = element_of(list, index, &code);
  return done(e != nullptr ? static_cast<int>(e->values.size()) : code);
}

int DirAddElement(int32_t list, const char* name, int type) { return done(add_element(list, name, type)); }

int DirAddElementInt(int32_t list, const char* name, int type, int32_t value) {
  return add_with_value(list, name, type, [&](int i) { return DirSetValueInt(list, i, 0, value); });
}
int DirAddElementStr(int32_t list, const char* name, int type, const char* value) {
  return add_with_value(list, name, type, [&](int i) { return DirSetValueStr(list, i, 0, value); });
}
int DirAddElementTime(int32_t list, const char* name, int type, const DirTime* value) {
  return add_with_value(list, name, type, [&](int i) { return DirSetValueTime(list, i, 0, value); });
}
int DirAddElementBinary(int32_t list, const char* name, int type, const void* value, int size) {
  return add_with_value(list, name, type, [&](int i) { return DirSetValueBinary(list, i, 0, value, size); });
}

// Changes the local list only. DirUpdateObject sends the elements that remain, so the attribute
// itself stays in the directory. The indexes of later elements move down by one.
int DirRemoveElement(int32_t list, int index) {
  int code;
  if (element_of(list, index, &code) == nullptr) return done(code);
  std::vector<Element>* l = list_of(list, &code);
  l->erase(l->begin() + index);
  return done(0);
}

// The comparison is exact, including case, unlike the keys of named values; of several equal names
// the first is found.
int DirFindElement(int32_t list, const char* name) {
  int code;
  std::vector<Element>* l = list_of(list, &code);
  if (l == nullptr) return done(code);
  if (name == nullptr) return done(DIR_E_INVALID);
  for (size_t i = 0; i < l->size(); ++i)
    if ((*l)[i].name == name) return done(static_cast<int>(i));
  return done(DIR_E_NOT_FOUND);
}

int DirGetValueInt(int32_t list, int index, int value_index, int32_t* value) {
  int code;
  const Value* v = value_of(list, index, value_index, is_int, &code);
  if (v == nullptr) return done(code);
  if (value != nullptr) *value = v->number;
  return done(0);
}

int DirGetValueStr(int32_t list, int index, int value_index, char* buffer, int size) {
  int code;
  const Value* v = value_of(list, index, value_index, is_text, &code);
  return done(v != nullptr ? copy_text(v->bytes, buffer, size) : code);
}

int DirGetValueTime(int32_t list, int index, int value_index, DirTime* value) {
  int code;
  const Value* v = value_of(list, index, value_index, is_time, &code);
  if (v == nullptr) return done(code);
  if (value != nullptr) *value = v->time;
  return done(0);
}

int DirGetValueBinary(int32_t list, int index, int value_index, void* buffer, int size) {
  int code;
  const Value* v = value_of(list, index, value_index, is_bytes, &code);
  if (v == nullptr) return done(code);
  const int n = static_cast<int>(v->bytes.size());
  // A null buffer asks for the length. A buffer that is too small gets nothing, since part of a
  // byte string would be of no use, whereas texts are cut to fit.
  if (buffer == nullptr) return done(n);
  if (size < n) return done(DIR_E_BUFFER);
  std::memcpy(buffer, v->bytes.data(), static_cast<size_t>(n));
  return done(n);
}

int DirGetValueNamedStr(int32_t list, int index, const char* key, char* buffer, int size) {
  int code;
  Element* e = element_of(list, index, &code);
  if (e == nullptr) return done(code);
  if (!is_text(e->type)) return done(DIR_E_TYPE);
  if (key == nullptr || (buffer != nullptr && size == 0)) return done(DIR_E_INVALID);
  const int i = named_value(*e, key);
  if (i < 0) return done(DIR_E_NOT_FOUND);
  // Skips the key and the '=': for "Port=389" and the key "port" the buffer gets "389" and the
  // result is 3.
  return done(copy_text(e->values[static_cast<size_t>(i)].bytes.substr(std::strlen(key) + 1), buffer, size));
}

int DirSetValueInt(int32_t list, int index, int value_index, int32_t value) {
  int code;
  Value* v = slot_for_set(list, index, value_index, is_int, &code);
  if (v == nullptr) return done(code);
  v->number = value;
  return done(0);
}

int DirSetValueStr(int32_t list, int index, int value_index, const char* value) {
  int code;
  Value* v = slot_for_set(list, index, value_index, is_text, &code);
  if (v == nullptr) return done(code);
  v->bytes = value != nullptr ? value : "";
  return done(0);
}

int DirSetValueTime(int32_t list, int index, int value_index, const DirTime* value) {
  int code;
  // Checked before slot_for_set, which would otherwise already have appended an empty value and
  // marked the element.
  if (value == nullptr) return done(DIR_E_INVALID);
  Value* v = slot_for_set(list, index, value_index, is_time, &code);
  if (v == nullptr) return done(code);
  v->time = *value;
  return done(0);
}

int DirSetValueBinary(int32_t list, int index, int value_index, const void* value, int size) {
  int code;
  if (size < 0 || (value == nullptr && size > 0)) return done(DIR_E_INVALID);
  Value* v = slot_for_set(list, index, value_index, is_bytes, &code);
  if (v == nullptr) return done(code);
  v->bytes.assign(static_cast<const char*>(value), static_cast<size_t>(size));
  // The result is the length, not 0; add_with_value accepts both because it tests for negative
  // codes.
  return done(size);
}

int DirSetValueNamedStr(int32_t list, int index, const char* key, const char* value) {
  int code;
  Element* e = element_of(list, index, &code);
  if (e == nullptr) return done(code);
  if (!is_text(e->type)) return done(DIR_E_TYPE);
  if (key == nullptr) return done(DIR_E_INVALID);
  const std::string text = std::string(key) + "=" + (value != nullptr ? value : "");
  int i = named_value(*e, key);
  // An existing key is overwritten in place, taking the new spelling of the key; a new key is
  // appended while there are fewer than 32 values. slot_for_set is not used, as the position comes
  // from the key.
  if (i < 0) {
    if (static_cast<int>(e->values.size()) >= kMaxValues) return done(DIR_E_RANGE);
    e->values.emplace_back();
    i = static_cast<int>(e->values.size()) - 1;
  }
  e->values[static_cast<size_t>(i)].bytes = text;
  e->changed = true;
  return done(0);
}

int DirInitSearch(int32_t* search, int32_t* elements) { return init_pair(K_SEARCH, search, elements); }
int DirFreeSearch(int32_t search) { return free_pair(K_SEARCH, search); }

int DirExecuteSearch(int32_t search, const char* base, const char* filter, const char* attributes, int32_t flags) {
  if (!mod().initialised) return done(DIR_E_NOT_INIT);
  int code;
  Slot* s = decode(search, K_SEARCH, &code);
  if (s == nullptr) return done(code);
  // A search handle can be used again: the previous search ends first, even if the new one then
  // fails.
  s->close_search();
  void* bound = nullptr;
  if (bind(path_of(base), ads::kIidDirectorySearch, &bound) < 0) return done(DIR_E_BIND);
  s->searcher = static_cast<ads::IDirectorySearch*>(bound);
  std::vector<ads::SearchPref> prefs;
  // Bits 0 to 3 each add one preference, and bits 16 and 17 together select the scope; 0 there
  // sets no scope. For example 0x20001 asks for an asynchronous search of one level.
  if ((flags & 0x1) != 0) prefs.push_back({ads::kPrefAsynchronous, 0, 0});
  if ((flags & 0x2) != 0) prefs.push_back({ads::kPrefDerefAliases, 0, 0});
  if ((flags & 0x4) != 0) prefs.push_back({ads::kPrefChaseReferrals, 0, 0});
  if ((flags & 0x8) != 0) prefs.push_back({ads::kPrefSortOn, 0, 0});
  switch (flags & 0x30000) {
    case 0x10000: prefs.push_back({ads::kPrefScope, ads::kScopeBase, 0}); break;
    case 0x20000: prefs.push_back({ads::kPrefScope, ads::kScopeOneLevel, 0}); break;
    case 0x30000: prefs.push_back({ads::kPrefScope, ads::kScopeSubtree, 0}); break;
    default: break;
  }
  if (!prefs.empty()) {
    const ads::HRESULT hr = s->searcher->SetSearchPreference(prefs.data(), static_cast<uint32_t>(prefs.size()));
    if (ads::failed(hr)) {
      s->close_search();
      return done(failed_call(hr, DIR_E_REFUSED));
    }
  }
  // The attributes of a comma-separated list, or all.
  std::vector<std::wstring> names;
  for (const char* p = attributes; p != nullptr && *p != '\0';) {
    const char* end = std::strchr(p, ',');
    std::string n(p, end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p));
    while (!n.empty() && n.front() == ' ') n.erase(0, 1);
    while (!n.empty() && n.back() == ' ') n.pop_back();
    // Empty parts are dropped: "cn, mail,,ou" gives cn, mail and ou. A list of nothing but commas
    // and blanks therefore counts as none and asks for all attributes.
    if (!n.empty()) names.push_back(wide(n));
    p = end != nullptr ? end + 1 : p + std::strlen(p);
  }
  std::vector<const wchar_t*> list;
  // Built once names is complete, since adding a name could move the strings these pointers refer
  // to. Both vectors must live until ExecuteSearch returns.
  for (const auto& n : names) list.push_back(n.c_str());
  const ads::HRESULT hr = s->searcher->ExecuteSearch(
      wide(filter != nullptr ? filter : "").c_str(), list.data(),
      names.empty() ? static_cast<uint32_t>(-1) : static_cast<uint32_t>(list.size()), &s->search);
  if (ads::failed(hr)) {
    s->close_search();
    return done(failed_call(hr, DIR_E_REFUSED));
  }
  // Set last, so that the row functions and DirAbandonSearch accept the slot only after the search
  // has started. No row is loaded yet.
  s->running = true;
  return done(0);
}

int DirAbandonSearch(int32_t search) {
  if (!mod().initialised) return done(DIR_E_NOT_INIT);
  int code;
  Slot* s = decode(search, K_SEARCH, &code);
  if (s == nullptr) return done(code);
  if (!s->running || s->searcher == nullptr) return done(DIR_E_NO_OBJECT);
  // The search handle and interface stay with the slot; the next DirExecuteSearch or DirFreeSearch
  // closes them.
  const ads::HRESULT hr = s->searcher->AbandonSearch(s->search);
  if (ads::failed(hr)) return done(failed_call(hr, DIR_E_REFUSED));
  return done(0);
}

int DirGetFirstRow(int32_t search) { return row_step(search, &ads::IDirectorySearch::GetFirstRow); }
int DirGetNextRow(int32_t search) { return row_step(search, &ads::IDirectorySearch::GetNextRow); }
int DirGetPrevRow(int32_t search) { return row_step(search, &ads::IDirectorySearch::GetPreviousRow); }

void DirBuildPath(const char* name, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return;
  const Module& m = mod();
  std::string path;
  // A name with a '/' is taken as a complete path and used unchanged.
  if (name != nullptr && std::strchr(name, '/') != nullptr) {
    path = name;
  } else {
    path = "LDAP://";
    if (!m.server.empty()) path += m.server + "/";
    if (name != nullptr && name[0] != '\0') path += std::string(name) + ",";
    path += m.naming_context;
  }
  std::snprintf(buffer, static_cast<size_t>(size), "%s", path.c_str());
}
