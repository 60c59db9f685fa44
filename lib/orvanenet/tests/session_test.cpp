// Sessions against the simulated server over real TLS with per-run
// certificates: what crosses the wire, what is printed, what is returned.
#include <orvane/testkit.h>
#include <orvanenet/array_stream.h>
#include <orvanenet/config_objects.h>
#include <orvanenet/records.h>
#include <orvanenet/requests.h>
#include <orvanenet/session.h>
#include <orvanenet/tls.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace orvanenet;
using orvane::testkit::SimServer;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Pair;

// Reads the simulator's log afresh on each call and returns the bytes of one kind of event in
// logged order. Tests use it to prove both what was sent and that nothing was sent.
std::vector<std::string> EventsOf(const SimServer& sim, std::string_view kind) {
    std::vector<std::string> out;
    for (const auto& [k, bytes] : sim.ReadLog()) {
        if (k == kind) {
            out.push_back(bytes);
        }
    }
    return out;
}

// Reads in binary so that bytes can be compared exactly. A file that cannot be opened gives an
// empty string, not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Profile and trust anchor are settings of the whole process, so a value left behind by one test
// would change the next. SetUp therefore puts both back before each test, and Start then points
// the anchor at the simulator it has launched.
class SessionTest : public testing::Test {
  protected:
    void SetUp() override {
        SetProfile(Profile::Plain);
        SetTrustAnchorFile({});
    }
    void TearDown() override { SetProfile(Profile::Plain); }

    // Starts a simulator and trusts its CA. The arguments replace whatever options.extra_args
    // held. A test that needs another anchor must set it after this call, because the anchor is
    // overwritten here.
    static SimServer Start(std::vector<std::string> args = {}, SimServer::Options options = {}) {
        options.extra_args = std::move(args);
        SimServer sim = SimServer::Start(options);
        SetTrustAnchorFile(sim.ca_file());
        return sim;
    }
    static Credentials CredsFor(const SimServer& sim, std::string user = "tester",
                                std::string password = "secret") {
        return {std::move(user), std::move(password), "127.0.0.1", sim.port()};
    }
    // Runs `f` and returns what it printed on standard output.
    template <typename F>
    static std::string Stdout(F&& f) {
        // Google Test allows one capture of standard output at a time, so `f` must not start
        // another.
        testing::internal::CaptureStdout();
        f();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(SessionTest, LoginLineAndRequestLineReachTheServerByteExact) {
    const std::string name32(32, 'n');
    SimServer::Options options;
    options.user = name32;
    // The simulator has to expect the same empty password from which the login line below is
    // computed.
    options.password = "";
    SimServer sim = Start({}, options);
    Credentials c = CredsFor(sim, name32, "");
    Reply reply = GetIPInfo(c, "192.0.2.7");
    ASSERT_TRUE(reply);

    const auto logins = EventsOf(sim, "login");
    // Exactly one login also shows that the request used a single connection.
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0], LoginLine(name32, ""));
    EXPECT_EQ(logins[0].size(), 170u);
    EXPECT_EQ(EventsOf(sim, "request"), std::vector<std::string>{"GET /ipinfo 192.0.2.7\n"});
}

