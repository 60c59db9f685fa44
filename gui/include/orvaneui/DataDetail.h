// The client's modal message dialog and its About window.
#pragma once

#include <QDialog>
#include <QString>

namespace orvaneui {

// A 400 x 240 dialog titled with the message, showing it as selectable text over
// an "Ok" button. Closed by "Ok", Return or the window manager.
class MessageDialog : public QDialog {
    Q_OBJECT
  public:
    MessageDialog(QWidget* parent, const QString& message);
};

// Shows the message dialog and returns when it is closed.
void DialogWindow(const QString& message, QWidget* parent = nullptr);

class AboutDialog : public QDialog {
    Q_OBJECT
  public:
    AboutDialog(QWidget* parent, const QString& resource_folder);
};

// Shows the About window (image "orvane.gif" from the resource folder) and returns
// when it is closed.
void AboutDialogWindow(const QString& resource_folder, QWidget* parent = nullptr);

// The product statement of the About window.
QString AboutText();

}  // namespace orvaneui
