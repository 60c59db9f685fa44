/*
 * Shows the messages of a log channel in a scrolling pane above a row of buttons, in a window that
 * either blocks its caller or runs as a program of its own. Messages wait in a queue until a timer
 * on the window thread drains them into the pane. The buttons call back into the window, which
 * owns the receiver and builds a new one for each start. Closing by button, key, signal or title
 * bar ends in the same close event, which disconnects before it reports the window closed. Pane
 * and buttons must exist before the receiver starts, as it takes its parameters from the latter.
 */
#include <realtimeorvane/realtimeorvane.h>

#include <orvanenet/session.h>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <csignal>

namespace realtimeorvane {

namespace {

// Paces two timers: the drain of the log queue and the check for SIGINT. An interrupt can
// therefore take about this long to close the window.
constexpr int kPollMilliseconds = 100;
// A drain shows messages in slices until it has spent its budget; a backlog
// beyond that (the window thread was held up, a burst of traffic) follows on
// the next turn of the event loop, so input and painting come in between and
// the window stays responsive. Every message is still shown, in order.
constexpr std::size_t kSliceMessages = 256;
// Checked only when a full slice has been taken, and that slice is still shown, so a drain shows
// at least one slice and can run somewhat past the budget.
constexpr std::chrono::milliseconds kDrainBudget{20};
constexpr int kPaneLines = 12;
constexpr int kWindowHeight = 300;
const QColor kEmbeddedBackground{220, 218, 213};

// The text tag "found" is a character property, so it survives appends.
constexpr int kFoundProperty = QTextFormat::UserProperty + 1;

// The colours are for the reader; the property is what FoundRanges looks for, so a change of
// colours leaves the search for tags working.
QTextCharFormat FoundFormat() {
    QTextCharFormat format;
    format.setForeground(Qt::red);
    format.setBackground(Qt::black);
    format.setProperty(kFoundProperty, true);
    return format;
}

// Set by SIGINT; the open window polls it and closes.
std::atomic<bool> interrupt_requested{false};
// A signal handler may touch an atomic only if it is lock-free; with a lock, the handler could
// wait for the very thread it interrupted.
static_assert(std::atomic<bool>::is_always_lock_free);

// Does nothing but set the flag, because Qt calls are not allowed in a signal handler. The
// window's timer does the closing later, on its own thread.
extern "C" void OnInterrupt(int) {
    interrupt_requested.store(true);
}

// The text is both the label and the key by which ControlUI::Button finds the button again. Start,
// Stop, Find and Copy must be in both tables, since SetReceiving uses the result without a null
// check.
struct ButtonSpec {
    const char* text;
    void (ControlUI::*action)();
};
constexpr ButtonSpec kEmbeddedButtons[] = {
    {"Start", &ControlUI::startlogging}, {"Stop", &ControlUI::stoplogging},
    {"Find", &ControlUI::find},          {"Copy", &ControlUI::copy},
    {"Close", &ControlUI::quit},
};
constexpr ButtonSpec kStandaloneButtons[] = {
    {"Start", &ControlUI::startlogging}, {"Stop", &ControlUI::stoplogging},
    {"Quit", &ControlUI::quit},          {"Find", &ControlUI::find},
    {"Copy", &ControlUI::copy},
};

}  // namespace

// Read-only, fixed-width, 12 lines high; Ctrl+C goes to the window's Copy.
class FlowPane : public QPlainTextEdit {
  public:
    explicit FlowPane(QWidget* parent) : QPlainTextEdit(parent) {
        setReadOnly(true);
        setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        // Messages are wider than most screens: each wraps at the pane's width
        // and reads whole, without a horizontal scroll.
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setUndoRedoEnabled(false);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }

    // Asks for 12 lines of the current font plus borders and margins: with a line spacing of 15
    // pixels the text alone takes 12 * 15 = 180. The layout may still give the pane more.
    QSize sizeHint() const override {
        const int frame = 2 * frameWidth() + contentsMargins().top() + contentsMargins().bottom();
        return {QPlainTextEdit::sizeHint().width(),
                fontMetrics().lineSpacing() * kPaneLines + frame +
                    static_cast<int>(2 * document()->documentMargin())};
    }