TEST_F(SessionTest, LongUserNameIsSentWhole) {
    const std::string name33(33, 'n');
    SimServer::Options options;
    options.user = name33;
    SimServer sim = Start({}, options);
    EXPECT_TRUE(GetOrvaneInfo(CredsFor(sim, name33)));
    const auto logins = EventsOf(sim, "login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].size(), 171u);
    // The name starts after the 5 characters of "User:". The line is 171 bytes, one more than for
    // a name that fits the field.
    EXPECT_EQ(logins[0].substr(5, 33), name33);
}

TEST_F(SessionTest, RefusedLoginSendsNoRequest) {
    SimServer sim = Start({"--fault", "refuse-login"});
    // Declared outside the lambda because Stdout hands back only the printed text.
    Reply reply;
    EXPECT_EQ(Stdout([&] { reply = GetExportersV4(CredsFor(sim)); }), "Authentication failure\n");
    EXPECT_FALSE(reply);
    // A refused login leaves the session not completed, whereas an empty or unreadable reply after
    // a good login counts as completed.
    EXPECT_FALSE(reply.SessionCompleted());
    EXPECT_TRUE(EventsOf(sim, "request").empty());
}

TEST_F(SessionTest, WrongPasswordIsRefusedByTheServer) {
    SimServer sim = Start();
    Reply reply;
    EXPECT_EQ(Stdout([&] { reply = GetExportersV4(CredsFor(sim, "tester", "wrong")); }),
              "Authentication failure\n");
    EXPECT_FALSE(reply);
}

// Only the server's refusal stops the session. The client does not look for a word of success, so
// even "NO" lets the request go ahead.
TEST_F(SessionTest, AnyOtherLoginReplyIsAccepted) {
    SimServer sim = Start({"--fault", "login-reply=NO"});
    EXPECT_TRUE(GetOrvaneInfo(CredsFor(sim)));
}

TEST_F(SessionTest, ServerClosingAfterLoginGivesEmptyResultSilently) {
    SimServer sim = Start({"--fault", "close-after-login"});
    Reply reply;
    EXPECT_EQ(Stdout([&] { reply = GetOrvaneInfo(CredsFor(sim)); }), "");
    EXPECT_FALSE(reply);
    // The login went through, so the session counts as completed although there is no result. This
    // tells the case apart from a refused login, where both are false.
    EXPECT_TRUE(reply.SessionCompleted());
}

TEST_F(SessionTest, EmptyReplyGivesEmptyResultSilently) {
    SimServer sim = Start({"--fault", "empty-reply"});
    Reply reply;
    EXPECT_EQ(Stdout([&] { reply = GetOrvaneInfo(CredsFor(sim)); }), "");
    EXPECT_FALSE(reply);
}

// A runaway reply ends at the limit, read whole or streamed, in both
// profiles; one within the limit is unaffected.
TEST_F(SessionTest, ReplyLargerThanTheLimitIsAnError) {
    SimServer sim = Start({"--fault", "large=3000000"});
    const Credentials c = CredsFor(sim);
    // The limit holds for the whole process and SetUp does not reset it. The destructor restores
    // it however the test ends.
    struct Restore {
        ~Restore() { SetReplySizeLimit(kDefaultReplySizeLimit); }
    } restore;
    const auto stream = [&] {
        return StreamRequest(RequestId::GetIPCache4, c, [](const ElementBatch&) {});
    };
    // Takes a pointer because a reply without an error has none, and checks the kind, the
    // break-off and the limit named in the message together.
    const auto too_large = [](const Error* error) {
        return error != nullptr && error->kind == ErrorKind::ReplyTooLarge &&
               error->BreaksOff() &&
               error->Message().find("larger than 1000000 bytes") != std::string::npos;
    };
    for (const Profile profile : {Profile::Plain, Profile::Desktop}) {
        SetProfile(profile);
        // The same reply is above this limit and below the one set further down, so only the limit
        // decides the outcome.
        SetReplySizeLimit(1000000);
        EXPECT_TRUE(too_large(GetIPCache4(c).error()));
        EXPECT_TRUE(too_large(GetIPInfo(c, "10.0.0.1").error()));
        const StreamedReply streamed = stream();
        EXPECT_FALSE(streamed);
        // The streamed form holds its error as an optional, which is turned into the pointer that
        // the check expects.
        EXPECT_TRUE(too_large(streamed.error ? &*streamed.error : nullptr));
        SetReplySizeLimit(8000000);
        EXPECT_TRUE(GetIPCache4(c));
        EXPECT_TRUE(stream());
    }
}

TEST_F(SessionTest, InvalidJsonPrintsTheReplyThenTheError) {
    SimServer sim = Start({"--fault", "invalid-json"});
    Reply reply;
    EXPECT_EQ(Stdout([&] { reply = GetOrvaneInfo(CredsFor(sim)); }),
              "this is not json {\nError loading JSON data\n");
    EXPECT_FALSE(reply);
    EXPECT_TRUE(reply.SessionCompleted());
}

TEST_F(SessionTest, InvalidJsonInDesktopProfileGoesToTheStatusCallback) {
    SimServer sim = Start({"--fault", "invalid-json"});
    SetProfile(Profile::Desktop);
    std::vector<std::string> status;
    // The first callback is for progress and is left out here; the second takes status messages.
    // The message arrives as a view and is copied into a string to outlast the call.
    Callbacks cb{{}, [&](std::string_view m) { status.emplace_back(m); }};
    Reply reply;
    EXPECT_EQ(Stdout([&] { reply = GetOrvaneInfo(CredsFor(sim), cb); }), "");
    EXPECT_FALSE(reply);
    ASSERT_FALSE(status.empty());
    // Earlier steps of the session report here as well, so only the last message is compared.
    EXPECT_EQ(status.back(), "Error parsing JSON data");
}

TEST_F(SessionTest, ReplyBytesAreIso88591) {
    orvane::testkit::TempDir dir;
    const std::string file = dir.path() + "/reply.json";
    // The name holds "é" once as two UTF-8 bytes and once as the single byte 0xe9, to show that
    // both are read by the same rule.
    std::ofstream(file, std::ios::binary) << "[{\"name\": \"caf\xc3\xa9 \xe9\"}]";
    SimServer sim = Start({"--reply", "GET /info=" + file});
    Reply reply = GetOrvaneInfo(CredsFor(sim));
    ASSERT_TRUE(reply);
    std::string_view name;
    ASSERT_EQ(reply.Root().at(0)["name"].get(name), simdjson::SUCCESS);
    // Each byte is one character: UTF-8 from the server shows byte by byte.
    EXPECT_EQ(name, "caf\xc3\x83\xc2\xa9 \xc3\xa9");
}

TEST_F(SessionTest, DesktopProfileReportsProgressAndFullPieces) {
    orvane::testkit::TempDir dir;
    const std::string file = dir.path() + "/big.json";
    {
        // 2.5 MiB of valid JSON.
        std::string body = "[\"" + std::string(2621440 - 4, 'x') + "\"]";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the simulator is started to serve it.
        std::ofstream(file, std::ios::binary) << body;
    }
    SimServer sim = Start({"--reply", "GET /exporters4=" + file});
    SetProfile(Profile::Desktop);
    std::vector<std::uint64_t> transfers;
    std::vector<std::string> status;
    Callbacks cb{[&](std::uint64_t n) { transfers.push_back(n); },
                 [&](std::string_view m) { status.emplace_back(m); }};
    const Credentials c = CredsFor(sim);
    Reply reply;
    EXPECT_EQ(Stdout([&] { reply = GetExportersV4(c, cb); }), "");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply.ByteCount(), 2621440u);
    // Progress is reported per full piece of 1048576 bytes, with the running total. The last
    // 524288 bytes do not fill a piece and cause no call, so the final total has to come from
    // ByteCount.
    EXPECT_THAT(transfers, ElementsAre(1048576u, 2097152u));

    const std::string where = "127.0.0.1 on port: " + std::to_string(c.port);
    EXPECT_THAT(status,
                ElementsAre("Connecting to " + where + " Operation: Exporters IPv4",
                            "Connected to " + where + " Operation: Exporters IPv4",
                            "Authenticating as tester to " + where + " Operation: Exporters IPv4",
                            "Retrieving Exporters IPv4 from server: " + where,
                            "Parsing JSON data for Exporters IPv4"));
    // The certificate kept from the connection must match the server's file byte for byte.
    EXPECT_EQ(GetPeerCert(), ReadFile(orvane::testkit::SharedTestPki().server_cert));
}

