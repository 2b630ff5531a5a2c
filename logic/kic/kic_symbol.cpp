// Compiler symbol tables: one hash table of names with same-name chains
// (lookups skip the locals of functions already compiled), the keyword records, the section lists of the object, the DLL list, the
// number lookups, the call graph and the where-used table.
#include "logic/kic/kic_symbol.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <map>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/mem/al_hash.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "logic/kic/kic_diag.h"

namespace {

// Pairs a spelling with its token kind. Keyword symbols point straight at these string literals
// instead of copying them, so the texts must live as long as the process.
struct Keyword {
  const char* name;
  int32_t kind;
};

// The 94 keywords and their token kinds.
const Keyword keywords[] = {
    {"default", K_DEFAULT},
    {"eq", K_EQ},
    {"ne", K_RELOP},
    {"ge", K_RELOP},
    {"gt", K_RELOP},
    {"le", K_RELOP},
    {"lt", K_RELOP},
    {"and", K_AND},
    {"at", K_AT},
    {"base", K_BASE},
    {"based", K_BASED},
    {"break", K_BREAK},
    {"bset", K_BSET},
    {"call", K_CALL},
    {"case", K_CASE},
    {"common", K_COMMON},
    {"const", K_CONST},
    {"continue", K_CONTINUE},
    {"dllusage", K_DLLUSAGE},
    {"enddllusage", K_ENDDLLUSAGE},
    {"functionusage", K_FUNCTIONUSAGE},
    {"endfunctionusage", K_ENDFUNCTIONUSAGE},
    {"dim", K_DIM},
    {"domain", K_DOMAIN},
    {"domainof", K_DOMAINOF},
    {"double", K_DOUBLE},
    {"else", K_ELSE},
    {"end", K_STOP},
    {"stop", K_STOP},
    {"endcase", K_ENDCASE},
    {"endfor", K_ENDFOR},
    {"endif", K_ENDIF},
    {"endselect", K_ENDSELECT},
    {"endwhile", K_ENDWHILE},
    {"etol", K_ETOL},
    {"extern", K_EXTERN},
    {"empty", K_EMPTY},
    {"fixed", K_FIXED},
    {"function", K_FUNCTION},
    {"for", K_FOR},
    {"global", K_GLOBAL},
    {"goto", K_GOTO},
    {"if", K_IF},
    {"in", K_IN},
    {"input", K_INPUT},
    {"long", K_LONG},
    {"ltoe", K_LTOE},
    {"mb", K_MULTIBYTE},
    {"multibyte", K_MULTIBYTE},
    {"not", K_NOT},
    {"on", K_ON},
    {"or", K_OR},
    {"print", K_PRINT},
    {"prompt", K_PROMPT},
    {"reference", K_REFERENCE},
    {"ref", K_REFERENCE},
    {"repeat", K_REPEAT},
    {"return", K_RETURN},
    {"select", K_SELECT},
    {"selectbind", K_SELECTBIND},
    {"selectdo", K_SELECTDO},
    {"selectempty", K_SELECTEMPTY},
    {"selecterror", K_SELECTERROR},
    {"selecteos", K_SELECTEOS},
    {"selectid", K_SELECTID},
    {"bindinput", K_BINDINPUT},
    {"update", K_UPDATE},
    {"updateempty", K_UPDATEEMPTY},
    {"updateerror", K_UPDATEERROR},
    {"endupdate", K_ENDUPDATE},
    {"delete", K_DELETE},
    {"deleteempty", K_DELETEEMPTY},
    {"deleteerror", K_DELETEERROR},
    {"enddelete", K_ENDDELETE},
    {"static", K_STATIC},
    {"step", K_STEP},
    {"string", K_STRING},
    {"table", K_TABLE},
    {"then", K_THEN},
    {"to", K_TO},
    {"until", K_UNTIL},
    {"void", K_VOID},
    {"wherebind", K_WHEREBIND},
    {"whereused", K_WHEREUSED},
    {"while", K_WHILE},
    {"__file__", K_T_FILE},
    {"__line__", K_T_LINE},
    {"__date__", K_T_DATE},
    {"__time__", K_T_TIME},
    {"__function__", K_T_FUNCTION},
    {"__object__", K_T_OBJECT},
    {"__enable_yacc_debug", K_ENABLE_DEBUG},
    {"__disable_yacc_debug", K_DISABLE_DEBUG},
    {"__extended_symbol", K_EXTENDED_SYMBOL},
};
// Stops the build when an entry is added or lost without the expected count being changed too.
static_assert(sizeof keywords / sizeof keywords[0] == 94, "94 keyword records");

// Null until init_symbol_table() runs; chain_head() then reports every name as unknown instead of
// searching.
HashTable* table = nullptr;
// A deque because appending at its end does not move existing elements: the chains, lists and call
// graph all hold raw pointers into it. Unlinked symbols stay in here too; only
// reset_symbol_table() frees them.
std::deque<kic_symbol> records;                  // every symbol of the process
std::deque<std::unique_ptr<char[]>> name_texts;  // names owned by their first record
// Holds the call edges and also the nodes of the first_refs and second_refs lists, which
// push_ref() allocates here. They are linked by address, so this must stay a container that does
// not move its elements.
std::deque<KicCall> calls;
std::deque<KicNode> nodes;
std::deque<KicDll> dlls;
// Borrowed from the caller of kic_set_dictionary() and left alone by both reset functions, so it
// has to outlive every domain lookup.
const KicDictionary* dictionary = nullptr;

// One list per section, linked through the symbol's single next_in_section field. A symbol can
// therefore be on one of these lists at a time; appending it to a second one would cut or cross
// the first.
KicList lists[KIC_LIST_COUNT];
// Pool offset for the next string; it only counts once last_string is set.
int32_t string_next_offset = 0;
kic_symbol* last_string = nullptr;
KicNode* idents_head = nullptr;
KicNode* idents_tail = nullptr;
KicNode* prototypes_head = nullptr;
KicNode* check_head = nullptr;
KicDll* dll_head = nullptr;
KicDll* dll_tail = nullptr;
uint16_t dll_count = 0;
kic_symbol* main_fn = nullptr;
kic_symbol* or_sym = nullptr;
kic_symbol* and_sym = nullptr;
std::vector<kic_symbol*> numbered[2];  // dump: variables, functions

// Each name's records form one chain in the table's order (next_in_chain,
// the head in the hash table) and, within it, the lookup chain
// (next_same_name, starting at the head's live_first) without the locals of
// functions whose body has ended. Without that, every lookup of a local
// name like "i" would walk the same-named locals of all earlier functions.
enum : int32_t { kNotLinked = 0, kLookup = 1, kRetired = 2 };  // kic_symbol::live
// Records by the scope they were linked under. Entries are not removed when a symbol is unlinked
// or moves to another scope, so readers must check the record's current state.
std::unordered_map<kic_symbol*, std::vector<kic_symbol*>> scope_members;
std::vector<kic_symbol*> ended_functions;  // leave the lookup chains at the next open

struct WhereUsed {
  std::string source, name;
  int kind;
  bool lang;
};
std::vector<WhereUsed> where_used;
std::map<std::tuple<std::string, std::string, int>, int> where_used_seen;  // entry index
bool where_used_on = false;

const char* save_name(const char* name) {
  size_t n = std::strlen(name);
  name_texts.emplace_back(new char[n + 1]);
  std::memcpy(name_texts.back().get(), name, n + 1);
  return name_texts.back().get();
}

// Allocates a record and stamps it with the current source and line, which warn_unused_symbols()
// later reports. The record has no name and is in no chain yet; the caller must set the name
// before linking, since the table is searched by it. The line is kept in 16 bits.
kic_symbol* make_record(kic_symbol* scope, uint32_t flags, int32_t kind, int32_t used, int32_t from_dll,
                        int32_t optional, int32_t declared) {
  records.emplace_back();
  kic_symbol* s = &records.back();
  *s = kic_symbol{};
  s->kind = kind;
  s->flags = flags;
  s->used = used;
  s->from_dll = from_dll;
  s->optional = optional;
  s->declared = declared;
  s->scope = scope;
  s->source = kic_state.source_name;
  s->line = static_cast<uint16_t>(kic_state.line);
  return s;
}

// First record of the name in table order. It may be a retired local, so ordinary lookups have to
// start at its live_first instead.
kic_symbol* chain_head(const char* name) {
  return table ? static_cast<kic_symbol*>(hash_search(table, name)) : nullptr;
}

// Symbols without a scope are left out: only locals are ever retired.
void note_member(kic_symbol* s) {
  if (s->scope) scope_members[s->scope].push_back(s);
}

// Links s into the name's chains right behind `behind` (same name).
void link_after(kic_symbol* head, kic_symbol* behind, kic_symbol* s) {
  // The table-order link is made in every case; what follows only decides whether and where
  // ordinary lookups see s.
  s->next_in_chain = behind->next_in_chain;
  behind->next_in_chain = s;
  // s then stays outside the table as well: its live mark is not set and it is not noted as a
  // member of its scope.
  if (!head || behind->live == kNotLinked) {  // behind a record outside the table
    s->next_same_name = behind->next_same_name;
    behind->next_same_name = s;
    return;
  }
  s->live = kLookup;
  kic_symbol* before = nullptr;  // the record lookups see just before s
  if (behind->live == kLookup) {
    before = behind;
  } else {
    // behind is retired, so the lookup chain has no link at that place. The walk finds the last
    // visible record in front of it: with H visible and R1, R2 retired, adding s behind R2 gives
    // the lookup chain H, s. behind must be in head's chain, or the walk runs off its end.
    for (kic_symbol* p = head; p != behind; p = p->next_in_chain)
      if (p->live == kLookup) before = p;
  }
  if (before) {
    s->next_same_name = before->next_same_name;
    before->next_same_name = s;
  } else {
    // Everything up to behind is retired, so s becomes the first record lookups see, even though
    // it is not the head of the table chain.
    s->next_same_name = head->live_first;
    head->live_first = s;
  }
  note_member(s);
}

// Makes s the head of its name's chains, in front of old_head (or alone).
void link_head(kic_symbol* s, kic_symbol* old_head) {
  // old_head must already be out of the hash table, which holds one entry per name. Its live_first
  // is taken over here, because only the head's copy is read or kept up to date.
  s->next_in_chain = old_head;
  s->next_same_name = old_head ? old_head->live_first : nullptr;
  s->live_first = s;
  s->live = kLookup;
  hash_link(table, s);
  note_member(s);
}

// Rebuilds the lookup chain from table order, which retiring does not disturb. With A visible, B
// retired and C visible, live_first becomes A and A links to C. If no record is visible,
// live_first ends up null.
void relink_lookup_chain(kic_symbol* head) {
  kic_symbol** at = &head->live_first;
  for (kic_symbol* p = head; p; p = p->next_in_chain)
    if (p->live == kLookup) {
      *at = p;
      // The next visible record is written into this one's link, so the retired records between
      // them are skipped.
      at = &p->next_same_name;
    }
  *at = nullptr;
}

// Takes s out of the lookup chain but leaves its table chain and its live mark alone. Callers
// change the mark afterwards; setting it first would make the test below return with s still
// linked.
void drop_from_lookup(kic_symbol* s) {
  kic_symbol* head = chain_head(s->name);
  if (!head || s->live != kLookup) return;
  if (head->live_first == s) {
    head->live_first = s->next_same_name;
  } else {
    for (kic_symbol* p = head->live_first; p; p = p->next_same_name)
      if (p->next_same_name == s) {
        p->next_same_name = s->next_same_name;
        break;
      }
  }
  s->next_same_name = nullptr;
}

// Hides the function's locals from ordinary lookups. They keep their place in the table chain, so
// a search with this function as scope still finds them, guided by the retired flag. The flag is
// set even for a function without locals.
void retire_function(kic_symbol* f) {
  f->retired = 1;
  auto it = scope_members.find(f);
  if (it == scope_members.end()) return;
  // The member list can hold records that have since moved to another scope or been unlinked;
  // those must not be retired with f.
  for (kic_symbol* s : it->second)
    if (s->scope == f && s->live == kLookup) {
      drop_from_lookup(s);
      s->live = kRetired;
    }
}

// Makes the retired locals visible again at their old places, since each name's lookup chain is
// rebuilt in table order. Records unlinked in the meantime are not marked retired and so stay out.
void revive_function(kic_symbol* f) {
  f->retired = 0;
  auto it = scope_members.find(f);
  if (it == scope_members.end()) return;
  for (kic_symbol* s : it->second)
    if (s->live == kRetired) {
      s->live = kLookup;
      if (kic_symbol* head = chain_head(s->name)) relink_lookup_chain(head);
    }
}

// s must not be on a list already: its next_in_section is overwritten, which would cut off
// whatever followed it there.
void append(KicList& list, kic_symbol* s) {
  if (list.tail)
    list.tail->next_in_section = s;
  else
    list.head = s;
  list.tail = s;
  s->next_in_section = nullptr;
}

// Depth-first walk over the call edges. The flag is set before descending, so recursion such as a
// calling b and b calling a ends. The caller must clear the flags first, or functions marked by an
// earlier walk are not entered again.
void mark_reached(kic_symbol* f) {
  if (f->reached) return;
  f->reached = 1;
  for (KicCall* c = f->calls; c; c = c->next) mark_reached(c->callee);
}

}  // namespace

