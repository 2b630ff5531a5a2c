// Compiler diagnostics: the positions, texts and counts of warnings and
// errors, the summary that ends every compilation, and the compilation driver.
#include "logic/kic/kic_diag.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/shm/al_shm.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "logic/kic/kic_objread.h"
#include "logic/kic/kic_scan.h"
#include "logic/kic/kic_stmt.h"
#include "logic/kic/kic_symbol.h"

// Turns warnings, errors and fatal errors into positioned text lines, counts them, and drives the
// compilation of one source from the predefined functions to the check for unresolved ones.
// Position, counters and suppression mask sit in the shared kic_state, so scanner and parser
// influence a message by changing that state beforehand. Fatal errors, and errors past the limit,
// go to end_compilation, which prints the totals and leaves through kic_exit without returning.
// init_compiler_state replaces the whole state, so options have to be set after it and before
// compile_source; the output, exit hook and back end survive it.
KicState kic_state;

namespace {

FILE* diag_out = nullptr;
void (*exit_hook)(int) = nullptr;
const KicBackEnd* back_end = nullptr;
// Holds the caller's pointer, not a copy: the next warning compares against this text, so it must
// stay readable until it is replaced or init_compiler_state clears it.
const char* cached_file_name = nullptr;  // source of the cached file symbol
kic_symbol* cached_file_symbol = nullptr;

std::string vformat(const char* format, va_list args) {
  va_list copy;
  // The measuring pass consumes its argument list, so it works on a copy and leaves args intact
  // for the pass that writes. A negative result gives an empty string.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

void emit(const std::string& text) {
  FILE* out = kic_diag_output();
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

void diagnostic(const std::string& text) {
  std::string body = text;
  if (kic_state.macro_name) body = std::string(text) + " (While expanding macro '" + kic_state.macro_name + "')";
  const char* base = kic_state.source_name ? al_basename(kic_state.source_name) : "";
  char head[64];
  std::string line;
  if (kic_state.line != 0) {
    std::snprintf(head, sizeof head, "(%4d): ", kic_state.line);
    line = std::string(base) + head + body + "\n";
  } else {
    line = std::string(base) + ": " + body + "\n";
  }
  emit(line);
}

int error_text(const char* prefix, const std::string& text) {
  diagnostic(prefix + text);
  // The first error sets all 32 mask bits, so later warnings numbered 1 to 32 are only counted as
  // suppressed. Bit 18 is set with them, which makes resolve_functions skip loading the remaining
  // DLLs.
  if (kic_state.warnings_off_after_errors) kic_state.suppression_mask = 0xffffffffu;
  ++kic_state.error_count;
  // The 61st error ends the run; with an illegal character as current token, the first one already
  // does.
  if (kic_state.error_count > 60 || kic_state.current_token == KIC_ILLEGAL_CHAR) {
    emit("-------- Too many errors, good bye.\n");
    end_compilation();
  }
  return kic_state.error_count;
}

// Without the system header no built-in is known: say where it was looked
// for (nowhere when KSE names no installation and no -I was given) and stop.
[[noreturn]] void missing_system_header() {
  std::string where;
  for (const std::string& d : kic_state.include_dirs) where += (where.empty() ? "" : ", ") + d;
  emit(where.empty() ? std::string("kic_global: no include folder (set KSE to an installation, or give -I)\n")
                     : "kic_global: not found in " + where + "\n");
  kic_state.source_name = "kic_global";
  kic_state.line = 0;
  report_fatal("Can't open input file '%s'", "kic_global");
}

int drain_tokens() {
  while (scan_token() != KIC_EOF) {
  }
  return 0;
}

}  // namespace

void kic_set_diag_output(FILE* out) { diag_out = out; }
FILE* kic_diag_output() { return diag_out ? diag_out : stderr; }
void kic_set_exit_hook(void (*hook)(int)) { exit_hook = hook; }

void kic_exit(int status) {
  if (shm_linked()) unlink_shm();
  // The hook runs after the shared area is released; if it returned, the process would still exit
  // below.
  if (exit_hook) exit_hook(status);
  std::exit(status);
}

void write_diagnostic(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  diagnostic(text);
}

void report_warning(int number, const char* format, ...) {
  const char* source = kic_state.source_name;
  if (source) {
    // The symbol is looked up again only when the source name changes, and a failed lookup is
    // cached too. A file marked no_warnings returns before either counter is touched.
    if (cached_file_name == nullptr || std::strcmp(cached_file_name, source) != 0) {
      cached_file_symbol = find_symbol_by_kind(nullptr, source, KIC_STRING_CONST);
      cached_file_name = source;
    }
    if (cached_file_symbol && cached_file_symbol->no_warnings) return;
  }
  // Warning n is governed by bit n-1, so 13 tests bit 12. The range test comes first because
  // numbers outside 1 to 32 have no bit; those are never suppressed here.
  if (number >= 1 && number <= 32 && (kic_state.suppression_mask >> (number - 1)) & 1u) {
    ++kic_state.suppressed_count;
    return;
  }
  ++kic_state.warning_count;
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  diagnostic("Warning(" + std::to_string(number) + "): " + text);
}

int report_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  return error_text("Error: ", text);
}

int report_sql_error(int line_offset, const char* text) {
  int saved = kic_state.line;
  kic_state.line += line_offset - 1;
  int count = error_text("Error SQL: ", text);
  kic_state.line = saved;
  return count;
}

void report_fatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  diagnostic("Fatal Error: " + text);
  ++kic_state.error_count;
  end_compilation();
}

