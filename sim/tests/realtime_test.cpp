// The real-time stream from the client side: chunks, acknowledgements, "/EOT\n", faults.
#include <gtest/gtest.h>
#include <orvane/testkit.h>
#include <simdjson.h>

#include "tls_client.h"

namespace orvane::simtest {
namespace {

using testkit::SimServer;

// Members every JSON flow must have whatever its IP version, so the IPv4 and IPv6 address keys are
// both required in each record.
const char* const kViewerMembers[] = {"Flow_Exporter",
                                      "ID_001_byteDeltaCount",
                                      "IP_Flow_Direction",
                                      "trafficCategory",
                                      "srcZone",
                                      "dstZone",
                                      "srcPrefix",
                                      "dstPrefix",
                                      "IP_Version",
                                      "ID_008_sourceIPv4Address",
                                      "ID_012_destinationIPv4Address",
                                      "ID_027_sourceIPv6Address",
                                      "ID_028_destinationIPv6Address",
                                      "ID_007_sourceTransportPort",
                                      "ID_011_destinationTransportPort",
                                      "SRC_CountryCode",
                                      "DST_CountryCode",
                                      "SRC_Region_Name",
                                      "DST_Region_Name",
                                      "NPAR"};

// Logs in, waits for the reply, then sends the request and the mode line as two writes. Returns
// null when the connection or the login fails, so callers assert the client before using it. No
// stream data has been read when it returns.
std::unique_ptr<TlsClient> OpenStream(const SimServer& sim, std::string_view request,
                                      std::string_view mode) {
    auto client = TlsClient::Connect(sim.host(), sim.port(), sim.ca_file());
    if (!client) {
        return nullptr;
    }
    client->Write(LoginLine("tester", "secret"));
    // Reads just the two reply bytes, so nothing that follows them is consumed here.
    if (client->ReadExactly(2) != "OK") {
        return nullptr;
    }
    client->Write(request);
    client->Write(mode);
    return client;
}

// Counts the stream events whose data equals bytes exactly. An event holding two messages joined
// together would not match, so the totals also show that each message was logged on its own.
std::size_t Count(const std::vector<std::pair<std::string, std::string>>& events,
                  std::string_view bytes) {
    std::size_t n = 0;
    for (const auto& [kind, data] : events) {
        n += kind == "stream" && data == bytes ? 1 : 0;
    }
    return n;
}

TEST(Realtime, EveryReadOfTheJsonStreamIsOneWholeFlowDocument) {
    const SimServer sim = SimServer::Start();
    auto client = OpenStream(sim, "GET /realtimeflows\n", "/SETFLOWJSON\n");
    ASSERT_TRUE(client);
    simdjson::dom::parser parser;
    std::size_t ipv4 = 0, ipv6 = 0;
    for (int i = 0; i < 1000; ++i) {
        // One read has to deliver one complete document; nothing is carried over to the next pass,
        // so a partial or doubled chunk fails the parse below.
        const std::string chunk = client->ReadOnce(131072);
        simdjson::dom::object record;
        // A parse error or a missing FlowRecord carries through the chain and surfaces in get. The
        // record points into the parser's memory and is valid only until the next parse.
        ASSERT_EQ(parser.parse(chunk)["FlowRecord"].get(record), simdjson::SUCCESS)
            << "chunk " << i << ": " << chunk;
        for (const char* member : kViewerMembers) {
            EXPECT_EQ(record[member].error(), simdjson::SUCCESS) << member;
        }
        const std::int64_t version = record["IP_Version"];
        (version == 4 ? ipv4 : ipv6)++;
        // Both address members exist in each record, but only the one for the record's own version
        // has to be filled.
        const char* address =
            version == 4 ? "ID_008_sourceIPv4Address" : "ID_027_sourceIPv6Address";
        EXPECT_FALSE(std::string_view(record[address]).empty());
        ASSERT_TRUE(client->Write("ACK\n"));
    }
    // The 1000 records must include both IP versions, otherwise one of the address branches would
    // go untested.
    EXPECT_GT(ipv4, 0u);
    EXPECT_GT(ipv6, 0u);
    client->Write("/EOT\n");
    client->ReadAll();  // the next chunk, if sent, then the orderly end

    // 1 mode line + 1000 acknowledgements + 1 "/EOT\n" = 1002 events.
    const auto events = sim.WaitForLog("stream", 1002);
    EXPECT_EQ(Count(events, "/SETFLOWJSON\n"), 1u);
    EXPECT_EQ(Count(events, "ACK\n"), 1000u);
    EXPECT_EQ(Count(events, "/EOT\n"), 1u);
}

TEST(Realtime, TextStreamSendsLinesOfFlowsAndNotifications) {
    const SimServer sim = SimServer::Start();
    auto client = OpenStream(sim, "GET /realtimeall\n", "/SETFLOWHUMANNORMAL\n");
    ASSERT_TRUE(client);
    std::size_t flows = 0, notifications = 0;
    for (int i = 0; i < 30; ++i) {
        const std::string chunk = client->ReadOnce(65536);
        ASSERT_FALSE(chunk.empty());
        EXPECT_EQ(chunk.back(), '\n');
        // The first line break must also be the last character, which rules out two lines in one
        // chunk.
        EXPECT_EQ(chunk.find('\n'), chunk.size() - 1) << "one line per chunk";
        // The comparison adds 1 or 0, so each counter grows by at most one per chunk.
        flows += chunk.find(" FLOW ") != std::string::npos;
        notifications += chunk.find(" NOTIFICATION ") != std::string::npos;
        client->Write("ACK\n");
    }
    // With one marker per chunk the two counters add up to the 30 chunks read.
    EXPECT_EQ(flows + notifications, 30u);
    EXPECT_GT(notifications, 0u);
    client->Write("/EOT\n");
}

TEST(Realtime, StreamEndsAfterTheConfiguredCount) {
    const SimServer sim = SimServer::Start({.extra_args = {"--stream-count", "5"}});
    auto client = OpenStream(sim, "GET /realtimeflows\n", "/SETFLOWJSON\n");
    ASSERT_TRUE(client);
    for (int i = 0; i < 5; ++i) {
        ASSERT_FALSE(client->ReadOnce().empty());
        client->Write("ACK\n");
    }
    client->Write("/EOT\n");
    // An empty result means that no sixth chunk was waiting and that none came before the
    // connection ended.
    EXPECT_EQ(client->ReadAll(), "");
}

TEST(Realtime, SplitChunksNeedReassembly) {
    const SimServer sim = SimServer::Start({.extra_args = {"--fault", "split-chunks"}});
    auto client = OpenStream(sim, "GET /realtimeflows\n", "/SETFLOWJSON\n");
    ASSERT_TRUE(client);
    simdjson::dom::parser parser;
    // The fault cuts a document into three parts. No "ACK\n" is sent between the three reads,
    // because the parts belong to one chunk.
    const std::string first = client->ReadOnce();
    EXPECT_NE(parser.parse(first).error(), simdjson::SUCCESS)
        << "a third of a document is not a document";
    // Parts are joined in arrival order, and only the full text of all three parses and has a
    // FlowRecord.
    std::string whole = first;
    whole += client->ReadOnce();
    whole += client->ReadOnce();
    EXPECT_EQ(parser.parse(whole)["FlowRecord"].error(), simdjson::SUCCESS);
}

TEST(Realtime, DroppedStreamEndsWithoutFurtherChunks) {
    const SimServer sim = SimServer::Start({.extra_args = {"--fault", "drop-stream=3"}});
    auto client = OpenStream(sim, "GET /realtimeflows\n", "/SETFLOWJSON\n");
    ASSERT_TRUE(client);
    for (int i = 0; i < 3; ++i) {
        // An empty read marks the end of the stream, so each of the three chunks before the drop
        // must have content.
        ASSERT_FALSE(client->ReadOnce().empty());
        client->Write("ACK\n");
    }
    // The client has not sent "/EOT\n", so this end comes from the server: the fourth read finds
    // no data although the third chunk was acknowledged.
    EXPECT_EQ(client->ReadOnce(), "");
}

}  // namespace
}  // namespace orvane::simtest
