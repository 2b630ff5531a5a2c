// The OCI binding: the client library is loaded at run time and every OCI
// function reaches it through a slot, so that one build serves clients 8.0
// to 9.2, told apart by the optional symbols they export.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "db/lib/dbs/dbs.h"
#include "db/servers/ORACLE_2/oci.h"
#include "db/servers/ORACLE_2/ora_trace.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/shm/al_shlib.h"

namespace {

// Loads the Oracle client library on first need and sends each OCI call through a table of
// function pointers filled from it. The slot lists are macros expanded into both the pointer
// struct and the lookup tables, so names, types and fields stay in step. OCIEnvCreate starts the
// load itself; the plain forwarding functions do not, and answer OCI_INVALID_HANDLE until a load
// has filled their slot. On top of this, sessions to the same connect string share one server
// handle, counted by links and unlinks. All state is global to the process and has no locking, so
// callers must not enter the load or the link functions at the same time.
const char kFile[] = "oci_bind.cpp";

// OCI 8 slots (typed) in table order.
#define OCI8_SLOTS(X)                                                                                                  \
  X(OCITerminate, sword (*)(ub4), false)                                                                               \
  X(OCIEnvCreate, sword (*)(OCIEnv**, ub4, void*, OciMalloc, OciRealloc, OciFree, size_t, void**), false)              \
  X(OCIInitialize, sword (*)(ub4, void*, OciMalloc, OciRealloc, OciFree), true)                                        \
  X(OCIEnvInit, sword (*)(OCIEnv**, ub4, size_t, void**), true)                                                        \
  X(OCIHandleAlloc, sword (*)(const void*, void**, ub4, size_t, void**), true)                                         \
  X(OCIHandleFree, sword (*)(void*, ub4), true)                                                                        \
  X(OCIServerAttach, sword (*)(OCIServer*, OCIError*, const OraText*, sb4, ub4), true)                                 \
  X(OCIServerDetach, sword (*)(OCIServer*, OCIError*, ub4), true)                                                      \
  X(OCISessionBegin, sword (*)(OCISvcCtx*, OCIError*, OCISession*, ub4, ub4), true)                                    \
  X(OCISessionEnd, sword (*)(OCISvcCtx*, OCIError*, OCISession*, ub4), true)                                           \
  X(OCIStmtPrepare, sword (*)(OCIStmt*, OCIError*, const OraText*, ub4, ub4, ub4), true)                               \
  X(OCIBindByName,                                                                                                     \
    sword (*)(OCIStmt*, OCIBind**, OCIError*, const OraText*, sb4, void*, sb4, ub2, void*, ub2*, ub2*, ub4, ub4*,      \
              ub4),                                                                                                    \
    true)                                                                                                              \
  X(OCIStmtExecute, sword (*)(OCISvcCtx*, OCIStmt*, OCIError*, ub4, ub4, const OCISnapshot*, OCISnapshot*, ub4), true) \
  X(OCIDefineByPos, sword (*)(OCIStmt*, OCIDefine**, OCIError*, ub4, void*, sb4, ub2, void*, ub2*, ub2*, ub4), true)   \
  X(OCIStmtFetch, sword (*)(OCIStmt*, OCIError*, ub4, ub2, ub4), true)                                                 \
  X(OCITransStart, sword (*)(OCISvcCtx*, OCIError*, uword, ub4), true)                                                 \
  X(OCITransCommit, sword (*)(OCISvcCtx*, OCIError*, ub4), true)                                                       \
  X(OCITransRollback, sword (*)(OCISvcCtx*, OCIError*, ub4), true)                                                     \
  X(OCIErrorGet, sword (*)(void*, ub4, OraText*, sb4*, OraText*, ub4, ub4), true)                                      \
  X(OCIBreak, sword (*)(void*, OCIError*), true)                                                                       \
  X(OCIServerVersion, sword (*)(void*, OCIError*, OraText*, ub4, ub1), true)                                           \
  X(OCIAttrGet, sword (*)(const void*, ub4, void*, ub4*, ub4, OCIError*), true)                                        \
  X(OCIAttrSet, sword (*)(void*, ub4, void*, ub4, ub4, OCIError*), true)                                               \
  X(vsnnum, ub4*, false)                                                                                               \
  X(OCIConnectionPoolCreate, void*, false)                                                                             \
  X(OCIEnvNlsCreate, void*, false)

// The older interface is all or nothing: every row is required, so one missing symbol fails a load
// that asked for this table.
#define OCI7_SLOTS(X)                                                                                            \
  X(ocom, sword (*)(Lda_Def*), true)                                                                             \
  X(obreak, sword (*)(Lda_Def*), true)                                                                           \
  X(oclose, sword (*)(Cda_Def*), true)                                                                           \
  X(oexn, sword (*)(Cda_Def*, sword, sword), true)                                                               \
  X(oopen, sword (*)(Cda_Def*, Lda_Def*, OraText*, sword, sword, OraText*, sword), true)                         \
  X(oerhms, sword (*)(Lda_Def*, sb2, OraText*, sword), true)                                                     \
  X(ofen, sword (*)(Cda_Def*, sword), true)                                                                      \
  X(obndrn, sword (*)(Cda_Def*, sword, ub1*, sword, sword, sword, sb2*, OraText*, sword, sword), true)           \
  X(obndrv, sword (*)(Cda_Def*, OraText*, sword, ub1*, sword, sword, sword, sb2*, OraText*, sword, sword), true) \
  X(ologof, sword (*)(Lda_Def*), true)                                                                           \
  X(olog, sword (*)(Lda_Def*, ub1*, OraText*, sword, OraText*, sword, OraText*, sword, ub4), true)               \
  X(oparse, sword (*)(Cda_Def*, OraText*, sb4, sword, ub4), true)                                                \
  X(orol, sword (*)(Lda_Def*), true)                                                                             \
  X(ocan, sword (*)(Cda_Def*), true)                                                                             \
  X(odefin, sword (*)(Cda_Def*, sword, ub1*, sword, sword, sword, sb2*, OraText*, sword, sword, ub2*, ub2*), true)

// Holds one typed pointer per symbol. Null means not found or not yet looked up, and the
// forwarding functions and the version test both rely on that.
struct Slots {
// The type_identity_t wrapper lets a function pointer type stand before the field name; written
// plainly, the name would have to go inside the type's own parentheses.
#define SLOT_FIELD(name, type, required) std::type_identity_t<type> name = nullptr;
  OCI8_SLOTS(SLOT_FIELD)
  OCI7_SLOTS(SLOT_FIELD)
#undef SLOT_FIELD
};
Slots slot;

// Untyped view of one slot, so that a single loop can fill pointers of many different types.
struct SlotRow {
  const char* name;
  // Points into the global slot object. Writing a looked-up address through it assumes that
  // function and data pointers have the same size and form, as run-time symbol lookup does on the
  // supported platforms.
  void** address;
  // False marks symbols that only some client versions export; their absence is used to tell the
  // versions apart.
  bool required;
};

#define SLOT_ROW(name, type, required) {#name, reinterpret_cast<void**>(&slot.name), required},
const SlotRow kOci8Table[] = {OCI8_SLOTS(SLOT_ROW)};
const SlotRow kOci7Table[] = {OCI7_SLOTS(SLOT_ROW)};
#undef SLOT_ROW

// Set only after every requested table has resolved, so a failed load is tried again by the next
// call.
bool loaded = false;
// Read only during a load, so changing it after a successful one has no effect.
bool use_oci7 = false;
uint32_t version_word = 0;
// Filled by oci_client_version, not by the load; both stay 0 until that function has run.
int client_major = 0, client_minor = 0;
std::string library_text;  // the name shown in messages
// Keeps the version text alive after oci_client_version returns; the next call overwrites it.
std::string client_text;

// One node per connect string; never freed.
struct oci_server_link {
  // The key of the node. An empty string stands for the default database, and a null connect
  // string is treated the same way.
  std::string dbase;
  // Owned by the node and shared by its sessions. It is replaced by a new handle after each
  // detach.
  OCIServer* server;
  // Number of service contexts now linked. Zero means the server is not counted as attached, so
  // the next link attaches it.
  int logons;
  oci_server_link* next;
};
oci_server_link* links = nullptr;

// Version text of the first server whose banner was read. It serves later calls too, whatever
// connect string they pass.
std::string server_text;
bool server_parsed = false;
int server_numbers[5] = {};

// Opens the driver message and sets the error number, but does not finish it: callers add their
// own details with dbs_mesg and must then call dbs_flush_message.
void library_message(const char* first) {
  dbs_errno = 510;
  dbs_new_message(kFile, __LINE__, "OCI error");
  dbs_mesg("%s", first);
  dbs_mesg("\npath = %s", sli_search_path());
}

// Looks up each row and stores the result even when it is null, so a repeated load leaves no stale
// pointer in the rows it visits. It stops at the first missing required symbol, and only that one
// is named in the message.
bool resolve(void* handle, const SlotRow* table, size_t rows) {
  for (size_t i = 0; i < rows; ++i) {
    // Missing optional symbols are normal with older clients, so logging is switched off for the
    // lookup alone and is back on before a real failure is reported.
    al_disable_log_mesg();
    void* address = sli_trysym(handle, table[i].name);
    al_enable_log_mesg();
    *table[i].address = address;
    if (!address && table[i].required) {
      library_message("\nMissing symbols in Shared Oracle library");
      dbs_mesg(", library = %s.dll", library_text.c_str());
      dbs_mesg("\nMissing symbol: %s", table[i].name);
      dbs_flush_message(kFile, __LINE__);
      return false;
    }
  }
  return true;
}

// Compares the connect strings exactly, so two spellings of the same database get separate nodes
// and separate attaches.
oci_server_link* find_link(const char* dbase) {
  for (oci_server_link* l = links; l; l = l->next)
    if (l->dbase == dbase) return l;
  return nullptr;
}

}  // namespace

