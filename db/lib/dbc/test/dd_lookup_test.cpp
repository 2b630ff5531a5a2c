// Dictionary lookups on the fixture: column names, keys and their packed
// values, stored-column lists, domains and enumerations, references between
// tables (with and without mode 4), route search, and the dictionary dump.
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbc/test/dd_test.h"

namespace dd_lookup_test {

namespace {

using dd_test::Dictionary;

// Skips the eight-character table name and its dot, so "tdsls400.orno" gives "orno". The name must
// therefore be at least nine characters long. A null column becomes "(null)", so a failed lookup
// shows up as a text mismatch.
std::string part(const dd_column* c) { return c ? c->name + 9 : "(null)"; }
// Walks a column list up to its null end marker. A null list gives an empty vector just as an
// empty list does, so a comparison with {} cannot tell the two apart.
std::vector<std::string> parts(dd_column* const* list) {
  std::vector<std::string> out;
  for (; list && *list; ++list) out.push_back(part(*list));
  return out;
}

// The table part is letters up to the fifth character, then three digits: a digit in fifth place
// or a letter in last place fails. The column part takes two to eight characters and may begin
// with an underscore but not a digit; a later dot is accepted, as in "a.b".
TEST(DictionaryNames, ColumnNameSyntax) {
  struct Case {
    const char* name;
    int valid;
  } cases[] = {
      {"tdsls400.ab", 1},
      {"tdsls400.a", 0},
      {"tdsls400.abcdefgh", 1},
      {"tdsls400.abcdefghi", 0},
      {"tdsls400._x", 1},
      {"tdsls400.1x", 0},
      {"tdsl5400.ab", 0},
      {"tdsls40x.ab", 0},
      {"tdsls400:ab", 0},
      {"tdsls400.a-b", 0},
      {"tdsls400.a.b", 1},
      {"tdsls400.", 0},
      {"", 0},
      {"tdsls400.Refcntu", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(check_syntax_column_name(c.name), c.valid) << c.name;
  EXPECT_EQ(check_syntax_column_name(nullptr), 0);
  // Eight characters of table name plus the terminator. The second call passes no buffer and must
  // still return the name.
  char buffer[9];
  EXPECT_STREQ(ddtablename_from_columnname("tdsls400.orno", buffer), "tdsls400");
  EXPECT_STREQ(ddtablename_from_columnname("tdsls400.orno", nullptr), "tdsls400");
}

// Each character of the word fills its own bit field. The first gives the low two bits (0 is 1, 1
// is 2, others here 3), the second is shifted by 2 and the third by 5, with r 1, c 2, n 3, t 4 and
// x 5. A fourth character of 0 sets 0x100, and a fifth of 1 sets 0x1000. So "1rc01" is 2 + 4 + 64
// + 256 + 4096 = 4422, which the dump prints in octal as 10506.
TEST(DictionaryNames, ReferenceModeWords) {
  struct Case {
    const char* text;
    unsigned mode;
  } cases[] = {
      {"1rc01", 2 | 1 << 2 | 2 << 5 | 0x100 | 0x1000},
      {"0cn", 1 | 2 << 2 | 3 << 5},
      {"1rr", 2 | 1 << 2 | 1 << 5},
      {"0", 1},
      {"1", 2},
      {"x", 3},
      {"0tx11", 1 | 4 << 2 | 5 << 5 | 0x1000},
      {"2nr0", 3 | 3 << 2 | 1 << 5 | 0x100},
  };
  for (const Case& c : cases) EXPECT_EQ(dd_ref_mode(c.text), c.mode) << c.text;
}

TEST_F(Dictionary, ColumnLookups) {
  // Nothing is loaded at the start, and ddtable_local only looks at what is in memory. The
  // ddcolumn call that follows loads the table as a side effect, which is why the same local
  // lookup succeeds further down.
  EXPECT_EQ(ddtable_local("tdsls400"), nullptr);
  dd_column* c = ddcolumn("tdsls400.ofbp");
  ASSERT_NE(c, nullptr) << log();
  EXPECT_EQ(part(c), "ofbp");
  EXPECT_EQ(ddtable_local("tdsls400"), ddtable_from_columnname("tdsls400.orno"));
  EXPECT_NE(local_ddtable("tdsls400"), nullptr);
  // Three ways to fail: a well-formed name that the table lacks, a table name without a column
  // part, and a column part that is too short.
  EXPECT_EQ(ddcolumn("tdsls400.zzzz"), nullptr);
  EXPECT_EQ(ddcolumn("tdsls400"), nullptr);
  EXPECT_EQ(ddcolumn("tdsls400.a"), nullptr);
  char name[9];
  EXPECT_STREQ(ddtablename_from_column(c, name), "tdsls400");
}

TEST_F(Dictionary, PackedKeysOverCombinedParts) {
  dd_table* t = ddtable("tdsls400");
  ASSERT_NE(t, nullptr) << log();
  // Both rows start from the default row, so columns the test does not set hold proper values. The
  // length is int_len, which also covers the added columns behind real_len.
  std::vector<unsigned char> a(t->default_row, t->default_row + t->int_len), b = a;
  // Copies exactly bytes.size() bytes and adds no padding, so callers pass the full column width:
  // 4 bytes for orno at offset 0, 16 for ofbp at offset 4.
  auto put = [](std::vector<unsigned char>& row, int offset, const std::string& bytes) {
    std::memcpy(row.data() + offset, bytes.data(), bytes.size());
  };
  // The explicit length is needed because the value begins with zero bytes; built from a plain C
  // string it would be empty and nothing would be copied.
  put(a, 0, std::string("\x00\x00\x00\x07", 4));
  put(a, 4, "ABC             ");
  put(b, 0, std::string("\x00\x00\x00\x07", 4));
  put(b, 4, "ABD             ");
  struct key_desc* k3 = key_desc(t, 3);
  ASSERT_NE(k3, nullptr);
  // The key itself has a single part, the combined column ordkey. list_index_columns expands it to
  // its stored children, and is_key_part also looks inside it, so ofbp counts as part of key 3 but
  // not of key 1.
  EXPECT_EQ(parts(k3->parts), (std::vector<std::string>{"ordkey"}));
  EXPECT_EQ(_kdb_key_size(k3->parts), 20);
  EXPECT_EQ(parts(list_index_columns(t, 3, nullptr)), (std::vector<std::string>{"orno", "ofbp"}));
  EXPECT_EQ(is_key_part(k3->parts, ddcolumn_by_ddtable(t, "ofbp")), 1);
  EXPECT_EQ(is_key_part(search_key_parts(t, 1), ddcolumn_by_ddtable(t, "ofbp")), 0);

  unsigned char ka[64], kb[64];
  // The return value points just past the packed key: 4 bytes of orno plus 16 of ofbp is 20.
  EXPECT_EQ(kdb_extract_key(ka, a.data(), k3), ka + 20);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ka), 20), std::string("\x00\x00\x00\x07", 4) + "ABC             ");
  kdb_extract_key(kb, b.data(), k3);
  // Both keys have 7 in orno, so the order is decided by ofbp, where "ABC" comes before "ABD". The
  // row variant must agree without any packing.
  EXPECT_EQ(kdb_compare_key(ka, kb, k3), -1);
  EXPECT_EQ(kdb_compare_key(kb, ka, k3), 1);
  EXPECT_EQ(kdb_compare_key(ka, ka, k3), 0);
  EXPECT_EQ(kdb_compare_key_in_row(a.data(), b.data(), k3), -1);
  // Integers compare signed: -1 before 1.
  put(a, 0, "\xff\xff\xff\xff");
  // A plain byte comparison would put ff ff ff ff after 00 00 00 01 and give the opposite result.
  put(b, 0, std::string("\x00\x00\x00\x01", 4));
  EXPECT_EQ(kdb_compare_key_in_row(a.data(), b.data(), key_desc(t, 1)), -1);
  // Filling a row back from the packed key.
  std::vector<unsigned char> c(t->int_len, 0);
  // ka was packed before orno was overwritten in row a, so it still holds 7 and "ABC". The key's
  // columns occupy the first 20 bytes of the row without a gap, so the filled row can be compared
  // with the packed key directly.
  EXPECT_EQ(kdb_fill_key(c.data(), ka, k3), ka + 20);
  EXPECT_EQ(std::memcmp(c.data(), ka, 20), 0);
  // n counts top-level parts: the first of key 2 only.
  EXPECT_EQ(kdb_extract_n_cols(kb, b.data(), search_key_parts(t, 2), 1), kb + 16);
  EXPECT_EQ(kdb_fill_n_cols(c.data(), kb, search_key_parts(t, 2), 1), kb + 16);
  // ka + 4 skips orno and lands on the packed ofbp. The two values differ within that first part,
  // so the result does not depend on odat, which was packed into neither buffer.
  EXPECT_EQ(kdb_compare_cols(ka + 4, kb, search_key_parts(t, 2)), -1);
}

TEST_F(Dictionary, StoredColumnLists) {
  dd_table* t = ddtable("tdsls400");
  ASSERT_NE(t, nullptr) << log();
  // Of the 17 columns, 12 remain: calc is not stored, while ordkey and the three index columns are
  // only views over other columns. The added _dlock and _compnr are included although they lie
  // behind real_len.
  EXPECT_EQ(parts(sort_columns_by_offset(nullptr, t, nullptr)),
            (std::vector<std::string>{"orno", "ofbp", "odat", "oamt", "stat", "opts", "comp", "notes", "Refcntu",
                                      "Refcntd", "_dlock", "_compnr"}));
  dd_column* list[DD_MAX_COLUMN_LIST];
  EXPECT_EQ(parts(list_column_columns(ddcolumn_by_ddtable(t, "ordkey"), list)),
            (std::vector<std::string>{"orno", "ofbp"}));
  // A column that is not stored contributes nothing, not even itself.
  EXPECT_EQ(parts(list_column_columns(ddcolumn_by_ddtable(t, "calc"), list)), std::vector<std::string>{});
}

TEST_F(Dictionary, DomainsAndTheirAttributes) {
  // This call reads the domain list of package tc. The plain dddomain calls below search only
  // lists already in memory and depend on it having come first.
  dd_domain* code = dddomain_with_read("tccode");
  ASSERT_NE(code, nullptr) << log();
  const char *lechar, *ilchar, *oformat, *iformat, *dom_err;
  extract_dom_attributes(code, &lechar, &ilchar, &oformat, &iformat, &dom_err);
  EXPECT_STREQ(lechar, "ABC123");
  EXPECT_STREQ(ilchar, "~");
  EXPECT_STREQ(oformat, "%3s");
  EXPECT_STREQ(iformat, "%s");
  EXPECT_STREQ(dom_err, "bad code");
  EXPECT_EQ(code->length, 3);
  dd_domain* item = dddomain("tcitem");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->convert, 'u');
  EXPECT_EQ(item->adjust, 'L');
  EXPECT_EQ(item->length, 16);
  // An attribute the domain does not set comes back as an empty string, not as null, so callers
  // can use it as text directly.
  extract_dom_attributes(item, &lechar, &ilchar, &oformat, &iformat, &dom_err);
  EXPECT_STREQ(dom_err, "");
  EXPECT_EQ(dddomain("tcamnt")->digv, 9);
  EXPECT_EQ(dddomain("tcamnt")->diga, 2);
  EXPECT_EQ(dddomain("tcqty")->div, 100);
  dd_domain* pct = dddomain("tcpct");
  // The range is kept both as its source text and as a parsed expression; a domain without a
  // range, such as tcdate, has YY_NO_EXPRESSION in the latter.
  EXPECT_STREQ(pct->range_text, "$$ >= 0 and $$ <= 100");
  EXPECT_NE(pct->range, YY_NO_EXPRESSION);
  EXPECT_EQ(pct->p, 2);
  EXPECT_EQ(pct->rn, 1);
  EXPECT_EQ(dddomain("tcdate")->range, YY_NO_EXPRESSION);
  EXPECT_EQ(dddomain("tcmbs")->type, DD_TYPE_M);
  char name[16];
  EXPECT_STREQ(dddomainname_from_domain(pct, name), "tcpct");
  EXPECT_EQ(dddomain_list_from_domain(pct), dddomain_list("tc"));
  EXPECT_EQ(dddomain("tcnothing"), nullptr);
  EXPECT_EQ(dddomain("tfname"), nullptr);  // that package is not read yet
  EXPECT_NE(dddomain_with_read("tfname"), nullptr);
}

