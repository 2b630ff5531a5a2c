// Wrapper around the platform's security library that both ends of the
// integrated-security login use: loading it, security contexts per
// package, one exchange step with its status text, and token buffers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/shm/al_shlib.h"
#include "general/lib/nw_1/sspilogin.h"
#include "platform/sspi/sspi.h"

// Drives an authentication exchange through a security library loaded at run time, for the client
// and the server alike. LoadSSPI has to succeed first, because the exchange goes through the
// function table it stores for the whole process. A record is opened for one package and then
// passed to ProcessSecurityContext, where a step consumes the peer's token, writes the next one
// into the caller's buffer and reports whether more steps follow. InitSSPIClient and
// InitSSPIServer bundle opening, buffer allocation and the first step; later steps are up to the
// caller. Closing the record ends its use of the platform handles and frees its strings.
struct SecurityContextRecord {
  int state;                 // 1 new, 0 after the first exchange step
  int side;                  // 0 client, 1 server
  char* package;             // owned
  char* target;              // owned, may be null
  sspi::Handle credentials;  // of the platform
  sspi::Handle context;      // of the platform
  // Nonzero while the matching handle is held. The free helpers test these flags, so a handle is
  // released once even when several clean-up paths run.
  int has_credentials;
  int has_context;
  // Upper bound for one token; it sizes the buffers of AllocateTokenBuffer.
  uint32_t max_token;
};