void compilation_interrupted() {
  report_error("Compilation interrupted by user.");
  end_compilation();
}

void report_unexpected_token(int32_t kind, const char* text, bool (*close_structures)()) {
  if (kind != KIC_EOF) {
    report_error("'%s' not expected.", text);
    if (kind == KIC_RBRACE && close_structures) close_structures();
    return;
  }
  // At the end of input the structures are closed before reporting, because the result selects the
  // message; for a stray closing brace the report comes first and the result is ignored.
  bool were_open = close_structures && close_structures();
  if (were_open)
    report_error("END-OF-PROGRAM at illegal level.");
  else
    report_error("'%s' not expected.", text);
}

void end_compilation() {
  close_sql_check_session();
  // A stream still set here counts as an unfinished object: it is closed and its file removed. An
  // object that is to be kept needs object_stream cleared before this point.
  if (kic_state.object_stream) {
    sclose(kic_state.object_stream);
    kic_state.object_stream = nullptr;
    if (!kic_state.object_path.empty()) std::remove(kic_state.object_path.c_str());
  }
  char line[128];
  std::string out;
  if (kic_state.warning_count) {
    // The suffix is padded to two characters so that singular and plural lines stay aligned.
    std::snprintf(line, sizeof line, "%3d warning%-2s reported.\n", kic_state.warning_count,
                  kic_state.warning_count == 1 ? "" : "s");
    out += line;
  }
  if (kic_state.suppressed_count) {
    std::snprintf(line, sizeof line, "%3d warning%-2s suppressed due to %s.\n", kic_state.suppressed_count,
                  kic_state.suppressed_count == 1 ? "" : "s", kic_state.error_count ? "errors" : " -w option(s)");
    out += line;
  }
  if (kic_state.error_count) {
    std::snprintf(line, sizeof line, "%3d ERROR%-2s   REPORTED.\n\n", kic_state.error_count,
                  kic_state.error_count == 1 ? "" : "S");
    out += line;
  }
  emit(out);
  kic_exit(kic_state.error_count ? 1 : 0);
}

void init_compiler_state() {
  KicState fresh;
  kic_state = fresh;
  cached_file_name = nullptr;
  cached_file_symbol = nullptr;
  init_symbol_table();
  clear_symbol_lists();
  scanner_reset();
}

void kic_set_back_end(const KicBackEnd* b) { back_end = b; }

