// Loading the session's forms: the process's form table, read.form (the
// current layout, last entry first) and read.fast.form (K40, K50, K60,
// first entry first), the decoding of every form and field record, the
// completion of the fields from the data dictionary, their binding to
// program variables and the field list.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/lib/dbc/kdb_dd.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_timer.h"
#include "general/lib/hal/hal.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "logic/lib/mb/vss_text.h"
#include "logic/lib/mb/vss_width.h"
#include "logic/mir/mir/builtins/bi_db.h"
#include "logic/mir/mir/forms/frm_int.h"
#include "logic/mir/mir/forms/frm_menu.h"
#include "logic/mir/mir/vm/vm.h"

using namespace symflags;

namespace {

// Two bits, 0x200000 and 0x2. trace_on compares the masked level with the whole constant, so one
// bit alone does not switch the trace on.
constexpr uint32_t kAllocTrace = 0x200002;

// The symbol trace (-dbgsym with -dbgobj) at a trace level.
bool trace_on(int level) { return (DEBUG_LEVEL & kAllocTrace) == kAllocTrace && tracelevel >= level; }

// The run timer of read.fast.form, measured while run-time measuring is on.
int (*measuring)() = nullptr;
AlRunTimer fast_timer{"read.fast.form", {}, 0, 0, 0, 0, 0, nullptr};
// Set by the first measured run, so that later runs do not put the same static timer into the list
// again.
bool fast_timer_listed = false;

const char* keyword(proces_header* proc) { return proc != nullptr ? proc->session_code : ""; }

// The whole file of a path; false with the system error when it does not open.
bool read_file(const char* path, std::vector<uint8_t>* out, int* error) {
  // Cleared first, so that the value handed back after a failed open belongs to this call and not
  // to some earlier one.
  errno = 0;
  AlStream* s = kelo_sopen(path, "r");
  if (s == nullptr) {
    *error = errno;
    return false;
  }
  char buf[8192];
  int n;
  while ((n = sread_blok(buf, static_cast<int>(sizeof buf), s)) > 0) out->insert(out->end(), buf, buf + n);
  sclose(s);
  // True says that the path opened. An empty file also ends here with no bytes added, and judging
  // the content is left to frm_parse.
  return true;
}

// A null text compiles like an empty one. The storage comes from malloc and not from the form's
// arena, so a handle made here has to go back through yy_free_express, as reset_form and the
// form's destructor do.
YyHandle compile(const char* text) {
  return yy_expr_compile(text != nullptr ? text : "", [](size_t n) { return std::malloc(n); });
}

// The dictionary completion of a decoded field.
void complete_from_dictionary(form_desc* form, field_desc* f, bool current_rule) {
  FrmFieldRecord& r = f->rec;
  dd_domain* dom = nullptr;
  // A dictionary column found under the field's name wins: its type, flags and domain replace what
  // the record said. The domain named in the record is looked up only when there is no such
  // column.
  if (dd_column* col = ddcolumn(r.name); col != nullptr) {
    f->column = col;
    r.dbase = 1;
    if (col->flags & DD_COL_MANDATORY) r.mandatory = 1;
    r.type = col->type;
    r.flags = col->flags;
    dom = col->domain;
    if (dom != nullptr) {
      char name[64] = "";
      dddomainname_from_domain(dom, name);
      // The length is bounded by the target less one byte, so a longer domain name is cut and the
      // terminator still fits.
      const size_t n = strnlen(name, sizeof r.domain - 1);
      std::memcpy(r.domain, name, n);
      r.domain[n] = '\0';
    }
  } else if (r.domain[0] != '\0') {
    // An unknown domain is reported and leaves dom null. The field then goes through the branch
    // without a domain below and keeps its decoded type.
    dom = dddomain_with_read(r.domain);
    if (dom == nullptr)
      vm_display(3, MR_UNK_DOMN, r.name, r.domain);
    else
      r.type = dom->type;
  }
  // Last source of the type, used when record, column and domain have left it 0. The letter 's'
  // gives 6 and 'd' gives 5; an unlisted letter leaves 0, which create_domain_field_symbol reports
  // later.
  if (r.type == 0) {
    switch (r.type_letter) {
      case 's': r.type = 6; break;
      case 'm': r.type = 14; break;
      case 'i': r.type = 2; break;
      case 'l': r.type = 3; break;
      case 'f': r.type = 4; break;
      case 'd': r.type = 5; break;
      case 't': r.type = 7; break;
      case 'b': r.type = 1; break;
      case 'e': r.type = 11; break;
      case 'p': r.type = 12; break;
      case 'k': r.type = 8; break;
      default: break;
    }
  }
  // Placed after every source of the type, so that a 14 from the column, the domain or the letter
  // is turned into 6 alike.
  if (VSSis_iso88591() && r.type == 14) r.type = 6;
  const bool text_type = r.type == 6 || r.type == 14;
  if (dom != nullptr) {
    f->domain = dom;
    r.conv = static_cast<uint8_t>(dom->convert);
    r.adju = static_cast<uint8_t>(dom->adjust);
    // The range text is copied into the form's arena, while the compiled range below is borrowed
    // from the domain. Flag 0x80 therefore stays clear here, and reset_form leaves the expression
    // alone.
    r.rang = form->arena.copy(dom->range_text != nullptr ? dom->range_text : "",
                              dom->range_text != nullptr ? std::strlen(dom->range_text) : 0);
    f->rang_expr = dom->range;  // the domain's, not the field's to free
    const char *lega = "", *ille = "", *ofmt = "", *itfo = "", *domm = "";
    extract_dom_attributes(dom, &lega, &ille, &ofmt, &itfo, &domm);
    auto keep = [&](const char* t) { return form->arena.copy(t ? t : "", t ? std::strlen(t) : 0); };
    r.lega = keep(lega);
    r.ille = keep(ille);
    r.itfo = keep(itfo);
    r.domm = keep(domm);
    // The domain's output format replaces the field's own only when that begins with '0'; any
    // other format in the record is kept.
    if (r.oformat != nullptr && r.oformat[0] == '0') r.oformat = keep(ofmt);
    // This has to come before the digits are taken from the domain. Under current_rule maxlen is
    // the record's own digv, and for a type that is not text the lines below overwrite digv with
    // the domain's.
    if (r.difl)
      r.maxlen = dom->length;
    else if (current_rule)
      r.maxlen = r.digv;
    if (!text_type) {
      r.digv = dom->digv;
      r.diga = dom->diga;
      // For divf and rndm a zero means not set in the record, so the domain fills them in; a value
      // other than zero stands.
      if (r.divf == 0) r.divf = dom->div;
      if (r.rndm == 0) r.rndm = dom->rn;
    } else if (r.mxdl) {
      // create_domain_field_symbol takes diga as the starting value of imax for text, so with mxdl
      // set the domain's length becomes the input limit.
      r.diga = dom->length;
    }
  } else {
    if (r.rang != nullptr && r.rang[0] != '\0') {
      // Without a domain the field compiles its own range. Flag 0x80 records that ownership;
      // without it reset_form would not free the expression.
      f->rang_expr = compile(r.rang);
      f->fflags |= 0x80;  // owns its range expression
    }
    if (current_rule) r.maxlen = r.digv;
  }
}

// Decodes a field record (and, K50/K60, its domain extension).
void decode_field(form_desc* form, form_header* hdr, const std::vector<uint8_t>& rec, uint8_t layout, field_desc* f) {
  *f = field_desc{};
  // Decoded texts go into the form's arena. They outlive the record bytes, and also a scratch
  // field such as the one in keep_choice_field.
  FrmTextSink sink{&form->arena};
  const FrmTable t = frm_field_table(layout);
  fill_struct(&f->rec, t.entries, t.count, rec.data(), rec.size(), &sink);
  // A K50 or K60 field that names no domain takes its domain attributes from the next extension in
  // hdr->doma. The extensions carry no field name and are matched by order alone, so the records
  // must be decoded in file order, once each.
  if ((layout == FRM_K50 || layout == FRM_K60) && f->rec.domain[0] == '\0') {
    const FrmTable x = frm_ext_table(layout);
    if (hdr->doma_count != 0 && hdr->doma_at + 2 <= hdr->doma.size()) {
      const size_t at = hdr->doma_at;
      // The length is two bytes, high byte first: 0x01 0x04 means 256 + 4 = 260 bytes, which
      // follow directly.
      const size_t len = static_cast<size_t>(static_cast<uint16_t>(hdr->doma[at] << 8 | hdr->doma[at + 1]));
      // The reader checked every length against the section.
      std::vector<uint8_t> ext(hdr->doma.begin() + static_cast<long>(at + 2),
                               hdr->doma.begin() + static_cast<long>(at + 2 + len));
      ext.resize(len + FRM_PAD, 0);
      fill_struct(&f->rec, x.entries, x.count, ext.data(), ext.size(), &sink);
      // Moves the cursor past the length and its bytes: from 0 with a length of 10 it goes to 12,
      // where the next field without a domain reads on.
      hdr->doma_at = at + 2 + len;
    } else {
      // No extension: the members stay empty.
      fill_struct(&f->rec, x.entries, x.count, nullptr, 0, &sink);
    }
  }
  // Runs after all decoding, because it tests and overwrites decoded members such as domain, type,
  // digv and oformat.
  complete_from_dictionary(form, f, layout == FRM_CURRENT);
}

// Completes a decoded field of the form (all layouts).
void complete_field(proces_header* proc, form_desc* form, field_desc* f, const FrmRecordItem* prefix, int number) {
  FrmFormTable* table = frm_table(proc);
  FrmFieldRecord& r = f->rec;
  // Classic files keep the position beside the record, in the item. K50 and K60 pass null here,
  // and row and col stay as decoded.
  if (prefix != nullptr) {
    r.row = prefix->row;
    r.col = prefix->col;
  }
  // inpc is compiled even when it is empty, whereas an empty deflt or formadd becomes
  // YY_NO_EXPRESSION and costs no compilation.
  f->inpc_expr = compile(r.inpc);
  f->deflt_expr = r.deflt && *r.deflt ? compile(r.deflt) : YY_NO_EXPRESSION;
  f->formadd_expr = r.formadd && *r.formadd ? compile(r.formadd) : YY_NO_EXPRESSION;
  // The first field of a name wins; later ones with the same name are reached through the field
  // list only. The map holds pointers into form->fields, which must not grow past its reserved
  // room afterwards.
  if (r.name != nullptr && form->by_name.find(r.name) == form->by_name.end()) form->by_name[r.name] = f;
  // Saved before the reduction below, so the value from the file is still known: 3 leaves inpfld2
  // at 3, sets FLD_INPUT_KIND and turns inpfld into 1.
  r.inpfld2 = r.inpfld;
  if (r.inpfld > 1) {
    f->fflags |= FLD_INPUT_KIND;
    r.inpfld = static_cast<uint8_t>(r.inpfld - 2);
  }
  if (r.element == 0) r.element = 1;
  // A field with a dictionary column starts with permission 0, one without a column with 30.
  r.permission = f->column == nullptr ? 30 : 0;
  if (form->layout == FRM_K40) {
    // K40 adds one to number.fields for each field. K50 and K60 do not count here; frm_load_fast
    // stores their number once at the end.
    nput_lval("number.fields", nget_lval("number.fields") + 1);
    // The counter belongs to the table and not to the form, so numbers run on across the forms:
    // after a form of 5 fields the next form begins at 6.
    r.uniq = ++table->unique_fields;
  } else if (form->layout == FRM_K50 || form->layout == FRM_K60) {
    r.uniq = ++table->unique_fields;
  }
  // Needs the type, lengths and domain completed by decode_field, since the symbol and the input
  // buffer are sized from them.
  create_domain_field_symbol(proc, form, f, 1);
  r.id = number;
  r.df_frmn = 0;
  if (form->layout == FRM_K60) r.df_orig = 0;
}

// The field list (gen_linked_form_field_list).
void gen_linked_form_field_list(form_desc* form) {
  // The links are addresses inside the vector, so this runs once the form's fields are complete.
  // Adding a field later could move the elements and leave prev, next and copy_next dangling.
  const size_t n = form->fields.size();
  for (size_t i = 0; i < n; ++i) {
    field_desc& f = form->fields[i];
    f.prev = i > 0 ? &form->fields[i - 1] : nullptr;
    f.next = i + 1 < n ? &form->fields[i + 1] : nullptr;
    f.copy_next = &f;
    f.is_copy = false;
  }
  // front and back may not be called on an empty vector. A single field gets both flags.
  if (n > 0) {
    form->fields.front().fflags |= FLD_FIRST;
    form->fields.back().fflags |= FLD_LAST;
  }
}

// Decodes the 'x' record into a scratch field and copies what the form needs from it. The scratch
// field is not added to form->fields and so gets no number, symbol or place in the list. Message
// and zoomsession may be kept as pointers because their texts lie in the form's arena.
void keep_choice_field(proces_header* proc, form_desc* form, form_header* hdr, const FrmRecordItem& r, uint8_t layout) {
  field_desc scratch;
  decode_field(form, hdr, r.rec, layout, &scratch);
  form->choice_row = r.row;
  form->choice_col = r.col;
  form->choice_dorp = scratch.rec.dorp;
  form->choice_cf = scratch.rec.cf;
  form->choice_color = scratch.rec.color;
  // Only the low byte is kept: a maxlen of 300 is stored as 44.
  form->choice_maxlen = static_cast<uint8_t>(scratch.rec.maxlen & 0xFF);
  form->choice_zoomcode = scratch.rec.zoomcode;
  // reset_form does not touch this expression, so a second load, or a second choice record, frees
  // the one before here.
  if (form->choice_deflt != YY_NO_EXPRESSION) yy_free_express(form->choice_deflt);
  form->choice_deflt = scratch.rec.deflt && *scratch.rec.deflt ? compile(scratch.rec.deflt) : YY_NO_EXPRESSION;
  form->choice_message = scratch.rec.message;
  form->choice_zoomsession = scratch.rec.zoomsession;
  form->choice = search_name(proc, "choice");
  // The scratch field ends with this call. A range it compiled itself is freed, while one borrowed
  // from a domain is left to the domain.
  if (scratch.fflags & 0x80) yy_free_express(scratch.rang_expr);
}

// Fields of a classic file (current layout, K40) from its records.
void classic_records(proces_header* proc, form_desc* form, FrmFile* file, bool right_to_left) {
  const uint8_t layout = form->layout;
  // Counted before decoding, because the vector needs its full room up front. by_name and the list
  // keep addresses of its elements, and growing would move them. The larger of the count and the
  // header's h7 is reserved: h7 of 5 with 8 field records gives room for 8.
  size_t fields = 0;
  for (const FrmRecordItem& r : file->records)
    if (r.kind == 0) ++fields;
  form->fields.clear();
  form->fields.reserve(static_cast<size_t>(file->hdr.h7) > fields ? static_cast<size_t>(file->hdr.h7) : fields);
  for (const FrmRecordItem& r : file->records) {
    // Kind 0 is a field and 'x' the choice field; other kinds are specials. They are kept for the
    // current layout and skipped for K40.
    if (r.kind != 0 && r.kind != 'x') {
      if (layout == FRM_CURRENT) fill_special(form, r, right_to_left);
      continue;
    }
    if (r.kind == 'x') {
      keep_choice_field(proc, form, &file->hdr, r, layout);
      continue;
    }
    form->fields.emplace_back();
    field_desc* f = &form->fields.back();
    decode_field(form, &file->hdr, r.rec, layout, f);
    complete_field(proc, form, f, &r, static_cast<int>(form->fields.size()));
  }
}

// Frees the expressions owned by the fields before the fields go, then empties by_name, whose
// pointers would dangle. The form's arena and choice_deflt are not touched, so a reload adds its
// texts to the arena.
void reset_form(form_desc* form) {
  for (field_desc& f : form->fields) {
    if (f.inpc_expr) yy_free_express(f.inpc_expr);
    if (f.deflt_expr) yy_free_express(f.deflt_expr);
    if (f.formadd_expr) yy_free_express(f.formadd_expr);
    if ((f.fflags & 0x80) && f.rang_expr) yy_free_express(f.rang_expr);
  }
  form->fields.clear();
  form->by_name.clear();
  form->current = nullptr;
}

}  // namespace

