// The data refresh: the server information, the fetch steps into the datasets,
// the refresh times, and the full host-cache download.
#include "orvaneui/refresh.h"

#include "orvaneui/DataDetail.h"
#include "orvaneui/mainwin.h"
#include "orvaneui/server_work.h"
#include "views.h"

#include <orvanenet/records.h>
#include <orvanenet/requests.h>

#include <QApplication>
#include <QMenuBar>
#include <QPushButton>

#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace orvaneui {

namespace orv = orvanenet;

namespace {

// The refresh steps of the dataset catalogue, in its order.
#define ORV_STEP_Step(...) __VA_ARGS__,
#define ORV_STEP_Info(...)
const FetchStep kSteps[] = {
#define ORV_DATASET(name, kind, request, full_request, text, full_text, error_name, ...) \
    ORV_STEP_##kind(FetchStep{text, full_text, orv::RequestId::request,                  \
                              orv::RequestId::full_request, &Datasets::name, error_name})
#include <orvanenet/datasets.def>
};
#undef ORV_STEP_Step
#undef ORV_STEP_Info

// Every field of the server information record a refresh reads.
constexpr std::string_view kInfoFields[] = {"OpSys",
                                            "Hardware",
                                            "Threading",
                                            "Cores",
                                            "Release",
                                            "DataFrom",
                                            "hostIPv4CacheLimit",
                                            "hostIPv4CacheCurrent",
                                            "hostIPv4Seen",
                                            "relationCount",
                                            "ip4cache_memory",
                                            "ip6cache_memory",
                                            "relations_memory",
                                            "hostIPv6CacheLimit",
                                            "hostIPv6CacheCurrent",
                                            "hostIPv6Seen",
                                            "requestedThreads",
                                            "activeThreads",
                                            "index_memory",
                                            "geoinfo_memory",
                                            "behaviour_memory",
                                            "mailinfo_memory",
                                            "routerinfo_memory",
                                            "webinfo_memory",
                                            "storageinfo_memory"};

QString TimeText(Clock::time_point when, const char* date_format) {
    const std::time_t seconds = Clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    std::strftime(text, sizeof text, date_format, &local);
    QString result = QString::fromLatin1(text);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            when.time_since_epoch() % std::chrono::seconds(1))
                            .count();
    if (micros > 0) {
        result += QStringLiteral(".%1").arg(micros, 6, 10, QLatin1Char('0'));
    }
    return result;
}

class CursorScope {
  public:
    CursorScope() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CursorScope() { Restore(); }
    void Restore() {
        if (active_) {
            QApplication::restoreOverrideCursor();
            active_ = false;
        }
    }
    CursorScope(const CursorScope&) = delete;
    CursorScope& operator=(const CursorScope&) = delete;

  private:
    bool active_ = true;
};

// The server information reply when it holds every field a refresh reads.
std::optional<orv::Reply> RequestInfo(const orv::Credentials& credentials) {
    orv::Reply reply = orv::GetOrvaneInfo(credentials);
    const auto record = orv::ReadSingleRecord(reply, orv::datasets::kServerInfo);
    if (!record) {
        return std::nullopt;
    }
    for (std::string_view field : kInfoFields) {
        if (!record->Field(field)) {
            return std::nullopt;
        }
    }
    return reply;
}

ServerMemory ReadMemory(const orv::Reply& info) {
    const auto record = orv::ReadSingleRecord(info, orv::datasets::kServerInfo);
    const auto number = [&record](std::string_view field) {
        const auto value = record->Number(field);
        return value ? *value : 0;
    };
    return {number("relations_memory"), number("ip4cache_memory"), number("ip6cache_memory")};
}

QString InfoText(const orv::Reply& info, std::string_view field) {
    const auto record = orv::ReadSingleRecord(info, orv::datasets::kServerInfo);
    const auto value = record ? record->Shown(field) : orv::Expected<std::string>(record.error());
    return value ? ToQString(*value) : QString();
}

// The requests whose rows are filled while the reply arrives.
#define ORV_STREAMED_Streamed(request, full_request) \
    orv::RequestId::request, orv::RequestId::full_request,
#define ORV_STREAMED_Whole(request, full_request)
constexpr orv::RequestId kStreamed[] = {
#define ORV_DATASET(name, kind, request, full_request, text, full_text, error_name, delivery, ...) \
    ORV_STREAMED_##delivery(request, full_request)
#include <orvanenet/datasets.def>
};
#undef ORV_STREAMED_Streamed
#undef ORV_STREAMED_Whole

// The replaced datasets and rows (hundreds of MB with full caches) are freed
// partly on the worker, partly on the window thread; the allocator keeps such
// pages unless asked, and each refresh left the process about 100 MB larger.
// Trimming walks every arena: done on the worker, after what it releases.
void ReturnFreedMemory() {
    ServerWork::Instance().Post([] { malloc_trim(0); });
}

