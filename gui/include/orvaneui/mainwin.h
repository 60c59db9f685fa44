// The main window: menus, the page tree with every list, the "Infrastructure" and
// "Traffic Statistics" texts, the chart containers, the flow-matrix grid and the
// status bar.
#pragma once

#include <orvaneui/datasets.h>
#include <orvaneui/grid_adapter.h>
#include <orvaneui/login.h>
#include <orvaneui/mainwin_layout.h>
#include <orvaneui/mlistbox.h>
#include <orvaneui/server_work.h>
#include <orvaneui/session.h>

#include <QMainWindow>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class QAction;
class QLabel;
class QPushButton;
class QTabWidget;

namespace orvaneui {

struct ViewState;
class EarlyRows;

// The start of the message of a failed "Connect to Orvane Server"; the cause follows.
inline const QString kConnectFailed = QStringLiteral("Connect to Orvane Server failed: ");
// Shown by "Show realtime traffic" when there is no server session to stream from.
inline const QString kRealtimeNeedsSession =
    QStringLiteral("No server session: connect to an Orvane server to show realtime traffic");

struct MainWindowValues {
    SessionCredentials session;
    ServerInfo info;
    QString resource_folder;
    QString icon_path;
};

class OrvaneUI : public QMainWindow {
    Q_OBJECT
  public:
    explicit OrvaneUI(const MainWindowValues& values, QWidget* parent = nullptr);
    ~OrvaneUI() override;

    // Shows the window maximised, filling the screen where no window manager
    // maximises it.
    void ShowMaximised();
    // Runs the first refresh when the window holds a session; called once it shows.
    void Start();

    // ---- File menu ----
    void ConnectToServer();
    void LoadNetworkSnapshot();
    void SaveNetworkSnapshot();
    void RealtimeWindow();
    void finemondo();
    // ---- Action menu ----
    void RefreshData();
    void ResetData();
    void ReloadLists();
    void DownloadFullCache();
    void EnableNBA();
    void DisableNBA();
    void FreezeFlowMatrix();
    void UnFreezeFlowMatrix();
    void EnableIPCache();
    void DisableIPCache();
    void EnablePerflog();
    void DisablePerflog();
    // ---- About menu ----
    void about();
    // F5
    void aggiorna();

    // The modal connection window; nullopt when cancelled or closed.
    std::optional<LoginResult> LoginWindow();

    // A session is held when there is a user name and a password.
    bool HasSession() const;
    const SessionCredentials& Session() const { return session_; }
    const ServerInfo& Info() const { return info_; }
    const ServerConfiguration& Configuration() const { return configuration_; }
    bool FullCache() const { return full_cache_; }
    QAction* FullCacheAction() const { return full_cache_action_; }
    bool RealtimeOpen() const { return realtime_open_; }
    void SetRealtimeOpen(bool open) { realtime_open_ = open; }

    MultiListbox& List(ListId id) const { return *lists_[static_cast<std::size_t>(id)]; }
    GridAdapter& FlowMatrix() const { return *flow_matrix_; }
    QWidget* TimeChartContainer(TimeChartPage page) const {
        return time_charts_[static_cast<std::size_t>(page)];
    }
    QWidget* PieChartContainer(PieChartPage page) const {
        return pie_charts_[static_cast<std::size_t>(page)];
    }
    QTabWidget* Pages() const { return pages_; }

    void SetStatusText(const QString& text);
    QString StatusText() const;
    void SetInfo(InfoField field, const QString& text);
    QString Info(InfoField field) const;
    // Up to three texts (flows, bytes, packets) of a "Traffic Statistics" row.
    void SetStatistics(std::size_t row, const QStringList& texts);
    QStringList Statistics(std::size_t row) const;
    // A session's status text: `format` takes user, server, port, operating system,
    // hardware and cores as %1 to %6; the release and threading mode follow.
    QString SessionStatusText(const QString& format) const;

