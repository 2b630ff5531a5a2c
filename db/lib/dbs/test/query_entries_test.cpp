// The query processor's entry points as the framework reaches them: an
// attach of a driver whose entry named none is refused before its first
// step; a named start runs at step 14 (after the layer's attach, before the
// attached bit) and the trace callback is the resource's from step 5 on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_int.h"
#include "db/lib/dbs/test/dbs_link.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_resource.h"
#include "test/support/kse_test.h"

namespace {

std::vector<std::string> calls;

int layer_attach(DbsServer*) {
  calls.push_back("layer attach");
  return 0;
}
void start() {
  calls.push_back(dbs_server->state & DBS_SRV_ATTACHED ? "start, attached" : "start");
}
int trace_changed() { return 0; }
int close_table_queries(DbsTable*) { return 0; }

class QueryEntries : public testing::Test {
 protected:
  void SetUp() override {
    static const bool once = [] {
      dbstest::root();  // the installation with the text layer's data
      log_set_progname("/bin/dbs_test", LOG_FILE);
      dbs_server = &static_server;
      dbs_register_resources();
      return true;
    }();
    (void)once;
    saved_entries_ = dbs_query_entries();
    saved_slots_ = static_server.slot;
    static_server.slot = DbsSlots{};
    static_server.slot.attach_server = layer_attach;
    calls.clear();
    dbs_errno = 0;
    log_start_ = ksetest::read_file(log_get_filename()).size();
    request_.type = ATT_SERVER;
    request_.sql_protocol = 3;
    std::strcpy(request_.user_text, "kelo");
    std::strcpy(request_.client_name, "client");
    std::strcpy(request_.compnr_env, "none");
  }
  void TearDown() override {
    dbs_detach_server(&static_server);
    static_server.slot = saved_slots_;
    dbs_set_query_entries(saved_entries_);
  }
  std::string log_since() const { return ksetest::read_file(log_get_filename()).substr(log_start_); }

  DbsRequest request_{};
  DbsQueryEntries saved_entries_;
  DbsSlots saved_slots_;
  size_t log_start_ = 0;
};

TEST_F(QueryEntries, AttachWithoutThemIsRefusedBeforeItsFirstStep) {
  struct Case {
    const char* what;
    DbsQueryEntries entries;
  } cases[] = {
      {"none named", {}},
      {"no start", {nullptr, trace_changed, close_table_queries}},
      {"no trace callback", {start, nullptr, close_table_queries}},
      {"no close of cached queries", {start, trace_changed, nullptr}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dbs_set_query_entries(c.entries);
    calls.clear();
    dbs_errno = 0;
    log_start_ = ksetest::read_file(log_get_filename()).size();
    EXPECT_EQ(dbs_attach_server(&request_), -1);
    EXPECT_EQ(dbs_errno, DBS_E_INTERNAL);
    EXPECT_NE(log_since().find("The driver has no query processor"), std::string::npos) << log_since();
    EXPECT_TRUE(calls.empty());  // neither the layer nor the query processor
    EXPECT_FALSE(static_server.state & DBS_SRV_ATTACHED);
  }
}

TEST_F(QueryEntries, StartRunsAtStepFourteenAndTheTraceCallbackFromStepFive) {
  dbs_set_query_entries({start, trace_changed, close_table_queries});
  // Step 17 finds no company-number data here (519): the attach itself is
  // complete.
  EXPECT_EQ(dbs_attach_server(&request_), -1);
  EXPECT_EQ(dbs_errno, DBS_E_NO_COMPNR) << log_since();
  EXPECT_EQ(calls, (std::vector<std::string>{"layer attach", "start"}));
  EXPECT_TRUE(static_server.state & DBS_SRV_ATTACHED);
  const AlResource* trace = al_findres("xq_sql_trace");
  ASSERT_NE(trace, nullptr);
  EXPECT_EQ(trace->on_change, &trace_changed);
}

}  // namespace
