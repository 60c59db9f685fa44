/*
 * Moves slow work off the window thread and keeps the window responsive. One lazily started worker
 * runs posted tasks in order, while a separate busy flag, claimed for an operation's lifetime,
 * turns away a second operation. A crew of threads splits one job into numbered parts, and long
 * window-thread work is cut into short turns with events served between them. Progress flows back
 * from the calling thread as queued calls to the receiver, with newer text replacing text not yet
 * shown.
 */
#include "orvaneui/server_work.h"

#include "orvaneui/commonUI.h"

#include <QPointer>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <mutex>

namespace orvaneui {

ServerWork& ServerWork::Instance() {
    static ServerWork work;
    return work;
}

// Tasks already queued still run before the join returns, because Serve leaves only once stopping_
// is set and the queue is empty.
ServerWork::~ServerWork() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void ServerWork::Post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        // Checked under the lock, so two first calls cannot both start a thread.
        if (!worker_.joinable()) {
            worker_ = std::thread([this] { Serve(); });
        }
    }
    wake_.notify_one();
}

void ServerWork::Serve() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) {
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs without the lock, so a task may itself call Post. An exception leaving a task would
        // end the process.
        task();
    }
}

void ServerWork::SetBusy(bool busy) {
    if (busy_ != busy) {
        busy_ = busy;
        emit BusyChanged(busy);
    }
}

ServerOperation::ServerOperation() {
    ServerWork& work = ServerWork::Instance();
    if (!work.Busy()) {
        // Only the object that found the flag clear sets claimed_, so destroying a refused one
        // does not release the running operation's claim.
        claimed_ = true;
        work.SetBusy(true);
    }
}

std::optional<ServerOperation> ServerOperation::UnlessBusy() {
    if (ServerWork::Instance().Busy()) {
        return std::nullopt;
    }
    // Built in place: a temporary's destructor would clear the busy flag again.
    return std::optional<ServerOperation>(std::in_place);
}

ServerOperation::~ServerOperation() {
    if (claimed_) {
        ServerWork::Instance().SetBusy(false);
    }
}

// The caller of Run counts as part 0, so a size of 4 starts three threads and a size of 0 or 1
// starts none.
WorkCrew::WorkCrew(std::size_t size) : failures_(std::max<std::size_t>(size, 1)) {
    for (std::size_t part = 1; part < failures_.size(); ++part) {
        threads_.emplace_back([this, part] { Serve(part); });
    }
}

WorkCrew::~WorkCrew() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

void RunInBackground() {
    // Linux keeps a nice value per thread, and new threads take their maker's.
    constexpr int kBackgroundNice = 10;
    // The thread id limits this to the calling thread, so call it from the thread that is to
    // yield.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kBackgroundNice);
}

std::size_t WorkCrew::SuggestedSize() {
    const std::size_t cores = std::thread::hardware_concurrency();
    // 2 cores give 1, 6 give 3 and 16 give 4; an unknown count, reported as 0, gives 1.
    return std::clamp<std::size_t>(cores / 2, 1, 4);
}

