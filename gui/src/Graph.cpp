/*
 * Provides a frameless, read-only line edit that looks like a label but lets the user select its
 * text. The constructor fixes colours and width from the text it is given, and the context menu
 * offers one action, which copies the whole text whatever is selected.
 */
#include "orvaneui/Graph.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>

namespace orvaneui {

SelectableLabel::SelectableLabel(QWidget* parent, const QString& text, const QFont& font,
                                 const QColor& foreground, const QColor& background)
    : QLineEdit(text, parent) {
    setReadOnly(true);
    setFrame(false);
    setFont(font);
    setFocusPolicy(Qt::ClickFocus);
    setCursorPosition(0);
    QPalette palette = this->palette();
    // An invalid background means "blend in": the parent's window colour is used, and without a
    // parent the palette's own base colour stays.
    const QColor base = background.isValid()
                            ? background
                            : (parent ? parent->palette().color(QPalette::Window) : QColor());
    if (base.isValid()) {
        palette.setColor(QPalette::Base, base);
    }
    palette.setColor(QPalette::Text, foreground.isValid() ? foreground : QColor(Qt::black));
    setPalette(palette);
    // As wide as the text plus three characters, one character when empty.
    const int characters = text.isEmpty() ? 1 : static_cast<int>(text.size()) + 3;
    setFixedWidth(fontMetrics().horizontalAdvance(QString(characters, u'0')) + 4);
}

void SelectableLabel::CopyAll() const {
    // A line break is added to the copied text.
    QApplication::clipboard()->setText(text() + u'\n');
}

void SelectableLabel::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(tr("Copy"), this, &SelectableLabel::CopyAll);
    menu.exec(event->globalPos());
}

}  // namespace orvaneui
