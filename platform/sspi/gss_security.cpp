// The security library of the integrated-security login (security.so) over
// GSSAPI of MIT Kerberos: "negotiate" is the SPNEGO mechanism, "kerberos"
// the Kerberos one, "ntlm" is not offered. Outbound credentials are the
// caller's ticket cache (KRB5CCNAME), inbound ones the service's keytab
// (KRB5_KTNAME). Impersonation takes on the effective user and groups of
// the local account the client's principal maps to (auth_to_local), and
// reverting takes the library's caller back. Tokens pass through and are
// never written anywhere.
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>
#include <grp.h>
#include <krb5/krb5.h>
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sspi/sspi.h"

namespace {

using sspi::Status;

// The largest token we hand out: Kerberos tickets with a forwarded ticket
// granting ticket stay well below it.
constexpr uint32_t kMaxToken = 12000;
static_assert(kMaxToken <= sspi::kMaxTokenLimit);

gss_OID_desc spnego_oid = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};  // 1.3.6.1.5.5.2

struct Package {
  const char* name;
  gss_OID mech;  // null: not offered on this host
  const char* comment;
};

// "ntlm" has a GSSAPI mechanism (gss-ntlmssp), which is not installed here;
// the package is never offered.
const Package packages[] = {
    {"negotiate", &spnego_oid, "SPNEGO over GSSAPI"},
    {"kerberos", gss_mech_krb5, "Kerberos V5 over GSSAPI"},
    {"ntlm", nullptr, nullptr},
};

const Package* find_package(const char* name) {
  if (!name) return nullptr;
  for (const Package& p : packages)
    if (p.mech && strcasecmp(p.name, name) == 0) return &p;
  return nullptr;
}

// Whether the GSSAPI library knows the mechanism.
bool mechanism_available(gss_OID mech) {
  OM_uint32 minor = 0;
  gss_OID_set mechs = GSS_C_NO_OID_SET;
  if (GSS_ERROR(gss_indicate_mechs(&minor, &mechs))) return false;
  int present = 0;
  gss_test_oid_set_member(&minor, mech, mechs, &present);
  gss_release_oid_set(&minor, &mechs);
  return present != 0;
}

struct Credentials {
  gss_OID mech;
  bool inbound;
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;  // inbound only: the keytab's
};

struct Context {
  gss_ctx_id_t ctx = GSS_C_NO_CONTEXT;
  gss_name_t target = GSS_C_NO_NAME;  // client side
  gss_name_t peer = GSS_C_NO_NAME;    // server side, once complete
  gss_OID peer_mech = GSS_C_NO_OID;
  bool complete = false;
  bool impersonating = false;
  uid_t saved_uid = 0;
  gid_t saved_gid = 0;
  std::vector<gid_t> saved_groups;
};

template <typename T>
T* from_handle(const sspi::Handle* h) {
  return h ? reinterpret_cast<T*>(h->lower) : nullptr;
}

void to_handle(sspi::Handle* h, void* object) {
  h->lower = reinterpret_cast<uintptr_t>(object);
  h->upper = 0;
}

