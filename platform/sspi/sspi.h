// The security support provider interface of the integrated-security
// login: its statuses, request flags and the narrow function table that
// the security library ("security.so", platform/sspi/gss_security.cpp,
// over GSSAPI) hands out from its entry point InitSecurityInterfaceA. The
// login loads the library at run time, so this header is all the two
// share; the values are ours.
#pragma once

#include <cstdint>

namespace sspi {

using Status = int32_t;

// Statuses the login distinguishes.
enum : Status {
  SEC_E_OK = 0,
  SEC_I_CONTINUE_NEEDED = 0x00090312,
  SEC_I_COMPLETE_NEEDED = 0x00090313,
  SEC_I_COMPLETE_AND_CONTINUE = 0x00090314,
  SEC_I_LOCAL_LOGON = 0x00090315,
  SEC_I_INCOMPLETE_CREDENTIALS = 0x00090320,
  SEC_I_RENEGOTIATE = 0x00090321,
  SEC_I_NO_LSA_CONTEXT = 0x00090323,
  SEC_E_INSUFFICIENT_MEMORY = static_cast<int32_t>(0x80090300),
  SEC_E_INVALID_HANDLE = static_cast<int32_t>(0x80090301),
  SEC_E_UNSUPPORTED_FUNCTION = static_cast<int32_t>(0x80090302),
  SEC_E_TARGET_UNKNOWN = static_cast<int32_t>(0x80090303),
  SEC_E_INTERNAL_ERROR = static_cast<int32_t>(0x80090304),
  SEC_E_SECPKG_NOT_FOUND = static_cast<int32_t>(0x80090305),
  SEC_E_NOT_OWNER = static_cast<int32_t>(0x80090306),
  SEC_E_CANNOT_INSTALL = static_cast<int32_t>(0x80090307),
  SEC_E_INVALID_TOKEN = static_cast<int32_t>(0x80090308),
  SEC_E_CANNOT_PACK = static_cast<int32_t>(0x80090309),
  SEC_E_QOP_NOT_SUPPORTED = static_cast<int32_t>(0x8009030A),
  SEC_E_NO_IMPERSONATION = static_cast<int32_t>(0x8009030B),
  SEC_E_LOGON_DENIED = static_cast<int32_t>(0x8009030C),
  SEC_E_UNKNOWN_CREDENTIALS = static_cast<int32_t>(0x8009030D),
  SEC_E_NO_CREDENTIALS = static_cast<int32_t>(0x8009030E),
  SEC_E_MESSAGE_ALTERED = static_cast<int32_t>(0x8009030F),
  SEC_E_OUT_OF_SEQUENCE = static_cast<int32_t>(0x80090310),
  SEC_E_NO_AUTHENTICATING_AUTHORITY = static_cast<int32_t>(0x80090311),
  SEC_E_BAD_PKGID = static_cast<int32_t>(0x80090316),
  SEC_E_CONTEXT_EXPIRED = static_cast<int32_t>(0x80090317),
  SEC_E_INCOMPLETE_MESSAGE = static_cast<int32_t>(0x80090318),
  SEC_E_INCOMPLETE_CREDENTIALS = static_cast<int32_t>(0x80090320),
  SEC_E_BUFFER_TOO_SMALL = static_cast<int32_t>(0x80090321),
  SEC_E_WRONG_PRINCIPAL = static_cast<int32_t>(0x80090322),
  SEC_E_TIME_SKEW = static_cast<int32_t>(0x80090324),
  SEC_E_UNTRUSTED_ROOT = static_cast<int32_t>(0x80090325),
  SEC_E_ILLEGAL_MESSAGE = static_cast<int32_t>(0x80090326),
  SEC_E_CERT_UNKNOWN = static_cast<int32_t>(0x80090327),
  SEC_E_CERT_EXPIRED = static_cast<int32_t>(0x80090328),
  SEC_E_ENCRYPT_FAILURE = static_cast<int32_t>(0x80090329),
  SEC_E_DECRYPT_FAILURE = static_cast<int32_t>(0x80090330),
  SEC_E_ALGORITHM_MISMATCH = static_cast<int32_t>(0x80090331),
  SEC_E_SECURITY_QOS_FAILED = static_cast<int32_t>(0x80090332),
};

inline bool failed(Status s) { return s < 0; }

// Every status above, for checks that each has its text.
inline constexpr Status kAllStatuses[] = {
    SEC_E_OK, SEC_I_CONTINUE_NEEDED, SEC_I_COMPLETE_NEEDED, SEC_I_COMPLETE_AND_CONTINUE, SEC_I_LOCAL_LOGON,
    SEC_I_INCOMPLETE_CREDENTIALS, SEC_I_RENEGOTIATE, SEC_I_NO_LSA_CONTEXT, SEC_E_INSUFFICIENT_MEMORY,
    SEC_E_INVALID_HANDLE, SEC_E_UNSUPPORTED_FUNCTION, SEC_E_TARGET_UNKNOWN, SEC_E_INTERNAL_ERROR,
    SEC_E_SECPKG_NOT_FOUND, SEC_E_NOT_OWNER, SEC_E_CANNOT_INSTALL, SEC_E_INVALID_TOKEN, SEC_E_CANNOT_PACK,
    SEC_E_QOP_NOT_SUPPORTED, SEC_E_NO_IMPERSONATION, SEC_E_LOGON_DENIED, SEC_E_UNKNOWN_CREDENTIALS,
    SEC_E_NO_CREDENTIALS, SEC_E_MESSAGE_ALTERED, SEC_E_OUT_OF_SEQUENCE, SEC_E_NO_AUTHENTICATING_AUTHORITY,
    SEC_E_BAD_PKGID, SEC_E_CONTEXT_EXPIRED, SEC_E_INCOMPLETE_MESSAGE, SEC_E_INCOMPLETE_CREDENTIALS,
    SEC_E_BUFFER_TOO_SMALL, SEC_E_WRONG_PRINCIPAL, SEC_E_TIME_SKEW, SEC_E_UNTRUSTED_ROOT, SEC_E_ILLEGAL_MESSAGE,
    SEC_E_CERT_UNKNOWN, SEC_E_CERT_EXPIRED, SEC_E_ENCRYPT_FAILURE, SEC_E_DECRYPT_FAILURE, SEC_E_ALGORITHM_MISMATCH,
    SEC_E_SECURITY_QOS_FAILED,
};

// Request flags of InitializeSecurityContext and AcceptSecurityContext.
enum : uint32_t {
  ISC_REQ_DELEGATE = 0x1,         // the server may act for the client further on
  ISC_REQ_MUTUAL_AUTH = 0x2,      // the server proves who it is
  ISC_REQ_CONNECTION = 0x800,     // a connection-oriented exchange (a reply token comes back)
  ASC_REQ_CONFIDENTIALITY = 0x10,
};

// The protocol carries a token's length as a short: no package's maximum
// token size passes this.
inline constexpr uint32_t kMaxTokenLimit = 32767;

// What QuerySecurityPackageInfo gives: one block from the library, freed
// with its FreeContextBuffer.
struct PackageInfo {
  uint32_t capabilities;
  uint16_t version;
  uint16_t rpc_id;
  uint32_t max_token;  // the largest token of the package, in bytes
  const char* name;
  const char* comment;
};

struct Handle {
  uintptr_t lower, upper;
};

// The operations of a provider's function table that the login needs.
struct FunctionTable {
  Status (*QuerySecurityPackageInfo)(const char* package, PackageInfo** info);
  Status (*FreeContextBuffer)(void* buffer);
  Status (*DeleteSecurityContext)(Handle* context);
  Status (*FreeCredentialsHandle)(Handle* credentials);
  Status (*AcquireCredentialsHandle)(const char* package, bool inbound, Handle* credentials);
  Status (*AcceptSecurityContext)(Handle* credentials, Handle* context_in, const void* input, uint32_t input_length,
                                  uint32_t flags, Handle* context_out, void* output, uint32_t* output_length);
  Status (*InitializeSecurityContext)(Handle* credentials, Handle* context_in, const char* target, uint32_t flags,
                                      const void* input, uint32_t input_length, Handle* context_out, void* output,
                                      uint32_t* output_length);
  Status (*CompleteAuthToken)(Handle* context, void* token, uint32_t length);  // may be null
  Status (*ImpersonateSecurityContext)(Handle* context);
  Status (*RevertSecurityContext)(Handle* context);
};

// The library's entry point, by this name, gives its table (never null).
inline constexpr char kInitSecurityInterface[] = "InitSecurityInterfaceA";
using InitSecurityInterfaceFunction = const FunctionTable* (*)();

}  // namespace sspi
