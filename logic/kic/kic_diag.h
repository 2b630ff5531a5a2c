// Compiler diagnostics and the compilation driver: numbered warnings, errors,
// fatal errors, the closing summary and exit status, the compiler state and
// the sequence in which one source is compiled.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct kic_symbol;
struct AlStream;

// Compiler options.
enum : uint32_t {
  KIC_OPT_LISTING = 0x1,
  KIC_OPT_DEBUG = 0x2,
  KIC_OPT_OBJECT = 0x10,
  KIC_OPT_VERBOSE = 0x20,
  KIC_OPT_WHERE_USED = 0x400,
  KIC_OPT_WHERE_USED_FILE = 0x800,
};

struct KicState {
  int error_count = 0;
  int warning_count = 0;
  int suppressed_count = 0;
  int warnings_off_after_errors = 1;
  uint32_t suppression_mask = 0;
  int use_stdlib = 1;
  int transactions = 1;
  int notransactions_seen = 0;
  int sticky = 0;
  uint32_t scanner_mode = 0;
  int32_t current_token = 0;          // kind of the last token scanned
  const char* source_name = nullptr;  // position of every diagnostic
  int line = 0;
  const char* macro_name = nullptr;  // macro being expanded
  uint32_t options = 0;
  int compiling_dll = 0;
  int release = 72;  // relno of the object written
  std::vector<std::string> include_dirs;
  char variant = 0;               // source variant digit, 0 none
  uint32_t where_used_kinds = 0;  // bit n-1: kind n asked for
  std::string where_used_file;
  uint32_t dump_options = 0;
  std::string object_name;
  std::string main_source_path;     // resolved path of the main source
  std::string global_include_path;  // "kic_global" as found
  AlStream* object_stream = nullptr;
  std::string object_path;
  kic_symbol* global_scope = nullptr;
  kic_symbol* current_scope = nullptr;
};
extern KicState kic_state;

// Where diagnostics go (standard error unless a test redirects them).
void kic_set_diag_output(FILE* out);
FILE* kic_diag_output();

// Ends the program: the shared area is let go, then exit. A hook set by
// tests is called instead of exit (it must not return).
[[noreturn]] void kic_exit(int status);
void kic_set_exit_hook(void (*hook)(int status));

// Diagnostics at another position while in scope (a call's or a label's
// source and line; null and 0 keep the current ones); restored after.
class KicDiagAt {
 public:
  KicDiagAt(const char* source, int line) : source_(kic_state.source_name), line_(kic_state.line) {
    if (source) kic_state.source_name = source;
    if (line) kic_state.line = line;
  }
  ~KicDiagAt() {
    kic_state.source_name = source_;
    kic_state.line = line_;
  }
  KicDiagAt(const KicDiagAt&) = delete;
  KicDiagAt& operator=(const KicDiagAt&) = delete;

 private:
  const char* source_;
  int line_;
};

void write_diagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report_warning(int number, const char* format, ...) __attribute__((format(printf, 2, 3)));
int report_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
int report_sql_error(int line_offset, const char* text);
[[noreturn]] void report_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void compilation_interrupted();
// The parser's syntax-error callback; close_structures closes the parser's
// control-structure stack and says whether structures were open.
void report_unexpected_token(int32_t kind, const char* text, bool (*close_structures)());
[[noreturn]] void end_compilation();

void init_compiler_state();

// The later stages of a compilation plug in here; without them a
// compilation scans its sources to the end.
struct KicBackEnd {
  void (*allocate_code_buffer)();
  void (*emit_program_frame)();
  int (*parse)();                // 0 accepted, 1 gave up
  void (*give_dll_main_body)();  // body of "main" of a DLL object
  void (*generate_object)();
};
void kic_set_back_end(const KicBackEnd* back_end);
void compile_source(const char* source);
void generate_object();
void resolve_functions();
bool is_resolved(kic_symbol* function);

// 1: found (path; mark set when fewer than two directories follow it);
// 0: not found (mark 0, path the last one tried); -1: no result
// ("kic_stdlib" while the standard library is off).
int find_include_file(const std::vector<std::string>& directories, const char* name, std::string* path, int* mark);
char default_variant(const char* object_name);
int compare_bytes(const char* a, const char* b);
