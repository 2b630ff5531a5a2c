// Dictionary files for the table tools' tests: a domain list and a table
// written in the dictionary file layout, current and ".new", installed into
// a sample installation, and the two loaded entries of a table.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/test/fixture/dbc_fixture.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_log.h"
#include "test/support/kse_test.h"

namespace rcf_dict {

struct Dom {
  std::string name;
  char type;
  int clen = 0;
  char adjust = 0;
  char conv = 0;
  std::string lech;
  int digv = -1, diga = -1;
  std::string rang;
  std::string ilch;
};

struct Col {
  std::string name;  // the part after the point
  std::string dom;
  std::string defa;
  int depth = 0;
  bool fill = false;
};

struct Key {
  int number;
  std::vector<std::string> parts;
  int dupl = 0;
};

inline std::string domain_text(const std::vector<Dom>& domains) {
  std::string out;
  for (const Dom& d : domains) {
    out += "D " + d.name + "\n:NAME " + d.name + "\n:TYPE " + std::string(1, d.type) + "\n";
    if (d.clen) out += ":CLEN " + std::to_string(d.clen) + "\n";
    if (d.conv) out += ":CONV " + std::string(1, d.conv) + "\n";
    if (!d.lech.empty()) out += ":LECH " + d.lech + "\n";
    if (!d.ilch.empty()) out += ":ILCH " + d.ilch + "\n";
    if (d.digv >= 0) out += ":DIGV " + std::to_string(d.digv) + "\n";
    if (d.diga >= 0) out += ":DIGA " + std::to_string(d.diga) + "\n";
    if (d.adjust) out += ":ADJS " + std::string(1, d.adjust) + "\n";
    if (!d.rang.empty()) out += ":RANG " + d.rang + "\n";
  }
  return out;
}

inline std::string table_text(const std::string& table, const std::vector<Col>& columns, const std::vector<Key>& keys) {
  std::string out;
  for (const Col& c : columns) {
    out += "F\n:NAME " + table + "." + c.name + "\n:DOMA " + c.dom + "\n";
    if (!c.defa.empty()) out += ":DEFA " + c.defa + "\n";
    if (c.depth) out += ":DEPT " + std::to_string(c.depth) + "\n";
    if (c.fill) out += ":FILL \n";
  }
  for (const Key& k : keys) {
    out += "I\n:INUM " + std::to_string(k.number) + "\n:ACTV 1\n:DUPL " + std::to_string(k.dupl) + "\n:KEYF ";
    for (size_t i = 0; i < k.parts.size(); ++i) {
      std::string slot = table + "." + k.parts[i];
      if (i + 1 < k.parts.size()) slot.resize(17, ' ');
      out += slot;
    }
    out += "\n";
  }
  return out;
}

inline const bool started = [] {
  setenv("CORE", "1", 0);
  BaseInit("/bin/kdb_tools_test");
  return true;
}();

// A sample installation with the fixture dictionary and the log records of
// the test captured.
class Dictionary : public testing::Test {
 protected:
  void SetUp() override {
    dd_forget();
    ASSERT_TRUE(dbc_fixture::install(inst_.root()));
    init_local_dd();
    log_text().clear();
    log_set_hook([](const char* text) { log_text() += text; });
    old_dest_ = log_set_dest(LOG_HOOK);
  }
  void TearDown() override {
    dd_forget();
    log_set_dest(old_dest_);
    log_set_hook(nullptr);
  }
  static std::string& log_text() {
    static std::string text;
    return text;
  }
  // The domain list "drc.pd" (package rc), current and new.
  void domains(const std::vector<Dom>& current, const std::vector<Dom>& next) {
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(inst_.root(), "drc.pd", domain_text(current)));
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(inst_.root(), "drc.pd.new", domain_text(next)));
  }
  void table(const std::string& name, const std::string& current, const std::string& next) {
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(inst_.root(), "d" + name, current));
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(inst_.root(), "d" + name + ".new", next));
  }
  // Both entries of a table from freshly read files.
  void load(const std::string& name, dd_table** current, dd_table** next) {
    dd_forget();
    init_local_dd();
    init_dd_mode(3);
    *next = ddtable(name.c_str());
    init_dd_mode(1);
    *current = ddtable(name.c_str());
  }
  ksetest::Installation inst_;
  int old_dest_ = 0;
};

}  // namespace rcf_dict
