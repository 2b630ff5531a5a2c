// Symbol tables of the application-language compiler: the symbol record, the
// one hash table of every name (keywords, variables, functions, labels,
// constants, macros, domains), the section lists that become the object's
// sections, the DLL list and the where-used table.
#pragma once

#include <cstdint>
#include <string>

#include "logic/kic/kic_tokens.h"
#include "logic/mir/mir/obj/kobj_format.h"

struct HashTable;

// Token kinds of symbols, shared with the scanner and the parser.
enum KicKind : int32_t {
  KIC_EOF = 0,
  KIC_ERROR_TOKEN = 256,
  KIC_IDENTIFIER = K_IDENTIFIER,  // variable or argument
  KIC_ELSE = K_ELSE,
  KIC_QUESTION = K_QUESTION,
  KIC_COLON = K_COLON,
  KIC_LBRACE = K_LBRACE,
  KIC_RBRACE = K_RBRACE,
  KIC_LPAREN = K_LPAREN,
  KIC_RPAREN = K_RPAREN,
  KIC_LBRACKET = K_LBRACKET,
  KIC_RBRACKET = K_RBRACKET,
  KIC_SEMICOLON = K_SEMICOLON,
  KIC_COMMA = K_COMMA,
  KIC_OR = K_OR,
  KIC_AND = K_AND,
  KIC_NOT = K_NOT,
  KIC_EQ = K_EQ,
  KIC_RELOP = K_RELOP,
  KIC_IN = K_IN,
  KIC_ADDOP = K_ADDOP,
  KIC_CONCAT = K_CONCAT,
  KIC_MULOP = K_MULOP,
  KIC_END_OF_LINE = K_END_OF_LINE,
  KIC_LABEL = K_LABEL,
  KIC_LINE_DIRECTIVE = K_LINE_DIRECTIVE,
  KIC_LONG_CONST = K_LONG_CONST,
  KIC_DOUBLE_CONST = K_DOUBLE_CONST,
  KIC_STRING_CONST = K_STRING_CONST,
  KIC_DOMAIN_NAME = K_DOMAIN_NAME,
  KIC_FUNCTION_NAME = K_FUNCTION_NAME,
  KIC_ILLEGAL_CHAR = K_ILLEGAL_CHAR,
  KIC_MACRO = 329,
  KIC_ENUM_CONSTANT = K_ENUM_CONSTANT,
  KIC_IDENT_DIRECTIVE = K_IDENT_DIRECTIVE,
  KIC_ELLIPSIS = K_ELLIPSIS,
  KIC_INCLUDED = 343,  // name of an include file already read
  KIC_EXTENDED_SYMBOL = K_EXTENDED_SYMBOL,
};

// Symbol flags. The bits that objects store (EXTERN 0x8, BASED 0x40,
// VSS_STRING 0x80, COMMON 0x100, FUNCTION 0x200, DD_NAME 0x400, TABLE
// 0x40000, WHERE_USED 0x4000000, REF_ARG 0x8000000, CONST_ARG 0x40000000)
// come with the object format as KIC_*; the others are the compiler's own.
// Plain constants, not an enumeration, so that the two groups mix in one
// flag word without converting between enumeration types.
inline constexpr uint32_t KIC_LONG = 0x1;
inline constexpr uint32_t KIC_DOUBLE = 0x2;
inline constexpr uint32_t KIC_STRING = 0x4;
inline constexpr uint32_t KIC_ARRAY = 0x10;
inline constexpr uint32_t KIC_FIXED = 0x20;
inline constexpr uint32_t KIC_KEYWORD = 0x800;
inline constexpr uint32_t KIC_COMBINED = 0x1000;
inline constexpr uint32_t KIC_CONSTANT = 0x2000;
inline constexpr uint32_t KIC_BOOL = 0x4000;
inline constexpr uint32_t KIC_MACRO_FLAG = 0x8000;
inline constexpr uint32_t KIC_EXT_SYM = 0x20000;
inline constexpr uint32_t KIC_DOMA = 0x80000;
inline constexpr uint32_t KIC_STATIC = 0x100000;
inline constexpr uint32_t KIC_ENUM = 0x200000;
inline constexpr uint32_t KIC_BITSET = 0x400000;
inline constexpr uint32_t KIC_LABEL_NAME = 0x800000;
inline constexpr uint32_t KIC_IDENT_NAME = 0x10000000;
inline constexpr uint32_t KIC_GLOBAL = 0x20000000;

// A data-dictionary domain as the compiler sees it (the dictionary's own
// record stays behind `dd`).
struct KicDomain {
  const char* name;
  int32_t type;    // dictionary type 1 to 14
  int32_t length;  // length of strings
  const void* dd;  // the dictionary's record, when there is one
};

