// Server requests off the window thread. One busy state covers every request
// the client makes: while a server operation runs, nothing else that would ask
// the server may start, and the window thread keeps painting and taking input.
#pragma once

#include <orvanenet/session.h>

#include <QEventLoop>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvaneui {

// The busy state, shared by the main window and the detail windows, and the one
// worker thread every request runs on. The worker lives as long as the program:
// a thread of its own per request would build its JSON parser and fault in
// fresh memory for every large reply, where one thread reuses both.
class ServerWork : public QObject {
    Q_OBJECT
  public:
    static ServerWork& Instance();
    ~ServerWork() override;
    bool Busy() const { return busy_; }

    // Runs `task` on the worker, after the tasks before it.
    void Post(std::function<void()> task);

  signals:
    void BusyChanged(bool busy);

  private:
    friend class ServerOperation;
    void SetBusy(bool busy);
    void Serve();

    bool busy_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread worker_;
};

// Makes the calling thread, and the threads it starts from then on, give way
// to the others when the processors are all busy: work that is only needed
// later (the lists of a refresh's earlier steps, made while the host caches
// arrive) must not hold up the reading thread or the window thread.
void RunInBackground();

// Threads that take the parts of one job at once, for work that one thread
// cannot keep up with (the rows of a host cache while it arrives). The calling
// thread takes part 0; Run returns when every part is done, and throws what a
// part threw.
class WorkCrew {
  public:
    // `size` threads in all, the caller included (at least 1).
    explicit WorkCrew(std::size_t size);
    ~WorkCrew();
    WorkCrew(const WorkCrew&) = delete;
    WorkCrew& operator=(const WorkCrew&) = delete;

    std::size_t Size() const { return threads_.size() + 1; }
    void Run(const std::function<void(std::size_t part)>& part);

    // A crew size that leaves room for the reading thread, the worker and the
    // window thread on this machine.
    static std::size_t SuggestedSize();

  private:
    void Serve(std::size_t part);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::uint64_t generation_ = 0;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::exception_ptr> failures_;
    std::vector<std::thread> threads_;
};

// Runs `work` on the worker thread and returns its result. Meanwhile the window
// thread goes on with its events; the worker's end reaches it as a queued call.
// An exception of `work` is thrown here.
template <typename Work>
std::invoke_result_t<Work> RunOnWorker(Work&& work) {
    using Result = std::invoke_result_t<Work>;
    std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> result;
    std::exception_ptr error;
    QEventLoop loop;
    ServerWork::Instance().Post([&] {
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                result.emplace(true);
            } else {
                result.emplace(work());
            }
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<Result>) {
        return std::move(*result);
    }
}

// Releases `value` on the worker thread: large replies and list rows take tens
// of milliseconds to free, which the window thread should not spend.
template <typename T>
void ReleaseOnWorker(T&& value) {
    auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(value));
    ServerWork::Instance().Post([held = std::move(held)]() mutable { held.reset(); });
}

// One piece of window-thread work: called again until it returns true.
struct TurnStep {
    std::function<bool()> run;
    // Takes a turn of its own: for a step that needs most of a turn.
    bool alone = false;
};

// Runs `steps` in order on the window thread, in turns of a few milliseconds
// with the event loop running between them; returns when every step is done.
// For work that must be done on the window thread (handing rows to views,
// building charts) but would hold it too long in one piece.
void RunInTurns(std::vector<TurnStep> steps);

// One server operation: claims the busy state for as long as it lives (when no
// other operation holds it) and runs its requests on a worker thread.
class ServerOperation {
  public:
    ServerOperation();
    ~ServerOperation();
    ServerOperation(const ServerOperation&) = delete;
    ServerOperation& operator=(const ServerOperation&) = delete;

    // False when another operation held the busy state: run nothing then.
    explicit operator bool() const { return claimed_; }

    // Runs `work` on a worker thread and returns its result (see RunOnWorker).
    template <typename Work>
    std::invoke_result_t<Work> Run(Work&& work) {
        return RunOnWorker(std::forward<Work>(work));
    }

    // The operation that holds the busy state, when the caller is not inside one
    // already: for work that reads or replaces the datasets without asking the
    // server, which must not overlap an operation either.
    static std::optional<ServerOperation> UnlessBusy();

  private:
    bool claimed_ = false;
};

// Progress callbacks for a worker: the worker keeps only the newest status and
// byte count, and at most one queued call at a time carries them to `show` on
// the window thread, however often the library reports.
class PostedProgress {
  public:
    // `transfer_text` turns a byte count into the status text.
    PostedProgress(QObject* receiver, std::function<void(const QString&)> show,
                   std::function<QString(std::uint64_t)> transfer_text);
    ~PostedProgress();
    PostedProgress(const PostedProgress&) = delete;
    PostedProgress& operator=(const PostedProgress&) = delete;

    orvanenet::Callbacks Callbacks();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace orvaneui