// Opens and cuts a file; the failures are logged and sent as the Part's
// messages. Returns the parse result, or -9 when the file did not open.
int frm_open_file(proces_header* proc, const char* path, FrmKind kind, int position, FrmFile* file) {
  std::vector<uint8_t> bytes;
  int error = 0;
  if (!read_file(path, &bytes, &error)) {
    // The prefix {nofdlog} asks for silence when a file may be absent, as for menu pages after the
    // first. The caller still gets -9.
    if (std::strncmp(path, "{nofdlog}", 9) != 0) vm_display(3, "Error %d when opening '%s'", error, path);
    return -9;
  }
  FrmFileError e;
  const int rc = frm_parse(bytes.data(), bytes.size(), kind, position, file, &e);
  if (rc == FRM_PARSE_MAGIC) {
    char text[300];
    // The header word is shown in octal and cut to its low 16 bits.
    std::snprintf(text, sizeof text, "special %o of (%s) incorrect", static_cast<unsigned>(file->hdr.magic & 0xFFFF),
                  path);
    log_mesg(__FILE__, __LINE__, keyword(proc), 0, "%s", text);
    vm_display(3, "%s", text);
  } else if (rc == FRM_PARSE_NO_FORM) {
    vm_display(3, "Error:No form section in formdump '%s'", path);
  } else if (rc == FRM_PARSE_BAD) {
    // A malformed file is written to the log with the offset of the fault but, unlike the other
    // two failures, not displayed.
    log_mesg(__FILE__, __LINE__, keyword(proc), 0, "form file '%s' at offset %zu: %s", path, e.offset,
             e.what.c_str());
  }
  return rc;
}


