// Objects in a process: instantiation of a loaded object for one process,
// the symbols of a function at its first call, linking of calls into DLL
// objects, loading DLL objects, and the process's list of object records.
#include "logic/mir/mir/obj/obj_process.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/mem/al_hash.h"
#include "general/lib/al_1/num/al_number.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/obj/obj_extern.h"
#include "logic/mir/mir/obj/obj_int.h"
#include "logic/mir/mir/vm/vm_alloc.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

// The object records of each process, first the main object. Kept beside
// the process record so that this module adds no field to it.
struct ProcessObjects {
  oip* first = nullptr;
  oip* last = nullptr;
  int32_t next_id = 1;
  bool search_all = false;  // link_function searches every object (load_dll option 4)
};
std::unordered_map<proces_header*, ProcessObjects>& process_objects() {
  static std::unordered_map<proces_header*, ProcessObjects> table;
  return table;
}

void* proc_alloc(proces_header* proc, size_t size) {
  if (size > 0x7FFFFFF0u) return nullptr;
  return mal_allocater(static_cast<int32_t>(size ? size : 1), MAL_ID_POOL | MAL_ZERO, proc->pool, nullptr);
}

// The same without zero-filling, for a table whose every entry is written.
void* proc_alloc_raw(proces_header* proc, size_t size) {
  if (size > 0x7FFFFFF0u) return nullptr;
  return mal_allocater(static_cast<int32_t>(size ? size : 1), MAL_ID_POOL, proc->pool, nullptr);
}

void* sym_alloc(void* context, int32_t size) {
  return mal_allocater(size, MAL_ID_POOL | MAL_ZERO, static_cast<proces_header*>(context)->pool, nullptr);
}

int max_char_bytes() {
  if (kobj_int::multibyte_locale() == 0) return 1;
  return mir_hooks().max_char_bytes ? mir_hooks().max_char_bytes() : 1;
}

using kobj_int::plain_external;

// The record of slot i of the object: its bytes and what is left of section 4.
const uint8_t* record_of(const oip* p, int32_t i, size_t* avail) {
  const oic* o = p->object;
  const uint32_t offset = o->symbol_offsets[i];
  *avail = oic_section_size(o, KOBJ_SEC_SYMTAB) - offset;
  return oic_section(o, KOBJ_SEC_SYMTAB) + offset;
}

// A new symbol decoded from slot i's record; null after the run-time error.
Symbol* symbol_from_record(oip* p, int32_t i, const char* name) {
  size_t avail;
  const uint8_t* record = record_of(p, i, &avail);
  KobjSymbolRecord rec;
  const int relno = static_cast<int>(p->object->header.relno);
  if (kobj_decode_symbol(record, avail, relno, &rec) < 0) return nullptr;  // checked at load
  if (rec.ext_length >= 0) {
    mul_kvs_error("read_symbol_from_core: Extended Symbol with %d bytes not supported (%s)\n",
                  static_cast<int>(rec.ext_length), name ? name : "");
    return nullptr;
  }
  Symbol* s = new_symbol(p->proc, p->proc);
  if (!s) {
    mul_kvs_error("No memory for symbol '%s' of object '%s'", name ? name : "", p->name);
    return nullptr;
  }
  uint32_t flags = rec.flags;
  if (!kobj_int::multibyte_locale()) flags &= ~SYM_VSS_STRING;
  s->flags = flags;
  sym_reshaped(s);
  s->name = name ? name : "";
  if (flags & SYM_DD_NAME) return s;
  if (flags & SYM_ARRAY) {
    s->ndims = static_cast<int16_t>(rec.ndims);
    int32_t sizes[KOBJ_MAX_DIMS];
    for (int d = 0; d < rec.ndims; ++d) sizes[d] = static_cast<int32_t>(rec.dims[d + 1]);
    if (rec.ndims > 0 && pre_load_array(s, sizes) < 0) {
      mul_kvs_error("Array bound error in symbol '%s' of object '%s'", s->name, p->name);
      return nullptr;
    }
  } else if (flags & SYM_STRING) {
    s->ndims = 1;
    int64_t length = rec.dims[1];
    if (flags & SYM_VSS_STRING) length *= max_char_bytes();
    s->length = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
  }
  return s;
}

