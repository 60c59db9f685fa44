// The simulated server seen from a plain OpenSSL client: logins, the event log, fault
// modes, uploads, ACTION requests, kept state, TLS identity and stopping.
#include <gtest/gtest.h>
#include <orvane/testkit.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tls_client.h"

namespace orvane::simtest {
namespace {

using testkit::SimServer;
using Events = std::vector<std::pair<std::string, std::string>>;

// Keeps the log order and the duplicates, so comparing the result with a one-element vector checks
// the number of events of that kind as well as their bytes.
std::vector<std::string> EventsOf(const Events& events, std::string_view kind) {
    std::vector<std::string> found;
    for (const auto& [k, bytes] : events) {
        if (k == kind) {
            found.push_back(bytes);
        }
    }
    return found;
}

// Every call opens a new connection and trusts the CA file the server itself reports. Anything one
// call changes and a later call sees must therefore be held by the server, not by the connection.
Exchange Session(const SimServer& sim, std::string_view login, std::string_view request) {
    return RunSession(sim.host(), sim.port(), sim.ca_file(), login, request);
}

// The expected reply and `served` are separate because a session can be served without an "OK":
// the OtherLoginReply case gets "NO" and still receives its answer.
struct LoginCase {
    std::string label;
    std::string user, password;  // of the server
    std::vector<std::string> server_args;
    std::string login_user, login_password;  // sent by the client
    std::string login_reply;
    bool served;
};

class LoginTest : public testing::TestWithParam<LoginCase> {};

TEST_P(LoginTest, RepliesAndServesAsTheLoginDeserves) {
    const LoginCase& c = GetParam();
    SimServer::Options options;
    options.user = c.user;
    options.password = c.password;
    options.extra_args = c.server_args;
    const SimServer sim = SimServer::Start(options);
    const std::string login = LoginLine(c.login_user, c.login_password);
    const Exchange e = Session(sim, login, "GET /info\n");
    ASSERT_TRUE(e.connected);
    // RunSession reads exactly two bytes before anything else, so a longer login reply would spill
    // into `e.reply`.
    EXPECT_EQ(e.login_reply, c.login_reply);
    EXPECT_EQ(e.reply.find("OrvaneInfo") != std::string::npos, c.served);
    const Events events = sim.ReadLog();
    // The login line is logged byte for byte whether it was accepted or refused, and exactly once
    // per session.
    EXPECT_EQ(EventsOf(events, "login"), std::vector<std::string>{login});
    // RunSession holds the request back after "KO", so the refused cases leave no request event.
    EXPECT_EQ(EventsOf(events, "request").size(), c.served ? 1u : 0u);
}

// The login line pads names to 32 characters. A name of 32 gets no padding, and one of 33 goes
// past the field and has to arrive uncut.
const std::string k32(32, 'u');
const std::string k33(33, 'v');

// Each case starts its own server, so users and faults given to one do not reach another.
// SecondUser adds a second account beside the one in the options, with a space in its password.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginTest,
    testing::Values(
        LoginCase{"Accepted", "tester", "secret", {}, "tester", "secret", "OK", true},
        LoginCase{"WrongPassword", "tester", "secret", {}, "tester", "Secret", "KO", false},
        LoginCase{"UnknownUser", "tester", "secret", {}, "someone", "secret", "KO", false},
        LoginCase{"NameCaseMatters", "tester", "secret", {}, "Tester", "secret", "KO", false},
        LoginCase{"EmptyPassword", "tester", "", {}, "tester", "", "OK", true},
        LoginCase{"Name32", k32, "pw", {}, k32, "pw", "OK", true},
        LoginCase{"Name33SentWhole", k33, "pw", {}, k33, "pw", "OK", true},
        LoginCase{"SecondUser",
                  "tester",
                  "secret",
                  {"--user", "other", "--password", "x y"},
                  "other",
                  "x y",
                  "OK",
                  true},
        LoginCase{"RefuseLoginFault",
                  "tester",
                  "secret",
                  {"--fault", "refuse-login"},
                  "tester",
                  "secret",
                  "KO",
                  false},
        LoginCase{"OtherLoginReply",
                  "tester",
                  "secret",
                  {"--fault", "login-reply=NO"},
                  "tester",
                  "secret",
                  "NO",
                  true}),
    [](const auto& info) { return info.param.label; });

// The user database file the user tools write: table USERS, digests in hex.
void WriteUserDb(const std::string& path,
                 const std::vector<std::pair<std::string, std::string>>& users) {
    // A failed ASSERT in this helper returns from the helper only; the calling test is marked as
    // failed but carries on.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // IF NOT EXISTS here and INSERT OR REPLACE below let a second call extend an existing file: it
    // adds or replaces the given names and leaves the other rows alone.
    sqlite3_exec(
        db,
        "CREATE TABLE IF NOT EXISTS USERS(USERNAME TEXT PRIMARY KEY NOT NULL, PASSWORD TEXT NOT "
        "NULL, PRIVILEGE INT NOT NULL); CREATE INDEX IF NOT EXISTS idx_users ON USERS (USERNAME);",
        nullptr, nullptr, nullptr);
    for (const auto& [name, password] : users) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO USERS VALUES (?, ?, 1)", -1, &stmt, nullptr);
        const std::string digest = testkit::Sha512Hex(password);
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the binding does not
        // depend on how long the strings live.
        sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, digest.c_str(), -1, SQLITE_TRANSIENT);
        // No transaction is open, so each insert commits by itself, and a server that has the file
        // open can see the row from then on.
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
        sqlite3_finalize(stmt);
    }
    // Closing works only once every statement is finalized, which the loop has done for each row
    // by this point.
    sqlite3_close(db);
}

