#include <gtest/gtest.h>
#include <orvane/testkit.h>

#include "tls_client.h"

namespace orvane::simtest {
namespace {

using testkit::SimServer;

TEST(SimServer, AnswersInfo) {
    SimServer sim = SimServer::Start();
    const Exchange e = RunSession("127.0.0.1", sim.port(), sim.ca_file(),
                                  LoginLine("tester", "secret"), "GET /info\n");
    ASSERT_TRUE(e.connected);
    EXPECT_EQ(e.login_reply, "OK");
    EXPECT_NE(e.reply.find("OrvaneInfo"), std::string::npos);
}

}  // namespace
}  // namespace orvane::simtest
