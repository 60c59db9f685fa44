// WHOIS against a service written here on loopback, and reverse look-ups of
// loopback addresses only.
#include <orvaneui/lookups.h>

#include <orvane/testkit.h>

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <arpa/inet.h>
#include <cstdlib>

namespace orvaneui {
namespace {

using namespace std::chrono_literals;

// A WHOIS service on 127.0.0.1: reads the query line, answers, and closes unless
// told to stay silent.
class WhoisService {
  public:
    // Port 0 lets the system choose a free one, which port() then reports. The answer is kept and
    // sent only when a query has arrived.
    explicit WhoisService(QByteArray answer, bool close_after = true)
        : answer_(std::move(answer)), close_after_(close_after) {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            QTcpSocket* client = server_.nextPendingConnection();
            // The client is also the context object, so the connection ends with the socket.
            QObject::connect(client, &QTcpSocket::readyRead, client, [this, client] {
                // TCP may deliver the query in pieces, so they are collected until the closing
                // CRLF. A silent service also collects, but then leaves the connection open
                // without answering.
                query_ += client->readAll();
                if (!query_.endsWith("\r\n") || !close_after_) {
                    return;
                }
                client->write(answer_);
                // Qt sends the data still waiting to be written before it closes, so a long answer
                // arrives complete. In WHOIS the close marks the end of the reply.
                client->disconnectFromHost();
            });
        });
    }
    int port() const { return server_.serverPort(); }
    const QByteArray& query() const { return query_; }

  private:
    QTcpServer server_;
    QByteArray answer_;
    bool close_after_;
    QByteArray query_;
};

class ScopedWhoisSetting {
  public:
    // The 1 makes setenv overwrite a value that is already there.
    explicit ScopedWhoisSetting(const std::string& value) {
        setenv("ORVANE_WHOIS_SERVER", value.c_str(), 1);
    }
    // Removes the variable instead of restoring an earlier value, so the tests count on it being
    // unset outside these scopes.
    ~ScopedWhoisSetting() { unsetenv("ORVANE_WHOIS_SERVER"); }
};

// Waits for the first text to appear, so the area must be empty when the look-up starts.
bool WaitForText(const QPlainTextEdit& area) {
    return QTest::qWaitFor([&] { return !area.toPlainText().isEmpty(); }, 10000);
}

// No server is passed to ObtainWhois here, so the look-up has to find the service through the
// environment setting.
TEST(Whois, SendsTheAddressAndShowsTheWholeReply) {
    // Larger than one read, and not ASCII.
    const QByteArray answer = "NetRange: 192.0.2.0 - 192.0.2.255\nOrgName: Zürich Test\n" +
                              QByteArray(20000, 'x') + "\nend\n";
    WhoisService service(answer);
    const ScopedWhoisSetting setting("127.0.0.1:" + std::to_string(service.port()));
    QPlainTextEdit area;
    area.setPlainText("old text");
    ObtainWhois("192.0.2.1", &area);
    // The old text must stay until the complete reply replaces it: the wait ends at the first
    // change, and the full text is compared right after.
    ASSERT_TRUE(QTest::qWaitFor([&] { return area.toPlainText() != "old text"; }, 10000));
    EXPECT_EQ(service.query(), "192.0.2.1\r\n");
    EXPECT_EQ(area.toPlainText(), QString::fromUtf8(answer));
}

struct WhoisFailure {
    const char* name;
    QByteArray answer;
    bool service_closes;
};
class WhoisFailures : public ::testing::TestWithParam<WhoisFailure> {};

// Both cases must end in the same message. The bytes 0xff and 0xfe never occur in valid UTF-8. The
// silent service can only be left by the 500 ms limit, well inside the ten seconds that
// WaitForText allows.
TEST_P(WhoisFailures, ShowCantGetWhoisData) {
    const WhoisFailure& c = GetParam();
    WhoisService service(c.answer, c.service_closes);
    QPlainTextEdit area;
    ObtainWhois("192.0.2.1", &area, {"127.0.0.1", service.port()}, 500ms);
    ASSERT_TRUE(WaitForText(area));
    EXPECT_EQ(area.toPlainText(), "Can't get whois data");
}

INSTANTIATE_TEST_SUITE_P(Whois, WhoisFailures,
                         ::testing::Values(WhoisFailure{"NotUtf8", "abc \xff\xfe", true},
                                           WhoisFailure{"Silent", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing listens on the chosen port, so this covers a failed connection rather than a bad or
// missing reply.
TEST(Whois, NoServiceListening) {
    QPlainTextEdit area;
    ObtainWhois("192.0.2.1", &area, {"127.0.0.1", orvane::testkit::FreeLoopbackPort()}, 5s);
    ASSERT_TRUE(WaitForText(area));
    EXPECT_EQ(area.toPlainText(), "Can't get whois data");
}

TEST(Whois, ServerSetting) {
    EXPECT_EQ(WhoisServerSetting().host, "whois.arin.net");
    EXPECT_EQ(WhoisServerSetting().port, 43);
    {
        const ScopedWhoisSetting setting("whois.example.net");
        EXPECT_EQ(WhoisServerSetting().host, "whois.example.net");
        EXPECT_EQ(WhoisServerSetting().port, 43);
    }
    const ScopedWhoisSetting setting("127.0.0.1:4343");
    EXPECT_EQ(WhoisServerSetting().host, "127.0.0.1");
    EXPECT_EQ(WhoisServerSetting().port, 4343);
}

// The name the system resolver gives 127.0.0.1, asked directly.
QString LoopbackName() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char name[NI_MAXHOST];
    // NI_NAMEREQD makes the call fail when there is no name, where it would otherwise return the
    // address as digits. The fallback is the text that ResolveIP is expected to show in that case.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, name, sizeof name,
                    nullptr, 0, NI_NAMEREQD) != 0) {
        return "Can't resolve";
    }
    return QString::fromUtf8(name);
}

// The expected name is asked of the system at run time, because it depends on the machine's own
// host configuration.
TEST(ResolveIP, LoopbackAndNonAddress) {
    QLabel label;
    ResolveIP("127.0.0.1", &label);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !label.text().isEmpty(); }, 10000));
    EXPECT_EQ(label.text(), LoopbackName());

    label.clear();
    ResolveIP("not an address", &label);
    // Checked without a wait: for text that is no address, the label must be set before ResolveIP
    // returns.
    EXPECT_EQ(label.text(), "Can't resolve");
}

}  // namespace
}  // namespace orvaneui
