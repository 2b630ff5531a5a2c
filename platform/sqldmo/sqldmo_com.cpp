// The COM frame of the SQL-DMO stand-in: the thread's apartment, creation
// by class identifier, reference counts, the thread's error object, wide
// texts and the test hook that fails the next call.
#include <climits>
#include <cstring>
#include <cwchar>
#include <map>

#include "platform/sqldmo/sqldmo_int.h"

namespace sqldmo {

namespace {

// Counts the CoInitialize calls of this thread that CoUninitialize has not yet undone. One
// thread's call does not serve another: CoCreateInstance refuses while its own thread's count is
// 0.
thread_local int t_apartment = 0;

// Starts with one reference, which belongs to whoever made it: first t_error, then the caller of
// GetErrorInfo. The private destructor leaves Release as the way to end it.
class ErrorInfo : public IErrorInfo {
 public:
  ErrorInfo(std::string description, std::string source)
      : description_(std::move(description)), source_(std::move(source)) {}
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    // The count is kept in a local because refs_ no longer exists after delete this.
    uint32_t n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown)) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IUnknown*>(this);
    return S_OK;
  }
  HRESULT GetDescription(BSTR* text) override {
    if (!text) return E_POINTER;
    *text = bstr(description_);
    return S_OK;
  }
  HRESULT GetSource(BSTR* text) override {
    if (!text) return E_POINTER;
    *text = bstr(source_);
    return S_OK;
  }

 private:
  ~ErrorInfo() override = default;
  std::string description_, source_;
  uint32_t refs_ = 1;
};

// Owns one reference to the thread's latest unfetched failure. fail replaces it and GetErrorInfo
// gives it away.
thread_local ErrorInfo* t_error = nullptr;

// The failure that test_fail_next orders. It is one for the whole process, unlike t_error, so the
// first thread to reach hooked takes it.
struct Hook {
  bool armed = false;
  int32_t number = 0;
  std::string description;
};
Hook g_hook;

// The map is built on first use, so a register_class call made during static initialisation finds
// it ready.
std::map<uint32_t, ClassFactory>& factories() {
  static std::map<uint32_t, ClassFactory> f;
  return f;
}

struct Builtin {
  const GUID* clsid;
  const GUID* iid;
  Object* (*make)();
};
const Builtin kBuiltins[] = {
    {&CLSID_SQLServer, &IID_SQLServer, [] { return static_cast<Object*>(new SQLServer); }},
    {&CLSID_Database, &IID_Database, [] { return static_cast<Object*>(new Database); }},
    {&CLSID_DBFile, &IID_DBFile, [] { return static_cast<Object*>(new DBFile); }},
    {&CLSID_LogFile, &IID_LogFile, [] { return static_cast<Object*>(new LogFile); }},
    {&CLSID_Login, &IID_Login, [] { return static_cast<Object*>(new Login); }},
    {&CLSID_Group, &IID_Group, [] { return static_cast<Object*>(new Group); }},
    {&CLSID_User, &IID_User, [] { return static_cast<Object*>(new User); }},
};

// The interface identifier of a class: its first group ending in 05.
GUID interface_of(const GUID& clsid) {
  // A first group of 0x00001200 gives 0x00001205; the other groups stay as they are.
  GUID g = clsid;
  g.data1 = (g.data1 & ~0xFFu) | 0x05u;
  return g;
}

// Whether two identifiers differ in their first group at most.
bool same_tail(const GUID& a, const GUID& b) {
  // With a's first group copied into b, the full comparison can only fail on the rest.
  GUID g = b;
  g.data1 = a.data1;
  return g == a;
}

}  // namespace

// Leaves the text for GetErrorInfo and returns the code that dmo_error makes of the number, so
// callers can write return fail(...).
HRESULT fail(int32_t number, const std::string& description, const std::string& sqlstate) {
  // An error that was never fetched would leak if it were simply overwritten.
  if (t_error) t_error->Release();
  std::string source = "sqldmo";
  // With a state of 42P01 the source reads "sqldmo (SQLSTATE 42P01)".
  if (!sqlstate.empty()) source += " (SQLSTATE " + sqlstate + ")";
  t_error = new ErrorInfo(description, source);
  return dmo_error(number);
}

HRESULT hooked() {
  if (!g_hook.armed) return S_OK;
  // Disarmed before failing, so one arming fails one call.
  g_hook.armed = false;
  return fail(g_hook.number, g_hook.description);
}

void test_fail_next(int32_t number, const char* description) {
  g_hook.armed = true;
  g_hook.number = number;
  g_hook.description = description ? description : "";
}

// Keyed by the first group alone: a second class with the same first group replaces the first.
// CoCreateInstance checks the remaining groups against those of CLSID_SQLServer.
void register_class(const GUID& clsid, ClassFactory make) { factories()[clsid.data1] = make; }

// ---- texts

