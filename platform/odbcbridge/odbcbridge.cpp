// The handle table, diagnostic records and test hook of the unixODBC stand-ins.
#include "platform/odbcbridge/odbcbridge.h"

#include <cstring>
#include <map>

namespace odbcbridge {
namespace {

// Keeps one process-wide map from handle numbers to records, and carries diagnostics from a call
// to its handle. A record gets its number from add, is looked up by number and kind in find, and
// leaves through remove, which erases the entry but does not delete the record. A call has to go
// through begin_call before it posts anything, as that empties the handle's diagnostics and takes
// up a result armed by inject_result.
std::map<int32_t, Handle*>& table() {
  static std::map<int32_t, Handle*> t;
  return t;
}
int32_t next_id = 1;

struct Injection {
  bool armed = false;
  int16_t rc = 0;
  Diag diag;
};
Injection& injection() {
  static Injection i;
  return i;
}

}  // namespace

Handle* find(int32_t id, HandleKind kind) {
  auto it = table().find(id);
  // A number of another kind counts as unknown: a connection's number looked up as a statement
  // gives null.
  if (it == table().end() || it->second->kind != kind) return nullptr;
  return it->second;
}

int32_t add(Handle* h) {
  h->id = next_id++;
  table()[h->id] = h;
  return h->id;
}

void remove(Handle* h) { table().erase(h->id); }

void post(Handle* h, const char* sqlstate, int32_t sqlcode, const std::string& text) {
  h->diags.push_back(Diag{std::string(sqlstate, strnlen(sqlstate, 5)), sqlcode, text});
}

std::vector<Diag> records_of(const std::function<void(Handle*)>& post) {
  Handle probe(HandleKind::Stmt);
  post(&probe);
  return std::vector<Diag>(probe.diags.begin(), probe.diags.end());
}

std::string clean_text(const std::string& raw) {
  std::string s = raw;
  while (!s.empty() && s[0] == '[') {
    size_t e = s.find(']');
    if (e == std::string::npos) break;
    s.erase(0, e + 1);
  }
  // The cut comes before the trimming, so that the \r of a \r\n ending stands last and is
  // stripped: "[A][B]ERROR: no table;\r\nLINE 1" ends as "no table".
  size_t nl = s.find('\n');
  if (nl != std::string::npos) s.erase(nl);
  while (!s.empty() && (s.back() == ';' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  static const char* const heads[] = {"ERROR:", "FATAL:", "WARNING:"};
  for (const char* h : heads)
    if (s.compare(0, strlen(h), h) == 0) {
      s.erase(0, strlen(h));
      break;
    }
  size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b);
}

void inject_result(int16_t rc, const char* sqlstate, int32_t sqlcode, const char* text) {
  Injection& i = injection();
  i.armed = true;
  i.rc = rc;
  i.diag = Diag{sqlstate ? std::string(sqlstate, strnlen(sqlstate, 5)) : std::string("HY000"), sqlcode,
                text ? text : ""};
}

std::optional<int16_t> begin_call(Handle* h) {
  if (h) h->diags.clear();
  Injection& i = injection();
  if (!i.armed) return std::nullopt;
  // One injection serves one call, even a call without a handle, which gets the code but no
  // record.
  i.armed = false;
  if (h && (i.rc == -1 || i.rc == 1)) h->diags.push_back(i.diag);
  return i.rc;
}

bool plan_changed(const Diag& d) {
  return d.sqlstate == "0A000" && d.text.find("cached plan must not change result type") != std::string::npos;
}

bool fits_integer(int64_t v, int bytes, bool is_unsigned) {
  if (is_unsigned) return v >= 0 && (bytes >= 8 || v < (int64_t{1} << (8 * bytes)));
  if (bytes >= 8) return true;
  // For 2 bytes this is 32767, so -32768 to 32767 fit. Eight bytes must have returned above, as
  // the shift would overflow.
  const int64_t high = (int64_t{1} << (8 * bytes - 1)) - 1;
  return v >= -high - 1 && v <= high;
}

std::string text_arg(const unsigned char* s, int64_t len) {
  if (!s) return std::string();
  if (len < 0) return std::string(reinterpret_cast<const char*>(s));
  return std::string(reinterpret_cast<const char*>(s), static_cast<size_t>(len));
}

}  // namespace odbcbridge
