// Multibyte text built-ins. Each handler is a thin layer over one operation
// of the VSS text layer: it reads its arguments, calls the layer with a
// fixed-size buffer (4096 bytes for conversions, 1024 for reversal and
// display forms) and hands the result back as a value or into a variable.
#include "logic/mir/mir/builtins/bi_mb.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/text/al_textutil.h"
#include "logic/lib/mb/vss.h"
#include "logic/lib/xml/xml.h"
#include "logic/mir/mir/builtins/bi_result.h"
#include "logic/mir/mir/builtins/bi_xml.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

using symflags::STRING;
using symflags::VSS_STRING;

constexpr int CONVERT_BUFFER = 4096;  // code-page, UCS-2 and UTF-8 conversions
constexpr int DISPLAY_BUFFER = 1024;  // reversal and display forms


// The line-drawing conversion switch (resource cvt_ldc_cf), registered on
// first use.
int32_t ldc_switch = -1;
AlResource ldc_resources[] = {
    {MB_LDC_RESOURCE, &ldc_switch, AL_RES_INT | AL_RES_MUTABLE, 0, "-1", nullptr, "", nullptr},
    {nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

// Argument k as text with its full length (copied to the string stack, so
// that a later argument cannot overwrite it).
using Text = BiText;
Text arg_text(int k) { return bi_arg_view(k, true); }

// A string variable that receives a result, or null after the run-time error
// naming the built-in.
Symbol* var_arg(int k, const char* builtin) {
  Symbol* sym = vm_arg(k);
  if (!(sym->flags & STRING)) {
    mul_kvs_error("%s: argument %d '%s' is no string variable", builtin, k + 1, sym->name ? sym->name : "");
    return nullptr;
  }
  return sym;
}

// The declared length of a string variable (0 when it has no storage).
int32_t declared_length(Symbol* sym) {
  char* address = nullptr;
  int32_t size = 0;
  if (get_adrs_and_size(sym, &address, &size) < 0 || address == nullptr) return 0;
  return size;
}

int pool() { return cpu.proc ? cpu.proc->pool : 0; }

// ---- Measuring and positions ----------------------------------------------

int mb_width(int) {
  Text s = arg_text(0);
  ret_lval(VSSmbs_width_n(s.p, s.n));
  return RET_LONG;
}

// mb.strpos and mb.scrpos: positions from 1, -1 for none. The bidi-ignore
// mode is on only when exactly three arguments are given and the third is
// not 0.
int positions(int argc, bool to_string) {
  Text s = arg_text(0);
  int32_t position = get_lval(vm_arg(1));
  bool ignore = argc == 3 && get_lval(vm_arg(2)) != 0;
  if (ignore) VSSbidi_ignore_on();
  int r = -1;
  if (position >= 1)
    r = to_string ? VSSmbs_strpos(s.p, s.n, position - 1) : VSSmbs_scrpos(s.p, s.n, position - 1);
  if (ignore) VSSbidi_ignore_off();
  ret_lval(r < 0 ? -1 : r + 1);
  return RET_LONG;
}
int mb_strpos(int argc) { return positions(argc, true); }
int mb_scrpos(int argc) { return positions(argc, false); }

// ---- Cleaning ----------------------------------------------------------------

// Cleans the variable's own storage in place; the result is the position of
// the first replaced character, 0 for clean text.
int clean(int (*cleaner)(char*, int), const char* builtin) {
  Symbol* var = var_arg(0, builtin);
  char* address = nullptr;
  int32_t size = 0;
  if (var == nullptr || get_adrs_and_size(var, &address, &size) < 0 || address == nullptr) {
    if (var) mul_kvs_error("%s: the variable '%s' has no storage", builtin, var->name ? var->name : "");
    ret_lval(0);
    return RET_LONG;
  }
  ret_lval(cleaner(address, size));
  return RET_LONG;
}
int mb_vss_clean(int) { return clean(VSSvssmbs_clean, "mb.vss.clean$"); }
int mb_ext_clean(int) { return clean(VSSextmbs_clean, "mb.ext.clean$"); }

// ---- Code-page conversions ---------------------------------------------------

int import_text(int argc, bool line_drawing, const char* builtin) {
  Symbol* var = var_arg(0, builtin);
  Text src = arg_text(1);
  if (var == nullptr) {
    ret_lval(-1);
    return RET_LONG;
  }
  std::vector<char> buf(CONVERT_BUFFER);
  int n = argc >= 3 ? VSSextmbs_n2vssmbs_n_id(buf.data(), src.p, src.n, CONVERT_BUFFER, 0, get_lval(vm_arg(2)))
                    : VSSextmbs_n2vssmbs_n(buf.data(), src.p, src.n, CONVERT_BUFFER, 0);
  if (n > 0 && line_drawing && mb_ldc_conversion()) {
    std::vector<char> expanded(static_cast<size_t>(n) + 1);
    n = make_string(buf.data(), expanded.data());
    std::memcpy(buf.data(), expanded.data(), static_cast<size_t>(n) + 1);
  }
  if (n > 0)
    put_sval(var, buf.data(), n);
  else if (n == 0)
    put_sval(var, "", 0);
  ret_lval(n);
  return RET_LONG;
}
int mb_import(int argc) { return import_text(argc, true, "mb.import$"); }
int mb_import_raw(int argc) { return import_text(argc, false, "mb.import.raw"); }

int export_text(int argc, bool line_drawing, const char* builtin) {
  Symbol* var = var_arg(0, builtin);
  Text src = arg_text(1);
  if (var == nullptr) {
    ret_lval(-1);
    return RET_LONG;
  }
  std::vector<char> printable;
  if (line_drawing && mb_ldc_conversion()) {
    // Control, line-drawing and format bytes into the escape notation that
    // mb.import$ expands again; 4-byte characters, blanks and letters stay.
    printable.resize(CONVERT_BUFFER);
    int n = to_ascii_len(src.p, printable.data(), 300, src.n, CONVERT_BUFFER);
    src.p = printable.data();
    src.n = n;
  }
  std::vector<char> buf(CONVERT_BUFFER);
  int n = argc >= 3 ? VSSvssmbs_n2extmbs_n_id(buf.data(), src.p, src.n, CONVERT_BUFFER, get_lval(vm_arg(2)))
                    : VSSvssmbs_n2extmbs_n(buf.data(), src.p, src.n, CONVERT_BUFFER);
  put_sval(var, n > 0 ? buf.data() : "", n > 0 ? n : 0);
  ret_lval(n);
  return RET_LONG;
}
int mb_export(int argc) { return export_text(argc, true, "mb.export$"); }
int mb_export_raw(int argc) { return export_text(argc, false, "mb.export.raw"); }

// ---- UCS-2 and UTF-8 ---------------------------------------------------------

int32_t order_arg(int argc, int k) { return argc > k ? get_lval(vm_arg(k)) : 1; }

int uni_import(int argc) {
  Symbol* var = var_arg(0, "uni.import");
  Text src = arg_text(1);
  int order = order_arg(argc, 2);
  if (var == nullptr) {
    ret_lval(-1);
    return RET_LONG;
  }
  // The UCS-2 bytes into aligned code units, with a terminating 0 unit.
  size_t units = static_cast<size_t>(src.n) / 2;
  std::vector<char16_t> ucs(units + 1, 0);
  if (units) std::memcpy(ucs.data(), src.p, units * 2);
  std::vector<char> buf(CONVERT_BUFFER);
  int n = VSSunicode_n2vssmbs_n(pool(), buf.data(), ucs.data(), CONVERT_BUFFER - 1, static_cast<int>(units * 2), order);
  put_sval(var, n > 0 ? buf.data() : "", n > 0 ? n : 0);
  ret_lval(n);
  return RET_LONG;
}

int uni_export(int argc) {
  Symbol* var = var_arg(0, "uni.export");
  Text src = arg_text(1);
  int order = order_arg(argc, 2);
  if (var == nullptr) {
    ret_lval(-1);
    return RET_LONG;
  }
  std::vector<char16_t> ucs(CONVERT_BUFFER / 2);
  int n = VSSvssmbs_n2unicode_n(pool(), ucs.data(), src.p, CONVERT_BUFFER - 2, src.n, order);
  if (n > 0)
    put_unival(var, reinterpret_cast<const char*>(ucs.data()), n);
  else
    put_sval(var, "", 0);
  ret_lval(n);
  return RET_LONG;
}

// utf8.import and utf8.export: the output is limited to the variable's
// declared length and to the buffer.
int utf8_convert(bool to_vss, const char* builtin) {
  Symbol* var = var_arg(0, builtin);
  Text src = arg_text(1);
  int nul = get_lval(vm_arg(2));
  if (var == nullptr) {
    ret_lval(-1);
    return RET_LONG;
  }
  int32_t limit = declared_length(var);
  if (limit > CONVERT_BUFFER - 1) limit = CONVERT_BUFFER - 1;
  std::vector<char> buf(CONVERT_BUFFER);
  int n = to_vss ? VSSutf8_n2vssmbs_n(buf.data(), src.p, limit, src.n, nul)
                 : VSSvssmbs_n2utf8_n(buf.data(), src.p, limit, src.n, nul);
  if (n > 0)
    put_sval(var, buf.data(), n);
  else
    put_sval(var, "", 0);
  ret_lval(n);
  return RET_LONG;
}
int utf8_import(int) { return utf8_convert(true, "utf8.import"); }
int utf8_export(int) { return utf8_convert(false, "utf8.export"); }

// ---- Characters and the VSS string flag --------------------------------------

int mb_char(int) {
  uint32_t code = static_cast<uint32_t>(get_lval(vm_arg(0)));
  ret_lval(code >= 0x9B000000u ? 2 : (code >= 1 && code <= 255) ? 1 : 0);
  return RET_LONG;
}

int mb_type(int) {
  ret_lval((vm_arg(0)->flags & VSS_STRING) ? 1 : 0);
  return RET_LONG;
}

int cast(int multibyte) {
  Text s = arg_text(0);
  mbs_assign_top(s.p, s.n, multibyte);
  return RET_STRING;
}
int mb_cast(int) { return cast(1); }
int mb_cast_to_str(int) { return cast(0); }

int mb_long_to_str(int) {
  char buf[8] = {};
  int n = VSSwc2mbs(buf, static_cast<uint32_t>(get_lval(vm_arg(0))));
  s_assign_top(buf, n < 0 ? 0 : n);
  return RET_STRING;
}

// The code of the first character: four bytes big-endian after a lead byte,
// else the byte itself.
int mb_char_info(int) {
  Text s = arg_text(0);
  if (s.n == 0 || s.p[0] == 0) {
    ret_lval(-1);
    return RET_LONG;
  }
  const unsigned char* b = reinterpret_cast<const unsigned char*>(s.p);
  uint32_t code = b[0];
  if (b[0] == VSS_LEAD && s.n >= 4)
    code = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  ret_lval(VSSget_charinfo(code));
  return RET_LONG;
}

// ---- Display forms and bidirectional text ------------------------------------

int mb_display(int argc) {
  Text s = arg_text(0);
  Symbol* var = var_arg(1, "mb.display");
  int32_t width = get_lval(vm_arg(2));
  int32_t mode = argc >= 4 ? get_lval(vm_arg(3)) : 1;
  if (var == nullptr) {
    ret_lval(0);
    return RET_LONG;
  }
  char buf[DISPLAY_BUFFER];
  int flags = VSSdisplay_options() | (mode & (VSS_DISPLAY_PAD | VSS_DISPLAY_BIDI | VSS_DISPLAY_RTL | VSS_DISPLAY_REVERSE));
  int count = VSSdisplay(buf, s.p, s.n, DISPLAY_BUFFER, width, nullptr, ' ', flags);
  put_sval(var, buf, -1);
  ret_lval(count > 0 ? count + 1 : 0);
  return RET_LONG;
}

int mb_isbidi(int) {
  ret_lval(VSSbidi_locale() ? 1 : 0);
  return RET_LONG;
}

int mb_isbidi_language(int) {
  std::string language = bi_arg_text(0);
  int r = mir_hooks().islang_bidi ? mir_hooks().islang_bidi(language.c_str()) : 0;
  ret_lval(r == 1 ? 1 : 0);
  return RET_LONG;
}

int mb_hasbidi(int) {
  Text s = arg_text(0);
  ret_lval(VSSisBIDI(s.p, s.n) ? 1 : 0);
  return RET_LONG;
}

// Mode bits of mb.rev$.
enum : int {
  REV_BIDI = 2,     // reorder (dropped for non-ASCII text in a bidirectional locale)
  REV_ALWAYS = 4,   // reorder in any locale
  REV_WHOLE = 8,    // reverse the whole text
  REV_FIELDS = 16,  // reverse, then put the fields back in reading order
};

int mb_rev(int argc) {
  int multibyte = (vm_arg(0)->flags & VSS_STRING) ? 1 : 0;
  Text s = arg_text(0);
  int32_t mode = argc >= 2 ? get_lval(vm_arg(1)) : REV_ALWAYS | REV_WHOLE;
  int32_t n = s.n < DISPLAY_BUFFER - 1 ? s.n : DISPLAY_BUFFER - 1;
  n = static_cast<int32_t>(strnlen(s.p, static_cast<size_t>(n)));
  if ((mode & REV_BIDI) && VSSbidi_locale() && !VSSisASCII(s.p, n)) mode &= ~REV_BIDI;
  if (!(mode & (REV_BIDI | REV_ALWAYS))) {
    mbs_assign_top(s.p, n, multibyte);
    return RET_STRING;
  }
  char out[DISPLAY_BUFFER + 8] = {};
  char tmp[DISPLAY_BUFFER + 8] = {};
  bool l2d = VSSunicode_l2d() != 0;
  if (mode & REV_FIELDS) {
    if (l2d) {
      VSSbidi_reverse_vssmbs(pool(), out, s.p, n);
    } else {
      char* end = VSSreverse_vssmbs(tmp, s.p, n);
      VSSfield_reverse_vssmbs(out, tmp, static_cast<int>(end - tmp));
    }
  } else if (mode & REV_WHOLE) {
    VSSreverse_vssmbs(out, s.p, n);
  } else if (l2d) {
    VSSbidi_reverse_vssmbs(pool(), out, s.p, n);
  } else {
    int m = VSSfield_reverse_vssmbs(tmp, s.p, n);
    VSSreverse_vssmbs(out, tmp, m);
  }
  mbs_assign_top(out, static_cast<int32_t>(strnlen(out, DISPLAY_BUFFER)), multibyte);
  return RET_STRING;
}

int mb_kb_lang(int) {
  int32_t language = get_lval(vm_arg(0));
  if (mir_hooks().kb_lang) mir_hooks().kb_lang(cpu.proc, language);
  return RET_NONE;
}

// ---- Locales and character sets ----------------------------------------------

int mb_localename(int) {
  const VssLocale* l = VSSget_locale();
  s_assign_top(l && l->name ? l->name : "", -1);
  return RET_STRING;
}

int mb_locale_info(int) {
  int32_t selector = get_lval(vm_arg(0));
  const VssLocale* l = VSSget_locale();
  char number[16] = "";
  const char* text = "";
  if (l) {
    switch (selector) {
      case 1: text = l->name; break;
      case 2: text = l->nls_locale; break;
      case 3: text = l->set_name; break;
      case 4: snprintf(number, sizeof number, "%d", l->internal_factor), text = number; break;
      case 5: snprintf(number, sizeof number, "%d", l->database_factor), text = number; break;
      default: break;
    }
  }
  s_assign_top(text ? text : "", -1);
  return RET_STRING;
}

// One "locale" element per locale under the enumeration element.
int add_locale_element(VssLocale* l, void* user) {
  auto* parent = static_cast<XmlNode*>(user);
  XmlContext* c = xml_process_context(cpu.proc);
  XmlNode* e = xmlNewElement("locale", parent, c);
  if (e == nullptr) return 0;
  char number[16];
  xmlSetAttribute(e, "name", l->name ? l->name : "", c);
  xmlSetAttribute(e, "nlsname", l->nls_locale ? l->nls_locale : "", c);
  xmlSetAttribute(e, "vssname", l->set_name ? l->set_name : "", c);
  std::snprintf(number, sizeof number, "%d", l->set_number);
  xmlSetAttribute(e, "vss_characterset_id", number, c);
  std::snprintf(number, sizeof number, "%d", l->internal_factor);
  xmlSetAttribute(e, "internal_factor", number, c);
  std::snprintf(number, sizeof number, "%d", l->database_factor);
  xmlSetAttribute(e, "external_factor", number, c);
  return 1;
}

// The locales (all, or the one named) as an element of the calling
// process's XML context: its handle, 0 when no element can be made.
int mb_locale_enumerate(int) {
  char name[256] = "";
  _get_sval(vm_arg(0), name, sizeof name, SVAL_STRIP | SVAL_NOWARN);
  XmlContext* c = xml_process_context(cpu.proc);
  XmlNode* e = c != nullptr ? xmlNewElement("enumeration", nullptr, c) : nullptr;
  if (e != nullptr) {
    xmlSetAttribute(e, "type", "locales", c);
    if (name[0] == '\0') {
      VSSenumerate_locales(add_locale_element, e);
    } else {
      xmlSetAttribute(e, "name", name, c);
      if (VssLocale* l = VSSfind_locale(name)) add_locale_element(l, e);
    }
  }
  ret_lval(e != nullptr ? static_cast<int32_t>(xmlGetNodeHandle(e)) : 0);
  return RET_LONG;
}

int mb_nsets(int) {
  ret_lval(VSSget_nsets());
  return RET_LONG;
}

int mb_set_info(int) {
  int32_t index = get_lval(vm_arg(0));
  Symbol* name = var_arg(1, "mb.set.info");
  Symbol* second = name ? var_arg(2, "mb.set.info") : nullptr;
  Symbol* entries = vm_arg(3);
  VssCharSet* set = index >= 0 && index < VSSget_nsets() ? VSSget_setinfo(index) : nullptr;
  if (set == nullptr || second == nullptr) {
    ret_lval(-1);
    return RET_LONG;
  }
  put_sval(name, set->name ? set->name : "", -1);
  put_sval(second, set->description ? set->description : "", -1);
  put_lval(entries, set->nranges);
  ret_lval(0);
  return RET_LONG;
}

}  // namespace

int mb_ldc_conversion() {
  static bool registered = false;
  if (!registered) {
    al_add_resources(ldc_resources);
    registered = true;
  }
  char text[32];
  int value = -1;
  if (al_getres_by_name(MB_LDC_RESOURCE, text, sizeof text) == 1 && text[0] != '\0') value = atoi(text);
  if (value > 0) return 1;
  if (value != -1) return 0;
  const VssLocale* l = VSSget_locale();
  const char* name = l && l->name ? l->name : "";
  return std::strcmp(name, "ISO88591") != 0 && std::strcmp(name, "ISO-8859-1") != 0;
}

const ExecBuiltin mb_builtins_rows[] = {
    {"mb.width", mb_width},
    {"mb.localename$", mb_localename},
    {"mb.vss.clean$", mb_vss_clean},
    {"mb.ext.clean$", mb_ext_clean},
    {"mb.import$", mb_import},
    {"mb.export$", mb_export},
    {"mb.import.raw", mb_import_raw},
    {"mb.export.raw", mb_export_raw},
    {"uni.import", uni_import},
    {"uni.export", uni_export},
    {"utf8.import", utf8_import},
    {"utf8.export", utf8_export},
    {"mb.strpos", mb_strpos},
    {"mb.scrpos", mb_scrpos},
    {"mb.char", mb_char},
    {"mb.type", mb_type},
    {"mb.cast$", mb_cast},
    {"mb.cast.to.str$", mb_cast_to_str},
    {"mb.long.to.str$", mb_long_to_str},
    {"mb.display", mb_display},
    {"mb.isbidi", mb_isbidi},
    {"mb.isbidi.language", mb_isbidi_language},
    {"mb.rev$", mb_rev},
    {"mb.hasbidi", mb_hasbidi},
    {"mb.kb.lang", mb_kb_lang},
    {"mb.locale.info", mb_locale_info},
    {"mb.locale.enumerate", mb_locale_enumerate},
    {"mb.nsets", mb_nsets},
    {"mb.set.info", mb_set_info},
    {"mb.char.info", mb_char_info},
};
const ExecBuiltinTable mb_builtins = mb_builtins_rows;