TEST_F(SessionTest, StreamedReplyGivesTheElementsAndTheCallbacksOfTheWholeReply) {
    orvane::testkit::TempDir dir;
    const std::string file = dir.path() + "/big.json";
    std::string body = "[";
    // Runs until the body passes 2.5 MiB, so the reply spans several pieces, and the 0xe9 in each
    // name needs converting wherever a piece happens to end.
    for (int i = 0; body.size() < 2621440; ++i) {
        body += (i > 0 ? ", " : "") + std::string("{\"exporter") + std::to_string(i) +
                "\": {\"name\": \"caf\xe9 " + std::string(200, 'x') + "\"}}";
    }
    body += "]";
    std::ofstream(file, std::ios::binary) << body;
    SimServer sim = Start({"--reply", "GET /exporters4=" + file});
    SetProfile(Profile::Desktop);
    const Credentials c = CredsFor(sim);

    struct Seen {
        std::vector<std::uint64_t> transfers;
        std::vector<std::string> status;
    };
    // The callbacks refer to the Seen object they are given, which must outlive the request.
    const auto callbacks = [](Seen& seen) {
        return Callbacks{[&](std::uint64_t n) { seen.transfers.push_back(n); },
                         [&](std::string_view m) { seen.status.emplace_back(m); }};
    };
    Seen whole_seen, streamed_seen;
    const Reply whole = GetExportersV4(c, callbacks(whole_seen));
    ASSERT_TRUE(whole);
    std::vector<std::string> streamed_elements;
    StreamedReply streamed;
    EXPECT_EQ(Stdout([&] {
                  streamed = StreamRequest(
                      RequestId::GetExportersV4, c,
                      [&](const ElementBatch& batch) {
                          for (const auto element : batch.elements) {
                              // Each element is turned into text inside the sink, so nothing here
                              // depends on a batch staying valid after the call.
                              streamed_elements.push_back(simdjson::minify(element));
                          }
                      },
                      callbacks(streamed_seen));
              }),
              "");
    ASSERT_TRUE(streamed);
    EXPECT_TRUE(streamed.completed);
    EXPECT_EQ(streamed.byte_count, whole.ByteCount());
    EXPECT_EQ(streamed.element_count, streamed_elements.size());
    std::vector<std::string> whole_elements;
    for (const auto element : whole.Root().get_array()) {
        whole_elements.push_back(simdjson::minify(element));
    }
    EXPECT_EQ(streamed_elements, whole_elements);
    // Streaming must not show in the callbacks: the same totals and the same messages in the same
    // order as for the whole reply.
    EXPECT_EQ(streamed_seen.transfers, whole_seen.transfers);
    EXPECT_EQ(streamed_seen.status, whole_seen.status);
}

