// The interpreter message table "mr": keys, their global text pointers and
// default texts, and the loading of a language file over them.
#include "logic/mir/mir/exec/exec_messages.h"

#include "general/lib/al_1/stream/al_txtfile.h"

const char* MR_AFTERPNT = "Too many digits after the decimal point";
const char* MR_BEFOREPT = "Too many digits before the decimal point";
const char* MR_CHOICETX = "Choice:";
const char* MR_COR_TOT = "(%s) corrupted tot_bytes: %d check_sum: %d";
const char* MR_DIFFTYPE = "Different types";
const char* MR_DOM_WRNG = "Value not allowed in domain %s";
const char* MR_ENO_ASK = "Enter a number:";
const char* MR_ENO_TEXT = "Not a number";
const char* MR_ENUM_ERR = "Value not in enumeration %s";
const char* MR_E_COMMON = "Error on common '%s'";
const char* MR_E_FILE = "Error %d on %s in %s";
const char* MR_E_FILE2 = "Error %d (%s) on %s in %s";
const char* MR_KDB_ABORT = "Transaction rolled back, please try again. (%s)";
const char* MR_KDB_DB_CONNECTION_LOST = "Lost connection to database engine.";
const char* MR_E_TABLE = "Error on table %s";
const char* MR_E_RECORD = "Error on record of table %s";
const char* MR_E_ATTEMPT = "Attempt %d of %d";
const char* MR_E_LOCKED = "(%s) %s is locked";
const char* MR_ELOCKSEC = "(%s) %s is locked, tried for %d sec.";
const char* MR_E_RD_FRM = "Can't read form (%s)";
const char* MR_E_READNG = "Can't read session or object (%s)";
const char* MR_E_SYSTEM = "System error %d";
const char* MR_FIELDDIF = "Field %s differs";
const char* MR_FLT_ECXP = "float exception";
const char* MR_FLT_IN = "float exception in '%s'";
const char* MR_FLT_LINE = "float exception in '%s' at line %d";
const char* MR_GETFIND = "Field %s not found (get)";
const char* MR_ILL_OBJ1 = "Illegal object '%s' (error type 1)";
const char* MR_ILL_OBJ2 = "Illegal object '%s' (error type 2)";
const char* MR_NO_DATAD = "No data dictionary";
const char* MR_NO_DEFND = "%s not defined";
const char* MR_NO_MESSG = "No message";
const char* MR_NO_PERMS = "no permission for '%s'";
const char* MR_OBJ_CURP = "corrupted object (%s)";
const char* MR_OPT_FILE = "Can't open option file %s";
const char* MR_PASSWORD = "Password:";
const char* MR_PUTFIND = "Field %s not found (put)";
const char* MR_RELEASE = "(%s) Object release %d.%d, expected %d.%d.";
const char* MR_UNDEFLBL = "(%s) undefined function";
const char* MR_UNK_DOMN = "Unknown domain '%s'";
const char* MR_UNK_FFLD = "Unknown field '%s'";
const char* MR_UNK_TYPE = "Unknown type %d";
const char* MR_DM_RND1 = "Value rounded to %s";
const char* MR_DM_RND2 = "Value rounded";
const char* MR_DM_UP = "Value above the upper limit %s";
const char* MR_DM_LO = "Value below the lower limit %s";
const char* MR_TEXTMAIL = "Text:";
const char* MR_FIELD = "Field:";
const char* MR_GETALMSG = "Enter a number";
const char* MR_INTMSG = "Enter an integer";
const char* MR_GRENSMSG = "Value out of range";
const char* MR_TEKENMSG = "Character not allowed";
const char* MR_VSSTEKENMSG = "Character not allowed in this field";
const char* MR_DFLT_MSG = "Press <RETURN>";
const char* MR_MSG_J_NE = "Please enter Y or N";
const char* MR_CHECK_JN = "yYnN";
const char* MR_TKRT_MSG = "Press <RETURN>";
const char* MR_DATM_MSG = "Enter a date";
const char* MR_MSG_TKST = "Press any key";
const char* MR_E_USER = "Can't find user file '%s'";
const char* MR_E_TERM = "No permission for this terminal";
const char* MR_E_TIME = "No permission to run at this time";
const char* MR_E_DAYNR = "Illegal day number %d";
const char* MR_BAD_USER = "Not authorized to run as user '%s'";
const char* MR_NO_PASSWD = "No password";
const char* MR_KW_NOT_ALLOWED = "You are not allowed to start with KW.";
const char* MR_CONTACT_ADMIN = "Contact your system administrator for other ways to start Kelo.";
const char* MR_OVERFLOW = "Overflow: format='%s' value='%s'";
const char* MR_NODATEFMT = "No date format";
const char* MR_NOCURRFMT = "No currency format";
const char* MR_NOFMT = "No format";
const char* MR_UNK_PDOM = "Unknown program domain '%s'";
const char* MR_DEBUGGER = "Debugger";
const char* MR_DBG_STATUS = "Status";
const char* MR_DBG_SRCTIT = "Debugger: source file %s, main object %s, process %ld";
const char* MR_DBG_QUIT_BUT = "Quit";
const char* MR_DBG_CONTINUE_BUT = "Continue";
const char* MR_DBG_NEXT_BUT = "Next";
const char* MR_DBG_STEP_BUT = "Step";
const char* MR_DBG_RETURN_BUT = "Return";
const char* MR_DBG_STATUS_BUT = "Status";
const char* MR_DBG_PGUP_BUT = "PgUp";
const char* MR_DBG_PGDN_BUT = "PgDn";
const char* MR_DBG_STACK_BUT = "Stack";
const char* MR_DBG_BACK_BUT = "Back";
const char* MR_DBG_HELP_BUT = "Help";
const char* MR_START_UI = "Please start the user interface or enter any valid options (use -? for options)\n";
const char* MR_NOARGLIST = "List of arguments in process %d not found";
const char* MR_NOATTRIBUTE = "Attribute %d not found";
const char* MR_NESTED_ARGLIST = "List of arguments as element of a list of arguments not allowed";
const char* MR_TYPE_REDECL = "Type %d already present in list of arguments %d in process %d";

