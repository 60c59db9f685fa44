/*
 * Sends a brick to Kafka as a single message that holds its rows as JSON. ConnectKafka tries to
 * create the topics with a short-lived client and then wraps a second, lasting producer in the
 * store. Load goes step by step: ReadRows turns the CSV file into KeyedRows, these are rendered
 * and quoted, and Send waits for the delivery report. The step that fails decides the LoadResult:
 * reading and rendering give Unreadable, sending gives Permanent or Transient.
 */
#include "kafka_store.h"

#include <librdkafka/rdkafka.h>

#include <algorithm>

#include <optional>

#include "console.h"
#include "csv_reader.h"
#include "json_text.h"

namespace pumper {
namespace {

constexpr const char* kClientId = "orvanepump";
// CreateTopics asks for exactly these, so a topic named in kTopicInfo must be listed here as well
// to be created.
constexpr const char* kTopics[] = {"orvane_notify",   "orvane_flows",     "orvane_dnsqueries",
                                   "orvane_httpurls", "orvane_userprocs", "orvane_sockets"};

struct TopicInfo {
    BrickKind kind;
    const char* topic;
    // The names must match the header cells exactly; a brick that lacks one of them is unreadable.
    std::vector<std::string_view> keyColumns;  // run together to make a row's key
    bool numbered;                             // key begins with "id" and the row number
    std::string_view processing, sent, notSent;
};

// Where a single id column makes the key, rows that share an id collapse into the last of them.
// DNS query rows have their number in front, which keeps rows with equal cells apart.
const TopicInfo kTopicInfo[] = {
    {BrickKind::Notifications,
     "orvane_notify",
     {"EVENTID"},
     false,
     "Kafka - Processing notifications file: ",
     "Kafka - Notifications file sent",
     "Kafka - Notifications file NOT sent"},
    {BrickKind::Flows,
     "orvane_flows",
     {"FLOWID"},
     false,
     "Kafka - Processing flows file: ",
     "Kafka - flows file sent",
     "Kafka - flows file NOT sent"},
    {BrickKind::DnsQueries,
     "orvane_dnsqueries",
     {"DATE_RECEIVED", "HOSTNAME", "PLATFORM", "SRC_ADDRESS"},
     true,
     "Kafka - Processing DNS Queries file: ",
     "Kafka - DNS Queries file sent",
     "Kafka - DNS Queries file NOT sent"},
};

// Null for a kind without an entry; Takes is built on this.
const TopicInfo* TopicOf(BrickKind kind) {
    for (const TopicInfo& info : kTopicInfo) {
        if (info.kind == kind) {
            return &info;
        }
    }
    return nullptr;
}

// One overload per librdkafka handle type, so that KafkaPtr<T> finds the matching destroy function
// by itself.
struct KafkaDeleter {
    void operator()(rd_kafka_t* rk) const { rd_kafka_destroy(rk); }
    void operator()(rd_kafka_conf_t* conf) const { rd_kafka_conf_destroy(conf); }
    void operator()(rd_kafka_queue_t* queue) const { rd_kafka_queue_destroy(queue); }
    void operator()(rd_kafka_event_t* event) const { rd_kafka_event_destroy(event); }
    void operator()(rd_kafka_AdminOptions_t* options) const {
        rd_kafka_AdminOptions_destroy(options);
    }
};
template <typename T>
using KafkaPtr = std::unique_ptr<T, KafkaDeleter>;

// The outcome of one message, shared between Send and OnDelivery.
struct Delivery {
    bool done = false;
    rd_kafka_resp_err_t error = RD_KAFKA_RESP_ERR_NO_ERROR;
};

// librdkafka runs this from within the flush and poll calls in Send, on the same thread, so
// Delivery needs no lock. _private is the pointer that was passed as the message's opaque value.
extern "C" void OnDelivery(rd_kafka_t*, const rd_kafka_message_t* message, void*) {
    auto* delivery = static_cast<Delivery*>(message->_private);
    delivery->done = true;
    delivery->error = message->err;
}

// A client for the bootstrap address; nothing when the configuration is refused.
KafkaPtr<rd_kafka_t> NewClient(const std::string& bootstrap, std::chrono::milliseconds timeout,
                               bool withDelivery) {
    KafkaPtr<rd_kafka_conf_t> conf(rd_kafka_conf_new());
    char error[512];
    const std::string timeoutText = std::to_string(timeout.count());
    for (const auto& [key, value] :
         {std::pair<const char*, const char*>{"bootstrap.servers", bootstrap.c_str()},
          {"client.id", kClientId},
          {"message.timeout.ms", timeoutText.c_str()}}) {
        // One refused setting is enough to give up; the conf is then freed by its pointer.
        if (rd_kafka_conf_set(conf.get(), key, value, error, sizeof error) != RD_KAFKA_CONF_OK) {
            return nullptr;
        }
    }
    if (withDelivery) {
        rd_kafka_conf_set_dr_msg_cb(conf.get(), &OnDelivery);
    }
    // rd_kafka_new takes over the conf only on success, so until then the conf pointer must keep
    // it. A client is made without waiting for a connection: a non-null result does not show that
    // the server can be reached.
    KafkaPtr<rd_kafka_t> client(rd_kafka_new(RD_KAFKA_PRODUCER, conf.get(), error, sizeof error));
    if (client) {
        conf.release();  // owned by the client now
    }
    return client;
}

bool CreateTopics(rd_kafka_t* admin, std::chrono::milliseconds timeout) {
    std::vector<rd_kafka_NewTopic_t*> topics;
    char error[512];
    for (const char* name : kTopics) {
        // One partition and one replica per topic. A topic that cannot be built is left out here
        // and noticed below by the count, where those already built are freed.
        if (rd_kafka_NewTopic_t* topic = rd_kafka_NewTopic_new(name, 1, 1, error, sizeof error)) {
            topics.push_back(topic);
        }
    }
    const auto destroyTopics = [&] {
        rd_kafka_NewTopic_destroy_array(topics.data(), topics.size());
    };
    KafkaPtr<rd_kafka_AdminOptions_t> options(
        rd_kafka_AdminOptions_new(admin, RD_KAFKA_ADMIN_OP_CREATETOPICS));
    KafkaPtr<rd_kafka_queue_t> queue(rd_kafka_queue_new(admin));
    const int ms = static_cast<int>(timeout.count());
    if (topics.size() != std::size(kTopics) ||
        rd_kafka_AdminOptions_set_request_timeout(options.get(), ms, error, sizeof error) !=
            RD_KAFKA_RESP_ERR_NO_ERROR ||
        rd_kafka_AdminOptions_set_operation_timeout(options.get(), ms, error, sizeof error) !=
            RD_KAFKA_RESP_ERR_NO_ERROR) {
        destroyTopics();
        return false;
    }
    // This only starts the request. librdkafka copies the topics, so they can be freed at once,
    // and the outcome arrives as an event on the queue.
    rd_kafka_CreateTopics(admin, topics.data(), topics.size(), options.get(), queue.get());
    destroyTopics();
    // The extra second lets librdkafka report its own timeout as an event before this poll gives
    // up.
    KafkaPtr<rd_kafka_event_t> event(rd_kafka_queue_poll(queue.get(), ms + 1000));
    if (!event || rd_kafka_event_error(event.get()) != RD_KAFKA_RESP_ERR_NO_ERROR) {
        return false;
    }
    // The result and its array belong to the event, which must stay alive while they are read.
    const auto* result = rd_kafka_event_CreateTopics_result(event.get());
    std::size_t count = 0;
    const rd_kafka_topic_result_t** results =
        result ? rd_kafka_CreateTopics_result_topics(result, &count) : nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        if (rd_kafka_topic_result_error(results[i]) != RD_KAFKA_RESP_ERR_NO_ERROR) {
            return false;  // an existing topic counts as a failure, as for any other
        }
    }
    return result != nullptr && count == std::size(kTopics);
}

// Handles one brick per Load and carries nothing over from one brick to the next except the
// producer.
class KafkaStore final : public Store {
  public:
    KafkaStore(KafkaPtr<rd_kafka_t> producer, std::ostream& out, KafkaOptions options)
        : producer_(std::move(producer)), out_(out), options_(options) {}

