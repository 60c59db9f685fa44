// Helpers shared by every window of the desktop client: the session credentials,
// the fixed look, the captioned entry field and the value formatters.
#pragma once

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QPoint>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class QLineEdit;
class QWidget;

namespace orvaneui {

// ---- the fixed look ----
inline const QColor kWindowBackground{220, 218, 213};  // dcdad5
inline const QColor kListBackground{211, 211, 211};    // the named colour "lightgrey"
inline const QColor kAccent{71, 184, 184};             // 47b8b8
inline const QColor kTextColour{Qt::black};
// Text of disabled controls: still readable on the window background.
inline const QColor kDisabledText{120, 118, 114};

enum class FontRole { Group, Label, Text, Button, SmallLabel, SmallText, ListHeader, ListCell };
// Verdana at the role's size and weight, falling back to a close sans-serif face
// where Verdana is not installed.
QFont LookFont(FontRole role);

// Applies the background, text and accent colours and the text font to the
// application, and selects the widget theme.
void ApplyLook();
// The widget theme: "classic" on Windows, "clam" on macOS, "alt" elsewhere, each
// mapped to the closest Qt style.
void SetStyle();
// The Qt style name SetStyle picks on this system.
QString StyleName();

// ---- session credentials ----
struct SessionCredentials {
    QString user;
    QString password;  // memory only
    QString server;
    int port = 0;
};
SessionCredentials GetCurrentCredentials();
void SetCurrentCredentials(const QString& user, const QString& password, const QString& server,
                           int port);

// ---- widgets ----
struct EntryOptions {
    QString initial;
    bool masked = false;  // every character shown as "*"
};
// A caption above a one-line entry, both appended to the parent's vertical layout
// (created when the parent has none), the entry stretched with 10 pixels each side.
// A width above 0 sets the entry's width in characters.
QLineEdit* make_entry(QWidget* parent, const QString& caption, int width = 0,
                      const EntryOptions& options = {});

// Where centerWindow puts a window of this size on a screen of this size.
QPoint CenteredPosition(QSize window, QSize screen);
void centerWindow(QWidget* window);

// Ends the program with exit status 0: the application's event loop returns 0 and
// the program's main returns it.
void exit_app();

// ---- formatters ----
// "(12.34%) 1,234 Flows"; the share is 0 unless value and total are above 0.
QString flow_format(std::int64_t value, std::int64_t total);
// One letter per flag bit FSRPAUEC, "-" when clear; exactly 0 is "NULL", 41 "XMAS".
QString strTCPFlags(std::int64_t flags);
// "Never" is 1 January 1970 00:00; otherwise "%d/%m/%Y %H:%M:%S", truncated to the
// minute. nullopt for a text of another form.
std::optional<QDateTime> dateFromString(QStringView text);

// UTF-8 text of a std::string / view.
inline QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace orvaneui
