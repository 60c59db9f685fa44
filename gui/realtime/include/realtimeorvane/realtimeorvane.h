// The real-time window: the text stream of flows and notifications in a
// read-only pane, with a control bar to stop and restart the stream, search
// the text and copy from it. Embedded in orvaneui and the whole of glivetap.
#pragma once

#include <realtimeorvane/receiver.h>

#include <QGroupBox>
#include <QWidget>

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace realtimeorvane {

inline constexpr std::string_view kWindowTitle = "Realtime Flows & Notifications";

// Lines the pane keeps by default; the oldest go first.
inline constexpr int kDefaultPaneLines = 200'000;

// Where the window's messages come from and its notices go; tests give their own.
struct WindowOptions {
    LogChannel* channel = &RealtimeLog();
    Console* console = &StandardOutput();
    // The most lines the pane keeps (ORVANE_REALTIME_LINES overrides the default).
    int pane_lines = PaneLinesSetting();
    // The most messages waiting for the window thread.
    std::size_t queue_limit = MessageQueue::kDefaultLimit;

    // ORVANE_REALTIME_LINES when it holds a whole number of at least 1000, else
    // the default.
    static int PaneLinesSetting();
};

// The line the pane shows when messages were dropped because the window could
// not keep up.
QString DroppedNotice(std::uint64_t dropped);

class FlowPane;

// The flow text pane: drains the message queue every 100 ms.
class LivetapUI : public QWidget {
    Q_OBJECT
  public:
    LivetapUI(LogChannel& channel, QWidget* parent, int pane_lines = kDefaultPaneLines,
              std::size_t queue_limit = MessageQueue::kDefaultLimit);
    ~LivetapUI() override;

    // Appends one message and a line feed and scrolls to the end.
    void display(const LogRecord& record);
    // Shows what is queued, in order, for at most a drain's time budget; a
    // backlog beyond that follows on the next turn of the event loop.
    void poll_log_queue();
    // Tags every occurrence "found" (earlier tags stay); the number found.
    int Find(const QString& text);

    QPlainTextEdit* Pane() const;
    QString Text() const;
    QString SelectedText() const;
    struct Range {
        int start;
        int length;
        bool operator==(const Range&) const = default;
    };
    // The stretches of text tagged "found", in text order.
    std::vector<Range> FoundRanges() const;

    // The window thread's work per drain, for the benchmark.
    struct DrainStats {
        std::chrono::nanoseconds busiest{0};
        std::uint64_t messages = 0;
        std::uint64_t dropped = 0;  // never queued: the queue was full
    };
    DrainStats Stats() const { return stats_; }

  signals:
    void copyRequested();

  private:
    void Append(const QString& text);
    void ScrollToEnd();

    LogChannel& channel_;
    MessageQueue queue_;
    QueueHandler handler_{queue_};
    FlowPane* pane_ = nullptr;
    QTimer* timer_ = nullptr;
    DrainStats stats_;
};

class App;

// The control bar and the connection values Start uses.
class ControlUI : public QGroupBox {
    Q_OBJECT
  public:
    ControlUI(App& app, Variant variant, QWidget* parent);

    void setOrvaneParams(orvanenet::realtime::StreamParams params);
    const orvanenet::realtime::StreamParams& Params() const { return params_; }

    void startlogging();
    void stoplogging();
    void find();
    void copy();
    void quit();

    // The button with this text, nullptr when the variant has none.
    QPushButton* Button(const QString& text) const;
    // Receiving: only Stop (and Close/Quit); stopped: Start, Find, Copy.
    void SetReceiving(bool receiving);

  private:
    App& app_;
    orvanenet::realtime::StreamParams params_;
    std::vector<QPushButton*> buttons_;
};

// The window: the pane, the control bar and the current receiver.
class App : public QWidget {
    Q_OBJECT
  public:
    App(Variant variant, orvanenet::realtime::StreamParams params, QWidget* owner = nullptr,
        WindowOptions options = {});
    ~App() override;

    Variant variant() const { return variant_; }
    LivetapUI& Flows() const { return *flows_; }
    ControlUI& Control() const { return *control_; }
    OrvaneInstance& Receiver() const { return *receiver_; }
    Console& Output() const { return *options_.console; }

    // A new receiver with the control bar's values, its stream opened on its
    // own thread.
    void StartReceiver();
    // Disconnect (failures ignored), then close the window.
    void CloseWindow();

  signals:
    // The window has closed, whichever way.
    void closed();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    Variant variant_;
    WindowOptions options_;
    LivetapUI* flows_ = nullptr;
    ControlUI* control_ = nullptr;
    std::unique_ptr<OrvaneInstance> receiver_;
    QTimer* interrupt_poll_ = nullptr;
    bool closing_ = false;
};

// orvaneui: the embedded window over the main window, modal and on top, for
// the current login; returns once the window has closed.
void ShowRealtime(QWidget* owner, const QString& user, const QString& password,
                  const QString& server, int port, WindowOptions options = {});

// glivetap: the program's main window until it is closed; the exit status.
int rungui(const orvanenet::realtime::StreamParams& params);

}  // namespace realtimeorvane