void enter_name(oip* p, Symbol* s) {
  if (!p->names || !s->name || !s->name[0]) return;
  hash_link(p->names, s);
}

void* names_alloc(int32_t size, void* argument) {
  return proc_alloc(static_cast<proces_header*>(argument), static_cast<size_t>(size));
}

// The process's symbol of a plain external of slot i, made when missing.
Symbol* external_symbol(oip* p, int32_t i, std::vector<Symbol*>* made) {
  const char* name = p->object->symbol_names[i];
  Symbol* existing = sym_hash_find(p->proc, name);
  if (existing && (existing->flags & SYM_EXTERN)) return existing;
  Symbol* s = symbol_from_record(p, i, name);
  if (!s) return nullptr;
  sym_hash_link(p->proc, s);
  made->push_back(s);
  return s;
}

// Common symbols met by alloc_symbols go to the common copies of the
// process whose symbols are being allocated.
proces_header* g_common_proc = nullptr;
int link_common_hook(Symbol* sym) { return link_common_in(g_common_proc ? g_common_proc : cpu.proc, sym); }

int alloc_made(oip* p, const std::vector<Symbol*>& made) {
  if (made.empty()) return 0;
  g_common_proc = p->proc;
  if (!link_common) link_common = link_common_hook;
  const int rc = alloc_symbols(sym_alloc, p->proc, made.data(), static_cast<int32_t>(made.size()), p->name);
  if (rc == -1) mul_kvs_error("No memory for the symbols of object '%s'", p->name);
  return rc < 0 ? -1 : 0;
}

int compare_names(const char* a, const char* b) {
  // The first character as a signed byte, then the rest as text.
  const auto ca = static_cast<signed char>(a[0]);
  const auto cb = static_cast<signed char>(b[0]);
  if (ca != cb) return ca < cb ? -1 : 1;
  if (!ca) return 0;
  return std::strcmp(a + 1, b + 1);
}

// The function of `target` that prototype `proto` names, into the entry.
bool take_function(FunctionEntry* e, oip* target, const OicPrototype* proto) {
  if (proto->position < 0 || proto->position >= target->nfun) return false;
  const FunctionEntry& f = target->funtab[proto->position];
  if (!f.code) return false;
  e->code = f.code;
  e->owner = target;
  return true;
}

bool search_in(FunctionEntry* e, oip* target, const char* step) {
  if (!target) return false;
  if (tracelevel > 1) std::fprintf(stderr, "             : find %s in oip=%s %s\n", step, target->name, e->name);
  const OicPrototype* proto = bin_dll_srch(target->object, e->name);
  return proto && take_function(e, target, proto);
}

}  // namespace

oip* kobj_process_objects(proces_header* proc) {
  auto it = process_objects().find(proc);
  return it == process_objects().end() ? nullptr : it->second.first;
}

void kobj_set_search_all(proces_header* proc) {
  if (proc) process_objects()[proc].search_all = true;
}

void kobj_set_current(oip* p) {
  cpu.loader[0] = p;
  if (!p) return;
  cpu.cur_object = p->object;
  cpu.symtab = p->symtab;
  cpu.funtab = p->funtab;
  cpu.builtins = p->builtins;
  cpu.string_pool = p->strings;
  cpu.string_pool_end = p->strings_end;
  cpu.doubles = p->doubles;
  cpu.loader[1] = const_cast<uint8_t*>(p->code);
}

oip* object_in_process(proces_header* proc, oic* object) {
  auto* p = static_cast<oip*>(proc_alloc(proc, sizeof(oip)));
  if (!p) return nullptr;
  ProcessObjects& list = process_objects()[proc];
  p->name = object->name;
  p->object = object;
  p->proc = proc;
  p->id = list.next_id++;
  p->nprofile = -1;
  if (list.last)
    list.last->next = p;
  else
    list.first = p;
  list.last = p;
  ++object->use_count;
  return p;
}