void kic_set_dictionary(const KicDictionary* d) { dictionary = d; }
const KicDictionary* kic_dictionary() { return dictionary; }

HashTable* kic_hash_table() { return table; }

// Does nothing once the table exists, so repeated calls do not add the keywords twice.
void init_symbol_table() {
  if (table) return;
  // Only lends the addresses of its link and name fields, from which the hash table learns where
  // they lie within a record. It is not entered itself.
  kic_symbol sample{};
  table = creat_hash_tbl(nullptr, &sample, &sample.hash_link, &sample.name, 1024, HASH_KEY_POINTER, nullptr);
  if (!table) report_fatal("Can't create the symbol table.");
  for (const Keyword& k : keywords) {
    kic_symbol* s = make_record(nullptr, KIC_KEYWORD, k.kind, 0, 0, 0, 0);
    s->name = k.name;
    // Keywords belong to no source position, so the stamp from make_record() is taken back.
    s->source = nullptr;
    s->line = 0;
    if (k.kind == K_DEFAULT) s->flags |= KIC_LABEL_NAME;
    if (kic_symbol* first = chain_head(k.name))
      link_after(first, first, s);
    else
      link_head(s, nullptr);
  }
}

// Frees every symbol, so all kic_symbol pointers held elsewhere become invalid. The predefined
// functions are not recreated here; declare_predefined_functions() must run again afterwards.
void reset_symbol_table() {
  // The table links through fields inside the records, so it has to go before they are freed.
  // Setting it to null is what lets init_symbol_table() build a new one.
  if (table) clean_hash(table);
  table = nullptr;
  records.clear();
  name_texts.clear();
  scope_members.clear();
  ended_functions.clear();
  init_symbol_table();
  clear_symbol_lists();
}