TEST_F(Dictionary, EnumerationsInTwoLanguages) {
  dd_domain* d = dddomain_with_read("tcyesno");
  ASSERT_NE(d, nullptr) << log();
  // Languages are passed as characters, '2' and not 2.
  dd_enum_lang* two = get_enum_def(d, '2');
  dd_enum_lang* three = get_enum_def(d, '3');
  ASSERT_NE(two, nullptr);
  ASSERT_NE(three, nullptr);
  ASSERT_EQ(two->count, 2);
  ASSERT_EQ(three->count, 2);
  // Keywords and values must agree between languages, since only the descriptions are translated;
  // a stored value then means the same in each.
  for (int k = 0; k < 2; ++k) {
    EXPECT_STREQ(two->constants[k].keyword, three->constants[k].keyword);
    EXPECT_EQ(two->constants[k].value, three->constants[k].value);
  }
  EXPECT_STREQ(two->constants[1].description, "No");
  EXPECT_STREQ(three->constants[1].description, "Nein");
  char text[DD_MAX_ENUM_TEXT];
  EXPECT_EQ(get_enum_descr(d, 2, text, '3'), 1);
  EXPECT_STREQ(text, "Nein");
  // The enumeration holds only the values 1 and 2, so 3 has no description and the result is 0.
  EXPECT_EQ(get_enum_descr(d, 3, text, '3'), 0);
  // A missing language gives null and a log line, which names the domain without its package code.
  EXPECT_EQ(get_enum_def(d, '4'), nullptr);
  EXPECT_NE(log().find("Language 4 error in domain 'yesno'"), std::string::npos) << log();
}

