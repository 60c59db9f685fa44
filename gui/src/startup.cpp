/*
 * Takes the desktop program from its first login window to a running main window. RunOrvaneUI sets
 * the network profile and the look, then hands over to RunLoginLoop, which shows login windows
 * until one round ends in a session, in offline use or in leaving. An Exit outcome returns 0
 * before any main window exists; otherwise the result fills the main window and the Qt event loop
 * starts. Exceptions from event handlers end in OrvaneApplication::notify, which logs them to
 * stderr.
 */
#include "orvaneui/startup.h"

#include "orvaneui/mainwin.h"
#include "orvaneui/server_work.h"

#include <orvanenet/session.h>

#include <QLineEdit>
#include <QMessageBox>

#include <cstdio>
#include <exception>

namespace orvaneui {

namespace {

// The cause stands beneath the question.
bool AskRetry(const QString& cause) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Login Failed"),
                    QStringLiteral("Login Failed. Retry ?"), QMessageBox::Ok | QMessageBox::Cancel);
    box.setInformativeText(cause);
    box.setDefaultButton(QMessageBox::Ok);
    // Escape or closing the box counts as Cancel, so only Ok leads to another round.
    return box.exec() == QMessageBox::Ok;
}

}  // namespace

StartupResult RunLoginLoop(const QString& resource_folder) {
    for (;;) {
        // A fresh window each time, so every field shows its initial value again.
        LoginDialog window(nullptr, LoginDialog::Kind::Startup, resource_folder);
        window.show();
        window.raise();
        window.activateWindow();
        window.exec();
        // Taken while the window still exists: it is destroyed at the end of this round.
        const LoginResult typed = window.Result();
        switch (window.choice()) {
            case LoginDialog::Choice::Skip:
                return {StartupResult::Outcome::Offline,
                        {},
                        ServerInfo::NotConnected(),
                        resource_folder,
                        IconPath(resource_folder)};
            case LoginDialog::Choice::Login:
                break;
            default:
                return {};
        }
        if (typed.user.isEmpty() || typed.password.isEmpty() || typed.server.isEmpty()) {
            continue;  // nothing to try: the window comes back without a word
        }
        // A port that is not a whole number from 1 to 65535 counts as a failed login.
        const auto port = ParsePort(typed.port);
        // Made before the port is tested, so a bad port goes straight to the question with this
        // text. For a usable port the request gets a pointer to the same string for its own cause.
        QString cause = BadPortCause(typed.port);
        if (port) {
            const SessionCredentials session{typed.user, typed.password, typed.server, *port};
            // The login window is gone; the question box waits for the answer.
            ServerOperation operation;
            auto info = operation.Run([&] { return RequestServerInfo(session, &cause); });
            if (info) {
                return {StartupResult::Outcome::Session, session, *info, resource_folder,
                        IconPath(resource_folder)};
            }
        }
        if (!AskRetry(cause)) {
            return {};
        }
    }
}

OrvaneApplication::OrvaneApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool OrvaneApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orvaneui: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "orvaneui: unexpected error in an event handler\n");
    }
    // The event counts as not handled and the event loop goes on.
    return false;
}

int RunOrvaneUI() {
    orvanenet::SetProfile(orvanenet::Profile::Desktop);
    ApplyLook();
    const QString resources = ResourceFolder();
    const StartupResult start = RunLoginLoop(resources);
    if (start.outcome == StartupResult::Outcome::Exit) {
        return 0;
    }
    OrvaneUI window({start.session, start.info, start.resource_folder, start.icon_path});
    window.ShowMaximised();
    window.Start();
    return QApplication::exec();
}

}  // namespace orvaneui
