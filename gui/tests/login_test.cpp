/*
 * Drives the startup login loop and the main window's connect command against a simulated server,
 * with scripts answering the modal dialogs. A script must be started before the call it serves,
 * because that call runs the dialogs and returns only after they are answered. Script steps are
 * taken in order, one per dialog, so a retry appears as a further step. The outcome is then read
 * from the returned result or the window's session, and in some tests from the server's log. The
 * trust anchor and the current credentials are process-wide, so fixture and tests set or clear
 * them around each use.
 */
#include <orvaneui/DataDetail.h>
#include <orvaneui/mainwin.h>
#include <orvaneui/startup.h>

#include <orvane/testkit.h>

#include <orvanenet/session.h>

#include "modal_script.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace orvaneui {
namespace {

using orvane::testkit::SimServer;

class LoginLoop : public ::testing::Test {
  protected:
    // Done for every test, because each has a new simulator and a case of LoginFailures may have
    // replaced the trust anchor.
    void SetUp() override {
        orvanenet::SetProfile(orvanenet::Profile::Desktop);
        orvanenet::SetTrustAnchorFile(sim_.ca_file());
    }

    // Builds a script step that fills the four fields and presses a button. Everything is captured
    // by value, since the step runs long after these arguments are gone. The click comes last
    // because it submits what the fields hold.
    std::function<void(LoginDialog*)> Type(QString user, QString password, QString server,
                                           QString port, LoginDialog::Choice press) {
        return [=](LoginDialog* window) {
            window->UserField()->setText(user);
            window->PasswordField()->setText(password);
            window->ServerField()->setText(server);
            window->PortField()->setText(port);
            window->Button(press)->click();
        };
    }

    QString Port() const { return QString::number(sim_.port()); }

    // Started as a member of the fixture, so it is running before SetUp reads its CA file, and
    // each test begins with its own log.
    SimServer sim_ = SimServer::Start();
};

// Skip must not look at the fields: the unusable port raises no question, and the typed user is
// not carried into the result. The session comes back empty with port 0, and the server's log
// stays empty.
TEST_F(LoginLoop, SkipWithABadPortGoesOffline) {
    ModalScript script;
    script.Then<LoginDialog>(Type("x", "y", "127.0.0.1", "not a port", LoginDialog::Choice::Skip));
    script.Start();
    const StartupResult result = RunLoginLoop({});
    EXPECT_EQ(result.outcome, StartupResult::Outcome::Offline);
    EXPECT_TRUE(result.session.user.isEmpty());
    EXPECT_EQ(result.session.port, 0);
    EXPECT_EQ(result.info.opsys, "not connected");
    EXPECT_TRUE(sim_.ReadLog().empty());
}

// Follows a wrong password through the question and OK to a second dialog, which then logs in
// properly.
TEST_F(LoginLoop, FailedLoginThenOkShowsAFreshWindow) {
    ModalScript script;
    script
        .Then<LoginDialog>(Type("tester", "wrong", "127.0.0.1", Port(), LoginDialog::Choice::Login))
        .Then<QMessageBox>([](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), "Login Failed");
            EXPECT_EQ(box->text(), "Login Failed. Retry ?");
            box->button(QMessageBox::Ok)->click();
        })
        .Then<LoginDialog>([this](LoginDialog* fresh) {
            EXPECT_EQ(fresh->windowTitle(), "Orvane Login");
            // The defaults are back: neither the user "tester" nor the server address typed before
            // may survive into the new dialog.
            EXPECT_EQ(fresh->UserField()->text(), "admin");
            EXPECT_EQ(fresh->PasswordField()->text(), "");
            EXPECT_EQ(fresh->ServerField()->text(), "");
            EXPECT_EQ(fresh->PortField()->text(), "7443");
            // Type returns a step, which is called at once on the open dialog instead of being
            // queued, so the checks above run before the fields are overwritten.
            Type("tester", "secret", "127.0.0.1", Port(), LoginDialog::Choice::Login)(fresh);
        });
    script.Start();
    const StartupResult result = RunLoginLoop({});
    ASSERT_EQ(result.outcome, StartupResult::Outcome::Session);
    EXPECT_EQ(result.session.user, "tester");
    EXPECT_EQ(result.session.port, sim_.port());
    // The system name must have come from the server, so neither an empty text nor the offline
    // placeholder will do.
    EXPECT_FALSE(result.info.opsys.isEmpty());
    EXPECT_NE(result.info.opsys, "not connected");
}

