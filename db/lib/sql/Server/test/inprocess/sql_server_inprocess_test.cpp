// The agent as the in-process library build of a driver has it: a wire
// violation logs the internal error and stops only the driver (the stop
// hook runs, this and every later request answers -1); the process goes on.
#include <gtest/gtest.h>

#include "db/lib/sql/Server/sql_netagent_server.h"

namespace {

std::string Request(int16_t scope) {
  SQLTokenString s(32);
  s.AppendBs4(3);
  s.AppendToken(scope);
  const char* b;
  int32_t n;
  s.GetString(&b, &n);
  return std::string(b, static_cast<size_t>(n));
}

TEST(AgentInProcess, AViolationStopsTheDriverNotTheProcess) {
  SQLNetAgentServer agent;
  int stops = 0;
  SQLServerEnvironment env;
  env.stop = [&stops] { ++stops; };
  agent.SetEnvironment(env);
  const std::string bad = Request(9);
  const char* reply = "x";
  int32_t length = -1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(agent.HandleRequest(bad.data(), static_cast<int32_t>(bad.size()), &reply, &length), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Internal error:\nUnknown packet scope 9"), std::string::npos) << err;
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(length, 0);
  // The driver stays stopped: a sound request fails as well.
  SQLTokenString ok(32);
  ok.AppendBs4(9);
  ok.AppendToken(SQLNWTPacketForDriver);
  ok.AppendToken(SQLNWTLanguageLevel);
  ok.AppendBs4(1);
  const char* b;
  int32_t n;
  ok.GetString(&b, &n);
  EXPECT_EQ(agent.HandleRequest(b, n, &reply, &length), -1);
  EXPECT_EQ(stops, 1);
}

}  // namespace