// Blocks until every part has finished, since the threads use the caller's function through a
// pointer. Calls must not overlap: there is room for one job.
void WorkCrew::Run(const std::function<void(std::size_t part)>& part) {
    {
        std::lock_guard lock(mutex_);
        job_ = &part;
        running_ = threads_.size();
        ++generation_;
    }
    wake_.notify_all();
    try {
        part(0);
    } catch (...) {
        // Held back until the threads are done; leaving now could destroy the function while they
        // still run it.
        failures_[0] = std::current_exception();
    }
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return running_ == 0; });
    job_ = nullptr;
    // The lowest failing part wins: if parts 1 and 3 throw, part 1's exception is rethrown. All
    // slots are cleared for the next Run.
    std::exception_ptr first;
    for (std::exception_ptr& failure : failures_) {
        if (failure && !first) {
            first = failure;
        }
        failure = nullptr;
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

void WorkCrew::Serve(std::size_t part) {
    std::uint64_t seen = 0;
    for (;;) {
        const std::function<void(std::size_t)>* job = nullptr;
        {
            std::unique_lock lock(mutex_);
            // Comparing generations makes each thread take a job once, even if it reaches this
            // wait after the notification.
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) {
                return;
            }
            seen = generation_;
            job = job_;
        }
        try {
            (*job)(part);
        } catch (...) {
            // Needs no lock: each part writes its own slot, and the locked countdown below makes
            // it visible to Run.
            failures_[part] = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        done_.notify_one();
    }
}

namespace {

// A turn's share of the window thread: well below what an operator notices.
constexpr auto kTurnBudget = std::chrono::milliseconds(8);

}  // namespace

// Returns when all steps are done; a step whose run() gives false is called again. Handlers may
// run meanwhile, so what the steps refer to must survive them.
void RunInTurns(std::vector<TurnStep> steps) {
    std::size_t next = 0;
    const auto run_turn = [&] {
        const auto start = std::chrono::steady_clock::now();
        bool first = true;
        // The budget is checked only between calls: with calls of 3 ms, they start at 0, 3 and 6
        // ms and the turn ends near 9.
        while (next < steps.size() && std::chrono::steady_clock::now() - start < kTurnBudget) {
            // Read before run(), as next may have moved on by the second check.
            const bool alone = steps[next].alone;
            if (alone && !first) {
                break;
            }
            first = false;
            if (steps[next].run()) {
                ++next;
            }
            if (alone) {
                break;
            }
        }
    };
    // Short work finishes here without entering an event loop.
    run_turn();
    if (next == steps.size()) {
        return;
    }
    QEventLoop loop;
    QTimer turns;
    // A zero timer: every event waiting (input, paint, other timers) is served
    // between two turns.
    turns.setInterval(0);
    QObject::connect(&turns, &QTimer::timeout, &loop, [&] {
        run_turn();
        if (next == steps.size()) {
            turns.stop();
            loop.quit();
        }
    });
    turns.start();
    loop.exec();
}

struct PostedProgress::State {
    QPointer<QObject> receiver;
    std::function<void(const QString&)> show;
    std::function<QString(std::uint64_t)> transfer_text;
    std::mutex mutex;
    QString text;
    bool posted = false;

    // On the worker: keeps the newest text; one queued call carries it over.
    static void Offer(const std::shared_ptr<State>& state, QString text) {
        {
            std::lock_guard lock(state->mutex);
            state->text = std::move(text);
            if (state->posted) {
                return;
            }
            state->posted = true;
        }
        QObject* receiver = state->receiver.data();
        if (receiver == nullptr) {
            return;
        }
        QMetaObject::invokeMethod(
            receiver,
            [state] {
                QString newest;
                {
                    std::lock_guard lock(state->mutex);
                    newest = std::move(state->text);
                    // Cleared together with taking the text, so a later offer queues a new call
                    // and is not lost.
                    state->posted = false;
                }
                state->show(newest);
            },
            Qt::QueuedConnection);
    }
};

PostedProgress::PostedProgress(QObject* receiver, std::function<void(const QString&)> show,
                               std::function<QString(std::uint64_t)> transfer_text)
    : state_(std::make_shared<State>()) {
    state_->receiver = receiver;
    state_->show = std::move(show);
    state_->transfer_text = std::move(transfer_text);
}

PostedProgress::~PostedProgress() = default;

// The callbacks share ownership of the state and so may outlive this object. transfer_text runs on
// the thread that reports the bytes.
orvanenet::Callbacks PostedProgress::Callbacks() {
    return {
        [state = state_](std::uint64_t bytes) { State::Offer(state, state->transfer_text(bytes)); },
        [state = state_](std::string_view text) { State::Offer(state, ToQString(text)); }};
}

}  // namespace orvaneui
