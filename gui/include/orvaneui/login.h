// The start-up login window and the main window's connection window: four
// captioned fields, a row of buttons and the logo.
#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QLineEdit;
class QPushButton;

namespace orvaneui {

// What a login window hands back: the fields as typed, the resource folder and
// the icon path.
struct LoginResult {
    QString user;
    QString password;
    QString server;
    QString port;
    QString resource_folder;
    QString icon_path;
};

// The folder holding "logo.gif" and "orvane.gif": the program's own folder when
// the images are there, else the installed data folder.
QString ResourceFolder();
QString IconPath(const QString& resource_folder);

class LoginDialog : public QDialog {
    Q_OBJECT
  public:
    enum class Kind {
        Startup,  // "Orvane Login": Login, Skip, Exit; Return anywhere logs in
        Connect,  // "Connect to Orvane Server": Connect, Cancel; Return in the port field
    };
    enum class Choice { None, Login, Skip, Exit };

    LoginDialog(QWidget* parent, Kind kind, const QString& resource_folder);

    Choice choice() const { return choice_; }
    LoginResult Result() const;

    QLineEdit* UserField() const { return user_; }
    QLineEdit* PasswordField() const { return password_; }
    QLineEdit* ServerField() const { return server_; }
    QLineEdit* PortField() const { return port_; }
    QPushButton* Button(Choice choice) const;

    // Takes the field values and closes the window.
    void DoLogin();
    // Closes the window with an empty result.
    void CancelLogin();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

  private:
    void Choose(Choice choice);

    Kind kind_;
    QString resource_folder_;
    Choice choice_ = Choice::None;
    QLineEdit* user_;
    QLineEdit* password_;
    QLineEdit* server_;
    QLineEdit* port_;
    QPushButton* login_button_;
    QPushButton* skip_button_ = nullptr;
    QPushButton* exit_button_;
};

}  // namespace orvaneui