TEST(UserDatabase, LoginsFollowTheFileAsItChanges) {
    const testkit::TempDir dir;
    const std::string db = dir.File("orvaneusers.db");
    WriteUserDb(db, {{"admin", "adminpw"}});
    SimServer::Options options;
    options.user = "";
    options.extra_args = {"--userdb", db};
    const SimServer sim = SimServer::Start(options);

    EXPECT_EQ(Session(sim, LoginLine("admin", "adminpw"), "GET /info\n").login_reply, "OK");
    EXPECT_EQ(Session(sim, LoginLine("admin", "wrong"), "GET /info\n").login_reply, "KO");
    // This refusal comes before the file is changed. It shows that the later "OK" for the same
    // name and password is due to the new row.
    EXPECT_EQ(Session(sim, LoginLine("newbie", "pw"), "GET /info\n").login_reply, "KO");
    // The server keeps running while the row is added, so the next login passes only if the user
    // data is not fixed at startup.
    WriteUserDb(db, {{"newbie", "pw"}});
    EXPECT_EQ(Session(sim, LoginLine("newbie", "pw"), "GET /info\n").login_reply, "OK");
}

// WriteUserDb is not called here, so the path names no file. The server still has to start and
// answer the login with "KO", not fail on the missing database.
TEST(UserDatabase, MissingFileRefusesEveryone) {
    const testkit::TempDir dir;
    SimServer::Options options;
    options.user = "";
    options.extra_args = {"--userdb", dir.File("absent.db")};
    const SimServer sim = SimServer::Start(options);
    EXPECT_EQ(Session(sim, LoginLine("admin", ""), "GET /info\n").login_reply, "KO");
}

struct FaultCase {
    std::string label;
    std::vector<std::string> args;
    std::string expected_reply;  // exact; "*" = the normal reply
    std::size_t requests_logged;
};

class FaultTest : public testing::TestWithParam<FaultCase> {};

// Runs an unmodified server beside the faulty one, so the "*" cases can be compared with a live
// reply and need no copy of it in the test.
TEST_P(FaultTest, ChangesTheReplyAsAdvertised) {
    const FaultCase& c = GetParam();
    const SimServer normal = SimServer::Start();
    SimServer::Options options;
    options.extra_args = c.args;
    const SimServer faulty = SimServer::Start(options);
    const std::string login = LoginLine("tester", "secret");
    const Exchange e = Session(faulty, login, "GET /exporters4\n");
    EXPECT_EQ(e.login_reply, "OK");
    const std::string expected = c.expected_reply == "*"
                                     ? Session(normal, login, "GET /exporters4\n").reply
                                     : c.expected_reply;
    // A session that fails to connect also yields an empty reply. Without this check two failed
    // sessions would compare equal and a "*" case would pass.
    EXPECT_FALSE(expected.empty() && c.expected_reply == "*");
    EXPECT_EQ(e.reply, expected);
    EXPECT_EQ(EventsOf(faulty.ReadLog(), "request").size(), c.requests_logged);
}