// choice_deflt has to be freed here because reset_form leaves it in place.
form_desc::~form_desc() {
  reset_form(this);
  if (choice_deflt != YY_NO_EXPRESSION) yy_free_express(choice_deflt);
}

FrmFormTable* frm_table(proces_header* proc) { return proc != nullptr ? proc->form_table : nullptr; }

// Replaces the process's table. The old one goes first, together with the process's menus, and an
// empty list leaves the process without a table, which the read builtins answer with -1.
void frm_init_form_table(proces_header* proc, const std::vector<FrmListEntry>& list) {
  if (proc == nullptr) return;
  frm_process_end(proc);
  if (list.empty()) return;
  auto* table = new FrmFormTable;
  for (size_t i = 0; i < list.size(); ++i) {
    auto form = std::make_unique<form_desc>();
    std::snprintf(form->name, sizeof form->name, "%.15s", list[i].name.c_str());
    form->position = list[i].number;
    // These flags end the reading loops: read_form stops after the first form and read_fast_form
    // after the last. In a list of one entry the form carries both.
    form->first = i == 0;
    form->last = i + 1 == list.size();
    // The digits '0' to '9' become 0 to 9 and any other character 0. The loaders hand this value
    // to frm_parse as the position.
    form->rec.ftype = static_cast<uint8_t>(list[i].zoom >= '0' && list[i].zoom <= '9' ? list[i].zoom - '0' : 0);
    form->map = list[i].flag != '0' && list[i].flag != ' ' && list[i].flag != '\0';
    form->layout = FRM_CURRENT;
    table->forms.push_back(std::move(form));
  }
  proc->form_table = table;
}

