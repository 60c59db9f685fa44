/*
 * Fills a text area with a WHOIS reply and a label with a host name, without blocking the window.
 * The WHOIS server comes from an environment setting or a default; the query sends the address
 * over TCP and gathers bytes until the service closes. The host name comes from a reverse look-up
 * through QHostInfo. Both are raced against a time limit, and the object that waits is a child of
 * the widget it fills, so destroying the widget ends the wait as well.
 */
#include "orvaneui/lookups.h"

#include "orvaneui/detail_window.h"

#include <QHostInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>

#include <cstdlib>

namespace orvaneui {

namespace {

const QString kNoWhois = QStringLiteral("Can't get whois data");
const QString kNoName = QStringLiteral("Can't resolve");

// One WHOIS query, owned by the text area it fills: it ends exactly once, by the
// service closing, an error or the time limit, and then deletes itself.
class WhoisQuery : public QObject {
  public:
    WhoisQuery(QPlainTextEdit* area, const QString& address, const WhoisServer& server,
               std::chrono::milliseconds limit)
        : QObject(area), area_(area), request_(address.toUtf8() + "\r\n") {
        // The signals are connected before connectToHost, so no outcome can slip by, and the timer
        // limits connecting as well as reading.
        connect(&socket_, &QTcpSocket::connected, this, [this] { socket_.write(request_); });
        connect(&socket_, &QTcpSocket::readyRead, this, [this] { ReadAvailable(); });
        connect(&socket_, &QTcpSocket::disconnected, this, [this] { Finish(true); });
        connect(&socket_, &QTcpSocket::errorOccurred, this,
                [this](QAbstractSocket::SocketError error) {
                    // A service that ends its reply by closing the connection is reported as this
                    // error, which therefore counts as success.
                    Finish(error == QAbstractSocket::RemoteHostClosedError);
                });
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this] { Finish(false); });
        timer_.start(limit);
        socket_.connectToHost(server.host, static_cast<quint16>(server.port), QIODevice::ReadWrite,
                              QAbstractSocket::IPv4Protocol);
    }

  private:
    void ReadAvailable() {
        while (socket_.bytesAvailable() > 0) {
            reply_ += socket_.read(4096);
        }
    }

    void Finish(bool closed_by_service) {
        // A closing peer raises both errorOccurred and disconnected, so this can be entered twice;
        // the first call decides.
        if (done_) {
            return;
        }
        done_ = true;
        timer_.stop();
        // Takes the bytes still waiting in the socket, which abort() would discard.
        ReadAvailable();
        socket_.abort();
        QString text = kNoWhois;
        if (closed_by_service) {
            QStringDecoder decoder(QStringDecoder::Utf8);
            QString decoded = decoder.decode(reply_);
            // A reply that is not valid UTF-8 leaves kNoWhois in place.
            if (!decoder.hasError()) {
                text = std::move(decoded);
            }
        }
        area_->setPlainText(text);
        deleteLater();
    }

    QPlainTextEdit* area_;
    QByteArray request_;
    QByteArray reply_;
    QTcpSocket socket_;
    QTimer timer_;
    bool done_ = false;
};

}  // namespace

WhoisServer WhoisServerSetting() {
    WhoisServer server{QStringLiteral("whois.arin.net"), 43};
    const char* setting = std::getenv("ORVANE_WHOIS_SERVER");
    if (setting == nullptr || *setting == '\0') {
        return server;
    }
    const QString text = QString::fromUtf8(setting).trimmed();
    // The last colon splits host from port: "host:4343" gives port 4343, while "host", ":4343" or
    // "host:70000" is taken whole as the host, with port 43.
    const qsizetype colon = text.lastIndexOf(u':');
    bool ok = false;
    const int port = colon > 0 ? text.mid(colon + 1).toInt(&ok) : 0;
    if (ok && port > 0 && port <= 65535) {
        server.host = text.left(colon);
        server.port = port;
    } else {
        server.host = text;
    }
    return server;
}

void ObtainWhois(const QString& address, QPlainTextEdit* area, const WhoisServer& server,
                 std::chrono::milliseconds limit) {
    new WhoisQuery(area, address, server, limit);  // owned by the text area
}

void ObtainWhois(const QString& address, QPlainTextEdit* area, std::chrono::milliseconds limit) {
    ObtainWhois(address, area, WhoisServerSetting(), limit);
}

void ResolveIP(const QString& address, QLabel* label, std::chrono::milliseconds limit) {
    if (AddressFamily(address) == 0) {
        label->setText(kNoName);
        return;
    }
    // Ends once: the answer or the time limit, whichever comes first.
    auto* guard = new QTimer(label);
    guard->setSingleShot(true);
    // The guard is the look-up's context object: once it is destroyed, the callback no longer
    // runs.
    const int id =
        QHostInfo::lookupHost(address, guard, [label, guard, address](const QHostInfo& info) {
            // A failed reverse look-up gives the address back as the name.
            const bool named = info.error() == QHostInfo::NoError && !info.hostName().isEmpty() &&
                               info.hostName() != address;
            label->setText(named ? info.hostName() : kNoName);
            guard->stop();
            guard->deleteLater();
        });
    QObject::connect(guard, &QTimer::timeout, label, [label, guard, id] {
        // Without the abort a late answer could still replace kNoName.
        QHostInfo::abortHostLookup(id);
        label->setText(kNoName);
        guard->deleteLater();
    });
    guard->start(limit);
}

}  // namespace orvaneui