// A failed GSSAPI call as the status the login knows. The mechanism's own
// code (a Kerberos error) says more where the call only says "failure".
Status failure_status(OM_uint32 major, OM_uint32 minor) {
  switch (GSS_ROUTINE_ERROR(major)) {
    case GSS_S_BAD_MECH: return sspi::SEC_E_SECPKG_NOT_FOUND;
    case GSS_S_BAD_NAME:
    case GSS_S_BAD_NAMETYPE: return sspi::SEC_E_TARGET_UNKNOWN;
    case GSS_S_BAD_BINDINGS: return sspi::SEC_E_ILLEGAL_MESSAGE;
    case GSS_S_BAD_SIG: return sspi::SEC_E_MESSAGE_ALTERED;
    case GSS_S_NO_CRED: return sspi::SEC_E_NO_CREDENTIALS;
    case GSS_S_NO_CONTEXT: return sspi::SEC_E_INVALID_HANDLE;
    case GSS_S_DEFECTIVE_TOKEN: return sspi::SEC_E_INVALID_TOKEN;
    case GSS_S_DEFECTIVE_CREDENTIAL: return sspi::SEC_E_UNKNOWN_CREDENTIALS;
    case GSS_S_CREDENTIALS_EXPIRED: return sspi::SEC_E_NO_CREDENTIALS;
    case GSS_S_CONTEXT_EXPIRED: return sspi::SEC_E_CONTEXT_EXPIRED;
    case GSS_S_BAD_QOP: return sspi::SEC_E_QOP_NOT_SUPPORTED;
    case GSS_S_UNAUTHORIZED: return sspi::SEC_E_LOGON_DENIED;
    case GSS_S_UNAVAILABLE: return sspi::SEC_E_UNSUPPORTED_FUNCTION;
    default: break;
  }
  if (major & (GSS_S_DUPLICATE_TOKEN | GSS_S_OLD_TOKEN | GSS_S_UNSEQ_TOKEN | GSS_S_GAP_TOKEN))
    return sspi::SEC_E_OUT_OF_SEQUENCE;
  switch (static_cast<krb5_error_code>(minor)) {
    case KRB5_FCC_NOFILE:
    case KRB5_CC_NOTFOUND:
    case KRB5_CC_END:
    case KRB5KRB_AP_ERR_TKT_EXPIRED:
    case KRB5KDC_ERR_TGT_REVOKED: return sspi::SEC_E_NO_CREDENTIALS;
    case KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN: return sspi::SEC_E_TARGET_UNKNOWN;
    case KRB5KRB_AP_WRONG_PRINC: return sspi::SEC_E_WRONG_PRINCIPAL;
    case KRB5KRB_AP_ERR_SKEW: return sspi::SEC_E_TIME_SKEW;
    case KRB5_KDC_UNREACH:
    case KRB5_REALM_CANT_RESOLVE:
    case KRB5_REALM_UNKNOWN: return sspi::SEC_E_NO_AUTHENTICATING_AUTHORITY;
    case KRB5KDC_ERR_ETYPE_NOSUPP:
    case KRB5_BAD_ENCTYPE: return sspi::SEC_E_ALGORITHM_MISMATCH;
    case KRB5_KT_NOTFOUND:
    case KRB5_KT_KVNONOTFOUND:
    case KRB5_KT_END: return sspi::SEC_E_UNKNOWN_CREDENTIALS;
    default: return sspi::SEC_E_LOGON_DENIED;
  }
}

// Copies a token into the caller's buffer; false when it does not fit.
bool put_token(const gss_buffer_desc& token, void* output, uint32_t* output_length) {
  if (token.length > *output_length) return false;
  if (token.length > 0) std::memcpy(output, token.value, token.length);
  *output_length = static_cast<uint32_t>(token.length);
  return true;
}

void release_context(Context* c) {
  OM_uint32 minor = 0;
  if (c->ctx != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &c->ctx, GSS_C_NO_BUFFER);
  if (c->target != GSS_C_NO_NAME) gss_release_name(&minor, &c->target);
  if (c->peer != GSS_C_NO_NAME) gss_release_name(&minor, &c->peer);
  delete c;
}

// One step of either side; the context is made on the first one (context_in
// null) and handed out only when that step did not fail.
template <typename Step>
Status run_step(sspi::Handle* context_in, sspi::Handle* context_out, void* output, uint32_t* output_length,
                Step step) {
  Context* c = from_handle<Context>(context_in);
  const bool fresh = c == nullptr;
  if (fresh) c = new Context;
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  OM_uint32 minor = 0;
  Status status = step(c, &out);
  if (!sspi::failed(status) && !put_token(out, output, output_length)) status = sspi::SEC_E_BUFFER_TOO_SMALL;
  gss_release_buffer(&minor, &out);
  if (sspi::failed(status)) {
    if (fresh) release_context(c);
    *output_length = 0;
    return status;
  }
  if (status == sspi::SEC_E_OK) c->complete = true;
  to_handle(context_out, c);
  return status;
}

Status step_status(OM_uint32 major, OM_uint32 minor) {
  if (major == GSS_S_COMPLETE) return sspi::SEC_E_OK;
  if (major == GSS_S_CONTINUE_NEEDED) return sspi::SEC_I_CONTINUE_NEEDED;
  return failure_status(major, minor);
}

