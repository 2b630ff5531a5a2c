// Call stacks for the log, instruction names, symbol-table dumps and the
// debugger's name lookups.
#include "logic/mir/mir/debugger/dbg_dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/stream/al_tmpfile.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_trace.h"
#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_symbol.h"

namespace {

// Reads the running machine's call frames and the symbol and function tables of a process's
// objects, and turns them into log lines, dump files and name lookups. The frame walk is one
// routine with a visitor, so log and screen stack listings share its numbering and stopping rule.
// A dump takes a pid, opens a temporary file and writes one section per object. The name lookups
// instead start from cpu.proc, cpu.pc and the current object, so their answers change as the
// process moves.
const char* object_name(const oip* o, const char* missing) {
  return o != nullptr && o->name != nullptr ? o->name : missing;
}

// The symbol of that name in the object's table, or null.
Symbol* object_symbol(const oip* o, const char* name) {
  if (o == nullptr || name == nullptr) return nullptr;
  for (int i = 0; i < o->nsym; ++i) {
    Symbol* s = o->symtab[i];
    if (s != nullptr && s->name != nullptr && std::strcmp(s->name, name) == 0) return s;
  }
  return nullptr;
}

void dump_object(const oip* o, FILE* out) {
  const char* name = object_name(o, "");
  std::fprintf(out, "****** object: %s ; start of symboltbl *******\n\r", name);
  std::fprintf(out, "SYMBOLS:\n");
  char value[300];
  for (int i = 0; i < o->nsym; ++i) {
    Symbol* s = o->symtab[i];
    // Empty slots and symbols inside the image are left out but the index still counts them, so
    // the printed numbers may have gaps.
    if (s == nullptr || dbg_in_object_area(o, s)) continue;
    std::fprintf(out, "(%d)-> flags %lo ", i, static_cast<unsigned long>(s->flags));
    if (sym_kind(s) != 0) {
      std::fprintf(out, "size %d ", static_cast<int>(s->length));
      if (s->ndims > 0) {
        std::fprintf(out, "nr_dims %d ", static_cast<int>(s->ndims));
        if (s->flags & symflags::ARRAY) {
          // dim_end points just past the last dimension; with ndims 2 the pairs printed as [0] and
          // [1] are dim_end[-2] and dim_end[-1].
          const DimPair* first = s->dim_end - s->ndims;
          for (int d = 0; d < s->ndims; ++d)
            std::fprintf(out, "[%d] %d ", d, static_cast<int>(first[d].size));
        }
      }
      print_sym_contents(s, nullptr, value);
      std::fprintf(out, " value (%s)", std::strcmp(value, "[based and null]") == 0 ? "" : value);
    }
    if (s->name != nullptr && s->name[0] != '\0') std::fprintf(out, " name (%s)", s->name);
    std::fprintf(out, "\n\r");
  }
  std::fprintf(out, "FUNCTIONS:\n");
  for (int i = 0; i < o->nfun; ++i) {
    const FunctionEntry& f = o->funtab[i];
    std::fprintf(out, "(%d)-> flags %lo ", i, static_cast<unsigned long>(f.flags));
    std::fprintf(out, " name (%s) refcount (%d) pc (%d)", f.name != nullptr ? f.name : "", static_cast<int>(f.refcount),
                 f.code != nullptr && f.owner != nullptr ? static_cast<int>(f.code - f.owner->code) : 0);
    // An entry without code is reported as unresolved before its owner is looked at; an owner
    // other than this object is named as the place of the code.
    if (f.code == nullptr)
      std::fprintf(out, " unresolved dll function\n");
    else if (f.owner != nullptr && f.owner != o)
      std::fprintf(out, " function in dll: %s\n", object_name(f.owner, ""));
    else
      std::fprintf(out, "\n");
  }
  std::fprintf(out, "****** object: %s ; end of symboltbl *******\n\r", name);
}

}  // namespace

bool dbg_in_object_area(const oip* o, const Symbol* s) {
  // Symbols the loader made inside the object's own image are its static
  // data (pool constants, locals' templates).
  if (o == nullptr || o->object == nullptr) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(s);
  // The range is half open: an image at 0x1000 of 0x200 bytes holds 0x11FF but not 0x1200.
  return p >= o->object->image && p < o->object->image + o->object->image_size;
}

