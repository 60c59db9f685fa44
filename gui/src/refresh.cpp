// The data refresh: the server information, the fetch steps into the datasets,
// the refresh times, and the full host-cache download.
#include "orvaneui/refresh.h"

#include "orvaneui/DataDetail.h"
#include "orvaneui/mainwin.h"
#include "views.h"

#include <orvanenet/records.h>
#include <orvanenet/requests.h>

#include <QApplication>
#include <QMenuBar>
#include <QPushButton>

#include <algorithm>
#include <charconv>
#include <ctime>

namespace orvaneui {

namespace orv = orvanenet;

namespace {

// The refresh steps of the dataset catalogue, in its order; a full-cache
// request only where it differs.
#define ORV_STEP_Step(...) __VA_ARGS__,
#define ORV_STEP_Info(...)
const FetchStep kSteps[] = {
#define ORV_DATASET(name, kind, request, full_request, text, full_text, error_name, ...)          \
    ORV_STEP_##kind(FetchStep{text, full_text, &orv::request,                                     \
                              &orv::full_request == &orv::request ? nullptr : &orv::full_request, \
                              &Datasets::name, error_name})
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

// Sets the flag for as long as it lives, and disables what must not start
// meanwhile.
class BusyScope {
  public:
    BusyScope(bool& busy, QWidget* menu, QWidget* button)
        : busy_(busy), menu_(menu), button_(button) {
        busy_ = true;
        menu_->setEnabled(false);
        button_->setEnabled(false);
    }
    ~BusyScope() {
        busy_ = false;
        menu_->setEnabled(true);
        button_->setEnabled(true);
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

  private:
    bool& busy_;
    QWidget* menu_;
    QWidget* button_;
};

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

// The requests of the large list replies, read while they arrive.
struct StreamedRequest {
    DatasetRequest request;
    orv::RequestId id;
};
// The requests whose rows are filled while the reply arrives.
#define ORV_STREAMED_Streamed(request, full_request)         \
    StreamedRequest{&orv::request, orv::RequestId::request}, \
        StreamedRequest{&orv::full_request, orv::RequestId::full_request},
#define ORV_STREAMED_Whole(request, full_request)
const StreamedRequest kStreamed[] = {
#define ORV_DATASET(name, kind, request, full_request, text, full_text, error_name, delivery, ...) \
    ORV_STREAMED_##delivery(request, full_request)
#include <orvanenet/datasets.def>
};
#undef ORV_STREAMED_Streamed
#undef ORV_STREAMED_Whole

// The reply of `request` for `dataset`. A large list reply has its rows made
// batch by batch while it arrives (kept in `state` for the rebuild) and is kept
// as its raw text until something needs its document.
orv::Reply Fetch(DatasetRequest request, orv::Reply Datasets::*dataset,
                 const orv::Credentials& credentials, const orv::Callbacks& callbacks,
                 ViewState& state) {
    const auto* streamed = std::ranges::find(kStreamed, request, &StreamedRequest::request);
    auto prepared = streamed == std::end(kStreamed) ? nullptr : PreparedRows::For(dataset);
    if (!prepared) {
        return request(credentials, callbacks);
    }
    orv::StreamedReply reply = orv::StreamRequest(
        streamed->id, credentials, [&](const orv::ElementBatch& batch) { prepared->Add(batch); },
        callbacks, {}, orv::KeepReply::Yes);
    if (reply.BrokeOff()) {
        return reply.kept;  // the dataset and its prepared rows stay as they were
    }
    std::erase_if(state.prepared, [dataset](const auto& old) {
        return old == nullptr || old->Dataset() == dataset;
    });
    // Rows of a reply that turned out empty or no JSON are dropped.
    if (reply.kept) {
        prepared->Finish(reply.kept);
        state.prepared.push_back(std::move(prepared));
    }
    return reply.kept;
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

void OrvaneUI::cbRefreshData(std::uint64_t bytes) {
    SetStatusText(action_text_ + QStringLiteral(" - Received: ") + QString::number(bytes / 1024) +
                  QStringLiteral(" Kbytes"));
    QApplication::processEvents();
}

void OrvaneUI::cbStatusCallback(std::string_view text) {
    SetStatusText(ToQString(text));
    QApplication::processEvents();
}

orvanenet::Callbacks OrvaneUI::ProgressCallbacks() {
    return {[this](std::uint64_t bytes) { cbRefreshData(bytes); },
            [this](std::string_view text) { cbStatusCallback(text); }};
}

void OrvaneUI::RefreshData() {
    if (!HasSession() || busy_) {
        return;
    }
    const BusyScope busy(busy_, menuBar(), refresh_button_);
    const auto start = Clock::now();
    CursorScope cursor;
    QApplication::processEvents();
    SetStatusText(QStringLiteral("Refreshing data"));

    const orv::Credentials credentials = ToCredentials(session_);
    const auto info = RequestInfo(credentials);
    if (!info) {
        cursor.Restore();
        SetStatusText(QStringLiteral("Failure Refreshing data"));
        return;
    }
    datasets_.orvaneinfo = *info;
    info_ = ReadServerInfo(*info).value_or(info_);
    if (!view_state_) {
        view_state_ = std::make_shared<ViewState>();
    }
    view_state_->memory = ReadMemory(*info);
    SetInfo(InfoField::Hardware, info_.hardware);
    SetInfo(InfoField::Threads, info_.threading);
    SetInfo(InfoField::RequestedThreads, InfoText(*info, "requestedThreads"));
    SetInfo(InfoField::ListeningThreads, InfoText(*info, "activeThreads"));
    SetInfo(InfoField::CpuCores, info_.cores);
    SetInfo(InfoField::OperatingSystem, info_.opsys);
    SetInfo(InfoField::Release, info_.release);
    SetInfo(InfoField::DataCollectionStarted, info_.data_from);

    const orv::Callbacks callbacks = ProgressCallbacks();
    for (const FetchStep& step : kSteps) {
        const bool full = full_cache_ && step.full_request != nullptr;
        const std::string_view text = full ? step.full_text : step.text;
        if (!text.empty()) {
            action_text_ = ToQString(text);
            SetStatusText(action_text_);
        }
        QApplication::processEvents();
        orv::Reply reply = Fetch(full ? step.full_request : step.request, step.dataset, credentials,
                                 callbacks, *view_state_);
        if (reply.BrokeOff()) {
            const std::string_view name = text.empty() ? step.error_name : text;
            DialogWindow(QStringLiteral("Error ") + ToQString(name), this);
        } else {
            datasets_.*(step.dataset) = std::move(reply);
        }
    }

    SetStatusText(QStringLiteral("Data Refresh complete at ") + CompletedTimeText(Clock::now()));
    SetStatusText(SessionStatusText(
        QStringLiteral("Logged in as user: %1 to Orvane server: %2:%3 (%4/%5 Cores: %6)")));
    SetInfo(InfoField::User, session_.user);
    SetInfo(InfoField::ServerIP, session_.server);
    SetInfo(InfoField::ServerPort, QString::number(session_.port));

    datasets_.orvaneconf = orv::GetServerConf(credentials);
    configuration_ = ReadServerConfiguration(datasets_.orvaneconf);
    SetInfo(InfoField::SoftwareVersion, configuration_.version);
    SetInfo(InfoField::SoftwareBuild, configuration_.build);
    SetInfo(InfoField::DaemonStarted, configuration_.daemon_started);

    UpdateViews();

    cursor.Restore();
    const auto stop = Clock::now();
    last_refresh_ = {RefreshTimeText(start), RefreshTimeText(stop), ElapsedText(stop - start),
                     session_.server, QString::number(session_.port)};
    SetInfo(InfoField::LastRefreshStarted, last_refresh_.lastRefreshStart);
    SetInfo(InfoField::LastRefreshFinished, last_refresh_.lastRefreshStop);
    SetInfo(InfoField::RefreshDuration, last_refresh_.elapsedTime);

    RefreshGraphs();
    SetStatusText(SessionStatusText(
        QStringLiteral("Logged in as user: %1 to Orvane server: %2:%3 (%4/%5 Cores: %6)")));
}

void OrvaneUI::DownloadFullCache() {
    if (!HasSession() || busy_) {
        return;
    }
    const BusyScope busy(busy_, menuBar(), refresh_button_);
    CursorScope cursor;
    QApplication::processEvents();
    if (!view_state_) {
        view_state_ = std::make_shared<ViewState>();
    }
    const orv::Credentials credentials = ToCredentials(session_);
    const orv::Callbacks callbacks = ProgressCallbacks();
    const std::pair<const char*, DatasetRequest> downloads[] = {
        {"Loading Full IPv4 Host Cache", &orv::GetIPCache4},
        {"Loading Full IPv6 Host Cache", &orv::GetIPCache6}};
    orv::Reply Datasets::*const targets[] = {&Datasets::data_ipcache4, &Datasets::data_ipcache6};
    for (std::size_t i = 0; i < 2; ++i) {
        action_text_ = QString::fromLatin1(downloads[i].first);
        SetStatusText(action_text_);
        orv::Reply reply =
            Fetch(downloads[i].second, targets[i], credentials, callbacks, *view_state_);
        if (reply.BrokeOff()) {
            DialogWindow(QStringLiteral("Error ") + action_text_, this);
        } else {
            datasets_.*(targets[i]) = std::move(reply);
        }
    }
    cursor.Restore();
    action_text_ = QStringLiteral("Full Host Cache downloaded");
    SetStatusText(action_text_);
    UpdateViews();
}

}  // namespace orvaneui
