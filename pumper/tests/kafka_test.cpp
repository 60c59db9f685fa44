/*
 * Runs the pump against librdkafka's mock cluster and reads back what it sent, to check the
 * message made from a brick and what becomes of the brick's file. A test puts due bricks into the
 * spool, Run makes a single pass over them, and Messages then reads a topic from its beginning.
 * The payload is a JSON document wrapped in a JSON string, so the tests unwrap it with
 * DecodeJsonString before looking for keys.
 */
#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>

#include <gtest/gtest.h>

#include "harness.h"

namespace pumper {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The value of a message decoded one level: the JSON string literal back to its text.
std::string DecodeJsonString(const std::string& literal) {
    std::string text;
    EXPECT_TRUE(literal.size() >= 2 && literal.front() == '"' && literal.back() == '"');
    // Runs from after the opening quote to before the closing one; a literal shorter than two
    // characters gives an empty text.
    for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
        if (literal[i] != '\\') {
            text += literal[i];
            continue;
        }
        const char c = literal[++i];
        if (c == 'u') {
            const unsigned unit = std::stoul(literal.substr(i + 1, 4), nullptr, 16);
            // Non-ASCII text was already escaped in the inner document, so here it appears as an
            // escaped backslash followed by plain letters such as u00e9, and not as a unit of its
            // own.
            EXPECT_LT(unit, 0x80u) << "the outer text is ASCII";
            text += static_cast<char>(unit);
            // Skips the four digits; the loop's own step then moves past the last of them.
            i += 4;
        } else {
            text += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        }
    }
    return text;
}

// A mock Kafka cluster of one broker with the topics the pump writes to, and a reader.
class KafkaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char error[512];
        rd_kafka_conf_t* conf = rd_kafka_conf_new();
        // This producer sends nothing: it only hosts the mock cluster and so must outlive it.
        holder_ = rd_kafka_new(RD_KAFKA_PRODUCER, conf, error, sizeof error);
        ASSERT_NE(holder_, nullptr) << error;
        cluster_ = rd_kafka_mock_cluster_new(holder_, 1);
        ASSERT_NE(cluster_, nullptr);
        const std::string bootstrap = rd_kafka_mock_cluster_bootstraps(cluster_);
        host_ = bootstrap.substr(0, bootstrap.rfind(':'));
        port_ = bootstrap.substr(bootstrap.rfind(':') + 1);
        for (const char* topic : {"orvane_notify", "orvane_flows", "orvane_dnsqueries"}) {
            // One partition for each topic, which is why Messages reads partition 0 alone.
            rd_kafka_mock_topic_create(cluster_, topic, 1, 1);
        }
    }
    void TearDown() override {
        // Null when StopCluster already destroyed it or SetUp failed early. The cluster goes
        // before the client that hosts it.
        if (cluster_ != nullptr) {
            rd_kafka_mock_cluster_destroy(cluster_);
        }
        if (holder_ != nullptr) {
            rd_kafka_destroy(holder_);
        }
    }
    Settings KafkaSettings() const {
        Settings settings;
        settings.k_server = host_;
        settings.k_port = port_;
        settings.datapath = spool.path().string();
        return settings;
    }
    PumpRun Run(std::chrono::milliseconds deliveryTimeout = 10s) {
        if (WriteSettingsFile(work / "pumper.ini", KafkaSettings())) {
            ADD_FAILURE() << "cannot write pumper.ini";
        }
        std::ostringstream out, err;
        RunContext context{.settingsFile = work / "pumper.ini", .out = out, .err = err};
        context.maxPasses = 1;
        context.pause = 0ms;
        // The short admin timeout keeps the attempt to create topics brief; the delivery timeout
        // is a parameter so that the failing case need not wait 10 s.
        context.stores.kafka = {.adminTimeout = 300ms, .deliveryTimeout = deliveryTimeout};
        const int status = RunPumper({}, context);
        return {status, out.str()};
    }
    // Every message of the topic, values as they were sent.
    std::vector<std::string> Messages(const char* topic) {
        char error[512];
        rd_kafka_conf_t* conf = rd_kafka_conf_new();
        const std::string bootstrap = host_ + ":" + port_;
        rd_kafka_conf_set(conf, "bootstrap.servers", bootstrap.c_str(), error, sizeof error);
        rd_kafka_conf_set(conf, "group.id", "tests", error, sizeof error);
        rd_kafka_t* consumer = rd_kafka_new(RD_KAFKA_CONSUMER, conf, error, sizeof error);
        rd_kafka_topic_partition_list_t* partitions = rd_kafka_topic_partition_list_new(1);
        // The consumer starts after the pump has finished, so it must begin at the oldest message;
        // from the end it would see nothing.
        rd_kafka_topic_partition_list_add(partitions, topic, 0)->offset = RD_KAFKA_OFFSET_BEGINNING;
        rd_kafka_assign(consumer, partitions);
        rd_kafka_topic_partition_list_destroy(partitions);
        std::vector<std::string> values;
        // Ten empty polls of 200 ms allow about 2 s for the first message. Each message sets the
        // count to 5, leaving about 1 s for another. Error events neither count nor reset it.
        for (int quiet = 0; quiet < 10;) {
            rd_kafka_message_t* message = rd_kafka_consumer_poll(consumer, 200);
            if (message == nullptr) {
                ++quiet;
                continue;
            }
            if (message->err == RD_KAFKA_RESP_ERR_NO_ERROR) {
                // The payload has no terminating zero, so its length must be passed along.
                values.emplace_back(static_cast<const char*>(message->payload), message->len);
                quiet = 5;  // after a message, a short quiet spell ends the reading
            }
            rd_kafka_message_destroy(message);
        }
        rd_kafka_consumer_close(consumer);
        rd_kafka_destroy(consumer);
        return values;
    }
    void StopCluster() {
        rd_kafka_mock_cluster_destroy(cluster_);
        // Keeps TearDown from destroying the cluster a second time.
        cluster_ = nullptr;
    }

    TempDir work, spool;

  private:
    rd_kafka_t* holder_ = nullptr;
    rd_kafka_mock_cluster_t* cluster_ = nullptr;
    std::string host_, port_;
};