// Must be called before the first successful load, since oci_load_library returns early once the
// library is bound.
void oci_set_use_oci7(bool on) { use_oci7 = on; }

// Extends the search path, opens the library, fills the slots and then works out the client
// version. The order matters: the version test reads the slots, and the search path has to be
// complete before the open.
int oci_load_library(int /*pool*/) {
  if (loaded) return 0;
  const char* home = getvar("ORACLE_HOME");
  if (home && *home) {
    const std::string bin = std::string(home) + "/bin";
    sli_addenvpath(bin.c_str());
    // Linux clients keep their libraries in lib.
    sli_addlibpath((std::string(home) + "/lib").c_str());
  }
  const char* named = getvar(kOciLibraryVariable);
  // This text is only for messages. The open call below receives the variable's name and reads the
  // setting for itself.
  library_text = named && *named ? named : "oci";
  void* handle = sli_open("oci", kOciLibraryVariable);
  if (!handle) {
    library_message("\nCould not load shared Oracle library");
    dbs_mesg("\nlibrary = %s.dll", library_text.c_str());
    dbs_flush_message(kFile, __LINE__);
    return -1;
  }
  if (!resolve(handle, kOci8Table, sizeof kOci8Table / sizeof kOci8Table[0])) return -1;
  // The OCI 8 slots are already filled when this fails, but the load as a whole still counts as
  // failed and the next call resolves both tables again.
  if (use_oci7 && !resolve(handle, kOci7Table, sizeof kOci7Table / sizeof kOci7Table[0])) return -1;
  // A library that exports vsnnum states its version directly. Otherwise the newest optional
  // symbol decides, so the tests must run from new to old: a client with OCIEnvNlsCreate is taken
  // as 9.2 even though it may also have the symbols that stand for 9.0 and 8.1.
  if (slot.vsnnum)
    version_word = *slot.vsnnum;
  else if (slot.OCIEnvNlsCreate)
    version_word = OCI_VERSION_92;
  else if (slot.OCIConnectionPoolCreate)
    version_word = OCI_VERSION_90;
  else if (slot.OCITerminate)
    version_word = OCI_VERSION_81;
  else
    version_word = OCI_VERSION_80;
  loaded = true;
  return 0;
}

