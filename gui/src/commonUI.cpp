/*
 * Gives the GUI its common look, holds the login details of the session, and supplies small
 * helpers for entry fields, window placement and display text. ApplyLook installs the style,
 * derives the palette from it and sets the default font; LookFont serves both that step and
 * make_entry, so font sizes are decided in one place. The credentials are the only mutable state
 * kept here: a setter replaces them whole and a getter hands out copies. The formatting and
 * parsing helpers work from their arguments alone.
 */
#include "orvaneui/commonUI.h"

#include <orvaneui/cell.h>

#include <orvanenet/format.h>

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>

#include <array>
#include <cstdio>

namespace orvaneui {

namespace {

// Built on the first call, so it does not depend on the initialisation order of other globals.
SessionCredentials& Credentials() {
    static SessionCredentials credentials;  // the one session of the process
    return credentials;
}

struct FontSpec {
    int points;
    bool bold;
    bool italic;
};

constexpr FontSpec FontOf(FontRole role) {
    switch (role) {
        case FontRole::Group:
            return {10, true, true};
        case FontRole::Label:
        case FontRole::Button:
            return {10, true, false};
        case FontRole::Text:
            return {10, false, false};
        case FontRole::SmallLabel:
            return {8, true, false};
        case FontRole::SmallText:
        case FontRole::ListCell:
            return {8, false, false};
        case FontRole::ListHeader:
            return {9, false, false};
    }
    // Reached only by a role the switch does not list, which then looks like FontRole::Text.
    return {10, false, false};
}

}  // namespace

QFont LookFont(FontRole role) {
    const FontSpec definition = FontOf(role);
    QFont font;
    // Verdana is wide and open; DejaVu Sans is its closest packaged relative.
    font.setFamilies({QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("Bitstream Vera Sans"), QStringLiteral("Sans Serif")});
    font.setPointSize(definition.points);
    font.setBold(definition.bold);
    font.setItalic(definition.italic);
    return font;
}

QString StyleName() {
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows");  // "classic"
#else
    return QStringLiteral("Fusion");  // "clam" on macOS, "alt" elsewhere: plain, flat frames
#endif
}

void SetStyle() {
    // The factory returns null for a style it does not know; the current style then stays. On
    // success QApplication takes ownership of the object.
    if (QStyle* style = QStyleFactory::create(StyleName())) {
        QApplication::setStyle(style);
    }
}

void ApplyLook() {
    // Must come first, because the palette below starts from the standard colours of the style now
    // in force.
    SetStyle();
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Window, kWindowBackground);
    palette.setColor(QPalette::Button, kWindowBackground);
    palette.setColor(QPalette::WindowText, kTextColour);
    palette.setColor(QPalette::ButtonText, kTextColour);
    palette.setColor(QPalette::Text, kTextColour);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, kWindowBackground);
    palette.setColor(QPalette::Highlight, kAccent);
    palette.setColor(QPalette::HighlightedText, Qt::black);
    palette.setColor(QPalette::ToolTipBase, Qt::white);
    palette.setColor(QPalette::ToolTipText, kTextColour);
    // setColor above set every colour group; a disabled control must look
    // disabled: grey text on the same background, lighter buttons.
    for (const auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
        palette.setColor(QPalette::Disabled, role, kDisabledText);
    }
    palette.setColor(QPalette::Disabled, QPalette::Button, kWindowBackground.lighter(104));
    palette.setColor(QPalette::Disabled, QPalette::Base, kWindowBackground);
    palette.setColor(QPalette::Disabled, QPalette::Light, kWindowBackground.lighter(104));
    QApplication::setPalette(palette);
    QApplication::setFont(LookFont(FontRole::Text));
}

// Returns a copy, so a later SetCurrentCredentials does not change what a caller already holds.
SessionCredentials GetCurrentCredentials() {
    return Credentials();
}

void SetCurrentCredentials(const QString& user, const QString& password, const QString& server,
                           int port) {
    Credentials() = {user, password, server, port};
}

