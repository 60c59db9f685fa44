// The real-time window's receiver: a thread that holds the text stream of
// flows and notifications and writes every message to the module's log
// channel, whose queue handlers hand them to the window thread.
#pragma once

#include <orvanenet/realtime.h>

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace realtimeorvane {

// The window differs between the two programs that show it.
enum class Variant {
    Embedded,    // orvaneui: Close button, byte total shown, modal and on top
    Standalone,  // glivetap: Quit button, no byte total
};

enum class Level { Debug = 10, Info = 20, Error = 40 };

struct LogRecord {
    Level level = Level::Info;
    QString message;
};

// First in, first out; any thread may put, the window thread takes. Holds at
// most `limit` records: a record put into a full queue is dropped and counted,
// so a window that cannot keep up never grows the queue without bound.
class MessageQueue {
  public:
    static constexpr std::size_t kDefaultLimit = 100'000;

    explicit MessageQueue(std::size_t limit = kDefaultLimit) : limit_(limit) {}
    void Put(LogRecord record);
    // The oldest records queued so far, at most `most` of them; never waits.
    std::vector<LogRecord> Take(std::size_t most);
    // Records dropped since the last call.
    std::uint64_t TakeDropped();

  private:
    std::mutex mutex_;
    std::deque<LogRecord> records_;
    std::size_t limit_;
    std::uint64_t dropped_ = 0;
};

// A destination of the log channel that queues every record unchanged.
class QueueHandler {
  public:
    explicit QueueHandler(MessageQueue& queue) : queue_(queue) {}
    void Emit(const LogRecord& record) { queue_.Put(record); }

  private:
    MessageQueue& queue_;
};

// The module's named log channel; its queue handlers are its only destinations.
class LogChannel {
  public:
    void Attach(QueueHandler& handler);
    void Detach(QueueHandler& handler);
    // Records below this level are dropped.
    void SetLevel(Level level);
    void Log(Level level, const QString& message);

  private:
    std::mutex mutex_;
    std::vector<QueueHandler*> handlers_;
    Level level_ = Level::Info;
};

LogChannel& RealtimeLog();

// Standard output shared by the receiver and the window thread, one whole
// line at a time.
class Console {
  public:
    explicit Console(std::ostream& out) : out_(out) {}
    void Print(std::string_view line);

  private:
    std::mutex mutex_;
    std::ostream& out_;
};

Console& StandardOutput();

// Puts the reads of the text stream back into whole messages: the server
// ends each message with a line feed, and one message may arrive over
// several reads (a TLS record holds at most 16 KiB).
class MessageAssembler {
  public:
    // A message that grows beyond this is shown as it stands.
    static constexpr std::size_t kLimit = std::size_t{1} << 20;

    // The messages the read completes (at most one; several messages that
    // arrived in one read stay together, as the server sent them).
    std::optional<std::string> Append(std::string_view bytes);
    // Whatever is held back, e.g. when the stream goes idle or ends.
    std::optional<std::string> Flush();

  private:
    std::string pending_;
};

// The text shown for one message: ISO-8859-1 bytes, line feeds and then tabs
// removed from both ends.
QString MessageText(std::string_view bytes);

class OrvaneInstance {
  public:
    OrvaneInstance(Variant variant, LogChannel& channel = RealtimeLog(),
                   Console& console = StandardOutput());
    ~OrvaneInstance();
    OrvaneInstance(const OrvaneInstance&) = delete;
    OrvaneInstance& operator=(const OrvaneInstance&) = delete;

    void SetParams(orvanenet::realtime::StreamParams params);
    // Opens the stream; the failure messages go to the channel. Runs on the
    // receiver thread, so the window never waits for the network.
    bool Connect();
    // The thread body's receive loop.
    void run();
    // Starts the thread: Connect, then run, whether or not the open succeeded.
    void start();
    // Sets the stop flag and waits for the thread. A read that no traffic
    // ends is woken by shutting the connection down.
    void terminate();
    // Stops (as terminate), logs the byte total in the embedded window,
    // sends "/EOT\n" unless the loop ended on an error, shuts the connection
    // down and releases it.
    void Disconnect();

    bool connected() const { return connected_.load(); }
    bool error() const { return error_.load(); }
    std::uint64_t byte_total() const { return byte_total_.load(); }

  private:
    class Handler;
    QString Target() const;
    void MarkFinished();
    void Release();

    Variant variant_;
    LogChannel& channel_;
    Console& console_;
    orvanenet::realtime::StreamParams params_;

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> connected_{false};
    std::atomic<bool> error_{false};
    std::atomic<std::uint64_t> byte_total_{0};

    std::mutex mutex_;  // guards connection_ creation, finished_ and interrupted_
    std::condition_variable finished_changed_;
    bool finished_ = false;
    bool interrupted_ = false;
    bool disconnected_ = false;
    std::optional<orvanenet::realtime::StreamConnection> connection_;
};

}  // namespace realtimeorvane
