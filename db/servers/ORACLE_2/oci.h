// The Oracle call interface as the Oracle tools reach it: the types and
// constants their calls use, the functions of the OCI names (each calls the
// slot bound from the library loaded at run time), and the binding's own
// entry points. The fake client library of the tests (test/peers/fakeoci)
// is written against this header too.
//
// Values fixed by the calls the tools make: handle types 4 (statement) and
// 8 (server); attributes 5 (environment), 6 (server), 7 (session), 9 (row
// count), 11 (prefetch rows), 22 (user name), 23 (password); the read-only
// transaction flag 0x100; Oracle error numbers (1403 no data, 2013 user
// cancel, ...). Every other value below is this project's own choice, used
// consistently by the binding and its fake; the comment of each says so.
#pragma once

#include <cstddef>
#include <cstdint>

using ub1 = uint8_t;
using sb1 = int8_t;
using ub2 = uint16_t;
using sb2 = int16_t;
using ub4 = uint32_t;
using sb4 = int32_t;
using sword = int;
using uword = unsigned;
using OraText = unsigned char;

// Opaque handles; the library defines what they hold.
struct OCIEnv;
struct OCIError;
struct OCISvcCtx;
struct OCIServer;
struct OCISession;
struct OCIStmt;
struct OCIBind;
struct OCIDefine;
struct OCISnapshot;

// Handle types: 4 and 8 fixed; the others our own.
enum : ub4 {
  OCI_HTYPE_ENV = 1,     // our own
  OCI_HTYPE_ERROR = 2,   // our own
  OCI_HTYPE_SVCCTX = 3,  // our own
  OCI_HTYPE_STMT = 4,
  OCI_HTYPE_SERVER = 8,
  OCI_HTYPE_SESSION = 9,  // our own
};

// Attributes: all fixed except OCI_ATTR_STMT_TYPE (our own).
enum : ub4 {
  OCI_ATTR_ENV = 5,
  OCI_ATTR_SERVER = 6,
  OCI_ATTR_SESSION = 7,
  OCI_ATTR_ROW_COUNT = 9,
  OCI_ATTR_PREFETCH_ROWS = 11,
  OCI_ATTR_USERNAME = 22,
  OCI_ATTR_PASSWORD = 23,
  OCI_ATTR_STMT_TYPE = 24,  // our own
};

// Statement types (attribute OCI_ATTR_STMT_TYPE, a ub2): our own.
enum : ub2 { OCI_STMT_SELECT = 1, OCI_STMT_OTHER = 2 };

// Call results: our own.
enum : sword {
  OCI_SUCCESS = 0,
  OCI_SUCCESS_WITH_INFO = 1,
  OCI_NO_DATA = 100,
  OCI_ERROR = -1,
  OCI_INVALID_HANDLE = -2,
};

// Modes, credentials, syntax, orientation: our own, except the read-only
// transaction flag.
enum : ub4 {
  OCI_DEFAULT = 0,
  OCI_THREADED = 1,
  OCI_CRED_RDBMS = 1,
  OCI_CRED_EXT = 2,
  OCI_NTV_SYNTAX = 1,
  OCI_TRANS_READONLY = 0x100,
};
enum : ub2 { OCI_FETCH_NEXT = 2 };

// External data types: our own.
enum : ub2 {
  SQLT_INT = 3,   // native integer of the given size
  SQLT_STR = 5,   // NUL-terminated text
  SQLT_AFC = 96,  // blank-padded fixed-length text
};

// Oracle error numbers the tools act on.
enum : sb4 { ORA_NO_DATA = 1403, ORA_USER_CANCEL = 2013, ORA_TOO_MANY_CURSORS = 2000 };

// The OCI 7 data areas: the cursor data area and the logon data area, as
// far as the tools read them (return code, rows processed, function codes).
struct Cda_Def {
  sb2 v2_rc;
  ub2 ft;
  ub4 rpc;
  ub2 peo;
  ub1 fc;
  ub1 rcs1;
  ub2 rc;
  ub1 wrn;
  ub1 rcs2;
  sword rcs3;
  ub1 rest[64];
};
using Lda_Def = Cda_Def;

using OciMalloc = void* (*)(void* context, size_t size);
using OciRealloc = void* (*)(void* context, void* memory, size_t size);
using OciFree = void (*)(void* context, void* memory);

