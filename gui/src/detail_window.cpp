/*
 * Builds the scrolling window that the detail views derive from, and the helpers that fill such a
 * window from a record. Content goes into the scrolled body, while whatever is added to the outer
 * layout stays in view below it. Return, the close button and the window manager all lead to
 * closeEvent, whose Closed signal ends the local event loop in RunDetailWindow. The text helpers
 * turn a record's field into display text, and fall back to the record's own text or to an empty
 * string where there is no number.
 */
#include "orvaneui/detail_window.h"

#include <orvanenet/format.h>

#include <QCloseEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

#include <arpa/inet.h>

namespace orvaneui {

DetailWindow::DetailWindow(const QString& title)
    : QWidget(nullptr, Qt::Window), outer_(new QVBoxLayout(this)), body_(new QWidget) {
    setWindowTitle(title);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kWindowBackground);
    setPalette(palette);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The scroll area takes ownership of body_, which was created without a parent, and turns on
    // the body's background filling. The call that turns filling off again must therefore stay
    // below this one, or the window colour would be covered.
    scroll->setWidget(body_);
    scroll->viewport()->setAutoFillBackground(false);
    body_->setAutoFillBackground(false);
    outer_->setContentsMargins(0, 0, 0, 0);
    outer_->setSpacing(0);
    // Stretch 1 gives the scroll area the spare height, so widgets added below it keep their
    // natural height.
    outer_->addWidget(scroll, 1);
    // Return anywhere in the window closes it, whichever widget has the focus.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
}

// The button goes into the outer layout, not the body, so it does not scroll away. It lands below
// whatever was added there before.
QPushButton* DetailWindow::AddCloseButton() {
    auto* button = new QPushButton(QStringLiteral("Close"), this);
    button->setFont(LookFont(FontRole::Button));
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, &QWidget::close);
    outer_->addWidget(button);
    return button;
}

// `size` is the content without its frame, and so is the returned rectangle; `at` counts from the
// area's own corner. With an area of 1024x768 at 0,0 and a frame of 4 left, 4 right, 30 top and 4
// bottom, the room is 1016x734. A size of 800x400 at 500,10 has its x clamped to 1016 - 800 = 216,
// so the content starts at 220,40 and the frame ends exactly at 1024.
QRect FittedGeometry(const QRect& available, QPoint at, QSize size, const QMargins& frame) {
    const QSize room(available.width() - frame.left() - frame.right(),
                     available.height() - frame.top() - frame.bottom());
    // An area smaller than the frame makes the room negative, so the size is raised to at least
    // 1x1 after the cut. The std::max calls below serve the same case: std::clamp requires an
    // upper bound no smaller than the lower one.
    const QSize fitted = size.boundedTo(room).expandedTo(QSize(1, 1));
    // `at` places the frame's corner; the frame stays inside the area.
    const int x =
        std::clamp(available.left() + at.x(), available.left(),
                   std::max(available.left(), available.left() + room.width() - fitted.width()));
    const int y =
        std::clamp(available.top() + at.y(), available.top(),
                   std::max(available.top(), available.top() + room.height() - fitted.height()));
    return {QPoint(x + frame.left(), y + frame.top()), fitted};
}

namespace {

QRect AvailableArea(const QWidget* window) {
    // Falls back from the window's screen to the primary one, then to a fixed area, so callers get
    // a usable rectangle even with no screen.
    const QScreen* screen =
        window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

}  // namespace

// setGeometry() takes the rectangle without the frame, and the real frame is not known before the
// window is shown, hence the assumed margins.
void DetailWindow::Place(QPoint at, QSize size) {
    setGeometry(FittedGeometry(AvailableArea(this), at, size, kAssumedFrame));
}

void DetailWindow::PlaceCentred(QSize size) {
    const QRect area = AvailableArea(this);
    // The frame counts in the centring. A window larger than the area gives a negative offset,
    // which FittedGeometry clamps to the area's edge.
    const QSize outer = size.grownBy(kAssumedFrame);
    Place({(area.width() - outer.width()) / 2, (area.height() - outer.height()) / 2}, size);
}

void DetailWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    emit Closed();
}

// Blocks until the window is closed, then deletes it. Null is accepted and does nothing, so the
// result of a Create function can be passed straight in. A window opened from another one runs a
// nested loop, so the click handler that opened it returns only after that inner loop has ended.
void RunDetailWindow(std::unique_ptr<DetailWindow> window) {
    if (!window) {
        return;
    }
    QEventLoop loop;
    QObject::connect(window.get(), &DetailWindow::Closed, &loop, &QEventLoop::quit);
    window->show();
    window->raise();
    window->activateWindow();
    // The application may end while the window is open: its loop ends too.
    QPointer<DetailWindow> open(window.get());
    // quit() has no effect on a loop that is not yet running, so a window closed before this point
    // would leave exec() waiting for a signal already sent.
    if (window->isVisible()) {
        loop.exec();
    }
    // The QPointer turns null when the window is deleted while the loop runs; letting go of the
    // pointer then prevents a second delete.
    if (!open) {
        window.release();  // destroyed elsewhere
    }
}