// CloseAfterLogin is the one case with no logged request, since the connection ends before one is
// taken. The last two cases change only how the bytes are paced or split, and ReadAll joins the
// parts again, so the whole reply must match.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaultTest,
    testing::Values(FaultCase{"CloseAfterLogin", {"--fault", "close-after-login"}, "", 0},
                    FaultCase{"InvalidJson", {"--fault", "invalid-json"}, "this is not json {", 1},
                    FaultCase{"EmptyReply", {"--fault", "empty-reply"}, "", 1},
                    FaultCase{"SlowSendsTheSameBytes", {"--fault", "slow"}, "*", 1},
                    FaultCase{"SmallChunksSendTheSameBytes", {"--chunk-size", "7"}, "*", 1}),
    [](const auto& info) { return info.param.label; });

TEST(Replies, CannedReplyOverridesOneRequestLine) {
    const testkit::TempDir dir;
    const std::string file = dir.File("info.json");
    const std::string canned = "[{\"OrvaneInfo\": {\"Release\": \"canned \\u00e9\"}}]\n\xff";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the server starts.
    std::ofstream(file, std::ios::binary) << canned;
    SimServer::Options options;
    // The option holds the request line without its line feed, then "=", then the path of the file
    // to send.
    options.extra_args = {"--reply", "GET /info=" + file};
    const SimServer sim = SimServer::Start(options);
    const std::string login = LoginLine("tester", "secret");
    EXPECT_EQ(Session(sim, login, "GET /info\n").reply, canned);
    // A request line without an override still gets its normal reply.
    EXPECT_NE(Session(sim, login, "GET /serverconf\n").reply.find("ServerConfig0"),
              std::string::npos);
}

TEST(Replies, UnknownRequestsGetAnEmptyArray) {
    const SimServer sim = SimServer::Start();
    const std::string login = LoginLine("tester", "secret");
    // Covers an unknown path, an unknown verb, a verb without a path, and a known verb with an
    // unknown path. Each gets the two bytes "[]", not a closed connection or an error text.
    for (const char* request :
         {"GET /nosuchthing\n", "PUT /info\n", "GET\n", "SILENCE /nothing\n"}) {
        EXPECT_EQ(Session(sim, login, request).reply, "[]") << request;
    }
}

TEST(Replies, ActionPayloadIsReadToItsEndAndLogged) {
    const SimServer sim = SimServer::Start();
    // No line feed; brackets and a " |" inside strings must not end the payload early.
    const std::string request =
        R"(ACTION /addipgroup |[{"action": "addipgroup", "ipgroupname": "g ] |", )"
        R"("description": "caf\u00e9 \"x\" [", "addresslist": ["192.0.2.0/24"]}])";
    // RunSession does not half-close after the request, so the server has to find the end from the
    // payload's own brackets. If it waited for more, the client's read would time out and the
    // reply would be empty.
    const Exchange e = Session(sim, LoginLine("tester", "secret"), request);
    EXPECT_NE(e.reply.find("/addipgroup"), std::string::npos);
    const Events events = sim.ReadLog();
    // The logged bytes must equal the whole request, escapes included, and the event is filed
    // under "action" alone.
    EXPECT_EQ(EventsOf(events, "action"), std::vector<std::string>{request});
    EXPECT_TRUE(EventsOf(events, "request").empty());
}

TEST(Replies, UploadHeaderAndPayloadAreLoggedExactly) {
    const SimServer sim = SimServer::Start();
    std::string payload;
    // Puts each of the 256 byte values into the payload once, among them NUL, line feed and
    // backslash, so the log must escape and restore them all without loss.
    for (int i = 0; i < 256; ++i) {
        payload += static_cast<char>(i);
    }
    // The tail makes the payload 256 + 24 = 280 bytes and places digits inside and at the end of
    // it, where a search for the size could mistake them for the header's number.
    payload += "\n123 trailing digits 456";
    const std::string header =
        "UPLOAD /file /tmp/dir with space/x.bin " + std::to_string(payload.size());

    auto client = TlsClient::Connect(sim.host(), sim.port(), sim.ca_file());
    ASSERT_TRUE(client);
    client->Write(LoginLine("tester", "secret"));
    ASSERT_EQ(client->ReadExactly(2), "OK");
    // Nothing separates header and payload: the header ends in "280" and the next byte on the
    // stream is the payload's first, a NUL.
    client->Write(header);
    client->Write(payload);
    // The end of the stream marks the end of an upload, so this must come before ReadAll.
    // Otherwise the server would wait for more bytes while the client waits for the server to
    // close.
    client->Shutdown();
    EXPECT_EQ(client->ReadAll(), "");  // uploads get no reply

    // There is no reply to show that the upload has been handled, so the test waits for the
    // payload event before it checks either entry.
    const Events events = sim.WaitForLog("upload-payload");
    EXPECT_EQ(EventsOf(events, "upload-header"), std::vector<std::string>{header});
    EXPECT_EQ(EventsOf(events, "upload-payload"), std::vector<std::string>{payload});
}