TEST_F(Dictionary, EnumerationValuesAndTexts) {
  dd_domain* stat = dddomain_with_read("tcstat");
  ASSERT_NE(stat, nullptr) << log();
  char text[DD_MAX_ENUM_TEXT];
  ASSERT_EQ(get_enum_descr(stat, 3, text, '2'), 1);
  EXPECT_STREQ(text, "On hold ~ waiting");  // "\~" in the file
  EXPECT_EQ(enum_keyw_const(stat, "closed"), 5u);
  // 0 reports an unknown keyword; it cannot be confused with a constant here because the lowest
  // value of this domain is 1.
  EXPECT_EQ(enum_keyw_const(stat, "nope"), 0u);
  uint32_t low, high;
  get_enum_minmax(stat, &low, &high);
  EXPECT_EQ(low, 1u);
  EXPECT_EQ(high, 5u);
  // The allowed list is a zero-terminated string whose bytes are the permitted values. "order"
  // matches a later word of a description: without a list it finds "Open order", 1, while "\x05"
  // leaves only "Closed order", 5. "Open" with 3 and 5 allowed gives 0 because its match is
  // excluded. Case is ignored and beginnings are enough, so "on" finds "On hold", 3.
  struct Case {
    const char* input;
    const char* allowed;
    uint32_t value;
  } cases[] = {
      {"Open order", nullptr, 1}, {"Op", nullptr, 1},      {"on", nullptr, 3},
      {"order", nullptr, 1},      {"order", "\x05", 5},    {"Closed order and more", nullptr, 5},
      {"hold", nullptr, 3},       {"HOLD", nullptr, 3},    {"xyz", nullptr, 0},
      {"", nullptr, 0},           {"Open", "\x03\x05", 0},
  };
  // Enumeration inputs are read in the current language.
  for (const Case& c : cases)
    if (get_enum_def(stat, -1)) {
      // Runs only when the domain has texts in the current language, so the outcome does not
      // depend on the language set where the test runs.
      EXPECT_EQ(get_enum_const(stat, c.input, c.allowed), c.value) << c.input;
    }

  // tcopts is a set: its value is a sum of bits, one for each constant. 5 is 1 + 4 and gives
  // "Red/Blue", 0 is the valid empty set, and 8 lies outside the three bits, whose sum 7 is the
  // maximum.
  dd_domain* opts = dddomain("tcopts");
  ASSERT_NE(opts, nullptr);
  ASSERT_EQ(get_enum_descr(opts, 5, text, '2'), 1);
  EXPECT_STREQ(text, "Red/Blue");
  ASSERT_EQ(get_enum_descr(opts, 0, text, '2'), 1);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(get_enum_descr(opts, 8, text, '2'), 0);
  get_enum_minmax(opts, &low, &high);
  EXPECT_EQ(low, 0u);
  EXPECT_EQ(high, 7u);
  if (get_enum_def(opts, -1)) {
    // Each element between slashes may be abbreviated on its own: Red is 1 and "Bl" finds Blue, 4.
    EXPECT_EQ(get_enum_const(opts, "Red/Bl", nullptr), 5u);
  }

  // The text before the dot names the domain and the text after it the keyword. The lookup fails
  // on an unknown keyword, on a domain that is no enumeration and on a name without a dot.
  uint32_t value = 0;
  EXPECT_EQ(dddomain_from_enum_keyw("tcyesno.no", &value), dddomain("tcyesno"));
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(dddomain_from_enum_keyw("tcstat.hold", &value), stat);
  EXPECT_EQ(value, 3u);
  EXPECT_EQ(dddomain_from_enum_keyw("tcstat.nope", &value), nullptr);
  EXPECT_EQ(dddomain_from_enum_keyw("tcitem.x", &value), nullptr);
  EXPECT_EQ(dddomain_from_enum_keyw("nodots", &value), nullptr);
}