// An empty server field brings the dialog back without a question box, so the second step is again
// a LoginDialog. That step fills in all four fields itself and submits with the keyboard.
TEST_F(LoginLoop, EmptyFieldsAskNothingAndReturnKeyLogsIn) {
    ModalScript script;
    // No server address: the window simply comes back, no question, no request.
    script.Then<LoginDialog>(Type("tester", "secret", "", Port(), LoginDialog::Choice::Login))
        .Then<LoginDialog>([this](LoginDialog* window) {
            window->PasswordField()->setText("secret");
            window->ServerField()->setText("127.0.0.1");
            window->PortField()->setText(Port());
            window->UserField()->setText("tester");
            // The key goes to the port field, so Return has to work from a text field and not only
            // on the focused Login button.
            QTest::keyClick(window->PortField(), Qt::Key_Return);
        });
    script.Start();
    const StartupResult result = RunLoginLoop({});
    EXPECT_EQ(result.outcome, StartupResult::Outcome::Session);
    std::size_t info_requests = 0;
    for (const auto& [kind, bytes] : sim_.ReadLog()) {
        // The comparison gives 0 or 1, so the sum counts the matching requests. The expected total
        // of 1 belongs to the second attempt and shows that the first sent none.
        info_requests += kind == "request" && bytes == "GET /info\n";
    }
    EXPECT_EQ(info_requests, 1u);
}

struct EndCase {
    const char* name;
    std::function<void(LoginDialog*)> act;
};

// Three ways to end the program: the Exit button, closing the dialog, and Cancel at the question
// after a failed login. All must give the same outcome.
TEST_F(LoginLoop, ExitClosingAndCancelAtTheQuestionEndTheProgram) {
    const std::vector<EndCase> cases{
        {"Exit", [](LoginDialog* w) { w->Button(LoginDialog::Choice::Exit)->click(); }},
        {"close", [](LoginDialog* w) { w->close(); }},
    };
    for (const EndCase& end : cases) {
        // A new script for each case, because a script's single step is used up by one run of the
        // loop.
        ModalScript script;
        script.Then<LoginDialog>(end.act);
        script.Start();
        EXPECT_EQ(RunLoginLoop({}).outcome, StartupResult::Outcome::Exit) << end.name;
    }
    ModalScript script;
    // Port 0 cannot be connected to, so this attempt fails and brings up the question that the
    // next step cancels.
    script.Then<LoginDialog>(Type("tester", "secret", "127.0.0.1", "0", LoginDialog::Choice::Login))
        .Then<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Cancel)->click(); });
    script.Start();
    EXPECT_EQ(RunLoginLoop({}).outcome, StartupResult::Outcome::Exit);
}

// Each failed login keeps the question's text and names its cause beneath it;
// a failed "Connect to Orvane Server" says so with the same cause.
struct FailureCase {
    const char* name;
    const char* password;
    // Which port to type: the simulator's own, one where nothing listens, or text that is no
    // number.
    enum class Port { Server, Closed, NotANumber } port;
    bool foreign_anchor;  // a trust anchor that did not sign the server's certificate
    const char* cause;    // a piece of the cause
};
class LoginFailures : public LoginLoop, public ::testing::WithParamInterface<FailureCase> {
  protected:
    // The switch names every enumerator and has no default, so a compiler can warn when one is
    // added. NotANumber leaves the switch for the final return, whose text starts with digits but
    // is not a number as a whole.
    QString CasePort() const {
        switch (GetParam().port) {
            case FailureCase::Port::Server:
                return Port();
            case FailureCase::Port::Closed:
                return QString::number(orvane::testkit::FreeLoopbackPort());
            case FailureCase::Port::NotANumber:
                break;
        }
        return QStringLiteral("74x3");
    }
};