void frm_process_end(proces_header* proc) {
  if (proc == nullptr) return;
  // Comes before the test of the table, since a process may have menus but no form table.
  frm_menu_process_end(proc);
  if (proc->form_table == nullptr) return;
  delete proc->form_table;
  proc->form_table = nullptr;
}

// Calls back in table order, which for read.form is the reverse of the reading order. A form not
// yet loaded has seqno 0 and is passed over.
void frm_forms_read(proces_header* proc, void (*each)(const char* name, const char* text, bool current, void* data),
                    void* data) {
  const FrmFormTable* table = proc != nullptr ? proc->form_table : nullptr;
  if (table == nullptr || each == nullptr) return;
  // A read gives every form it loads its number in the reading order.
  for (const auto& form : table->forms)
    if (form->rec.seqno != 0)
      each(form->name, form->rec.descr != nullptr ? form->rec.descr : "", form.get() == table->current, data);
}

char frm_language() {
  const char l = al_base_res().language;
  return l != '\0' ? l : '2';
}

int frm_load_current(proces_header* proc, form_desc* form, bool show) {
  FrmFormTable* table = frm_table(proc);
  char path[64];
  std::snprintf(path, sizeof path, "F_FORM:%s", form->name);
  FrmFile file;
  // The file is parsed in full before the form is touched, so a failed load leaves the form's
  // earlier fields as they were.
  if (frm_open_file(proc, path, FrmKind::Current, form->rec.ftype, &file) != FRM_PARSE_OK) return -1;
  reset_form(form);
  form->layout = FRM_CURRENT;
  FrmTextSink sink{&form->arena};
  const FrmTable ft = frm_form_table(FRM_CURRENT);
  fill_struct(&form->rec, ft.entries, ft.count, file.form_record.data(), file.form_record.size(), &sink);
  // Height and width are stored as the last index, not as a count: 24 rows give 23. newwin below
  // still gets the full counts.
  form->height = file.hdr.h1 - 1;
  form->width = file.hdr.h2 - 1;
  form->row = file.hdr.row;
  form->col = file.hdr.col;
  if (file.hdr.h6 != 0) get_user_options(form, file.options);
  const FrmScreenOps& screen = frm_screen();
  form->window = screen.newwin(proc, table->parent_window, file.hdr.h1, file.hdr.h2, form->row, form->col, 7,
                               form->rec.cosa);
  for (const FrmImageItem& it : file.image)
    screen.print(form->window, it.col, it.row, static_cast<int32_t>(it.attr) << 8, it.text.data(),
                 static_cast<int>(it.text.size()));
  screen.flush();
  // Flag 1 shows the window and 2 hides it. read_form passes form->first as show, so the other
  // forms are loaded hidden.
  form_win(form, show ? (1 | 4) : (2 | 4));
  table->last_window = form->window;
  frm_set_choice_mask(form, file.choice);
  classic_records(proc, form, &file, VSSislang_bidi(frm_language()) != 0);
  gen_linked_form_field_list(form);
  return 0;
}

