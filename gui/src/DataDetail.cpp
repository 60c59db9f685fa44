/*
 * Builds two modal boxes, a short message with one button and the product information, and runs
 * them. DialogWindow and AboutDialogWindow each create their dialog on the stack and stay in exec
 * until it closes, so the caller waits and the dialog with its child widgets is gone on return.
 * The product box reads its picture from the resource folder through a small widget that paints
 * it. Both constructors set the size first and centre the window as their last step.
 */
#include "orvaneui/DataDetail.h"

#include "orvaneui/commonUI.h"

#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvaneui {

namespace {

// Draws an image with its top-left corner at a fixed point; nothing when the file
// cannot be read.
class PictureArea : public QWidget {
  public:
    PictureArea(QWidget* parent, const QString& path, QPoint corner, QSize size)
        : QWidget(parent), picture_(path), corner_(corner) {
        // Equal minimum and maximum pin the height, so a layout can stretch this widget in width
        // only. The pixmap is painted unscaled, and whatever reaches past the widget's edge is cut
        // off.
        setMinimumHeight(size.height());
        setMaximumHeight(size.height());
        setAutoFillBackground(true);
    }

    bool HasPicture() const { return !picture_.isNull(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        if (!picture_.isNull()) {
            QPainter(this).drawPixmap(corner_, picture_);
        }
    }

  private:
    QPixmap picture_;
    QPoint corner_;
};

}  // namespace

MessageDialog::MessageDialog(QWidget* parent, const QString& message) : QDialog(parent) {
    // The same string serves as window title and as body text; the label wraps it, the title bar
    // does not.
    setWindowTitle(message);
    setModal(true);
    resize(400, 240);
    auto* text = new QLabel(message, this);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setFont(LookFont(FontRole::Label));
    auto* ok = new QPushButton(tr("Ok"), this);
    ok->setFont(LookFont(FontRole::Button));
    ok->setDefault(true);
    ok->setAutoDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text, 1);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    ok->setFocus();
    centerWindow(this);
}

void DialogWindow(const QString& message, QWidget* parent) {
    MessageDialog dialog(parent, message);
    dialog.exec();
}

QString AboutText() {
    return QStringLiteral(
        "OrvaneUI - desktop client of the Orvane network-flow analysis server.\n"
        "\n"
        "It shows what the server sees: exporters, flows, hosts, relations, services,\n"
        "discoveries, threats, statistics, charts and the flow matrix, and lets the\n"
        "operator save and load network snapshots and switch server features.\n"
        "\n"
        "Orvane tool suite, version 1.0.");
}

AboutDialog::AboutDialog(QWidget* parent, const QString& resource_folder) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About OrvaneUI"));
    setModal(true);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setFixedSize(570, 520);

    auto* group = new QGroupBox(QStringLiteral("Orvane Product Information"), this);
    group->setFont(LookFont(FontRole::Group));
    auto* picture =
        new PictureArea(group, QDir(resource_folder).filePath(QStringLiteral("orvane.gif")),
                        QPoint(140, 10), QSize(565, 303));
    auto* about = new QPlainTextEdit(AboutText(), group);
    about->setReadOnly(true);
    about->setFont(LookFont(FontRole::Text));
    // Room for ten text rows, the frame above and below, and 8 spare pixels: a line spacing of 15
    // and a frame width of 1 give 150 + 2 + 8 = 160. The font has to be set before this line,
    // because the metrics are read from it. The text has seven lines, so three rows are left for
    // wrapping.
    about->setFixedHeight(about->fontMetrics().lineSpacing() * 10 + 2 * about->frameWidth() + 8);
    auto* group_layout = new QVBoxLayout(group);
    group_layout->setContentsMargins(2, 2, 2, 2);
    group_layout->addWidget(picture);
    group_layout->addWidget(about);

    auto* ok = new QPushButton(tr("Ok"), this);
    ok->setFont(LookFont(FontRole::Button));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(group, 1);
    layout->addWidget(ok);
    ok->setFocus();
    centerWindow(this);
}

void AboutDialogWindow(const QString& resource_folder, QWidget* parent) {
    AboutDialog dialog(parent, resource_folder);
    dialog.exec();
}

}  // namespace orvaneui
