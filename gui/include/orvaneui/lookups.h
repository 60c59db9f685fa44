// The two network look-ups of the host windows: WHOIS over TCP port 43 and the
// reverse name of an address. Both run in the background and fill their widget
// when done, so the window stays responsive; a widget closed meanwhile is left
// alone.
#pragma once

#include <QString>

#include <chrono>

class QLabel;
class QPlainTextEdit;

namespace orvaneui {

struct WhoisServer {
    QString host;
    int port = 43;
};

// The WHOIS service: ORVANE_WHOIS_SERVER as "host" or "host:port", else
// whois.arin.net on port 43.
WhoisServer WhoisServerSetting();

inline constexpr std::chrono::milliseconds kLookupLimit{15000};

// Sends the address and CR LF to the WHOIS service over IPv4, reads until the
// service closes, and puts the UTF-8 reply into the text area; "Can't get whois
// data" on any failure or after `limit`.
void ObtainWhois(const QString& address, QPlainTextEdit* area,
                 std::chrono::milliseconds limit = kLookupLimit);
void ObtainWhois(const QString& address, QPlainTextEdit* area, const WhoisServer& server,
                 std::chrono::milliseconds limit);

// Puts the address's reverse (canonical) name into the label; "Can't resolve" on
// any failure or after `limit`.
void ResolveIP(const QString& address, QLabel* label,
               std::chrono::milliseconds limit = kLookupLimit);

}  // namespace orvaneui
