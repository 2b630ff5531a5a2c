// XML SQL requests on udb5_drv: a program pages through the rows of a
// table of texts, numbers and an array with empty items (blank texts and
// characters that XML escapes among them) with xmlexecutesql, and what a
// reader of the answers makes of them is what psql prints of the same
// rows. Every answer is well-formed for xmllint. Company 735 is no other
// test's.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "test/support/kse_test.h"

namespace xmlsql_udb5_test {

namespace {

const char kProgram[] = R"(table txqadv111
extern long error.bypass
long out

function long md(long a, long b)
{
	return(a - b * (a / b))
}

function main()
{
	long r, i, doc, t, n
	string msg(200)
	out = seq.open(argv$(1), "w")
	r = compnr.check(735)
	error.bypass = 1
	r = db.create.table(txqadv111)
	for i = 1 to 20
		xqadv111.cpac = sprintf$("%02d", i)
		xqadv111.vers = "6.2"
		if md(i, 3) = 0 then
			xqadv111.vers = ""
		endif
		xqadv111.rele = "a&"
		xqadv111.cust = "<c>"
		xqadv111.tdep = 5 * md(i, 4) - 7
		xqadv111.tver(1,1) = sprintf$("v%d", i)
		xqadv111.tver(1,2) = ""
		xqadv111.tver(1,3) = ""
		if md(i, 2) = 0 then
			xqadv111.tver(1,3) = "x y"
		endif
		r = db.insert(txqadv111)
		if r then
			seq.puts(sprintf$("insert %d: %d", i, r), out)
		endif
	endfor
	r = commit.transaction()
	doc = xmlreadfromstring("<dataset><constructor language=""KeloSQL""><query>select xqadv111.cpac, xqadv111.vers, xqadv111.rele, xqadv111.cust, xqadv111.tdep, xqadv111.tver from xqadv111 order by xqadv111.cpac</query><cursor numRows=""7""/></constructor></dataset>", msg)
	for i = 1 to 3
		r = xmlexecutesql(xmlgetfirstchild(doc), 735)
		seq.puts(sprintf$("%d %s", r, xmlstring$(doc)), out)
		t = xmlfindfirst("tuple", doc)
		while t
			n = xmlgetrightsibling(t)
			xmldelete(t)
			t = n
		endwhile
	endfor
	seq.close(out)
}
)";

TEST(XmlSqlOnUdb5, PagedRowsAreWhatPsqlPrints) {
  const ksetest::PgCluster& pg = ksetest::pg_cluster();
  ASSERT_TRUE(pg.ok) << pg.error;
  ksetest::TempDir work("xmlsql_udb5");
  const std::string root = work.path() + "/kse";
  std::string error;
  ASSERT_TRUE(ksetest::make_udb5_installation(root, &error)) << error;
  const std::string logs = work.path() + "/logs";
  std::filesystem::create_directories(logs);
  ksetest::RunOptions o;
  o.env = {"KSE=" + root, "KSE_TMP=" + work.path(), "KSE_LOG=" + logs, "TZ=UTC",
           "KSE_BIN=" + ksetest::binary_dir() + "/bin", "ASAN_OPTIONS=detect_leaks=0"};
  o.unset = {"PROCESS_SET_INFO", "SPECIAL_SERVER", "KSE_USER", "MAX_A_STACK", "DEBUG_LEVEL"};
  o.timeout_seconds = 120;
  const std::string physical = "txqadv111735";
  ksetest::psql("DROP TABLE IF EXISTS kgrp." + physical, nullptr, "kelo");
  const std::string source = work.file("xmlsql.kic"), object = work.file("oxmlsql"), printed = work.file("answers"),
                    log = work.file("xmlsql.log");
  ASSERT_TRUE(ksetest::write_file(source, kProgram));
  const ksetest::RunResult k = ksetest::run_program({ksetest::bin_path("kic"), "-o", object, source}, o);
  ASSERT_EQ(k.status, 0) << k.out << k.err;
  const ksetest::RunResult r = ksetest::run_program(
      {ksetest::bin_path("ntkshell"), "-server", "-install", "-keeplog", "-logfile", log, object, printed}, o);
  ASSERT_EQ(r.status, 0) << r.out << r.err << ksetest::read_file(log);
  const std::string answers = ksetest::read_file(printed);
  int st = 0;
  const std::string count = ksetest::psql("SELECT count(*) FROM kgrp." + physical, &st, "kelo");
  EXPECT_EQ(count, "20\n") << st << answers << ksetest::read_file(log);

  // Three pages: 7, 7 and the last 6 rows; the id goes with the last.
  std::istringstream lines(answers);
  int page = 0;
  for (std::string line; std::getline(lines, line); ++page) {
    const std::string doc = work.file("page" + std::to_string(page) + ".xml");
    ASSERT_TRUE(ksetest::write_file(doc, line.substr(line.find(' ') + 1)));
    EXPECT_EQ(ksetest::run_program({"xmllint", "--noout", doc}, o).status, 0) << line;
    EXPECT_EQ(line.find(" id=\"") != std::string::npos, page < 2) << line;
  }
  EXPECT_EQ(page, 3);

  const ksetest::RunResult read =
      ksetest::run_program({"python3", ksetest::source_dir() + "/logic/kic/prog/sample/test/xmlsql_reader.py", printed,
                            "cpac:s,vers:s,rele:s,cust:s,tdep:n,tver:s:3"},
                           o);
  ASSERT_EQ(read.status, 0) << read.err;
  const std::string rows = ksetest::psql(
      "SELECT rtrim(t_cpac), rtrim(t_vers), rtrim(t_rele), rtrim(t_cust), t_tdep, rtrim(t_tver_1), rtrim(t_tver_2), "
      "rtrim(t_tver_3) FROM kgrp." + physical + " ORDER BY t_cpac",
      nullptr, "kelo");
  EXPECT_EQ(read.out, rows) << answers << ksetest::read_file(log);
  EXPECT_NE(rows.find("20|6.2|a&|<c>|-7|v20||x y"), std::string::npos);
  ksetest::psql("DROP TABLE IF EXISTS kgrp." + physical, nullptr, "kelo");
}

}  // namespace

}  // namespace xmlsql_udb5_test