TEST_F(Dictionary, ReferencesAreLinkedWhenBothTablesAreLoaded) {
  dd_table* orders = ddtable("tdsls400");
  ASSERT_NE(orders, nullptr) << log();
  int n = 0;
  // The slot exists as soon as the referenced table is loaded, but stays null until the
  // referencing table is loaded too.
  dd_ref_from** slots = ddto_ref_list("tdsls400", &n);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(slots[0], nullptr);
  EXPECT_EQ(ddfrom_ref(&orders->to_refs[0]), nullptr);
  EXPECT_NE(dump().find("ref to_prim f_name (tdsls401.orno) flag 10506\n"), std::string::npos) << dump();
  dd_table* lines = ddtable("tdsls401");
  ASSERT_NE(lines, nullptr) << log();
  // slots was fetched before tdsls401 was loaded; the link is written into that same array, so the
  // earlier pointer sees it.
  ASSERT_NE(slots[0], nullptr);
  EXPECT_STREQ(slots[0]->from_name, "tdsls401.orno");
  EXPECT_STREQ(slots[0]->to_name, "tdsls400.orno");
  EXPECT_STREQ(slots[0]->error_text, "tdsls401e01");
  EXPECT_EQ(slots[0]->mode, dd_ref_mode("0cn"));
  EXPECT_EQ(slots[0]->table, lines);
  EXPECT_EQ(slots[0]->column, ddcolumn_by_ddtable(lines, "orno"));
  EXPECT_EQ(ddfrom_ref(&orders->to_refs[0]), slots[0]);
  // The flag is octal: "0cn" is 1 + 8 + 96 = 105, printed as 151. It comes from the referencing
  // side and differs from the 10506 that the orders table holds for the same reference.
  EXPECT_NE(dump().find("ref from (tdsls401.orno) to (tdsls400.orno) err (tdsls401e01) flag 151\n"), std::string::npos);
  // Outside mode 4 a reference does not pull in its other table, although tdsls400.ofbp refers to
  // tccom100.
  EXPECT_EQ(ddtable_local("tccom100"), nullptr);
}