// Empties the lists and frees the call, node and DLL records, but leaves the symbols in the table.
// Symbols that outlive this call keep their old numbers and pointers into the freed records, so
// their calls, references and DLL must not be followed afterwards.
void clear_symbol_lists() {
  for (KicList& l : lists) l = KicList{};
  string_next_offset = 0;
  last_string = nullptr;
  idents_head = idents_tail = nullptr;
  prototypes_head = nullptr;
  check_head = nullptr;
  dll_head = dll_tail = nullptr;
  dll_count = 0;
  main_fn = or_sym = and_sym = nullptr;
  numbered[0].clear();
  numbered[1].clear();
  where_used.clear();
  where_used_seen.clear();
  where_used_on = false;
  nodes.clear();
  dlls.clear();
  calls.clear();
}

void declare_predefined_functions() {
  if (kic_state.options & KIC_OPT_WHERE_USED) where_used_on = true;
  main_fn = new_symbol(nullptr, "main", 0x10000200, KIC_FUNCTION_NAME);
  kic_symbol* init = nullptr;
  if (kic_state.use_stdlib) init = new_symbol(nullptr, "__initialize_object", 0x10000200, KIC_FUNCTION_NAME);
  // PRINT and INPUT call these two built-ins with any number of values of
  // any type; a name beginning with "#" cannot be written in a source, so
  // the system header cannot declare them.
  for (const char* name : {"#input", "#output"}) {
    kic_symbol* f = new_symbol(nullptr, name, 0x30000200, KIC_FUNCTION_NAME, 0, 0, 1, 1);
    f->dims[1] = 255;
  }
  // Plain lookups that create nothing: the pointer is null when no global record of that kind
  // exists.
  or_sym = find_symbol_by_kind(nullptr, "or", KIC_OR);
  and_sym = find_symbol_by_kind(nullptr, "and", KIC_AND);
  // Numbers follow the order of these calls. With an empty function list main gets 0 and the
  // initializer, if wanted, gets 1.
  number_function(main_fn);
  if (init) {
    number_function(init);
    // The edge makes the initializer and everything it calls reachable from main in
    // has_unreachable_function().
    add_call(main_fn, init);
  }
}

