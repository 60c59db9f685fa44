// The server information and configuration the client reads at start-up, on
// re-connection and at every refresh.
#pragma once

#include <orvaneui/commonUI.h>

#include <orvanenet/session.h>

#include <QString>

#include <optional>

namespace orvaneui {

// The six values of the server information record the windows show.
struct ServerInfo {
    QString opsys;
    QString hardware;
    QString threading;
    QString cores;
    QString release;
    QString data_from;

    // Every value "not connected": no server session.
    static ServerInfo NotConnected();
};

struct ServerConfiguration {
    QString version;
    QString build;
    QString daemon_started;

    static ServerConfiguration NotConnected();
};

orvanenet::Credentials ToCredentials(const SessionCredentials& session);

// "GET /info" with the credentials; nullopt when the reply holds no server
// information record, the request fails or the name does not resolve. On a
// failure `cause`, when given, receives what went wrong in a few words.
std::optional<ServerInfo> RequestServerInfo(const SessionCredentials& session,
                                            QString* cause = nullptr);

// What a port text that ParsePort refuses is told.
QString BadPortCause(const QString& text);
// The six values of a reply's first record; nullopt when it has none. A missing
// field reads as an empty text.
std::optional<ServerInfo> ReadServerInfo(const orvanenet::Reply& reply);

// "GET /serverconf"; all three "not connected" when the request fails or a field
// is missing.
ServerConfiguration RequestServerConfiguration(const SessionCredentials& session);
ServerConfiguration ReadServerConfiguration(const orvanenet::Reply& reply);

// A port text as typed: a whole number from 1 to 65535, else nullopt.
std::optional<int> ParsePort(const QString& text);

}  // namespace orvaneui