TEST_F(Dictionary, ModeFourLoadsTheReferencingTables) {
  init_dd_mode(4);
  dd_table* partners = ddtable("tccom100");
  ASSERT_NE(partners, nullptr) << log();
  // Loading follows references backwards and repeatedly: the orders refer to the partners, and the
  // lines refer to the orders. tcibd001 is not reached and stays unloaded.
  EXPECT_NE(ddtable_local("tdsls400"), nullptr);
  EXPECT_NE(ddtable_local("tdsls401"), nullptr);
  EXPECT_EQ(ddtable_local("tcibd001"), nullptr);
  int n = 0;
  dd_ref_from** slots = ddto_ref_list("tccom100", &n);
  ASSERT_EQ(n, 1);
  ASSERT_NE(slots[0], nullptr);
  EXPECT_STREQ(slots[0]->from_name, "tdsls400.ofbp");
  EXPECT_NE(ddto_ref_list("tdsls400", &n)[0], nullptr);

  // A route of references: order lines -> orders -> partners.
  dd_ref_from* steps[8];
  dd_column* pass[] = {ddcolumn("tdsls401.orno"), nullptr};
  dd_route_request request{ddtable("tdsls401"), ddcolumn("tccom100.bpid"), pass, steps, 8, 1, 0};
  // The result is the number of references on the route, stored in steps from the starting table
  // towards the target. With max_levels at 1 the same two-step route is no longer found, and the
  // result is -1.
  ASSERT_EQ(ref_route(&request), 2);
  EXPECT_STREQ(steps[0]->from_name, "tdsls401.orno");
  EXPECT_STREQ(steps[1]->from_name, "tdsls400.ofbp");
  request.max_levels = 1;
  EXPECT_EQ(ref_route(&request), -1);
  // Routes run only from a referencing table to the referenced one, so the reverse direction finds
  // nothing.
  dd_route_request none{partners, ddcolumn("tdsls401.orno"), nullptr, steps, 8, 1, 0};
  EXPECT_EQ(ref_route(&none), -1);
}