TEST_F(SessionTest, StreamedReplyKeptWholeIsTheDocumentOfTheWholeReply) {
    orvane::testkit::TempDir dir;
    const std::string file = dir.path() + "/big.json";
    std::string body = "[";
    for (int i = 0; body.size() < 2621440; ++i) {
        body += (i > 0 ? ", " : "") + std::string("{\"Flow") + std::to_string(i) +
                "\": {\"name\": \"caf\xe9 " + std::to_string(i) + "\"}}";
    }
    // The empty object is the closing element of the flow list. It counts as a streamed element
    // but not as a record, hence the minus one at the end of the test.
    body += ", {}]";
    std::ofstream(file, std::ios::binary) << body;
    SimServer sim = Start({"--reply", "GET /state-tcp4=" + file});
    SetProfile(Profile::Desktop);
    const Credentials c = CredsFor(sim);
    const Reply whole = GetTCPv4Flows(c);
    ASSERT_TRUE(whole);
    std::size_t streamed_elements = 0;
    // With KeepReply::Yes the elements go to the sink and the document is also kept, to be used
    // afterwards like a reply that was read whole.
    const StreamedReply streamed = StreamRequest(
        RequestId::GetTCPv4Flows, c,
        [&](const ElementBatch& batch) { streamed_elements += batch.elements.size(); }, {}, {},
        KeepReply::Yes);
    ASSERT_TRUE(streamed);
    ASSERT_TRUE(streamed.kept);
    EXPECT_TRUE(streamed.kept.SessionCompleted());
    EXPECT_EQ(streamed.kept.ByteCount(), whole.ByteCount());
    EXPECT_EQ(streamed.element_count, streamed_elements);
    // Copies decoding at once on several threads share one document.
    const Reply copy = streamed.kept;
    EXPECT_TRUE(copy.SameAs(streamed.kept));
    // SameAs asks whether two replies share one document, not whether their contents agree:
    // `whole` has the same contents but was fetched separately.
    EXPECT_FALSE(copy.SameAs(whole));
    // Sized before the threads start, so the references they hold stay valid and each thread
    // writes to a string of its own.
    std::vector<std::string> minified(4);
    std::vector<std::thread> readers;
    for (std::string& text : minified) {
        readers.emplace_back([&copy, &text] { text = simdjson::minify(copy.Root()); });
    }
    // All threads must be joined before the texts are read, and before `copy` goes out of scope.
    for (std::thread& reader : readers) {
        reader.join();
    }
    const std::string expected = simdjson::minify(whole.Root());
    for (const std::string& text : minified) {
        EXPECT_EQ(text, expected);
    }
    EXPECT_EQ(ReadRecordList(streamed.kept, datasets::kFlows).size(), streamed_elements - 1);
}

TEST_F(SessionTest, StreamedReplyKeptWholeIsEmptyWhenNotJson) {
    orvane::testkit::TempDir dir;
    const std::string broken = dir.path() + "/broken.json";
    const std::string object = dir.path() + "/object.json";
    // One file stops in the middle of an element, the other is valid JSON whose root is an object,
    // so there are no array elements to stream.
    std::ofstream(broken, std::ios::binary) << "[{\"Flow0\": {}}, {";
    std::ofstream(object, std::ios::binary) << "{\"Flow0\": {}}";
    SimServer sim =
        Start({"--reply", "GET /state-tcp4=" + broken, "--reply", "GET /state-udp4=" + object});
    SetProfile(Profile::Desktop);
    const auto stream = [&](RequestId id) {
        return StreamRequest(
            id, CredsFor(sim), [](const ElementBatch&) {}, {}, {}, KeepReply::Yes);
    };
    const StreamedReply invalid = stream(RequestId::GetTCPv4Flows);
    EXPECT_FALSE(invalid.kept);
    // Nothing is kept from a broken reply, yet the session counts as completed, because the fault
    // lies in the content and not in the connection.
    EXPECT_TRUE(invalid.kept.SessionCompleted());
    const StreamedReply not_array = stream(RequestId::GetUDPv4Flows);
    ASSERT_TRUE(not_array.kept);
    // A reply that is not an array is delivered in `whole`, and `kept` then shares that document
    // instead of holding a second one.
    EXPECT_TRUE(not_array.kept.SameAs(not_array.whole));
    EXPECT_TRUE(not_array.kept.Root().is_object());
}

