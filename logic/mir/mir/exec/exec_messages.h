// The interpreter's message texts: one table "mr" of keys with built-in
// default texts, each reachable through a global text pointer named like its
// key, replaceable per user language from "lib/textinf/mrtext0<language>".
#pragma once

#include "general/lib/al_1/env/al_text.h"
#include "logic/mir/mir/vm/vm_error.h"  // MR_ARRY_ERR ... MR_NULL_POINTER live there

// The 97 rows {key, global pointer, default text} in table order, ended by a
// row of nulls.
extern AlTextRow mir_text_rows[];
inline constexpr int MIR_TEXT_COUNT = 97;

// Every pointer to its default text.
void init_mir_text();
// Reads the language file of the table "mr" for the language character
// below the installation root and replaces the texts of the keys it names:
// 0, or -1 when the file cannot be opened (the defaults stay).
int init_messages(int language);
// Every row to stdout as "%-15s \"%s\"\n" (text shortened to 110 bytes).
void dump_mir_text();

extern const char* MR_AFTERPNT;
extern const char* MR_BEFOREPT;
extern const char* MR_CHOICETX;
extern const char* MR_COR_TOT;
extern const char* MR_DIFFTYPE;
extern const char* MR_DOM_WRNG;
extern const char* MR_ENO_ASK;
extern const char* MR_ENO_TEXT;
extern const char* MR_ENUM_ERR;
extern const char* MR_E_COMMON;
extern const char* MR_E_FILE;
extern const char* MR_E_FILE2;
extern const char* MR_KDB_ABORT;
extern const char* MR_KDB_DB_CONNECTION_LOST;
extern const char* MR_E_TABLE;
extern const char* MR_E_RECORD;
extern const char* MR_E_ATTEMPT;
extern const char* MR_E_LOCKED;
extern const char* MR_ELOCKSEC;
extern const char* MR_E_RD_FRM;
extern const char* MR_E_READNG;
extern const char* MR_E_SYSTEM;
extern const char* MR_FIELDDIF;
extern const char* MR_FLT_ECXP;
extern const char* MR_FLT_IN;
extern const char* MR_FLT_LINE;
extern const char* MR_GETFIND;
extern const char* MR_ILL_OBJ1;
extern const char* MR_ILL_OBJ2;
extern const char* MR_NO_DATAD;
extern const char* MR_NO_DEFND;
extern const char* MR_NO_MESSG;
extern const char* MR_NO_PERMS;
extern const char* MR_OBJ_CURP;
extern const char* MR_OPT_FILE;
extern const char* MR_PASSWORD;
extern const char* MR_PUTFIND;
extern const char* MR_RELEASE;
extern const char* MR_UNDEFLBL;
extern const char* MR_UNK_DOMN;
extern const char* MR_UNK_FFLD;
extern const char* MR_UNK_TYPE;
extern const char* MR_DM_RND1;
extern const char* MR_DM_RND2;
extern const char* MR_DM_UP;
extern const char* MR_DM_LO;
extern const char* MR_TEXTMAIL;
extern const char* MR_FIELD;
extern const char* MR_GETALMSG;
extern const char* MR_INTMSG;
extern const char* MR_GRENSMSG;
extern const char* MR_TEKENMSG;
extern const char* MR_VSSTEKENMSG;
extern const char* MR_DFLT_MSG;
extern const char* MR_MSG_J_NE;
extern const char* MR_CHECK_JN;
extern const char* MR_TKRT_MSG;
extern const char* MR_DATM_MSG;
extern const char* MR_MSG_TKST;
extern const char* MR_E_USER;
extern const char* MR_E_TERM;
extern const char* MR_E_TIME;
extern const char* MR_E_DAYNR;
extern const char* MR_BAD_USER;
extern const char* MR_NO_PASSWD;
extern const char* MR_KW_NOT_ALLOWED;
extern const char* MR_CONTACT_ADMIN;
extern const char* MR_OVERFLOW;
extern const char* MR_NODATEFMT;
extern const char* MR_NOCURRFMT;
extern const char* MR_NOFMT;
extern const char* MR_UNK_PDOM;
extern const char* MR_DEBUGGER;
extern const char* MR_DBG_STATUS;
extern const char* MR_DBG_SRCTIT;
extern const char* MR_DBG_QUIT_BUT;
extern const char* MR_DBG_CONTINUE_BUT;
extern const char* MR_DBG_NEXT_BUT;
extern const char* MR_DBG_STEP_BUT;
extern const char* MR_DBG_RETURN_BUT;
extern const char* MR_DBG_STATUS_BUT;
extern const char* MR_DBG_PGUP_BUT;
extern const char* MR_DBG_PGDN_BUT;
extern const char* MR_DBG_STACK_BUT;
extern const char* MR_DBG_BACK_BUT;
extern const char* MR_DBG_HELP_BUT;
extern const char* MR_START_UI;
extern const char* MR_NOARGLIST;
extern const char* MR_NOATTRIBUTE;
extern const char* MR_NESTED_ARGLIST;
extern const char* MR_TYPE_REDECL;
