#include "orvaneui/server_work.h"

#include "orvaneui/commonUI.h"

#include <QPointer>

#include <mutex>

namespace orvaneui {

ServerWork& ServerWork::Instance() {
    static ServerWork work;
    return work;
}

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
        claimed_ = true;
        work.SetBusy(true);
    }
}

ServerOperation::~ServerOperation() {
    if (claimed_) {
        ServerWork::Instance().SetBusy(false);
    }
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

orvanenet::Callbacks PostedProgress::Callbacks() {
    return {
        [state = state_](std::uint64_t bytes) { State::Offer(state, state->transfer_text(bytes)); },
        [state = state_](std::string_view text) { State::Offer(state, ToQString(text)); }};
}

}  // namespace orvaneui