uint32_t oci_version_word() { return version_word; }

// Unpacks the version word, for example 0x09200000: the top byte gives 9, the next four bits give
// 2 and the rest is zero, so the text is "9.2.0.0.0". Before a load the word is 0 and the text is
// "0.0.0.0.0".
const char* oci_client_version() {
  const uint32_t v = version_word;
  client_major = static_cast<int>(v >> 24);
  client_minor = static_cast<int>((v >> 20) & 0xf);
  char text[64];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d.%d", client_major, client_minor, static_cast<int>((v >> 12) & 0xff),
                static_cast<int>((v >> 8) & 0xf), static_cast<int>(v & 0xff));
  client_text = text;
  return client_text.c_str();
}

// Call oci_client_version first, as it is what sets this value and the minor number.
int oci_client_major() { return client_major; }
int oci_client_minor() { return client_minor; }

// Forwarding functions. A slot left empty answers OCI_INVALID_HANDLE.
sword OCIEnvCreate(OCIEnv** envp, ub4 mode, void* context, OciMalloc malocfp, OciRealloc ralocfp, OciFree mfreefp,
                   size_t xtramem_sz, void** usrmempp) {
  // This is the entry point that loads the library, so a program has to come through here, or call
  // oci_load_library itself, before the other OCI calls can work.
  if (oci_load_library(0) != 0) return OCI_ERROR;
  // Clients without OCIEnvCreate get the same result in two steps. The mode and memory functions
  // go to OCIInitialize, so OCIEnvInit needs only the default mode. Both of those symbols are
  // required rows, so they can be called without a null test.
  if (slot.OCIEnvCreate) return slot.OCIEnvCreate(envp, mode, context, malocfp, ralocfp, mfreefp, xtramem_sz, usrmempp);
  const sword status = slot.OCIInitialize(mode, context, malocfp, ralocfp, mfreefp);
  if (status != OCI_SUCCESS) return status;
  return slot.OCIEnvInit(envp, OCI_DEFAULT, xtramem_sz, usrmempp);
}