// What one fetch step brings back.
struct Fetched {
    orv::Reply reply;
    // Rows made while a large list reply arrived; null for other replies.
    std::unique_ptr<PreparedRows> prepared;
    // The session failed (no connection, refused login, lost transport): the
    // step keeps its previous dataset.
    bool failed = false;
};

// What the worker hands back: a reply read and still to be decoded, or a
// large list reply whose rows were made while it arrived.
struct Received {
    orv::ReceivedReply reply;
    std::optional<Fetched> streamed;
};

// The reply of `request` for `dataset`, on the worker. A large list reply has
// its rows made batch by batch while it arrives and is kept as its raw text
// until something needs its document.
Received Fetch(const orv::Session& session, orv::RequestId request, orv::Reply Datasets::*dataset,
               const orv::Credentials& credentials, const orv::Callbacks& callbacks) {
    Received received;
    auto prepared = std::ranges::find(kStreamed, request) == std::end(kStreamed)
                        ? nullptr
                        : PreparedRows::For(dataset);
    if (!prepared) {
        received.reply = orv::ReceiveRequest(session, request, credentials, {}, callbacks);
        return received;
    }
    orv::StreamedReply reply = orv::StreamRequest(
        session, request, credentials,
        [&](const orv::ElementBatch& batch) { prepared->Add(batch); }, callbacks, {},
        orv::KeepReply::Yes);
    Fetched& fetched = received.streamed.emplace();
    fetched.failed = !reply.completed;
    fetched.reply = std::move(reply.kept);
    // Rows of a reply that turned out empty or no JSON are dropped.
    if (fetched.reply) {
        prepared->Finish(fetched.reply);
        fetched.prepared = std::move(prepared);
    }
    return received;
}

Fetched Decoded(const orv::Session& session, Received received, const orv::Callbacks& callbacks) {
    if (received.streamed) {
        return std::move(*received.streamed);
    }
    Fetched fetched;
    fetched.reply = session.Decode(std::move(received.reply), callbacks);
    fetched.failed = !fetched.reply.SessionCompleted();
    return fetched;
}

// Decodes a refresh's replies one after another on a thread of its own, in
// step order, while the worker reads the next ones (a flow list of some MB
// decodes in about the time it took to arrive). Its parser, grown for the
// largest reply, serves them all.
class ReplyDecoder {
  public:
    explicit ReplyDecoder(orv::Session session) : session_(std::move(session)) {
        thread_ = std::thread([this] { Serve(); });
    }
    // Replies not decoded yet are dropped; the one being decoded is finished.
    ~ReplyDecoder() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            jobs_.clear();
        }
        wake_.notify_one();
        thread_.join();
    }
    ReplyDecoder(const ReplyDecoder&) = delete;
    ReplyDecoder& operator=(const ReplyDecoder&) = delete;

    // A reply with nothing to decode (streamed, a failed session, an empty
    // reply) is ready at once.
    std::future<Fetched> Decode(Received received, orv::Callbacks callbacks) {
        if (received.streamed || !received.reply.NeedsDecoding()) {
            std::promise<Fetched> ready;
            ready.set_value(Decoded(session_, std::move(received), callbacks));
            return ready.get_future();
        }
        std::packaged_task<Fetched()> job(
            [this, received = std::move(received), callbacks = std::move(callbacks)]() mutable {
                return Decoded(session_, std::move(received), callbacks);
            });
        std::future<Fetched> decoded = job.get_future();
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
        return decoded;
    }

  private:
    void Serve() {
        for (;;) {
            std::packaged_task<Fetched()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (stopping_) {
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();  // what it throws reaches the one who waits for it
        }
    }

    const orv::Session session_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<Fetched()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

// A step's reply on its way to its dataset.
struct PendingStep {
    const FetchStep* step;
    std::string_view text;
    std::future<Fetched> fetched;
};

// Takes a step's result on the window thread: a failed step keeps the dataset
// it had; otherwise the reply replaces it, with the rows made for it.
bool Keep(Fetched fetched, orv::Reply Datasets::*dataset, Datasets& datasets, ViewState& state) {
    if (fetched.failed) {
        return false;
    }
    // What the reply replaces is freed on the worker: a host cache's reply and
    // rows take long to free.
    std::vector<std::unique_ptr<PreparedRows>> replaced;
    std::erase_if(state.prepared, [dataset, &replaced](auto& old) {
        if (old == nullptr || old->Dataset() == dataset) {
            replaced.push_back(std::move(old));
            return true;
        }
        return false;
    });
    if (fetched.prepared) {
        state.prepared.push_back(std::move(fetched.prepared));
    }
    ReleaseOnWorker(
        std::pair(std::exchange(datasets.*dataset, std::move(fetched.reply)), std::move(replaced)));
    return true;
}

// The rows made while replies arrived for the datasets of the earlier steps.
std::vector<std::unique_ptr<PreparedRows>> TakeEarlyPrepared(ViewState& state) {
    std::vector<std::unique_ptr<PreparedRows>> early;
    std::erase_if(state.prepared, [&early](auto& prepared) {
        if (prepared != nullptr && !ReadByLastSteps(prepared->Dataset())) {
            early.push_back(std::move(prepared));
            return true;
        }
        return false;
    });
    return early;
}

}  // namespace

