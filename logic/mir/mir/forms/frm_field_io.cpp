// Field input and output without the editor: the field's place and
// variable, printing a field (print_field, output.field, print.form,
// print.const, set.field.blank), the request prepared for the field editor
// (current text and mode string) and the storing of the text it returns,
// with its checks and messages.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/lib/dbc/kdb_dd.h"
#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/num/al_editfmt.h"
#include "general/lib/al_1/num/al_number.h"
#include "logic/lib/mb/vss_text.h"
#include "logic/lib/mb/vss_width.h"
#include "logic/mir/mir/builtins/bi_format.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/forms/frm_int.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm.h"

using namespace symflags;

namespace {

enum : int {
  Q_FATTR_STEP = 7,
  Q_ACTUAL_OCC = 8,
  Q_LAST_INPUT = 12,
  Q_FATTR_HORIZONTAL = 14,
  Q_FATTR_OCCURNR = 21,
  Q_ATTR_DORP = 37,
  Q_CHANGED = 61,
  Q_CWIN = 98,
};

form_desc* current_form() {
  FrmFormTable* t = frm_table(cpu.proc);
  return t != nullptr ? t->current : nullptr;
}

std::string strip(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Digits after the point of a double field.
int decimals_of(const field_desc& f) { return f.rec.diga > 0 ? f.rec.diga : 0; }

void print_at(int32_t window, int row, int col, int32_t attribute, const std::string& text) {
  frm_control_ops().move_cursor(window, row, col);
  frm_screen().print(window, col, row, attribute, text.c_str(), static_cast<int>(text.size()));
}

// Text padded with blanks to maxlen display columns and shifted by 'c',
// 'l' or 'r'; a longer text stays as it is (fitting cuts it).
std::string adjusted(std::string text, int maxlen, uint8_t adju) {
  if (maxlen <= 0) return "";
  const int width = VSSmbs_width_n(text.c_str(), static_cast<int>(text.size()));
  if (width >= maxlen) return text;
  const size_t pad = static_cast<size_t>(maxlen - width);
  if (adju == 'r') return std::string(pad, ' ') + text;
  if (adju == 'c') return std::string(pad / 2, ' ') + text + std::string(pad - pad / 2, ' ');
  return text + std::string(pad, ' ');
}

// A typed text edited by the field's input format (attr.itfo$); on an
// overflow the message is sent and what the edit left is kept.
std::string through_input_format(const FrmFieldRecord& r, const char* text) {
  if (r.itfo == nullptr || *r.itfo == '\0') return text;
  std::string out(static_cast<size_t>(len_edit_str(r.itfo)) + std::strlen(r.itfo) + 1, '\0');
  if (str_edit(text, r.itfo, out.data()) == nullptr) vm_display(2, MR_OVERFLOW, r.itfo, text);
  return out.c_str();
}

// The format a date field is typed in: its output format, else "DDMMYY".
const char* date_format_of(const FrmFieldRecord& r) {
  return r.oformat != nullptr && *r.oformat ? r.oformat : "DDMMYY";
}

int32_t colour_of(const field_desc& f) { return static_cast<int32_t>(f.rec.cf) << 8 | f.rec.color; }

// The key of an option as one byte of the editor's quick-exit list; 0 for
// none and for keys above a byte, which end the input by themselves.
char exit_key(int category, int option) {
  const int key = option_to_key(category, option);
  return key > 0 && key <= 255 ? static_cast<char>(key) : '\0';
}

// The keys that end the input of a field besides attr.nowait$: the
// movement keys of the form's kind (multi-occurrence forms add the keys
// between occurrences; horizontal list and table forms take them from the
// form's own category), the key of the field's values for fields that are
// not strings and the zoom key of fields zoomed on request.
std::string end_keys(const form_desc* form, const FrmFieldRecord& r) {
  int category = 7;
  bool occurrences = false;
  if (form != nullptr && form->rec.occurnr >= 2) {
    occurrences = true;
    if ((form->rec.ftype == 2 || form->rec.ftype == 3) && form->rec.horizontal) category = 0;
  }
  std::string keys;
  auto add = [&keys](char key) {
    if (key != '\0') keys += key;
  };
  for (int option : {6, 12, 9, 8, 1, 3, 4, 5}) add(exit_key(category, option));
  if (occurrences)
    for (int option : {11, 10}) add(exit_key(category, option));
  if (r.type != 6 && r.type != 14) add(exit_key(3, 2));
  if (r.zoomcode != 0 && (r.zoomcode & 4) == 0) add(exit_key(category, 7));
  return keys;
}

}  // namespace

void frm_field_position(const form_desc* form, const field_desc* f, int* row, int* col) {
  *row = f->rec.row;
  *col = f->rec.col;
  (void)form;
  if (!f->rec.multioccur) return;
  const int32_t shift = qget_lval(Q_FATTR_STEP) * (qget_lval(Q_ACTUAL_OCC) - 1);
  if (qget_lval(Q_FATTR_HORIZONTAL))
    *row += shift;
  else
    *col += shift;
}

namespace {

// The format a field is printed with: none without attr.oformat$; a format
// of its own (beginning with "%", with ",attr.format.addition$" when that is
// set); else attr.oformat$ as an edit mask, for doubles with the field's
// digits after the point.
std::string print_format(const field_desc& f) {
  const char* of = f.rec.oformat;
  if (of == nullptr || *of == '\0') return "";
  if (*of == '%') {
    std::string format = of;
    if (f.rec.formadd != nullptr && *f.rec.formadd) format += std::string(",") + f.rec.formadd;
    return format;
  }
  if (f.rec.type == 4 || f.rec.type == 5) return "%." + std::to_string(decimals_of(f)) + "@" + of + "@";
  return std::string("%@") + of + "@";
}

// The value through the format; a format the printing refuses (its text is
// the lone "%") is reported by the value's kind and prints nothing.
std::string formatted(const field_desc& f, const std::string& format) {
  SymSlot args[2];
  args[1].sym = f.sym;
  static char out[8193];
  out[0] = '\0';
  sym_sprintf(args, 1, out, sizeof out, format.c_str());
  if (std::strcmp(out, "%") != 0) return out;
  const int type = f.rec.type;
  const char* message = type == 4 || type == 5 ? MR_NOCURRFMT : type == 7 || type == 8 ? MR_NODATEFMT : MR_NOFMT;
  vm_display(2, message, format.c_str());
  return "";
}

}  // namespace

std::string frm_field_text(const field_desc* f) {
  Symbol* v = f->sym;
  if (v == nullptr) return "";
  const int type = f->rec.type;
  if (type == 11 || type == 12) {
    // Enumerations and sets show their description in the session's language.
    static char text[DD_MAX_ENUM_TEXT];
    text[0] = '\0';
    if (f->domain == nullptr ||
        get_enum_descr(f->domain, static_cast<uint32_t>(get_lval(v)), text, frm_language()) != 1)
      return "";
    return text;
  }
  if (const std::string format = print_format(*f); !format.empty()) return formatted(*f, format);
  char buf[8193];
  switch (type) {
    case 4:
    case 5: {
      const double d = get_dval(v);
      std::snprintf(buf, sizeof buf, "%.*f", decimals_of(*f), d);
      return buf;
    }
    case 6:
    case 14:
      buf[0] = '\0';
      _get_sval(v, buf, sizeof buf, SVAL_NOWARN);
      return strip(buf);
    default: return std::to_string(get_lval(v));
  }
}

namespace {

// The value a field is printed with becomes its previous value: an integer,
// a double (types 4 and 5) or a text cut at attr.imax (types 6 and 14).
void keep_previous(field_desc* keep, const field_desc* shown) {
  Symbol* v = shown->sym;
  if (v == nullptr) return;
  switch (shown->rec.type) {
    case 4:
    case 5: keep->prev_d = get_dval(v); break;
    case 6:
    case 14:
      if (keep->prev_text != nullptr) {
        static char text[8193];
        text[0] = '\0';
        _get_sval(v, text, sizeof text, SVAL_NOWARN);
        std::snprintf(keep->prev_text, static_cast<size_t>(keep->rec.imax > 0 ? keep->rec.imax : 0) + 1, "%s", text);
      }
      break;
    case 1: case 2: case 3: case 7: case 8: case 9: case 11: case 12: keep->prev_l = get_lval(v); break;
    default: break;
  }
}

}  // namespace

void frm_print_field(form_desc* form, field_desc* field, int32_t override_attribute, const field_desc* shown) {
  const field_desc* f = shown != nullptr ? shown : field;
  int row = 0, col = 0;
  frm_field_position(form, f, &row, &col);
  const int maxlen = f->rec.maxlen;
  if (f->rec.echo == 0) {
    print_at(form->window, row, col, override_attribute, std::string(static_cast<size_t>(maxlen > 0 ? maxlen : 0), ' '));
    return;
  }
  const int32_t attribute = override_attribute != 0 ? override_attribute : colour_of(*f);
  const std::string text = frm_field_text(f);
  keep_previous(field, f);
  // Dates, enumerations, sets and type 14 are shown in visual order.
  const int type = f->rec.type;
  const int mode = type == 7 || type == 11 || type == 12 || type == 14 ? 3 : 1;
  print_at(form->window, row, col, attribute, frm_fit(adjusted(text, maxlen, f->rec.adju), 8192, maxlen, mode, 1024));
}

// The request for the field editor: the current text and the mode string.
// *changed tells whether the offered value replaces an empty one.
std::string frm_prepare_input(form_desc* form, field_desc* f, std::string* mode, bool* changed) {
  qput_lval(Q_LAST_INPUT, 0);
  *changed = false;
  const int32_t dorp = qget_lval(Q_ATTR_DORP);
  const FrmFieldRecord& r = f->rec;
  Symbol* v = f->sym;
  std::string m;
  int32_t l = 0;
  double d = 0;
  std::string s;
  switch (r.type) {
    case 1: case 2: case 3: case 7: case 8: case 11: case 12:
      if (r.type <= 3) m = "N";
      l = v != nullptr ? get_lval(v) : 0;
      if ((r.type == 11 || r.type == 12) && r.maxlen < r.imax) m += "LEN='" + std::to_string(r.maxlen) + "'";
      break;
    case 4:
    case 5:
      m = decimals_of(*f) > 0 ? 'G' : 'N';
      d = v != nullptr ? get_dval(v) : 0;
      break;
    case 6:
    case 14: {
      if (v != nullptr && r.maxlen < v->length) m = "LEN='" + std::to_string(r.maxlen) + "'";
      char buf[530] = "";
      if (v != nullptr) _get_sval(v, buf, sizeof buf, SVAL_NOWARN);
      s = strip(buf);
      break;
    }
    default: vm_display(2, "Unknown '%s' flag %lo", name_or_empty(f), static_cast<unsigned long>(r.type)); break;
  }
  if (r.type == 11 || r.type == 12 || r.type == 14) m += VSSbidi_locale() ? "+ABIDI" : "MB";
  // After a zoom the value its session left is offered: shown only (the
  // input ends at once) when the field asks for it with zoom code 8, else
  // edited as any value; the zoom ends here unless shown only.
  const bool text = r.type == 6 || r.type == 14;
  const bool is_double = r.type == 4 || r.type == 5;
  FrmFormTable* table = frm_table(cpu.proc);
  const char* returned = get_exit_val(cpu.proc);
  if (table != nullptr && table->zoom_active) {
    if (*returned != '\0' && (r.zoomcode & 8) != 0)
      m += "X";
    else
      table->zoom_active = false;
    if (*returned != '\0') {
      if (text) {
        const std::string z = strip(returned);
        if (z != s) s = z, *changed = true;
      } else if (is_double) {
        const double z = kelo_atof(returned);
        if (z != d) d = z, *changed = true;
      } else {
        const auto z = static_cast<int32_t>(std::atol(returned));
        if (z != l) l = z, *changed = true;
      }
    }
  }
  if (r.wait == 0) m += "R";
  if (r.lega != nullptr && *r.lega) m += std::string("T='") + r.lega + "'";
  if (r.ille != nullptr && *r.ille) m += std::string("V='") + r.ille + "'";
  m += std::string("L='") + (r.nowait != nullptr ? r.nowait : "") + end_keys(form, r) + "'";
  if (r.conv == 'l') m += "K";
  if (r.conv == 'u') m += "U";
  if (r.echo == 0) m += "P";
  if (r.adju == 'c') m += "S";
  if (r.adju == 'l') m += "<";
  if (r.adju == 'r') m += ">";
  // An empty value offers the previous or the default value.
  const bool empty = text ? s.empty() : is_double ? d == 0 : l == 0;
  if (empty) {
    if (dorp == 0) {
      if (text && f->prev_text != nullptr && *f->prev_text) s = strip(f->prev_text), *changed = true;
      if (is_double && f->prev_d != 0) d = f->prev_d, *changed = true;
      if (!text && !is_double && f->prev_l != 0) l = f->prev_l, *changed = true;
    } else if (dorp == 1 && f->deflt_expr != YY_NO_EXPRESSION) {
      char buf[8193] = "";
      yy_s_express(f->deflt_expr, buf, sizeof buf, 0);
      const std::string dv = strip(buf);
      if (!dv.empty()) {
        *changed = true;
        if (text) s = dv;
        else if (is_double) d = kelo_atof(dv.c_str());
        else l = static_cast<int32_t>(std::atol(dv.c_str()));
      }
    }
  }
  std::string current;
  if (text) {
    current = s;
  } else if (is_double) {
    if (d != 0) {
      char buf[AL_NUMTEXT_SIZE];
      f_format(d, buf, sizeof buf, decimals_of(*f));
      current = buf;
    }
  } else if (r.type == 7) {
    if (l != 0) {
      char buf[64] = "";
      const char* format = date_format_of(r);
      // The session's date formats ("%D...") are typed in their input form;
      // a format of D, M and Y letters is typed as it reads.
      const int n = *format == '%' ? daynr_to_input_str(l, format, buf, r.maxlen, frm_language())
                    : std::strlen(format) < sizeof buf ? format_date(l, format, buf)
                                                       : -1;
      if (n < 0)
        vm_display(2, MR_E_DAYNR, static_cast<int>(l));
      else
        current = buf;
    }
  } else if (r.type == 11 || r.type == 12) {
    // Typed back as the description, which storing turns into the constant.
    static char text[DD_MAX_ENUM_TEXT];
    if (l != 0 && f->domain != nullptr &&
        get_enum_descr(f->domain, static_cast<uint32_t>(l), text, frm_language()) == 1)
      current = text;
  } else if (l != 0 || r.type == 8) {
    current = std::to_string(l);
  }
  if (r.type == 7) m += "T='+-0123456789'";
  m += "F";
  *mode = m;
  return current;
}

// Stores the text the editor returned in the field's variable: 0, or -1
// when a check failed (its message is shown and nothing is stored).
int frm_store_input(form_desc* form, field_desc* f, const char* typed, bool offered_change) {
  (void)form;
  const FrmFieldRecord& r = f->rec;
  Symbol* v = f->sym;
  if (v == nullptr) return -1;
  bool changed = offered_change;
  switch (r.type) {
    case 1: case 2: case 3: {
      const int32_t value = static_cast<int32_t>(std::atol(typed));
      changed = changed || value != get_lval(v);
      put_lval(v, value);
      break;
    }
    case 4:
    case 5: {
      std::string text = typed;
      double value = kelo_atof(text.c_str());
      const int decimals = decimals_of(*f);
      if (text.find_first_of(".,") == std::string::npos && r.divf != 0 && r.divf != 1) {
        value = b_round(value / r.divf, decimals, r.rndm);
        char buf[AL_NUMTEXT_SIZE];
        f_format(value, buf, sizeof buf, decimals);
        text = buf;
      }
      const size_t point = text.find_first_of(".,");
      std::string before = text.substr(0, point);
      while (!before.empty() && (before[0] == ' ' || before[0] == '-' || before[0] == '+')) before.erase(0, 1);
      if (r.digv != 0 && static_cast<int>(before.size()) > r.digv) {
        vm_display(2, MR_BEFOREPT, static_cast<int>(r.digv));
        return -1;
      }
      if (decimals != 0 && point != std::string::npos && static_cast<int>(strip(text.substr(point + 1)).size()) > decimals) {
        vm_display(2, MR_AFTERPNT, decimals);
        return -1;
      }
      changed = changed || std::fabs(value - get_dval(v)) >= 0.5 * std::pow(10.0, -decimals);
      put_dval(v, value);
      break;
    }
    case 6:
    case 14: {
      const std::string stored = through_input_format(r, typed);
      char old[8193] = "";
      _get_sval(v, old, sizeof old, SVAL_NOWARN);
      changed = changed || strip(typed) != strip(old);
      put_sval(v, stored.c_str(), static_cast<int32_t>(stored.size()));
      break;
    }
    case 7: {
      // A date as typed: 0 for none, refused when it makes no date.
      const char* format = date_format_of(r);
      int32_t value =
          *format == '%' ? input_str_to_daynr(typed, format, frm_language()) : str_to_date(typed, format);
      // A date confirmed as it was offered keeps its day: a format with a
      // two-digit year reads every year as 19yy, so the text of a date of
      // this century would otherwise store a day a hundred years earlier.
      const int32_t before = get_lval(v);
      if (*format != '%' && before > 0 && value != before && std::strlen(format) < 64) {
        char offered[64] = "";
        if (format_date(before, format, offered) >= 0 && strip(typed) == strip(offered)) value = before;
      }
      if (value < 0) {
        vm_display(2, "%s", MR_DATM_MSG);
        return -1;
      }
      changed = changed || value != get_lval(v);
      put_lval(v, value);
      break;
    }
    case 11:
    case 12: {
      uint32_t value = 0;
      if (*typed != '\0') {
        value = f->domain != nullptr ? get_enum_const(f->domain, typed, r.enum_mask) : 0;
        bool bad = value == 0;
        if (r.type == 12 && r.bitset_mask != 0 && (value & ~static_cast<uint32_t>(r.bitset_mask)) != 0) bad = true;
        if (r.type == 11 && r.enum_mask != nullptr && *r.enum_mask &&
            std::strchr(r.enum_mask, static_cast<int>(value & 0xFF)) == nullptr)
          bad = true;
        if (bad) {
          vm_display(2, "%s", MR_ENUM_ERR);
          return -1;
        }
      }
      changed = changed || static_cast<int32_t>(value) != get_lval(v);
      put_lval(v, static_cast<int32_t>(value));
      break;
    }
    default: {
      const int32_t value = static_cast<int32_t>(std::atol(typed));
      changed = changed || value != get_lval(v);
      put_lval(v, value);
      break;
    }
  }
  if (changed) qput_lval(Q_CHANGED, 1);
  return 0;
}

namespace {

int output_field(int argc) {
  form_desc* form = current_form();
  if (form == nullptr || form->current == nullptr) return ret_lval(-1), 1;
  FrmArena arena;
  const field_desc out = prog_to_fld(form, form->current, &arena);
  if (const int32_t w = qget_lval(Q_CWIN); w != 0) form->window = w;
  frm_print_field(form, form->current, argc >= 1 ? get_lval(vm_arg(0)) : 0, &out);
  frm_screen().flush();
  ret_lval(0);
  return 1;
}

int print_form(int /*argc*/) {
  form_desc* form = current_form();
  if (form != nullptr)
    for (field_desc* f = frm_first_field(form); f != nullptr; f = f->next) {
      if (f->fflags & FLD_INPUT_KIND) break;
      frm_print_field(form, f, 0);
      if (f->fflags & FLD_LAST) break;
    }
  frm_screen().flush();
  return 5;
}

int set_field_blank(int argc) {
  form_desc* form = current_form();
  if (form == nullptr || frm_first_field(form) == nullptr) return ret_lval(0), 1;
  const int32_t a = argc >= 1 ? get_lval(vm_arg(0)) - 1 : 0;
  const int32_t e = argc >= 2 ? get_lval(vm_arg(1)) : qget_lval(Q_FATTR_OCCURNR);
  if (a < 0 || a >= e) return ret_lval(-1), 1;
  const int32_t step = qget_lval(Q_FATTR_STEP);
  const bool horizontal = qget_lval(Q_FATTR_HORIZONTAL) != 0;
  for (field_desc* f = frm_first_field(form); f != nullptr; f = f->next) {
    if (f->fflags & FLD_INPUT_KIND) break;
    const std::string blanks(static_cast<size_t>(f->rec.maxlen > 0 ? f->rec.maxlen : 0), ' ');
    if (f->rec.multioccur) {
      for (int32_t k = a; k < e; ++k)
        print_at(form->window, horizontal ? f->rec.row + k * step : f->rec.row,
                 horizontal ? f->rec.col : f->rec.col + k * step, 0, blanks);
    } else if (argc == 0) {
      print_at(form->window, f->rec.row, f->rec.col, 0, blanks);
    }
    if (f->fflags & FLD_LAST) break;
  }
  frm_screen().flush();
  ret_lval(0);
  return 1;
}

int print_const(int argc) {
  form_desc* form = current_form();
  if (form == nullptr || form->current == nullptr) return ret_lval(-1), 1;
  FrmArena arena;
  const field_desc out = prog_to_fld(form, form->current, &arena);
  int row = 0, col = 0;
  frm_field_position(form, &out, &row, &col);
  const int maxlen = out.rec.maxlen > 0 ? out.rec.maxlen : 0;
  std::string text;
  if (out.rec.echo == 0) {
    print_at(form->window, row, col, 0, std::string(static_cast<size_t>(maxlen), ' '));
  } else {
    char arg[1024] = "";
    if (argc >= 1) _get_sval(vm_arg(0), arg, sizeof arg, SVAL_NOWARN);
    const size_t n = std::strlen(arg);
    if (argc < 1)
      text.assign(static_cast<size_t>(maxlen), '*');
    else if (n == 1)
      text.assign(static_cast<size_t>(maxlen), arg[0]);
    else {
      char buf[2048];
      std::snprintf(buf, sizeof buf, "%-*.*s", maxlen, maxlen, arg);
      text = buf;
    }
    print_at(form->window, row, col, colour_of(out), text);
  }
  frm_screen().flush();
  ret_lval(0);
  return 1;
}

// put.var.to.field(value): the value into the current field's variable and
// its previous value, by the field's type.
int put_var_to_field(int /*argc*/) {
  form_desc* form = current_form();
  field_desc* f = form != nullptr ? form->current : nullptr;
  if (f == nullptr || f->sym == nullptr) return ret_lval(-1), 1;
  Symbol* arg = vm_arg(0);
  const FrmFieldRecord& r = f->rec;
  switch (r.type) {
    case 1: case 2: case 3: case 7: case 11: case 12:
      f->prev_l = get_lval(arg);
      put_lval(f->sym, f->prev_l);
      break;
    case 4:
    case 5: {
      const double d = get_dval(arg);
      char buf[AL_NUMTEXT_SIZE];
      f_format(d, buf, sizeof buf, decimals_of(*f));
      std::string before = buf;
      before = before.substr(0, before.find_first_of(".,"));
      if (!before.empty() && before[0] == '-') before.erase(0, 1);
      if (r.digv != 0 && static_cast<int>(before.size()) > r.digv) return ret_lval(-1), 1;
      f->prev_d = d;
      put_dval(f->sym, d);
      break;
    }
    case 6:
    case 14: {
      char text[257] = "";
      _get_sval(arg, text, sizeof text, SVAL_NOWARN);
      const std::string stored = through_input_format(r, text);
      put_sval(f->sym, stored.c_str(), static_cast<int32_t>(stored.size()));
      if (f->prev_text != nullptr)
        std::snprintf(f->prev_text, static_cast<size_t>(r.imax) + 1, "%-*.*s", r.imax, r.imax, text);
      break;
    }
    default: return ret_lval(-1), 1;
  }
  ret_lval(0);
  return 1;
}

// get.var.from.field(variable): the current field's variable into it.
int get_var_from_field(int /*argc*/) {
  form_desc* form = current_form();
  field_desc* f = form != nullptr ? form->current : nullptr;
  if (f == nullptr || f->sym == nullptr) return ret_lval(-1), 1;
  ret_lval(mv_symbols(vm_arg(0), f->sym) < 0 ? -1 : 0);
  return 1;
}

}  // namespace

extern const ExecBuiltin frm_field_io_builtins_rows[] = {
    {"put.var.to.field", put_var_to_field}, {"get.var.from.field", get_var_from_field},
    {"output.field", output_field}, {"print.form", print_form}, {"set.field.blank", set_field_blank},
    {"print.const", print_const},
};
extern const int frm_field_io_builtins_count = 6;