    std::function<void()> on_copy;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Returns without the base class, which would otherwise handle the key as well. With no
        // on_copy set, the key falls through to the base class.
        if (event->matches(QKeySequence::Copy) && on_copy) {
            on_copy();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
};

// ---- LivetapUI ----

int WindowOptions::PaneLinesSetting() {
    // Unset, non-numeric and small values all give the default: "abc" leaves ok false, "999" is
    // under the minimum, and "1000" is the smallest value taken.
    bool ok = false;
    const int lines = qEnvironmentVariableIntValue("ORVANE_REALTIME_LINES", &ok);
    return ok && lines >= 1000 ? lines : kDefaultPaneLines;
}

QString DroppedNotice(std::uint64_t dropped) {
    return QStringLiteral("[%1 messages dropped: the window could not keep up]").arg(dropped);
}

LivetapUI::LivetapUI(LogChannel& channel, QWidget* parent, int pane_lines, std::size_t queue_limit)
    : QWidget(parent), channel_(channel), queue_(queue_limit) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pane_ = new FlowPane(this);
    // The oldest lines go once the pane holds this many.
    pane_->setMaximumBlockCount(pane_lines);
    pane_->on_copy = [this] { emit copyRequested(); };
    layout->addWidget(pane_);

    // Attached once the pane exists. What is logged from here on waits in the queue until the
    // first drain, one poll interval later.
    channel_.Attach(handler_);
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);  // each drain arms it again
    connect(timer_, &QTimer::timeout, this, &LivetapUI::poll_log_queue);
    timer_->start(kPollMilliseconds);
}

LivetapUI::~LivetapUI() {
    // The channel is only referenced here and can outlive this widget, so the handler has to come
    // off before the widget goes.
    channel_.Detach(handler_);
}

void LivetapUI::Append(const QString& text) {
    // Works on a cursor of its own, so text goes to the end wherever the user's cursor stands. The
    // empty format matters: without it, text added right after a found word would take over its
    // tag and colours.
    QTextCursor end(pane_->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text, QTextCharFormat());
}

void LivetapUI::ScrollToEnd() {
    QScrollBar* bar = pane_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

// Goes straight to the pane, past the queue, so it counts in no statistics and can appear ahead of
// messages still waiting.
void LivetapUI::display(const LogRecord& record) {
    Append(record.message + '\n');
    ScrollToEnd();
}

// Takes slices until one comes back short or the budget is spent. With 600 messages waiting the
// slices are 256, 256 and 88, and the 88 ends the drain. Exactly 256 take a second, empty slice to
// show that the queue is drained.
void LivetapUI::poll_log_queue() {
    QElapsedTimer clock;
    clock.start();
    bool backlog = false;
    bool shown = false;
    while (true) {
        const auto records = queue_.Take(kSliceMessages);
        const bool drained = records.size() < kSliceMessages;
        backlog = !drained && std::chrono::nanoseconds(clock.nsecsElapsed()) >= kDrainBudget;
        // One insertion per slice: the layout is then updated once.
        QString batch;
        for (const LogRecord& record : records) {
            batch += record.message;
            batch += '\n';
        }
        // Dropped messages came after those that were waiting: told once the
        // waiting ones are shown, or at the end of a drain that leaves a backlog.
        if (drained || backlog) {
            if (const std::uint64_t dropped = queue_.TakeDropped(); dropped > 0) {
                stats_.dropped += dropped;
                batch += DroppedNotice(dropped);
                batch += '\n';
            }
        }
        if (!batch.isEmpty()) {
            Append(batch);
            shown = true;
        }
        stats_.messages += records.size();
        if (drained || backlog) {
            break;
        }
    }
    if (shown) {
        ScrollToEnd();
        stats_.busiest = std::max(stats_.busiest, std::chrono::nanoseconds(clock.nsecsElapsed()));
    }
    // Zero means the next turn of the event loop, after pending input. Restarting the one
    // single-shot timer also keeps a direct call of this method from leaving two drains pending.
    timer_->start(backlog ? 0 : kPollMilliseconds);
}

// Tags matches from the start of the document and returns their number. Matches do not overlap,
// and tags of earlier searches stay because nothing clears them. An empty text is kept out by the
// caller, ControlUI::find.
int LivetapUI::Find(const QString& text) {
    QTextDocument* document = pane_->document();
    const QTextCharFormat found = FoundFormat();
    int count = 0;
    QTextCursor match(document);
    while (true) {
        // Continues right after the previous match.
        match = document->find(text, match, QTextDocument::FindCaseSensitively);
        if (match.isNull()) {
            return count;
        }
        // Merging adds the tag to the format already there instead of replacing it.
        match.mergeCharFormat(found);
        ++count;
    }
}

QPlainTextEdit* LivetapUI::Pane() const {
    return pane_;
}

QString LivetapUI::Text() const {
    return pane_->toPlainText();
}

QString LivetapUI::SelectedText() const {
    // Paragraph separators become line feeds on the clipboard.
    return pane_->textCursor().selectedText().replace(QChar::ParagraphSeparator, '\n');
}

// Reads the tags back as stretches in document order, joining fragments that touch: {10, 3}
// followed by {13, 3} becomes {10, 6}. Stretches in different lines never join, as the line break
// between them takes up a position.
std::vector<LivetapUI::Range> LivetapUI::FoundRanges() const {
    std::vector<Range> ranges;
    for (QTextBlock block = pane_->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().boolProperty(kFoundProperty)) {
                continue;
            }
            if (!ranges.empty() &&
                ranges.back().start + ranges.back().length == fragment.position()) {
                ranges.back().length += fragment.length();
            } else {
                ranges.push_back({fragment.position(), fragment.length()});
            }
        }
    }
    return ranges;
}