TEST_F(SessionTest, StreamedReplyThatIsNoJsonIsPrintedWholeThenTheError) {
    orvane::testkit::TempDir dir;
    const std::string file = dir.path() + "/broken.json";
    // Larger than what is kept in memory, broken at its very end.
    std::string body = "[";
    while (body.size() < (std::size_t{10} << 20)) {
        body += "{\"Flow1\": \"" + std::string(500, 'f') + "\xe9\"}, ";
    }
    // The stray brace takes the place of an element and the array is never closed, so all elements
    // before it are valid.
    body += "}";
    std::ofstream(file, std::ios::binary) << body;
    SimServer sim = Start({"--reply", "GET /state-tcp4=" + file});
    std::size_t batches = 0;
    StreamedReply streamed;
    const std::string out = Stdout([&] {
        streamed = StreamRequest(RequestId::GetTCPv4Flows, CredsFor(sim),
                                 [&](const ElementBatch&) { ++batches; });
    });
    EXPECT_FALSE(streamed);
    // The session itself ran to its end; only the result is missing.
    EXPECT_TRUE(streamed.completed);
    EXPECT_GT(batches, 0u);  // handed over before the end showed the reply broken
    // What is printed is the reply converted to UTF-8, so the expected text goes through the same
    // conversion; each 0xe9 becomes two bytes.
    std::string expected;
    Latin1ToUtf8(body, expected);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both texts of more than 10 MiB.
    EXPECT_TRUE(out == expected + "\nError loading JSON data\n");
}

// The listing opens a descriptor of its own and counts it too. That happens on every call, so two
// counts can be compared, but one count alone is too high.
std::size_t OpenDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// A sink or a progress callback that throws on the decoding thread: the
// exception reaches the caller, the reading thread ends, and nothing stays
// open; the next streamed reply works as before.
TEST_F(SessionTest, StreamedReplyPassesOnWhatTheSinkOrTheProgressCallbackThrows) {
    orvane::testkit::TempDir dir;
    const std::string file = dir.path() + "/big.json";
    std::string body = "[";
    // 6 MiB make several full pieces, so the progress callback is certain to be called and there
    // is still data to come when it throws.
    for (int i = 0; body.size() < (std::size_t{6} << 20); ++i) {
        body += (i > 0 ? ", " : "") + std::string("{\"exporter") + std::to_string(i) +
                "\": {\"name\": \"" + std::string(200, 'x') + "\"}}";
    }
    body += "]";
    std::ofstream(file, std::ios::binary) << body;
    SimServer sim = Start({"--reply", "GET /exporters4=" + file});
    SetProfile(Profile::Desktop);
    const Credentials c = CredsFor(sim);
    // Not derived from std::exception, so it reaches the caller only if arbitrary exceptions are
    // passed on.
    struct Stop {};
    const auto throwing_sink = [](const ElementBatch&) { throw Stop{}; };
    const Callbacks throwing_progress{[](std::uint64_t) { throw Stop{}; }, {}};

    // Counted once the simulator is running, so whatever it holds open is in both counts and only
    // leftovers of the two streams would make a difference.
    const std::size_t descriptors = OpenDescriptorCount();
    EXPECT_THROW(StreamRequest(RequestId::GetExportersV4, c, throwing_sink), Stop);
    EXPECT_THROW(StreamRequest(
                     RequestId::GetExportersV4, c, [](const ElementBatch&) {}, throwing_progress),
                 Stop);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);

    std::size_t elements = 0;
    // Uses the same simulator and the same request, so state left over from the two aborted
    // streams would show here.
    const StreamedReply after =
        StreamRequest(RequestId::GetExportersV4, c,
                      [&](const ElementBatch& batch) { elements += batch.elements.size(); });
    ASSERT_TRUE(after);
    EXPECT_EQ(after.element_count, elements);
}

TEST_F(SessionTest, IPv6AddressOpensAnIPv6Socket) {
    SimServer::Options options;
    options.listen = "::1";
    SimServer sim = Start({}, options);
    // The connection is opened directly, beneath the request functions, because only there can the
    // socket family be asked for.
    auto context = tls::ClientContext::Create(sim.ca_file());
    ASSERT_TRUE(context);
    auto opened = tls::Connection::Open("::1", sim.port(), **context);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->SocketFamily(), AF_INET6);

    Credentials c = CredsFor(sim);
    // CredsFor fills in the IPv4 address, where this simulator does not listen.
    c.server = "::1";
    EXPECT_TRUE(GetOrvaneInfo(c));
}

TEST_F(SessionTest, CertificateFromAnotherCaIsRefused) {
    SimServer::Options options;
    options.use_other_ca_cert = true;
    SimServer sim = Start({}, options);
    // Replaces the anchor that Start has just set, so the certificate shown and the CA trusted do
    // not belong together.
    SetTrustAnchorFile(orvane::testkit::SharedTestPki().ca_cert);
    Reply reply;
    const std::string out = Stdout([&] { reply = GetOrvaneInfo(CredsFor(sim)); });
    EXPECT_FALSE(reply);
    EXPECT_THAT(out, testing::StartsWith(
                         "An exception of type SSLCertVerificationError occurred. Arguments:\n"));
    EXPECT_THAT(out, testing::EndsWith("\nSSL Socket Failure\n"));
    // Verification has to fail before the login line goes out; otherwise name and digest would
    // reach a server that was not verified.
    EXPECT_TRUE(EventsOf(sim, "login").empty());
}