// Kept replies are the bytes the server renders as it sends, whether they fit the budget
// or not, the first time and later, for sessions that ask at the same moment too; replies
// that show what requests change still show it.
TEST(Replies, KeptRepliesAreTheRenderedBytes) {
    const std::vector<std::vector<std::string>> settings = {
        {}, {"--fault", "large=3000000"}};  // the second does not fit in 1 MiB
    const std::string login = LoginLine("tester", "secret");
    for (const auto& args : settings) {
        SimServer::Options options;
        options.extra_args = args;
        const SimServer rendering = SimServer::Start(options);
        // The two servers differ in this option alone, so any difference between their replies
        // comes from keeping them.
        options.extra_args.insert(options.extra_args.end(), {"--reply-cache", "1"});
        const SimServer keeping = SimServer::Start(options);
        for (const char* request :
             {"GET /exporters4\n", "GET /ipcache4\n", "GET /ipinfo 10.0.0.1\n"}) {
            const std::string expected = Session(rendering, login, request).reply;
            ASSERT_FALSE(expected.empty()) << request;
            // The vector has its full size before the threads start. Each thread writes to its own
            // element through a reference, so the vector must not grow until all of them are
            // joined.
            std::vector<std::string> replies(4);
            std::vector<std::thread> sessions;
            for (std::string& reply : replies) {
                sessions.emplace_back([&] { reply = Session(keeping, login, request).reply; });
            }
            for (std::thread& session : sessions) {
                session.join();
            }
            // A fifth request, made after the four simultaneous ones have finished, covers a reply
            // that may already have been kept. The push_back can move the elements, which is why
            // it follows the joins.
            replies.push_back(Session(keeping, login, request).reply);
            for (const std::string& reply : replies) {
                // Comparing inside EXPECT_TRUE keeps a failure short: it prints the two sizes,
                // where EXPECT_EQ would print both replies, which can run to megabytes.
                EXPECT_TRUE(reply == expected) << request << " " << reply.size() << " bytes, "
                                               << expected.size() << " expected";
            }
        }
    }

    SimServer::Options options;
    options.extra_args = {"--reply-cache", "64"};
    const SimServer sim = SimServer::Start(options);
    // Both replies are fetched once before anything changes, giving the server a chance to keep
    // them. The checks after the edits would then fail if an old copy were sent.
    EXPECT_EQ(Session(sim, login, "GET /dumpipblacklist\n").reply, "[]");
    EXPECT_NE(Session(sim, login, "GET /serverconf\n").reply.find(R"("NPAREnabled": "Enabled")"),
              std::string::npos);
    Session(sim, login, "GET /insertblacklist 192.0.2.7 # kept \n");
    Session(sim, login, "GET /disablenpar\n");
    EXPECT_NE(Session(sim, login, "GET /dumpipblacklist\n").reply.find("192.0.2.7"),
              std::string::npos);
    EXPECT_NE(Session(sim, login, "GET /serverconf\n").reply.find(R"("NPAREnabled": "Disabled")"),
              std::string::npos);
}

TEST(State, BlacklistEditsShowInTheDump) {
    const SimServer sim = SimServer::Start();
    const std::string login = LoginLine("tester", "secret");
    EXPECT_EQ(Session(sim, login, "GET /dumpipblacklist\n").reply, "[]");
    // The comment text holds a comma and quotes, to test both the parsing of the request and the
    // JSON escaping in the dump. The "#" and the space before the line feed belong to the request
    // syntax and do not show up in the dumped comment.
    Session(sim, login, "GET /insertblacklist 192.0.2.7 # scanner, \"noisy\" \n");
    Session(sim, login, "GET /insertblacklist 2001:db8::66 # test \n");
    // Removal names the address alone, without the comment it was inserted with.
    Session(sim, login, "GET /removeblacklist 2001:db8::66\n");
    const std::string dump = Session(sim, login, "GET /dumpipblacklist\n").reply;
    EXPECT_NE(dump.find(R"("ipAddress": "192.0.2.7", "comment": "scanner, \"noisy\"")"),
              std::string::npos)
        << dump;
    EXPECT_EQ(dump.find("2001:db8::66"), std::string::npos) << dump;
}