// Having no such symbol is normal for an 8.0 client, so there it counts as success rather than as
// an invalid handle.
sword OCITerminate(ub4 mode) { return slot.OCITerminate ? slot.OCITerminate(mode) : 0; }

// Defines a function with the symbol's own name that passes its arguments on unchanged. The
// parameter and argument lists arrive in parentheses, which keeps their commas from splitting the
// macro arguments.
#define FORWARD(name, params, args) \
  sword name params { return slot.name ? slot.name args : OCI_INVALID_HANDLE; }

FORWARD(OCIInitialize, (ub4 mode, void* context, OciMalloc malocfp, OciRealloc ralocfp, OciFree mfreefp),
        (mode, context, malocfp, ralocfp, mfreefp))
FORWARD(OCIEnvInit, (OCIEnv * *envp, ub4 mode, size_t xtramem_sz, void** usrmempp), (envp, mode, xtramem_sz, usrmempp))
FORWARD(OCIHandleAlloc, (const void* parenth, void** hndlpp, ub4 type, size_t xtramem_sz, void** usrmempp),
        (parenth, hndlpp, type, xtramem_sz, usrmempp))
FORWARD(OCIHandleFree, (void* hndlp, ub4 type), (hndlp, type))
FORWARD(OCIServerAttach, (OCIServer * srvhp, OCIError* errhp, const OraText* dblink, sb4 dblink_len, ub4 mode),
        (srvhp, errhp, dblink, dblink_len, mode))
FORWARD(OCIServerDetach, (OCIServer * srvhp, OCIError* errhp, ub4 mode), (srvhp, errhp, mode))
FORWARD(OCISessionBegin, (OCISvcCtx * svchp, OCIError* errhp, OCISession* usrhp, ub4 credt, ub4 mode),
        (svchp, errhp, usrhp, credt, mode))
FORWARD(OCISessionEnd, (OCISvcCtx * svchp, OCIError* errhp, OCISession* usrhp, ub4 mode), (svchp, errhp, usrhp, mode))
FORWARD(OCIStmtPrepare, (OCIStmt * stmtp, OCIError* errhp, const OraText* stmt, ub4 stmt_len, ub4 language, ub4 mode),
        (stmtp, errhp, stmt, stmt_len, language, mode))
