// Every table of the sample installation's dictionaries (the fixture
// dictionary and the sample application's) made in udb5_drv by a program:
// one program per table, compiled by kic and run by ntkshell in company
// 731 (no other test uses it), then PostgreSQL shows what was made. The
// DBMS column names of every column kind (plain, with digits and
// underscores, array elements, parts of a split column) reach CREATE TABLE.
// The two tables that other tables reference with a counted rule ('r') but
// whose dictionaries hold no counter column (tccom100 has no Refcntu,
// tcibd001 neither Refcntu nor Refcntd) are refused by the driver with
// 512, naming the missing counter. ttrow067 and ttkey248 are past the row
// and key limits: the compiler refuses them already.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test/support/kse_test.h"

namespace udb5_tables_test {

namespace {

struct TableCase {
  const char* table;
  int create;             // what db.create.table returns
  const char* columns;    // the PostgreSQL table's columns, in order (empty: no table)
  const char* driver_log; // a text of the driver's log (nullptr: none asked for)
};

std::string tver() {
  std::string s;
  for (const char* part : {"tver", "trel", "tcus"})
    for (int i = 1; i <= 32; ++i) s += std::string(",t_") + part + "_" + std::to_string(i);
  return s;
}

TEST(SampleTablesOnUdb5, EveryTableOfTheDictionariesIsMadeOrRefusedForItsCounters) {
  const ksetest::PgCluster& pg = ksetest::pg_cluster();
  ASSERT_TRUE(pg.ok) << pg.error;
  const std::string xqadv111 = "t_cpac,t_vers,t_rele,t_cust,t_tdep" + tver() + ",t__dlock,t__compnr";
  const TableCase cases[] = {
      {"tccom100", 512, "", "Reference column Refcntu not found table 'tccom100', mode 1."},
      {"tcibd001", 512, "", "Reference column Refcntd not found table 'tcibd001', mode 3."},
      {"tcrfc100", 0, "t_id,t_par,t__dlock,t__compnr", nullptr},
      {"tcrfp100", 0, "t_id,t_name,t_refcntu,t_refcntd,t__dlock,t__compnr", nullptr},
      {"tdsls400", 0,
       "t_orno,t_ofbp,t_odat,t_oamt,t_stat,t_opts,t_comp,t_notes_1,t_notes_2,t_notes_3,t_refcntu,t_refcntd,t__dlock,"
       "t__compnr",
       nullptr},
      {"tdsls401", 0, "t_orno,t_pono,t_item,t_qty,t_price,t_disc,t__dlock,t__compnr", nullptr},
      {"ttkey247", 0, "t_id,t_text,t__dlock,t__compnr", nullptr},
      {"ttrow066", 0,
       "t_id,t_big_1,t_big_2,t_big_3,t_big_4,t_big_5,t_big_6,t_big_7,t_big_8,t_big_9,t_big_10,t_big_11,t_big_12,"
       "t_rest,t__dlock,t__compnr",
       nullptr},
      {"xqaad121", 0, "t_pacc,t_cpac,t_vers,t_rele,t_cust,t__dlock,t__compnr", nullptr},
      {"xqadv002", 0, "t_vers,t_rele,t_cust,t__dlock,t__compnr", nullptr},
      {"xqadv111", 0, xqadv111.c_str(), nullptr},
      {"xqadv140", 0,
       "t_clan,t_cpac,t_zc_cont,t_clab,t_lhgt,t_leng,t_vers,t_rele,t_cust,t_desc,t_expi,t__dlock,t__compnr", nullptr},
      {"xqadv999", 0, "t_ckey,t_text,t__dlock,t__compnr", nullptr},
      {"obcus100", 0, "t_cuno,t_name,t_crlm,t__dlock,t__compnr", nullptr},
      {"obitm100", 0, "t_item,t_dsca,t_pric,t_stck,t__dlock,t__compnr", nullptr},
      {"obord100", 0, "t_orno,t_pono,t_cuno,t_item,t_qnty,t_amnt,t__dlock,t__compnr", nullptr},
  };
  ksetest::TempDir work("udb5_tables");
  const std::string root = work.path() + "/kse";
  std::string error;
  ASSERT_TRUE(ksetest::make_udb5_installation(root, &error)) << error;
  const std::string logs_folder = work.path() + "/logs";
  std::filesystem::create_directories(logs_folder);
  ksetest::RunOptions o;
  o.env = {"KSE=" + root, "KSE_TMP=" + work.path(), "KSE_LOG=" + logs_folder, "TZ=UTC",
           "KSE_BIN=" + ksetest::binary_dir() + "/bin", "ASAN_OPTIONS=detect_leaks=0"};
  o.unset = {"PROCESS_SET_INFO", "SPECIAL_SERVER", "KSE_USER", "MAX_A_STACK", "DEBUG_LEVEL"};
  o.timeout_seconds = 120;
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string t = c.table, physical = "t" + t + "731";
    ksetest::psql("DROP TABLE IF EXISTS kgrp." + physical, nullptr, "kelo");
    for (const auto& f : std::filesystem::directory_iterator(logs_folder)) std::filesystem::remove(f.path());
    const std::string source = work.file(t + ".kic"), object = work.file("o" + t), printed = work.file(t + ".out"),
                      log = work.file(t + ".log");
    ASSERT_TRUE(ksetest::write_file(source,
                                    "table t" + t +
                                        "\nextern long error.bypass\nlong out\n\nfunction main()\n{\n"
                                        "\tlong r\n\tout = seq.open(argv$(1), \"w\")\n\tr = compnr.check(731)\n"
                                        "\terror.bypass = 1\n\tr = db.create.table(t" + t + ")\n"
                                        "\tseq.puts(sprintf$(\"create %d\", r), out)\n\tseq.close(out)\n}\n"));
    const ksetest::RunResult k = ksetest::run_program({ksetest::bin_path("kic"), "-o", object, source}, o);
    ASSERT_EQ(k.status, 0) << k.out << k.err;
    const ksetest::RunResult r = ksetest::run_program(
        {ksetest::bin_path("ntkshell"), "-server", "-install", "-keeplog", "-logfile", log, object, printed}, o);
    EXPECT_EQ(r.status, 0) << r.out << r.err << ksetest::read_file(log);
    EXPECT_EQ(ksetest::read_file(printed), "create " + std::to_string(c.create) + "\n") << ksetest::read_file(log);
    const std::string columns = ksetest::psql(
        "SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM information_schema.columns "
        "WHERE table_schema = 'kgrp' AND table_name = '" + physical + "'",
        nullptr, "kelo");
    EXPECT_EQ(columns, std::string(c.columns) + "\n");
    if (c.driver_log) {
      std::string logs;
      for (const auto& f : std::filesystem::directory_iterator(logs_folder)) logs += ksetest::read_file(f.path().string());
      EXPECT_NE(logs.find(c.driver_log), std::string::npos) << logs;
    }
    ksetest::psql("DROP TABLE IF EXISTS kgrp." + physical, nullptr, "kelo");
  }
}

}  // namespace

}  // namespace udb5_tables_test
