// Drives modal windows from a test: each step waits until a modal window of its
// type is active, then acts on it. A step that never comes closes every modal
// window after a time limit, so a test fails instead of hanging.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ModalScript {
  public:
    template <typename Window>
    ModalScript& Then(std::function<void(Window*)> act) {
        steps_.push_back([act](QWidget* modal) {
            auto* window = qobject_cast<Window*>(modal);
            if (window == nullptr) {
                return false;
            }
            act(window);
            return true;
        });
        names_.push_back(Window::staticMetaObject.className());
        return *this;
    }

    // Starts watching; call before the code that opens the first window.
    void Start() {
        clock_.start();
        timer_ = std::make_unique<QTimer>();
        QObject::connect(timer_.get(), &QTimer::timeout, [this] { Tick(); });
        timer_->start(20);
    }

    bool Done() const { return next_ == steps_.size(); }

    ~ModalScript() {
        if (!Done()) {
            ADD_FAILURE() << "modal window never came: " << names_[next_];
        }
    }

  private:
    void Tick() {
        if (Done()) {
            timer_->stop();
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        // Act once per window (a fresh window may reuse the address of a closed one,
        // so the mark is on the object).
        if (modal != nullptr && !modal->property("modal_script_done").toBool() &&
            steps_[next_](modal)) {
            modal->setProperty("modal_script_done", true);
            ++next_;
            return;
        }
        if (clock_.elapsed() > 20000) {
            ADD_FAILURE() << "gave up waiting for " << names_[next_];
            next_ = steps_.size();
            while (QWidget* open = QApplication::activeModalWidget()) {
                open->close();
                QApplication::processEvents();
            }
        }
    }

    std::vector<std::function<bool(QWidget*)>> steps_;
    std::vector<std::string> names_;
    std::size_t next_ = 0;
    QElapsedTimer clock_;
    std::unique_ptr<QTimer> timer_;
};
