// Number edit formats: placing a decimal number into a picture, measuring
// pictures, and resolving a user's amount format to its picture.
#include "general/lib/al_1/num/al_editfmt.h"

#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_userfmt.h"

namespace {

bool is_digit_position(char c) { return c == '9' || c == 'Z' || c == '+' || c == '-' || c == '(' || c == ')'; }

bool is_separator(char c) { return c == '.' || c == ',' || c == 'D' || c == 'T'; }

bool is_sign(char c) { return c == '+' || c == '-'; }

char overflow_char() {
  char c = al_user_formats().overflow_ch;
  return c ? c : '!';
}

// The digits of a number text; false for a text that is not a number.
bool read_number(const char* text, std::string* int_digits, std::string* frac_digits, bool* negative) {
  bool started = false, in_fraction = false;
  *negative = false;
  for (const char* p = text; *p; ++p) {
    char c = *p;
    if (c == '-') {
      *negative = true;
    } else if (c == ' ') {
      if (started) break;  // the first blank after the number ends it
    } else if (c >= '0' && c <= '9') {
      started = true;
      if (in_fraction)
        *frac_digits += c;
      else if (c != '0' || !int_digits->empty())
        *int_digits += c;  // leading zeros skipped
    } else if (c == '.' || c == ',') {
      if (in_fraction) return false;
      in_fraction = true;
      started = true;
    } else {
      return false;
    }
  }
  while (!frac_digits->empty() && frac_digits->back() == '0') frac_digits->pop_back();
  return true;
}

}  // namespace

char* str_edit(const char* number, const char* picture, char* out) {
  const char overflow = overflow_char();
  std::string idig, fdig;
  bool negative;
  if (number == nullptr || picture == nullptr || !read_number(number, &idig, &fdig, &negative)) {
    // An empty picture leaves room for the terminator only.
    const bool room = picture != nullptr && picture[0] != '\0';
    out[0] = room ? overflow : '\0';
    if (room) out[1] = '\0';
    return nullptr;
  }
  const AlUserFormats& uf = al_user_formats();
  auto separator_text = [&](char c) { return c == 'D' ? uf.radixchar : c == 'T' ? uf.thousep : c; };

  const char* pic = picture;
  char fill = ' ';
  if (pic[0] == '*') {
    fill = '*';
    ++pic;
  }
  int len = static_cast<int>(strlen(pic));
  // Integer part: up to the first V, a ")", or a sign behind a digit position.
  int int_end = len, frac_start = len;
  bool seen_digit = false;
  for (int i = 0; i < len; ++i) {
    char c = pic[i];
    if (c == 'V') {
      int_end = i;
      frac_start = i + 1;
      break;
    }
    if (c == ')' || (is_sign(c) && seen_digit)) {
      int_end = frac_start = i;
      break;
    }
    if (c == '9' || c == 'Z') seen_digit = true;
  }
  const bool ends_in_sign = len > 0 && is_sign(pic[len - 1]);
  int int_nines = 0, frac_nines = 0, frac_positions = 0;
  bool parentheses = false, has_plus = false;
  for (int i = 0; i < len; ++i) {
    char c = pic[i];
    if (c == '+') has_plus = true;
    if (i < int_end) {
      if (c == '9') ++int_nines;
      if (c == '(' || c == ')') parentheses = true;
    } else if (i >= frac_start) {
      if (c == '9') ++frac_nines;
      bool trailing_sign = i == len - 1 && is_sign(c);
      if ((c == '9' || c == 'Z' || is_sign(c)) && !trailing_sign) ++frac_positions;
    }
  }
  char sign = negative ? '-' : has_plus ? '+' : ' ';
  if (sign == ' ' && fill == '*') sign = '*';
  if (parentheses && negative) sign = ')';
  // Digits beyond the fraction's positions are cut off, not rounded.
  if (static_cast<int>(fdig.size()) > frac_positions) fdig.resize(static_cast<size_t>(frac_positions));

  int out_len = int_end + (len - frac_start);
  int o = int_end;  // the fraction's first output position

  // Fraction pass, left to right.
  size_t fi = 0;
  int nines_right = frac_nines;
  for (int i = frac_start; i < len; ++i, ++o) {
    char c = pic[i];
    if (c == '9') --nines_right;
    bool digits_left = fi < fdig.size();
    if (is_digit_position(c)) {
      if (digits_left) {
        out[o] = fdig[fi++];
        continue;
      }
      if (c == '9') {
        out[o] = '0';
        continue;
      }
    } else if (is_separator(c)) {
      if (digits_left || nines_right > 0) {
        out[o] = separator_text(c);
        continue;
      }
    } else {
      out[o] = c;
      continue;
    }
    // A position behind the digits: the sign the first time, then the fill.
    // Unless the picture ends in a sign, which then takes it, a Z does not
    // take a + or - sign, a "." or "," no - sign, and D and T no sign at all.
    bool refuses = !ends_in_sign &&
                   ((c == 'Z' && is_sign(sign)) || ((c == '.' || c == ',') && sign == '-') || c == 'D' || c == 'T');
    if (refuses) {
      out[o] = fill;
    } else {
      out[o] = sign;
      sign = fill;
    }
  }

  // Integer pass, right to left.
  if (parentheses && negative) sign = '(';
  int ii = static_cast<int>(idig.size()) - 1;
  int nines_left = int_nines;
  for (int i = int_end - 1; i >= 0; --i) {
    char c = pic[i];
    if (c == '9') --nines_left;
    if (is_digit_position(c)) {
      if (ii >= 0) {
        out[i] = idig[static_cast<size_t>(ii--)];
      } else if (c == '9') {
        out[i] = '0';
      } else {
        out[i] = sign;
        sign = fill;
      }
    } else if (is_separator(c)) {
      if (ii >= 0 || nines_left > 0) {
        out[i] = separator_text(c);
      } else {
        out[i] = sign;
        sign = fill;
      }
    } else {
      out[i] = c;
    }
  }
  out[out_len] = '\0';

  bool overflowed = ii >= 0;
  if (negative && !overflowed) {
    // A negative number needs a visible sign.
    if (parentheses)
      overflowed = strchr(out, '(') == nullptr || strchr(out, ')') == nullptr;
    else
      overflowed = strchr(out, '-') == nullptr;
  }
  if (overflowed) {
    memset(out, overflow, static_cast<size_t>(out_len));
    return nullptr;
  }
  return out;
}

