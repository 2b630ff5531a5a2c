// User environment: which application user a program serves, that user's
// settings (the base resources, loaded from "lib/defaults/all", the
// program's own defaults file and the user file "lib/user/u<user>"), the
// check that the operating-system user may act as that user, working hours,
// terminal and company rights, and the date patterns of the user's formats.
#pragma once

#include <cstddef>
#include <cstdint>

// Results of the init functions and read_user_info.
enum : int {
  AL_USER_READY = 0,
  AL_USER_ERROR = 1,      // bad setting (KSE_COMPNR), no program name
  AL_USER_TERMINAL = 2,   // terminal not authorised (termauth)
  AL_USER_HOURS = 3,      // outside the allowed working hours
  AL_USER_NOT_VALID = 4,  // no user file, or the OS user may not act as the user
};

// Modes: which program established the user environment.
enum : int {
  AL_USER_MODE_KSHELL = 1,   // the virtual machine program
  AL_USER_MODE_PROGRAM = 2,  // the other programs (tools)
  AL_USER_MODE_SERVER = 6,   // server programs (drivers, audit server)
};

// Establish the user environment of the virtual machine, another program or
// a server program. 0 when the user may work now, else one of the results
// above.
int init_kshell_user();
int init_user();
int init_server_user();

// The environment function of the caller's run-time library, as putenv.
// This platform has one environment per process, changed with al_setenv;
// the argument is accepted and not needed.
using AlPutenvFunc = int (*)(char* assignment);

// Loads the settings of an application user: the base resources, the
// defaults files and the user file, then the user's hours, terminal and
// company number. 0 or one of the results above.
int read_user_info(const char* user, AlPutenvFunc put);

// Registers the base resource table and loads "lib/defaults/all" and
// "lib/defaults/<program>" below the root. 0, or -1 (logged) when the
// program name is unknown.
int al_load_default_res(AlPutenvFunc put);

// Whether the user may switch to a company (0..999): always for a user of
// type S, else by the company bitmap (resource compauth).
int compnr_change_allowed(int company);

// 1 when PACKAGE_COMB is set and not empty.
int IsPackageCombinationRedefined();
// The package combination (resource pacc).
const char* alGetPacComb();

// The date patterns of the user's dateformat and datesep.
void set_formatted_date();
struct AlFormattedDate {
  char full[9];        // the order with a four-digit year: "YYYYMMDD", "DDMMYYYY"
  char separated[11];  // the same with the separator: "YYYY/MM/DD"
  char day_month[6];   // the month and day part with the separator: "MM/DD"
};
const AlFormattedDate& al_formatted_date();

// The terminal name ("CON:").
const char* get_tty_name();
// Prints every resource row to standard error (al_dump_res).
void dump_resources();

// ---- Values of the user environment ----------------------------------------

// The base resources of every program. Texts of fixed size hold the
// characters and a terminator; owned texts are null when never set.
struct AlBaseResources {
  char usertype;  // 'S': no terminal, hours or company restrictions
  int8_t exec_perms;
  char language;
  char locale[15];
  char timezone[51];
  char std_program[17];
  int32_t enable_all_logs;
  int32_t unicode_l2d;
  int32_t hide_format_errors;
  int16_t compnr;
  char company[31];
  int16_t starttime;
  int16_t endtime;
  int16_t termauth;             // 1 when the terminal is authorised
  unsigned char compauth[125];  // one bit per company 0..999
  char* unixuser;               // OS users that may act as this user
  char pacc[9];
  int16_t n_vrc_path;
  int32_t debug_level;
  char passwd[33];
  char hostname[1];
  char* log_errorhook;
  char* log_mailcmd;
  char* appl_server;
  char* startprogram;
  char* startprogram_gui;
  char* startprogram_inet;
  char dateformat[7];
  char datesep;
  char timesep;
  char thousep;
  char radixchar;
  char ghoststart;
  char ghostend;
  char startmenu[17];
  int8_t history;
  int16_t lockdelay;
  char first_dow;  // resource 1st_dow
  char shell[21];
  int32_t domaincheck;
  char overflow_ch;
  char hide_ch;
  char noref_ch;
  char input_ch;
  int32_t timer;
  int8_t max_main;
  int32_t bidi;
  int32_t print_delay;
  int32_t all_dev;
  char* system_shell;
  char timeam[9];
  char timepm[9];
  int32_t stp_win_def;
  char* def_textg;
  char* def_textf;
  char* text_auth;
  char* roles;
  int32_t stp_old_options;
  int32_t stp_session_code;
  int32_t compress_iobuf_size;
  int32_t toolbar1;
  int32_t toolbar2;
};
const AlBaseResources& al_base_res();

// The application user as shown in log records and messages (at most 8
// characters; "kelo" until the user is known), and as named in full.
const char* al_user_name();
const char* al_user_full_name();
// The operating-system user the process runs as (empty until known).
const char* al_os_user_name();
// The mode of the init function that ran (0 before any).
int al_user_mode();
// The working directory given in GETCWD (empty when none).
const char* al_user_cwd();
// The debug word (resource debug_level, or DEBUG_LEVEL in octal).
int32_t al_debug_level();
// Replaces the debug word (operator commands of running servers).
void al_set_debug_level(int32_t level);

// The package-version paths of the resource vrc_path, in the order given.
int al_vrc_path_count();
const char* al_vrc_path(int index);  // null outside 0..count-1