oip* search_object_in_process(proces_header* proc, const char* name) {
  for (oip* p = kobj_process_objects(proc); p; p = p->next)
    if (std::strcmp(p->name, name) == 0) return p;
  return nullptr;
}

void update_oics(proces_header* proc) {
  auto it = process_objects().find(proc);
  if (it == process_objects().end()) return;
  for (oip* p = it->second.first; p; p = p->next) update_oic(p->object);
  process_objects().erase(it);
  forget_commons(proc);
  if (kobj_current() && kobj_current()->proc == proc) cpu.loader[0] = nullptr;
}

int make_process_new(proces_header* proc, const char* name, uint32_t* object_flags, int quiet) {
  const char* slash = std::strrchr(name, '/');
  const char* backslash = std::strrchr(name, '\\');
  if (backslash > slash) slash = backslash;
  if (slash) {
    std::snprintf(proc->obj_name, sizeof proc->obj_name, "%.16s", slash + 1);
  } else {
    // The permission check stores the object the session runs (its
    // record's, else the code's own) as the process's object name.
    std::snprintf(proc->obj_name, sizeof proc->obj_name, "%.16s", name);
    if (mir_hooks().check_perm && !mir_hooks().check_perm(proc, name)) {
      kobj_int::warn("no permission for '%s'", name);
      mul_kvs_error("no permission for '%s'", name);
      return -1;
    }
    if (proc->obj_name[0] != '\0') name = proc->obj_name;
  }
  oic* o = search_object_in_core(name);
  if (!o) {
    KobjError e;
    o = object_in_core(name, &e, quiet, quiet, 0);
    if (!o) return e.code == KOBJ_E_NOT_OBJECT ? -2 : -1;
  }
  if (kobj_int::trace_flags() & 2)
    kobj_int::trace("NEW PROCESS: session %s, object %s, pid %d\n", proc->obj_name, o->name, proc->pid);
  ++o->use_count;  // held while the old objects are let go
  update_oics(proc);
  // The process's symbols are named by the objects just let go: it starts
  // with an empty table (the rest of its state is the process module's).
  proc->symhash = nullptr;
  sym_hash_changed();
  std::memset(proc->quick, 0, sizeof proc->quick);
  oip* p = object_in_process(proc, o);
  update_oic(o);
  if (!p || read_object_from_core(o, p) < 0) return -1;
  kobj_set_current(p);
  if (object_flags) *object_flags = o->header.object_flags;
  return 0;
}

