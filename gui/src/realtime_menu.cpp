// File menu "Show realtime traffic": the real-time window for the current
// login, one at a time.
#include "orvaneui/mainwin.h"

#include "orvaneui/DataDetail.h"

#include <realtimeorvane/realtimeorvane.h>

namespace orvaneui {

void OrvaneUI::RealtimeWindow() {
    if (RealtimeOpen()) {
        return;
    }
    // Without a session the stream would only report a connect failure to ":0".
    if (!HasSession()) {
        DialogWindow(kRealtimeNeedsSession, this);
        return;
    }
    SetRealtimeOpen(true);
    const SessionCredentials& session = Session();
    realtimeorvane::ShowRealtime(this, session.user, session.password, session.server,
                                 session.port);
    SetRealtimeOpen(false);
}

}  // namespace orvaneui
