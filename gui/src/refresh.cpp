// The data refresh: the server information, the fetch steps into the datasets,
// the refresh times, and the full host-cache download.
#include "orvaneui/mainwin.h"

#include <QApplication>

namespace orvaneui {

void OrvaneUI::RefreshData() {
    if (!HasSession() || busy_) {
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    SetStatusText(QStringLiteral("Refreshing data"));
    QApplication::processEvents();
    const auto info = RequestServerInfo(session_);
    if (!info) {
        QApplication::restoreOverrideCursor();
        SetStatusText(QStringLiteral("Failure Refreshing data"));
        return;
    }
    info_ = *info;
    configuration_ = RequestServerConfiguration(session_);
    ShowServerValues();
    SetInfo(InfoField::Threads, info_.threading);
    QApplication::restoreOverrideCursor();
    SetStatusText(SessionStatusText(
        QStringLiteral("Logged in as user: %1 to Orvane server: %2:%3 (%4/%5 Cores: %6)")));
}

void OrvaneUI::DownloadFullCache() {}

void OrvaneUI::UpdateViews() {}

void OrvaneUI::CleanViews() {}

void OrvaneUI::RefreshGraphs() {}

}  // namespace orvaneui