int frm_load_fast(proces_header* proc, form_desc* form, int mode) {
  char path[96];
  // Mode 1 puts two names into the path: the form name padded with blanks to 15 characters and
  // followed by 0, then the plain name. For "abc" the first has 12 blanks before the 0.
  if (mode == 1)
    std::snprintf(path, sizeof path, "F_FORM:%-15s0;F_FORM:%s", form->name, form->name);
  else
    std::snprintf(path, sizeof path, "F_FORM:%s", form->name);
  FrmFile file;
  if (frm_open_file(proc, path, FrmKind::Fast, form->rec.ftype, &file) != FRM_PARSE_OK) return -1;
  reset_form(form);
  // The layout is found by the parser and decides which tables decode the form and field records,
  // so it must be set before any of them is used.
  form->layout = file.layout;
  FrmTextSink sink{&form->arena};
  const FrmTable ft = frm_form_table(file.layout);
  fill_struct(&form->rec, ft.entries, ft.count, file.form_record.data(), file.form_record.size(), &sink);
  form->height = file.hdr.h1 - 1;
  form->width = file.hdr.h2 - 1;
  if (file.layout == FRM_K40) {
    form->row = file.hdr.row;
    form->col = file.hdr.col;
    classic_records(proc, form, &file, false);
  } else {
    form->third = file.third;
    form->row = form->col = 0;
    if (file.layout == FRM_K50 && trace_on(2)) kvs_mesg("\tallocating field symbols\n");
    form->fields.clear();
    // One element for each record is reserved, so the addresses stored by complete_field stay
    // valid while the loop adds fields.
    form->fields.reserve(file.records.size());
    for (const FrmRecordItem& r : file.records) {
      form->fields.emplace_back();
      field_desc* f = &form->fields.back();
      decode_field(form, &file.hdr, r.rec, file.layout, f);
      complete_field(proc, form, f, nullptr, static_cast<int>(form->fields.size()));
    }
    // Replaces the value with this form's count, so after several K50 or K60 forms it tells the
    // number of the last one read.
    nput_lval("number.fields", static_cast<int32_t>(form->fields.size()));
  }
  gen_linked_form_field_list(form);
  return 0;
}