namespace {

constexpr char kSource[] = "\\general\\lib\\nw_1\\security";
// The order matters: a client without a named package tries the entries from the front, and a
// server moves on from the requested entry to the ones behind it. InitSSPIServer uses the literal
// 3 as the length, so change both together.
const char* const kPackages[] = {"negotiate", "kerberos", "ntlm"};

// Doubles as the "loaded" flag that the public functions test. library is the handle this table
// came from, kept for sli_close.
const sspi::FunctionTable* table = nullptr;
void* library = nullptr;

struct StatusText {
  sspi::Status status;
  const char* text;
};

const StatusText kStatusTexts[] = {
    {sspi::SEC_E_OK, "The security context was successfully initialized. There is no need for another InitializeSecurityContext call. If the function returns an output token, that is, if the SECBUFFER_TOKEN in pOutput is of non-zero length, that token must be sent to the server."},
    {sspi::SEC_I_CONTINUE_NEEDED, "The client must send the output token to the server, and wait for a return token. The returned token is then passed in another call to InitializeSecurityContext."},
    {sspi::SEC_I_COMPLETE_NEEDED, "The client must finish building the message, then call the CompleteAuthToken function."},
    {sspi::SEC_I_COMPLETE_AND_CONTINUE, "The client must call CompleteAuthToken, then pass the output to the server. The client then waits for a returned token and passes it in another call to InitializeSecurityContext."},
    {sspi::SEC_I_LOCAL_LOGON, "The logon was completed, but no network authority was available. The logon was made using locally known information"},
    {sspi::SEC_I_INCOMPLETE_CREDENTIALS, "The credentials supplied were not complete, and could not be verified. Additional information can be returned from the context."},
    {sspi::SEC_I_RENEGOTIATE, "The context data must be renegotiated with the peer."},
    {sspi::SEC_I_NO_LSA_CONTEXT, "There is no LSA mode context associated with this context."},
    {sspi::SEC_E_INSUFFICIENT_MEMORY, "One or more of the SecBufferDesc structures passed as an OUT parameter has a buffer that is too small."},
    {sspi::SEC_E_INVALID_HANDLE, "The handle passed to the function is invalid."},
    {sspi::SEC_E_UNSUPPORTED_FUNCTION, "The function requested is not supported"},
    {sspi::SEC_E_TARGET_UNKNOWN, "The target was not recognized."},
    {sspi::SEC_E_INTERNAL_ERROR, "The Local Security Authority cannot be contacted."},
    {sspi::SEC_E_SECPKG_NOT_FOUND, "The requested security package does not exist"},
    {sspi::SEC_E_BAD_PKGID, "The requested security package does not exist"},
    {sspi::SEC_E_NOT_OWNER, "The caller is not the owner of the desired credentials"},
    {sspi::SEC_E_CANNOT_INSTALL, "The security package failed to initialize, and cannot be installed"},
    {sspi::SEC_E_INVALID_TOKEN, "The token supplied to the function is invalid"},
    {sspi::SEC_E_CANNOT_PACK, "The security package is not able to marshall the logon buffer, so the logon attempt has failed"},
    {sspi::SEC_E_QOP_NOT_SUPPORTED, "The per-message Quality of Protection is not supported by the security package"},
    {sspi::SEC_E_NO_IMPERSONATION, "The security context does not allow impersonation of the client"},
    {sspi::SEC_E_LOGON_DENIED, "The logon failed."},
    {sspi::SEC_E_UNKNOWN_CREDENTIALS, "The credentials supplied to the package were not recognized"},
    {sspi::SEC_E_NO_CREDENTIALS, "No credentials are available in the security package."},
    {sspi::SEC_E_MESSAGE_ALTERED, "The message or signature supplied for verification has been altered"},
    {sspi::SEC_E_OUT_OF_SEQUENCE, "The message supplied for verification is out of sequence"},
    {sspi::SEC_E_NO_AUTHENTICATING_AUTHORITY, "No authority could be contacted for authentication. The domain name of the authenticating party could be wrong, the domain could be unreachable, or there might have been a trust relationship failure."},
    {sspi::SEC_E_CONTEXT_EXPIRED, "The context has expired and can no longer be used."},
    {sspi::SEC_E_INCOMPLETE_MESSAGE, "The supplied message is incomplete. The signature was not verified."},
    {sspi::SEC_E_INCOMPLETE_CREDENTIALS, "The credentials supplied were not complete, and could not be verified. The context could not be initialized."},
    {sspi::SEC_E_BUFFER_TOO_SMALL, "Buffer too small"},
    {sspi::SEC_E_WRONG_PRINCIPAL, "The target principal name is incorrect."},
    {sspi::SEC_E_TIME_SKEW, "The clocks on the client and server machines are skewed."},
    {sspi::SEC_E_UNTRUSTED_ROOT, "The certificate chain was issued by an untrusted authority."},
    {sspi::SEC_E_ILLEGAL_MESSAGE, "The message received was unexpected or badly formatted."},
    {sspi::SEC_E_CERT_UNKNOWN, "An unknown error occurred while processing the certificate."},
    {sspi::SEC_E_CERT_EXPIRED, "The received certificate has expired."},
    {sspi::SEC_E_ENCRYPT_FAILURE, "The specified data could not be encrypted."},
    {sspi::SEC_E_DECRYPT_FAILURE, "The specified data could not be decrypted."},
    {sspi::SEC_E_ALGORITHM_MISMATCH, "The client and server cannot communicate, because they do not possess a common algorithm."},
    {sspi::SEC_E_SECURITY_QOS_FAILED, "The security context could not be established due to a failure in the requested quality of service (e.g. mutual authentication or delegation)."},
};

// Linear search. An unlisted status yields an empty text, not null, so the result can go straight
// to a %s; the message then reads just "server: ".
const char* status_text(sspi::Status status) {
  for (const StatusText& t : kStatusTexts)
    if (t.status == status) return t.text;
  return "";
}

// Clearing the flag makes a second call harmless. The table must still be loaded while the flag is
// set; the same holds for free_context.
void free_credentials(SecurityContextRecord* r) {
  if (r->has_credentials) table->FreeCredentialsHandle(&r->credentials);
  r->has_credentials = 0;
}

void free_context(SecurityContextRecord* r) {
  if (r->has_context) table->DeleteSecurityContext(&r->context);
  r->has_context = 0;
}

// The result is released with std::free. Null stays null, and a failed allocation gives null as
// well.
char* copy(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text) + 1;
  char* out = static_cast<char*>(std::malloc(n));
  if (out) std::memcpy(out, text, n);
  return out;
}