// The calls keep C names: the binding looks them up by these names and the
// fake library exports them under them.
extern "C" {

// OCI 8 calls (forwarding to the loaded library).
sword OCIEnvCreate(OCIEnv** envp, ub4 mode, void* context, OciMalloc malocfp, OciRealloc ralocfp, OciFree mfreefp,
                   size_t xtramem_sz, void** usrmempp);
sword OCITerminate(ub4 mode);
sword OCIInitialize(ub4 mode, void* context, OciMalloc malocfp, OciRealloc ralocfp, OciFree mfreefp);
sword OCIEnvInit(OCIEnv** envp, ub4 mode, size_t xtramem_sz, void** usrmempp);
sword OCIHandleAlloc(const void* parenth, void** hndlpp, ub4 type, size_t xtramem_sz, void** usrmempp);
sword OCIHandleFree(void* hndlp, ub4 type);
sword OCIServerAttach(OCIServer* srvhp, OCIError* errhp, const OraText* dblink, sb4 dblink_len, ub4 mode);
sword OCIServerDetach(OCIServer* srvhp, OCIError* errhp, ub4 mode);
sword OCISessionBegin(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 credt, ub4 mode);
sword OCISessionEnd(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 mode);
sword OCIStmtPrepare(OCIStmt* stmtp, OCIError* errhp, const OraText* stmt, ub4 stmt_len, ub4 language, ub4 mode);
sword OCIBindByName(OCIStmt* stmtp, OCIBind** bindp, OCIError* errhp, const OraText* placeholder, sb4 placeh_len,
                    void* valuep, sb4 value_sz, ub2 dty, void* indp, ub2* alenp, ub2* rcodep, ub4 maxarr_len,
                    ub4* curelep, ub4 mode);
sword OCIStmtExecute(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4 rowoff,
                     const OCISnapshot* snap_in, OCISnapshot* snap_out, ub4 mode);
sword OCIDefineByPos(OCIStmt* stmtp, OCIDefine** defnp, OCIError* errhp, ub4 position, void* valuep, sb4 value_sz,
                     ub2 dty, void* indp, ub2* rlenp, ub2* rcodep, ub4 mode);
sword OCIStmtFetch(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2 orientation, ub4 mode);
sword OCITransStart(OCISvcCtx* svchp, OCIError* errhp, uword timeout, ub4 flags);
sword OCITransCommit(OCISvcCtx* svchp, OCIError* errhp, ub4 flags);
sword OCITransRollback(OCISvcCtx* svchp, OCIError* errhp, ub4 flags);
sword OCIErrorGet(void* hndlp, ub4 recordno, OraText* sqlstate, sb4* errcodep, OraText* bufp, ub4 bufsiz, ub4 type);
sword OCIBreak(void* hndlp, OCIError* errhp);
sword OCIServerVersion(void* hndlp, OCIError* errhp, OraText* bufp, ub4 bufsz, ub1 hndltype);
sword OCIAttrGet(const void* trgthndlp, ub4 trghndltyp, void* attributep, ub4* sizep, ub4 attrtype, OCIError* errhp);
sword OCIAttrSet(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size, ub4 attrtype, OCIError* errhp);

// OCI 7 calls (bound only with the resource use_oci7_interface).
sword ocom(Lda_Def* lda);
sword obreak(Lda_Def* lda);
sword oclose(Cda_Def* cursor);
sword oexn(Cda_Def* cursor, sword iters, sword rowoff);
sword oopen(Cda_Def* cursor, Lda_Def* lda, OraText* dbn, sword dbnl, sword arsize, OraText* uid, sword uidl);
sword oerhms(Lda_Def* lda, sb2 rcode, OraText* buf, sword bufsiz);
sword ofen(Cda_Def* cursor, sword nrows);
sword obndrn(Cda_Def* cursor, sword sqlvn, ub1* progv, sword progvl, sword ftype, sword scale, sb2* indp, OraText* fmt,
             sword fmtl, sword fmtt);
sword obndrv(Cda_Def* cursor, OraText* sqlvar, sword sqlvl, ub1* progv, sword progvl, sword ftype, sword scale,
             sb2* indp, OraText* fmt, sword fmtl, sword fmtt);
sword ologof(Lda_Def* lda);
sword olog(Lda_Def* lda, ub1* hda, OraText* uid, sword uidl, OraText* pswd, sword pswdl, OraText* conn, sword connl,
           ub4 mode);
sword oparse(Cda_Def* cursor, OraText* sqlstm, sb4 sqllen, sword defflg, ub4 lngflg);
sword orol(Lda_Def* lda);
sword ocan(Cda_Def* cursor);
sword odefin(Cda_Def* cursor, sword pos, ub1* buf, sword bufl, sword ftype, sword scale, sb2* indp, OraText* fmt,
             sword fmtl, sword fmtt, ub2* rlen, ub2* rcode);

}  // extern "C"

// The binding.
//
// The library is "oci" (oci.so) along the search path, with ORACLE_HOME's
// bin and lib folders added; the variable KSE_OCI_LIBRARY may name another
// library (a path, or a name searched the same way).
inline constexpr char kOciLibraryVariable[] = "KSE_OCI_LIBRARY";

// Loads and binds the library once; 0, or -1 with error number 510 and a
// driver message. `pool` is the caller's allocation pool (unused here).
int oci_load_library(int pool);
// The OCI 7 table is bound too by a load that follows this call with true.
void oci_set_use_oci7(bool on);

// The client version word: major in bits 24-31, minor 20-23, then 12-19,
// 8-11 and 0-7. 0 before the library is loaded.
uint32_t oci_version_word();
inline constexpr uint32_t OCI_VERSION_80 = 0x08000000;
inline constexpr uint32_t OCI_VERSION_81 = 0x08100000;
inline constexpr uint32_t OCI_VERSION_90 = 0x09000000;
inline constexpr uint32_t OCI_VERSION_92 = 0x09200000;

// "%d.%d.%d.%d.%d" of the version word; sets the client major and minor.
const char* oci_client_version();
int oci_client_major();
int oci_client_minor();

// One server attach shared by every session to a connect string: the
// service context gets the shared server handle; the last unlink of a
// connect string detaches its server. The OCI status is the result.
sword oci_link_server(OCISvcCtx* svchp, const char* dbase, OCIError* errhp);
sword oci_unlink_server(OCISvcCtx* svchp, OCIError* errhp);

// The server's version text ("8.1.7.0.0"), read once from the banner of
// the server linked for the connect string; "" when none.
const char* oci_server_version(const char* dbase);
// Up to five numbers of the server's version text (0 for missing parts).
int oci_server_number(int index);