kic_symbol* kic_main_function() { return main_fn; }
kic_symbol* kic_or_symbol() { return or_sym; }
kic_symbol* kic_and_symbol() { return and_sym; }

// ---- Lookup and creation --------------------------------------------------------

kic_symbol* first_symbol(const char* name) {
  kic_symbol* head = chain_head(name);
  return head ? head->live_first : nullptr;
}

namespace {
// A search for the locals of an ended function, or from a record out of the
// lookup chain, walks the whole chain.
bool whole_chain(const kic_symbol* from, const kic_symbol* scope) {
  // Records outside the lookup chain have no usable next_same_name, so a search starting from one
  // must follow next_in_chain.
  return (scope && scope->retired) || (from && from->live != kLookup);
}
kic_symbol* next_record(const kic_symbol* s, bool whole) { return whole ? s->next_in_chain : s->next_same_name; }
}  // namespace

// The test includes s itself, so to get the next match pass the successor of the last one. The
// scope must be equal: null finds globals only, and a local search does not fall back to them. One
// common bit with mask is enough.
kic_symbol* next_symbol_by_flags(kic_symbol* s, kic_symbol* scope, uint32_t mask) {
  const bool whole = whole_chain(s, scope);
  for (; s; s = next_record(s, whole))
    if (s->scope == scope && (s->flags & mask)) return s;
  return nullptr;
}

kic_symbol* next_symbol_by_kind(kic_symbol* s, kic_symbol* scope, int32_t kind) {
  // Decided once, from the starting record: following a different link halfway could skip or lose
  // records.
  const bool whole = whole_chain(s, scope);
  for (; s; s = next_record(s, whole))
    if (s->scope == scope && s->kind == kind) return s;
  return nullptr;
}

// The locals of a retired function are no longer reachable from live_first, so that search starts
// at the head of the table chain.
kic_symbol* find_symbol_by_flags(kic_symbol* scope, const char* name, uint32_t mask) {
  return next_symbol_by_flags(scope && scope->retired ? chain_head(name) : first_symbol(name), scope, mask);
}

kic_symbol* find_symbol_by_kind(kic_symbol* scope, const char* name, int32_t kind) {
  return next_symbol_by_kind(scope && scope->retired ? chain_head(name) : first_symbol(name), scope, kind);
}

// Only queues the function. Its locals stay visible to ordinary lookups until
// function_scope_opened() is next called, so code that still works on the finished function finds
// them. Queuing it twice has no effect.
void function_scope_ended(kic_symbol* f) {
  for (kic_symbol* g : ended_functions)
    if (g == f) return;
  ended_functions.push_back(f);
}

// Retires every queued function except f. With a and b queued and b opened again, a is retired
// while b keeps its locals and stays queued. A null f retires them all. If f had been retired
// earlier, its locals are brought back.
void function_scope_opened(kic_symbol* f) {
  bool still_ended = false;
  for (kic_symbol* g : ended_functions) {
    if (g == f)
      still_ended = true;
    else
      retire_function(g);
  }
  ended_functions.clear();
  if (still_ended) ended_functions.push_back(f);
  if (f && f->retired) revive_function(f);
}

// A known name shares the text of its first record. The new record goes right behind the head, so
// the hash table needs no change and newer records come before older ones: H, x1 becomes H, x2,
// x1.
kic_symbol* new_symbol(kic_symbol* scope, const char* name, uint32_t flags, int32_t kind, int32_t used,
                       int32_t from_dll, int32_t optional, int32_t declared) {
  kic_symbol* s = make_record(scope, flags, kind, used, from_dll, optional, declared);
  if (kic_symbol* first = chain_head(name)) {
    s->name = first->name;
    link_after(first, first, s);
  } else {
    s->name = save_name(name);
    link_head(s, nullptr);
  }
  return s;
}

// For callers to whom the order among same-named records matters. If behind is itself outside the
// table, the new record stays outside too and name lookups do not find it.
kic_symbol* new_symbol_behind(kic_symbol* behind, kic_symbol* scope, uint32_t flags, int32_t kind, int32_t used,
                              int32_t from_dll, int32_t optional, int32_t declared) {
  kic_symbol* s = make_record(scope, flags, kind, used, from_dll, optional, declared);
  s->name = behind->name;
  link_after(chain_head(behind->name), behind, s);
  return s;
}

// The symbol is invisible to lookups until link_symbol_first() or link_symbol_behind() enters it.
// Its name is set already, because both of them find the chain by it.
kic_symbol* new_loose_symbol(const char* name, uint32_t flags, int32_t kind) {
  kic_symbol* s = make_record(nullptr, flags, kind, 0, 0, 0, 0);
  kic_symbol* first = chain_head(name);
  s->name = first ? first->name : save_name(name);
  return s;
}

// s must not be linked yet. The old head leaves the hash table first, since only one record per
// name may stand there, and then follows s in the chain.
void link_symbol_first(kic_symbol* s) {
  kic_symbol* first = chain_head(s->name);
  if (first) hash_unlink(table, first);
  link_head(s, first);
}

void link_symbol_behind(kic_symbol* behind, kic_symbol* s) { link_after(chain_head(behind->name), behind, s); }