int read_object_from_core(oic* o, oip* p) {
  proces_header* proc = p->proc;
  const bool main_object = kobj_process_objects(proc) == p;
  const ObjectHeader& h = o->header;
  const int relno = static_cast<int>(h.relno);
  if (kobj_int::trace_flags() & 2)
    kobj_int::trace("new object for session %s, object %s, pid %d\n", proc->obj_name, o->name, proc->pid);
  p->nsym = oic_count(o, KOBJ_SEC_SYMTAB);
  p->nfun = oic_count(o, KOBJ_SEC_FUNTAB);
  p->nbuiltins = oic_count(o, KOBJ_SEC_GLOBFUN);
  p->ndoubles = oic_count(o, KOBJ_SEC_DOUBLES);
  p->ndlls = oic_count(o, KOBJ_SEC_USED_DLLS) + 1;
  p->symtab = static_cast<Symbol**>(proc_alloc(proc, sizeof(Symbol*) * (p->nsym + 1)));
  // Every entry is written below, before anything may fail (the one behind
  // the last too).
  p->funtab = static_cast<FunctionEntry*>(proc_alloc_raw(proc, sizeof(FunctionEntry) * (p->nfun + 1)));
  p->builtins = static_cast<BuiltinFn*>(proc_alloc(proc, sizeof(BuiltinFn) * (p->nbuiltins + 1)));
  p->doubles = static_cast<double*>(proc_alloc(proc, sizeof(double) * (p->ndoubles + 1)));
  p->dll_names = static_cast<const char**>(proc_alloc(proc, sizeof(char*) * (p->ndlls + 1)));
  p->dlls = static_cast<oip**>(proc_alloc(proc, sizeof(oip*) * (p->ndlls + 1)));
  if (!p->symtab || !p->funtab || !p->builtins || !p->doubles || !p->dll_names || !p->dlls) {
    mul_kvs_error("No memory for object '%s'", o->name);
    return -1;
  }
  p->code = oic_section(o, KOBJ_SEC_CODE);
  p->code_size = oic_section_size(o, KOBJ_SEC_CODE);
  p->dll_names[0] = o->name;
  p->dlls[0] = p;
  for (int32_t i = 1; i < p->ndlls; ++i) p->dll_names[i] = o->used_dlls[i - 1];

  // Function table. Functions without a name are shown as "<%d>": their
  // texts are written into one block.
  char* numbered = nullptr;
  for (int32_t i = 0; i < p->nfun && !numbered; ++i)
    if (!o->function_names[i] || !((h.object_flags & KOBJ_DEBUG) || (o->functions[i].flags & SYM_EXTERN)))
      numbered = static_cast<char*>(proc_alloc_raw(proc, static_cast<size_t>(p->nfun) * 8));
  // "<i>" counted up with i: its digits in label[1 .. ndigits], then ">" and
  // the NUL (8 bytes hold "<65535>").
  char label[8] = {'<', '0', '>', '\0'};
  int ndigits = 1;
  for (int32_t i = 0; i < p->nfun; ++i) {
    if (i > 0) {
      int k = ndigits;
      while (k >= 1 && label[k] == '9') label[k--] = '0';
      if (k >= 1) {
        ++label[k];
      } else {  // 9.. became 0..: one digit more, 10..
        label[1] = '1';
        label[++ndigits] = '0';
        label[ndigits + 1] = '>';
        label[ndigits + 2] = '\0';
      }
    }
    const KobjFunctionRecord& r = o->functions[i];
    FunctionEntry& e = p->funtab[i];
    e = FunctionEntry{};
    e.position = i;
    e.flags = r.flags;
    e.hint = r.hint;
    if (!(r.flags & SYM_EXTERN) && r.ext_length < 0) {
      e.code = p->code + r.offset;
      e.owner = p;
    }
    if (o->function_names[i] && ((h.object_flags & KOBJ_DEBUG) || (r.flags & SYM_EXTERN))) {
      e.name = o->function_names[i];
    } else if (numbered) {
      std::memcpy(numbered + 8 * i, label, sizeof label);
      e.name = numbered + 8 * i;
    } else {
      e.name = "";
    }
  }
  p->funtab[p->nfun] = FunctionEntry{};
  if (!(h.object_flags & KOBJ_DEBUG)) {
    for (int32_t k = 0; k < o->prototype_count; ++k)
      for (const OicPrototype* proto = o->prototypes[k]; proto; proto = proto->next)
        if (proto->position >= 0 && proto->position < p->nfun) p->funtab[proto->position].name = proto->name;
  }
  if (h.object_flags & KOBJ_DEBUG) {
    Symbol sample{};
    p->names = creat_hash_tbl(proc, &sample, &sample.hash_next, &sample.name, 1999,
                              HASH_KEY_POINTER | HASH_CALLER_ALLOC, names_alloc);
  }

  // Symbols of the plain externals; every other record waits for its first use.
  std::vector<Symbol*> made;
  // count_extern comes from the file: a size hint only, never more than the records.
  const uint32_t hint =
      h.count_extern < static_cast<uint32_t>(p->nsym) ? h.count_extern : static_cast<uint32_t>(p->nsym);
  made.reserve(hint + static_cast<size_t>(count_extern_symbols()));
  pre_load_reset();
  for (int32_t i = 0; i < p->nsym; ++i) {
    size_t avail;
    const uint8_t* record = record_of(p, i, &avail);
    const int64_t flags = read_symbol_flag_from_core(record, avail, relno);
    if (flags < 0 || !plain_external(static_cast<uint32_t>(flags))) continue;
    const char* name = o->symbol_names[i] ? o->symbol_names[i] : "";
    Symbol* existing = main_object ? nullptr : sym_hash_find(proc, name);
    if (existing && (existing->flags & SYM_EXTERN)) {
      if (compare_ext_symbol_in_core(existing, record, avail, relno) != 0) {
        mul_kvs_error("Dynamic Link failure external symbol '%s' in DLL object '%s'", name, o->name);
        return -1;
      }
      p->symtab[i] = existing;
      continue;
    }
    Symbol* s = symbol_from_record(p, i, name);
    if (!s) return -1;
    if (std::strcmp(name, "spool.pr.line") == 0 && (s->flags & SYM_STRING) && !(s->flags & SYM_ARRAY)) s->length *= 10;
    sym_hash_link(proc, s);
    made.push_back(s);
    p->symtab[i] = s;
  }
  if (main_object) {
    const size_t before = made.size();
    made.resize(before + static_cast<size_t>(count_extern_symbols()));
    const int added = init_extern_ptr(proc, made.data() + before, count_extern_symbols());
    made.resize(before + static_cast<size_t>(added < 0 ? 0 : added));
  }
  if (alloc_made(p, made) < 0) return -1;
  if (main_object) fill_extern(proc);
  link_quick_access(main_object ? o->name : nullptr);

  // Built-in handlers, constants.
  for (int32_t i = 0; i < p->nbuiltins; ++i) p->builtins[i] = exec_builtin_for_loader(o->builtins[i]);
  p->strings = reinterpret_cast<const char*>(oic_section(o, KOBJ_SEC_STRINGS));
  p->strings_end = p->strings + oic_section_size(o, KOBJ_SEC_STRINGS);
  if (p->ndoubles > 0) std::memcpy(p->doubles, o->double_values, sizeof(double) * static_cast<size_t>(p->ndoubles));

  // Profiling counters, one per instruction.
  if (h.object_flags & (KOBJ_DEBUG | KOBJ_PROFILE)) {
    int32_t count = 0, lines = 0;
    for (size_t at = 0; at < p->code_size;) {
      const int64_t n = sizeof_instruction(p->code + at, p->code_size - at);
      if (n <= 0) break;  // the code does not decode further; count what does
      if (p->code[at] == OP_LINE) ++lines;
      ++count;
      at += static_cast<size_t>(n);
    }
    p->profile = static_cast<int32_t*>(proc_alloc(proc, sizeof(int32_t) * (count + 1)));
    p->nprofile = p->profile ? count : -1;
    p->nlines = lines;
  }
  if (main_object) kobj_set_current(p);
  // The debugger resolves its pending traces and stop-ins against it.
  if (mir_hooks().object_loaded != nullptr) mir_hooks().object_loaded(p);
  return 0;
}

