// XML SQL request files and their answers: xmlsql_cases/answers.kic, run by
// ntkshell as a server on the sample installation (every table in the fake
// driver), answers each request file <name>.xml of xmlsql_cases/; its
// answer must be <name>.answer.xml beside it, both as xmllint writes them
// in canonical form without blank text, and its result the one of the
// table below.
#include <gtest/gtest.h>

#include <string>

#include "test/support/kse_programs.h"
#include "test/support/kse_test.h"

namespace {

std::string cases_dir() { return ksetest::source_dir() + "/logic/mir/mir/builtins/test/xmlsql_cases"; }

class XmlSqlCases : public ksetest::programs::SampleRun {
 protected:
  // The document in canonical form, blank text left out (the expected
  // answers are indented); "" when xmllint cannot read it.
  std::string canonical(const std::string& path) {
    const ksetest::RunResult r = ksetest::run_program({"xmllint", "--noblanks", "--c14n", path}, options());
    return r.status == 0 ? r.out : "";
  }
};

TEST_F(XmlSqlCases, AnswersAreTheExpectedDocuments) {
  const struct {
    const char* name;
    int result;
  } kCases[] = {
      // an update or a delete is refused before it runs: the later cases
      // find B04 and its comp 32767
      {"delete_refused", -1},
      {"update_refused", -1},
      {"no_parent", -1},              // nothing to hold the error: the node stays as it was
      {"language_sql", -1},
      {"numrows_zero", 0},            // 0 and -3 rows: 5,000, so every row
      {"numrows_negative", 0},
      {"position_past_the_end", -1},
      {"cursor_attributes_out_of_range", 0},  // every row from the first, a new cursor
      {"href_without_hash", -1},
      {"href_missing", -1},
      {"query_without_text", -1},
      {"unknown_data_type", -1},       // a binding of code -2
      {"nesting_16_levels", 0},       // the request's constructor and 15 nested ones
      {"nesting_17_levels", -1},
      {"for_update", -1},
      {"alias", 0},                   // the alias's rows under the table's name
      {"alias_of_a_star", 0},         // every column of the aliased table
      {"unknown_table", -1},
      {"host_variable_without_parameter", -1},
      {"setto_max_i2", 0},            // 32767
      {"setto_min_date", 0},          // day 1
      {"setto_min_ui1", 0},           // 0
      {"company_number_column", 0},   // neither a value nor a description
      {"metadata_nested_and_association", 0},  // the nested groups inside the referring element's group
      {"left_aligned_parameter", 0},  // the column's domain takes its leading blanks off
      // names past their limits are refused, never cut
      {"layout_name_past_its_limit", -1},
      {"parameter_name_past_its_limit", -1},
  };
  std::string names;
  for (const auto& c : kCases) names += std::string(c.name) + "\n";
  ASSERT_TRUE(ksetest::write_file(file("names"), names));
  const std::string object = file("oanswers"), answers = file("answers");
  ksetest::RunResult k =
      ksetest::run_program({ksetest::bin_path("kic"), "-o", object, cases_dir() + "/answers.kic"}, options());
  ASSERT_EQ(k.status, 0) << k.err << k.out;
  ASSERT_TRUE(ksetest::make_dirs(answers));
  const std::vector<std::string> env = {"KSE_BIN=" + ksetest::binary_dir() + "/bin",
                                        "DBDRV_DB=" + file("tables.sqlite"), "DBDRV_TRANSCRIPT=" + file("transcript"),
                                        "DBDRV_SQLWIRE=" + ksetest::source_dir() + "/test/peers/sqlwire/sqlwire.py"};
  const std::string log = file("answers.log");
  const ksetest::RunResult r = ksetest::run_program({ksetest::bin_path("ntkshell"), "-server", "-install", "-keeplog",
                                                     "-logfile", log, object, file("names"), cases_dir(), answers},
                                                    options(env));
  ASSERT_EQ(r.status, 0) << r.err << ksetest::read_file(log);
  std::string results;
  for (const auto& c : kCases) results += std::string(c.name) + " " + std::to_string(c.result) + "\n";
  EXPECT_EQ(ksetest::read_file(answers + "/results"), results) << ksetest::read_file(log);
  for (const auto& c : kCases) {
    const std::string answer = canonical(answers + "/" + c.name + ".xml");
    EXPECT_NE(answer, "") << c.name;
    EXPECT_EQ(answer, canonical(cases_dir() + "/" + c.name + ".answer.xml")) << c.name;
  }
}

}  // namespace
