// The record-layout tables of form files: one list of every member with
// its place in each layout, from which the tables of the form record, the
// field record and the domain extension of each layout are made once.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "logic/mir/mir/forms/frm_format.h"
#include "logic/mir/mir/vm/vm_alloc.h"

namespace {

// A member and its place per layout, in the columns current, K40, K50,
// K60. A cell is "" (not in the layout), "m" (set, not in the file) or the
// item's position ("x<n>": in the domain extension), then the flags G, W, P.
struct MasterRow {
  const char* var;  // attribute variable ("" none)
  // Byte offset of the member in FrmFormRecord or FrmFieldRecord, depending on which list the row
  // is in.
  uint16_t offset;
  FrmEnc enc;
  // Nonzero only where the encoding needs a length, as the 15 of attr.domain$.
  uint8_t size;
  // Indexed by the column numbers that column_of in built() yields: 0 current, 1 K40, 2 K50, 3
  // K60.
  const char* cell[4];
};

#define FO(m) static_cast<uint16_t>(offsetof(FrmFormRecord, m))
#define FI(m) static_cast<uint16_t>(offsetof(FrmFieldRecord, m))
// Address of one element of the df_byte array, so that each of its bytes can have its own
// attribute variable and position.
#define DFB(i) static_cast<uint16_t>(offsetof(FrmFieldRecord, df_byte) + (i))
using E = FrmEnc;

// The order of the rows is not the file order; the positions decide that. In K50 and K60
// fattr.horizontal is item 9 and comes after the unnamed bytes 5 to 8, though its row stands far
// above theirs. Rows with an empty variable name still need their positions, because they are
// items of the file that no attribute variable reaches.
const MasterRow kFormRows[] = {
    {"fattr.descr$", FO(descr), E::Text, 0, {"1 GP", "1 GP", "", ""}},
    {"fattr.shde$", FO(shde), E::Text, 0, {"", "2 G", "", ""}},
    {"fattr.dsdo$", FO(dsdo), E::Text, 0, {"", "3 G", "", ""}},
    {"fattr.udate$", FO(udate), E::Text, 0, {"2 GP", "4 G", "", ""}},
    {"fattr.version$", FO(version), E::Text, 0, {"3 GP", "5 G", "", ""}},
    {"fattr.ftype", FO(ftype), E::Byte, 0, {"4 G", "6 G", "1 G", "1 G"}},
    {"fattr.horizontal", FO(horizontal), E::Byte, 0, {"5 G", "7 G", "9 GP", "9 GP"}},
    {"fattr.occurnr", FO(occurnr), E::Byte, 0, {"6 G", "8 GP", "2 GP", "2 GP"}},
    {"fattr.step", FO(step), E::Byte, 0, {"7 G", "9 G", "3 G", "3 G"}},
    {"fattr.rbox", FO(rbox), E::Byte, 0, {"8", "10 G", "", ""}},
    {"fattr.tbox", FO(tbox), E::Byte, 0, {"9", "11 G", "", ""}},
    {"fattr.cfba", FO(cfba), E::Byte, 0, {"10", "12 G", "", ""}},
    {"fattr.coba", FO(coba), E::Byte, 0, {"11", "13 G", "", ""}},
    {"fattr.cosa", FO(cosa), E::Byte, 0, {"12", "14 G", "", ""}},
    {"fattr.cfbn", FO(cfbn), E::Byte, 0, {"13", "15 G", "", ""}},
    {"fattr.cobn", FO(cobn), E::Byte, 0, {"14", "16 G", "", ""}},
    {"fattr.cosn", FO(cosn), E::Byte, 0, {"15", "17 G", "", ""}},
    {"fattr.ocdb", FO(ocdb), E::Byte, 0, {"", "", "4 G", "4 G"}},
    {"", FO(unnamed), E::Byte, 0, {"", "", "5", "5"}},
    {"", static_cast<uint16_t>(FO(unnamed) + 1), E::Byte, 0, {"", "", "6", "6"}},
    {"", static_cast<uint16_t>(FO(unnamed) + 2), E::Byte, 0, {"", "", "7", "7"}},
    {"", static_cast<uint16_t>(FO(unnamed) + 3), E::Byte, 0, {"", "", "8", "8"}},
    {"fattr.seqno", FO(seqno), E::I32, 0, {"m G", "m G", "m G", "m G"}},
};

// A position means something only within its column: item 22 is attr.message$ in K50 but
// attr.cmes$ in K60, where the message moved to 50. A member whose encoding differs between
// layouts has one row for each encoding, with the other columns empty, as attr.divf does: x7 is
// I32 in K50 and DecI32 in K60. When adding a row, fill all four columns and keep positions within
// a column distinct, separately for plain and "x" items.
const MasterRow kFieldRows[] = {
    {"attr.row", FI(row), E::Byte, 0, {"m G", "m G", "1 G", "1 G"}},
    {"attr.col", FI(col), E::Byte, 0, {"m G", "m G", "2 G", "2 G"}},
    {"fattr.currfld$", FI(name), E::Text, 0, {"1 G", "1 G", "3 G", "3 G"}},
    {"attr.element", FI(element), E::I16, 0, {"2 GWP", "2 GWP", "4 GWP", "4 GWP"}},
    {"attr.descr$", FI(descr), E::Text, 0, {"3", "3", "5 GP", "5 GP"}},
    {"attr.domain$", FI(domain), E::FixedText, 15, {"4 G", "4 G", "6 G", "6 G"}},
    {"", FI(type_letter), E::Byte, 0, {"5", "5", "x1", "x1"}},
    {"attr.conv", FI(conv), E::Byte, 0, {"6", "6 GP", "x2 GP", "x2 GP"}},
    {"attr.adju", FI(adju), E::Byte, 0, {"7", "7 GP", "x3 GP", "x3 GP"}},
    {"attr.inpfld", FI(inpfld), E::Byte, 0, {"8 GW", "8 GWP", "7 GWP", "7 GWP"}},
    {"attr.ille$", FI(ille), E::Text, 0, {"9", "9 GP", "x4 GP", "x4 GP"}},
    {"attr.lega$", FI(lega), E::Text, 0, {"10", "10 GP", "x5 GP", "x5 GP"}},
    {"attr.rang", FI(rang), E::Text, 0, {"11", "11", "x6", "x6"}},
    {"attr.inpc$", FI(inpc), E::Text, 0, {"12", "12 GP", "8 GP", "8 GP"}},
    {"attr.nowait$", FI(nowait), E::Text, 0, {"13 GWP", "13 GWP", "9 GWP", "9 GWP"}},
    {"attr.deflt$", FI(deflt), E::Text, 0, {"14", "14", "10", "10"}},
    {"attr.oformat$", FI(oformat), E::Text, 0, {"15 GWP", "15 GWP", "11 GWP", "11 GWP"}},
    {"", FI(formadd), E::Text, 0, {"16", "16", "12", "12"}},
    {"attr.minlen", FI(minlen), E::I16, 0, {"17 GWP", "17 GWP", "13 GWP", "13 GWP"}},
    {"attr.difl", FI(difl), E::Byte, 0, {"18", "18 G", "14 G", "14 G"}},
    {"attr.maxlen", FI(maxlen), E::I16, 0, {"m GWP", "19 GP", "15 GP", "15 GP"}},
    {"attr.digv", FI(digv), E::I16, 0, {"19 GWP", "", "", ""}},
    {"attr.multioccur", FI(multioccur), E::Byte, 0, {"20 GP", "20 G", "16 G", "16 G"}},
    {"attr.zoomcode", FI(zoomcode), E::Byte, 0, {"21 GWP", "21 GWP", "17 GWP", "17 GWP"}},
    {"attr.zoomsession$", FI(zoomsession), E::Text, 0, {"22 GWP", "22 GWP", "18 GWP", "18 GWP"}},
    {"attr.zoomreturn$", FI(zoomreturn), E::Text, 0, {"23 GWP", "23 GWP", "19 GWP", "19 GWP"}},
    {"attr.formpos", FI(formpos), E::Byte, 0, {"24", "24 GP", "", ""}},
    {"attr.dorp", FI(dorp), E::Byte, 0, {"25 GWP", "25 GWP", "20 GWP", "20 GWP"}},
    {"attr.wait", FI(wait), E::Byte, 0, {"26", "26 G", "21 G", "21 G"}},
    {"attr.message$", FI(message), E::Text, 0, {"27 GW", "27 GW", "22 GW", "50 GW"}},
    {"attr.cmes$", FI(cmes), E::Text, 0, {"", "", "", "22 GW"}},
    {"attr.mgui", FI(mgui), E::Byte, 0, {"", "28 G", "", ""}},
    {"attr.prop", FI(prop), E::Byte, 0, {"", "29 G", "23 G", "23 G"}},
    {"attr.cf", FI(cf), E::Byte, 0, {"28 GWP", "30 GWP", "", ""}},
    {"attr.echo", FI(echo), E::Byte, 0, {"29 GWP", "31 GWP", "24 GWP", "24 GWP"}},
    {"attr.color", FI(color), E::Byte, 0, {"30 GWP", "32 GWP", "", ""}},
    {"attr.seqnr", FI(seqnr), E::Byte, 0, {"31 G", "33 G", "25 GP", "25 GP"}},
    {"attr.divf$", FI(divf_text), E::Text, 0, {"", "34 G", "", ""}},
    {"attr.divf", FI(divf), E::DecI32, 0, {"32", "", "", "x7 G"}},
    {"attr.divf", FI(divf), E::I32, 0, {"", "", "x7 G", ""}},
    {"attr.rndm", FI(rndm), E::Byte, 0, {"33", "35 G", "x8 G", "x8 G"}},
    {"attr.mxdl", FI(mxdl), E::Byte, 0, {"34", "36 GP", "26 GP", "26 GP"}},
    {"attr.diga", FI(diga), E::I16, 0, {"35 GWP", "37 GW", "27 GWP", "27 GWP"}},
    {"attr.itfo$", FI(itfo), E::Text, 0, {"36", "38 G", "x9 G", "x9 G"}},
    {"attr.domm$", FI(domm), E::Text, 0, {"37", "39 G", "x10 G", "x10 G"}},
    {"attr.refpath", FI(refpath), E::Text, 0, {"38 G", "40 GP", "28 GP", "28 GP"}},
    {"attr.mandatory", FI(mandatory), E::Byte, 0, {"39", "41 G", "29 G", "29 G"}},
    {"attr.sttp", FI(sttp), E::Byte, 0, {"40", "42 G", "30 G", "30 G"}},
    {"attrdf.grpi", FI(df_grpi), E::I16, 0, {"", "", "31 GP", "31 GP"}},
    {"attrdf.next", FI(df_next), E::I16, 0, {"", "", "32 GP", "32 GP"}},
    {"attrdf.chld", FI(df_chld), E::I16, 0, {"", "", "33 GP", "33 GP"}},
    {"attrdf.pare", FI(df_pare), E::I16, 0, {"", "", "34 GP", "34 GP"}},
    {"attrdf.fwup", DFB(0), E::Byte, 0, {"", "", "35 GP", "35 GP"}},
    {"attrdf.behi", DFB(1), E::Byte, 0, {"", "", "36 GP", "36 GP"}},
    {"attrdf.depe", DFB(2), E::Byte, 0, {"", "", "37 GP", "37 GP"}},
    {"attrdf.inso", DFB(3), E::Byte, 0, {"", "", "38 GP", "38 GP"}},
    {"attrdf.inmo", DFB(4), E::Byte, 0, {"", "", "39 GP", "39 GP"}},
    {"attrdf.aggr", DFB(5), E::Byte, 0, {"", "", "40 GP", "40 GP"}},
    {"attrdf.ctrl", DFB(6), E::Byte, 0, {"", "", "41 GP", "41 GP"}},
    {"attrdf.lpos", DFB(7), E::Byte, 0, {"", "", "42 GP", "42 GP"}},
    {"attrdf.llso", DFB(8), E::Byte, 0, {"", "", "43 GP", "43 GP"}},
    {"attrdf.lhso", DFB(9), E::Byte, 0, {"", "", "44 GP", "44 GP"}},
    {"attrdf.llmo", DFB(10), E::Byte, 0, {"", "", "45 GP", "45 GP"}},
    {"attrdf.lhmo", DFB(11), E::Byte, 0, {"", "", "46 GP", "46 GP"}},
    {"attrdf.optx", DFB(12), E::Byte, 0, {"", "", "47 GP", "47 GP"}},
    {"attrdf.xend", DFB(13), E::Byte, 0, {"", "", "48 GP", "48 GP"}},
    {"attrdf.colu", DFB(14), E::Byte, 0, {"", "", "49 GP", "49 GP"}},
    {"attrdf.icon$", FI(df_icon), E::Text, 0, {"", "", "m G", "51 G"}},
    {"attrdf.hght", FI(df_hght), E::Byte, 0, {"", "", "m GP", "52 GP"}},
    {"attrdf.view", FI(df_view), E::Byte, 0, {"", "", "m GP", "53 GP"}},
    {"attrdf.yesv", FI(df_yesv), E::Byte, 0, {"", "", "m G", "54 G"}},
    {"attrdf.srch$", FI(df_srch), E::Text, 0, {"", "", "m G", "55 G"}},
    {"attrdf.link", FI(df_link), E::Byte, 0, {"", "", "m G", "56 G"}},
    {"attrdf.cnst", FI(df_cnst), E::Byte, 0, {"", "", "m G", "57 G"}},
    {"attrdf.able", FI(df_able), E::Byte, 0, {"", "", "m G", "58 G"}},
    {"attr.zoomindex", FI(zoomindex), E::Byte, 0, {"", "", "m G", "59 G"}},
    {"attrdf.misc.b", FI(df_misc_b), E::Byte, 0, {"", "", "m GP", "60 GP"}},
    {"attrdf.misc.sh", FI(df_misc_sh), E::I16, 0, {"", "", "m GP", "61 GP"}},
    {"attrdf.misc.str", FI(df_misc_str), E::Text, 0, {"", "", "m GP", "62 GP"}},
    {"attrdf.adju", FI(df_adju), E::Byte, 0, {"", "", "", "63 GP"}},
    {"attr.inpfld2", FI(inpfld2), E::Byte, 0, {"m GP", "m GP", "m GP", "m GP"}},
    {"attr.enum.mask$", FI(enum_mask), E::Text, 0, {"m GP", "m GP", "m GP", "m GP"}},
    {"attr.search", FI(search), E::I32, 0, {"m GP", "m GP", "m GP", "m GP"}},
    {"attr.bitset.mask", FI(bitset_mask), E::I32, 0, {"m GP", "m GP", "m GP", "m GP"}},
    {"attr.format.addition$", FI(format_addition), E::Text, 0, {"m GP", "m GP", "m GP", "m GP"}},
    {"attr.id", FI(id), E::I32, 0, {"m G", "m G", "m G", "m G"}},
    {"attr.type", FI(type), E::Byte, 0, {"m G", "m G", "m G", "m G"}},
    {"attr.dbase", FI(dbase), E::Byte, 0, {"m G", "m G", "m G", "m G"}},
    {"attr.imax", FI(imax), E::I32, 0, {"m G", "m G", "m G", "m G"}},
    {"attr.tab", FI(tab), E::I32, 0, {"m G", "m G", "m G", "m G"}},
    {"attr.currkey", FI(currkey), E::I32, 0, {"m G", "m G", "m G", "m G"}},
    {"attr.permission", FI(permission), E::I32, 0, {"m G", "m G", "m GP", "m GP"}},
    {"attr.uniq", FI(uniq), E::I32, 0, {"", "m G", "m G", "m G"}},
    {"attr.flags", FI(flags), E::I32, 0, {"", "m GP", "m GP", "m GP"}},
    {"attrdf.col", FI(df_col), E::I32, 0, {"", "", "m GP", "m GP"}},
    {"attrdf.posi", FI(df_posi), E::I32, 0, {"", "", "m GP", "m GP"}},
    {"attrdf.frmn", FI(df_frmn), E::I32, 0, {"", "", "m GP", "m GP"}},
    {"attrdf.orig", FI(df_orig), E::I32, 0, {"", "", "m GWP", "m GWP"}},
};

// The extension table also sets attr.dbase.
const MasterRow kExtDbase = {"attr.dbase", FI(dbase), E::Byte, 0, {"", "", "m G", "m G"}};

// Finds the quick-access number of an attribute variable by name, searching 1 to 142. The result 0
// means no slot, both for an unnamed member and for a name that is not in that list.
int slot_of(const char* var) {
  if (var == nullptr || *var == '\0') return 0;
  for (int i = 1; i < 143; ++i) {
    const char* n = quick_access_name(i);
    if (n != nullptr && std::strcmp(n, var) == 0) return i;
  }
  return 0;
}

struct Built {
  // Indexed by layout number, unlike the cells of MasterRow, which are indexed by column.
  std::vector<layout_entry> form[5], field[5], ext[5];
};

// Keeps the position beside the entry only until sorting is done; the finished tables express it
// by order alone.
struct Placed {
  int position;
  layout_entry entry;
};

// Parses a cell; false when the member is not in the layout.
bool parse_cell(const char* cell, bool* ext, int* position, uint8_t* flags) {
  // The outputs are left untouched in this case, so the caller must look at the result first.
  if (*cell == '\0') return false;
  *ext = false;
  *position = 1000;  // not in the file: after the items that are
  const char* p = cell;
  // The "x" comes before the number. For "x2 GP" ext becomes true, the position 2 and the flags
  // FRM_G and FRM_P.
  if (*p == 'x') {
    *ext = true;
    ++p;
  }
  // An "m" has no digits after it, so the position keeps the value 1000 set above.
  if (*p == 'm') {
    ++p;
  } else {
    *position = 0;
    while (*p >= '0' && *p <= '9') *position = *position * 10 + (*p++ - '0');
  }
  *flags = 0;
  // The blank between position and flags matches none of the letters and is passed over.
  for (; *p; ++p) {
    if (*p == 'G') *flags |= FRM_G;
    if (*p == 'W') *flags |= FRM_W;
    if (*p == 'P') *flags |= FRM_P;
  }
  return true;
}

// Adds one row to the tables of one layout, or nothing when its cell is empty. A null ext sends
// the entry to main whatever the cell says, which suits lists that have no extension part.
void place(const MasterRow& row, int column, std::vector<Placed>* main, std::vector<Placed>* ext) {
  bool in_ext = false;
  int position = 0;
  uint8_t flags = 0;
  if (!parse_cell(row.cell[column], &in_ext, &position, &flags)) return;
  // The third value says whether the member is in the file. It is derived from the 1000 that
  // parse_cell leaves for "m", so a real position must stay below 1000.
  layout_entry e{row.offset, row.enc, position != 1000, flags, static_cast<int16_t>(slot_of(row.var)), row.size,
                 row.var};
  (in_ext && ext ? ext : main)->push_back({position, e});
}

// Takes its own copy to sort. The members outside the file all have position 1000, and the stable
// sort keeps them in the order of the list, after the numbered items: positions 3, 1000, 1, 1000
// become 1, 3 and then the two in list order.
std::vector<layout_entry> sorted(std::vector<Placed> v) {
  std::stable_sort(v.begin(), v.end(), [](const Placed& a, const Placed& b) { return a.position < b.position; });
  std::vector<layout_entry> out;
  for (const Placed& p : v) out.push_back(p.entry);
  return out;
}

// Makes the tables on the first request: each master row is parsed for the layout's column, placed
// in the main or the extension list, and each list is sorted by position. call_once lets
// concurrent first callers wait for one build. Nothing changes the vectors afterwards, so the
// pointers that as_table hands out stay valid.
const Built& built() {
  static Built b;
  static std::once_flag once;
  std::call_once(once, [] {
    // layout number -> master column
    const int column_of[5] = {1, 0, 0, 2, 3};
    // FRM_MENU_PAGE is left out here and gets copies below, so its extension table stays empty.
    for (uint8_t layout : {FRM_K40, FRM_CURRENT, FRM_K50, FRM_K60}) {
      const int c = column_of[layout];
      // Fresh lists for each layout; kept over the loop, they would mix the items of one layout
      // into the next.
      std::vector<Placed> form, field, ext;
      for (const MasterRow& r : kFormRows) place(r, c, &form, nullptr);
      for (const MasterRow& r : kFieldRows) place(r, c, &field, &ext);
      // Only these two layouts have "x" items. The list is passed as main, since the cell is a
      // plain "m G", and the entry therefore sorts after the extension's file items.
      if (layout == FRM_K50 || layout == FRM_K60) place(kExtDbase, c, &ext, nullptr);
      b.form[layout] = sorted(form);
      b.field[layout] = sorted(field);
      b.ext[layout] = sorted(ext);
    }
    // Menu pages decode their records with the current tables.
    b.form[FRM_MENU_PAGE] = b.form[FRM_CURRENT];
    // The copies depend on FRM_CURRENT having been built, so they must follow the loop.
    b.field[FRM_MENU_PAGE] = b.field[FRM_CURRENT];
  });
  return b;
}

// A view without ownership: it points into the vector's storage, so it may only be made from
// vectors that live on unchanged, as those in built() do.
FrmTable as_table(const std::vector<layout_entry>& v) { return {v.data(), static_cast<int>(v.size())}; }

}  // namespace

// A layout number of 5 or more gives an empty table instead of reading past the arrays; the two
// functions below do the same.
FrmTable frm_form_table(uint8_t layout) { return layout < 5 ? as_table(built().form[layout]) : FrmTable{}; }
FrmTable frm_field_table(uint8_t layout) { return layout < 5 ? as_table(built().field[layout]) : FrmTable{}; }
// Empty for the current and K40 layouts, where no cell starts with "x".
FrmTable frm_ext_table(uint8_t layout) { return layout < 5 ? as_table(built().ext[layout]) : FrmTable{}; }

// Searches one table only and returns its first match, or null. Where a member is found depends on
// the layout: attr.conv is in the field table for K40 but in the extension table for K50 and K60,
// so a caller may have to ask both.
const layout_entry* frm_entry_by_slot(FrmTable table, int slot) {
  // Slot 0 marks entries without an attribute variable; searching for it would return an arbitrary
  // unnamed member.
  if (slot <= 0) return nullptr;
  for (int i = 0; i < table.count; ++i)
    if (table.entries[i].slot == slot) return &table.entries[i];
  return nullptr;
}