// A data-dictionary column as the compiler sees it.
struct KicColumn {
  const char* name;
  int32_t type;    // dictionary type 1 to 14
  int32_t length;  // bytes of a string column (all its elements)
  int32_t depth;   // array depth, 1 for a plain column
  const KicDomain* domain;
};

// The compiler's window on the data dictionary, installed by the program.
struct KicDictionary {
  const KicDomain* (*dddomain)(const char* name);     // null when unknown
  int (*read_domain_list)(const char* package_code);  // loads a package's domains
  const KicColumn* (*ddcolumn)(const char* name);     // null when unknown
  // The domain owning an enumerate constant ("pk.colour.red") and its value.
  const KicDomain* (*dddomain_from_enum_keyw)(const char* name, int32_t* value);
  // Reads a table's dictionary entry (the name without its leading "t"):
  // 0, or -1 when it cannot be read. Null: tables are not checked.
  int (*read_table)(const char* table_name);
};
void kic_set_dictionary(const KicDictionary* dictionary);
const KicDictionary* kic_dictionary();

struct KicDll;
struct KicMacroPart;

struct kic_symbol {
  int32_t kind;
  const char* name;
  uint16_t number;
  uint16_t where_used_kind;
  uint16_t dim_count;
  int32_t dims[4];
  uint32_t flags;
  int32_t used;
  int32_t from_dll;
  int32_t optional;
  int32_t declared;
  const KicDomain* domain;
  KicMacroPart* body;  // macros: the body (text or parts)
  const char* source;
  uint16_t line;
  int32_t offset;
  kic_symbol* scope;
  kic_symbol* next_argument;
  void* second_refs;  // functions: local variables (objects: description text)
  void* first_refs;   // functions: global variables referenced
  KicDll* dll;        // functions taken from a DLL
  kic_symbol* next_in_section;
  kic_symbol* hash_link;
  // The next record of the name that lookups see: the locals of functions
  // whose body has ended are left out of this chain, so a lookup walks only
  // the globals and the locals of the function being compiled.
  kic_symbol* next_same_name;
  kic_symbol* next_in_chain;  // the next record of the name, ended functions' locals too
  kic_symbol* live_first;     // head of the chain (hash entry): first record lookups see
  int32_t live;               // in the lookup chain
  int32_t retired;            // functions: the locals are out of the lookup chains
  struct KicCall* calls;    // functions: the functions this one calls
  int32_t reached;          // reachability mark
  int32_t coded;            // functions: the body has been compiled
  int32_t no_warnings;      // file symbols: "#pragma nowarnings"
  const char* description;  // functions read from an object
};

struct KicCall {
  kic_symbol* callee;
  KicCall* next;
};

// A section list: head, tail and the last number given.
struct KicList {
  kic_symbol* head = nullptr;
  kic_symbol* tail = nullptr;
  int32_t count = 0;
};

struct KicNode {  // identifiers, prototypes, check-functions
  std::string text;
  kic_symbol* symbol = nullptr;
  std::string description;
  KicNode* next = nullptr;
};

struct KicDll {
  std::string name;
  int32_t read = 0;
  uint16_t number = 0;
  KicDll* next = nullptr;
};

// ---- Tables -------------------------------------------------------------------

// Creates the hash table and links the 94 keywords (once per process).
void init_symbol_table();
// Clears the lists, the DLL list and the where-used table of a compilation.
void clear_symbol_lists();
// Drops every symbol and starts again from the keywords (a new compilation
// in the same process, tests).
void reset_symbol_table();
HashTable* kic_hash_table();

// Declares "main", "__initialize_object" (standard library in use) and the
// built-ins "#input" and "#output" that PRINT and INPUT call.
void declare_predefined_functions();
kic_symbol* kic_main_function();
kic_symbol* kic_or_symbol();
kic_symbol* kic_and_symbol();

// ---- Lookup and creation --------------------------------------------------------

kic_symbol* first_symbol(const char* name);  // head of the name's chain
kic_symbol* find_symbol_by_flags(kic_symbol* scope, const char* name, uint32_t mask);
kic_symbol* find_symbol_by_kind(kic_symbol* scope, const char* name, int32_t kind);
kic_symbol* next_symbol_by_flags(kic_symbol* from, kic_symbol* scope, uint32_t mask);
kic_symbol* next_symbol_by_kind(kic_symbol* from, kic_symbol* scope, int32_t kind);
kic_symbol* new_symbol(kic_symbol* scope, const char* name, uint32_t flags, int32_t kind, int32_t used = 0,
                       int32_t from_dll = 0, int32_t optional = 0, int32_t declared = 0);
kic_symbol* new_symbol_behind(kic_symbol* behind, kic_symbol* scope, uint32_t flags, int32_t kind, int32_t used = 0,
                              int32_t from_dll = 0, int32_t optional = 0, int32_t declared = 0);