// The local account the context's client maps to.
bool mapped_account(const Context* c, uid_t* uid, gid_t* gid, std::vector<gid_t>* groups) {
  OM_uint32 minor = 0;
  gss_buffer_desc local = GSS_C_EMPTY_BUFFER;
  if (GSS_ERROR(gss_localname(&minor, c->peer, c->peer_mech, &local))) return false;
  std::string name(static_cast<const char*>(local.value), local.length);
  gss_release_buffer(&minor, &local);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{}, *found = nullptr;
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  *uid = found->pw_uid;
  *gid = found->pw_gid;
  int count = 32;
  groups->resize(static_cast<size_t>(count));
  while (getgrouplist(found->pw_name, found->pw_gid, groups->data(), &count) < 0)
    groups->resize(static_cast<size_t>(count));
  groups->resize(static_cast<size_t>(count));
  return true;
}

// --- the table's operations ---

Status query_package(const char* name, sspi::PackageInfo** info) {
  const Package* p = find_package(name);
  if (!p || !mechanism_available(p->mech)) return sspi::SEC_E_SECPKG_NOT_FOUND;
  auto* out = static_cast<sspi::PackageInfo*>(std::calloc(1, sizeof(sspi::PackageInfo)));
  if (!out) return sspi::SEC_E_INSUFFICIENT_MEMORY;
  out->version = 1;
  out->max_token = kMaxToken;
  out->name = p->name;
  out->comment = p->comment;
  *info = out;
  return sspi::SEC_E_OK;
}

Status free_buffer(void* buffer) {
  std::free(buffer);
  return sspi::SEC_E_OK;
}

Status acquire_credentials(const char* name, bool inbound, sspi::Handle* handle) {
  const Package* p = find_package(name);
  if (!p) return sspi::SEC_E_SECPKG_NOT_FOUND;
  auto* creds = new Credentials{p->mech, inbound};
  if (inbound) {
    // Any key of the keytab may take the client's ticket.
    OM_uint32 minor = 0;
    gss_OID_set_desc mechs = {1, p->mech};
    OM_uint32 major = gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, GSS_C_ACCEPT, &creds->cred,
                                       nullptr, nullptr);
    if (GSS_ERROR(major)) {
      delete creds;
      return failure_status(major, minor);
    }
  }
  // Outbound, the ticket cache is read when the context is initialised, so
  // a missing or expired ticket fails that step with its status.
  to_handle(handle, creds);
  return sspi::SEC_E_OK;
}

Status free_credentials(sspi::Handle* handle) {
  auto* creds = from_handle<Credentials>(handle);
  if (!creds) return sspi::SEC_E_INVALID_HANDLE;
  OM_uint32 minor = 0;
  if (creds->cred != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &creds->cred);
  delete creds;
  to_handle(handle, nullptr);
  return sspi::SEC_E_OK;
}

Status initialize_context(sspi::Handle* credentials, sspi::Handle* context_in, const char* target, uint32_t flags,
                          const void* input, uint32_t input_length, sspi::Handle* context_out, void* output,
                          uint32_t* output_length) {
  auto* creds = from_handle<Credentials>(credentials);
  if (!creds || creds->inbound) return sspi::SEC_E_INVALID_HANDLE;
  OM_uint32 wanted = 0;
  if (flags & sspi::ISC_REQ_DELEGATE) wanted |= GSS_C_DELEG_FLAG;
  // A connection's exchange ends with the server's reply token, which
  // proves the server's identity.
  if (flags & (sspi::ISC_REQ_MUTUAL_AUTH | sspi::ISC_REQ_CONNECTION)) wanted |= GSS_C_MUTUAL_FLAG;
  return run_step(context_in, context_out, output, output_length, [&](Context* c, gss_buffer_desc* out) -> Status {
    OM_uint32 minor = 0;
    if (c->target == GSS_C_NO_NAME) {
      // A host-based service name, "service@host"; GSSAPI has no empty one.
      if (!target || !*target) return sspi::SEC_E_TARGET_UNKNOWN;
      gss_buffer_desc text = {std::strlen(target), const_cast<char*>(target)};
      OM_uint32 major = gss_import_name(&minor, &text, GSS_C_NT_HOSTBASED_SERVICE, &c->target);
      if (GSS_ERROR(major)) return failure_status(major, minor);
    }
    gss_buffer_desc in = {input_length, const_cast<void*>(input)};
    OM_uint32 granted = 0;
    OM_uint32 major = gss_init_sec_context(&minor, GSS_C_NO_CREDENTIAL, &c->ctx, c->target, creds->mech, wanted, 0,
                                           GSS_C_NO_CHANNEL_BINDINGS, input_length > 0 ? &in : GSS_C_NO_BUFFER,
                                           nullptr, out, &granted, nullptr);
    Status status = step_status(major, minor);
    // A server that did not prove itself is not taken.
    if (status == sspi::SEC_E_OK && (wanted & GSS_C_MUTUAL_FLAG) && !(granted & GSS_C_MUTUAL_FLAG))
      status = sspi::SEC_E_SECURITY_QOS_FAILED;
    return status;
  });
}