// ---- ControlUI ----

ControlUI::ControlUI(App& app, Variant variant, QWidget* parent)
    : QGroupBox("Control", parent), app_(app) {
    auto* layout = new QHBoxLayout(this);
    // Both tables have five entries and so the same array type, which lets the conditional yield a
    // reference the loop can run over. Tables of different lengths would not compile here.
    const auto& specs = variant == Variant::Embedded ? kEmbeddedButtons : kStandaloneButtons;
    for (const ButtonSpec& definition : specs) {
        auto* button = new QPushButton(definition.text, this);
        connect(button, &QPushButton::clicked, this,
                [this, action = definition.action] { (this->*action)(); });
        layout->addWidget(button);
        buttons_.push_back(button);
    }
    layout->addStretch(1);
}

void ControlUI::setOrvaneParams(orvanenet::realtime::StreamParams params) {
    params_ = std::move(params);
}

QPushButton* ControlUI::Button(const QString& text) const {
    for (QPushButton* button : buttons_) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

// While receiving only Stop is enabled out of these four; stopped, it is the reverse. Close or
// Quit is left alone, so the window can be closed in either state.
void ControlUI::SetReceiving(bool receiving) {
    for (const char* name : {"Start", "Find", "Copy"}) {
        Button(name)->setEnabled(!receiving);
    }
    Button("Stop")->setEnabled(receiving);
}

void ControlUI::startlogging() {
    app_.StartReceiver();
    SetReceiving(true);
}

// The stopped receiver stays in place until the next start replaces it, so closeEvent can still
// call Disconnect on it.
void ControlUI::stoplogging() {
    app_.Receiver().terminate();
    app_.Receiver().Disconnect();
    SetReceiving(false);
}

void ControlUI::find() {
    bool ok = false;
    const QString text = QInputDialog::getText(
        &app_, "Find", "Enter string to find:", QLineEdit::Normal, QString(), &ok);
    // Blanks alone count as a cancel, but other input is searched for untrimmed: " FLOW " matches
    // only with its blanks.
    if (!ok || text.trimmed().isEmpty()) {
        app_.Output().Print("Cancel");
        return;
    }
    app_.Output().Print("Searchstring was: " + text.toStdString());
    app_.Flows().Find(text);
}

void ControlUI::copy() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Cleared first, so that copying with nothing selected leaves an empty clipboard and not its
    // earlier content.
    clipboard->clear();
    if (const QString selected = app_.Flows().SelectedText(); !selected.isEmpty()) {
        clipboard->setText(selected);
    }
}

void ControlUI::quit() {
    app_.CloseWindow();
}

// ---- App ----

namespace {

// The previous SIGINT disposition, restored when the window goes.
struct sigaction previous_interrupt {};

void CatchInterrupt() {
    // Reset before the handler is installed, so an interrupt left over from an earlier window does
    // not close this one at once.
    interrupt_requested = false;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // System calls cut short by the signal resume where they can, instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previous_interrupt);
}

void ReleaseInterrupt() {
    sigaction(SIGINT, &previous_interrupt, nullptr);
}

}  // namespace