// A record that is not in the hash table (operators, macro candidates).
kic_symbol* new_loose_symbol(const char* name, uint32_t flags, int32_t kind);
kic_symbol* find_or_add_constant(const char* name, int32_t kind);
kic_symbol* copy_symbol(kic_symbol* scope, kic_symbol* symbol);
kic_symbol* builtin_function(const char* name);
// A function's body has ended: its locals leave the lookup chains when the
// next function's head or body opens (the parser may still look ahead).
void function_scope_ended(kic_symbol* function);
// A function's scope opens (head or body): locals of it that had left the
// lookup chains come back (a prototype after the body).
void function_scope_opened(kic_symbol* function);
// Takes a symbol out of its name's chain (macros only), keeping the hash
// table pointing at the chain's new head.
void unlink_symbol(kic_symbol* symbol);
// Links a loose record as the head of its name's chain.
void link_symbol_first(kic_symbol* symbol);
// Links a loose record right behind another of the same name.
void link_symbol_behind(kic_symbol* behind, kic_symbol* symbol);

// ---- Domains ---------------------------------------------------------------------

uint32_t kic_conv_to_symflag(int32_t dictionary_type);
uint32_t kic_symflag_of_domain(const KicDomain* domain);
// A column's type flags: its type's, plus ARRAY for an array column.
uint32_t kic_symflag_of_column(const KicColumn* column);
const KicDomain* find_domain(const char* name);
int attach_domain(kic_symbol* symbol);

// ---- Lists -------------------------------------------------------------------------

enum KicListId {
  KIC_VARIABLES,
  KIC_FUNCTIONS,
  KIC_BUILTINS,
  KIC_STRINGS,
  KIC_DOUBLES,
  KIC_DOMAINS,
  KIC_LABELS,
  KIC_LIST_COUNT
};
KicList* kic_list(KicListId id);
void number_variable(kic_symbol* symbol);
void number_function(kic_symbol* symbol);
void number_builtin(kic_symbol* symbol);
void number_string(kic_symbol* symbol);
void number_double(kic_symbol* symbol);
void number_domain(kic_symbol* symbol);
void number_label(kic_symbol* symbol);
void clear_labels();
KicNode* add_ident(const char* text);
KicNode* add_ident_text(const char* text);  // copies the text
KicNode* kic_idents();
KicNode* add_prototype_sorted(kic_symbol* symbol, const char* description);
KicNode* kic_prototypes();
KicNode* add_check_function(kic_symbol* symbol);
void chain_argument(kic_symbol* scope, kic_symbol* previous, kic_symbol* argument);
void add_used_symbol(kic_symbol* function, kic_symbol* variable);
void add_used_symbol2(kic_symbol* function, kic_symbol* variable);

// ---- DLLs and number lookups ------------------------------------------------------

KicDll* add_dll_list(const char* name);
KicDll* kic_dll_list();
kic_symbol* symbol_by_number(int32_t number, KicListId list);
kic_symbol* symbol_by_number_fast(int32_t number, KicListId list);
kic_symbol* string_by_offset(int32_t offset);
KicDll* dll_by_number(uint32_t number);
kic_symbol* symbol_by_offset(int32_t offset);
// The numbered tables of the object dump (zero-filled, the given sizes).
void alloc_number_tables(int32_t symbols, int32_t functions);
void enter_numbered(KicListId list, int32_t number, kic_symbol* symbol);
// The entry of a numbered table, or null.
kic_symbol* numbered_symbol(KicListId list, int32_t number);

// ---- Calls, unused symbols, listing -------------------------------------------------

void add_call(kic_symbol* caller, kic_symbol* callee);
bool has_unreachable_function();
void warn_unused_symbols();
std::string flag_names(uint32_t flags, int32_t used, int32_t declared, int32_t optional, int32_t from_dll);
void print_symbol_table();
// One row of the symbol listing on standard output, as print_symbol_table
// prints it (the checks print the rows of the symbols they refuse).
void print_symbol_row(const kic_symbol* symbol);

// ---- Where-used ----------------------------------------------------------------------

enum : int {
  KIC_WU_INCLUDE = 1,
  KIC_WU_TABLE,
  KIC_WU_FIELD,
  KIC_WU_DOMAIN,
  KIC_WU_MESSAGE,
  KIC_WU_QUESTION,
  KIC_WU_SESSION,
  KIC_WU_MENU,
  KIC_WU_CHART,
  KIC_WU_DLL,
  KIC_WU_LABEL,
  // Not a kind of entry: an argument of this kind gives the entry of the
  // argument before it the language mark.
  KIC_WU_LANGUAGE = 108
};
// Returns the entry recorded (or found already recorded) for the name, or
// -1 when the kind is not asked for or the source records nothing.
int note_where_used(const char* name, int kind);
// Marks an entry of note_where_used with the language mark ("|lang").
void mark_where_used_language(int entry);
void note_where_used_text(const char* name, int kind);
void note_dll_where_used();
void write_where_used();