QGroupBox* DetailGroup(const QString& title, QWidget* parent) {
    auto* group = new QGroupBox(title, parent);
    group->setFont(LookFont(FontRole::Group));
    return group;
}

namespace {

// A selectable text that blends into its group: the group's frame is drawn a shade
// lighter than the window, so the text area shows no background of its own.
SelectableLabel* GroupLabel(QWidget* parent, const QString& text, FontRole role) {
    auto* label = new SelectableLabel(parent, text, LookFont(role));
    QPalette palette = label->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    label->setPalette(palette);
    return label;
}

constexpr Qt::Alignment kCellAlignment = Qt::AlignLeft | Qt::AlignVCenter;

}  // namespace

// Pair n takes columns 2n and 2n + 1, so pair 1 sits in columns 2 and 3. The grid must already be
// installed on a widget, which becomes the parent. The value label is named after its caption, so
// findChild can fetch it later.
SelectableLabel* AddPair(QGridLayout* grid, int row, int pair, const QString& caption,
                         const QString& value) {
    QWidget* parent = grid->parentWidget();
    auto* value_label = GroupLabel(parent, value, FontRole::Text);
    value_label->setObjectName(caption);
    grid->addWidget(GroupLabel(parent, caption, FontRole::Label), row, 2 * pair, kCellAlignment);
    grid->addWidget(value_label, row, 2 * pair + 1, kCellAlignment);
    return value_label;
}

QPushButton* AddButtonPair(QGridLayout* grid, int row, int pair, const QString& caption,
                           const QString& text) {
    QWidget* parent = grid->parentWidget();
    grid->addWidget(GroupLabel(parent, caption, FontRole::Label), row, 2 * pair, kCellAlignment);
    auto* button = new QPushButton(text, parent);
    button->setFont(LookFont(FontRole::Text));
    button->setObjectName(caption);
    button->setAutoDefault(false);
    grid->addWidget(button, row, 2 * pair + 1, kCellAlignment);
    return button;
}

// Returns the first row left free: five fields at two per row from row 1 fill rows 1 and 2 and
// half of row 3, and the result is 4. An empty span returns `row` unchanged.
int AddFields(QGridLayout* grid, int row, const orvanenet::Record& record,
              std::span<const ValueField> fields, int per_row) {
    int pair = 0;
    for (const ValueField& field : fields) {
        AddPair(grid, row, pair, ToQString(field.caption),
                ShownValue(record, field.field, field.shown));
        if (++pair == per_row) {
            pair = 0;
            ++row;
        }
    }
    return pair == 0 ? row : row + 1;
}

// A missing field and an empty one both come back as an empty string.
QString FieldText(const orvanenet::Record& record, std::string_view field) {
    const auto value = record.Shown(field);
    return value ? ToQString(*value) : QString();
}

std::optional<std::int64_t> FieldNumber(const orvanenet::Record& record, std::string_view field) {
    const auto value = record.Number(field);
    if (!value) {
        return std::nullopt;
    }
    return *value;
}

QString SizeText(std::int64_t bytes) {
    return ToQString(orvanenet::size_format(bytes));
}

QString CommaText(std::int64_t count) {
    return ToQString(orvanenet::comma_format(count));
}

// Size and Comma apply only when the field gives a number; otherwise its text is shown as it is,
// not as a zero.
QString ShownValue(const orvanenet::Record& record, std::string_view field, Shown shown) {
    switch (shown) {
        case Shown::Size:
        case Shown::Comma:
            if (const auto number = FieldNumber(record, field)) {
                return shown == Shown::Size ? SizeText(*number) : CommaText(*number);
            }
            return FieldText(record, field);
        case Shown::Unavailable: {
            const QString text = FieldText(record, field);
            return text.isEmpty() ? QStringLiteral("Unavailable") : text;
        }
        case Shown::Text:
            break;
    }
    return FieldText(record, field);
}

// Fields without a number count as zero, so a record with none of them sums to 0.
std::int64_t SumFields(const orvanenet::Record& record, std::span<const std::string_view> fields) {
    std::int64_t sum = 0;
    for (const std::string_view field : fields) {
        sum += FieldNumber(record, field).value_or(0);
    }
    return sum;
}

int AddressFamily(const QString& text) {
    // Strict forms only: dotted quads and RFC 4291 text, no "127.1" short forms.
    const QByteArray bytes = text.toLatin1();
    // Large enough for either family; the parsed address is not used, only whether parsing
    // succeeded.
    in6_addr buffer{};
    if (inet_pton(AF_INET, bytes.constData(), &buffer) == 1) {
        return 4;
    }
    if (inet_pton(AF_INET6, bytes.constData(), &buffer) == 1) {
        return 6;
    }
    return 0;
}

}  // namespace orvaneui
