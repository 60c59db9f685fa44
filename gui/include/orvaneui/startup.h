// Start-up of the desktop client: the login loop and the main window.
#pragma once

#include <orvaneui/login.h>
#include <orvaneui/session.h>

#include <QApplication>

namespace orvaneui {

struct StartupResult {
    enum class Outcome { Exit, Offline, Session };
    Outcome outcome = Outcome::Exit;
    SessionCredentials session;  // empty in offline mode
    ServerInfo info;             // "not connected" in offline mode
    QString resource_folder;
    QString icon_path;
};

// Shows the start-up login window until the user logs in to a server that answers,
// skips to offline mode or gives up. A failed login asks "Login Failed. Retry ?"
// and shows a fresh window on OK.
StartupResult RunLoginLoop(const QString& resource_folder);

// The application: an event handler's exception is reported and the event loop
// goes on.
class OrvaneApplication : public QApplication {
  public:
    OrvaneApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// The whole program after the application object exists; returns the exit status.
int RunOrvaneUI();

}  // namespace orvaneui
