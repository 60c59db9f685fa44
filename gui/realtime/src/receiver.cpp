/*
 * Carries the text stream from a receiver thread to whoever drains the queue. The thread started
 * by start opens the connection and runs the receive loop, whose handler joins reads into messages
 * and logs them; the channel passes each record to the attached handlers, which queue it. Stopping
 * runs the other way: a flag is set, the read gets a short grace period, the connection is
 * interrupted if needed, and only after the join is it closed and released. The atomics carry
 * state between the threads, while mutex_ covers handing over the connection and the finished
 * signal.
 */
#include <realtimeorvane/receiver.h>

#include <algorithm>
#include <iostream>
#include <iterator>
#include <ostream>

#include <utility>

namespace realtimeorvane {

namespace {

// How long a stop lets a read in progress finish by itself (so that "/EOT\n"
// can still be sent) before the connection is shut down under it.
constexpr std::chrono::milliseconds kStopGrace{200};

}  // namespace

void MessageQueue::Put(LogRecord record) {
    std::lock_guard lock(mutex_);
    // A full queue loses the newest record, not the oldest: with a limit of 3 and 3 waiting, the
    // fourth only raises dropped_.
    if (records_.size() >= limit_) {
        ++dropped_;
        return;
    }
    records_.push_back(std::move(record));
}

std::uint64_t MessageQueue::TakeDropped() {
    std::lock_guard lock(mutex_);
    return std::exchange(dropped_, 0);
}

std::vector<LogRecord> MessageQueue::Take(std::size_t most) {
    std::lock_guard lock(mutex_);
    // Clamped to what is there: asking for 500 with 120 queued takes 120, and an empty queue gives
    // an empty vector.
    const auto count = static_cast<std::ptrdiff_t>(std::min(most, records_.size()));
    std::vector<LogRecord> taken(std::make_move_iterator(records_.begin()),
                                 std::make_move_iterator(records_.begin() + count));
    records_.erase(records_.begin(), records_.begin() + count);
    return taken;
}

void LogChannel::Attach(QueueHandler& handler) {
    std::lock_guard lock(mutex_);
    handlers_.push_back(&handler);
}

// Shares the mutex with Log, so once this returns no Emit on the handler is running or will start,
// and its owner may destroy it. A handler attached twice is removed entirely.
void LogChannel::Detach(QueueHandler& handler) {
    std::lock_guard lock(mutex_);
    std::erase(handlers_, &handler);
}

void LogChannel::SetLevel(Level level) {
    std::lock_guard lock(mutex_);
    level_ = level;
}

void LogChannel::Log(Level level, const QString& message) {
    std::lock_guard lock(mutex_);
    if (level < level_) {
        return;
    }
    const LogRecord record{level, message};
    // Emitting under the lock keeps records from several threads in the same order for every
    // handler. A handler must not call back into this channel, as the mutex is not recursive.
    for (QueueHandler* handler : handlers_) {
        handler->Emit(record);
    }
}

LogChannel& RealtimeLog() {
    static LogChannel channel;
    return channel;
}

void Console::Print(std::string_view line) {
    std::lock_guard lock(mutex_);
    out_ << line << std::endl;
}

Console& StandardOutput() {
    static Console console(std::cout);
    return console;
}

std::optional<std::string> MessageAssembler::Append(std::string_view bytes) {
    // Only the end of a read is checked. After "ab", the read "c\nde" leaves "abc\nde" pending,
    // and "f\n" then releases "abc\ndef\n" as one text.
    if (pending_.empty() && bytes.ends_with('\n')) {
        return std::string(bytes);
    }
    pending_.append(bytes);
    if (pending_.ends_with('\n') || pending_.size() >= kLimit) {
        return std::exchange(pending_, {});
    }
    return std::nullopt;
}

std::optional<std::string> MessageAssembler::Flush() {
    if (pending_.empty()) {
        return std::nullopt;
    }
    return std::exchange(pending_, {});
}

QString MessageText(std::string_view bytes) {
    auto trim = [&](char c) {
        const auto first = bytes.find_first_not_of(c);
        // Text made up only of c has no first position to keep, and substr would throw on npos.
        if (first == std::string_view::npos) {
            bytes = {};
            return;
        }
        bytes = bytes.substr(first, bytes.find_last_not_of(c) - first + 1);
    };
    // The order matters: "\n\tabc" becomes "abc", but "\t\nabc" keeps its line feed, because the
    // tab still shields it during the first pass.
    trim('\n');
    trim('\t');
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The window variant's side of the receive loop: every message, waiting
// notice and failure goes to the channel (and the notices to standard output).
class OrvaneInstance::Handler final : public orvanenet::realtime::ReceiveHandler {
  public:
    explicit Handler(OrvaneInstance& owner) : owner_(owner) {}

    bool StopRequested() override { return owner_.stop_.load(); }

    void OnChunk(std::string_view bytes) override {
        owner_.byte_total_ += bytes.size();
        if (auto message = assembler_.Append(bytes)) {
            Show(*message);
        }
    }

    void OnWaiting(bool after_failure) override {
        // Nothing more is coming: what is held back is a whole message.
        Flush();
        if (after_failure) {
            owner_.console_.Print("Waiting for traffic (exception)...");
            owner_.channel_.Log(Level::Info, "Waiting for traffic (exception) ...");
        } else {
            owner_.console_.Print("Waiting for traffic...");
            owner_.channel_.Log(Level::Info, "Waiting for traffic ...");
        }
    }

    void OnBreak(orvanenet::realtime::ReadOutcome outcome, std::string_view description) override {
        // Held text goes out first so that it appears before the failure that cut it off.
        Flush();
        if (outcome == orvanenet::realtime::ReadOutcome::TlsError) {
            owner_.console_.Print("SSL error, break ...");
            owner_.console_.Print(description);
        } else {
            owner_.console_.Print("SSL socket closed, break ... " + std::string(description));
        }
        owner_.channel_.Log(Level::Error, QString::fromStdString(std::string(description)));
    }

    void Flush() {
        if (auto message = assembler_.Flush()) {
            Show(*message);
        }
    }

  private:
    void Show(std::string_view bytes) { owner_.channel_.Log(Level::Info, MessageText(bytes)); }

    OrvaneInstance& owner_;
    MessageAssembler assembler_;
};

OrvaneInstance::OrvaneInstance(Variant variant, LogChannel& channel, Console& console)
    : variant_(variant), channel_(channel), console_(console) {}

// After a Disconnect both calls find nothing left to do. Without one, the connection is still
// closed, but no byte total is logged.
OrvaneInstance::~OrvaneInstance() {
    terminate();
    Release();
}

void OrvaneInstance::SetParams(orvanenet::realtime::StreamParams params) {
    params_ = std::move(params);
}

QString OrvaneInstance::Target() const {
    return QString::fromStdString(params_.server) + ":" + QString::number(params_.port);
}

bool OrvaneInstance::Connect() {
    auto opened =
        orvanenet::realtime::StreamConnection::Open(params_, orvanenet::realtime::kTextStream);
    if (!opened) {
        if (opened.error().kind == orvanenet::ErrorKind::LoginRefused) {
            console_.Print("Authentication failure");
            channel_.Log(Level::Error, "Authentication failure to " + Target());
        } else {
            console_.Print("Socket connect failed");
            console_.Print(opened.error().detail);
            channel_.Log(Level::Error, "Socket connect failed to " + Target());
        }
        return false;
    }
    {
        // The open itself runs unlocked; the lock covers only the hand-over, because terminate
        // tests connection_ from another thread.
        std::lock_guard lock(mutex_);
        connection_.emplace(std::move(*opened));
    }
    connected_ = true;
    channel_.Log(Level::Info, "Connected to " + Target());
    return true;
}

void OrvaneInstance::run() {
    channel_.Log(Level::Info, "Receiving from: " + Target());
    byte_total_ = 0;
    Handler handler(*this);
    // Read without the lock: this same thread filled connection_, and Release empties it only
    // after the join.
    if (!connection_) {
        // A failed open leaves nothing to read from: the first read fails.
        if (!stop_) {
            handler.OnBreak(orvanenet::realtime::ReadOutcome::ConnectionError,
                            "Socket is not connected");
            error_ = true;
        }
        return;
    }
    const auto summary =
        orvanenet::realtime::ReceiveLoop(*connection_, orvanenet::realtime::kTextStream, handler);
    // A loop that ends on a stop request may not pass through OnBreak, so a partial message could
    // still be held.
    handler.Flush();
    if (summary.error) {
        error_ = true;
    }
}

void OrvaneInstance::MarkFinished() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    finished_changed_.notify_all();
}

// Good for one run per object: stop_ is never cleared, and assigning over a thread that is still
// joinable would end the program.
void OrvaneInstance::start() {
    thread_ = std::thread([this] {
        Connect();
        run();
        MarkFinished();
    });
}

void OrvaneInstance::terminate() {
    stop_ = true;
    if (!thread_.joinable()) {
        return;
    }
    {
        std::unique_lock lock(mutex_);
        // The wait frees the mutex so the thread can report itself finished. It gives false only
        // when the 200 ms pass with finished_ still unset.
        if (!finished_changed_.wait_for(lock, kStopGrace, [this] { return finished_; }) &&
            connection_) {
            // No traffic ends the read: shut the connection down under it.
            connection_->Interrupt();
            interrupted_ = true;
        }
    }
    // Joined outside the locked block, since the thread needs the same mutex in MarkFinished and
    // would otherwise never end.
    thread_.join();
}

void OrvaneInstance::Release() {
    std::lock_guard lock(mutex_);
    if (connection_) {
        // A connection shut down under a read can carry no "/EOT\n".
        connection_->Close(error_ || interrupted_);
        connection_.reset();
    }
}

void OrvaneInstance::Disconnect() {
    terminate();
    connected_ = false;
    // Later calls stop here, so the total is logged once. The thread has been joined by now, which
    // makes that total final.
    if (std::exchange(disconnected_, true)) {
        return;
    }
    if (variant_ == Variant::Embedded) {
        channel_.Log(Level::Info, "\n" + QString::number(byte_total_.load()) + " bytes received");
    }
    Release();
}

}  // namespace realtimeorvane
