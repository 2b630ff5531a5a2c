// XML SQL requests on udb5_drv: a program pages through the rows of a
// table of texts, numbers and an array with empty items (blank texts and
// characters that XML escapes among them) with xmlexecutesql, and what a
// reader of the answers makes of them is what psql prints of the same
// rows. Every answer is well-formed for xmllint. Company 735 is no other
// test's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

// The udb5 installation of a test (with dictionary files of its own, path
// below the root and content) and a compiled program run by ntkshell, its
// first argument the file it prints to.
class XmlSqlOnUdb5 : public ::testing::Test {
 protected:
  void install(const std::vector<std::pair<std::string, std::string>>& dictionary) {
    const ksetest::PgCluster& pg = ksetest::pg_cluster();
    ASSERT_TRUE(pg.ok) << pg.error;
    const std::string root = work_.path() + "/kse";
    std::string error;
    ASSERT_TRUE(ksetest::make_udb5_installation(root, &error)) << error;
    for (const auto& file : dictionary) ASSERT_TRUE(ksetest::write_file(root + "/" + file.first, file.second));
    const std::string logs = work_.path() + "/logs";
    std::filesystem::create_directories(logs);
    o_.env = {"KSE=" + root, "KSE_TMP=" + work_.path(), "KSE_LOG=" + logs, "TZ=UTC",
              "KSE_BIN=" + ksetest::binary_dir() + "/bin", "ASAN_OPTIONS=detect_leaks=0"};
    o_.unset = {"PROCESS_SET_INFO", "SPECIAL_SERVER", "KSE_USER", "MAX_A_STACK", "DEBUG_LEVEL"};
    o_.timeout_seconds = 120;
  }
  // Compiles and runs the program: what it printed.
  void run(const char* program, std::string* printed) {
    const std::string source = work_.file("xmlsql.kic"), object = work_.file("oxmlsql"), out = work_.file("answers");
    log_ = work_.file("xmlsql.log");
    ASSERT_TRUE(ksetest::write_file(source, program));
    const ksetest::RunResult k = ksetest::run_program({ksetest::bin_path("kic"), "-o", object, source}, o_);
    ASSERT_EQ(k.status, 0) << k.out << k.err;
    const ksetest::RunResult r = ksetest::run_program(
        {ksetest::bin_path("ntkshell"), "-server", "-install", "-keeplog", "-logfile", log_, object, out}, o_);
    ASSERT_EQ(r.status, 0) << r.out << r.err << ksetest::read_file(log_);
    *printed = ksetest::read_file(out);
  }
  std::string log() const { return ksetest::read_file(log_); }

  ksetest::TempDir work_{"xmlsql_udb5"};
  ksetest::RunOptions o_;
  std::string log_;
};

TEST_F(XmlSqlOnUdb5, PagedRowsAreWhatPsqlPrints) {
  ASSERT_NO_FATAL_FAILURE(install({}));
  const std::string physical = "txqadv111735";
  ksetest::psql("DROP TABLE IF EXISTS kgrp." + physical, nullptr, "kelo");
  std::string answers;
  ASSERT_NO_FATAL_FAILURE(run(kProgram, &answers));
  int st = 0;
  const std::string count = ksetest::psql("SELECT count(*) FROM kgrp." + physical, &st, "kelo");
  EXPECT_EQ(count, "20\n") << st << answers << log();

  // Three pages: 7, 7 and the last 6 rows; the id goes with the last.
  std::istringstream lines(answers);
  int page = 0;
  for (std::string line; std::getline(lines, line); ++page) {
    const std::string doc = work_.file("page" + std::to_string(page) + ".xml");
    ASSERT_TRUE(ksetest::write_file(doc, line.substr(line.find(' ') + 1)));
    EXPECT_EQ(ksetest::run_program({"xmllint", "--noout", doc}, o_).status, 0) << line;
    EXPECT_EQ(line.find(" id=\"") != std::string::npos, page < 2) << line;
  }
  EXPECT_EQ(page, 3);

  const ksetest::RunResult read =
      ksetest::run_program({"python3", ksetest::source_dir() + "/logic/kic/prog/sample/test/xmlsql_reader.py",
                            work_.file("answers"), "cpac:s,vers:s,rele:s,cust:s,tdep:n,tver:s:3"},
                           o_);
  ASSERT_EQ(read.status, 0) << read.err;
  const std::string rows = ksetest::psql(
      "SELECT rtrim(t_cpac), rtrim(t_vers), rtrim(t_rele), rtrim(t_cust), t_tdep, rtrim(t_tver_1), rtrim(t_tver_2), "
      "rtrim(t_tver_3) FROM kgrp." + physical + " ORDER BY t_cpac",
      nullptr, "kelo");
  EXPECT_EQ(read.out, rows) << answers << log();
  EXPECT_NE(rows.find("20|6.2|a&|<c>|-7|v20||x y"), std::string::npos);
  ksetest::psql("DROP TABLE IF EXISTS kgrp." + physical, nullptr, "kelo");
}

