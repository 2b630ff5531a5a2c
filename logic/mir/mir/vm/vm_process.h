// The process record as far as values need it: memory pool, state, symbol
// hash table, symbol blocks, quick-access table, object-id tables and change
// checks. The process module adds the scheduling, display and database
// fields; fields are only ever added.
#pragma once

#include <cstdint>

#include "logic/mir/mir/vm/vm_cpu.h"
#include "logic/mir/mir/vm/vm_symbol.h"

struct HashTable;
struct ProcArg;      // an entry of the argument table (proc/)
struct ProcBucket;   // a queued bucket or KMS message (proc/)
struct KmsMask;      // a mask held by the process (proc/)
struct RetryRecord;  // a retry point (proc/)
struct ObjIdTable;
struct ChangeCheckList;
struct XmlContext;   // the process's XML node trees (builtins/bi_xml.h)
struct PrTableBlock; // the process's table buffers (builtins/bi_db.h)
struct DsReply;             // display link records (ui/lib/ds_1/ds_types.h)
struct DsEvent;
struct DsEventAttributes;
struct FrmFormTable;  // the session's forms (forms/forms.h)

// Process states (as logged: Init, Run, Block, Sleep, Term).
enum : uint8_t {
  PS_INIT = 0,
  PS_RUN = 1,
  PS_BLOCK = 2,
  PS_SLEEP = 3,
  PS_TERM = 4,
};

enum : int {
  QUICK_ACCESS_COUNT = 143,  // predefined variables reached by index
  OBJID_TYPES = 5,           // object-id type slots 0..4
};

struct proces_header {
  int32_t pid;                        // process id
  int32_t pool;                       // allocator id of the process's memory pool
  uint8_t state;                      // PS_*
  HashTable* symhash;                 // symbols by name
  Symbol* next_free_sym;              // symbol allocation: next free symbol
  int32_t free_syms;                  //   symbols left in the current block
  Symbol* sym_block;                  //   the current block of 32
  Symbol* quick[QUICK_ACCESS_COUNT];  // quick-access table
  char obj_name[17];                  // name of the running object
  int32_t ticks_used;                 // ticks consumed so far
  void* debugger;                     // debugger data while one is attached
  ObjIdTable* objid[OBJID_TYPES];     // object-id tables by type
  ChangeCheckList* change_checks;     // change-check list 0

  // Processes and scheduling (proc/).
  proces_header* list_prev;   // the scheduler list the state puts it in
  proces_header* list_next;
  proces_header* table_next;  // chain of its bucket in the process table
  int32_t pgrp;               // process group
  int32_t parent;             // parent's id; 0 after the parent is gone
  int32_t pool2;              // second allocator id, freed with the process when set
  uint8_t destroy_phase;      // 0 alive, 1 first phase done, 2 zombie, 3 ready for the second
  int16_t live_children;      // children created and not yet ended
  ProcArg** argv;             // argument table (argv$), null-terminated; null when none
  int32_t arg_count;          // its entries
  char* exit_val;             // exit value for the parent (default pool, tracked); null when none
  CpuRegs regs;               // saved cpu registers while the process does not run
  uint32_t status_flags;      // 1 init process, 4 inherited
  int16_t company;            // current company number
  char session_code[17];      // "init" for the init process, "<defunct>" after its end
  int32_t time_slice;         // ticks per slice
  int32_t bonus_quota;        // ticks of a CPU boost
  int32_t extra_ticks;        // one-shot slice length for the next schedule (0 none)
  int16_t nice;               // -20..20
  int16_t priority;           // the scheduler's counter
  uint32_t sig_flags;         // bits 0..9 signals; 0x10 alarm wait; 0x20 child wake-ups; 0x400 child events
  uint32_t wake_flags;        // 0x10 alarm fired; 0x20 a child has ended
  int32_t ended_child;        // id of the last ended child
  intptr_t sig_values[10];    // per signal type: its handler (a function symbol) or 0
  ProcBucket* bucket_first;   // bucket queue
  ProcBucket* bucket_last;
  ProcBucket* kms_first;      // KMS queue
  ProcBucket* kms_last;
  KmsMask* kms_masks;         // masks held
  int32_t kms_wait;           // waiting in kms.receive$
  int32_t kms_filter;         // the type filter of that wait
  RetryRecord* retry_points;  // newest first
  int64_t acct_start;         // start time (seconds since 1970) when accounting is on, else 0
  int32_t alarm_timer;        // the signal alarm of suspend and retry point 1 (0 none)
  int32_t trans_owner;        // process that owns its transaction
  uint8_t start_code[8];      // call of the main function; the process ends behind it
  uint8_t profiler_stop;      // the profiler ends the process
  char zoom_field[18];        // zoomed field (inherited, set by zoom.to$)
  char zoom_return[18];       // zoom return field (inherited, set by zoom.to$)
  uint8_t zoom_mode;          // zoom mode byte (inherited, set by zoom.to$)
  char default_printer[65];   // default printer (inherited); "" none
  void* profile;              // the profiler's table (created on first use), or null