// Removes s from the table and the lookup chain but does not free it; the record can be linked
// again later.
void unlink_symbol(kic_symbol* s) {
  kic_symbol* first = chain_head(s->name);
  // Must come first: if s is the head, this moves its live_first on to the next visible record,
  // and that value is handed to the new head below.
  drop_from_lookup(s);
  if (first == s) {
    hash_unlink(table, s);
    if (kic_symbol* next = s->next_in_chain) {
      // The new head may be a retired record, so its own live_first cannot be assumed. With the
      // chain s, B retired, C visible, B becomes the head and its live_first is C.
      next->live_first = s->live_first;
      hash_link(table, next);
    }
  } else {
    for (kic_symbol* p = first; p; p = p->next_in_chain)
      if (p->next_in_chain == s) {
        p->next_in_chain = s->next_in_chain;
        break;
      }
  }
  s->next_in_chain = nullptr;
  s->next_same_name = nullptr;
  // This mark also keeps retire_function() and revive_function() from touching s, which is still
  // in its scope's member list.
  s->live = kNotLinked;
}

// Equal constants share one record, but only within a kind: the same text used as a string and as
// another constant gives two records.
kic_symbol* find_or_add_constant(const char* name, int32_t kind) {
  if (kic_symbol* s = find_symbol_by_kind(nullptr, name, kind)) return s;
  kic_symbol* s = new_symbol(nullptr, name, KIC_CONSTANT, kind);
  if (kind == KIC_STRING_CONST) {
    // A string constant is an array of one dimension whose length leaves out the terminator, so
    // "abc" gets 3.
    s->dim_count = 1;
    s->dims[0] = static_cast<int32_t>(std::strlen(name));
  }
  return s;
}

// The copy stands right behind the original. Number, offset and call lists are not copied.
// next_argument still points to the original's next argument, so a copied argument list has to be
// chained again with chain_argument().
kic_symbol* copy_symbol(kic_symbol* scope, kic_symbol* from) {
  if (!from) report_fatal("Null Pointer to copy_symbol().");
  kic_symbol* s = new_symbol_behind(from, scope, from->flags, from->kind, from->used, from->from_dll, from->optional,
                                    from->declared);
  s->dim_count = from->dim_count;
  std::memcpy(s->dims, from->dims, sizeof s->dims);
  s->next_argument = from->next_argument;
  s->domain = from->domain;
  return s;
}

kic_symbol* builtin_function(const char* name) {
  kic_symbol* f = find_symbol_by_kind(nullptr, name, KIC_FUNCTION_NAME);
  if (!f) report_fatal("Missing Prototype of built in function '%s'", name);
  // Built-ins enter their section on first use, so the list holds only those needed. The used mark
  // set by number_builtin() prevents a second append, which would break the list.
  if (!f->used) number_builtin(f);
  return f;
}

// ---- Domains ---------------------------------------------------------------------

uint32_t kic_conv_to_symflag(int32_t type) {
  switch (type) {
    case 1:
    case 2:
    case 3:
    case 7:
    case 8:
    case 9:
    case 10: return KIC_LONG;
    case 4:
    case 5: return KIC_DOUBLE;
    case 6: return KIC_STRING;
    case 11: return KIC_ENUM;
    case 12: return KIC_BITSET;
    case 13: return KIC_COMBINED;
    case 14: return static_cast<uint32_t>(KIC_STRING) | KIC_VSS_STRING;
    default: return 0;
  }
}

uint32_t kic_symflag_of_domain(const KicDomain* d) { return d ? kic_conv_to_symflag(d->type) : 0; }

// A column deeper than 1 is an array of its base type; a null column gives no flags.
uint32_t kic_symflag_of_column(const KicColumn* c) {
  if (!c) return 0;
  return kic_conv_to_symflag(c->type) | (c->depth > 1 ? uint32_t{KIC_ARRAY} : 0u);
}

const KicDomain* find_domain(const char* name) {
  if (!dictionary || !dictionary->dddomain) return nullptr;
  // Tried before any list is read, so a domain already known costs no reading.
  if (const KicDomain* d = dictionary->dddomain(name)) return d;
  if (dictionary->read_domain_list) {
    char package[3];
    // The first two characters select the list to read: "tcmcs" gives "tc". A one-character name
    // is padded with a blank in front. The precision keeps the result within the three bytes.
    std::snprintf(package, sizeof package, "%2.2s", name);
    dictionary->read_domain_list(package);
  }
  return dictionary->dddomain(name);
}

// Turns s into a domain symbol and returns 1, also when it already is one. On failure the error is
// reported, 0 is returned and s is unchanged, because both checks come before the first write.
int attach_domain(kic_symbol* s) {
  if (s->flags & KIC_DOMA) return 1;
  const KicDomain* d = find_domain(s->name);
  if (!d) {
    report_error("Domain '%s' not found in data dictionary.", s->name);
    report_error("Possible missing declaration of table or missing program domain");
    return 0;
  }
  uint32_t type = kic_symflag_of_domain(d);
  if (type & KIC_COMBINED) {
    report_error("Use of COMBINED type domain '%s' not allowed.", s->name);
    return 0;
  }
  // Replaces the flags instead of adding to them; whatever s had before is gone.
  s->flags = type | KIC_DOMA;
  if (type & KIC_STRING) s->dims[0] = d->length;
  s->domain = d;
  return 1;
}

// ---- Lists -------------------------------------------------------------------------

KicList* kic_list(KicListId id) { return &lists[id]; }

void number_variable(kic_symbol* s) {
  KicList& l = lists[KIC_VARIABLES];
  // Stops when the next number would be 32768, so 0 to 32767 are the numbers handed out.
  if (l.count > 0 && l.count - 1 >= 32767) report_fatal("%s: Too many symbols (maximum = 32767)", s->name);
  s->number = static_cast<uint16_t>(l.count++);
  s->used = 1;
  append(l, s);
}

void number_function(kic_symbol* s) {
  s->number = static_cast<uint16_t>(lists[KIC_FUNCTIONS].count++);
  s->used = 1;
  append(lists[KIC_FUNCTIONS], s);
}