// Event 5 comes in rows 0 and 2. It keeps its first place in the document but takes all its fields
// from row 2, hence LEVEL-2 and "again".
TEST_F(KafkaTest, NotificationsAreOneMessageKeyedByEventIdLaterRowsWinning) {
    DueBrick(spool / "notify_1.csv", BrickKind::Notifications,
             {MakeRow(BrickKind::Notifications, 0, {{"EVENTID", "5"}, {"MESSAGE", "first"}}),
              MakeRow(BrickKind::Notifications, 1, {{"EVENTID", "6"}, {"MESSAGE", "a \"b\"\né"}}),
              MakeRow(BrickKind::Notifications, 2, {{"EVENTID", "5"}, {"MESSAGE", "again"}})});
    const PumpRun run = Run();
    EXPECT_EQ(run.status, 0);
    const std::string hostPort = KafkaSettings().k_server + ":" + KafkaSettings().k_port;
    // The pass must report that it cannot create topics and still deliver, as SetUp has already
    // made them.
    for (const std::string& message : std::vector<std::string>{
             "Orvane Pumper connecting with AdminClient to Kafka server: " + hostPort + "\n",
             "Orvane Pumper connected with AdminClient to Kafka server: " + hostPort + "\n",
             "Orvane Pumper process cannot create topics on Kafka server: " + hostPort + "\n",
             "Orvane Pumper process will ingest data to Kafka server: " + hostPort + "\n",
             "Kafka - Processing notifications file: ", "Kafka - reading from file: ",
             "Kafka - preparing data from: ", "Kafka - sending data from: ",
             "Kafka - Notifications file sent\n"}) {
        EXPECT_TRUE(run.Says(message)) << message << run.out;
    }
    const auto values = Messages("orvane_notify");
    // Three rows, one message: the brick is sent whole, not row by row.
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(DecodeJsonString(values[0]), R"({
    "5": {
        "EVENTID": "5",
        "TIMESTAMP": "07/03/2021 09:05:02",
        "LEVEL": "LEVEL-2",
        "CATEGORY": "CATEGORY-2",
        "SOURCE": "SOURCE-2",
        "MESSAGE": "again"
    },
    "6": {
        "EVENTID": "6",
        "TIMESTAMP": "07/03/2021 09:05:01",
        "LEVEL": "LEVEL-1",
        "CATEGORY": "CATEGORY-1",
        "SOURCE": "SOURCE-1",
        "MESSAGE": "a \"b\"\n\u00e9"
    }
})");
    EXPECT_FALSE(fs::exists(spool / "notify_1.csv"));
}