// The library's table, or null (the library released) when it lacks an
// operation the exchange needs.
const sspi::FunctionTable* table_of(void* handle) {
  auto entry = reinterpret_cast<sspi::InitSecurityInterfaceFunction>(sli_trysym(handle, sspi::kInitSecurityInterface));
  const sspi::FunctionTable* t = entry ? entry() : nullptr;
  // CompleteAuthToken is left out of this test on purpose of the exchange: only some statuses need
  // it, and ProcessSecurityContext checks for it there.
  if (t && t->QuerySecurityPackageInfo && t->FreeContextBuffer && t->DeleteSecurityContext &&
      t->FreeCredentialsHandle && t->AcquireCredentialsHandle && t->AcceptSecurityContext &&
      t->InitializeSecurityContext && t->ImpersonateSecurityContext && t->RevertSecurityContext)
    return t;
  // A rejected library is closed here because LoadSSPI keeps no handle for it and goes on to the
  // next name.
  sli_close(handle);
  return nullptr;
}

}  // namespace

// "security.dll", else "secur32.dll": security.so and secur32.so along the
// shared-library search path.
int LoadSSPI() {
  // Loads are not counted: a second call returns 1 without opening anything, and a single
  // UnloadSSPI releases the library for all users.
  if (table) return 1;
  static const char* const kLibraries[] = {"security", "secur32"};
  for (const char* name : kLibraries) {
    void* handle = sli_access(name, nullptr);
    if (!handle) continue;
    table = table_of(handle);
    if (table) {
      library = handle;
      return 1;
    }
  }
  return 0;
}

// Close open records before this call. Once the table is gone, CloseSecurityPackage can free only
// a record's memory, not its platform handles.
int UnloadSSPI() {
  if (!table) return 0;
  sli_close(library);
  library = nullptr;
  table = nullptr;
  return 1;
}

int SSPILoaded() { return table ? 1 : 0; }

// Asking for the package's information doubles as the test of whether the package is available. No
// credentials are acquired yet; that waits for the first exchange step. *record is written only on
// success.
int OpenSecurityPackage(SecurityContextRecord** record, int side, const char* package) {
  if (!table || !package || !record) return 0;
  sspi::PackageInfo* info = nullptr;
  if (sspi::failed(table->QuerySecurityPackageInfo(package, &info)) || !info) return 0;
  // The package's own figure, unless it exceeds kMaxTokenLimit, which then bounds the buffers
  // allocated later.
  uint32_t max_token = info->max_token < sspi::kMaxTokenLimit ? info->max_token : sspi::kMaxTokenLimit;
  // The platform allocated info, so it is returned through the table and not with free; the one
  // value needed has been copied out above.
  table->FreeContextBuffer(info);
  // Zeroed memory leaves both handle flags clear, so a record closed before its first step
  // releases nothing on the platform side.
  auto* r = static_cast<SecurityContextRecord*>(std::calloc(1, sizeof(SecurityContextRecord)));
  if (!r) return 0;
  r->state = 1;
  r->side = side;
  r->package = copy(package);
  r->max_token = max_token;
  *record = r;
  return 1;
}

// Takes the address of the caller's pointer in order to null it, so a repeated close returns 0
// instead of freeing twice.
int CloseSecurityPackage(SecurityContextRecord** record) {
  if (!record || !*record) return 0;
  SecurityContextRecord* r = *record;
  if (table) {
    free_context(r);
    free_credentials(r);
  }
  std::free(r->package);
  std::free(r->target);
  std::free(r);
  *record = nullptr;
  return 1;
}