int count_digits_edit_fmt(const char* picture, int* int_digits, int* frac_digits) {
  int in = 0, fr = 0;
  const char* b = picture ? picture : "";
  while (*b == ' ' || *b == '\t' || *b == '\n' || *b == '\r') ++b;
  const char* e = b + strlen(b);
  while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\n' || e[-1] == '\r')) --e;
  bool after_v = false;
  for (const char* p = b; p < e; ++p) {
    if (*p == 'V') after_v = true;
    if (*p == '+' || *p == '-' || *p == '9' || *p == 'Z') ++(after_v ? fr : in);
  }
  if (e > b && is_sign(e[-1])) {
    if (after_v)
      --fr;
    else
      --in;
  } else if (e > b && is_sign(*b)) {
    --in;
  }
  if (int_digits) *int_digits = in;
  if (frac_digits) *frac_digits = fr;
  return in + fr;
}

int len_edit_str(const char* picture) {
  // One output character per picture character, except a leading "*" and
  // the implied decimal point.
  int n = static_cast<int>(strlen(picture));
  if (strchr(picture, 'V') != nullptr) --n;
  if (picture[0] == '*') --n;
  return n;
}

int cnv_output_to_input_format(const char* format, int* int_digits, int* frac_digits, int lang, char* picture,
                               size_t size) {
  (void)lang;
  if (int_digits) *int_digits = 0;
  if (frac_digits) *frac_digits = 0;
  if (format == nullptr || picture == nullptr || size == 0) return 0;
  picture[0] = '\0';
  auto copy = [&](const char* from, size_t n) {
    if (n >= size) n = size - 1;
    memcpy(picture, from, n);
    picture[n] = '\0';
  };
  if (format[0] != '%') {
    copy(format, strlen(format));
  } else {
    const char* p = strpbrk(format + 1, "A@");
    if (p == nullptr) return 0;
    if (*p == '@') {
      const char* end = strchr(p + 1, '@');
      if (end == nullptr) return 0;
      copy(p + 1, static_cast<size_t>(end - p - 1));
    } else {
      const AlUserFormats& uf = al_user_formats();
      char code[4] = {}, currency[8] = {};
      ++p;
      for (int i = 0; i < 3 && *p && *p != ','; ++i) code[i] = *p++;
      if (*p == ',') {
        ++p;
        for (int i = 0; i < 3 && *p; ++i) currency[i] = *p++;
      } else if (uf.get_default_currency_code == nullptr ||
                 uf.get_default_currency_code(currency, sizeof currency) != 0) {
        return 0;
      }
      if (uf.get_currency_format == nullptr || uf.get_currency_format(code, currency, 1, picture, size) != 0) {
        picture[0] = '\0';
        return 0;
      }
    }
  }
  return count_digits_edit_fmt(picture, int_digits, frac_digits);
}