TEST_F(Dictionary, DumpLines) {
  ASSERT_NE(ddtable("tdsls400"), nullptr) << log();
  ASSERT_NE(read_domain_list("tc"), nullptr);
  std::string text = dump();
  // Fragments of the dump, each searched for separately. Types and flags are printed in octal,
  // while offsets and sizes are decimal: the combined type 13 appears as 15, flag 0x40 as 100,
  // 0x80 as 200, and the 0x02, 0x04 and 0x08 of ofbp together as 16.
  const char* expected[] = {
      "DD description\nTABLES local description\nfile (tdsls400) real_len 141 int_len 147\n"
      "print key description:\n\tnr (1) active (1) dupl (0)\n\t\tpart [0] (tdsls400.orno)\n"
      "\tnr (2) active (1) dupl (1)\n\t\tpart [0] (tdsls400.ofbp)\n\t\tpart [1] (tdsls400.odat)\n",
      "\tnr (3) active (0) dupl (0)\n\t\tpart [0] (tdsls400.ordkey)\nend of key description\n"
      "print all from referencies of (tdsls400)\n"
      "ref from (tdsls400.ofbp) to (tccom100.bpid) err (tdsls400e01) flag 10506\nend of from referencies\n"
      "print all to referencies of (tdsls400)\nref to_prim f_name (tdsls401.orno) flag 10506\n"
      "end of to referencies\nprint all columns of (tdsls400)\n",
      "\tname (tdsls400.Refcntd) offset 137 type 3 size 4 dept 1 flags 0\n\tdomain: (tcrefc) type 3\n"
      "\tdefault: (0)\n",
      "\tname (tdsls400._compnr) offset 145 type 2 size 2 dept 1 flags 0\n"
      "\tname (tdsls400._dlock) offset 141 type 3 size 4 dept 1 flags 0\n",
      "\tname (tdsls400._index3) offset 0 type 15 size 20 dept 1 flags 100\n\tCombined\n\tchildren: \n"
      "\t\t[0] (tdsls400.orno)\n\t\t[1] (tdsls400.ofbp)\n",
      "\tname (tdsls400.notes) offset 39 type 6 size 90 dept 3 flags 1\n\tdomain: (tcdesc) type 6\n"
      "\tdefault: (none)\n",
      "\tname (tdsls400.oamt) offset 24 type 5 size 8 dept 1 flags 200\n\tdomain: (tcamnt) type 5\n"
      "\tdefault: (12.500000)\n",
      "\tname (tdsls400.ofbp) offset 4 type 6 size 16 dept 1 flags 16\n\tdomain: (tcitem) type 6\n"
      "\tdefault: all space\n",
      "\tname (tdsls400.stat) offset 32 type 13 size 1 dept 1 flags 200\n\tdomain: (tcstat) type 13\n"
      "\tdefault: (1)\n",
      "DOMAIN local description\n\tdomain list: (tc)\n",
      "\t\tname (tccode) type 6\n\t\tlechar (ABC123)\n\t\tilchar (~)\n\t\toformat (%3s)\n\t\tiformat (%s)\n"
      "\t\tdom_err (bad code)\n\t\tclen 3\n",
      "\t\tname (tcitem) type 6\n\t\tconvert u\n\t\tadjust L\n\t\tclen 16\n",
      "\t\tname (tcpct) type 5\n\t\trange ($$ >= 0 and $$ <= 100)\n\t\tdigv 3\n\t\tdiga 2\n",
      "\t\tname (tcyesno) type 13\n\t\tenums language (2)\n\t\tcount (2)\n\t\t\tenum (yes) (Yes) (1)\n"
      "\t\t\tenum (no) (No) (2)\n\t\tenums language (3)\n\t\tcount (2)\n\t\t\tenum (yes) (Ja) (1)\n"
      "\t\t\tenum (no) (Nein) (2)\n",
  };
  for (const char* e : expected) EXPECT_NE(text.find(e), std::string::npos) << e << "\n---\n" << text;
  testing::internal::CaptureStderr();
  print_rela(ddtable_local("tdsls400"));
  std::string rela = testing::internal::GetCapturedStderr();
  // Searching backwards from position 0 makes this a test of the beginning only. The nine
  // relations are the pair (ofbp, odat) and one for each of the eight other stored columns.
  EXPECT_EQ(rela.rfind("Nr rela 9\nRelation (2 elts): 'tdsls400.ofbp' 'tdsls400.odat' (end)\nRelation (1 elts): '", 0),
            0u)
      << rela;
  dict_debug(nullptr);  // nothing to print through
}

}  // namespace

}  // namespace dd_lookup_test