// A table of every column type the requests give as text, with its own
// dictionary (package "xs"): one- and two-byte integers, longs, both reals,
// texts, dates, UTC times, an enumeration, a set, a multibyte text, a
// four-byte number of type u and arrays of longs and dates; rows with
// zeros, blank texts, empty sets and empty dates and times among them.
const char kDomains[] = R"(D xscode
:NAME xscode
:TYPE s
:CLEN 4
D xsbyte
:NAME xsbyte
:TYPE b
D xsint
:NAME xsint
:TYPE i
D xslong
:NAME xslong
:TYPE l
D xsreal
:NAME xsreal
:TYPE f
D xsdbl
:NAME xsdbl
:TYPE d
:DIGV 9
:DIGA 2
D xsname
:NAME xsname
:TYPE s
:CLEN 10
D xsdate
:NAME xsdate
:TYPE t
D xsutc
:NAME xsutc
:TYPE k
D xsstat
:NAME xsstat
:TYPE e2
:BSET 2
:001open~Open~
:002shut~Shut~
D xsopts
:NAME xsopts
:TYPE p2
:BSET 3
:001red~Red~
:002green~Green~
:003blue~Blue~
D xsmbs
:NAME xsmbs
:TYPE m
:CLEN 8
D xsnumb
:NAME xsnumb
:TYPE u
)";

const char kTable[] = R"(F
:NAME xsall100.code
:DOMA xscode
F
:NAME xsall100.byte
:DOMA xsbyte
F
:NAME xsall100.int
:DOMA xsint
F
:NAME xsall100.long
:DOMA xslong
F
:NAME xsall100.real
:DOMA xsreal
F
:NAME xsall100.dbl
:DOMA xsdbl
F
:NAME xsall100.name
:DOMA xsname
F
:NAME xsall100.date
:DOMA xsdate
F
:NAME xsall100.utc
:DOMA xsutc
F
:NAME xsall100.stat
:DOMA xsstat
F
:NAME xsall100.opts
:DOMA xsopts
F
:NAME xsall100.mbs
:DOMA xsmbs
F
:NAME xsall100.numb
:DOMA xsnumb
F
:NAME xsall100.nums
:DOMA xslong
:DEPT 3
F
:NAME xsall100.days
:DOMA xsdate
:DEPT 2
I
:INUM 1
:ACTV 1
:DUPL 0
:KEYF xsall100.code
)";

// 20 rows, then the same select in pages of 7 (three requests) and in one
// request of the default 5,000 rows.
const char kEveryType[] = R"(table txsall100
extern long error.bypass
long out

function long md(long a, long b)
{
	return(a - b * (a / b))
}

function ask(long doc)
{
	long r, t, n
	r = xmlexecutesql(xmlgetfirstchild(doc), 736)
	seq.puts(sprintf$("%d %s", r, xmlstring$(doc)), out)
	t = xmlfindfirst("tuple", doc)
	while t
		n = xmlgetrightsibling(t)
		xmldelete(t)
		t = n
	endwhile
}

