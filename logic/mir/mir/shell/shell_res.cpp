// The resource table of the virtual machine: 59 rows registered with the
// resource layer, which fills them from the defaults, the resource files and
// the environment (a row's variable, when set, beats the files).
#include "logic/mir/mir/shell/shell_res.h"

#include "general/lib/al_1/env/al_resource.h"
#include "logic/mir/mir/exec/exec.h"

namespace {

// Ties each named resource to the variable that holds its value and brings those variables to
// their starting state. Most rows point into this one static object, which mir_res() hands out; a
// few point at variables of the instruction loop. set_resources() runs the sequence: built-in
// texts first, then registration of the table, which fills the variables, and last the lower
// limits of the stack sizes.
MirResources values;

constexpr uint32_t kInt = AL_RES_INT;
constexpr uint32_t kStr = AL_RES_STRING;
constexpr uint32_t kEnv = AL_RES_ENV;
constexpr uint32_t kRaw = AL_RES_RAW;

// A row without an environment variable names "" (the resource layer would
// otherwise take the upper-cased name).
#define R(name, var, flags, def, env) {name, &values.var, flags, 0, def, nullptr, env, nullptr}
// Takes the variable itself instead of a field of values, for settings the instruction loop owns.
// In the R rows the type flag matches the field behind the pointer, kInt for int32_t and kStr for
// char*, and a new row has to keep to that.
#define RX(name, var, flags, def, env) {name, &var, flags, 0, def, nullptr, env, nullptr}

// The extra element is the end row with the null name. A new row needs MIR_RESOURCE_COUNT raised
// with it: one initializer too many does not compile, and a count set too high leaves zeroed rows
// after the end row. A default in a row replaces the initializer in MirResources (check_on_input
// goes from 0 to 1), while a null default leaves the start value, such as 100 for maxinterval.
AlResource table[MIR_RESOURCE_COUNT + 1] = {
    R("dbg_disp", dbg_disp, kInt, nullptr, ""),
    R("sessions", sessions, kStr, nullptr, ""),
    R("keymap", keymap, kStr, nullptr, ""),
    R("logfile", logfile, kStr, nullptr, ""),
    R("3gl_shell", shell_3gl, kStr, nullptr, ""),
    R("3gl_menu_shell", menu_shell_3gl, kStr, nullptr, ""),
    R("3gl_message_prog", message_prog_3gl, kStr, nullptr, ""),
    RX("timeslice", timeslice, kInt | kEnv, "1024", "KSE_TIMESLICE"),
    R("timeout", timeout, kInt, nullptr, ""),
    R("fgproc", fgproc, kInt, nullptr, ""),
    R("maxinterval", maxinterval, kInt, nullptr, ""),
    R("check_on_input", check_on_input, kInt, "1", ""),
    R("term", term, kStr, nullptr, ""),
    R("ps1", ps1, kStr, nullptr, ""),
    R("lang", lang, kStr, nullptr, ""),
    R("lc_all", lc_all, kStr, nullptr, ""),
    R("logical_display", logical_display, kInt, nullptr, ""),
    R("kw_get_username_implemented", kw_get_username_implemented, kStr, "kgu_implemented", ""),
    R("push_mode", push_mode, kInt, nullptr, ""),
    R("insert_mode", insert_mode, kInt, nullptr, ""),
    R("append_mode", append_mode, kInt, nullptr, ""),
    R("cvt_ldc_cf", cvt_ldc_cf, kInt, "-1", ""),
    RX("bonus_enable", bonus_enable, kInt | kEnv, "0", "KSE_BONUS_ENABLE"),
    RX("bonus_time_slice", bonus_time_slice, kInt | kEnv, "1073741824", "KSE_BONUS_TIME_SLICE"),
    RX("bonus_timeout_warning", bonus_timeout_warning, kInt | kEnv, "0", "KSE_BONUS_TIMEOUT_WARNING"),
    R("prof_device", prof_device, kStr | kEnv, "", "PROF_DEVICE"),
    R("prof_file", prof_file, kStr | kEnv, "", "PROF_FILE"),
    R("ds_timeout_detect", ds_timeout_detect, kInt | kEnv, "30", "DS_TIMEOUT_DETECT"),
    R("debug_tool", debug_tool, kStr, nullptr, ""),
    R("page_mode", page_mode, kInt | kEnv, "0", "PAGE_MODE"),
    R("art_trace", art_trace, kInt | kEnv, "0", "KELO_ART_TRACE"),
    R("art_enable", art_enable, kInt | kEnv, "0", "KELO_ART_ENABLE"),
    R("art_user", art_user, kStr | kEnv, "KELO", "KELO_ART_USER"),
    R("nieh", nieh, kInt, "1", ""),
    R("disable_debugger", disable_debugger, kInt | kEnv, "0", "DISABLE_DEBUGGER"),
    R("ds_max_wait", ds_max_wait, kInt | kEnv, "30", "DS_MAX_WAIT"),
    R("session_timeout", session_timeout, kInt | kEnv, "0", "SESSION_TIMEOUT"),
    R("xml_numCursors", xml_numCursors, kInt | kEnv, "0", "XML_NUMCURSORS"),
    R("xml_numQueries", xml_numQueries, kInt | kEnv, "0", "XML_NUMQUERIES"),
    R("xml_intervalCursors", xml_intervalCursors, kInt | kEnv, "0", "XML_INTERVALCURSORS"),
    R("xml_intervalQueries", xml_intervalQueries, kInt | kEnv, "0", "XML_INTERVALQUERIES"),
    R("java_queue_size", java_queue_size, kInt | kEnv, "-1", "JAVA_QUEUE_SIZE"),
    R("override_java_signals", override_java_signals, kInt | kEnv, "1", "OVERRIDE_JAVA_SIGNALS"),
    R("override_java_sigusr1", override_java_sigusr1, kInt | kEnv, "1", "OVERRIDE_JAVA_SIGUSR1"),
    R("java_max_heap_size", java_max_heap_size, kInt | kEnv, "64000000", "JAVA_MAX_HEAP_SIZE"),
    R("java_jit_compiler_on", java_jit_compiler_on, kInt | kEnv, "1", "JAVA_JIT"),
    R("wss_min", wss_min, kInt, "0", ""),
    R("wss_max", wss_max, kInt, "0", ""),
    R("desktop_trees", desktop_trees, kStr, "", ""),
    R("sup_info_tool", sup_info_tool, kStr, nullptr, ""),
    R("gbf_process", gbf_process, kStr, nullptr, ""),
    R("dbg_swin", dbg_swin, kInt | kEnv, "-1", "DBG_SWIN"),
    RX("max_a_stack", A_STACK, kInt | kEnv, "500", "MAX_A_STACK"),
    RX("max_s_stack", S_STACK, kInt | kEnv, "4000", "MAX_S_STACK"),
    R("dem_and_ams_combined", dem_and_ams_combined, kInt, "0", ""),
    R("rp_ipcinfo_implemented", rp_ipcinfo_implemented, kInt, "1", ""),
    R("profile_all", profile_all, kInt | kEnv, "0", "PROFILE_ALL"),
    R("prof_dir", prof_dir, kStr | kEnv | kRaw, "", "PROF_DIR"),
    R("prof_client", prof_client, kStr | kEnv | kRaw, "", "PROF_CLIENT"),
    {nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};
#undef R
#undef RX

// Start values of the texts without a default: the object names the
// display link starts on its signals, until a file names others. (The
// resource layer never frees a replaced text, so static texts are safe.)
void set_start_values() {
  // The casts only fit the literals to the char* fields; writing through these pointers or freeing
  // them would be undefined behaviour.
  values.shell_3gl = const_cast<char*>("rovodedodod");
  values.menu_shell_3gl = const_cast<char*>("oxqstpmenu");
  values.message_prog_3gl = const_cast<char*>("vuradudide");
  values.debug_tool = const_cast<char*>("xqstpkvsdebug");
  values.sup_info_tool = const_cast<char*>("xqsit0100m000");
  values.gbf_process = const_cast<char*>("oxqgbfprocess");
}

}  // namespace

// Hands out the live object, not a copy; before set_resources() has run it shows just the member
// initializers.
MirResources& mir_res() { return values; }

AlResource* mir_resource_table() { return table; }

void mir_check_resources() {
  // Values are only raised: the default of 500 stays, a configured 50 becomes 100. Running the
  // check again changes nothing, so it can follow a later reading of resource files.
  if (A_STACK < A_STACK_MIN) A_STACK = A_STACK_MIN;
  if (S_STACK < S_STACK_MIN) S_STACK = S_STACK_MIN;
}

void set_resources() {
  // Has to come before registration: run later, it would overwrite names already taken from a
  // resource file.
  set_start_values();
  al_add_resources(table);
  // The stack sizes get their configured values from the registration above, so an earlier check
  // would test the old ones.
  mir_check_resources();
}