FORWARD(OCIBindByName,
        (OCIStmt * stmtp, OCIBind** bindp, OCIError* errhp, const OraText* placeholder, sb4 placeh_len, void* valuep,
         sb4 value_sz, ub2 dty, void* indp, ub2* alenp, ub2* rcodep, ub4 maxarr_len, ub4* curelep, ub4 mode),
        (stmtp, bindp, errhp, placeholder, placeh_len, valuep, value_sz, dty, indp, alenp, rcodep, maxarr_len, curelep,
         mode))
FORWARD(OCIStmtExecute,
        (OCISvcCtx * svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4 rowoff, const OCISnapshot* snap_in,
         OCISnapshot* snap_out, ub4 mode),
        (svchp, stmtp, errhp, iters, rowoff, snap_in, snap_out, mode))
FORWARD(OCIDefineByPos,
        (OCIStmt * stmtp, OCIDefine** defnp, OCIError* errhp, ub4 position, void* valuep, sb4 value_sz, ub2 dty,
         void* indp, ub2* rlenp, ub2* rcodep, ub4 mode),
        (stmtp, defnp, errhp, position, valuep, value_sz, dty, indp, rlenp, rcodep, mode))
FORWARD(OCIStmtFetch, (OCIStmt * stmtp, OCIError* errhp, ub4 nrows, ub2 orientation, ub4 mode),
        (stmtp, errhp, nrows, orientation, mode))
FORWARD(OCITransStart, (OCISvcCtx * svchp, OCIError* errhp, uword timeout, ub4 flags), (svchp, errhp, timeout, flags))
FORWARD(OCITransCommit, (OCISvcCtx * svchp, OCIError* errhp, ub4 flags), (svchp, errhp, flags))
FORWARD(OCITransRollback, (OCISvcCtx * svchp, OCIError* errhp, ub4 flags), (svchp, errhp, flags))
FORWARD(OCIErrorGet, (void* hndlp, ub4 recordno, OraText* sqlstate, sb4* errcodep, OraText* bufp, ub4 bufsiz, ub4 type),
        (hndlp, recordno, sqlstate, errcodep, bufp, bufsiz, type))
FORWARD(OCIBreak, (void* hndlp, OCIError* errhp), (hndlp, errhp))
FORWARD(OCIServerVersion, (void* hndlp, OCIError* errhp, OraText* bufp, ub4 bufsz, ub1 hndltype),
        (hndlp, errhp, bufp, bufsz, hndltype))
FORWARD(OCIAttrGet,
        (const void* trgthndlp, ub4 trghndltyp, void* attributep, ub4* sizep, ub4 attrtype, OCIError* errhp),
        (trgthndlp, trghndltyp, attributep, sizep, attrtype, errhp))
FORWARD(OCIAttrSet, (void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size, ub4 attrtype, OCIError* errhp),
        (trgthndlp, trghndltyp, attributep, size, attrtype, errhp))

FORWARD(ocom, (Lda_Def * lda), (lda))
FORWARD(obreak, (Lda_Def * lda), (lda))
FORWARD(oclose, (Cda_Def * cursor), (cursor))
FORWARD(oexn, (Cda_Def * cursor, sword iters, sword rowoff), (cursor, iters, rowoff))
FORWARD(oopen, (Cda_Def * cursor, Lda_Def* lda, OraText* dbn, sword dbnl, sword arsize, OraText* uid, sword uidl),
        (cursor, lda, dbn, dbnl, arsize, uid, uidl))
FORWARD(oerhms, (Lda_Def * lda, sb2 rcode, OraText* buf, sword bufsiz), (lda, rcode, buf, bufsiz))
FORWARD(ofen, (Cda_Def * cursor, sword nrows), (cursor, nrows))
FORWARD(obndrn,
        (Cda_Def * cursor, sword sqlvn, ub1* progv, sword progvl, sword ftype, sword scale, sb2* indp, OraText* fmt,
         sword fmtl, sword fmtt),
        (cursor, sqlvn, progv, progvl, ftype, scale, indp, fmt, fmtl, fmtt))