int allocate_function_symbols(oip* p, int32_t position) {
  if (position < 0 || position >= p->nfun || !p->funtab[position].code) return -1;
  const FunctionEntry& e = p->funtab[position];
  KobjTrailer t;
  if (kobj_read_trailer(p->code, p->code_size, static_cast<uint32_t>(e.code - p->code), &t) < 0) return -1;
  const bool debug = (p->object->header.object_flags & KOBJ_DEBUG) != 0;
  const int relno = static_cast<int>(p->object->header.relno);
  if (tracelevel > 1) {
    std::fprintf(stderr, "\tallocating function arguments %d\n", t.arguments);
    std::fprintf(stderr, "\tallocating function locals %d\n", t.locals);
    std::fprintf(stderr, "\tallocating function externals %d\n", t.externals);
  }
  std::vector<Symbol*> made;
  pre_load_reset();
  const int total = t.arguments + t.locals + t.externals;
  for (int r = 0; r < total; ++r) {
    uint32_t slot = kobj_be16(t.refs + 2 * r);
    if (r < t.arguments) slot &= ~uint32_t{KOBJ_REF_BY_REFERENCE};
    if (slot >= static_cast<uint32_t>(p->nsym)) return -1;  // checked at load
    if (p->symtab[slot]) continue;                          // made before: "ext. used in object"
    const char* record_name = p->object->symbol_names[slot];
    Symbol* s = nullptr;
    uint32_t flags = 0;
    if (r >= t.arguments + t.locals) {
      size_t avail;
      const uint8_t* record = record_of(p, static_cast<int32_t>(slot), &avail);
      flags = static_cast<uint32_t>(read_symbol_flag_from_core(record, avail, relno));
      if (plain_external(flags)) {
        s = external_symbol(p, static_cast<int32_t>(slot), &made);
      } else if (flags & SYM_DD_NAME) {
        s = symbol_from_record(p, static_cast<int32_t>(slot), record_name);
        if (s) {
          Symbol* linked = mir_hooks().file_field_link ? mir_hooks().file_field_link(p->proc, s, s->name) : nullptr;
          if (!linked) {
            mul_kvs_error("Undefined symbol dd_name '%s'\n", s->name);
            return -1;
          }
          s = linked;
        }
      }
    }
    if (!s) {
      // A table's id variable keeps its name: the database built-ins find
      // the table by it.
      s = symbol_from_record(p, static_cast<int32_t>(slot), debug || (flags & SYM_TABLE) ? record_name : "");
      if (!s) return -1;
      if (debug) enter_name(p, s);
      made.push_back(s);
    }
    p->symtab[slot] = s;
  }
  return alloc_made(p, made);
}

