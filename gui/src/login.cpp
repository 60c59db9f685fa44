/*
 * Asks for user, password, server and port in a modal dialog, and finds the folder that holds the
 * program's images. One class serves the start-up login and the later connection window; the kind
 * sets captions, the Skip button and how Enter behaves. Every way out passes through Choose, which
 * records the choice before the dialog ends, and Result then reads the fields.
 */
#include "orvaneui/login.h"

#include "orvaneui/commonUI.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#ifndef ORVANEUI_DATADIR
// The build may define another folder, but it must be a string literal, since QStringLiteral is
// applied to it.
#define ORVANEUI_DATADIR "/usr/share/orvane"
#endif

namespace orvaneui {

namespace {

// Besides being drawn and used as window icon, this file marks a folder as the resource folder.
const QString kLogo = QStringLiteral("logo.gif");

// The logo canvas: window background, the logo with its top-left corner at (80, 0),
// clipped by the window.
class LogoCanvas : public QWidget {
  public:
    LogoCanvas(QWidget* parent, const QString& path) : QWidget(parent), logo_(path) {
        // Lets the layout shrink the canvas far below its size hint, which is larger than the
        // fixed dialog.
        setMinimumSize(1, 1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    QSize sizeHint() const override { return {700, 774}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), kWindowBackground);
        if (!logo_.isNull()) {
            painter.drawPixmap(QPoint(80, 0), logo_);
        }
    }

  private:
    QPixmap logo_;
};

}  // namespace

// The program's own folder comes first, so a copy run in place uses its own images. If the logo is
// nowhere, that folder is returned anyway and the pixmaps stay null.
QString ResourceFolder() {
    const QString own = QCoreApplication::applicationDirPath();
    if (QFileInfo::exists(QDir(own).filePath(kLogo))) {
        return own;
    }
    // An installed program finds its images beside bin/ wherever the tree was put (a package
    // installs under /usr whatever prefix the build was configured with), else at the
    // configured data folder.
    for (const QString& installed : {QDir(own).filePath(QStringLiteral("../share/orvane")),
                                     QStringLiteral(ORVANEUI_DATADIR)}) {
        if (QFileInfo::exists(QDir(installed).filePath(kLogo))) {
            // Removes the "..": "/opt/x/bin/../share/orvane" becomes "/opt/x/share/orvane".
            return QDir::cleanPath(installed);
        }
    }
    return own;
}

QString IconPath(const QString& resource_folder) {
    return QDir(resource_folder).filePath(kLogo);
}

LoginDialog::LoginDialog(QWidget* parent, Kind kind, const QString& resource_folder)
    : QDialog(parent), kind_(kind), resource_folder_(resource_folder) {
    const bool startup = kind == Kind::Startup;
    setWindowTitle(startup ? QStringLiteral("Orvane Login")
                           : QStringLiteral("Connect to Orvane Server"));
    setFixedSize(424, 530);
    setModal(true);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    const QPixmap icon(IconPath(resource_folder));
    if (!icon.isNull()) {
        setWindowIcon(icon);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 10, 0, 0);
    layout->setSpacing(4);
    user_ = make_entry(this, QStringLiteral("Username:"), 32,
                       {startup ? QStringLiteral("admin") : QString(), false});
    password_ = make_entry(this, QStringLiteral("Password:"), 16, {QString(), true});
    server_ = make_entry(this, QStringLiteral("Orvane Server IPv4 Address:"), 16);
    port_ = make_entry(this, QStringLiteral("Orvane Server Service Port"), 5,
                       {QStringLiteral("7443"), false});

    auto make_button = [this](const QString& text) {
        auto* button = new QPushButton(text, this);
        button->setFont(LookFont(FontRole::Button));
        // A focused auto-default button would take Enter as a click, and keyPressEvent would never
        // see the key.
        button->setAutoDefault(false);
        // Measured after the font is set, so all buttons get the same width of 13 digits plus 8
        // pixels.
        button->setFixedWidth(button->fontMetrics().horizontalAdvance(QString(13, u'0')) + 8);
        return button;
    };
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(10, 8, 10, 4);
    login_button_ = make_button(startup ? QStringLiteral("Login") : QStringLiteral("Connect"));
    buttons->addWidget(login_button_);
    if (startup) {
        skip_button_ = make_button(QStringLiteral("Skip"));
        buttons->addWidget(skip_button_);
        connect(skip_button_, &QPushButton::clicked, this, [this] { Choose(Choice::Skip); });
    }
    exit_button_ = make_button(startup ? QStringLiteral("Exit") : QStringLiteral("Cancel"));
    buttons->addWidget(exit_button_);
    layout->addLayout(buttons);
    layout->addWidget(new LogoCanvas(this, IconPath(resource_folder)), 1);

    connect(login_button_, &QPushButton::clicked, this, &LoginDialog::DoLogin);
    connect(exit_button_, &QPushButton::clicked, this, &LoginDialog::CancelLogin);
    // Only for the connection window: at start-up the key also reaches keyPressEvent, which would
    // log in a second time.
    if (!startup) {
        connect(port_, &QLineEdit::returnPressed, this, &LoginDialog::DoLogin);
    }
    user_->setFocus();
    centerWindow(this);
}

QPushButton* LoginDialog::Button(Choice choice) const {
    switch (choice) {
        case Choice::Login:
            return login_button_;
        case Choice::Skip:
            return skip_button_;
        case Choice::Exit:
            return exit_button_;
        case Choice::None:
            break;
    }
    return nullptr;
}

// Anything but a login gives an empty result. The texts are read from the fields now, unchecked,
// so the dialog must still exist.
LoginResult LoginDialog::Result() const {
    if (choice_ != Choice::Login) {
        return {};
    }
    return {user_->text(), password_->text(), server_->text(),
            port_->text(), resource_folder_,  IconPath(resource_folder_)};
}

void LoginDialog::DoLogin() {
    Choose(Choice::Login);
}

void LoginDialog::CancelLogin() {
    Choose(Choice::Exit);
}

void LoginDialog::Choose(Choice choice) {
    // Set first, because accept and reject end the dialog and its caller may then ask for the
    // result.
    choice_ = choice;
    if (choice == Choice::Login) {
        accept();
    } else {
        // Qualified on purpose: the override below calls Choose, so a plain reject() would recurse
        // without end.
        QDialog::reject();
    }
}

void LoginDialog::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter) {
        // The start-up window logs in on Return anywhere; the connection window
        // only from the port field (handled there).
        if (kind_ == Kind::Startup) {
            DoLogin();
        }
        // Enter is swallowed here in both kinds, so QDialog cannot press a default button. Other
        // keys go on to it.
        return;
    }
    QDialog::keyPressEvent(event);
}

// QDialog calls this for Escape, which then runs through Choose to QDialog::reject.
void LoginDialog::reject() {
    // Closing the window (or Escape) is "Exit" / "Cancel".
    Choose(Choice::Exit);
}

}  // namespace orvaneui
