// Server requests off the window thread. One busy state covers every request
// the client makes: while a server operation runs, nothing else that would ask
// the server may start, and the window thread keeps painting and taking input.
#pragma once

#include <orvanenet/session.h>

#include <QEventLoop>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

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

    // Runs `work` on a worker thread and returns its result. Meanwhile the
    // window thread goes on with its events; the worker's end reaches it as a
    // queued call. An exception of `work` is thrown here.
    template <typename Work>
    std::invoke_result_t<Work> Run(Work&& work) {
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