// Performs one exchange step. *output_length is the capacity of output on entry and the token's
// length afterwards; it and state change only on success. complete and output_length must be valid
// pointers, while message may be null. A finished exchange can still leave a token to send, so
// look at the length even when *complete is 1.
int ProcessSecurityContext(SecurityContextRecord* r, const void* input, int input_length, void* output,
                           int* output_length, int* complete, char* message, size_t message_size) {
  if (message && message_size > 0) message[0] = '\0';
  *complete = 0;
  if (!r || !table) return 0;
  // Credentials are acquired on the first step only and reused by the later ones.
  if (r->state == 1) {
    if (sspi::failed(table->AcquireCredentialsHandle(r->package, r->side == 1, &r->credentials))) return 0;
    r->has_credentials = 1;
  }
  uint32_t out_length = static_cast<uint32_t>(*output_length);
  sspi::Status status;
  // Null asks the platform for a new context. On later steps the same handle is both the context
  // to continue and the place for its updated value.
  sspi::Handle* existing = r->state == 1 ? nullptr : &r->context;
  if (r->side == 0) {
    // NTLM is given no target name. The other packages get the stored one, or an empty string when
    // the caller supplied none.
    const char* target = strcasecmp(r->package, "ntlm") == 0 ? nullptr : (r->target ? r->target : "");
    // A client opens the exchange, so its first step has no peer token and passes null and 0
    // whatever input holds.
    status = table->InitializeSecurityContext(&r->credentials, existing, target, 0x801,
                                              r->state == 1 ? nullptr : input,
                                              r->state == 1 ? 0 : static_cast<uint32_t>(input_length), &r->context,
                                              output, &out_length);
  } else {
    // The server always answers a token, so input is used on its first step too.
    status = table->AcceptSecurityContext(&r->credentials, existing, input, static_cast<uint32_t>(input_length),
                                          0x10, &r->context, output, &out_length);
  }
  char text[1024];
  // Built before the status is judged, so that the caller gets the text on success as well as on
  // failure, and the log shows the same words.
  std::snprintf(text, sizeof text, "%s: %s", r->side == 0 ? "client" : "server", status_text(status));
  if (message && message_size > 0) std::snprintf(message, message_size, "%s", text);
  // A client's first step that already completes is no mutual exchange and
  // counts as a failure. The server's first step completes for Kerberos
  // and SPNEGO (the client's first token carries the whole ticket); its
  // token still goes back to the client.
  if (sspi::failed(status) || (status == sspi::SEC_E_OK && r->state == 1 && r->side == 0)) {
    // A context the platform made on that step is not kept either.
    if (!sspi::failed(status)) {
      // Without this flag free_context would skip the handle that the platform has just filled.
      r->has_context = 1;
      free_context(r);
    }
    // state is not touched here, so after a failed first step it is still 1 and another call would
    // acquire credentials afresh.
    free_credentials(r);
    log_mesg(kSource, __LINE__, "ProcessSecurityContext", 0, "%s", text);
    return 0;
  }
  // Set before the completion step, because its failure exit relies on free_context to delete the
  // context.
  r->has_context = 1;
  // Both statuses mean that the token in output must be finished by CompleteAuthToken before it
  // may be sent.
  if (status == sspi::SEC_I_COMPLETE_NEEDED || status == sspi::SEC_I_COMPLETE_AND_CONTINUE) {
    const char* problem = nullptr;
    if (!table->CompleteAuthToken)
      problem = "Complete of authentication token not supported";
    else if (sspi::failed(table->CompleteAuthToken(&r->context, output, out_length)))
      problem = "Complete of authentication token failed";
    if (problem) {
      free_credentials(r);
      free_context(r);
      log_mesg(kSource, __LINE__, "ProcessSecurityContext", 0, "%s", problem);
      return 0;
    }
  }
  *output_length = static_cast<int>(out_length);
  // Later calls now continue this context. Completion follows from the status alone:
  // SEC_I_COMPLETE_NEEDED gives 1 and SEC_I_COMPLETE_AND_CONTINUE gives 0, though both passed
  // through CompleteAuthToken.
  r->state = 0;
  *complete = status == sspi::SEC_I_CONTINUE_NEEDED || status == sspi::SEC_I_COMPLETE_AND_CONTINUE ? 0 : 1;
  return 1;
}

// Asks for at least one byte, since malloc(0) may return null and would look like a failed
// allocation. TokenBufferSize applies the same rule, so size and buffer agree.
void* AllocateTokenBuffer(SecurityContextRecord* r) { return r ? std::malloc(r->max_token ? r->max_token : 1) : nullptr; }

int TokenBufferSize(SecurityContextRecord* r) { return r ? static_cast<int>(r->max_token ? r->max_token : 1) : 0; }