// Binds the field to a symbol in three steps: one the process already knows, then one linked from
// a table field of that name, and last a new one made from the field's type and length. With
// report set, the last step is logged and displayed even when the new symbol was created.
// Afterwards it works out the input limit imax.
void create_domain_field_symbol(proces_header* proc, form_desc* form, field_desc* f, int report) {
  FrmFieldRecord& r = f->rec;
  const char* name = r.name != nullptr ? r.name : "";
  Symbol* s = search_name(proc, name);
  if (s == nullptr && *name) s = file_field_link(proc, name, nullptr);
  if (s == nullptr && *name) {
    uint32_t flags = 0;
    int32_t length = 0;
    switch (r.type) {
      case 4: case 5: flags = DOUBLE; break;
      // A string gets at least one byte, even when the field has no length.
      case 6: case 14: flags = STRING; length = r.maxlen > 0 ? r.maxlen : 1; break;
      case 1: case 2: case 3: case 7: case 8: case 9: case 10: case 11: case 12: flags = LONG; break;
      default: break;
    }
    s = new_symbol(proc, proc);
    char* saved = s != nullptr ? mal_strsave(name, MAL_ID_POOL, proc->pool) : nullptr;
    if (s != nullptr && saved != nullptr) {
      s->name = saved;
      s->flags = flags;
      s->length = length;
      if (flags & STRING) s->ndims = 1;
      Symbol* list[1] = {s};
      auto block = [](void* context, int32_t size) -> void* {
        return mal_allocater(size, MAL_ID_POOL | MAL_ZERO, static_cast<proces_header*>(context)->pool, nullptr);
      };
      // The symbol enters the hash table only after its storage was allocated, so a later
      // search_name cannot find one without storage.
      if (alloc_symbols(block, proc, list, 1, proc->obj_name) == 0) {
        sym_hash_link(proc, s);
        if (trace_on(1)) print_loaded_sym(s, "allocated", __FILE__, __LINE__);
      } else {
        s = nullptr;
      }
    } else {
      s = nullptr;
    }
    if (report) {
      log_mesg(__FILE__, __LINE__, keyword(proc), 0, MR_UNK_FFLD, name);
      vm_display(3, MR_UNK_FFLD, name);
    }
  }
  f->sym = s;
  if (s != nullptr && (s->flags & ARRAY)) r.flags |= 1;
  r.imax = r.maxlen;
  const bool text_type = r.type == 6 || r.type == 14;
  // For text imax starts at diga and grows when the symbol holds more than maxlen: diga 20, maxlen
  // 20 and a symbol of 30 give 30, and 31 bytes for prev_text with its terminator. A negative
  // value becomes 0 before it is used as a size.
  if (text_type) {
    r.imax = r.diga;
    if (s != nullptr && r.maxlen < s->length) r.imax = s->length;
    if (r.imax < 0) r.imax = 0;
    f->prev_text = form->arena.alloc(static_cast<size_t>(r.imax) + 1);
  }
  // Tested first, so that get_enum_def is not called with a null domain. The error does not end
  // the function.
  if ((r.type == 11 || r.type == 12) && f->domain == nullptr) {
    mul_kvs_error("Bitset or Enum %s without domain.", name);
  } else if (r.type == 11) {
    // An enumerated field must hold its longest text in the user's language, so imax is raised to
    // that length but not lowered.
    if (const dd_enum_lang* e = get_enum_def(f->domain, frm_language()); e != nullptr && e->longest > r.imax)
      r.imax = e->longest;
  } else if (r.type == 12) {
    r.imax = 132;
  }
  if (r.type == 13 || r.type < 1 || r.type > 14) mul_kvs_error(MR_UNK_TYPE, name, static_cast<unsigned long>(r.type));
}