function main()
{
	long r, i, doc
	string msg(200), q(1000)
	out = seq.open(argv$(1), "w")
	r = compnr.check(736)
	error.bypass = 1
	r = db.create.table(txsall100)
	for i = 1 to 20
		xsall100.code = sprintf$("K%02d", i)
		xsall100.byte = md(i * 13, 256)
		if md(i, 5) = 0 then
			xsall100.byte = 0
		endif
		xsall100.int = (i - 10) * 3000
		xsall100.long = (i - 12) * 100000000
		xsall100.real = (i - 10) * 0.25
		xsall100.dbl = (i - 11) * 1234.5
		xsall100.name = sprintf$("n&<%d>", i)
		if md(i, 3) = 0 then
			xsall100.name = "  "
		endif
		xsall100.date = date.to.num(2024, 1 + md(i, 12), 1 + i)
		if md(i, 4) = 0 then
			xsall100.date = 0
		endif
		xsall100.utc = 1700000000 + i * 86399
		if md(i, 6) = 0 then
			xsall100.utc = 0
		endif
		xsall100.stat = xsstat.open
		if md(i, 2) = 0 then
			xsall100.stat = xsstat.shut
		endif
		| the first rows keep the buffer's empty set
		if i > 6 then
			xsall100.opts = xsopts.green
			if md(i, 2) = 0 then
				xsall100.opts = xsopts.blue
			endif
		endif
		xsall100.mbs = sprintf$("m%d", i)
		if md(i, 7) = 0 then
			xsall100.mbs = ""
		endif
		xsall100.numb = 7 - i
		xsall100.nums(1) = i
		xsall100.nums(2) = 0
		xsall100.nums(3) = 0 - i * 7
		xsall100.days(1) = 0
		xsall100.days(2) = date.to.num(1999 + i, 12, 31)
		r = db.insert(txsall100)
		if r then
			seq.puts(sprintf$("insert %d: %d", i, r), out)
		endif
	endfor
	r = commit.transaction()
	q = "<query>select xsall100.code, xsall100.byte, xsall100.int, xsall100.long, xsall100.real, xsall100.dbl, xsall100.name, xsall100.date, xsall100.utc, xsall100.stat, xsall100.opts, xsall100.mbs, xsall100.numb, xsall100.nums, xsall100.days from xsall100 order by xsall100.code</query>"
	doc = xmlreadfromstring("<dataset><constructor language=""KeloSQL"">" & q & "<cursor numRows=""7""/></constructor></dataset>", msg)
	for i = 1 to 3
		ask(doc)
	endfor
	ask(xmlreadfromstring("<dataset><constructor language=""KeloSQL"">" & q & "</constructor></dataset>", msg))
	seq.close(out)
}
)";

TEST_F(XmlSqlOnUdb5, EveryColumnTypeIsWhatPsqlPrintsInPagesAndInOneRequest) {
  ASSERT_NO_FATAL_FAILURE(install({{"dict/dxs.pd/dxs.pd", kDomains}, {"dict/dxsall/dxsall100", kTable}}));
  const std::string physical = "kgrp.txsall100736";
  ksetest::psql("DROP TABLE IF EXISTS " + physical, nullptr, "kelo");
  std::string answers;
  ASSERT_NO_FATAL_FAILURE(run(kEveryType, &answers));

  // Four answers, each well-formed: three pages and the whole result.
  std::istringstream lines(answers);
  std::string pages, whole;
  int n = 0;
  for (std::string line; std::getline(lines, line); ++n) {
    const std::string doc = work_.file("answer" + std::to_string(n) + ".xml");
    ASSERT_TRUE(ksetest::write_file(doc, line.substr(line.find(' ') + 1)));
    EXPECT_EQ(ksetest::run_program({"xmllint", "--noout", doc}, o_).status, 0) << line;
    (n < 3 ? pages : whole) += line + "\n";
  }
  ASSERT_EQ(n, 4) << answers << log();
  ASSERT_TRUE(ksetest::write_file(work_.file("pages"), pages));
  ASSERT_TRUE(ksetest::write_file(work_.file("whole"), whole));

  const std::string columns =
      "code:s,byte:n,int:n,long:n,real:n,dbl:n,name:s,date:d,utc:u,stat:n,opts:n,mbs:s,numb:n,nums:n:3,days:d:2";
  const std::string reader = ksetest::source_dir() + "/logic/kic/prog/sample/test/xmlsql_reader.py";
  const ksetest::RunResult paged = ksetest::run_program({"python3", reader, work_.file("pages"), columns}, o_);
  const ksetest::RunResult one = ksetest::run_program({"python3", reader, work_.file("whole"), columns}, o_);
  ASSERT_EQ(paged.status, 0) << paged.err;
  ASSERT_EQ(one.status, 0) << one.err;
  // The driver stores the empty date as 0001-01-01 and the empty UTC time
  // as the epoch: psql prints them as the empty texts they stand for.
  auto date = [](const std::string& c) { return "coalesce(nullif(" + c + ", '0001-01-01')::text, '')"; };
  auto utc = [](const std::string& c) { return "coalesce(nullif(" + c + ", '1970-01-01 00:00:00')::text, '')"; };
  const std::string rows =
      ksetest::psql("SELECT rtrim(t_code), t_byte, t_int, t_long, t_real, t_dbl, rtrim(t_name), " + date("t_date") +
                        ", " + utc("t_utc") + ", t_stat, t_opts, rtrim(t_mbs), t_numb, t_nums_1, t_nums_2, t_nums_3, " +
                        date("t_days_1") + ", " + date("t_days_2") + " FROM " + physical + " ORDER BY t_code",
                    nullptr, "kelo");
  EXPECT_EQ(paged.out, rows) << answers;
  EXPECT_EQ(one.out, rows) << answers;
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 20) << rows;
  ksetest::psql("DROP TABLE IF EXISTS " + physical, nullptr, "kelo");
}

}  // namespace

}  // namespace xmlsql_udb5_test