void number_builtin(kic_symbol* s) {
  s->number = static_cast<uint16_t>(lists[KIC_BUILTINS].count++);
  s->used = 1;
  append(lists[KIC_BUILTINS], s);
}

// Gives each string its place in the pool, with 3 bytes on top of the length. Starting from an
// empty list, "ab" is at 0, "xyz" at 0 + 2 + 3 = 5, and the next string at 5 + 3 + 3 = 11.
// string_by_offset() finds only these starting offsets.
void number_string(kic_symbol* s) {
  s->number = static_cast<uint16_t>(lists[KIC_STRINGS].count++);
  s->used = 1;
  s->offset = last_string ? string_next_offset : 0;
  string_next_offset = s->offset + static_cast<int32_t>(std::strlen(s->name)) + 3;
  last_string = s;
  append(lists[KIC_STRINGS], s);
}

void number_double(kic_symbol* s) {
  s->number = static_cast<uint16_t>(lists[KIC_DOUBLES].count++);
  s->used = 1;
  append(lists[KIC_DOUBLES], s);
}

void number_domain(kic_symbol* s) {
  // Counts before assigning, so domains start at 1, unlike the other sections, which start at 0.
  s->number = static_cast<uint16_t>(++lists[KIC_DOMAINS].count);
  append(lists[KIC_DOMAINS], s);
}

// Does not set used, unlike most of its neighbours: numbering a label is no use of it, and
// warn_unused_symbols() relies on the difference.
void number_label(kic_symbol* s) {
  s->number = static_cast<uint16_t>(lists[KIC_LABELS].count++);
  append(lists[KIC_LABELS], s);
}

// Lets label numbers start at 0 again. The label symbols stay in the table, where
// warn_unused_symbols() still finds them.
void clear_labels() { lists[KIC_LABELS] = KicList{}; }

// Keeps the order of the calls and does not look for duplicates.
KicNode* add_ident(const char* text) {
  nodes.emplace_back();
  KicNode* n = &nodes.back();
  n->text = text;
  if (idents_tail)
    idents_tail->next = n;
  else
    idents_head = n;
  idents_tail = n;
  return n;
}

KicNode* add_ident_text(const char* text) { return add_ident(text); }
KicNode* kic_idents() { return idents_head; }

KicNode* add_prototype_sorted(kic_symbol* s, const char* description) {
  nodes.emplace_back();
  KicNode* n = &nodes.back();
  n->symbol = s;
  n->text = s->name;
  if (description) n->description = description;
  // Walks the links rather than the nodes, so inserting in front of the first node needs no
  // special case. The comparison passes over equal names, so prototypes with the same name keep
  // the order in which they were added.
  KicNode** at = &prototypes_head;
  while (*at && compare_bytes((*at)->text.c_str(), s->name) <= 0) at = &(*at)->next;
  n->next = *at;
  *at = n;
  return n;
}

KicNode* kic_prototypes() { return prototypes_head; }

// Registers a function that has_unreachable_function() must find reachable from main. The newest
// comes first.
KicNode* add_check_function(kic_symbol* s) {
  nodes.emplace_back();
  KicNode* n = &nodes.back();
  n->symbol = s;
  n->next = check_head;
  check_head = n;
  return n;
}

// Arguments must be chained from first to last: each call ends the list at the new argument, and
// previous is the one added before it.
void chain_argument(kic_symbol* scope, kic_symbol* previous, kic_symbol* argument) {
  // The argument was noted under its old scope when it was linked. Without this entry
  // retire_function() would not find it among the new function's locals.
  if (argument->scope != scope && scope) scope_members[scope].push_back(argument);
  argument->scope = scope;
  argument->next_argument = nullptr;
  if (previous) previous->next_argument = argument;
}

namespace {
// Prepends, so the newest reference comes first and repeated references are kept. The list head is
// an untyped pointer in the symbol, but what it points to is a KicCall.
void push_ref(void** list, kic_symbol* v) {
  calls.push_back(KicCall{v, static_cast<KicCall*>(*list)});
  *list = &calls.back();
}
}  // namespace

void add_used_symbol(kic_symbol* f, kic_symbol* v) { push_ref(&f->first_refs, v); }
void add_used_symbol2(kic_symbol* f, kic_symbol* v) { push_ref(&f->second_refs, v); }

// ---- DLLs and number lookups ------------------------------------------------------

KicDll* add_dll_list(const char* name) {
  // A missing name is reported and gives null, so callers must be ready for that.
  if (!name || !*name) {
    report_error("add_dll_list");
    return nullptr;
  }
  for (KicDll* d = dll_head; d; d = d->next)
    if (d->name == name) return d;
  dlls.emplace_back();
  KicDll* d = &dlls.back();
  d->name = name;
  // Numbers start at 1; dll_by_number() takes 0 to mean no DLL.
  d->number = ++dll_count;
  if (dll_tail)
    dll_tail->next = d;
  else
    dll_head = d;
  dll_tail = d;
  return d;
}

KicDll* kic_dll_list() { return dll_head; }

// Walks the whole section, and a number that is not in it is a fatal error.
kic_symbol* symbol_by_number(int32_t number, KicListId list) {
  for (kic_symbol* s = lists[list].head; s; s = s->next_in_section)
    if (s->number == number) return s;
  report_fatal("Symbol number '%d' not found.", number);
}

// Sizes the tables for a dump and empties every slot. Call it before enter_numbered(), which
// ignores numbers beyond these sizes.
void alloc_number_tables(int32_t symbols, int32_t functions) {
  numbered[0].assign(symbols > 0 ? symbols : 0, nullptr);
  numbered[1].assign(functions > 0 ? functions : 0, nullptr);
}