TEST_F(SessionTest, AddressNotInTheCertificateIsRefused) {
    SimServer::Options options;
    // Any 127.x address reaches the local machine on Linux. The CA stays trusted here, so only the
    // address comparison can refuse the certificate.
    options.listen = "127.0.0.2";
    SimServer sim = Start({}, options);
    Credentials c = CredsFor(sim);
    c.server = "127.0.0.2";
    Reply reply;
    const std::string out = Stdout([&] { reply = GetOrvaneInfo(c); });
    EXPECT_FALSE(reply);
    EXPECT_THAT(out, HasSubstr("SSL Socket Failure"));
    EXPECT_TRUE(EventsOf(sim, "login").empty());
}

TEST_F(SessionTest, PinnedServerCertificateIsAnAnchor) {
    SimServer sim = Start();
    // Trusts the server's own certificate instead of the CA that issued it; verification must
    // accept this without finding the CA.
    SetTrustAnchorFile(orvane::testkit::SharedTestPki().server_cert);
    EXPECT_TRUE(GetOrvaneInfo(CredsFor(sim)));
}

TEST_F(SessionTest, RefusedConnectionMessages) {
    // Nothing listens on this port, so the connection is refused at once and no simulator is
    // needed.
    const int port = orvane::testkit::FreeLoopbackPort();
    Credentials c{"u", "p", "127.0.0.1", port};
    Reply reply;
    EXPECT_EQ(Stdout([&] { reply = GetOrvaneInfo(c); }),
              "Connection failure\nSocket connect failed\n");
    EXPECT_FALSE(reply);

    SetProfile(Profile::Desktop);
    std::vector<std::string> status;
    Callbacks cb{{}, [&](std::string_view m) { status.emplace_back(m); }};
    // The desktop profile prints only the first line; the details go to the status callback.
    EXPECT_EQ(Stdout([&] { reply = GetOrvaneInfo(c, cb); }), "Connection failure\n");
    EXPECT_EQ(status.back(),
              "Connection to 127.0.0.1on port: " + std::to_string(port) + " failure");
}

TEST_F(SessionTest, UnresolvableNameBreaksTheSessionOffSilently) {
    // The .invalid domain is reserved and never resolves, so the result does not depend on the
    // network.
    Credentials c{"u", "p", "no-such-host.invalid", 7443};
    Reply reply;
    EXPECT_EQ(Stdout([&] { reply = GetOrvaneInfo(c); }), "");
    ASSERT_NE(reply.error(), nullptr);
    EXPECT_EQ(reply.error()->kind, ErrorKind::Unresolvable);
    // An unresolvable name breaks the session off, which a refused connection does not do.
    EXPECT_TRUE(reply.BrokeOff());
    // Only the beginning is compared, as the text after it comes from the system's resolver and
    // can differ.
    EXPECT_THAT(reply.error()->Message(),
                testing::StartsWith("cannot resolve server name no-such-host.invalid: "));
}

// Each failure is its own kind, so callers can tell a refused connection or
// an empty reply from an empty dataset.
struct FailureCase {
    const char* name;
    std::vector<std::string> sim_args;
    // Sim keeps the anchor set by Start. OtherCa makes the simulator show a certificate from
    // another CA while the shared one is trusted. Missing names a file that does not exist.
    enum class Anchor { Sim, OtherCa, Missing } anchor = Anchor::Sim;
    bool closed_port = false;
    ErrorKind kind;
    // Expected value of SessionCompleted: true in the cases where the login succeeded and only the
    // reply was unusable.
    bool completed;
};

