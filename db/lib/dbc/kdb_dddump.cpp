// The dictionary dump: every loaded table (lengths, keys, references,
// columns with their domains and defaults) and every loaded domain list
// (domains and enumerations), printed through the caller's print function.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/kdb_dd_int.h"
#include "general/lib/al_1/mem/al_hash.h"

using namespace kdb_dd;

namespace {

// Prints the dictionary held by this process as readable text. dict_debug stores the caller's
// print function in printer, walks the table hash and then the domain list hash, and hands the
// records to print_table and print_domain. Both format through out, which passes one finished line
// at a time to that function; since printer is shared state, two dumps must not run at once.
// print_rela stands apart: it decodes the packed relation list of one table and writes to stderr,
// without printer.
DictPrintFunc printer = nullptr;

// One line, formatted into a buffer of 4096 bytes.
void out(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Without a print function nothing is formatted. A text longer than 4095 characters is cut there,
// and its closing newline is lost with the rest.
void out(const char* format, ...) {
  if (!printer) return;
  char line[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  printer(line);
}

void print_from(const dd_ref_from* r) {
  out("ref from (%s) to (%s) err (%s) flag %o\n", r->from_name, r->to_name, r->error_text, r->mode);
}

void print_table(const dd_table_slot* slot) {
  const dd_table* t = slot->table;
  out("file (%s) real_len %d int_len %d\n", t->name, t->real_len, t->int_len);
  out("print key description:\n");
  for (int k = 0; k < t->nkeys; ++k) {
    const struct key_desc& key = t->keys[k];
    out("\tnr (%d) active (%d) dupl (%d)\n", key.number, key.active, key.duplicates);
    // The parts end at a null pointer, and a key may have no list at all.
    for (int p = 0; key.parts && key.parts[p]; ++p) out("\t\tpart [%d] (%s)\n", p, key.parts[p]->name);
  }
  out("end of key description\n");
  out("print all from referencies of (%s)\n", t->name);
  for (int r = 0; r < t->nfrom; ++r) print_from(&t->from_refs[r]);
  out("end of from referencies\n");
  out("print all to referencies of (%s)\n", t->name);
  for (int r = 0; r < t->nto; ++r) {
    // A linked reference is printed from the referring column's side, with its error text; an
    // unlinked one has just the name and mode read from the table file.
    if (slot->to_slots && slot->to_slots[r])
      print_from(slot->to_slots[r]);
    else
      out("ref to_prim f_name (%s) flag %o\n", t->to_refs[r].name, t->to_refs[r].mode);
  }
  out("end of to referencies\n");
  out("print all columns of (%s)\n", t->name);
  // One static buffer serves all columns, so each default text replaces the one before.
  static char text[DD_MAX_ROWLENGTH + 64];
  for (int k = 0; k < t->ncolumns; ++k) {
    const dd_column* c = &t->columns[k];
    out("\tname (%s) offset %d type %o size %d dept %d flags %o\n", c->name, c->offset, c->type, c->size, c->depth,
        c->flags);
    if (c->type == DD_TYPE_C) {
      out("\tCombined\n");
      out("\tchildren: \n");
      for (int n = 0; c->children && c->children[n]; ++n) out("\t\t[%d] (%s)\n", n, c->children[n]->name);
    }
    if (c->domain) {
      char name[16];
      out("\tdomain: (%s) type %o\n", dddomainname_from_domain(c->domain, name), c->domain->type);
      // Emptied first, so that a default that writes nothing shows as all space and not as the
      // previous column's text.
      text[0] = '\0';
      defa_domain(t, c, text);
      size_t n = std::strlen(text);
      while (n > 0 && text[n - 1] == ' ') --n;
      if (n > 0) {
        text[n] = '\0';
        out("\tdefault: (%s)\n", text);
      } else {
        out("\tdefault: all space\n");
      }
    }
  }
}

void print_domain(const dd_domain_list* list, const dd_domain* d) {
  out("\t\tname (%.2s%s) type %o\n", list->package, d->name, d->type);
  const char *lechar, *ilchar, *oformat, *iformat, *dom_err;
  // An attribute that is not set must come back as an empty string: the tests below read the first
  // character without a null check.
  extract_dom_attributes(d, &lechar, &ilchar, &oformat, &iformat, &dom_err);
  if ((d->type == DD_TYPE_S || d->type == DD_TYPE_M) && d->convert) out("\t\tconvert %c\n", d->convert);
  if (d->adjust) out("\t\tadjust %c\n", d->adjust);
  if (lechar[0]) out("\t\tlechar (%s)\n", lechar);
  if (ilchar[0]) out("\t\tilchar (%s)\n", ilchar);
  if (d->range_text && d->range_text[0]) out("\t\trange (%s)\n", d->range_text);
  if (oformat[0]) out("\t\toformat (%s)\n", oformat);
  if (iformat[0]) out("\t\tiformat (%s)\n", iformat);
  if (dom_err[0]) out("\t\tdom_err (%s)\n", dom_err);
  if (d->digv) out("\t\tdigv %d\n", d->digv);
  if (d->diga) out("\t\tdiga %d\n", d->diga);
  if (d->type == DD_TYPE_S || d->type == DD_TYPE_M) out("\t\tclen %d\n", d->length);
  if (d->type == DD_TYPE_E || d->type == DD_TYPE_P)
    for (const dd_enum_lang* e = d->enums; e; e = e->next) {
      out("\t\tenums language (%c)\n", e->language);
      out("\t\tcount (%d)\n", e->count);
      for (int k = 0; k < e->count; ++k)
        out("\t\t\tenum (%s) (%s) (%ld)\n", e->constants[k].keyword, e->constants[k].description,
            static_cast<long>(e->constants[k].value));
    }
}

}  // namespace

void dict_debug(DictPrintFunc print) {
  printer = print;
  if (!printer) return;
  State& s = state();
  out("DD description\n");
  int32_t bucket = 0;
  if (s.tables) {
    out("TABLES local description\n");
    // A null record starts the walk; after that the previous record and bucket together tell
    // hash_seq where to go on.
    for (void* r = hash_seq(s.tables, nullptr, &bucket); r; r = hash_seq(s.tables, r, &bucket))
      print_table(static_cast<dd_table_slot*>(r));
  }
  if (s.lists) {
    out("DOMAIN local description\n");
    for (void* r = hash_seq(s.lists, nullptr, &bucket); r; r = hash_seq(s.lists, r, &bucket)) {
      auto* list = static_cast<dd_domain_list*>(r);
      out("\tdomain list: (%s)\n", list->package);
      for (int k = 0; k < list->count; ++k) print_domain(list, &list->domains[k]);
    }
  }
}

// The list is a run of 16-bit numbers: the count of relations, then for each one its length and
// that many column indexes. For example 2, 2, 0, 3, 1, 1 means two relations, the first of columns
// 0 and 3, the second of column 1. An index outside the column array prints as '?'.
void print_rela(const dd_table* table) {
  if (!table || !table->relations) return;
  const uint16_t* p = table->relations;
  int count = *p++;
  std::fprintf(stderr, "Nr rela %d\n", count);
  for (int r = 0; r < count; ++r) {
    int n = *p++;
    std::fprintf(stderr, "Relation (%d elts):", n);
    for (int k = 0; k < n; ++k, ++p)
      std::fprintf(stderr, " '%s'", *p < table->ncolumns ? table->columns[*p].name : "?");
    std::fprintf(stderr, " (end)\n");
  }
}