// A DNS key joins the row number, date, host name, platform and source address; row 1 gives
// "id1-07/03/2021 09:05:03HOSTNAME-1linuxSRC_ADDRESS-1".
TEST_F(KafkaTest, DnsRowsAreKeyedByNumberAndFourFieldsAndFlowsByFlowId) {
    std::vector<std::vector<std::string>> dns;
    for (int n = 0; n < 3; ++n) {
        dns.push_back(MakeRow(BrickKind::DnsQueries, n,
                              {{"DATE_RECEIVED", "07/03/2021 09:05:03"}, {"PLATFORM", "linux"}}));
    }
    DueBrick(spool / "dns_1.csv", BrickKind::DnsQueries, dns);
    DueBrick(spool / "flow_1.csv", BrickKind::Flows,
             {MakeRow(BrickKind::Flows, 0, {{"FLOWID", "77"}}),
              MakeRow(BrickKind::Flows, 1, {{"FLOWID", "78"}})});
    const PumpRun run = Run();
    EXPECT_TRUE(run.Says("Kafka - DNS Queries file sent")) << run.out;
    EXPECT_TRUE(run.Says("Kafka - flows file sent"));

    const auto dnsValues = Messages("orvane_dnsqueries");
    ASSERT_EQ(dnsValues.size(), 1u);
    const std::string text = DecodeJsonString(dnsValues[0]);
    std::size_t at = 0;
    for (int n = 0; n < 3; ++n) {
        const std::string key = "\n    \"id" + std::to_string(n) + "-07/03/2021 09:05:03HOSTNAME-" +
                                std::to_string(n) + "linuxSRC_ADDRESS-" + std::to_string(n) +
                                "\": {\n";
        // Each search starts where the previous key was found, so the rows must also appear in
        // file order.
        at = text.find(key, at);
        EXPECT_NE(at, std::string::npos) << key << text;
    }
    const auto flowValues = Messages("orvane_flows");
    ASSERT_EQ(flowValues.size(), 1u);
    const std::string flows = DecodeJsonString(flowValues[0]);
    EXPECT_TRUE(flows.starts_with("{\n    \"77\": {\n        \"FLOWID\": \"77\",\n"));
    EXPECT_NE(flows.find("\n    \"78\": {\n        \"FLOWID\": \"78\",\n"), std::string::npos);
    // The closing braces right after the last field show that row 78 ends the document.
    EXPECT_NE(flows.find("\"OUT_BYTES\": \"2\"\n    }\n}"), std::string::npos);
}

TEST_F(KafkaTest, UndeliveredBrickIsKept) {
    DueBrick(spool / "flow_1.csv", BrickKind::Flows, {MakeRow(BrickKind::Flows, 0)});
    // The address was taken in SetUp, so the pump gets settings for a broker that no longer
    // answers.
    StopCluster();
    const PumpRun run = Run(1500ms);
    EXPECT_TRUE(run.Says("Kafka - flows file NOT sent\n")) << run.out;
    EXPECT_FALSE(run.Says("Kafka - flows file sent"));
    EXPECT_TRUE(fs::exists(spool / "flow_1.csv"));
}

TEST_F(KafkaTest, BrickWithoutItsKeyColumnIsSetAside) {
    // The header lacks EVENTID, so there is nothing to key the rows by. The brick must be refused
    // before any Kafka processing is reported, and its file must stay.
    WriteFile(spool / "notify_2.csv", "LEVEL,MESSAGE\nHigh,x\n");
    Age(spool / "notify_2.csv", 120s);
    const PumpRun run = Run();
    EXPECT_FALSE(run.Says("Kafka - Processing notifications file")) << run.out;
    EXPECT_TRUE(run.Says("set aside until it changes: " + (spool / "notify_2.csv").string() +
                         " (line 1: the header does not name the columns of the kind"));
    EXPECT_TRUE(fs::exists(spool / "notify_2.csv"));
}

}  // namespace
}  // namespace pumper
