// The C-stub generator: one C source file from one compiled DLL object. For
// each prototype with a fixed number of arguments it writes a C function of
// the same name that formats the call text (the application name with the
// argument values), hands it to the C interface library (ci_execute) and
// turns the result text back into a C value.
//
// The call text is formatted with a bounded snprintf whose length is checked
// before the text is used, so an over-long call never runs past its buffer;
// every string argument's length is checked before it is copied.
//
// Asked for its help (--help, -h) it prints the usage on standard output and
// ends with 0; a command line it cannot take (an unknown option, an option
// without its argument, no -d) prints the usage on standard error and ends
// with 1, so that a caller sees the failure.
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb_dd.h"
#include "general/lib/al_1/env/al_arg.h"
#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/env/al_version.h"
#include "general/lib/al_1/shm/al_shm.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "logic/kic/kic_diag.h"
#include "logic/kic/kic_getopt.h"
#include "logic/kic/kic_objread.h"
#include "logic/kic/kic_symbol.h"
#include "logic/kic/objtools/kic_objtools.h"

namespace {

constexpr size_t kNameBuffer = 256;  // -d and -o hold 255 characters

// Type flag bits the stubs look at.
constexpr uint32_t kClassMask = 0x600087;
constexpr uint32_t kStringBits = 0x04 | 0x80;
constexpr uint32_t kRefArg = 0x8000000;
constexpr uint32_t kConstArg = 0x40000000;

enum class TypeClass { kLong, kDouble, kString, kVoid };

struct Generator {
  std::string object_name;
  std::string output_path;
  bool argument_types = false;  // -a
  bool single_byte = false;     // -s
  FILE* out = nullptr;
  int level = 0;
  kic_symbol* function = nullptr;
  std::vector<kic_symbol*> arguments;
  std::vector<int> string_arguments;  // positions
  int written_back = 0;
};
Generator gen;

TypeClass type_class(const kic_symbol* s) {
  switch (s->flags & kClassMask) {
    case 0x1:
    case 0x200000:
    case 0x400000:
    case 0x600000: return TypeClass::kLong;
    case 0x2: return TypeClass::kDouble;
    case 0x4:
    case 0x84: return TypeClass::kString;
    default: return TypeClass::kVoid;
  }
}

bool by_reference(const kic_symbol* s) { return (s->flags & kRefArg) && !(s->flags & kConstArg); }

[[noreturn]] void cstub_abort() {
  if (gen.out) {
    std::fclose(gen.out);
    gen.out = nullptr;
    std::remove(gen.output_path.c_str());
  }
  kic_exit(1);
}

void put_text(const char* text) {
  if (std::fputs(text, gen.out) == EOF) {
    std::perror("fputs");
    cstub_abort();
  }
}

void put_char(char c) {
  if (std::putc(c, gen.out) == EOF) {
    std::perror("putc");
    cstub_abort();
  }
}

void indent() {
  for (int i = 0; i < gen.level; ++i) put_char('\t');
}

// printf into a string.
__attribute__((format(printf, 1, 2))) std::string fmt(const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  va_end(args);
  return text;
}

void emit_line(const std::string& text) {
  indent();
  put_text(text.c_str());
  put_char('\n');
}

void emit_text(const std::string& text) {
  indent();
  put_text(text.c_str());
}

// Text without indentation or line end (formatted ones through fmt).
void emit_raw(const std::string& text) { put_text(text.c_str()); }

// The name with every '$' removed and every '.' made '_'.
std::string c_identifier(const char* name) {
  std::string id;
  for (const char* p = name; *p; ++p) {
    if (*p == '$') continue;
    id += *p == '.' ? '_' : *p;
  }
  return id;
}

const char* arg_kind_name(const kic_symbol* a) {
  const bool ref = by_reference(a);
  switch (type_class(a)) {
    case TypeClass::kLong: return ref ? "REF_LONG" : "VAL_LONG";
    case TypeClass::kDouble: return ref ? "REF_DOUBLE" : "VAL_DOUBLE";
    case TypeClass::kString: return ref ? "REF_STRING" : "VAL_STRING";
    case TypeClass::kVoid: return "";
  }
  return "";
}

const char* arg_deref_prefix(const kic_symbol* a) { return !(a->flags & 0x04) && by_reference(a) ? "*" : ""; }

// A symbol with a domain gets no C type: the domain's name goes to standard
// output for the user to see.
void write_c_type(const kic_symbol* s) {
  if (s->domain) {
    std::printf(" domain %s", s->domain->name);
    return;
  }
  const bool ref = by_reference(s);
  switch (type_class(s)) {
    case TypeClass::kLong: emit_text(ref ? "long *" : "long "); break;
    case TypeClass::kDouble: emit_text(ref ? "double *" : "double "); break;
    case TypeClass::kString: emit_text(gen.single_byte ? "char *" : "UCHAR *"); break;
    case TypeClass::kVoid: emit_text("void "); break;
  }
}

void write_error_return() {
  switch (type_class(gen.function)) {
    case TypeClass::kLong: emit_line("return( (long) 0 );"); break;
    case TypeClass::kDouble: emit_line("return( (double) 0 );"); break;
    case TypeClass::kString:
      emit_text("strret[0] = '\\0';\n");
      emit_text("return( strret );\n");
      break;
    case TypeClass::kVoid: emit_line("return;"); break;
  }
}

void write_result_return() {
  switch (type_class(gen.function)) {
    case TypeClass::kLong: emit_line("return( atol( strret ) );"); break;
    case TypeClass::kDouble: emit_line("return( atof( strret ) );"); break;
    case TypeClass::kString: emit_line("return( strret );"); break;
    case TypeClass::kVoid: emit_line("return;"); break;
  }
}

void write_length_checks() {
  put_char('\n');
  for (int pos : gen.string_arguments) {
    emit_text(fmt("if ( strlen( %s ) > MAXSTRLEN ) {\n", c_identifier(gen.arguments[pos]->name).c_str()));
    ++gen.level;
    emit_text("ci_errno = ETOOBIG;\n");
    write_error_return();
    --gen.level;
    emit_text("}\n");
  }
}

// The call text: formatted bounded, its length checked before it is used.
void write_call_string() {
  emit_text(fmt("_cilen = snprintf( fncall, sizeof( fncall ), \"%s(", gen.function->name));
  for (size_t i = 0; i < gen.arguments.size(); ++i) {
    if (i > 0) emit_raw(",");
    switch (type_class(gen.arguments[i])) {
      case TypeClass::kLong: emit_raw("%ld"); break;
      case TypeClass::kDouble: emit_raw("%f"); break;
      case TypeClass::kString: emit_raw("\\\"%s\\\""); break;
      case TypeClass::kVoid: break;
    }
  }
  emit_raw(")\"");
  put_char('\n');
  ++gen.level;
  for (size_t i = 0; i < gen.arguments.size(); ++i) {
    const kic_symbol* a = gen.arguments[i];
    if (type_class(a) == TypeClass::kString)
      emit_text(fmt(",%s_ciqstr%-3d\n", "", static_cast<int>(i)));
    else if (type_class(a) != TypeClass::kVoid)
      emit_line(fmt(",%s%s", arg_deref_prefix(a), c_identifier(a->name).c_str()));
  }
  emit_text(");\n\n");
  --gen.level;
  emit_text("if ( _cilen < 0 || _cilen > MAXSTRLEN || _cilen >= (int) sizeof( fncall ) ) {\n");
  ++gen.level;
  emit_text("ci_errno = EFN2LONG;\n");
  write_error_return();
  --gen.level;
  emit_text("}\n\n");
}

void write_execute() {
  emit_line("ci_execute( dll, fncall, strret );\n");
  emit_line("if ( ci_errno ) {");
  ++gen.level;
  write_error_return();
  --gen.level;
  emit_line("}\n");
}

// The call that writes the by-reference values back, when there are any:
// every argument with its kind; in multibyte mode a string by its quoted
// buffer. The list ends with 0 in both modes: arg_compile walks it to that
// end.
void write_arg_compile(bool quoted_strings) {
  if (!gen.written_back) return;
  emit_line("arg_compile(\tfncall");
  ++gen.level;
  for (size_t i = 0; i < gen.arguments.size(); ++i) {
    const kic_symbol* a = gen.arguments[i];
    if (quoted_strings && type_class(a) == TypeClass::kString)
      emit_line(fmt(",%s, _ciqstr%d", arg_kind_name(a), static_cast<int>(i)));
    else
      emit_line(fmt(",%s, %s", arg_kind_name(a), c_identifier(a->name).c_str()));
  }
  emit_line(", 0");
  --gen.level;
  emit_line(");\n");
}

void write_call_single_byte() {
  write_length_checks();
  put_char('\n');
  for (int pos : gen.string_arguments)
    emit_text(fmt("quote_filter( _ciqstr%-3d, %s );\n", pos, c_identifier(gen.arguments[pos]->name).c_str()));
  put_char('\n');
  write_call_string();
  write_execute();
  write_arg_compile(false);
  write_result_return();
}

void write_call_multibyte() {
  write_length_checks();
  put_char('\n');
  emit_text("/* Convert string(s) */\n");
  for (int pos : gen.string_arguments) {
    emit_text(fmt("VSSextmbs2vssmbs( _ci_str%-3d, %s );\n", pos, c_identifier(gen.arguments[pos]->name).c_str()));
    emit_text(fmt("quote_filter( _ciqstr%-3d, _ci_str%-3d );\n", pos, pos));
  }
  put_char('\n');
  write_call_string();
  write_execute();
  write_arg_compile(true);
  for (int pos : gen.string_arguments)
    if (by_reference(gen.arguments[pos]))
      emit_text(fmt("VSSvssmbs2extmbs( %s, _ciqstr%d );\n", c_identifier(gen.arguments[pos]->name).c_str(), pos));
  put_char('\n');
  write_result_return();
}

void write_body() {
  emit_line("{");
  ++gen.level;
  const bool string_result = (gen.function->flags & kStringBits) != 0;
  if (gen.single_byte) {
    emit_line(string_result ? "static\tchar\tstrret[FN_LENGTH];" : "char\tstrret[FN_LENGTH];");
    emit_line("char\tfncall[FN_LENGTH];");
    // A string of MAXSTRLEN characters and its terminating zero.
    for (int pos : gen.string_arguments) emit_text(fmt("char\t_ciqstr%d[MAXSTRLEN+1];\n", pos));
  } else {
    emit_line(string_result ? "static\tUCHAR\tstrret[FN_LENGTH];" : "UCHAR\tstrret[FN_LENGTH];");
    emit_line("UCHAR\tfncall[FN_LENGTH];");
    for (int pos : gen.string_arguments) {
      emit_text(fmt("UCHAR\t_ci_str%d[4*MAXSTRLEN];\n", pos));
      emit_text(fmt("UCHAR\t_ciqstr%d[4*MAXSTRLEN];\n", pos));
    }
  }
  emit_line("int\t_cilen;");
  put_char('\n');
  emit_line("if ( ! messtype ) {");
  ++gen.level;
  emit_line("/* communication not set up */");
  emit_line("ci_errno = ECOMMU;");
  write_error_return();
  --gen.level;
  emit_line("}");
  if (gen.single_byte || gen.string_arguments.empty())
    write_call_single_byte();
  else
    write_call_multibyte();
  --gen.level;
  emit_line("}\n");
}

void write_function_stub(kic_symbol* f) {
  if (f->dims[0] != f->dims[1]) {
    std::fprintf(stderr, "Skipping function %s\n", f->name);
    return;
  }
  gen.arguments.clear();
  gen.string_arguments.clear();
  gen.written_back = 0;
  gen.function = f;
  write_c_type(f);
  put_char('\n');
  emit_text(fmt("%s(\t", c_identifier(f->name).c_str()));
  for (kic_symbol* a = f->next_argument; a; a = a->next_argument) {
    if (gen.argument_types) write_c_type(a);
    emit_text(fmt("%s", c_identifier(a->name).c_str()));
    const int pos = static_cast<int>(gen.arguments.size());
    gen.arguments.push_back(a);
    if (a->flags & kStringBits) gen.string_arguments.push_back(pos);
    if (by_reference(a)) ++gen.written_back;
    if (a->next_argument) emit_text(",\n\t");
  }
  emit_line(" )");
  if (!gen.argument_types) {
    for (const kic_symbol* a : gen.arguments) {
      const std::string id = c_identifier(a->name);
      const bool ref = by_reference(a);
      switch (type_class(a)) {
        case TypeClass::kLong: emit_line(fmt(ref ? "long *%s;" : "long %s;", id.c_str())); break;
        case TypeClass::kDouble: emit_line(fmt(ref ? "double *%s;" : "double %s;", id.c_str())); break;
        case TypeClass::kString: emit_line(fmt(gen.single_byte ? "char *%s;" : "UCHAR *%s;", id.c_str())); break;
        case TypeClass::kVoid: break;
      }
    }
  }
  write_body();
}

void write_file_head() {
  emit_line(fmt("/* --- %s --- */\n", al_basename(gen.output_path.c_str())));
  emit_line("#include <stdio.h>");
  emit_line("#include <stdlib.h>");
  emit_line("#include \"c_interface.h\"");
  put_char('\n');
  emit_line("extern int messtype;");
  emit_line("extern int ci_errno;\n");
  emit_line(fmt("static\tchar\t*dll=\"%s\";\n", al_basename(gen.object_name.c_str())));
}

void generate_stubs() {
  gen.out = std::fopen(gen.output_path.c_str(), "w");
  if (!gen.out) {
    std::fprintf(stderr, "Can't open '%s'.\n", gen.output_path.c_str());
    cstub_abort();
  }
  gen.level = 0;
  write_file_head();
  obj_check_sum() = 0;
  const std::string logical = "{nofdlog}F_OBJ:" + gen.object_name;
  AlStream* s = kelo_sopen(logical.c_str(), "r");
  if (!s) {
    std::perror(gen.object_name.c_str());
    report_fatal("Can't open object '%s' for reading", gen.object_name.c_str());
  }
  KicObject object;
  const std::string path = get_last_exploded_fname_ptr();
  if (check_object_header(&object, s, gen.object_name.c_str(), path.c_str()) != 0) {
    sclose(s);
    report_fatal("object '%s' not in proper format.", gen.object_name.c_str());
  }
  read_prototypes(&object, nullptr, prototype_function_symbol, prototype_argument_symbol, nullptr, write_function_stub);
  sclose(s);
  if (std::fclose(gen.out) != 0) {
    gen.out = nullptr;
    std::perror("fputs");
    std::remove(gen.output_path.c_str());
    kic_exit(1);
  }
  gen.out = nullptr;
}

void usage(const char* program, bool help = false) {
  arg_usage(help, 1,
            "Generate C-libraries from a dll (c)\n\nUsage: %s [-a] [-s] -d dll -o libfile\n\n   -V: Show version\n",
            program);
}

// A -d or -o text into its 256-byte buffer; a longer one is refused.
bool take_name(const char* option, const char* text, std::string* out) {
  if (std::strlen(text) >= kNameBuffer) {
    std::fprintf(stderr, "%s: the text of %s is longer than %zu characters\n", text, option, kNameBuffer - 1);
    return false;
  }
  *out = text;
  return true;
}

}  // namespace