// The order of the steps counts: the pane attaches to the channel first, then the controls receive
// the parameters, and only then does StartReceiver read them back and start the stream.
App::App(Variant variant, orvanenet::realtime::StreamParams params, QWidget* owner,
         WindowOptions options)
    : QWidget(owner, Qt::Window), variant_(variant), options_(options) {
    setWindowTitle(QString::fromUtf8(kWindowTitle.data(), kWindowTitle.size()));
    const QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
    resize(screen->geometry().width(), kWindowHeight);
    if (variant_ == Variant::Embedded) {
        QPalette look = palette();
        look.setColor(QPalette::Window, kEmbeddedBackground);
        setPalette(look);
        setAutoFillBackground(true);
        setWindowFlag(Qt::WindowStaysOnTopHint);
        // Modality has to be set before the window is shown, since it does not take effect on a
        // visible window.
        setWindowModality(Qt::ApplicationModal);
    }

    auto* outer = new QVBoxLayout(this);
    auto* frame = new QWidget(this);
    outer->addWidget(frame);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);

    auto* flows_frame = new QGroupBox("Flows", frame);
    auto* flows_layout = new QVBoxLayout(flows_frame);
    flows_ =
        new LivetapUI(*options_.channel, flows_frame, options_.pane_lines, options_.queue_limit);
    flows_layout->addWidget(flows_);
    layout->addWidget(flows_frame, 1);

    control_ = new ControlUI(*this, variant_, frame);
    layout->addSpacing(5);
    layout->addWidget(control_, 0);
    layout->addSpacing(5);
    connect(flows_, &LivetapUI::copyRequested, control_, &ControlUI::copy);

    control_->setOrvaneParams(std::move(params));
    // Caught before the stream opens, so an interrupt never finds a session
    // that cannot be closed.
    CatchInterrupt();
    StartReceiver();

    auto* quit_key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit_key, &QShortcut::activated, this, &App::CloseWindow);
    interrupt_poll_ = new QTimer(this);
    connect(interrupt_poll_, &QTimer::timeout, this, [this] {
        if (interrupt_requested.exchange(false)) {
            CloseWindow();
        }
    });
    interrupt_poll_->start(kPollMilliseconds);
    // The constructor starts the receiver directly and not through startlogging, so the buttons
    // are set to match here.
    control_->SetReceiving(true);
}

// Disconnects here too, for a window destroyed without a close event; after a normal close this is
// a repeated call. The receiver member is destroyed before the child widgets, so it is gone by the
// time the pane detaches from the channel.
App::~App() {
    ReleaseInterrupt();
    if (receiver_) {
        receiver_->Disconnect();
    }
}

void App::StartReceiver() {
    // Destroyed before its successor is built, so two receivers of one window never exist side by
    // side.
    receiver_.reset();  // a stopped receiver has disconnected already
    receiver_ = std::make_unique<OrvaneInstance>(variant_, *options_.channel, *options_.console);
    receiver_->SetParams(control_->Params());
    receiver_->start();
}

void App::CloseWindow() {
    close();
}

void App::closeEvent(QCloseEvent* event) {
    // A window can get more than one close event; the exchange lets just the first one disconnect
    // and emit closed.
    if (!std::exchange(closing_, true)) {
        receiver_->Disconnect();
        interrupt_poll_->stop();
        emit closed();
    }
    event->accept();
}

// Blocks in an event loop of its own until the window emits closed, and only then lets the window
// on its stack go. The rest of the client keeps being served meanwhile, though the modal window
// takes the input.
void ShowRealtime(QWidget* owner, const QString& user, const QString& password,
                  const QString& server, int port, WindowOptions options) {
    options.channel->SetLevel(Level::Info);
    orvanenet::realtime::StreamParams params{
        .user = user.toStdString(),
        .password_digest = orvanenet::PasswordDigest(password.toStdString()),
        .server = server.toStdString(),
        .port = port,
        .ca_file = {},  // the client's own trust anchor
    };
    App window(Variant::Embedded, std::move(params), owner, options);
    QEventLoop loop;
    QObject::connect(&window, &App::closed, &loop, &QEventLoop::quit);
    window.show();
    window.activateWindow();
    window.setFocus();
    loop.exec();
}

int rungui(const orvanenet::realtime::StreamParams& params) {
    RealtimeLog().SetLevel(Level::Info);
    App window(Variant::Standalone, params);
    window.show();
    // Returns when the last window has closed, Qt's default, so a SIGINT that closes the window
    // also ends the program with status 0.
    QApplication::exec();
    return 0;
}

}  // namespace realtimeorvane
