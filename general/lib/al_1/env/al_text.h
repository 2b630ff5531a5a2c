// Translatable messages of the base library: one variable per message,
// holding the default text until a language text file replaces it.
#pragma once

extern const char* AL_CANTOPEN;
extern const char* AL_UNEXEOL;
extern const char* AL_BADSETNO;
extern const char* AL_DISCARD;
extern const char* AL_IDENTICAL;
extern const char* AL_OVERLAP;
extern const char* AL_UNEXPEOF;
extern const char* AL_EMPTYSTR;
extern const char* AL_UNKENT;
extern const char* AL_RESNOTFND;
extern const char* AL_BADRESTYPE;
extern const char* AL_VRCN;
extern const char* AL_MAXVRC;
extern const char* AL_MAXRES;

// Sets every message to its default text (escapes decoded), once per process.
void init_default_al_text();
// Loads the messages of a language: the defaults, then the texts of the
// language text file "lib/textinf/altext0<language>". Does nothing when that
// language is the one loaded last.
void init_al_messages(int language);

// A row of a text array: the text's name, its variable and its default.
struct AlTextRow {
  const char* name;
  const char** var;
  const char* deftext;
};
// Reader of language text files: replaces the variable of every row named in
// the file "lib/textinf/<first two characters of name>text0<language>"
// (a text that would take other format values than the one it replaces is
// logged and not used); 0, or -1 when the file cannot be opened. The text-file module installs it;
// without a reader the default texts stay, as when the file is missing.
using AlTextFileReader = int (*)(AlTextRow* rows, const char* name, int language);
void al_set_text_file_reader(AlTextFileReader reader);