std::span<const FetchStep> FetchSteps() {
    return kSteps;
}

QString RefreshTimeText(Clock::time_point when) {
    return TimeText(when, "%d/%m/%Y %H:%M:%S");
}

QString CompletedTimeText(Clock::time_point when) {
    return TimeText(when, "%Y-%m-%d %H:%M:%S");
}

QString ElapsedText(Clock::duration elapsed) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    const double seconds =
        static_cast<double>(micros / 1000000) + static_cast<double>(micros % 1000000) / 1000000.0;
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, seconds).ptr;
    QString result = QString::fromLatin1(text, end - text);
    if (!result.contains(u'.') && !result.contains(u'e')) {
        result += QStringLiteral(".0");
    }
    return result;
}

QString OrvaneUI::ReceivedText(const QString& action, std::uint64_t bytes) {
    return action + QStringLiteral(" - Received: ") + QString::number(bytes / 1024) +
           QStringLiteral(" Kbytes");
}

void OrvaneUI::cbRefreshData(std::uint64_t bytes) {
    SetStatusText(ReceivedText(action_text_, bytes));
}

void OrvaneUI::cbStatusCallback(std::string_view text) {
    SetStatusText(ToQString(text));
}

std::unique_ptr<PostedProgress> OrvaneUI::WorkerProgress() {
    // The worker reads a copy of the action text, taken when the step starts.
    return std::make_unique<PostedProgress>(
        this, [this](const QString& text) { SetStatusText(text); },
        [action = action_text_](std::uint64_t bytes) { return ReceivedText(action, bytes); });
}