// SessionTest is already a Google Test fixture, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class SessionFailureKind : public SessionTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(SessionFailureKind, IsNamedByTheReply) {
    const FailureCase& param = GetParam();
    SimServer::Options options;
    options.use_other_ca_cert = param.anchor == FailureCase::Anchor::OtherCa;
    // Started even for the closed-port case, which then only swaps the port. The anchor is changed
    // after this line because Start sets it.
    SimServer sim = Start(param.sim_args, options);
    if (param.anchor == FailureCase::Anchor::OtherCa) {
        SetTrustAnchorFile(orvane::testkit::SharedTestPki().ca_cert);
    } else if (param.anchor == FailureCase::Anchor::Missing) {
        SetTrustAnchorFile("/nonexistent/anchor.pem");
    }
    Credentials c = CredsFor(sim);
    if (param.closed_port) {
        c.port = orvane::testkit::FreeLoopbackPort();
    }
    Reply reply;
    Stdout([&] { reply = GetExportersV4(c); });
    EXPECT_FALSE(reply);
    ASSERT_NE(reply.error(), nullptr);
    // Compares names instead of enum values so that a failure can be read, and adds the detail
    // text.
    EXPECT_EQ(KindName(reply.error()->kind), KindName(param.kind)) << reply.error()->detail;
    // None of these kinds breaks the session off, unlike an oversized reply or an unresolvable
    // name.
    EXPECT_FALSE(reply.BrokeOff());
    EXPECT_EQ(reply.SessionCompleted(), param.completed);

    // The streamed form names the same failure.
    StreamedReply streamed;
    Stdout([&] {
        streamed = StreamRequest(RequestId::GetExportersV4, c, [](const ElementBatch&) {});
    });
    ASSERT_TRUE(streamed.error);
    EXPECT_EQ(KindName(streamed.error->kind), KindName(param.kind));
}