void enter_numbered(KicListId list, int32_t number, kic_symbol* s) {
  // Functions have their own table; any other list id lands in the one for variables.
  auto& t = numbered[list == KIC_FUNCTIONS ? 1 : 0];
  if (number >= 0 && static_cast<size_t>(number) < t.size()) t[number] = s;
}

// The lenient lookup: an empty slot or a number out of range gives null, where
// symbol_by_number_fast() stops with an error.
kic_symbol* numbered_symbol(KicListId list, int32_t number) {
  auto& t = numbered[list == KIC_FUNCTIONS ? 1 : 0];
  return number >= 0 && static_cast<size_t>(number) < t.size() ? t[number] : nullptr;
}

kic_symbol* symbol_by_number_fast(int32_t number, KicListId list) {
  // In a dump, variables and functions come from the tables filled by enter_numbered(), not from
  // the section lists. Other sections take the list walk below even then.
  if (kic_state.dump_options && (list == KIC_VARIABLES || list == KIC_FUNCTIONS)) {
    auto& t = numbered[list == KIC_FUNCTIONS ? 1 : 0];
    if (number >= 0 && static_cast<size_t>(number) < t.size() && t[number]) return t[number];
    report_fatal("Symbol number '%d' not found.", number);
  }
  return symbol_by_number(number, list);
}

kic_symbol* string_by_offset(int32_t offset) {
  for (kic_symbol* s = lists[KIC_STRINGS].head; s; s = s->next_in_section)
    if (s->offset == offset) return s;
  report_fatal("String with offset '%d' not found.", offset);
}

KicDll* dll_by_number(uint32_t number) {
  if (number == 0) return nullptr;
  for (KicDll* d = dll_head; d; d = d->next)
    if (d->number == number) return d;
  report_fatal("DLL with number '%u' not found.", number);
}

kic_symbol* symbol_by_offset(int32_t offset) {
  // Functions not marked used are skipped, so their offset cannot match by accident.
  for (kic_symbol* s = lists[KIC_FUNCTIONS].head; s; s = s->next_in_section)
    if (s->used && s->offset == offset) return s;
  // A dump gets null for an unknown offset and has to handle it; otherwise it is fatal.
  if (kic_state.dump_options) return nullptr;
  report_fatal("Function with offset '%d' not found.", offset);
}

// ---- Calls, unused symbols, listing -------------------------------------------------

void add_call(kic_symbol* caller, kic_symbol* callee) {
  // Functions flagged KIC_GLOBAL get no edge, so the reachability walk does not pass through them.
  if (callee->flags & KIC_GLOBAL) return;
  // Prepended without a check for duplicates; a second edge to the same callee costs little, since
  // mark_reached() returns at once for it.
  calls.push_back(KicCall{callee, caller->calls});
  caller->calls = &calls.back();
  if (callee->dll) note_where_used(callee->dll->name.c_str(), KIC_WU_DLL);
}

// True when some function registered with add_check_function() cannot be reached from main through
// the recorded calls. Without a main, one registered function is enough for true.
bool has_unreachable_function() {
  for (kic_symbol* f = lists[KIC_FUNCTIONS].head; f; f = f->next_in_section) f->reached = 0;
  // Registered functions need not be in the function section, so their flags are cleared
  // separately.
  for (KicNode* n = check_head; n; n = n->next) n->symbol->reached = 0;
  if (main_fn) mark_reached(main_fn);
  for (KicNode* n = check_head; n; n = n->next)
    if (!n->symbol->reached) return true;
  return false;
}

void warn_unused_symbols() {
  // The warnings take their position from kic_state, which is pointed at each symbol's declaration
  // for the moment and must be restored at the end.
  const char* saved_source = kic_state.source_name;
  int saved_line = kic_state.line;
  int32_t bucket = 0;
  for (void* r = hash_seq(table, nullptr, &bucket); r; r = hash_seq(table, r, &bucket)) {
    // The hash walk yields one record per name; the others hang on its table chain. next_same_name
    // would miss the locals of ended functions.
    for (kic_symbol* s = static_cast<kic_symbol*>(r); s; s = s->next_in_chain) {
      if (!s->declared || s->used || (s->flags & KIC_GLOBAL) || s->from_dll) continue;
      // Passes over the symbols of a function that is not itself marked declared.
      if (s->scope && !s->scope->declared) continue;
      kic_state.source_name = s->source;
      kic_state.line = s->line;
      if (s->kind == KIC_FUNCTION_NAME)
        report_warning(2, "Function '%s' never used.", s->name);
      else if (s->kind == KIC_LABEL)
        report_warning(1, "Label '%s' declared but never used.", s->name);
      else
        report_warning(1, "'%s' declared but never used.", s->name);
    }
  }
  kic_state.source_name = saved_source;
  kic_state.line = saved_line;
}

