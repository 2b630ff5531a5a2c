// The directory interface library's calls, as the directory service uses
// them: objects bound by path ("LDAP://server/dn", "LDAP://dn",
// ".../RootDSE"), their attributes read and written as typed value arrays,
// children created and deleted, and searches whose rows are walked forward
// and back. The library (activeds.so) is loaded at run time; this header is
// the one both sides compile against. Texts are wide characters. The
// numbers (results, types, interface and preference ids) are our own.
#pragma once

#include <cstdint>

namespace ads {

using HRESULT = int32_t;

// Results: 0 and the two "no more" answers succeed, negative ones fail.
inline constexpr HRESULT kOk = 0;
inline constexpr HRESULT kNoMoreRows = 0x00005012;
inline constexpr HRESULT kNoMoreColumns = 0x00005013;
inline constexpr HRESULT kBadPath = static_cast<HRESULT>(0x80005008u);
inline constexpr HRESULT kNoInterface = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT kInvalidArgument = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT kNoMemory = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT kNotFound = static_cast<HRESULT>(0x8000500Du);  // no such property
// A result code of the LDAP server (positive) or of its client library
// (negative) as a failure.
inline constexpr uint32_t kLdapServerBase = 0x80072000u;
inline constexpr uint32_t kLdapClientBase = 0x80073000u;
inline HRESULT from_ldap(int rc) {
  return static_cast<HRESULT>(rc >= 0 ? kLdapServerBase | static_cast<uint32_t>(rc & 0xFFF)
                                      : kLdapClientBase | static_cast<uint32_t>(-rc & 0xFFF));
}
inline bool failed(HRESULT hr) { return hr < 0; }

// Attribute types. The first twelve are in the order of the directory
// service's element types.
enum Type : int {
  kTypeInvalid = 0,
  kTypeDnString = 1,
  kTypeCaseExactString = 2,
  kTypeCaseIgnoreString = 3,
  kTypePrintableString = 4,
  kTypeNumericString = 5,
  kTypeObjectClass = 6,
  kTypeBoolean = 7,
  kTypeInteger = 8,
  kTypeUtcTime = 9,
  kTypeOctetString = 10,
  kTypeProviderSpecific = 12,
  kTypeLargeInteger = 13,
};

struct SystemTime {
  uint16_t year, month, day_of_week, day, hour, minute, second, milliseconds;
};

// One value; the member of its type is set.
struct Value {
  int type;
  const wchar_t* text;  // the string types
  int32_t integer;      // boolean (0 or 1) and integer
  int64_t large;        // large integer
  SystemTime time;      // UTC time
  uint32_t length;      // octet string and provider-specific bytes
  const uint8_t* bytes;
};

// Controls of an attribute written with SetObjectAttributes.
enum Control : uint32_t { kClear = 1, kUpdate = 2, kAppend = 3, kDelete = 4 };

struct AttrInfo {
  const wchar_t* name;
  uint32_t control;
  int type;
  Value* values;
  uint32_t count;
};

struct Column {
  const wchar_t* name;
  int type;
  Value* values;
  uint32_t count;
  void* internal;  // the library's, released by FreeColumn
};

// Search preferences, each with an integer value.
enum Preference : int { kPrefAsynchronous = 1, kPrefDerefAliases = 2, kPrefScope = 3, kPrefChaseReferrals = 4,
                        kPrefSortOn = 5 };
enum Scope : int32_t { kScopeBase = 0, kScopeOneLevel = 1, kScopeSubtree = 2 };
struct SearchPref {
  int preference;
  int32_t value;
  HRESULT status;  // set by SetSearchPreference
};
using SearchHandle = void*;

// Interface ids for ADsGetObject and ADsOpenObject.
enum InterfaceId : int { kIidADs = 1, kIidDirectoryObject = 2, kIidDirectorySearch = 3 };

class Unknown {
 public:
  virtual HRESULT QueryInterface(int iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~Unknown() = default;
};

class IADs : public Unknown {
 public:
  // The first value of a property as text, released with FreeADsMem.
  virtual HRESULT Get(const wchar_t* name, wchar_t** value) = 0;

 protected:
  ~IADs() = default;
};

class IDirectoryObject : public Unknown {
 public:
  // The attributes named (count (uint32_t)-1: all), an array released with
  // FreeADsMem.
  virtual HRESULT GetObjectAttributes(const wchar_t* const* names, uint32_t count, AttrInfo** attributes,
                                      uint32_t* returned) = 0;
  virtual HRESULT SetObjectAttributes(const AttrInfo* attributes, uint32_t count, uint32_t* modified) = 0;
  // A child by its relative name; *child (when wanted) is its IADs.
  virtual HRESULT CreateDSObject(const wchar_t* relative_name, const AttrInfo* attributes, uint32_t count,
                                 IADs** child) = 0;
  virtual HRESULT DeleteDSObject(const wchar_t* relative_name) = 0;

 protected:
  ~IDirectoryObject() = default;
};

class IDirectorySearch : public Unknown {
 public:
  virtual HRESULT SetSearchPreference(SearchPref* preferences, uint32_t count) = 0;
  // The attributes named (count (uint32_t)-1: all).
  virtual HRESULT ExecuteSearch(const wchar_t* filter, const wchar_t* const* names, uint32_t count,
                                SearchHandle* search) = 0;
  virtual HRESULT AbandonSearch(SearchHandle search) = 0;
  virtual HRESULT GetFirstRow(SearchHandle search) = 0;
  virtual HRESULT GetNextRow(SearchHandle search) = 0;
  virtual HRESULT GetPreviousRow(SearchHandle search) = 0;
  // The next column of the row; the name is released with FreeADsMem.
  virtual HRESULT GetNextColumnName(SearchHandle search, wchar_t** name) = 0;
  virtual HRESULT GetColumn(SearchHandle search, const wchar_t* name, Column* column) = 0;
  virtual HRESULT FreeColumn(Column* column) = 0;
  virtual HRESULT CloseSearchHandle(SearchHandle search) = 0;

 protected:
  ~IDirectorySearch() = default;
};

// Binding flag of ADsOpenObject.
inline constexpr uint32_t kSecureAuthentication = 1;

// The library's entry points, looked up by these names.
using GetObjectFn = HRESULT (*)(const wchar_t* path, int iid, void** object);
using OpenObjectFn = HRESULT (*)(const wchar_t* path, const wchar_t* user, const wchar_t* password, uint32_t flags,
                                 int iid, void** object);
using FreeMemFn = int (*)(void* memory);
// The library's message for a result, at most size - 1 characters; its
// length, or -1 for a result it does not know.
using ErrorTextFn = int (*)(HRESULT result, char* buffer, int size);

}  // namespace ads

extern "C" {
ads::HRESULT ADsGetObject(const wchar_t* path, int iid, void** object);
ads::HRESULT ADsOpenObject(const wchar_t* path, const wchar_t* user, const wchar_t* password, uint32_t flags, int iid,
                           void** object);
int FreeADsMem(void* memory);
int ADsErrorText(ads::HRESULT result, char* buffer, int size);
}