OicPrototype* bin_dll_srch(oic* o, const char* name) {
  int low = 0, high = o ? o->prototype_count - 1 : -1;
  while (low <= high) {
    const int mid = (low + high) / 2;
    const int c = compare_names(name, o->prototypes[mid]->name);
    if (c == 0) {
      if (tracelevel > 1) std::fprintf(stderr, "dll search   : found %s in %s\n", name, o->name);
      return o->prototypes[mid];
    }
    if (c < 0)
      high = mid - 1;
    else
      low = mid + 1;
  }
  return nullptr;
}

int kobj_refuse_remote(const char* name) {
  if (!name || !std::strchr(name, '!')) return 0;
  char text[512];
  std::snprintf(text, sizeof text, "DLL object '%s' is on another host: objects of other hosts are not run", name);
  log_mesg("obj_process", __LINE__, "remote", 0, "%s", text);
  vm_display(3, "%s", text);
  return 1;
}

oip* load_dll(const char* name, int quiet) {
  proces_header* proc = cpu.proc;
  if (!proc) return nullptr;
  // Code of another host is never run: neither through load_dll nor
  // through the linking of a used DLL named host!name.
  if (kobj_refuse_remote(name)) return nullptr;
  if (oip* p = search_object_in_process(proc, name)) {
    ++p->use_count;
    return p;
  }
  if (mir_hooks().lib_permission && !mir_hooks().lib_permission(name)) {
    if (!quiet) mul_kvs_error("no permission for '%s'", name);
    return nullptr;
  }
  oic* o = search_object_in_core(name);
  KobjError e;
  if (!o) o = object_in_core(name, &e, quiet, quiet, 0);
  if (!o) return nullptr;
  oip* p = object_in_process(proc, o);
  if (!p) return nullptr;
  if (read_object_from_core(o, p) < 0) return nullptr;
  p->use_count = 1;
  return p;
}