// Provokes the same failure twice, first in the login loop and then through the window's connect
// command. Both must name the same cause.
TEST_P(LoginFailures, ShowTheirCause) {
    const FailureCase& c = GetParam();
    if (c.foreign_anchor) {
        // Replaces the anchor from SetUp with the system's certificate bundle, which does not hold
        // the simulator's CA. It has to happen before the first attempt; the next test's SetUp
        // puts the right anchor back.
        orvanenet::SetTrustAnchorFile("/etc/ssl/certs/ca-certificates.crt");
    }
    // Asked for once and reused, since a second call might pick a different free port.
    const QString port = CasePort();
    QString informative;
    ModalScript script;
    script
        .Then<LoginDialog>(
            Type("tester", c.password, "127.0.0.1", port, LoginDialog::Choice::Login))
        .Then<QMessageBox>([&](QMessageBox* box) {
            EXPECT_EQ(box->text(), "Login Failed. Retry ?");
            // Copied before the click, because the answer closes the box.
            informative = box->informativeText();
            box->button(QMessageBox::Cancel)->click();
        });
    script.Start();
    EXPECT_EQ(RunLoginLoop({}).outcome, StartupResult::Outcome::Exit);
    EXPECT_TRUE(informative.contains(c.cause)) << informative.toStdString();

    // Starts without a session, so the final status check shows that the failed attempt has not
    // changed that.
    OrvaneUI window({{}, ServerInfo::NotConnected(), {}, {}});
    QString reported;
    ModalScript connect;
    connect
        .Then<LoginDialog>([&](LoginDialog* dialog) {
            dialog->UserField()->setText("tester");
            dialog->PasswordField()->setText(c.password);
            dialog->ServerField()->setText("127.0.0.1");
            dialog->PortField()->setText(port);
            dialog->Button(LoginDialog::Choice::Login)->click();  // "Connect"
        })
        .Then<MessageDialog>([&](MessageDialog* dialog) {
            // The connect command reports its failure in the title of a message dialog, so the
            // text is taken from there.
            reported = dialog->windowTitle();
            dialog->close();
        });
    connect.Start();
    window.ConnectToServer();
    // Two checks on one text: it must begin with the general failure message and contain the
    // particular cause somewhere.
    EXPECT_TRUE(reported.startsWith(kConnectFailed)) << reported.toStdString();
    EXPECT_TRUE(reported.contains(c.cause)) << reported.toStdString();
    EXPECT_EQ(window.StatusText(), "Not connected");
}

// Each cause is only a piece of the message, so details such as an address or port may stand
// around it. Only the last case changes the trust anchor; its password and port are correct.
INSTANTIATE_TEST_SUITE_P(
    Causes, LoginFailures,
    ::testing::Values(FailureCase{"WrongPassword", "wrong", FailureCase::Port::Server, false,
                                  "refused the user name or password"},
                      FailureCase{"ServerDown", "secret", FailureCase::Port::Closed, false,
                                  "no connection to"},
                      FailureCase{"BadPort", "secret", FailureCase::Port::NotANumber, false,
                                  "is not a whole number"},
                      FailureCase{"UntrustedCertificate", "secret", FailureCase::Port::Server, true,
                                  "TLS handshake"}),
    [](const auto& info) { return std::string(info.param.name); });

// Opens the connect dialog twice on one window. Cancelling must leave the session empty, and
// logging in with Return must replace session, server information, configuration and status line
// together.
TEST_F(LoginLoop, ConnectToServerTakesTheNewSession) {
    OrvaneUI window({{}, ServerInfo::NotConnected(), {}, {}});
    {
        // The inner block ends this script before the second one is started, so only one script is
        // answering dialogs at a time.
        ModalScript script;
        script.Then<LoginDialog>([](LoginDialog* connect) {
            EXPECT_EQ(connect->windowTitle(), "Connect to Orvane Server");
            EXPECT_EQ(connect->UserField()->text(), "");
            EXPECT_EQ(connect->PortField()->text(), "7443");
            connect->Button(LoginDialog::Choice::Exit)->click();  // "Cancel"
        });
        script.Start();
        window.ConnectToServer();
    }
    EXPECT_TRUE(window.Session().user.isEmpty());
    {
        ModalScript script;
        script.Then<LoginDialog>([this](LoginDialog* connect) {
            connect->UserField()->setText("tester");
            connect->PasswordField()->setText("secret");
            connect->ServerField()->setText("127.0.0.1");
            connect->PortField()->setText(Port());
            QTest::keyClick(connect->PortField(), Qt::Key_Return);
        });
        script.Start();
        window.ConnectToServer();
    }
    EXPECT_EQ(window.Session().user, "tester");
    EXPECT_NE(window.Info().opsys, "not connected");
    EXPECT_NE(window.Configuration().version, "not connected");
    EXPECT_TRUE(window.StatusText().startsWith("Logged in as user: tester"));
    // A successful connect leaves the login in the process-wide credentials, so it is cleared for
    // the tests that follow.
    SetCurrentCredentials({}, {}, {}, 0);
}

}  // namespace
}  // namespace orvaneui