void OrvaneUI::RefreshData() {
    if (!HasSession()) {
        return;
    }
    ServerOperation operation;
    if (!operation) {
        return;  // another server operation runs
    }
    const auto start = Clock::now();
    CursorScope cursor;
    SetStatusText(QStringLiteral("Refreshing data"));

    const orv::Credentials credentials = ToCredentials(session_);
    const auto info = operation.Run([&] { return RequestInfo(credentials); });
    if (!info) {
        cursor.Restore();
        SetStatusText(QStringLiteral("Failure Refreshing data"));
        return;
    }
    datasets_.orvaneinfo = *info;
    info_ = ReadServerInfo(*info).value_or(info_);
    ViewState& state = ViewStateMade();
    state.memory = ReadMemory(*info);
    SetInfo(InfoField::Hardware, info_.hardware);
    SetInfo(InfoField::Threads, info_.threading);
    SetInfo(InfoField::RequestedThreads, InfoText(*info, "requestedThreads"));
    SetInfo(InfoField::ListeningThreads, InfoText(*info, "activeThreads"));
    SetInfo(InfoField::CpuCores, info_.cores);
    SetInfo(InfoField::OperatingSystem, info_.opsys);
    SetInfo(InfoField::Release, info_.release);
    SetInfo(InfoField::DataCollectionStarted, info_.data_from);

    int failed_steps = 0;
    const orv::Session session = orv::DefaultSession();
    ReplyDecoder decoder(session);
    // Replies being decoded, in step order; each replaces its dataset in that
    // order once it is decoded, and a large one (the latest flows: ~50 MB)
    // does not hold up the steps after it.
    std::deque<PendingStep> pending;
    const auto take_decoded = [&](bool wait) {
        while (!pending.empty()) {
            PendingStep& next = pending.front();
            if (!wait &&
                next.fetched.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                return;
            }
            Fetched fetched = operation.Run([&] { return next.fetched.get(); });
            const FetchStep& step = *next.step;
            const bool kept = Keep(std::move(fetched), step.dataset, datasets_, state);
            if (kept && step.dataset == &Datasets::data_last24h) {
                PrepareHistoryCharts();
            }
            if (!kept) {
                // One window per refresh: a server that went away fails every
                // later step too, and the final status counts them.
                if (failed_steps++ == 0) {
                    const std::string_view name = next.text.empty() ? step.error_name : next.text;
                    DialogWindow(QStringLiteral("Error ") + ToQString(name), this);
                }
            }
            pending.pop_front();
        }
    };
    std::unique_ptr<EarlyRows> early;
    for (const FetchStep& step : kSteps) {
        if (!early && ReadByLastSteps(step.dataset)) {
            // Every dataset before the last steps is in: their lists are made
            // while the host caches arrive.
            take_decoded(true);
            early = std::make_unique<EarlyRows>(datasets_, TakeEarlyPrepared(state),
                                                flow_matrix_->columns());
            PreparePieCharts(*early);
        }
        const bool full = full_cache_ && step.full_request != step.request;
        const std::string_view text = full ? step.full_text : step.text;
        if (!text.empty()) {
            action_text_ = ToQString(text);
            SetStatusText(action_text_);
        }
        // The step's progress reports through its callbacks, which the decoding
        // may still use.
        orv::Callbacks callbacks = WorkerProgress()->Callbacks();
        const orv::RequestId request = full ? step.full_request : step.request;
        Received received = operation.Run(
            [&] { return Fetch(session, request, step.dataset, credentials, callbacks); });
        pending.push_back(
            PendingStep{&step, text, decoder.Decode(std::move(received), std::move(callbacks))});
        take_decoded(false);
    }
    take_decoded(true);

    SetStatusText(QStringLiteral("Data Refresh complete at ") + CompletedTimeText(Clock::now()));
    SetStatusText(SessionStatusText(
        QStringLiteral("Logged in as user: %1 to Orvane server: %2:%3 (%4/%5 Cores: %6)")));
    SetInfo(InfoField::User, session_.user);
    SetInfo(InfoField::ServerIP, session_.server);
    SetInfo(InfoField::ServerPort, QString::number(session_.port));

    datasets_.orvaneconf = operation.Run([&] { return orv::GetServerConf(credentials); });
    configuration_ = ReadServerConfiguration(datasets_.orvaneconf);
    SetInfo(InfoField::SoftwareVersion, configuration_.version);
    SetInfo(InfoField::SoftwareBuild, configuration_.build);
    SetInfo(InfoField::DaemonStarted, configuration_.daemon_started);

    UpdateViews(std::move(early));

    cursor.Restore();
    const auto stop = Clock::now();
    last_refresh_ = {RefreshTimeText(start), RefreshTimeText(stop), ElapsedText(stop - start),
                     session_.server, QString::number(session_.port)};
    SetInfo(InfoField::LastRefreshStarted, last_refresh_.lastRefreshStart);
    SetInfo(InfoField::LastRefreshFinished, last_refresh_.lastRefreshStop);
    SetInfo(InfoField::RefreshDuration, last_refresh_.elapsedTime);

    RefreshGraphs();
    QString status = SessionStatusText(
        QStringLiteral("Logged in as user: %1 to Orvane server: %2:%3 (%4/%5 Cores: %6)"));
    if (failed_steps > 0) {
        status += IncompleteRefreshText(failed_steps, static_cast<int>(std::size(kSteps)));
    }
    SetStatusText(status);
    ReturnFreedMemory();
}

QString IncompleteRefreshText(int failed, int steps) {
    return QStringLiteral(
               " - refresh incomplete: %1 of %2 requests failed, their data is from "
               "before")
        .arg(failed)
        .arg(steps);
}

void OrvaneUI::DownloadFullCache() {
    if (!HasSession()) {
        return;
    }
    ServerOperation operation;
    if (!operation) {
        return;
    }
    CursorScope cursor;
    ViewState& state = ViewStateMade();
    const orv::Credentials credentials = ToCredentials(session_);
    const orv::Session session = orv::DefaultSession();
    const std::pair<const char*, orv::RequestId> downloads[] = {
        {"Loading Full IPv4 Host Cache", orv::RequestId::GetIPCache4},
        {"Loading Full IPv6 Host Cache", orv::RequestId::GetIPCache6}};
    orv::Reply Datasets::*const targets[] = {&Datasets::data_ipcache4, &Datasets::data_ipcache6};
    for (std::size_t i = 0; i < 2; ++i) {
        action_text_ = QString::fromLatin1(downloads[i].first);
        SetStatusText(action_text_);
        const auto progress = WorkerProgress();
        const orv::Callbacks callbacks = progress->Callbacks();
        Fetched fetched = operation.Run([&] {
            return Decoded(session,
                           Fetch(session, downloads[i].second, targets[i], credentials, callbacks),
                           callbacks);
        });
        if (!Keep(std::move(fetched), targets[i], datasets_, state)) {
            DialogWindow(QStringLiteral("Error ") + action_text_, this);
        }
    }
    cursor.Restore();
    action_text_ = QStringLiteral("Full Host Cache downloaded");
    SetStatusText(action_text_);
    UpdateViews();
    ReturnFreedMemory();
}

}  // namespace orvaneui