int link_function(FunctionEntry* e) {
  oip* current = kobj_current();
  if (tracelevel > 1) std::fprintf(stderr, "link_function: looking for %s \n", e->name);
  bool found = e->code != nullptr && e->owner != nullptr;
  if (!found && current) {
    // STEP 1: attached DLLs with priority.
    for (DllLink* l = current->search; l && !found; l = l->next)
      if (l->priority) found = search_in(e, l->object, "STEP 1");
    // After load_dll with option 4: every object of the process, in order.
    if (!found && current->proc) {
      auto it = process_objects().find(current->proc);
      if (it != process_objects().end() && it->second.search_all)
        for (oip* o = it->second.first; o && !found; o = o->next) found = search_in(e, o, "ALL");
    }
    // STEP 2: the DLL the hint names.
    if (!found && e->hint > 0 && e->hint < current->ndlls) {
      if (!current->dlls[e->hint]) current->dlls[e->hint] = load_dll(current->dll_names[e->hint], 1);
      found = search_in(e, current->dlls[e->hint], "STEP 2");
    }
    // STEP 3: the used-DLL list from the object itself on.
    for (int32_t i = 0; i < current->ndlls && !found; ++i) {
      if (!current->dlls[i]) current->dlls[i] = load_dll(current->dll_names[i], 1);
      found = search_in(e, current->dlls[i], "STEP 3");
    }
    // STEP 4: attached DLLs without priority.
    for (DllLink* l = current->search; l && !found; l = l->next)
      if (!l->priority) found = search_in(e, l->object, "STEP 4");
  }
  if (!found) {
    mul_kvs_error("Dynamic Link failure function '%s'", e->name);
    return -1;
  }
  kobj_set_current(e->owner);
  if (tracelevel > 1)
    std::fprintf(stderr, "link_function: %s%s in object %s\n", "found function ", e->name, e->owner->name);
  return 0;
}

int compare_ext_symbol_in_core(Symbol* existing, const uint8_t* record, size_t avail, int relno) {
  KobjSymbolRecord rec;
  if (kobj_decode_symbol(record, avail, relno, &rec) < 0) return 1;
  uint32_t flags = rec.flags;
  if (!kobj_int::multibyte_locale()) flags &= ~SYM_VSS_STRING;
  if (flags & SYM_DD_NAME) return 0;
  const char* name = existing->name ? existing->name : "";
  constexpr uint32_t kCompared = 0x4117;
  if ((flags & kCompared) != (existing->flags & kCompared)) {
    char expected[256];
    std::snprintf(expected, sizeof expected, "%s", print_flags(existing->flags));
    kobj_int::warn("Load DLL: Incompatible types in link external '%s'", name);
    kobj_int::warn("Flags %s expected %s\n", print_flags(flags), expected);
    return 1;
  }
  int ndims = rec.ndims;
  const int bytes = (flags & SYM_VSS_STRING) ? max_char_bytes() : 1;
  if ((flags & SYM_ARRAY) && ndims > 0) rec.dims[ndims] *= static_cast<uint32_t>(bytes);
  if (!(flags & SYM_ARRAY) && (flags & SYM_STRING)) {
    rec.dims[1] *= static_cast<uint32_t>(bytes);
    if (std::strcmp(name, "spool.pr.line") == 0 && existing->length == 5000) return 0;
  }
  int32_t sizes[KOBJ_MAX_DIMS + 1];
  const int existing_dims = get_dims(existing, sizes);
  if (ndims != existing_dims) {
    kobj_int::warn("Load DLL: Incompatible array dimensions in link external '%s'", name);
    kobj_int::warn("No of array dimensions %d expected %d\n", ndims, existing_dims);
    return 1;
  }
  if ((flags & SYM_BASED) || ndims == 0) return 0;
  for (int d = ndims; d >= 1; --d) {
    if (static_cast<int64_t>(rec.dims[d]) != sizes[d - 1]) {
      kobj_int::warn("Load DLL: Incompatible array subscripts in link external '%s'", name);
      kobj_int::warn("Load DLL: Subscripts %d, source %d, external %d", d, static_cast<int>(rec.dims[d]),
                     static_cast<int>(sizes[d - 1]));
      return 1;
    }
  }
  return 0;
}