// An empty anchor `{}` gives the first enumerator, Sim. The second flag tells whether the login
// got through, so it is false for a refused login, connection or certificate and true for empty
// and invalid replies.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SessionFailureKind,
    testing::Values(
        FailureCase{
            "LoginRefused", {"--fault", "refuse-login"}, {}, false, ErrorKind::LoginRefused, false},
        FailureCase{"NothingAfterLogin",
                    {"--fault", "close-after-login"},
                    {},
                    false,
                    ErrorKind::EmptyReply,
                    true},
        FailureCase{
            "EmptyReply", {"--fault", "empty-reply"}, {}, false, ErrorKind::EmptyReply, true},
        FailureCase{"NotJson", {"--fault", "invalid-json"}, {}, false, ErrorKind::NotJson, true},
        FailureCase{"ConnectRefused", {}, {}, true, ErrorKind::ConnectRefused, false},
        FailureCase{"CertificateOfAnotherCa",
                    {},
                    FailureCase::Anchor::OtherCa,
                    false,
                    ErrorKind::TlsVerification,
                    false},
        FailureCase{"AnchorUnreadable",
                    {},
                    FailureCase::Anchor::Missing,
                    false,
                    ErrorKind::TlsContext,
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, ASessionOfItsOwnKeepsItsOptionsAndItsMessagesToItself) {
    orvane::testkit::TempDir dir;
    const std::string file = dir.path() + "/big.json";
    std::ofstream(file, std::ios::binary) << "[\"" << std::string(300000, 'x') << "\"]";
    SimServer sim = Start({"--reply", "GET /exporters4=" + file});
    SetTrustAnchorFile({});  // the default session could not verify the simulator

    std::ostringstream messages;
    // The session gets the simulator's CA through its own options, so its requests can succeed
    // only if the process-wide anchor is not consulted.
    SessionOptions options = SessionOptions::ForProfile(Profile::Plain, sim.ca_file());
    // The session holds only a pointer, so the stream is declared before it and outlives it.
    options.out = &messages;
    // The prepared reply has a little over 300000 bytes, while the information reply requested at
    // the end must stay within this limit.
    options.max_reply_bytes = 100000;
    const Session session(options);
    const auto context = session.TlsContext();
    ASSERT_TRUE(context);

    std::string printed = Stdout([&] {
        const Reply too_large = RunRequest(session, RequestId::GetExportersV4, CredsFor(sim));
        // ASSERT leaves only the lambda, so the checks after Stdout still run.
        ASSERT_NE(too_large.error(), nullptr);
        EXPECT_EQ(too_large.error()->kind, ErrorKind::ReplyTooLarge);
        EXPECT_TRUE(too_large.BrokeOff());

        const Reply refused = RunRequest(session, RequestId::GetOrvaneInfo, CredsFor(sim, "x"));
        ASSERT_NE(refused.error(), nullptr);
        EXPECT_EQ(refused.error()->kind, ErrorKind::LoginRefused);
    });
    EXPECT_EQ(printed, "");
    // The oversized reply adds no text here; it is known only from its error. The refused login
    // prints its line to the session's stream, and standard output stays empty.
    EXPECT_EQ(messages.str(), "Authentication failure\n");
    // Every connection of the session and its copies used the one context.
    const Session copy = session;
    // Copies share the TLS context instead of building one each, and using the copy must not
    // replace it.
    EXPECT_EQ(*copy.TlsContext(), *context);
    EXPECT_TRUE(RunRequest(copy, RequestId::GetOrvaneInfo, CredsFor(sim)));
    EXPECT_EQ(*session.TlsContext(), *context);
}

TEST_F(SessionTest, UploadsSendHeaderThenPayload) {
    SimServer sim = Start();
    orvane::testkit::TempDir dir;
    const std::string file = dir.path() + "/list.txt";
    std::ofstream(file, std::ios::binary) << "10.0.0.0/8\n192.0.2.1\n";
    const Credentials c = CredsFor(sim);

    // 11 bytes for the first line and 10 for the second, both counted with their line feed.
    EXPECT_EQ(SendTextFile(c, file), std::optional<std::uint64_t>(21));
    SendTextBuffer(c, "names", "caf\xc3\xa9");
    // Both payloads must be in the log before it is read, or the comparison could run ahead of the
    // simulator.
    sim.WaitForLog("upload-payload", 2);

    // The size counts the bytes actually sent: "café" has 5 bytes in UTF-8 but goes out as 4 in
    // Latin-1, so the header says 4.
    EXPECT_THAT(EventsOf(sim, "upload-header"),
                ElementsAre("UPLOAD /file " + file + " 21", "UPLOAD /buffer names 4"));
    EXPECT_THAT(EventsOf(sim, "upload-payload"), ElementsAre("10.0.0.0/8\n192.0.2.1\n", "caf\xe9"));
}

TEST_F(SessionTest, UploadFailures) {
    SimServer sim = Start({"--fault", "refuse-login"});
    const Credentials c = CredsFor(sim);
    std::optional<std::uint64_t> sent;
    orvane::testkit::TempDir dir;
    // A missing file and a directory must fail alike, although some systems let a directory be
    // opened and only reading it fails.
    for (const std::string& unreadable : {std::string("/nonexistent/file"), dir.path()}) {
        EXPECT_EQ(Stdout([&] { sent = SendTextFile(c, unreadable); }),
                  "Cannot open file: " + unreadable + "\n");
        // An unreadable file gives 0, while a refused login further down gives no value at all, so
        // callers can tell the two apart.
        EXPECT_EQ(sent, std::optional<std::uint64_t>(0));
    }
    // The file is checked before connecting. The simulator refuses logins, so a connection would
    // also have printed another message.
    EXPECT_TRUE(EventsOf(sim, "login").empty());

    const std::string file = dir.path() + "/f";
    std::ofstream(file) << "x";
    EXPECT_EQ(Stdout([&] { sent = SendTextFile(c, file); }), "Authentication failure\n");
    EXPECT_EQ(sent, std::nullopt);
    EXPECT_TRUE(EventsOf(sim, "upload-header").empty());
}

TEST_F(SessionTest, ConfigurationObjectsOnTheWire) {
    SimServer sim = Start();
    const Credentials c = CredsFor(sim);
    std::string out = Stdout([&] {
        AddJSONIPGroup(c, "g1", "d", json::Array{"192.0.2.0/24"});
        DeleteJSONTrafficRule(c, "r1");
        // Only some members are set. The others are still sent, as null, which the checks on
        // "exporter" and "trafficCategory" below show.
        TrafficRule rule;
        rule.rulename = "r2";
        rule.description = "Zürich";
        rule.flowdir = 2;
        rule.negate_rule = false;
        AddJSONTrafficRule(c, rule);
    });
    const auto actions = EventsOf(sim, "action");
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0], R"(ACTION /addipgroup |[{"action": "addipgroup", "ipgroupname": "g1", )"
                          R"("description": "d", "addresslist": ["192.0.2.0/24"]}])");
    // The path says "deletetrafficrule" while the action inside says "deltrafficrule"; the two are
    // separate strings and must not be derived from each other.
    EXPECT_EQ(
        actions[1],
        R"(ACTION /deletetrafficrule |[{"action": "deltrafficrule", "trafficrulename": "r1"}])");
    EXPECT_THAT(actions[2],
                testing::StartsWith(R"(ACTION /addtrafficrule |[{"action": )"
                                    R"("addtrafficrule", "trafficrulename": "r2", )"
                                    R"("description": "Z\u00fcrich", "exporter": null)"));
    // The beginning and end are compared, which fixes the member order at both ends without
    // listing each member between them.
    EXPECT_THAT(actions[2], testing::EndsWith(R"("trafficCategory": null, "flowdirection": 2}])"));
    EXPECT_THAT(out, testing::StartsWith("Request is:\n " + actions[0] + "\n"));
}

TEST_F(SessionTest, InsertBlacklistPrintsItsRequestFirst) {
    SimServer sim = Start();
    EXPECT_EQ(Stdout([&] { InsertBlacklist(CredsFor(sim), "192.0.2.9", "test"); }),
              "Sending request:  GET /insertblacklist 192.0.2.9 # test \n");
    // The reason follows the address after " # ", and the space before the line feed is part of
    // the request. The printed text above ends with the same line, so both must change together.
    EXPECT_THAT(EventsOf(sim, "request"), ElementsAre("GET /insertblacklist 192.0.2.9 # test \n"));
}

}  // namespace