TEST(State, SwitchesShowInTheServerConfiguration) {
    const SimServer sim = SimServer::Start();
    const std::string login = LoginLine("tester", "secret");
    EXPECT_NE(Session(sim, login, "GET /serverconf\n").reply.find(R"("NPAREnabled": "Enabled")"),
              std::string::npos);
    // The switch is made in one session and read in the next, so it has to outlive the connection
    // that made it.
    EXPECT_NE(Session(sim, login, "GET /disablenpar\n").reply.find("OK"), std::string::npos);
    EXPECT_NE(Session(sim, login, "GET /serverconf\n").reply.find(R"("NPAREnabled": "Disabled")"),
              std::string::npos);
}

TEST(Transport, ListensOnIpv6Loopback) {
    SimServer::Options options;
    options.listen = "::1";
    const SimServer sim = SimServer::Start(options);
    // Passes the literal address, not `sim.host()`. The client also checks it against the
    // certificate, which therefore has to cover ::1 for the connection to succeed.
    const Exchange e =
        RunSession("::1", sim.port(), sim.ca_file(), LoginLine("tester", "secret"), "GET /info\n");
    ASSERT_TRUE(e.connected);
    EXPECT_NE(e.reply.find("OrvaneInfo"), std::string::npos);
}

TEST(Transport, CertificateOfTheOtherCaFailsVerification) {
    SimServer::Options options;
    options.use_other_ca_cert = true;
    const SimServer sim = SimServer::Start(options);
    EXPECT_FALSE(TlsClient::Connect(sim.host(), sim.port(), sim.ca_file()));
    // The same server is accepted once the other CA is trusted, which shows that the first failure
    // was about the issuer and not about the host name or a dead server.
    EXPECT_TRUE(TlsClient::Connect(sim.host(), sim.port(), testkit::SharedTestPki().other_ca_cert));
}

TEST(Transport, ConcurrentSessionsAreServedIndependently) {
    const SimServer sim = SimServer::Start();
    const std::string login = LoginLine("tester", "secret");
    // Taken from a single session before the threads start, as the reference for the eight that
    // run together.
    const std::string expected = Session(sim, login, "GET /ipcache4\n").reply;
    std::vector<std::string> replies(8);
    std::vector<std::thread> threads;
    for (auto& reply : replies) {
        threads.emplace_back([&] { reply = Session(sim, login, "GET /ipcache4\n").reply; });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& reply : replies) {
        EXPECT_EQ(reply, expected);
    }
}

TEST(Lifecycle, TermStopsPromptlyWithAClientConnected) {
    SimServer sim = SimServer::Start();
    auto idle = TlsClient::Connect(sim.host(), sim.port(), sim.ca_file());
    ASSERT_TRUE(idle);
    idle->Write(LoginLine("tester", "secret"));
    // Waiting for the reply makes sure the session is past its handshake and login before the
    // stop, so the server really is holding an open client at that moment.
    ASSERT_EQ(idle->ReadExactly(2), "OK");
    // The idle client never sends its request; the stop must not wait for it.
    EXPECT_EQ(sim.Stop(), 0) << sim.ServerErrors();
}

TEST(Lifecycle, BadCommandLinesExitWithUsage) {
    const char* sim = std::getenv("ORVANE_SIM");
    // This has to be an ASSERT: the lines below build std::string from the pointer, which is
    // undefined for null.
    ASSERT_NE(sim, nullptr);
    const auto pki = testkit::SharedTestPki();
    // In order: no options, a certificate without a key, an unknown fault, a cache size that is
    // not a number, and a user without a password.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{sim},
          {sim, "--cert", pki.server_cert},
          {sim, "--cert", pki.server_cert, "--key", pki.server_key, "--fault", "explode"},
          {sim, "--cert", pki.server_cert, "--key", pki.server_key, "--reply-cache", "lots"},
          {sim, "--cert", pki.server_cert, "--key", pki.server_key, "--user", "u"}}) {
        testkit::RunOptions quick;
        // Should a bad command line be accepted, the server would run on; the time limit turns
        // that into a failure instead of a hang.
        quick.timeout = std::chrono::seconds(10);
        const auto result = testkit::RunCommand(args, {}, quick);
        EXPECT_EQ(result.exit_code, 1) << result.err;
        EXPECT_NE(result.err.find("usage"), std::string::npos);
    }
    // The options are well formed here but the certificate file does not exist. That is told apart
    // from a usage error by exit code 2 in place of 1.
    const auto missing =
        testkit::RunCommand({sim, "--cert", "/nonexistent", "--key", pki.server_key});
    EXPECT_EQ(missing.exit_code, 2);
}

}  // namespace
}  // namespace orvane::simtest
