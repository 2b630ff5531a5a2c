// The interpreter's message texts, one row per key in the order of the
// table "mr": the key (also the name of the global text pointer) and its
// built-in default text. Every user of the texts expands this one list: the
// pointers (vm_texts.cpp), their declarations (below) and the table with its
// language file (exec/exec_messages.cpp).
#pragma once

// Each row becomes one use of X with two arguments, so a user passes in a macro that turns the key
// and its text into whatever it needs. A key must be unique and a valid identifier, because it
// becomes a global name. Every row but the last ends in a backslash; a // comment between rows
// would swallow all rows after it, since lines are joined before comments are removed. The
// conversions in a text fix the number, order and types of the values given with it: MR_INDEXOUT
// takes a string and then three ints, while MR_DBG_SRCTIT ends with a long.
#define MIR_TEXTS(X) \
  X(MR_AFTERPNT, "More then %d digits after decimal point") \
  X(MR_ARRY_ERR, "Array bound error size %d not in %s") \
  X(MR_BEFOREPT, "More than %d digits before decimal point") \
  X(MR_CHOICETX, "Choice:") \
  X(MR_COR_TOT, "(%s) corrupted tot_bytes: %d check_sum: %d") \
  X(MR_DIFFTYPE, "Different types") \
  X(MR_DOM_WRNG, "ask_enum domain '%s' is wrong") \
  X(MR_ENO_ASK, "Enter a number:") \
  X(MR_ENO_TEXT, "Not a number") \
  X(MR_ENUM_ERR, "Unknown enum") \
  X(MR_E_COMMON, "Error on common '%s'") \
  X(MR_E_FILE, "Error %d on %s in %s") \
  X(MR_E_FILE2, "Error %d (%s) on %s in %s") \
  X(MR_KDB_ABORT, "Transaction rolled back, please try again. (%s)") \
  X(MR_KDB_DB_CONNECTION_LOST, "Lost connection to database engine.") \
  X(MR_E_TABLE, "Error on table %s") \
  X(MR_E_RECORD, "Error on record of table %s") \
  X(MR_E_ATTEMPT, "Attempt %d of %d") \
  X(MR_E_LOCKED, "(%s) %s is locked") \
  X(MR_ELOCKSEC, "(%s) %s is locked, tried for %d sec.") \
  X(MR_E_RD_FRM, "Can't read form (%s)") \
  X(MR_E_READNG, "Can't read session or object (%s)") \
  X(MR_E_SYSTEM, "System error %d") \
  X(MR_FIELDDIF, "Field %s differs") \
  X(MR_FLT_ECXP, "float exception") \
  X(MR_FLT_IN, "float exception in '%s'") \
  X(MR_FLT_LINE, "float exception in '%s' at line %d") \
  X(MR_GETFIND, "Field %s not found (get)") \
  X(MR_ILL_OBJ1, "Illegal object '%s' (error type 1)") \
  X(MR_ILL_OBJ2, "Illegal object '%s' (error type 2)") \
  X(MR_INDEXOUT, "%s index %d out of dims [%d] %d") \
  X(MR_NOTARRAY, "Not an array") \
  X(MR_NO_DATAD, "No data dictionary") \
  X(MR_NO_DEFND, "%s not defined") \
  X(MR_NO_MESSG, "No message") \
  X(MR_NO_PERMS, "no permission for '%s'") \
  X(MR_OBJ_CURP, "corrupted object (%s)") \
  X(MR_OPT_FILE, "can't open options file (%s)") \
  X(MR_OUTDIMS, "element %d of (%s) out of dims") \
  X(MR_PASSWORD, "Password:") \
  X(MR_PUTFIND, "Field %s not found (put)") \
  X(MR_RELEASE, "(%s) Object release %d.%d, expected %d.%d.") \
  X(MR_TYPEMIS, "Type mismatch") \
  X(MR_UNDEFLBL, "(%s) undefined function") \
  X(MR_UNK_DOMN, "field '%s' has an unknown domain '%s'") \
  X(MR_UNK_FFLD, "unknown formfield '%s'") \
  X(MR_UNK_TYPE, "Unknown '%s' flag %lo") \
  X(MR_DM_RND1, "Value rounded to %s") \
  X(MR_DM_RND2, "Value rounded") \
  X(MR_DM_UP, "Value above the upper limit %s") \
  X(MR_DM_LO, "Value below the lower limit %s") \
  X(MR_TEXTMAIL, "Text:") \
  X(MR_FIELD, "Field:") \
  X(MR_GETALMSG, "Digit expected") \
  X(MR_INTMSG, "Integer expected") \
  X(MR_GRENSMSG, "Value out of range") \
  X(MR_TEKENMSG, "Character not allowed") \
  X(MR_VSSTEKENMSG, "'%s' is not allowed") \
  X(MR_DFLT_MSG, "You have to enter something") \
  X(MR_MSG_J_NE, "Please enter Y or N") \
  X(MR_CHECK_JN, "yYnN") \
  X(MR_TKRT_MSG, "Too short") \
  X(MR_DATM_MSG, "Bad date") \
  X(MR_MSG_TKST, "Press any key") \
  X(MR_E_USER, "Can't find user file '%s'") \
  X(MR_E_TERM, "No permission for this terminal") \
  X(MR_E_TIME, "No permission to run at this time") \
  X(MR_E_DAYNR, "Can't translate date format to string") \
  X(MR_BAD_USER, "Not authorized to run as user '%s'") \
  X(MR_NO_PASSWD, "No password") \
  X(MR_KW_NOT_ALLOWED, "You are not allowed to start with KW.") \
  X(MR_CONTACT_ADMIN, "Contact your system administrator for other ways to start Kelo.") \
  X(MR_OVERFLOW, "Overflow: format='%s' value='%s'") \
  X(MR_NODATEFMT, "Unknown date format '%s'") \
  X(MR_NOCURRFMT, "Unknown currency format '%s'") \
  X(MR_NOFMT, "Unknown format '%s'") \
  X(MR_NULL_POINTER, "Use of NULL pointer on '%s'") \
  X(MR_UNK_PDOM, "Unknown program domain '%s'") \
  X(MR_DEBUGGER, "Debugger") \
  X(MR_DBG_STATUS, "Status") \
  X(MR_DBG_SRCTIT, "Debugger: source file %s, main object %s, process %ld") \
  X(MR_DBG_QUIT_BUT, "Quit") \
  X(MR_DBG_CONTINUE_BUT, "Continue") \
  X(MR_DBG_NEXT_BUT, "Next") \
  X(MR_DBG_STEP_BUT, "Step") \
  X(MR_DBG_RETURN_BUT, "Return") \
  X(MR_DBG_STATUS_BUT, "Status") \
  X(MR_DBG_PGUP_BUT, "PgUp") \
  X(MR_DBG_PGDN_BUT, "PgDn") \
  X(MR_DBG_STACK_BUT, "Stack") \
  X(MR_DBG_BACK_BUT, "Back") \
  X(MR_DBG_HELP_BUT, "Help") \
  X(MR_START_UI, "Please start the user interface or enter any valid options (use -? for options)\n") \
  X(MR_NOARGLIST, "List of arguments in process %d not found") \
  X(MR_NOATTRIBUTE, "Attribute %d not found") \
  X(MR_NESTED_ARGLIST, "List of arguments as element of a list of arguments not allowed") \
  X(MR_TYPE_REDECL, "Type %d already present in list of arguments %d in process %d")

// Each pointer holds the text in force: its default until a language file
// replaces it.
#define MIR_TEXT_DECLARE(key, text) extern const char* key;
// The first row expands to "extern const char* MR_AFTERPNT;", and the text argument is dropped
// here. Only the characters are const, not the pointer, so it can be set to another text, which
// must then stay alive as long as the pointer is used and keep the conversions of the default.
// Because vm_texts.cpp expands the same list, a new row is declared, defined and counted in one
// step. The count below works by adding +1 per row behind a leading 0: three rows would give 0 +1
// +1 +1 = 3, a compile-time constant that can size an array.
MIR_TEXTS(MIR_TEXT_DECLARE)
#undef MIR_TEXT_DECLARE

#define MIR_TEXT_ONE(key, text) +1
inline constexpr int MIR_TEXT_COUNT = 0 MIR_TEXTS(MIR_TEXT_ONE);
#undef MIR_TEXT_ONE
