/*
 * Runs GetRealtime against a scripted TLS server on loopback and checks both sides: the text it
 * prints and the bytes the server received. A test builds a TlsPeer from a PeerScript, points the
 * client at its port, and passes AfterReads where the client is to leave first. Received() is read
 * only after GetRealtime returns, because it waits for the server thread to finish. Refused logins
 * and failed connections still return true; an unresolvable name returns false.
 */
#include <livetap/livetap.h>

#include <orvanenet/session.h>

#include <gtest/gtest.h>
#include <orvane/testkit.h>

#include "flow_record.h"
#include "tls_peer.h"

#include <sstream>

namespace livetap {
namespace {

using testing::Count;
using testing::FlowDocument;
using testing::FlowLineIPv4;
using testing::PeerScript;
using testing::TlsPeer;

const std::string kDigest = orvanenet::PasswordDigest("s3cret");

// Names the test CA, which lets the peer's certificate verify; the verification test replaces
// `ca_file` to make the same server unacceptable. The port differs for each peer, so it is asked
// for.
StreamParams ParamsFor(const TlsPeer& peer) {
    return {.user = "alice",
            .password_digest = kDigest,
            .server = "127.0.0.1",
            .port = peer.port(),
            .ca_file = orvane::testkit::SharedTestPki().ca_cert};
}

// A stop request that lets `reads` reads happen first.
StopRequest AfterReads(int reads) {
    // The count lives in the closure, hence `mutable`. With `reads` at 2 the first two calls
    // answer false and the third true; with 0 the first call would already stop.
    return [calls = 0, reads]() mutable { return calls++ >= reads; };
}

std::string Connected(const TlsPeer& peer) {
    return "Connected to Orvane server 127.0.0.1 at port:  " + std::to_string(peer.port()) + "\n";
}

TEST(StreamTest, OpensPrintsOneLinePerFlowAndLeavesWithEot) {
    const std::string v4 = FlowDocument("4");
    const std::string v6 = FlowDocument("6", "exp6");
    TlsPeer peer({.records = {v4, v6}, .end = PeerScript::End::AwaitEot});
    std::ostringstream out;
    ASSERT_TRUE(GetRealtime(ParamsFor(peer), out, AfterReads(2)));

    EXPECT_EQ(out.str(),
              Connected(peer) + FlowLineIPv4() + "\n" +
                  "Exp: exp6 - Bytes: 1500 - Direction: inbound - Category: Web - Src: EXT "
                  "(8.8.8.0/24) - US/California 2001:db8::1:443 - Dst: INT (10.1.0.0/16) "
                  "fd00::2:51234 - DE/Berlin NPAR: HTTPS\n" +
                  "\n" + std::to_string(v4.size() + v6.size()) + " bytes received\n");
    // The order matters: the login without a line end, two request lines, one ACK per read, then
    // /EOT because here the client is the side that leaves.
    EXPECT_EQ(peer.Received(), std::string("User:alice                           Auth:") + kDigest +
                                   "GET /realtimeflows\n/SETFLOWJSON\nACK\nACK\n/EOT\n");
}

TEST(StreamTest, DocumentsSplitAcrossRecordsArePrintedOnceAndWhole) {
    // A flow record larger than one TLS record, a read that ends inside the
    // next document, and a read that holds two.
    const std::string big =
        FlowDocument("4", "big", ", \"pad\": \"" + std::string(40000, 'p') + "\"");
    const std::string next = FlowDocument("4", "next");
    const std::string last = FlowDocument("4", "last");
    const std::string tail = big.substr(30000) + next.substr(0, 100);
    const std::string pair = FlowDocument("4", "one") + FlowDocument("4", "two");
    // The first two pieces are 15000 bytes, under the 16384 a TLS record may carry, and finish no
    // document. The third ends `big` and brings 100 bytes of `next`, the fourth completes `next`
    // and holds all of `last`, and the fifth holds two documents.
    const std::vector<std::string> records = {big.substr(0, 15000), big.substr(15000, 15000), tail,
                                              next.substr(100) + last, pair};
    TlsPeer peer({.records = records, .end = PeerScript::End::AwaitEot});
    std::ostringstream out;
    ASSERT_TRUE(GetRealtime(ParamsFor(peer), out, AfterReads(5)));

    const auto total = big.size() + next.size() + last.size() + pair.size();
    EXPECT_EQ(out.str(), Connected(peer) + FlowLineIPv4("big") + "\n" + FlowLineIPv4("next") +
                             "\n" + FlowLineIPv4("last") + "\n" + FlowLineIPv4("one") + "\n" +
                             FlowLineIPv4("two") + "\n\n" + std::to_string(total) +
                             " bytes received\n");
    // ACKs go with reads, not documents: the first two reads complete nothing, yet the peer sends
    // its next record only after their ACK.
    EXPECT_EQ(Count(peer.Received(), "ACK\n"), records.size());
}

TEST(StreamTest, BadChunksAreReportedAndSkipped) {
    // The first chunk has no braces and is reported by its length, 15 bytes. The second has
    // balanced braces but no value for "x", the third is valid JSON without a version, and the
    // last proves that decoding recovers.
    TlsPeer peer({.records = {"not json at all", "{\"FlowRecord\": {\"x\": }}",
                              "{\"FlowRecord\": {\"NPAR\": 1}}", FlowDocument("4")},
                  .end = PeerScript::End::AwaitEot});
    std::ostringstream out;
    ASSERT_TRUE(GetRealtime(ParamsFor(peer), out, AfterReads(4)));
    const std::string text = out.str();
    EXPECT_NE(text.find("Skipped 15 bytes that are not a flow record\n"), std::string::npos);
    EXPECT_NE(text.find("Skipped a chunk that is not a flow record: not JSON"), std::string::npos);
    EXPECT_NE(text.find("Skipped a chunk that is not a flow record: no \"IP_Version\""),
              std::string::npos);
    EXPECT_NE(text.find(FlowLineIPv4() + "\n\n"), std::string::npos) << text;
    EXPECT_NE(peer.Received().find("ACK\n/EOT\n"), std::string::npos);
}

// `name` becomes the test's suffix, so it must be unique and valid in a test name. `break_lines`
// must match the output exactly.
struct CloseCase {
    const char* name;
    PeerScript::End end;
    const char* break_lines;
};

class ServerCloseTest : public ::testing::TestWithParam<CloseCase> {};

TEST_P(ServerCloseTest, IsAcknowledgedAndEndsTheStreamWithTheTotalAndNoEot) {
    const std::string doc = FlowDocument("4");
    // The 50 bytes start a second document that never ends; they are reported when the stream is
    // over and still count in the total.
    TlsPeer peer({.records = {doc, doc.substr(0, 50)}, .end = GetParam().end});
    std::ostringstream out;
    ASSERT_TRUE(GetRealtime(ParamsFor(peer), out));
    EXPECT_EQ(out.str(), Connected(peer) + FlowLineIPv4() + "\n" + GetParam().break_lines +
                             "Skipped 50 bytes of an incomplete flow record\n\n" +
                             std::to_string(doc.size() + 50) + " bytes received\n");
    const std::string received = peer.Received();
    EXPECT_EQ(received.find("/EOT"), std::string::npos);
    // Two records and the close make three. A peer that drops the socket has stopped reading and
    // could not record a final ACK.
    if (GetParam().end == PeerScript::End::CloseNotify) {
        // The peer took the acknowledgement of the read that saw its close.
        EXPECT_EQ(Count(received, "ACK\n"), 3u);
    }
}

// A close notification is the server leaving; a stream cut off without one
// is a failure of the TLS layer.
INSTANTIATE_TEST_SUITE_P(
    Ends, ServerCloseTest,
    ::testing::Values(CloseCase{"CloseNotify", PeerScript::End::CloseNotify,
                                "SSL socket closed, break ... the server closed the connection\n"},
                      CloseCase{"Dropped", PeerScript::End::Drop,
                                "SSL error, break ...\nunexpected eof while reading\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamTest, BrokenTlsLayerIsAnSslErrorWithItsDescriptionOnTheNextLine) {
    TlsPeer peer({.records = {FlowDocument("4")}, .end = PeerScript::End::RawBytes});
    std::ostringstream out;
    ASSERT_TRUE(GetRealtime(ParamsFor(peer), out));
    const std::string text = out.str();
    const std::string expected_start =
        Connected(peer) + FlowLineIPv4() + "\nSSL error, break ...\n";
    EXPECT_TRUE(text.starts_with(expected_start)) << text;
    // The description is the TLS library's wording, so only a non-empty line is required, while
    // the text after it is checked exactly. The total leaves out the eight stray bytes.
    const auto description_end = text.find('\n', expected_start.size());
    EXPECT_GT(description_end, expected_start.size()) << text;
    EXPECT_EQ(text.substr(description_end),
              "\n\n" + std::to_string(FlowDocument("4").size()) + " bytes received\n");
    EXPECT_EQ(peer.Received().find("/EOT"), std::string::npos);
}

TEST(StreamTest, RefusedLoginSendsNoRequest) {
    PeerScript refusing;
    refusing.login_reply = "KO";
    TlsPeer peer(refusing);
    std::ostringstream out;
    ASSERT_TRUE(GetRealtime(ParamsFor(peer), out));
    EXPECT_EQ(out.str(), "Authentication failure\n");
    EXPECT_EQ(peer.Received(), std::string("User:alice                           Auth:") + kDigest);
}

class LoginReplyTest : public ::testing::TestWithParam<const char*> {};

// Even an unknown letter lets the stream start, so the client must look for the refusal, not for
// "OK".
TEST_P(LoginReplyTest, AnythingButKOIsAccepted) {
    PeerScript script{.login_reply = GetParam(), .records = {FlowDocument("4")}};
    script.end = PeerScript::End::AwaitEot;
    TlsPeer peer(script);
    std::ostringstream out;
    ASSERT_TRUE(GetRealtime(ParamsFor(peer), out, AfterReads(1)));
    EXPECT_TRUE(out.str().starts_with(Connected(peer) + FlowLineIPv4() + "\n")) << out.str();
}

INSTANTIATE_TEST_SUITE_P(Replies, LoginReplyTest, ::testing::Values("OK", "ok", "X"));

TEST(StreamTest, ConnectAndVerificationFailuresAreConnectFailures) {
    StreamParams nobody;
    nobody.server = "127.0.0.1";
    {
        TlsPeer closed_port({});  // learn a free port, then close it
        // Leaving the block runs the destructor, which wakes the thread still waiting for a client
        // and closes the listener, so nothing answers on the saved port.
        nobody.port = closed_port.port();
    }
    std::ostringstream out;
    ASSERT_TRUE(GetRealtime(nobody, out));
    EXPECT_TRUE(out.str().starts_with("Socket connect failed\n")) << out.str();

    // The server certificate does not chain to the system store.
    TlsPeer peer({});
    StreamParams untrusted = ParamsFor(peer);
    untrusted.ca_file = "/etc/ssl/certs/ca-certificates.crt";
    // Without this the check below would pass on the first attempt's text.
    out.str("");
    ASSERT_TRUE(GetRealtime(untrusted, out));
    EXPECT_TRUE(out.str().starts_with("Socket connect failed\n")) << out.str();
    EXPECT_EQ(peer.Received(), "");
}

TEST(StreamTest, UnresolvableServerIsReportedAsSuch) {
    std::ostringstream out;
    StreamParams params;
    // The .invalid domain is reserved so that it never resolves; no peer is needed.
    params.server = "no-such-host.invalid";
    params.port = 7443;
    EXPECT_FALSE(GetRealtime(params, out));
    EXPECT_TRUE(out.str().starts_with("Server name does not resolve: no-such-host.invalid\n"));
}

}  // namespace
}  // namespace livetap