    std::string_view Name() const override { return "Kafka"; }
    bool Takes(BrickKind kind) const override { return TopicOf(kind) != nullptr; }

    LoadResult Load(const BrickJob& job) override {
        const std::filesystem::path& brick = job.path;
        // TopicOf is dereferenced unchecked, so Load may be called only with a kind that Takes
        // accepts.
        const TopicInfo& info = *TopicOf(job.kind);
        if (!BeginBrick(out_, info.processing, "Kafka - found zero records on file: ", brick)) {
            return LoadResult::Empty;
        }
        Say(out_, "Kafka - reading from file: " + brick.string());
        KeyedRows rows;
        // A failure up to this point happens before anything is sent, so the topic gets no part of
        // the brick.
        if (!ReadRows(info, brick, rows)) {
            Say(out_, info.notSent);
            return LoadResult::Unreadable;
        }
        Say(out_, "Kafka - preparing data from: " + brick.string());
        std::string document, value;
        // The indented JSON document is itself quoted as a JSON string, so a consumer has to
        // decode twice: first the string, then the object in it. Both calls fail only on text that
        // is not valid UTF-8.
        if (!rows.Render(document, 4) || !AppendJsonString(value, document)) {
            Say(out_, info.notSent);
            return LoadResult::Unreadable;
        }
        Say(out_, "Kafka - sending data from: " + brick.string());
        const rd_kafka_resp_err_t error = Send(info.topic, value);
        if (error != RD_KAFKA_RESP_ERR_NO_ERROR) {
            Say(out_, info.notSent);
            // A message the cluster can never take waits for the brick to change.
            return error == RD_KAFKA_RESP_ERR_MSG_SIZE_TOO_LARGE ? LoadResult::Permanent
                                                                 : LoadResult::Transient;
        }
        Say(out_, info.sent);
        return LoadResult::Loaded;
    }