// Stacks a caption above its entry field in the parent's vertical layout, creating that layout on
// first use, so repeated calls build a form from top to bottom. The parent must not be null and
// must have either no layout or a QVBoxLayout, since Qt does not replace an installed layout. It
// owns the widgets, including the returned entry.
QLineEdit* make_entry(QWidget* parent, const QString& caption, int width,
                      const EntryOptions& options) {
    auto* layout = qobject_cast<QVBoxLayout*>(parent->layout());
    if (layout == nullptr) {
        layout = new QVBoxLayout(parent);
    }
    auto* label = new QLabel(caption, parent);
    label->setFont(LookFont(FontRole::Text));
    label->setContentsMargins(10, 0, 10, 0);
    auto* entry = new QLineEdit(options.initial, parent);
    entry->setFont(LookFont(FontRole::Text));
    entry->setFocusPolicy(Qt::StrongFocus);
    entry->setStyleSheet(QStringLiteral(
        "QLineEdit { background: white; color: black; border: 1px solid #7a7a7a; padding: 1px; }"
        "QLineEdit:focus { border: 1px solid black; }"));
    if (options.masked) {
        entry->setEchoMode(QLineEdit::Password);
    }
    if (width > 0) {
        // Width counts average characters, plus 6 pixels, capped at 400: with 7-pixel characters,
        // 20 gives 146, while 60 would give 426 and becomes 400. This is only a minimum, so the
        // layout may stretch the field further.
        entry->setMinimumWidth(std::min(entry->fontMetrics().averageCharWidth() * width + 6, 400));
    }
    layout->addWidget(label);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(10, 0, 10, 0);
    row->addWidget(entry);
    layout->addLayout(row);
    return entry;
}

QPoint CenteredPosition(QSize window, QSize screen) {
    // Truncated toward zero, as a window wider than the screen lands at negative x.
    return {static_cast<int>(screen.width() / 2.0 - window.width() / 2.0),
            static_cast<int>(screen.height() / 2.0 - window.height() / 2.0)};
}

void centerWindow(QWidget* window) {
    // Polishing applies the style and font before the size is read below.
    window->ensurePolished();
    const QScreen* screen = window->screen() ? window->screen() : QApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    window->move(CenteredPosition(window->size(), screen->geometry().size()));
}

// Only asks the event loop to end with code 0; control returns to the caller, and code after the
// call still runs.
void exit_app() {
    QCoreApplication::exit(0);
}

QString flow_format(std::int64_t value, std::int64_t total) {
    // A zero or negative count or total yields 0.00%, which also avoids dividing by zero. A value
    // of 1 out of 8 gives the prefix "(12.50%) ".
    const double share = value > 0 && total > 0
                             ? static_cast<double>(value) * 100.0 / static_cast<double>(total)
                             : 0.0;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "(%.2f%%) ", share);
    return QString::fromLatin1(buffer) + ToQString(orvanenet::comma_format(value)) +
           QStringLiteral(" Flows");
}

QString strTCPFlags(std::int64_t flags) {
    if (flags == 0) {
        return QStringLiteral("NULL");
    }
    // 41 is 1 + 8 + 32, that is FIN, PSH and URG with nothing else set. Without this case it would
    // print as "F--P-U--".
    if (flags == 41) {
        return QStringLiteral("XMAS");
    }
    static constexpr std::array<char, 8> kLetters{'F', 'S', 'R', 'P', 'A', 'U', 'E', 'C'};
    QString text;
    for (std::size_t bit = 0; bit < kLetters.size(); ++bit) {
        // Letters run from the lowest bit up, with a dash for a clear bit, so the text always has
        // eight places: 18 (2 + 16) gives "-S--A---". Bits above the eighth are ignored.
        text += (flags >> bit) & 1 ? QChar::fromLatin1(kLetters[bit]) : u'-';
    }
    return text;
}

std::optional<QDateTime> dateFromString(QStringView text) {
    // "Never" maps to local midnight on 1 January 1970, so it is a valid date rather than the
    // empty result that marks unparsable text.
    if (text == u"Never") {
        return QDateTime(QDate(1970, 1, 1), QTime(0, 0));
    }
    auto parsed = ParseDateTime(text);
    if (!parsed) {
        return std::nullopt;
    }
    const QTime time = parsed->time();
    // Rebuilding the time from hour and minute drops seconds and milliseconds: 12:34:56 becomes
    // 12:34:00.
    return QDateTime(parsed->date(), QTime(time.hour(), time.minute()));
}

}  // namespace orvaneui