void compile_source(const char* source) {
  declare_predefined_functions();
  if (back_end && back_end->allocate_code_buffer) back_end->allocate_code_buffer();
  kic_state.current_scope = kic_state.global_scope;
  std::string path;
  int mark = 0;
  if (find_include_file(kic_state.include_dirs, "kic_global", &path, &mark) != 1) missing_system_header();
  kic_state.global_include_path = path;
  push_source(path.c_str(), mark);
  // Without a parser from the back end, both sources are merely scanned to their end.
  int (*parse)() = back_end && back_end->parse ? back_end->parse : drain_tokens;
  parse();
  // The frame is emitted between the two parses, after the system header and ahead of anything the
  // main source generates.
  if (back_end && back_end->emit_program_frame) back_end->emit_program_frame();
  push_source(source, 0);
  parse();
  scanner_end_checks();
  note_dll_where_used();
  warn_unused_symbols();
  resolve_functions();
}

void generate_object() {
  if (back_end && back_end->generate_object) back_end->generate_object();
}

void resolve_functions() {
  const char* saved_source = kic_state.source_name;
  int saved_line = kic_state.line;
  bool writing = (kic_state.options & KIC_OPT_OBJECT) != 0;
  kic_symbol* main_fn = kic_main_function();
  if (kic_state.compiling_dll && writing && main_fn && !main_fn->coded && back_end && back_end->give_dll_main_body)
    back_end->give_dll_main_body();
  for (kic_symbol* f = kic_list(KIC_FUNCTIONS)->head; f; f = f->next_in_section) {
    if (f->coded || f->dll) continue;  // has code, or taken from a DLL
    // A missing main matters only when an object is written.
    if (f == main_fn && !writing) continue;
    if (!is_resolved(f)) {
      // Errors take their position from kic_state, so it is pointed at the function's own
      // declaration; the caller's position is put back at the end.
      kic_state.source_name = f->source;
      kic_state.line = f->line;
      report_error("Unresolved reference to function '%s'.", f->name);
    }
  }
  if (!((kic_state.suppression_mask >> 18) & 1u)) {
    while (load_next_dll()) {
    }
  }
  kic_state.source_name = saved_source;
  kic_state.line = saved_line;
}

// Loads further DLLs as a side effect, one at a time, until one supplies the function or none is
// left. A function with declared set fails at once, without loading.
bool is_resolved(kic_symbol* function) {
  if (function->dll) return true;
  if (function->declared) return false;
  while (load_next_dll()) {
    if (function->dll) return true;
  }
  return false;
}

// With three directories, a hit in the first has two after it and leaves mark 0; a hit in the
// second or third sets it to 1. An empty list returns 0 with path equal to the bare name.
int find_include_file(const std::vector<std::string>& directories, const char* name, std::string* path, int* mark) {
  *path = name;
  *mark = 0;
  if (!kic_state.use_stdlib && std::strcmp(name, "kic_stdlib") == 0) {
    report_warning(13, "System library <kic_stdlib> NOT included !.");
    path->clear();
    return -1;
  }
  for (size_t i = 0; i < directories.size(); ++i) {
    std::string candidate = directories[i] + "/" + name;
    *path = candidate;
    if (AlStream* s = kelo_sopen(candidate.c_str(), "r")) {
      sclose(s);
      *mark = directories.size() - i - 1 < 2 ? 1 : 0;
      return 1;
    }
  }
  return 0;
}

char default_variant(const char* object_name) {
  // The first result is stored, so later calls return it whatever name they pass. A slash-free
  // name starting with p gives its final digit, p12 giving '2'; other names and null give '0'.
  if (kic_state.variant) return kic_state.variant;
  char v = '0';
  if (object_name && !FindFirstSlash(object_name) && object_name[0] == 'p') {
    size_t n = std::strlen(object_name);
    if (n > 0 && object_name[n - 1] >= '0' && object_name[n - 1] <= '9') v = object_name[n - 1];
  }
  kic_state.variant = v;
  return v;
}

int compare_bytes(const char* a, const char* b) {
  // Comparing as unsigned puts bytes from 0x80 up after ASCII whatever the signedness of char. A
  // prefix sorts first: "ab" against "abc" gives 0 - 99 = -99.
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  while (*x && *x == *y) {
    ++x;
    ++y;
  }
  return *x - *y;
}