AlTextRow mir_text_rows[] = {
    {"MR_AFTERPNT", &MR_AFTERPNT, "Too many digits after the decimal point"},
    {"MR_ARRY_ERR", &MR_ARRY_ERR, "Array bound error size %d not in %s"},
    {"MR_BEFOREPT", &MR_BEFOREPT, "Too many digits before the decimal point"},
    {"MR_CHOICETX", &MR_CHOICETX, "Choice:"},
    {"MR_COR_TOT", &MR_COR_TOT, "(%s) corrupted tot_bytes: %d check_sum: %d"},
    {"MR_DIFFTYPE", &MR_DIFFTYPE, "Different types"},
    {"MR_DOM_WRNG", &MR_DOM_WRNG, "Value not allowed in domain %s"},
    {"MR_ENO_ASK", &MR_ENO_ASK, "Enter a number:"},
    {"MR_ENO_TEXT", &MR_ENO_TEXT, "Not a number"},
    {"MR_ENUM_ERR", &MR_ENUM_ERR, "Value not in enumeration %s"},
    {"MR_E_COMMON", &MR_E_COMMON, "Error on common '%s'"},
    {"MR_E_FILE", &MR_E_FILE, "Error %d on %s in %s"},
    {"MR_E_FILE2", &MR_E_FILE2, "Error %d (%s) on %s in %s"},
    {"MR_KDB_ABORT", &MR_KDB_ABORT, "Transaction rolled back, please try again. (%s)"},
    {"MR_KDB_DB_CONNECTION_LOST", &MR_KDB_DB_CONNECTION_LOST, "Lost connection to database engine."},
    {"MR_E_TABLE", &MR_E_TABLE, "Error on table %s"},
    {"MR_E_RECORD", &MR_E_RECORD, "Error on record of table %s"},
    {"MR_E_ATTEMPT", &MR_E_ATTEMPT, "Attempt %d of %d"},
    {"MR_E_LOCKED", &MR_E_LOCKED, "(%s) %s is locked"},
    {"MR_ELOCKSEC", &MR_ELOCKSEC, "(%s) %s is locked, tried for %d sec."},
    {"MR_E_RD_FRM", &MR_E_RD_FRM, "Can't read form (%s)"},
    {"MR_E_READNG", &MR_E_READNG, "Can't read session or object (%s)"},
    {"MR_E_SYSTEM", &MR_E_SYSTEM, "System error %d"},
    {"MR_FIELDDIF", &MR_FIELDDIF, "Field %s differs"},
    {"MR_FLT_ECXP", &MR_FLT_ECXP, "float exception"},
    {"MR_FLT_IN", &MR_FLT_IN, "float exception in '%s'"},
    {"MR_FLT_LINE", &MR_FLT_LINE, "float exception in '%s' at line %d"},
    {"MR_GETFIND", &MR_GETFIND, "Field %s not found (get)"},
    {"MR_ILL_OBJ1", &MR_ILL_OBJ1, "Illegal object '%s' (error type 1)"},
    {"MR_ILL_OBJ2", &MR_ILL_OBJ2, "Illegal object '%s' (error type 2)"},
    {"MR_INDEXOUT", &MR_INDEXOUT, "%s index %d out of dims [%d] %d"},
    {"MR_NOTARRAY", &MR_NOTARRAY, "Not an array"},
    {"MR_NO_DATAD", &MR_NO_DATAD, "No data dictionary"},
    {"MR_NO_DEFND", &MR_NO_DEFND, "%s not defined"},
    {"MR_NO_MESSG", &MR_NO_MESSG, "No message"},
    {"MR_NO_PERMS", &MR_NO_PERMS, "no permission for '%s'"},
    {"MR_OBJ_CURP", &MR_OBJ_CURP, "corrupted object (%s)"},
    {"MR_OPT_FILE", &MR_OPT_FILE, "Can't open option file %s"},
    {"MR_OUTDIMS", &MR_OUTDIMS, "element %d of (%s) out of dims"},
    {"MR_PASSWORD", &MR_PASSWORD, "Password:"},
    {"MR_PUTFIND", &MR_PUTFIND, "Field %s not found (put)"},
    {"MR_RELEASE", &MR_RELEASE, "(%s) Object release %d.%d, expected %d.%d."},
    {"MR_TYPEMIS", &MR_TYPEMIS, "Type mismatch"},
    {"MR_UNDEFLBL", &MR_UNDEFLBL, "(%s) undefined function"},
    {"MR_UNK_DOMN", &MR_UNK_DOMN, "Unknown domain '%s'"},
    {"MR_UNK_FFLD", &MR_UNK_FFLD, "Unknown field '%s'"},
    {"MR_UNK_TYPE", &MR_UNK_TYPE, "Unknown type %d"},
    {"MR_DM_RND1", &MR_DM_RND1, "Value rounded to %s"},
    {"MR_DM_RND2", &MR_DM_RND2, "Value rounded"},
    {"MR_DM_UP", &MR_DM_UP, "Value above the upper limit %s"},
    {"MR_DM_LO", &MR_DM_LO, "Value below the lower limit %s"},
    {"MR_TEXTMAIL", &MR_TEXTMAIL, "Text:"},
    {"MR_FIELD", &MR_FIELD, "Field:"},
    {"MR_GETALMSG", &MR_GETALMSG, "Enter a number"},
    {"MR_INTMSG", &MR_INTMSG, "Enter an integer"},
    {"MR_GRENSMSG", &MR_GRENSMSG, "Value out of range"},
    {"MR_TEKENMSG", &MR_TEKENMSG, "Character not allowed"},
    {"MR_VSSTEKENMSG", &MR_VSSTEKENMSG, "Character not allowed in this field"},
    {"MR_DFLT_MSG", &MR_DFLT_MSG, "Press <RETURN>"},
    {"MR_MSG_J_NE", &MR_MSG_J_NE, "Please enter Y or N"},
    {"MR_CHECK_JN", &MR_CHECK_JN, "yYnN"},
    {"MR_TKRT_MSG", &MR_TKRT_MSG, "Press <RETURN>"},
    {"MR_DATM_MSG", &MR_DATM_MSG, "Enter a date"},
    {"MR_MSG_TKST", &MR_MSG_TKST, "Press any key"},
    {"MR_E_USER", &MR_E_USER, "Can't find user file '%s'"},
    {"MR_E_TERM", &MR_E_TERM, "No permission for this terminal"},
    {"MR_E_TIME", &MR_E_TIME, "No permission to run at this time"},
    {"MR_E_DAYNR", &MR_E_DAYNR, "Illegal day number %d"},
    {"MR_BAD_USER", &MR_BAD_USER, "Not authorized to run as user '%s'"},
    {"MR_NO_PASSWD", &MR_NO_PASSWD, "No password"},
    {"MR_KW_NOT_ALLOWED", &MR_KW_NOT_ALLOWED, "You are not allowed to start with KW."},
    {"MR_CONTACT_ADMIN", &MR_CONTACT_ADMIN, "Contact your system administrator for other ways to start Kelo."},
    {"MR_OVERFLOW", &MR_OVERFLOW, "Overflow: format='%s' value='%s'"},
    {"MR_NODATEFMT", &MR_NODATEFMT, "No date format"},
    {"MR_NOCURRFMT", &MR_NOCURRFMT, "No currency format"},
    {"MR_NOFMT", &MR_NOFMT, "No format"},
    {"MR_NULL_POINTER", &MR_NULL_POINTER, "Use of NULL pointer on '%s'"},
    {"MR_UNK_PDOM", &MR_UNK_PDOM, "Unknown program domain '%s'"},
    {"MR_DEBUGGER", &MR_DEBUGGER, "Debugger"},
    {"MR_DBG_STATUS", &MR_DBG_STATUS, "Status"},
    {"MR_DBG_SRCTIT", &MR_DBG_SRCTIT, "Debugger: source file %s, main object %s, process %ld"},
    {"MR_DBG_QUIT_BUT", &MR_DBG_QUIT_BUT, "Quit"},
    {"MR_DBG_CONTINUE_BUT", &MR_DBG_CONTINUE_BUT, "Continue"},
    {"MR_DBG_NEXT_BUT", &MR_DBG_NEXT_BUT, "Next"},
    {"MR_DBG_STEP_BUT", &MR_DBG_STEP_BUT, "Step"},
    {"MR_DBG_RETURN_BUT", &MR_DBG_RETURN_BUT, "Return"},
    {"MR_DBG_STATUS_BUT", &MR_DBG_STATUS_BUT, "Status"},
    {"MR_DBG_PGUP_BUT", &MR_DBG_PGUP_BUT, "PgUp"},
    {"MR_DBG_PGDN_BUT", &MR_DBG_PGDN_BUT, "PgDn"},
    {"MR_DBG_STACK_BUT", &MR_DBG_STACK_BUT, "Stack"},
    {"MR_DBG_BACK_BUT", &MR_DBG_BACK_BUT, "Back"},
    {"MR_DBG_HELP_BUT", &MR_DBG_HELP_BUT, "Help"},
    {"MR_START_UI", &MR_START_UI, "Please start the user interface or enter any valid options (use -? for options)\n"},
    {"MR_NOARGLIST", &MR_NOARGLIST, "List of arguments in process %d not found"},
    {"MR_NOATTRIBUTE", &MR_NOATTRIBUTE, "Attribute %d not found"},
    {"MR_NESTED_ARGLIST", &MR_NESTED_ARGLIST, "List of arguments as element of a list of arguments not allowed"},
    {"MR_TYPE_REDECL", &MR_TYPE_REDECL, "Type %d already present in list of arguments %d in process %d"},
    {nullptr, nullptr, nullptr},
};
static_assert(sizeof mir_text_rows / sizeof mir_text_rows[0] == MIR_TEXT_COUNT + 1, "97 rows and the end row");

void init_mir_text() { init_text_array(mir_text_rows); }

int init_messages(int language) { return read_text_file(mir_text_rows, "mr", language); }

void dump_mir_text() { dump_text(mir_text_rows); }