// Passes false for current_rule, so maxlen changes only when difl is set and a domain is found.
void frm_complete_from_dictionary(form_desc* form, field_desc* f) { complete_from_dictionary(form, f, false); }

// Marks one field for searching: the last one that is part of the main table's first key and has
// inpfld 1, looking no further than the first field flagged FLD_INPUT_KIND. With two key fields
// followed by an ordinary one, the second key field gets the bit.
void set_attr_search(proces_header* proc, form_desc* form) {
  if (proc == nullptr || form->fields.empty() || proc->main_table[0] == '\0') return;
  const dd_table* table = ddtable(proc->main_table);
  if (table == nullptr) return;
  const struct key_desc* key = key_desc(table, 1);
  if (key == nullptr) return;
  field_desc* found = nullptr;
  for (field_desc* f = frm_first_field(form); f != nullptr; f = f->next) {
    if (f->fflags & FLD_INPUT_KIND) break;
    if (f->column != nullptr && is_key_part(key->parts, f->column) && f->rec.inpfld == 1) found = f;
    if (f->fflags & FLD_LAST) break;
  }
  if (found != nullptr) found->rec.search |= 1;
}

namespace {

// Returns 0 for the caller to store as its count. One form that fails thus makes number.forms 0
// and the result -1, even when others were read before it.
int fail_read(proces_header* proc, const form_desc* form) {
  log_mesg(__FILE__, __LINE__, keyword(proc), 0, MR_E_RD_FRM, form->name);
  vm_display(3, MR_E_RD_FRM, form->name);
  return 0;
}

// read.form: every form of the table in the current layout, last first.
int read_form(int /*argc*/) {
  proces_header* proc = cpu.proc;
  FrmFormTable* table = frm_table(proc);
  int32_t count = 0;
  if (table != nullptr) {
    // The index is tested before it is lowered, because a size_t cannot go below zero.
    for (size_t i = table->forms.size(); i-- > 0;) {
      form_desc* form = table->forms[i].get();
      if (frm_load_current(proc, form, form->first) != 0) {
        count = fail_read(proc, form);
        break;
      }
      // Numbers follow the reading order: of three forms the third gets 1 and the first gets 3.
      form->rec.seqno = ++count;
      set_attr_search(proc, form);
      if (form->first) break;
    }
  }
  nput_lval("number.forms", count);
  ret_lval(count != 0 ? 0 : -1);
  return 1;
}

// read.fast.form [mode]: every form in K40, K50 or K60 layout, first first.
int read_fast_form(int argc) {
  proces_header* proc = cpu.proc;
  const int mode = argc > 0 ? static_cast<int>(get_lval(vm_arg(0)) & 0xFF) : 0;
  FrmFormTable* table = frm_table(proc);
  int32_t count = 0;
  // Asked once and remembered, so that start and stop of the timer match even if measuring changes
  // during the read.
  const bool measured = measuring != nullptr && measuring() != 0;
  if (measured) {
    if (!fast_timer_listed) {
      al_rtimer_add_to_list(&fast_timer);
      fast_timer_listed = true;
    }
    HAL_getUnrelatedClock(&fast_timer.start);
  }
  if (table != nullptr) {
    for (auto& entry : table->forms) {
      form_desc* form = entry.get();
      if (frm_load_fast(proc, form, mode) != 0) {
        count = fail_read(proc, form);
        break;
      }
      form->rec.seqno = ++count;
      set_attr_search(proc, form);
      if (form->last) break;
    }
  }
  // Also reached after a failed form, since the loop is left with break and not with a return.
  if (measured) al_rtimer_stop(&fast_timer);
  nput_lval("number.forms", count);
  ret_lval(count != 0 ? 0 : -1);
  return 1;
}

}  // namespace

// Null switches the timing of read.fast.form off.
void frm_set_measuring(int (*on)()) { measuring = on; }

extern const ExecBuiltin frm_load_builtins_rows[] = {
    {"read.form", read_form},
    {"read.fast.form", read_fast_form},
};
// Has to match the number of rows above.
extern const int frm_load_builtins_count = 2;
