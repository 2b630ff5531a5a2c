// The base library's translatable messages and their loading per language.
#include "general/lib/al_1/env/al_text.h"

#include <cstring>
#include <string>

#include "general/lib/al_1/text/al_textutil.h"

// Ties each message variable to its name in a table, so that a reader can replace texts by name.
// The first use records the compiled-in texts as defaults, and each change of language restores
// them before the reader runs. No variable may be replaced before that first use, or the
// replacement would be recorded as the default.
const char* AL_CANTOPEN = "Can't open %s: error %d\n";
const char* AL_UNEXEOL = "Unexpected end of line at line %d in file %s\n";
const char* AL_BADSETNO = "Bad character set number at line %d of %s\n";
const char* AL_DISCARD = "%s sequences: \"%s\" discarded\n";
const char* AL_IDENTICAL = "Identical key: '%s'";
const char* AL_OVERLAP = "Overlapping key: '%s'";
const char* AL_UNEXPEOF = "Unexpected end of file at line %d in file %s";
const char* AL_EMPTYSTR = "Empty string at line %d in file %s";
const char* AL_UNKENT = "Unknown entry at line %d in file %s (%s)";
const char* AL_RESNOTFND = "Resource '%s' not found\n";
const char* AL_BADRESTYPE = "Bad resource type for '%s'\n";
const char* AL_VRCN = "resource n_vrc_path should be defined before vrc_path\n";
const char* AL_MAXVRC = "Too many or changed vrc_path entries, maximum %d according to n_vrc_path\n";
const char* AL_MAXRES = "Can't add more resources. Limit is %d arrays\n";

namespace {

#define AL_ROW(name) \
  { #name, &name, nullptr }
// The null row marks the end for the reader, which is given no count; kRows leaves it out.
AlTextRow rows[] = {
    AL_ROW(AL_CANTOPEN),   AL_ROW(AL_UNEXEOL),  AL_ROW(AL_BADSETNO), AL_ROW(AL_DISCARD), AL_ROW(AL_IDENTICAL),
    AL_ROW(AL_OVERLAP),    AL_ROW(AL_UNEXPEOF), AL_ROW(AL_EMPTYSTR), AL_ROW(AL_UNKENT),  AL_ROW(AL_RESNOTFND),
    AL_ROW(AL_BADRESTYPE), AL_ROW(AL_VRCN),     AL_ROW(AL_MAXVRC),   AL_ROW(AL_MAXRES),  {nullptr, nullptr, nullptr},
};
#undef AL_ROW
constexpr int kRows = sizeof rows / sizeof rows[0] - 1;

// Decoded copies of defaults that contain escapes.
std::string decoded[kRows];
bool defaults_known = false;
int loaded_language = -1;
AlTextFileReader text_file_reader = nullptr;

// Takes the compiled-in texts as the defaults (first call only) and puts
// every variable back to its default.
void set_defaults() {
  if (!defaults_known) {
    for (int i = 0; i < kRows; ++i) {
      rows[i].deftext = *rows[i].var;
      // Sized for the undecoded text and its NUL, so decoding must not make a text longer.
      std::string buf(strlen(rows[i].deftext) + 1, '\0');
      int n = make_string(rows[i].deftext, buf.data());
      buf.resize(static_cast<size_t>(n));
      if (buf != rows[i].deftext) decoded[i] = buf;
    }
    defaults_known = true;
  }
  // An empty decoded entry means that decoding changed nothing. The variables point into these
  // strings, which therefore must not change once set.
  for (int i = 0; i < kRows; ++i) *rows[i].var = decoded[i].empty() ? rows[i].deftext : decoded[i].c_str();
}

}  // namespace

// A later call leaves the texts of a loaded language in place.
void init_default_al_text() {
  if (!defaults_known) set_defaults();
}

void init_al_messages(int language) {
  if (language == loaded_language) return;
  // Without this, messages that the new language file omits would keep the previous language's
  // text.
  set_defaults();
  if (text_file_reader != nullptr) text_file_reader(rows, "al", language);
  // Set whatever the reader returns, and even without one, so the reader must be installed before
  // the language is first asked for.
  loaded_language = language;
}

void al_set_text_file_reader(AlTextFileReader reader) { text_file_reader = reader; }
