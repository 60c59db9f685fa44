// Display components of the client's windows. SelectableLabel: copyable read-only
// one-line text used for every value in the detail windows.
#pragma once

#include <QColor>
#include <QFont>
#include <QLineEdit>

namespace orvaneui {

class SelectableLabel : public QLineEdit {
    Q_OBJECT
  public:
    // An invalid colour takes the parent's background / black text.
    SelectableLabel(QWidget* parent, const QString& text, const QFont& font,
                    const QColor& foreground = Qt::black, const QColor& background = {});

    // Puts the whole text and a final line feed on the clipboard.
    void CopyAll() const;

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

}  // namespace orvaneui
