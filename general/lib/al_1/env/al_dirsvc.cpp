// Directory service: the module state, the handle table shared by objects,
// searches and element lists, the element model with its typed values, and
// the operations that would reach the directory, which fail here: the
// directory client library does not exist on this host.
#include "general/lib/al_1/env/al_dirsvc.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_registry.h"

namespace {

constexpr int kSlots = 256;
constexpr int kMaxElements = 256;
constexpr int kMaxValues = 32;
constexpr size_t kMaxName = 63;
// Mixed into every handle so that it looks opaque; bit 31 stays clear.
constexpr uint32_t kHandleMask = 0x2D5A6C00u;

enum Kind : int { K_NONE = 0, K_OBJECT = 1, K_SEARCH = 2, K_LIST = 3 };

struct Value {
  int32_t number = 0;
  std::string bytes;  // texts and byte strings
  DirTime time{};
};

struct Element {
  std::string name;
  int type = 0;
  bool changed = false;
  std::vector<Value> values;
};

struct Slot {
  int kind = K_NONE;
  int32_t owner = 0;
  // Objects: the directory path (empty until read) and the element list.
  std::string path;
  int32_t list = 0;
  // Searches: whether a search runs.
  bool running = false;
  // Element lists.
  std::vector<Element> elements;
};

struct Module {
  bool initialised = false;
  std::string server, naming_context, user, password;
  int last = 0;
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
  mod().last = code;
  if (mod().error_hook != nullptr) mod().error_hook(code);
  return code;
}

int32_t encode(int index, int kind) {
  return static_cast<int32_t>((static_cast<uint32_t>(index) | static_cast<uint32_t>(kind) << 8) ^ kHandleMask);
}

// The slot of a handle of that kind, or null (*code tells why).
Slot* decode(int32_t handle, int kind, int* code) {
  *code = DIR_E_INVALID;
  if (handle < 0) return nullptr;
  const uint32_t v = static_cast<uint32_t>(handle) ^ kHandleMask;
  if ((v >> 10) != 0 || static_cast<int>((v >> 8) & 3) != kind) return nullptr;
  Slot* s = mod().slots[v & 0xFF].get();
  if (s == nullptr || s->kind != kind) {
    *code = DIR_E_NO_OBJECT;
    return nullptr;
  }
  return s;
}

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

void free_slot(int32_t handle) {
  const uint32_t v = static_cast<uint32_t>(handle) ^ kHandleMask;
  if ((v >> 10) == 0) mod().slots[v & 0xFF].reset();
}

// The element list of a handle, or null with *code.
std::vector<Element>* list_of(int32_t handle, int* code) {
  if (!mod().initialised) {
    *code = DIR_E_NOT_INIT;
    return nullptr;
  }
  Slot* s = decode(handle, K_LIST, code);
  return s != nullptr ? &s->elements : nullptr;
}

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
  return &(*l)[static_cast<size_t>(index)];
}

// Value `value_index` for reading, checked by type.
const Value* value_of(int32_t list, int index, int value_index, bool (*fits)(int), int* code) {
  Element* e = element_of(list, index, code);
  if (e == nullptr) return nullptr;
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
  if (value_index < 0 || value_index > count || value_index >= kMaxValues) {
    *code = DIR_E_RANGE;
    return nullptr;
  }
  if (value_index == count) e->values.emplace_back();
  e->changed = true;
  return &e->values[static_cast<size_t>(value_index)];
}

// A text copied with at most size - 1 characters; its length.
int copy_text(const std::string& text, char* buffer, int size) {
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
    if (t.size() > n && t[n] == '=' && strncasecmp(t.c_str(), key, n) == 0) return static_cast<int>(i);
  }
  return -1;
}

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
  if (handle != nullptr) *handle = 0;
  if (!mod().initialised) return done(DIR_E_NOT_INIT);
  int32_t h = 0, l = 0;
  if (new_slot(kind, &h) < 0) return done(DIR_E_MEMORY);
  if (new_slot(K_LIST, &l) < 0) {
    free_slot(h);
    return done(DIR_E_MEMORY);
  }
  int code;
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
  free_slot(s->list);
  free_slot(handle);
  return done(0);
}

int needs_directory() { return done(mod().initialised ? DIR_E_BIND : DIR_E_NOT_INIT); }

}  // namespace

