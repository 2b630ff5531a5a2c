// Traces of virtual trees: labels, fields and children on their own lines
// with raised indentation.
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/VTree/sql_vtrel.h"
#include "db/lib/sql/VTree/test/vtree_builders.h"

namespace {

using namespace vtt;

// Logs two trees to standard error, captures the text and compares its layout with the expected
// one. Neither tree is validated or run, so the trace has to work on nodes as they were built.
TEST_F(VTreeTest, Trace) {
  SQLParameter p;
  auto table = std::make_unique<SQLVTTable>("tsqlt002", 0);
  // The id is known only at run time and the table is about to move into the filter, so it is read
  // here for the expected text.
  int id = table->GetId();
  // The missing length argument must appear as NULL in the trace.
  auto sub = std::make_unique<SQLVTSCSubstr>(Col(0), Int(2), nullptr);
  SQLVTFilter filter(std::move(table),
                     std::make_unique<SQLVTSCAnd>(Cmp(std::move(sub), SQLRSSC_NOT_EQUAL, Str("x")),
                                                  Cmp(Col(1), SQLRSSC_LESS_THAN, Op<SQLVTSCDivide>(Par(&p), Real(2)))));
  SQLVTRetryFilter retry(std::make_unique<SQLVTPrepare>(std::make_unique<SQLVTTable>("tsqlt002", 0)));
  sql_dbc_fixture::set_resource("kelo_sql_trace", "1");
  // The flags are set up again after each change of the resource, the second time so that tracing
  // does not stay on for later tests.
  SQLLoggerInitLogFlags();
  SQLLogger::Instance().ResetIndent();
  testing::internal::CaptureStderr();
  filter.Log();
  SQLLogger::Instance() << endl;
  retry.Log();
  std::string out = testing::internal::GetCapturedStderr();
  sql_dbc_fixture::reset();
  SQLLoggerInitLogFlags();
  // The expected text stops inside ParameterRef, leaving its contents unchecked.
  const std::string head =
      "VTFilter(\n"
      "   SearchCond: And(\n"
      "      Comparison(\n"
      "         ( Substr(ColumnRef(0,0),IntegerConst(2),NULL) )\n"
      "         <>\n"
      "         ( StringConst(x) )), \n"
      "      Comparison(\n"
      "         ( ColumnRef(0,1) )\n"
      "         <\n"
      "         ( Divide(ParameterRef(";
  EXPECT_EQ(out.substr(0, head.size()), head) << out;
  EXPECT_NE(out.find("   Child: VTTable(\n      Id: " + std::to_string(id) + "\n      Name: tsqlt002\n      Compnr: 0\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("VTRetryFilter(\n   Filter is deactivated\n   SearchCond: -- none --\n   Child: VTPrepare("),
            std::string::npos)
      << out;
}

}  // namespace