  // XML documents (builtins/).
  XmlContext* xml_context;    // its node trees, made at first use; null when none

  // SHA-1 digests (builtins/bi_digest.h): a handle is an index in this table.
  void** sha_table;           // context per handle, null for a free slot; null before the first sha.create
  int32_t sha_slots;          // slots of sha_table

  // The database (builtins/bi_db*): its session, table buffers and last error.
  int32_t db_session;         // client transaction id of its database session; 0 none
  uint8_t db_kind;            // 0 own session, 1 no transaction (shared "kshell(main)"), 2 slave of trans_owner
  uint8_t global_trans;       // takes part in a global transaction: its children become slaves
  int32_t db_error;           // last database error
  PrTableBlock* pr_tables;    // table buffers, newest block first; null when none
  char main_table[9];         // the session's main table (get.ref.var); "" when none

  // The instruction loop (exec/).
  uint8_t kind;               // 1: a process whose bonus warnings wait until it waits for input
  uint8_t jump_request;       // the debugger asks LINE to go on at jump_to
  const uint8_t* jump_to;     // an address in the code of the current object

  // The display link (ui/lib/ds_1 reaches them only through the entry
  // points the machine registers with DsSetVmHooks).
  DsReply* ds_reply;                  // its reply slot, made at first use; null before
  DsEvent* ds_event;                  // its current event record; null when none
  DsEventAttributes* ds_event_attrs;  // attribute block of the current extended event; null when none
  uint32_t ds_flags;                  // 0x08, 0x10 request sent; 0x10 waiting for display input;
                                      // 0x20 waiting for an event; 0x200 debugger active
  int32_t ds_next_id;                 // its next object id (DsAllocPID); 0 before the first
  int32_t ds_mwindow;                 // its current main window; 0 none
  int32_t ds_cwindow;                 // its current character window; 0 none
  int32_t ds_bar;                     // its current button bar; 0 none
  int32_t ds_bar_menu;                // the last menu it made as a bar menu; 0 none
  int32_t ds_menu;                    // its current menu id (the menu built-ins'); 0 none
  int32_t ds_menu_retries;            // polls of a menu reply so far
  int32_t ds_display;                 // its current display; 0 none
  uint8_t ds_status;                  // status bar: 1 visible, 2 on, 4 restore needed, 8 written
  char ds_status_text[5][61];         // the texts of status fields 1 to 5

  // The session's forms (forms/): its form table, made from the session
  // record's form list; null when it has none.
  FrmFormTable* form_table;
};

// Creates the process's symbol hash table from its pool (once); 0 or -1.
int sym_hash_create(proces_header* proc);
// Links a named symbol into the process's symbol hash table; 0 or -1.
int sym_hash_link(proces_header* proc, Symbol* sym);
// Counts every change of any process's symbol table (a table made, dropped
// or a symbol linked): what was found by name before a change is looked up
// again after it.
uint32_t sym_hash_generation();
void sym_hash_changed();
// The symbol of that name in the process's table, or null.
Symbol* sym_hash_find(proces_header* proc, const char* name);