Status accept_context(sspi::Handle* credentials, sspi::Handle* context_in, const void* input, uint32_t input_length,
                      uint32_t, sspi::Handle* context_out, void* output, uint32_t* output_length) {
  auto* creds = from_handle<Credentials>(credentials);
  if (!creds || !creds->inbound) return sspi::SEC_E_INVALID_HANDLE;
  return run_step(context_in, context_out, output, output_length, [&](Context* c, gss_buffer_desc* out) -> Status {
    OM_uint32 minor = 0;
    gss_buffer_desc in = {input_length, const_cast<void*>(input)};
    gss_name_t peer = GSS_C_NO_NAME;
    gss_OID mech = GSS_C_NO_OID;
    // Delegated credentials are not kept: the daemon acts as the client
    // only on this host.
    OM_uint32 major = gss_accept_sec_context(&minor, &c->ctx, creds->cred, &in, GSS_C_NO_CHANNEL_BINDINGS, &peer,
                                             &mech, out, nullptr, nullptr, nullptr);
    if (major == GSS_S_COMPLETE) {
      if (c->peer != GSS_C_NO_NAME) gss_release_name(&minor, &c->peer);
      c->peer = peer;
      c->peer_mech = mech;
    } else if (peer != GSS_C_NO_NAME) {
      gss_release_name(&minor, &peer);
    }
    return step_status(major, minor);
  });
}

Status delete_context(sspi::Handle* handle);

Status revert(sspi::Handle* handle) {
  Context* c = from_handle<Context>(handle);
  if (!c) return sspi::SEC_E_INVALID_HANDLE;
  if (!c->impersonating) return sspi::SEC_E_OK;
  // The user first: only the saved one may set the groups back.
  if (seteuid(c->saved_uid) != 0 || setegid(c->saved_gid) != 0 ||
      (geteuid() == 0 && setgroups(c->saved_groups.size(), c->saved_groups.data()) != 0))
    return sspi::SEC_E_INTERNAL_ERROR;
  c->impersonating = false;
  return sspi::SEC_E_OK;
}

Status impersonate(sspi::Handle* handle) {
  Context* c = from_handle<Context>(handle);
  if (!c || !c->complete || c->peer == GSS_C_NO_NAME) return sspi::SEC_E_INVALID_HANDLE;
  if (c->impersonating) return sspi::SEC_E_OK;
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
  if (!mapped_account(c, &uid, &gid, &groups)) return sspi::SEC_E_NO_IMPERSONATION;
  c->saved_uid = geteuid();
  c->saved_gid = getegid();
  int count = getgroups(0, nullptr);
  c->saved_groups.resize(count > 0 ? static_cast<size_t>(count) : 0);
  if (count > 0) c->saved_groups.resize(static_cast<size_t>(getgroups(count, c->saved_groups.data())));
  if (uid == c->saved_uid && gid == c->saved_gid) {
    // Already the client's account (a daemon of that user).
    c->impersonating = true;
    return sspi::SEC_E_OK;
  }
  // Groups and group while still privileged, the user last.
  c->impersonating = true;
  if (setgroups(groups.size(), groups.data()) != 0 || setegid(gid) != 0 || seteuid(uid) != 0) {
    revert(handle);
    c->impersonating = false;
    return sspi::SEC_E_NO_IMPERSONATION;
  }
  return sspi::SEC_E_OK;
}

Status delete_context(sspi::Handle* handle) {
  Context* c = from_handle<Context>(handle);
  if (!c) return sspi::SEC_E_INVALID_HANDLE;
  // Never left acting as the client.
  if (c->impersonating && sspi::failed(revert(handle))) return sspi::SEC_E_INTERNAL_ERROR;
  release_context(c);
  to_handle(handle, nullptr);
  return sspi::SEC_E_OK;
}

const sspi::FunctionTable table = {
    query_package, free_buffer,    delete_context, free_credentials, acquire_credentials, accept_context,
    initialize_context,
    nullptr,  // GSSAPI never asks for a completion of the token
    impersonate,   revert,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const sspi::FunctionTable* InitSecurityInterfaceA() {
  return &table;
}