std::string narrow(const std::wstring& w) {
  std::string out;
  char buf[MB_LEN_MAX];
  std::mbstate_t st{};
  for (wchar_t c : w) {
    // Converts by the current C locale. A character it cannot express becomes '?', so the
    // conversion itself never fails.
    size_t n = std::wcrtomb(buf, c, &st);
    if (n == static_cast<size_t>(-1)) {
      out += '?';
      // The state is unspecified after an error and must be fresh for the next character.
      st = std::mbstate_t{};
    } else {
      out.append(buf, n);
    }
  }
  return out;
}

std::wstring widen(const std::string& s) {
  std::wstring out;
  std::mbstate_t st{};
  const char* p = s.data();
  size_t left = s.size();
  while (left > 0) {
    wchar_t c = 0;
    size_t n = std::mbrtowc(&c, p, left, &st);
    // -1 is an invalid sequence, -2 one cut off by the end of the text; both advance by a single
    // byte.
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
      // a byte the code page does not know passes as itself
      c = static_cast<wchar_t>(static_cast<unsigned char>(*p));
      n = 1;
      st = std::mbstate_t{};
    } else if (n == 0) {
      // mbrtowc returns 0 for a null character although it used a byte; without this step the loop
      // would never end.
      n = 1;
    }
    out += c;
    p += n;
    left -= n;
  }
  return out;
}

BSTR SysAllocString(const wchar_t* text) {
  if (!text) return nullptr;
  size_t n = wcslen(text);
  // Plain new[] with no length prefix: the text ends at its first null character and must be freed
  // by SysFreeString.
  auto* b = new wchar_t[n + 1];
  wmemcpy(b, text, n + 1);
  return b;
}

void SysFreeString(BSTR text) { delete[] text; }

BSTR bstr(const std::string& s) { return SysAllocString(widen(s).c_str()); }

bool is_identifier(const std::string& name) {
  // 63 bytes is PostgreSQL's usual limit for a name; it would cut a longer one short.
  if (name.empty() || name.size() > 63) return false;
  if (name[0] >= '0' && name[0] <= '9') return false;
  for (unsigned char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '@' ||
          c == '#' || c == '$'))
      return false;
  return true;
}

std::string shown_name(const std::string& name) {
  std::string out = name;
  // Control characters are replaced so that a refused name cannot break up the message: a tab is
  // shown as '?'.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

HRESULT bad_name(const std::string& what, const std::string& name) {
  return fail(kErrBadName, "The " + what + " name '" + shown_name(name) + "' is not a valid identifier.");
}

// ---- apartment, creation, error object

HRESULT CoInitialize(void*) {
  ++t_apartment;
  // S_FALSE is a success too, and such a call needs its own CoUninitialize.
  return t_apartment == 1 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (t_apartment > 0) --t_apartment;
}

HRESULT CoCreateInstance(const GUID& clsid, IUnknown* outer, uint32_t context, const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (t_apartment == 0) return CO_E_NOTINITIALIZED;
  // Aggregation is not supported, and the context must include the in-process server.
  if (outer || !(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  Object* made = nullptr;
  for (const Builtin& b : kBuiltins)
    if (clsid == *b.clsid) made = b.make();
  if (!made) {
    // Registered classes come second, so they cannot replace a built-in one. They are given out
    // only for IUnknown or the interface that interface_of derives.
    auto it = factories().find(clsid.data1);
    if (it == factories().end() || !(interface_of(clsid) == iid || iid == IID_IUnknown) ||
        !same_tail(clsid, CLSID_SQLServer))
      return REGDB_E_CLASSNOTREG;
    made = it->second();
    if (!made) return E_FAIL;
  }
  HRESULT h = made->QueryInterface(iid, out);
  // Drops the maker's reference and leaves the caller with the one QueryInterface added. If the
  // interface was refused, nothing keeps the object.
  made->Release();
  return h;
}

// Hands over t_error's reference without an AddRef, so the caller must release it. A second call
// finds nothing and returns S_FALSE.
HRESULT GetErrorInfo(uint32_t, IErrorInfo** info) {
  if (!info) return E_POINTER;
  *info = t_error;
  t_error = nullptr;
  return *info ? S_OK : S_FALSE;
}

// ---- objects

uint32_t Object::AddRef() { return ++refs_; }

uint32_t Object::Release() {
  uint32_t n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT Object::QueryInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // ISupportErrorInfo is a separate base with its own pointer. IUnknown is answered with the same
  // Object pointer each time, as COM's identity rule asks.
  if (iid == IID_ISupportErrorInfo) {
    *out = static_cast<ISupportErrorInfo*>(this);
  } else if (iid == IID_IUnknown || iid == iid_) {
    *out = static_cast<Object*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

HRESULT Object::InterfaceSupportsErrorInfo(const GUID& iid) {
  // every object of the stand-in leaves an error object on failure, and a
  // server's failures are those of its SQLServer interface
  return iid == iid_ || iid == IID_SQLServer ? S_OK : S_FALSE;
}

HRESULT need_server(Server* s) {
  // An object never added to a server and one whose server has disconnected get the same error.
  if (!s || !s->connected()) return fail(kErrNotConnected, "The object is not connected to a server.");
  return S_OK;
}

}  // namespace sqldmo