void dbg_each_frame(int depth, const std::function<bool(const DbgFrame&)>& visit) {
  if (cpu.adres_base == nullptr) return;
  const int total = static_cast<int>(cpu.adres_sp - cpu.adres_base);
  int k = 1;
  // The entry at adres_base is not a frame. With adres_sp at base + 3 the walk visits base + 3, +
  // 2 and + 1 and numbers them 3, 2 and 1, whatever depth limits it.
  for (AdresEntry* f = cpu.adres_sp; f > cpu.adres_base && (depth < 0 || k <= depth); --f, ++k) {
    const FunctionEntry* fe = exec_frame_function(f);
    if (fe == nullptr) return;
    // A return address is stored in the entry of the called function, so an outer frame's position
    // comes from f[1], the entry visited just before it.
    if (!visit(DbgFrame{f, fe, total - k + 1, k == 1 ? cpu.pc : f[1].ret})) return;
  }
}

void stacktrace_log(int depth, int mode) {
  dbg_each_frame(depth, [mode](const DbgFrame& frame) {
    char number[16];
    std::snprintf(number, sizeof number, "#%3.3d", frame.number);
    const char* name = frame.function->name != nullptr ? frame.function->name : "";
    const oip* o = frame.entry->object;
    if (mode <= 0) {
      log_printf("%s %s() (object %s)\n", number, name, object_name(o, ""));
      return true;
    }
    const std::string call = std::string(number) + " " + name + "(" + exec_frame_arguments(frame.entry, mode) + ")";
    const std::string location = std::string("no debug (in ") + object_name(o, "--unknown--") + ")";
    log_printf("   %s, %s (in object %s)\n", call.c_str(), location.c_str(), object_name(o, "--unknown--"));
    return true;
  });
}

namespace {

proces_header* process_of(int pid) { return cpu.proc != nullptr && cpu.proc->pid == pid ? cpu.proc : get_process(pid); }

}  // namespace

int pr_symbol_tbl_to(int pid, FILE* out) {
  proces_header* p = process_of(pid);
  if (p == nullptr || out == nullptr) return -1;
  const oip* objects = kobj_process_objects(p);
  if (objects == nullptr) return -1;
  for (const oip* o = objects; o != nullptr; o = o->next) dump_object(o, out);
  return 0;
}

FILE* dbg_open_tmp_file(int number, char* path, size_t size) {
  if (creat_tmp_file(nullptr, "dbg", number, path, size) != 0) return nullptr;
  // The name was just made ours (0600); opened again without following a
  // link planted in its place since.
  const int fd = open(path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE* out = fdopen(fd, "w");
  // When fdopen fails no stream owns the descriptor, so it has to be closed here.
  if (out == nullptr) close(fd);
  return out;
}

int pr_symbol_tbl(int pid, char* path, size_t size) {
  // Tested before the file is made, so that an unknown pid leaves no empty file behind.
  if (process_of(pid) == nullptr || kobj_process_objects(process_of(pid)) == nullptr) return -1;
  FILE* out = dbg_open_tmp_file(pid, path, size);
  if (out == nullptr) return -1;
  const int result = pr_symbol_tbl_to(pid, out);
  // Buffered text may reach the disk as late as fclose, so a failed close counts as a failed dump.
  return std::fclose(out) == 0 ? result : -1;
}

const FunctionEntry* find_function_symbol_with_name(const char* name) {
  if (name == nullptr || cpu.proc == nullptr) return nullptr;
  for (const oip* o = kobj_process_objects(cpu.proc); o != nullptr; o = o->next)
    for (int i = 0; i < o->nfun; ++i) {
      const FunctionEntry* f = &o->funtab[i];
      // Entries without code are passed over, so an unresolved reference in one object does not
      // hide the function itself in a later one.
      if (f->code != nullptr && f->name != nullptr && std::strcmp(f->name, name) == 0) return f;
    }
  return nullptr;
}

Symbol* get_symbol_in_debug_mode(const char* name) {
  if (name == nullptr) return nullptr;
  const oip* o = kobj_current();
  const FunctionEntry* f = o != nullptr ? find_function_symbol_with_adres(cpu.pc, o) : nullptr;
  if (f != nullptr && f->name != nullptr) {
    // Within function "main" the name "i" is first looked for as "main.i", so a local hides an
    // object or global symbol of the same name.
    const std::string local = std::string(f->name) + "." + name;
    if (Symbol* s = object_symbol(o, local.c_str())) return s;
  }
  if (Symbol* s = object_symbol(o, name)) return s;
  return get_symbol(name);
}