int kic_cstub_main(int argc, char** argv) {
  const char* program = argv[0];
  if (arg_help_asked(argc, argv, ARG_HELP_SHORT)) {
    usage(program, true);
    return 0;
  }
  BaseInit(program);
  log_set_progname(program, 3);
  init_compiler_state();
  gen = Generator{};
  kic::getopt_reset();
  int c;
  while ((c = kic::getopt(argc, argv, "asvVd:o:")) != -1) {
    switch (c) {
      case 'a': gen.argument_types = true; break;
      case 's': gen.single_byte = true; break;
      case 'v':
      case 'V': print_version(1); kic_exit(0);
      case 'd':
        if (!take_name("-d", kic::optarg, &gen.object_name)) kic_exit(1);
        break;
      case 'o':
        if (!take_name("-o", kic::optarg, &gen.output_path)) kic_exit(1);
        break;
      default: usage(program); kic_exit(1);
    }
  }
  if (gen.object_name.empty()) {
    usage(program);
    kic_exit(1);
  }
  std::signal(SIGINT, SIG_IGN);
  init_user();
  // The shared area holds the dictionary that the database client reads.
  if (link_shm() != 0) report_fatal("Shared Memory not available.");
  init_local_dd();
  generate_stubs();
  kic_exit(0);
}