FORWARD(obndrv,
        (Cda_Def * cursor, OraText* sqlvar, sword sqlvl, ub1* progv, sword progvl, sword ftype, sword scale, sb2* indp,
         OraText* fmt, sword fmtl, sword fmtt),
        (cursor, sqlvar, sqlvl, progv, progvl, ftype, scale, indp, fmt, fmtl, fmtt))
FORWARD(ologof, (Lda_Def * lda), (lda))
FORWARD(olog,
        (Lda_Def * lda, ub1* hda, OraText* uid, sword uidl, OraText* pswd, sword pswdl, OraText* conn, sword connl,
         ub4 mode),
        (lda, hda, uid, uidl, pswd, pswdl, conn, connl, mode))
FORWARD(oparse, (Cda_Def * cursor, OraText* sqlstm, sb4 sqllen, sword defflg, ub4 lngflg),
        (cursor, sqlstm, sqllen, defflg, lngflg))
FORWARD(orol, (Lda_Def * lda), (lda))
FORWARD(ocan, (Cda_Def * cursor), (cursor))
FORWARD(odefin,
        (Cda_Def * cursor, sword pos, ub1* buf, sword bufl, sword ftype, sword scale, sb2* indp, OraText* fmt,
         sword fmtl, sword fmtt, ub2* rlen, ub2* rcode),
        (cursor, pos, buf, bufl, ftype, scale, indp, fmt, fmtl, fmtt, rlen, rcode))

#undef FORWARD

sword oci_link_server(OCISvcCtx* svchp, const char* dbase, OCIError* errhp) {
  // Null and empty both mean the default database and so share one node.
  const char* name = dbase ? dbase : "";
  ora_trace("\noci_link_server ( dbase = '%s' )", *name ? name : "default");
  sword status = OCI_SUCCESS;
  oci_server_link* link = find_link(name);
  if (!link) {
    ora_trace(" : first time linked");
    OCIEnv* env = nullptr;
    // The environment is taken from the caller's service context, because the new server handle
    // has to be allocated under one.
    status = OCIAttrGet(svchp, OCI_HTYPE_SVCCTX, &env, nullptr, OCI_ATTR_ENV, errhp);
    OCIServer* server = nullptr;
    if (status == OCI_SUCCESS)
      status = OCIHandleAlloc(env, reinterpret_cast<void**>(&server), OCI_HTYPE_SERVER, 0, nullptr);
    if (status != OCI_SUCCESS) {
      ora_trace(" : OCI error");
      return status;
    }
    // The node joins the list before the attach. If the attach then fails, the node stays with a
    // count of 0, and the next link reuses its handle and tries the attach again.
    link = new oci_server_link{name, server, 0, links};
    links = link;
  }
  // Only the first session attaches. With two sessions to one database the count goes 0, 1, 2 and
  // this block runs once.
  if (link->logons == 0) {
    ora_trace(" : attach connection");
    status = OCIServerAttach(link->server, errhp, reinterpret_cast<const OraText*>(name),
                             static_cast<sb4>(std::strlen(name)), OCI_DEFAULT);
    if (status != OCI_SUCCESS) {
      ora_trace(" : OCI error");
      return status;
    }
  }
  status = OCIAttrSet(svchp, OCI_HTYPE_SVCCTX, link->server, 0, OCI_ATTR_SERVER, errhp);
  if (status != OCI_SUCCESS) {
    ora_trace(" : OCI error");
    return status;
  }
  // Counted only after the service context has its server handle, so a failed link needs no
  // unlink.
  ++link->logons;
  ora_trace(" : # logon = %d", link->logons);
  ora_trace(" : OK");
  return OCI_SUCCESS;
}