void FreeTokenBuffer(void* buffer) { std::free(buffer); }

// The text belongs to the record and is gone after CloseSecurityPackage.
const char* SelectedSecurityPackage(SecurityContextRecord* r) { return r ? r->package : nullptr; }

// With package null, the entries of kPackages are tried until a first step succeeds; a named
// package gets one attempt. On success the caller owns *record and *token and releases them with
// CloseSecurityPackage and FreeTokenBuffer. On failure neither is written, but *complete and
// message may hold what the last attempt left.
int InitSSPIClient(SecurityContextRecord** record, const char* package, void** token, int* token_length,
                   int* complete, char* message, size_t message_size, const char* target) {
  for (const char* candidate : kPackages) {
    const char* name = package ? package : candidate;
    SecurityContextRecord* r = nullptr;
    if (OpenSecurityPackage(&r, 0, name)) {
      // Stored before the first step, which already passes the target to the platform.
      r->target = copy(target);
      void* buffer = AllocateTokenBuffer(r);
      int length = static_cast<int>(r->max_token);
      if (buffer && ProcessSecurityContext(r, nullptr, 0, buffer, &length, complete, message, message_size)) {
        *record = r;
        *token = buffer;
        *token_length = length;
        return 1;
      }
      // Also reached with a null buffer, which free accepts. The next candidate starts with a new
      // record and buffer.
      FreeTokenBuffer(buffer);
      CloseSecurityPackage(&r);
    }
    if (package) return 0;
  }
  return 0;
}

// Runs the first server step with the requested package. If that package cannot be opened or its
// step fails, the next entry of kPackages that opens is named in package, and the result is still
// 0. For example, after "kerberos" fails, "ntlm" is written if it opens; after "ntlm" nothing
// follows and package stays as it was. On success package is not written either, and the caller
// owns *record and *token.
int InitSSPIServer(SecurityContextRecord** record, const char* requested, char* package, size_t package_size,
                   const void* input, int input_length, void** token, int* token_length, int* complete,
                   char* message, size_t message_size) {
  if (!requested || input_length <= 0 || !package || package_size == 0) return 0;
  size_t start = 0;
  while (start < 3 && strcasecmp(kPackages[start], requested) != 0) ++start;
  if (start == 3) return 0;
  for (size_t i = start; i < 3; ++i) {
    SecurityContextRecord* r = nullptr;
    if (!OpenSecurityPackage(&r, 1, kPackages[i])) continue;
    // The input token was made for the requested package, so an alternative is opened only to
    // learn that it exists and is never given the token.
    if (i != start) {
      CloseSecurityPackage(&r);
      // A name that does not fit becomes an empty string, not a cut one: "ntlm" needs a
      // package_size of at least 5.
      if (std::strlen(kPackages[i]) < package_size)
        std::snprintf(package, package_size, "%s", kPackages[i]);
      else
        package[0] = '\0';
      return 0;
    }
    void* buffer = AllocateTokenBuffer(r);
    int length = static_cast<int>(r->max_token);
    if (buffer && ProcessSecurityContext(r, input, input_length, buffer, &length, complete, message, message_size)) {
      *record = r;
      *token = buffer;
      *token_length = length;
      return 1;
    }
    FreeTokenBuffer(buffer);
    CloseSecurityPackage(&r);
  }
  return 0;
}

// Needs a server record that holds a context; a client record gives 0. Undo it with RevertContext
// while the record is open and the library loaded, because that call uses the same context.
int ImpersonateContext(SecurityContextRecord* r) {
  if (!r || !table || r->side != 1 || !r->has_context) return 0;
  return sspi::failed(table->ImpersonateSecurityContext(&r->context)) ? 0 : 1;
}

// A result of 0 means that no revert took place, be it for a missing context or a refusal by the
// platform.
int RevertContext(SecurityContextRecord* r) {
  if (!r || !table || r->side != 1 || !r->has_context) return 0;
  return sspi::failed(table->RevertSecurityContext(&r->context)) ? 0 : 1;
}
