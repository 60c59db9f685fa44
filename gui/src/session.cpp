/*
 * Fetches server details for a login session and turns the replies into text for display. Each
 * Request function converts the session to network credentials, makes the call and hands the reply
 * to its matching Read function, so a reply from elsewhere can be read the same way. The two kinds
 * of detail fail differently: server information comes back as nullopt, with an optional cause in
 * words, while the configuration comes back filled with a placeholder text. Port text typed by a
 * user is checked here as well.
 */
#include "orvaneui/session.h"

#include <orvanenet/records.h>
#include <orvanenet/requests.h>

#include <array>
#include <utility>

namespace orvaneui {

namespace {

const QString kNotConnected = QStringLiteral("not connected");

QString ShownOrEmpty(const orvanenet::Record& record, std::string_view field) {
    const auto value = record.Shown(field);
    return value ? ToQString(*value) : QString();
}

}  // namespace

ServerInfo ServerInfo::NotConnected() {
    return {kNotConnected, kNotConnected, kNotConnected,
            kNotConnected, kNotConnected, kNotConnected};
}

ServerConfiguration ServerConfiguration::NotConnected() {
    return {kNotConnected, kNotConnected, kNotConnected};
}

orvanenet::Credentials ToCredentials(const SessionCredentials& session) {
    return {session.user.toStdString(), session.password.toStdString(),
            session.server.toStdString(), session.port};
}

// Fails only when the reply yields no single record; a field missing from that record becomes an
// empty string instead.
std::optional<ServerInfo> ReadServerInfo(const orvanenet::Reply& reply) {
    const auto record = orvanenet::ReadSingleRecord(reply, orvanenet::datasets::kServerInfo);
    if (!record) {
        return std::nullopt;
    }
    return ServerInfo{ShownOrEmpty(*record, "OpSys"),     ShownOrEmpty(*record, "Hardware"),
                      ShownOrEmpty(*record, "Threading"), ShownOrEmpty(*record, "Cores"),
                      ShownOrEmpty(*record, "Release"),   ShownOrEmpty(*record, "DataFrom")};
}

std::optional<ServerInfo> RequestServerInfo(const SessionCredentials& session, QString* cause) {
    const QString target = session.server + u':' + QString::number(session.port);
    const orvanenet::Reply reply = orvanenet::GetOrvaneInfo(ToCredentials(session));
    if (auto info = ReadServerInfo(reply)) {
        return info;
    }
    QString why;
    const orvanenet::Error* error = reply.error();
    // Reaching this point means ReadServerInfo found nothing, so a session that completed or a
    // reply that holds data points to the content. The null test also guards the branches below,
    // which dereference error.
    if (reply.SessionCompleted() || reply || error == nullptr) {
        why = QStringLiteral("the server's reply holds no server information");
    } else if (reply.BrokeOff()) {
        why = QString::fromStdString(error->Message());
    } else {
        switch (error->kind) {
            using enum orvanenet::ErrorKind;
            case LoginRefused:
                why = QStringLiteral("the server refused the user name or password");
                break;
            case ConnectRefused:
                why = QStringLiteral("no connection to ") + target +
                      QStringLiteral(" (refused or unreachable)");
                break;
            case TlsVerification:
            case Handshake:
                why = QStringLiteral("the TLS handshake with ") + target +
                      QStringLiteral(" failed (server certificate not trusted?)");
                break;
            default:
                why = QStringLiteral("the session with ") + target + QStringLiteral(" failed");
                break;
        }
    }
    // The cause is written only on failure, and callers that don't need it may pass null.
    if (cause != nullptr) {
        *cause = why;
    }
    return std::nullopt;
}

QString BadPortCause(const QString& text) {
    return QStringLiteral("the port \"") + text +
           QStringLiteral("\" is not a whole number from 1 to 65535");
}

ServerConfiguration ReadServerConfiguration(const orvanenet::Reply& reply) {
    const auto record = orvanenet::ReadSingleRecord(reply, orvanenet::datasets::kServerConfig);
    if (!record) {
        return ServerConfiguration::NotConnected();
    }
    const auto version = record->Shown("Version");
    const auto build = record->Shown("Build");
    const auto started = record->Shown("daemonStarted");
    // All three fields or none: a record with Version and Build but no daemonStarted still gives
    // the placeholder in every field.
    if (!version || !build || !started) {
        return ServerConfiguration::NotConnected();
    }
    return {ToQString(*version), ToQString(*build), ToQString(*started)};
}

ServerConfiguration RequestServerConfiguration(const SessionCredentials& session) {
    return ReadServerConfiguration(orvanenet::GetServerConf(ToCredentials(session)));
}

std::optional<int> ParsePort(const QString& text) {
    bool ok = false;
    const int port = text.trimmed().toInt(&ok, 10);
    // Surrounding blanks are dropped first, so " 2055 " gives 2055, while "", "80a", "0" and
    // "65536" all give nullopt.
    if (!ok || port < 1 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

}  // namespace orvaneui
