// Watches for detail windows while code that opens them runs (each runs its own
// event loop until closed): every window that shows is handed to the next step,
// then closed; a step may open further windows, which the next steps receive. Windows beyond the
// steps are recorded by title and closed, so a test fails instead of hanging.
#pragma once

#include <orvaneui/detail_window.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class DetailScript {
  public:
    using Step = std::function<void(orvaneui::DetailWindow*)>;

    DetailScript& Then(Step step) {
        steps_.push_back(std::move(step));
        return *this;
    }

    // A window already open that the script leaves alone.
    DetailScript& Ignore(QWidget* window) {
        window->setProperty("detail_script_seen", true);
        return *this;
    }

    // Starts watching; call before the code that opens the first window.
    DetailScript& Start() {
        timer_ = std::make_unique<QTimer>();
        QObject::connect(timer_.get(), &QTimer::timeout, [this] { Tick(); });
        timer_->start(10);
        return *this;
    }

    // Steps that have run to their end.
    std::size_t StepsDone() const { return done_; }
    const QStringList& Unexpected() const { return unexpected_; }

  private:
    void Tick() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<orvaneui::DetailWindow*>(widget);
            if (window == nullptr || !window->isVisible() ||
                window->property("detail_script_seen").toBool()) {
                continue;
            }
            window->setProperty("detail_script_seen", true);
            if (next_ >= steps_.size()) {
                unexpected_ << window->windowTitle();
                window->close();
                return;
            }
            // Acting outside this timer's slot lets the timer fire again while a step
            // waits in a window it opened (Qt does not re-enter a running timer).
            QPointer<orvaneui::DetailWindow> guard(window);
            QTimer::singleShot(0, [this, guard, step = steps_[next_++]] {
                if (guard) {
                    step(guard);
                }
                ++done_;
                if (guard) {
                    guard->close();
                }
            });
            return;
        }
    }

    std::vector<Step> steps_;
    std::size_t next_ = 0;
    std::size_t done_ = 0;
    QStringList unexpected_;
    std::unique_ptr<QTimer> timer_;
};