int DirInitModule() {
  Module& m = mod();
  for (auto& s : m.slots) s.reset();
  m.initialised = false;
  // The directory is reached through a directory client library and its
  // object interfaces; no such library exists for this host.
  return done(DIR_E_LIBRARY);
}

void DirInitWithoutDirectory() {
  Module& m = mod();
  for (auto& s : m.slots) s.reset();
  m.initialised = true;
}

int DirCloseModule() {
  Module& m = mod();
  for (auto& s : m.slots) s.reset();
  m.initialised = false;
  return 0;
}

void DirSetServer(const char* server, const char* naming_context, const char* user, const char* password) {
  Module& m = mod();
  auto cut = [](const char* t, size_t n) { return t != nullptr ? std::string(t).substr(0, n) : std::string(); };
  if (server != nullptr) m.server = cut(server, 254);
  if (naming_context != nullptr) m.naming_context = cut(naming_context, 254);
  m.user = cut(user, 255);
  m.password = cut(password, 255);
}

void DirSetProcessHandlers(int32_t (*current_process)(), void (*error_hook)(int32_t), int32_t (*error_getter)()) {
  Module& m = mod();
  m.current_process = current_process;
  m.error_hook = error_hook;
  m.error_getter = error_getter;
}

void DirFreeProcessObjects(int32_t process) {
  Module& m = mod();
  if (m.current_process == nullptr) return;
  for (auto& s : m.slots)
    if (s != nullptr && s->owner == process) s.reset();
}

int DirGetLastError(char* buffer, int size) {
  Module& m = mod();
  if (buffer != nullptr && size > 0) {
    const int code = m.error_getter != nullptr ? m.error_getter() : m.last;
    const char* text = code == DIR_E_LIBRARY || code == DIR_E_NOT_INIT || code == DIR_E_BIND
                           ? DIR_NOT_AVAILABLE_TEXT
                           : "No error description available.";
    std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
  }
  return m.last;
}

int DirIsAvailable() { return 0; }  // no directory can be read here
int DirIsAvailableForRexec() { return 0; }

int DirGetDirSupported(int* flag) {
  char value[260] = "";
  const int read = RegStringGet("Services\\Directory", "DirSupported", value, sizeof value);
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
  s->path.clear();
  if (std::vector<Element>* l = list_of(s->list, &code)) l->clear();
  return done(0);
}

int DirGetObject(int32_t object, const char*) {
  int code;
  if (mod().initialised && decode(object, K_OBJECT, &code) == nullptr) return done(code);
  return needs_directory();
}

int DirCreateObject(int32_t object, const char*, const char*) {
  int code;
  if (mod().initialised && decode(object, K_OBJECT, &code) == nullptr) return done(code);
  return needs_directory();
}

int DirUpdateObject(int32_t object) {
  int code;
  if (mod().initialised && decode(object, K_OBJECT, &code) == nullptr) return done(code);
  return needs_directory();
}

int DirRemoveObject(const char*) { return needs_directory(); }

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

int DirRemoveElement(int32_t list, int index) {
  int code;
  if (element_of(list, index, &code) == nullptr) return done(code);
  std::vector<Element>* l = list_of(list, &code);
  l->erase(l->begin() + index);
  return done(0);
}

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

int DirExecuteSearch(int32_t search, const char*, const char*, const char*, int32_t) {
  int code;
  if (mod().initialised && decode(search, K_SEARCH, &code) == nullptr) return done(code);
  return needs_directory();
}

namespace {
int row_step(int32_t search) {
  if (!mod().initialised) return done(DIR_E_NOT_INIT);
  int code;
  Slot* s = decode(search, K_SEARCH, &code);
  if (s == nullptr) return done(code);
  return done(s->running ? DIR_E_NO_ROWS : DIR_E_NO_OBJECT);
}
}  // namespace

int DirAbandonSearch(int32_t search) { return row_step(search); }
int DirGetFirstRow(int32_t search) { return row_step(search); }
int DirGetNextRow(int32_t search) { return row_step(search); }
int DirGetPrevRow(int32_t search) { return row_step(search); }

void DirBuildPath(const char* name, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return;
  const Module& m = mod();
  std::string path;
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