// Each name brings its own leading bar and the first one is cut at the end: a used long array
// gives "|LONG|ARRAY|USED" and returns "LONG|ARRAY|USED". No flags and no marks give an empty
// string.
std::string flag_names(uint32_t flags, int32_t used, int32_t declared, int32_t optional, int32_t from_dll) {
  struct Name {
    uint32_t bit;
    const char* text;
  };
  // Bits in the listing's order; the four marks stand between them.
  static const Name before_marks[] = {
      {KIC_LONG, "|LONG"},         {KIC_DOUBLE, "|DOUBLE"},         {KIC_STRING, "|STRING"},
      {KIC_EXTERN, "|EXTERN"},     {KIC_ARRAY, "|ARRAY"},           {KIC_FIXED, "|FIXED"},
      {KIC_BASED, "|BASED"},       {KIC_VSS_STRING, "|VSS_STRING"}, {KIC_COMMON, "|COMMON"},
      {KIC_FUNCTION, "|FUNCTION"}, {KIC_DD_NAME, "|DD_NAME"},       {KIC_CONSTANT, "|CONSTANT"},
      {KIC_KEYWORD, "|KEYWORD"},   {KIC_COMBINED, "|COMBINED"},     {KIC_BOOL, "|BOOL"},
      {KIC_MACRO_FLAG, "|MACRO"}};
  static const Name after_used[] = {{KIC_TABLE, "|TABLE"}, {KIC_DOMA, "|DOMA"},     {KIC_STATIC, "|STATIC"},
                                    {KIC_ENUM, "|ENUM"},   {KIC_BITSET, "|BITSET"}, {KIC_LABEL_NAME, "|LABEL_NAME"}};
  static const Name last[] = {{KIC_WHERE_USED, "|WHERE_USED"},
                              {KIC_REF_ARG, "|REF_ARG"},
                              {KIC_GLOBAL, "|GLOBAL"},
                              {KIC_CONST_ARG, "|CONST_ARG"}};
  std::string out;
  for (const Name& n : before_marks)
    if (flags & n.bit) out += n.text;
  if (used) out += "|USED";
  if (declared) out += "|DECLARED";
  for (const Name& n : after_used)
    if (flags & n.bit) out += n.text;
  if (optional) out += "|OPTIONAL";
  if (from_dll) out += "|REF_TO_DLL";
  for (const Name& n : last)
    if (flags & n.bit) out += n.text;
  return out.empty() ? out : out.substr(1);
}

void print_symbol_table() {
  std::printf("\nSYMBOLTABLE\n-----------\n");
  std::printf("%-20s %3s %3s %4s %3s %3s %3s %3s %11s  %s\n", "naam", "tok", "sym", "dims", "[0]", "[1]", "[2]", "[3]",
              "flags   ", "function");
  std::printf("%s\n", std::string(80, '-').c_str());
  int32_t bucket = 0;
  for (void* r = hash_seq(table, nullptr, &bucket); r; r = hash_seq(table, r, &bucket)) {
    for (kic_symbol* s = static_cast<kic_symbol*>(r); s; s = s->next_in_chain) {
      if (s->flags & KIC_KEYWORD) continue;
      // Locals are listed whatever their number. A symbol without a scope, or one flagged
      // KIC_GLOBAL, needs a number other than 0.
      bool shown = (s->scope && !(s->flags & KIC_GLOBAL)) || s->number != 0;
      if (shown) print_symbol_row(s);
    }
  }
}

void print_symbol_row(const kic_symbol* s) {
  std::printf("%-20s %3d %3d %3d %3d %3d %3d %3d  %012o %s\n", s->name, s->kind, s->number, s->dim_count, s->dims[0],
              s->dims[1], s->dims[2], s->dims[3], s->flags, s->scope ? s->scope->name : "GLOBAL");
}

// ---- Where-used ----------------------------------------------------------------------

int note_where_used(const char* name, int kind) {
  // Kind n is switched on by bit n - 1, so kind 3 tests bit 2. The range check comes first because
  // it keeps the shift between 0 and 31. A kind that is off gives -1.
  if (kind < 1 || kind > 32 || !((kic_state.where_used_kinds >> (kind - 1)) & 1u)) return -1;
  std::string n = name ? name : "";
  // A nine-character table name loses its leading "t", so "ttcibd001" is noted as "tcibd001".
  if (kind == KIC_WU_TABLE && n.size() == 9 && n[0] == 't') n.erase(0, 1);
  std::string source = kic_state.source_name ? kic_state.source_name : "";
  auto key = std::make_tuple(source, n, kind);
  // Each combination of source, name and kind is noted once. A repeat returns the first entry's
  // index, so the caller can still mark it.
  if (auto seen = where_used_seen.find(key); seen != where_used_seen.end()) return seen->second;
  if (std::strncmp(al_basename(source.c_str()), "kic_global", 4) == 0) return -1;
  // The index stays valid as later entries are appended, until clear_symbol_lists() empties the
  // table.
  const int entry = static_cast<int>(where_used.size());
  where_used_seen.emplace(key, entry);
  where_used.push_back(WhereUsed{source, n, kind, false});
  return entry;
}

// Takes the result of note_where_used() directly: -1, for a use that was not noted, is ignored.
void mark_where_used_language(int entry) {
  if (entry >= 0 && static_cast<size_t>(entry) < where_used.size()) where_used[static_cast<size_t>(entry)].lang = true;
}

void note_where_used_text(const char* name, int kind) {
  std::string copy = name ? name : "";
  note_where_used(copy.c_str(), kind);
}

void note_dll_where_used() {
  // DLLs that add_call() already noted for the same source are not entered again.
  for (KicDll* d = dll_head; d; d = d->next) note_where_used(d->name.c_str(), KIC_WU_DLL);
}

void write_where_used() {
  if (kic_state.where_used_file.empty()) {
    report_error("No where used output file specified (-f <file>)");
    return;
  }
  AlStream* out = kelo_sopen(kic_state.where_used_file.c_str(), "w");
  if (!out) {
    std::perror(kic_state.where_used_file.c_str());
    return;
  }
  // Entries of kind 1 are written first, then the rest in the order they were noted. Entries with
  // an empty name are left out of both passes.
  for (const WhereUsed& w : where_used)
    if (w.kind == 1 && !w.name.empty()) stream_printf(out, "%s|%d|%s\n", w.source.c_str(), 1, w.name.c_str());
  // Only these lines can end in "|lang"; a language mark on an entry of kind 1 is not written.
  for (const WhereUsed& w : where_used)
    if (w.kind != 1 && !w.name.empty())
      stream_printf(out, "%s|%d|%s%s\n", w.source.c_str(), w.kind, w.name.c_str(), w.lang ? "|lang" : "");
  sclose(out);
}
