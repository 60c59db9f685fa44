// What every detail window shares: a separate top-level window in the client's
// look that closes by its "Close" button, the window manager or Return; groups
// of caption/value pairs; reading record fields as shown texts.
#pragma once

#include <orvaneui/Graph.h>
#include <orvaneui/commonUI.h>

#include <orvanenet/records.h>

#include <QGroupBox>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

class QBoxLayout;
class QGridLayout;
class QPushButton;

namespace orvaneui {

class DetailWindow : public QWidget {
    Q_OBJECT
  public:
    explicit DetailWindow(const QString& title);

    // The window's contents go here: they scroll when the window is smaller than
    // they need (a small screen), while the Close button stays in sight.
    QWidget* Body() const { return body_; }
    // A "Close" button across the bottom of the window, below the body.
    QPushButton* AddCloseButton();
    // Sizes the window to `size` at `at` (from the top-left corner of the screen's
    // available area), shrunk and moved so that it and its title bar fit there.
    void Place(QPoint at, QSize size);
    // The same, centred in the available area.
    void PlaceCentred(QSize size);

  signals:
    void Closed();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QBoxLayout* outer_;
    QWidget* body_;
};

// Room a window manager's frame takes around a window when the window has not
// been shown yet: a title bar and thin borders.
inline const QMargins kAssumedFrame{4, 30, 4, 4};

// Where a top-level window of `size` asked for at `at` goes on a screen whose
// available area is `available`, with `frame` around it: the whole frame inside
// the area, the window shrunk where it would not fit. The result is the window's
// own (client) geometry.
QRect FittedGeometry(const QRect& available, QPoint at, QSize size, const QMargins& frame);

// Shows the window and returns when it has closed; the window is destroyed then.
// The rest of the application stays usable meanwhile. Nothing for nullptr.
void RunDetailWindow(std::unique_ptr<DetailWindow> window);

// A labelled frame in the group font.
QGroupBox* DetailGroup(const QString& title, QWidget* parent);

// How a value is shown.
enum class Shown {
    Text,         // as it arrives
    Size,         // size_format of a whole number
    Comma,        // comma_format of a whole number
    Unavailable,  // as it arrives, "Unavailable" when empty
};

struct ValueField {
    std::string_view caption;
    std::string_view field;
    Shown shown = Shown::Text;
};

// A caption and its value as selectable labels at (row, 2 * pair) and
// (row, 2 * pair + 1). The value label is named after the caption, so it can be
// found again.
SelectableLabel* AddPair(QGridLayout* grid, int row, int pair, const QString& caption,
                         const QString& value);
// A caption label followed by a button showing `text`, named after the caption.
QPushButton* AddButtonPair(QGridLayout* grid, int row, int pair, const QString& caption,
                           const QString& text);

// The fields of `record` in a grid, `per_row` pairs to a row, starting at `row`;
// returns the next free row.
int AddFields(QGridLayout* grid, int row, const orvanenet::Record& record,
              std::span<const ValueField> fields, int per_row);

// A field's text as it arrives; empty when the record lacks it.
QString FieldText(const orvanenet::Record& record, std::string_view field);
// A whole-number field; nullopt when missing or not a whole number.
std::optional<std::int64_t> FieldNumber(const orvanenet::Record& record, std::string_view field);
// The value as `shown` says; a number that cannot be read shows as it arrives.
QString ShownValue(const orvanenet::Record& record, std::string_view field, Shown shown);
QString SizeText(std::int64_t bytes);
QString CommaText(std::int64_t count);
// The sum of the whole-number fields the record has.
std::int64_t SumFields(const orvanenet::Record& record, std::span<const std::string_view> fields);

// The address family of a text: 4, 6, or 0 when it is no address.
int AddressFamily(const QString& text);

}  // namespace orvaneui