    // ---- Datasets and the views built from them ----
    Datasets& Data() { return datasets_; }
    const Datasets& Data() const { return datasets_; }
    void SetDatasets(Datasets datasets) { datasets_ = std::move(datasets); }
    const KeptFlows& KeptFlowRecords() const { return kept_flows_; }
    const LastRefresh& LastRefreshRecord() const { return last_refresh_; }
    void SetLastRefresh(LastRefresh record) { last_refresh_ = std::move(record); }
    // Rebuilds every list, the flow-matrix grid and the statistics texts from the
    // datasets in hand; sends nothing.
    void UpdateViews();
    // The same taking the lists made while the refresh's last steps downloaded,
    // when they still stand for the datasets in hand.
    void UpdateViews(std::unique_ptr<EarlyRows> early);
    // Empties every list and the flow-matrix grid.
    void CleanViews();
    // Feeds every chart from the datasets and the series of the last UpdateViews.
    void RefreshGraphs();
    // True while a server operation runs (a refresh, a download, an action, a
    // look-up of a detail window): nothing else that asks the server or replaces
    // datasets may start then, and the controls that would are disabled.
    bool Busy() const;

    // ---- progress of requests ----
    // The status text becomes the action text, " - Received: ", the count in
    // whole Kbytes and " Kbytes"; then the window redraws.
    void cbRefreshData(std::uint64_t bytes);
    // The status text becomes `text`; then the window redraws.
    void cbStatusCallback(std::string_view text);
    // Progress callbacks for a request on the worker: they carry the status
    // texts of both callbacks above to the window thread.
    std::unique_ptr<PostedProgress> WorkerProgress();
    void SetActionText(const QString& text) { action_text_ = text; }
    QString ActionText() const { return action_text_; }
    // The transfer callback's text.
    static QString ReceivedText(const QString& action, std::uint64_t bytes);

  signals:
    // A list's double-click or Return, with the command's name.
    void ListCommandRun(const QString& command);
    // Every new status text, as it is set.
    void StatusChanged(const QString& text);

  private:
    void BuildMenus();
    void BuildPages();
    QWidget* BuildPage(const PageSpec& page);
    QWidget* BuildInfrastructurePage();
    QWidget* BuildStatisticsPage();
    void RunListCommand(std::string_view command);
    // Enables or disables every control that starts a server operation.
    void ShowBusy(bool busy);
    void closeEvent(QCloseEvent* event) override;
    void ShowServerValues();
    // Begins the 24-hour charts' new drawings from the history in hand, a piece
    // per turn of the event loop while a refresh's later steps download; the
    // next RefreshGraphs carries them on and shows them.
    void PrepareHistoryCharts();
    // Draws the pies anew, without showing them, once the rows made while the
    // last steps download are in; the next RefreshGraphs shows the drawings
    // that still match what the pies are to show.
    void PreparePieCharts(const EarlyRows& early);

    SessionCredentials session_;
    ServerInfo info_;
    ServerConfiguration configuration_;
    QString resource_folder_;
    QString icon_path_;
    bool full_cache_ = false;
    bool realtime_open_ = false;
    QString action_text_;

    QAction* full_cache_action_ = nullptr;
    QTabWidget* pages_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    std::array<MultiListbox*, kListCount> lists_{};
    std::array<QWidget*, kTimeChartCount> time_charts_{};
    std::array<QWidget*, kPieChartCount> pie_charts_{};
    std::vector<QLabel*> info_values_;
    std::vector<std::vector<QLabel*>> statistics_values_;
    GridAdapter* flow_matrix_ = nullptr;

    Datasets datasets_;
    KeptFlows kept_flows_;
    LastRefresh last_refresh_;
    std::vector<QAction*> server_actions_;  // menu entries disabled while busy
    // Chart series and chart objects; shared_ptr so this header needs no
    // definition of them. Made on first use by ViewStateMade().
    std::shared_ptr<ViewState> view_state_;
    ViewState& ViewStateMade();
};

}  // namespace orvaneui