  private:
    // Every data row as an object of header name to cell text, keyed as the kind says.
    static bool ReadRows(const TopicInfo& info, const std::filesystem::path& brick,
                         KeyedRows& rows) {
        CsvReader csv(brick);
        // An empty file gives End and one that cannot be opened gives Error; neither has a header,
        // so both fail.
        if (csv.Next() != CsvReader::Status::Record) {
            return false;
        }
        std::vector<std::string> header;
        for (std::size_t i = 0; i < csv.FieldCount(); ++i) {
            header.push_back(csv.Field(i));
        }
        // The key columns are looked up once as positions. Their order in the file does not
        // matter, since the key is joined in the order of info.keyColumns.
        std::vector<std::size_t> keyColumns;
        for (const std::string_view name : info.keyColumns) {
            const auto it = std::find(header.begin(), header.end(), name);
            if (it == header.end()) {
                return false;
            }
            keyColumns.push_back(static_cast<std::size_t>(it - header.begin()));
        }
        std::size_t number = 0;
        for (CsvReader::Status status; (status = csv.Next()) != CsvReader::Status::End;) {
            if (status == CsvReader::Status::Error) {
                return false;
            }
            if (csv.FieldCount() == 0) {
                continue;  // blank line
            }
            KeyedRows::Fields fields;
            // The header sets the shape of the object: with columns A, B and C, the row "1," gives
            // "1", an empty text and null, while cells beyond the header are dropped.
            for (std::size_t i = 0; i < header.size(); ++i) {
                fields.emplace_back(header[i], i < csv.FieldCount()
                                                   ? std::optional<std::string>(csv.Field(i))
                                                   : std::nullopt);
            }
            // For a numbered kind with the key cells D, H, P and S, the third data row gets the
            // key "id2-DHPS". A key cell missing from a short row adds nothing.
            std::string key = info.numbered ? "id" + std::to_string(number) + "-" : "";
            for (const std::size_t column : keyColumns) {
                if (column < csv.FieldCount()) {
                    key += csv.Field(column);
                }
            }
            rows.Put(std::move(key), std::move(fields));
            // Counts data rows from 0; blank lines were skipped above and use up no number.
            ++number;
        }
        // A file with a header and no data rows also succeeds, leaving rows empty.
        return true;
    }

    rd_kafka_resp_err_t Send(const char* topic, std::string& value) {
        // librdkafka keeps the address of this local until the report comes, so once the message
        // is queued the function must not return before OnDelivery has run. That is why the loop
        // below ends only on done.
        Delivery delivery;
        const rd_kafka_resp_err_t queued = rd_kafka_producev(
            producer_.get(), RD_KAFKA_V_TOPIC(topic), RD_KAFKA_V_VALUE(value.data(), value.size()),
            RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY), RD_KAFKA_V_OPAQUE(&delivery), RD_KAFKA_V_END);
        // A message that was not queued gets no delivery report, so returning at once leaves no
        // pointer behind.
        if (queued != RD_KAFKA_RESP_ERR_NO_ERROR) {
            return queued;
        }
        // Waits for the confirmation (or the message's timeout, which reports it as failed).
        while (!delivery.done) {
            rd_kafka_flush(producer_.get(), static_cast<int>(options_.deliveryTimeout.count()));
            // flush can give up just before the message's own timeout is reported; this poll waits
            // up to 100 ms more for that report.
            rd_kafka_poll(producer_.get(), 100);
        }
        return delivery.error;
    }

    KafkaPtr<rd_kafka_t> producer_;
    // Only a reference, so the stream must outlive the store.
    std::ostream& out_;
    KafkaOptions options_;
};

}  // namespace

std::unique_ptr<Store> ConnectKafka(const HostSection& section, std::ostream& out,
                                    KafkaOptions options) {
    const std::string hostPort = section.HostPort();
    Say(out, "Orvane Pumper connecting with AdminClient to Kafka server: " + hostPort);
    bool created = false;
    if (auto admin = NewClient(hostPort, options.adminTimeout, false)) {
        Say(out, "Orvane Pumper connected with AdminClient to Kafka server: " + hostPort);
        if (CreateTopics(admin.get(), options.adminTimeout)) {
            Say(out, "Orvane Pumper topics created on Kafka server: " + hostPort);
            // Closed before the next message, so that the client is really gone when the line says
            // so.
            admin.reset();
            Say(out, "Orvane Pumper AdminClient disconnected from Kafka server: " + hostPort);
            created = true;
        }
    }
    // Not fatal: CreateTopics also fails when the topics are already there, as after a restart, so
    // the producer is set up in either case.
    if (!created) {
        Say(out, "Orvane Pumper process cannot create topics on Kafka server: " + hostPort);
    }
    // The delivery timeout becomes the message timeout, which is what ends the wait in Send when
    // the cluster does not answer.
    auto producer = NewClient(hostPort, options.deliveryTimeout, true);
    if (!producer) {
        Say(out, "Orvane Pumper process cannot ingest data to Kafka server: " + hostPort);
        return nullptr;
    }
    Say(out, "Orvane Pumper process will ingest data to Kafka server: " + hostPort);
    return std::make_unique<KafkaStore>(std::move(producer), out, options);
}

}  // namespace pumper