// Finds the node through the server handle held by the service context, so the caller need not
// pass the connect string again. With two sessions linked, the first unlink lowers the count to 1
// and the second brings it to 0 and detaches.
sword oci_unlink_server(OCISvcCtx* svchp, OCIError* errhp) {
  ora_trace("\noci_unlink_server");
  OCIServer* server = nullptr;
  sword status = OCIAttrGet(svchp, OCI_HTYPE_SVCCTX, &server, nullptr, OCI_ATTR_SERVER, errhp);
  if (status != OCI_SUCCESS) {
    ora_trace(" : OCI error");
    return status;
  }
  oci_server_link* link = links;
  while (link && link->server != server) link = link->next;
  // A server handle that was not set through oci_link_server is left alone and reported as
  // success.
  if (!link) return OCI_SUCCESS;
  ora_trace(" ( dbase = '%s', # logon = %d )", link->dbase.c_str(), link->logons);
  // The test keeps the count from going below zero, which would stop the equality checks with 0
  // from working.
  if (link->logons > 0) --link->logons;
  if (link->logons == 0) {
    ora_trace(" : detach connection");
    status = OCIServerDetach(link->server, errhp, OCI_DEFAULT);
    OCIEnv* env = nullptr;
    if (status == OCI_SUCCESS) status = OCIAttrGet(svchp, OCI_HTYPE_SVCCTX, &env, nullptr, OCI_ATTR_ENV, errhp);
    if (status == OCI_SUCCESS) {
      // The old handle is freed only after the detach worked and the environment is known, since
      // that environment is needed for the replacement. The node keeps the new handle, ready for a
      // later attach.
      OCIHandleFree(link->server, OCI_HTYPE_SERVER);
      link->server = nullptr;
      status = OCIHandleAlloc(env, reinterpret_cast<void**>(&link->server), OCI_HTYPE_SERVER, 0, nullptr);
    }
    if (status != OCI_SUCCESS) {
      ora_trace(" : OCI error");
      return status;
    }
  }
  ora_trace(" : OK");
  return OCI_SUCCESS;
}

// Picks the version out of the server's banner. The connect string must already be linked, or the
// answer is an empty string. A missing link or a failed call is not remembered, so a later call
// can still succeed.
const char* oci_server_version(const char* dbase) {
  if (server_parsed) return server_text.c_str();
  const oci_server_link* link = find_link(dbase ? dbase : "");
  if (!link) return "";
  static char banner[10240];
  banner[0] = '\0';
  if (OCIServerVersion(link->server, nullptr, reinterpret_cast<OraText*>(banner), sizeof banner, OCI_HTYPE_SERVER) !=
      OCI_SUCCESS)
    return "";
  banner[sizeof banner - 1] = '\0';
  std::string version;
  for (const char* line = banner; *line;) {
    const char* end = std::strchr(line, '\n');
    const std::string text(line, end ? static_cast<size_t>(end - line) : std::strlen(line));
    // Only banner lines that begin with "Oracle" are considered; one that has neither of the two
    // marker words is passed over and the search goes on.
    if (text.compare(0, 6, "Oracle") == 0) {
      size_t at = text.find(" Release");
      // Both marker words are eight characters long with their leading space, so one skip serves
      // for either.
      size_t skip = 8;
      if (at == std::string::npos) {
        at = text.find(" Version");
      }
      if (at != std::string::npos) {
        // In "Oracle8i Release 8.1.7.0.0 - Production" the marker is at 8, so the search starts at
        // 16 and finds the first digit at 17. The next space is at 26, which leaves "8.1.7.0.0".
        // Without a following space the rest of the line is taken.
        size_t from = text.find_first_not_of(' ', at + skip);
        if (from != std::string::npos) {
          const size_t to = text.find(' ', from);
          version = text.substr(from, to == std::string::npos ? std::string::npos : to - from);
        }
        // The first line with a marker word settles the matter, even if nothing follows the word.
        break;
      }
    }
    if (!end) break;
    line = end + 1;
  }
  server_text = version;
  // Set even when no version was found, so a banner that was read but not understood is not
  // requested again.
  server_parsed = true;
  const char* p = server_text.c_str();
  // Reads up to five numbers, each ending at its dot: "8.1.7.0.0" gives 8, 1, 7, 0, 0, while "9.2"
  // gives 9 and 2 and leaves the other three at 0.
  for (int i = 0; i < 5 && *p; ++i) {
    server_numbers[i] = std::atoi(p);
    const char* dot = std::strchr(p, '.');
    if (!dot) break;
    p = dot + 1;
  }
  return server_text.c_str();
}

// Index 0 is the major number. The answer is 0 for an index outside 0 to 4, and also until
// oci_server_version has read a banner.
int oci_server_number(int index) { return index >= 0 && index < 5 ? server_numbers[index] : 0; }
