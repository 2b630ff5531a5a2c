// The virtual machine's own resources (59 named settings with their
// defaults and environment overrides) and the session roles of the user.
#pragma once

#include <cstdint>

struct AlResource;

// The values of the resource rows; a text is an owned copy (null when never
// set). The stack sizes, the time slice and the boost live in the
// instruction loop (A_STACK, S_STACK, timeslice, bonus_*) and are filled
// from their rows there.
struct MirResources {
  int32_t dbg_disp = 1;
  char* sessions = nullptr;
  char* keymap = nullptr;
  char* logfile = nullptr;
  char* shell_3gl = nullptr;        // 3gl_shell
  char* menu_shell_3gl = nullptr;   // 3gl_menu_shell
  char* message_prog_3gl = nullptr; // 3gl_message_prog
  int32_t timeout = 1;
  int32_t fgproc = 1;
  int32_t maxinterval = 100;
  int32_t check_on_input = 0;
  char* term = nullptr;
  char* ps1 = nullptr;
  char* lang = nullptr;
  char* lc_all = nullptr;
  int32_t logical_display = 0;
  char* kw_get_username_implemented = nullptr;
  int32_t push_mode = 0;
  int32_t insert_mode = 0;
  int32_t append_mode = 0;
  int32_t cvt_ldc_cf = 0;
  // bonus_enable, bonus_time_slice and bonus_timeout_warning are the
  // loop's own variables (exec.h)
  char* prof_device = nullptr;
  char* prof_file = nullptr;
  int32_t ds_timeout_detect = 0;
  char* debug_tool = nullptr;
  int32_t page_mode = 0;
  int32_t art_trace = 0;
  int32_t art_enable = 0;
  char* art_user = nullptr;
  int32_t nieh = 0;
  int32_t disable_debugger = 0;
  int32_t ds_max_wait = 0;
  int32_t session_timeout = 0;
  int32_t xml_numCursors = 0;
  int32_t xml_numQueries = 0;
  int32_t xml_intervalCursors = 0;
  int32_t xml_intervalQueries = 0;
  int32_t java_queue_size = 0;
  int32_t override_java_signals = 0;
  int32_t override_java_sigusr1 = 0;
  int32_t java_max_heap_size = 0;
  int32_t java_jit_compiler_on = 0;
  int32_t wss_min = 0;
  int32_t wss_max = 0;
  char* desktop_trees = nullptr;
  char* sup_info_tool = nullptr;
  char* gbf_process = nullptr;
  int32_t dbg_swin = 0;
  int32_t dem_and_ams_combined = 0;
  int32_t rp_ipcinfo_implemented = 1;
  int32_t profile_all = 0;
  char* prof_dir = nullptr;
  char* prof_client = nullptr;
};
MirResources& mir_res();

inline constexpr int MIR_RESOURCE_COUNT = 59;

// Registers the resource table with the resource layer (defaults applied,
// an environment variable of a row beating the files) and raises the stack
// sizes to their minimums.
void set_resources();
// Raises max_a_stack to 100 and max_s_stack to 2560 when smaller; called
// again after the user's resource files were read.
void mir_check_resources();
// The table (59 rows and the end row).
AlResource* mir_resource_table();

// ---- Session roles ---------------------------------------------------------

// The role type of session roles in the base library's role lists.
inline constexpr int MIR_ROLE_TYPE = 0;

// A permission entry of a session role: the value (bits 1..31) and an
// optional time table of 96 quarter-hours in 12 bytes (minute m of the day
// is allowed when bit (m / 15) % 8 of byte m / 120 is set).
struct MirPerm {
  int32_t value;
  unsigned char* window;  // null: at any time
};

// Loads the roles named in the user file (resource roles, separated by
// ':'), with their sub-roles. A super user (usertype S) loads none. 1, or 0
// when the user file names no roles, a role cannot be created, or STPROLE
// is missing or corrupt.
int mir_load_roles();
// Forgets every loaded role (tests).
void mir_unload_roles();
// Sets the bits of the quarter-hours from the first time up to, not
// including, the second ("HHMMHHMM"); a text that is not four characters
// counts as minute 0.
void mir_time_window(const char* text, unsigned char window[12]);
// Whether a time table allows minute `minute` of the day.
bool mir_window_allows(const unsigned char window[12], int minute);
