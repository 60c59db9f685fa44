/*
 * Builds the main window and keeps it in step with the server session: menus from a table, a tree
 * of tabs with lists and label grids, and a status line. The constructor makes the widgets before
 * it writes values, because the setters index labels that the page builders collect. Server
 * requests run through a ServerOperation, and the busy signal of ServerWork disables the refresh
 * button and the menu entries that need the server. A list's command passes through RunListCommand
 * to the drill-down code. Connecting replaces the session at once, but the server values on
 * display only after the server has answered.
 */
#include "orvaneui/mainwin.h"

#include "orvaneui/DataDetail.h"
#include "orvaneui/commonUI.h"
#include "orvaneui/drilldown.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace orvaneui {

namespace {

// One row of the menu table. Rows of the same menu must stand together, because BuildMenus opens a
// new menu whenever the name changes.
struct MenuItem {
    std::string_view menu;
    std::string_view text;  // empty: a separator
    // Null for separators and for kFullCacheEntry; BuildMenus recognises both by their text before
    // it would use the pointer.
    void (OrvaneUI::*run)();
};

// The check entry "Get Full IP Cache (IPV4/IPV6)" has no handler of its own.
constexpr std::string_view kFullCacheEntry = "Get Full IP Cache (IPV4/IPV6)";

constexpr MenuItem kMenus[] = {
    {"File", "Connect to Orvane Server", &OrvaneUI::ConnectToServer},
    {"File", "", nullptr},
    {"File", "Open Network Snapshot", &OrvaneUI::LoadNetworkSnapshot},
    {"File", "Save Network Snapshot", &OrvaneUI::SaveNetworkSnapshot},
    {"File", "", nullptr},
    {"File", "Show realtime traffic", &OrvaneUI::RealtimeWindow},
    {"File", "", nullptr},
    {"File", kFullCacheEntry, nullptr},
    {"File", "", nullptr},
    {"File", "Exit", &OrvaneUI::finemondo},
    {"Action", "Refresh data from Orvane server", &OrvaneUI::RefreshData},
    {"Action", "", nullptr},
    {"Action", "Reset all data on Orvane server", &OrvaneUI::ResetData},
    {"Action", "", nullptr},
    {"Action", "Reload all IP Lists on Orvane server", &OrvaneUI::ReloadLists},
    {"Action", "", nullptr},
    {"Action", "Download Full IP Cache (IPV4/IPV6) NOW", &OrvaneUI::DownloadFullCache},
    {"Action", "", nullptr},
    {"Action", "Enable Network Behaviour Analyzer", &OrvaneUI::EnableNBA},
    {"Action", "Disable Network Behaviour Analyzer", &OrvaneUI::DisableNBA},
    {"Action", "", nullptr},
    {"Action", "Freeze Flow Matrix", &OrvaneUI::FreezeFlowMatrix},
    {"Action", "UnFreeze Flow Matrix", &OrvaneUI::UnFreezeFlowMatrix},
    {"Action", "", nullptr},
    {"Action", "Enable IP Cache", &OrvaneUI::EnableIPCache},
    {"Action", "Disable IP Cache", &OrvaneUI::DisableIPCache},
    {"Action", "", nullptr},
    {"Action", "Enable Performance Logging", &OrvaneUI::EnablePerflog},
    {"Action", "Disable Performance Logging", &OrvaneUI::DisablePerflog},
    {"About", "Orvane", &OrvaneUI::about},
};

QLabel* SmallLabel(const QString& text, FontRole role, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(LookFont(role));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QGroupBox* Group(std::string_view title, QWidget* parent) {
    auto* group = new QGroupBox(ToQString(title), parent);
    group->setFont(LookFont(FontRole::Group));
    return group;
}

// A port of 0 or less means none is set and shows as blank.
QString PortText(int port) {
    return port > 0 ? QString::number(port) : QString();
}

}  // namespace

OrvaneUI::OrvaneUI(const MainWindowValues& values, QWidget* parent)
    : QMainWindow(parent),
      session_(values.session),
      info_(values.info),
      resource_folder_(values.resource_folder),
      icon_path_(values.icon_path) {
    SetCurrentCredentials(session_.user, session_.password, session_.server, session_.port);
    configuration_ = ServerConfiguration::NotConnected();
    if (HasSession()) {
        // If no operation can be had, the configuration stays at NotConnected and the window is
        // built all the same.
        if (ServerOperation operation; operation) {
            configuration_ = operation.Run([this] { return RequestServerConfiguration(session_); });
        }
    }

    setWindowTitle(QStringLiteral("OrvaneUI"));
    const QPixmap icon(icon_path_);
    if (!icon.isNull()) {
        setWindowIcon(icon);
    }
    BuildMenus();

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    pages_ = new QTabWidget(central);
    layout->addWidget(pages_, 1);

    auto* status_bar = new QHBoxLayout;
    status_ = new QLabel(central);
    status_->setFrameStyle(QFrame::Panel | QFrame::Raised);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status_->setFont(LookFont(FontRole::Text));
    // Ignored keeps a long status text from forcing a minimum width on the window; the label gets
    // what the button leaves over.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    refresh_button_ = new QPushButton(QStringLiteral("Refresh <F5>"), central);
    refresh_button_->setFont(LookFont(FontRole::Button));
    connect(refresh_button_, &QPushButton::clicked, this, &OrvaneUI::RefreshData);
    status_bar->addWidget(status_, 1);
    status_bar->addWidget(refresh_button_);
    layout->addLayout(status_bar);
    setCentralWidget(central);

    SetStatusText(
        session_.user.isEmpty()
            ? QStringLiteral("Not connected")
            : SessionStatusText(QStringLiteral("User: %1 Orvane server: %2:%3 (%4/%5 Cores: %6)")));
    BuildPages();
    // Needs the labels in info_values_, which BuildPages creates along with the infrastructure
    // page, so this call cannot move up.
    ShowServerValues();

    auto* refresh_key = new QShortcut(QKeySequence(Qt::Key_F5), this);
    // Application scope lets F5 work from the other windows of the program too, not just from this
    // one.
    refresh_key->setContext(Qt::ApplicationShortcut);
    connect(refresh_key, &QShortcut::activated, this, &OrvaneUI::aggiorna);

    connect(&ServerWork::Instance(), &ServerWork::BusyChanged, this, &OrvaneUI::ShowBusy);
    // The signal reports later changes only, so the state at this moment is applied by hand.
    ShowBusy(Busy());
}

OrvaneUI::~OrvaneUI() = default;

bool OrvaneUI::Busy() const {
    return ServerWork::Instance().Busy();
}

// Exit, About and the full cache check entry are not in server_actions_, so they stay usable while
// an operation runs.
void OrvaneUI::ShowBusy(bool busy) {
    for (QAction* action : server_actions_) {
        action->setEnabled(!busy);
    }
    refresh_button_->setEnabled(!busy);
}

void OrvaneUI::closeEvent(QCloseEvent* event) {
    // The operation in progress runs inside this window's handlers: the window
    // stays until it ends.
    if (Busy()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void OrvaneUI::ShowMaximised() {
    // Sets the normal geometry to the free screen area first, so the window has that size when it
    // is later restored from maximised. Without a primary screen only the maximising takes place.
    if (const QScreen* screen = QApplication::primaryScreen()) {
        setGeometry(screen->availableGeometry());
    }
    showMaximized();
}

void OrvaneUI::Start() {
    // The user name "unconnected" also means that there is no session, although HasSession would
    // accept it together with a password.
    if (!session_.user.isEmpty() && session_.user != QStringLiteral("unconnected")) {
        RefreshData();
    }
}

bool OrvaneUI::HasSession() const {
    // Looks at user and password only. True does not mean that the server was reached: after a
    // failed ConnectToServer the typed credentials still satisfy this test.
    return !session_.user.isEmpty() && !session_.password.isEmpty();
}

void OrvaneUI::BuildMenus() {
    QMenu* menu = nullptr;
    std::string_view current;
    for (const MenuItem& item : kMenus) {
        // Compares with the previous row only: File, File, Action gives two menus, but a further
        // File row after Action would open a second File menu.
        if (menu == nullptr || item.menu != current) {
            menu = menuBar()->addMenu(ToQString(item.menu));
            menu->setTearOffEnabled(false);
            current = item.menu;
        }
        if (item.text.empty()) {
            menu->addSeparator();
        } else if (item.text == kFullCacheEntry) {
            full_cache_action_ = menu->addAction(ToQString(item.text));
            full_cache_action_->setCheckable(true);
            full_cache_action_->setChecked(false);
            // The entry only records the choice in full_cache_; no request starts here.
            connect(full_cache_action_, &QAction::toggled, this,
                    [this](bool on) { full_cache_ = on; });
        } else {
            const auto run = item.run;
            QAction* action =
                menu->addAction(ToQString(item.text), this, [this, run] { (this->*run)(); });
            // Everything but leaving and the About window asks the server or
            // touches the datasets.
            if (run != &OrvaneUI::finemondo && run != &OrvaneUI::about) {
                server_actions_.push_back(action);
            }
        }
    }
}

namespace {

// Every tab of a notebook stays in sight on a narrow screen: tabs shrink, and a
// title that no longer fits is shortened, with the whole title as its tool tip,
// rather than tabs hiding behind scroll arrows.
void KeepTabsInSight(QTabWidget* notebook) {
    notebook->setUsesScrollButtons(false);
    notebook->setElideMode(Qt::ElideRight);
    // The small text font lets about twelve titles share a 1024-pixel width.
    notebook->tabBar()->setFont(LookFont(FontRole::SmallText));
    notebook->tabBar()->setExpanding(false);
}

}  // namespace

void OrvaneUI::BuildPages() {
    KeepTabsInSight(pages_);
    // The path of open notebooks, from pages_ down to the one that receives the next page.
    std::vector<QTabWidget*> notebooks{pages_};
    std::size_t time_chart = 0;
    std::size_t pie_chart = 0;
    for (const PageSpec& page : MainWindowPages()) {
        // Cuts the path back to the parent of this page. After a notebook at depth 0 the path
        // holds two entries: a page at depth 1 keeps both and lands in that notebook, while a page
        // at depth 0 shrinks the path to pages_. A page may lie only one level deeper than the
        // notebook before it, since resize would otherwise fill the gap with null parents.
        notebooks.resize(page.depth + 1);
        QTabWidget* parent = notebooks.back();
        QWidget* content = nullptr;
        switch (page.kind) {
            case PageKind::Notebook: {
                auto* notebook = new QTabWidget(parent);
                notebook->setDocumentMode(true);
                KeepTabsInSight(notebook);
                // Only notebooks extend the path, so the pages that follow one level deeper go
                // into this one.
                notebooks.push_back(notebook);
                content = notebook;
                break;
            }
            case PageKind::TimeChart:
                // Charts are numbered in page order, separately for each kind. The array must have
                // a slot for each such page, and reordering the pages changes which index belongs
                // to which chart.
                content = time_charts_[time_chart++] = new QFrame(parent);
                break;
            case PageKind::PieChart:
                content = pie_charts_[pie_chart++] = new QFrame(parent);
                break;
            default:
                content = BuildPage(page);
                break;
        }
        if (page.kind == PageKind::TimeChart || page.kind == PageKind::PieChart) {
            // The frame gets an empty layout without margins, so a chart added to it can fill the
            // whole tab.
            auto* chart_layout = new QVBoxLayout(content);
            chart_layout->setContentsMargins(0, 0, 0, 0);
        }
        // "&" would mark a shortcut letter in a tab title.
        const int tab =
            parent->addTab(content, ToQString(page.title).replace(u'&', QStringLiteral("&&")));
        // The tool tip takes the title as it is, because the doubled "&" is meant for tab titles
        // only.
        parent->setTabToolTip(tab, ToQString(page.title));
    }
}

// Makes the content of the pages that BuildPages does not build itself. The parent pages_ is
// provisional, as addTab moves the widget into its own notebook. An unlisted kind gets an empty
// widget rather than null, so the tab still appears and the numbering of the tabs holds.
QWidget* OrvaneUI::BuildPage(const PageSpec& page) {
    switch (page.kind) {
        case PageKind::Infrastructure:
            return BuildInfrastructurePage();
        case PageKind::Statistics:
            return BuildStatisticsPage();
        case PageKind::FlowMatrix:
            flow_matrix_ = new GridAdapter(pages_, FlowMatrixColumns());
            return flow_matrix_;
        case PageKind::List: {
            auto* holder = new QWidget(pages_);
            auto* layout = new QVBoxLayout(holder);
            layout->setContentsMargins(0, 0, 0, 0);
            // page.list serves as an index here, while the finished widget is stored under
            // definition.id. The two agree only as long as the table of lists is in the order of
            // ListId.
            const ListSpec& definition = MainWindowLists()[static_cast<std::size_t>(page.list)];
            ListOptions options;
            options.background = kListBackground;
            options.height = 20;
            auto* list = new MultiListbox(holder, definition.columns, {}, options);
            list->setObjectName(ToQString(definition.name));
            list->setProperty("command", ToQString(definition.command));
            // A list whose definition has no command gets no handler, so it only displays its
            // rows.
            if (!definition.command.empty()) {
                list->SetCommand([this, command = definition.command] { RunListCommand(command); });
            }
            lists_[static_cast<std::size_t>(definition.id)] = list;
            layout->addWidget(list);
            return holder;
        }
        default:
            return new QWidget(pages_);
    }
}

QWidget* OrvaneUI::BuildInfrastructurePage() {
    auto* page = new QWidget(pages_);
    auto* layout = new QVBoxLayout(page);

    auto* server = Group("Orvane server", page);
    auto* grid = new QGridLayout(server);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(1);
    int row = 0;
    // Adds one value label for each row to info_values_. SetInfo and Info index that vector by
    // InfoField, so the rows must come in the order of the enumeration and the page must be built
    // only once.
    for (const InfoRow& info : InfrastructureRows()) {
        grid->addWidget(SmallLabel(ToQString(info.caption), FontRole::SmallLabel, server), row, 0);
        QLabel* value = SmallLabel(QString(), FontRole::SmallText, server);
        grid->addWidget(value, row, 1);
        info_values_.push_back(value);
        ++row;
    }
    grid->setColumnStretch(1, 1);
    layout->addWidget(server);

    auto* exporters = Group("Active IP Flow Exporters (Netflow/IPFIX Sources)", page);
    auto* exporters_layout = new QVBoxLayout(exporters);
    const ListSpec& definition =
        MainWindowLists()[static_cast<std::size_t>(ListId::active_exporters_list)];
    ListOptions options;
    options.background = kListBackground;
    options.height = 20;
    auto* list = new MultiListbox(exporters, definition.columns, {}, options);
    list->setObjectName(ToQString(definition.name));
    list->setProperty("command", ToQString(definition.command));
    // Set without a test for an empty command, unlike in BuildPage, so this list's definition is
    // expected to have one.
    list->SetCommand([this, command = definition.command] { RunListCommand(command); });
    lists_[static_cast<std::size_t>(definition.id)] = list;
    exporters_layout->addWidget(list);
    layout->addWidget(exporters, 1);
    return page;
}

QWidget* OrvaneUI::BuildStatisticsPage() {
    auto* scroll = new QScrollArea(pages_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(scroll);
    auto* layout = new QVBoxLayout(page);
    QGroupBox* group = nullptr;
    QGridLayout* grid = nullptr;
    std::string_view current;
    int row = 0;
    for (const StatisticsRow& stat : StatisticsRows()) {
        // Starts a new box when the group name changes, so the rows of one group must be adjacent
        // in the table.
        if (group == nullptr || stat.group != current) {
            group = Group(stat.group, page);
            grid = new QGridLayout(group);
            grid->setHorizontalSpacing(24);
            grid->setVerticalSpacing(1);
            // Captions stand in column 0 and values from column 1 on, so a row with three values
            // fills columns 1 to 3 and column 4 takes the spare width.
            grid->setColumnStretch(4, 1);
            layout->addWidget(group);
            current = stat.group;
            // The grid row starts again in each box, whereas statistics_values_ goes on counting
            // across the groups. With two groups of five rows, the first row of the second box is
            // grid row 0 but statistics row 5.
            row = 0;
        }
        grid->addWidget(SmallLabel(ToQString(stat.caption), FontRole::SmallLabel, group), row, 0);
        std::vector<QLabel*> values;
        for (int i = 0; i < stat.values; ++i) {
            QLabel* value = SmallLabel(QString(), FontRole::SmallText, group);
            grid->addWidget(value, row, 1 + i);
            values.push_back(value);
        }
        // One entry for each table row, even one without values, so the index stays equal to the
        // row number that SetStatistics and Statistics take.
        statistics_values_.push_back(std::move(values));
        ++row;
    }
    layout->addStretch(1);
    scroll->setWidget(page);
    return scroll;
}

// The labels take copies and do not follow later changes, so this must run again whenever
// session_, info_ or configuration_ is replaced.
void OrvaneUI::ShowServerValues() {
    SetInfo(InfoField::User, session_.user);
    SetInfo(InfoField::ServerIP, session_.server);
    SetInfo(InfoField::ServerPort, PortText(session_.port));
    SetInfo(InfoField::Hardware, info_.hardware);
    SetInfo(InfoField::CpuCores, info_.cores);
    SetInfo(InfoField::OperatingSystem, info_.opsys);
    SetInfo(InfoField::Release, info_.release);
    SetInfo(InfoField::SoftwareVersion, configuration_.version);
    SetInfo(InfoField::SoftwareBuild, configuration_.build);
    SetInfo(InfoField::DaemonStarted, configuration_.daemon_started);
    SetInfo(InfoField::DataCollectionStarted, info_.data_from);
}

void OrvaneUI::SetStatusText(const QString& text) {
    status_->setText(text);
    emit StatusChanged(text);
}

QString OrvaneUI::StatusText() const {
    return status_->text();
}

void OrvaneUI::SetInfo(InfoField field, const QString& text) {
    info_values_[static_cast<std::size_t>(field)]->setText(text);
}

QString OrvaneUI::Info(InfoField field) const {
    return info_values_[static_cast<std::size_t>(field)]->text();
}

void OrvaneUI::SetStatistics(std::size_t row, const QStringList& texts) {
    // at() throws std::out_of_range for a row beyond the table.
    auto& values = statistics_values_.at(row);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Labels without a text are blanked and surplus texts are dropped: two texts for a row of
        // three labels leave the third one empty, with no old value left standing.
        values[i]->setText(i < static_cast<std::size_t>(texts.size()) ? texts[i] : QString());
    }
}

QStringList OrvaneUI::Statistics(std::size_t row) const {
    QStringList texts;
    for (const QLabel* value : statistics_values_.at(row)) {
        texts << value->text();
    }
    return texts;
}

QString OrvaneUI::SessionStatusText(const QString& format) const {
    // One call with all the arguments fills the places in a single pass, so a user name that
    // contains "%2" is shown as typed. Chained calls would replace it with the next value.
    return format.arg(session_.user, session_.server, QString::number(session_.port), info_.opsys,
                      info_.hardware, info_.cores) +
           u' ' + info_.release + u' ' + info_.threading;
}

void OrvaneUI::RunListCommand(std::string_view command) {
    // The signal goes out even while an operation runs; only the drill-down is then skipped.
    emit ListCommandRun(ToQString(command));
    // A drill-down may ask the server, and reads datasets a refresh replaces.
    if (Busy()) {
        return;
    }
    RunDrillDown(*this, command);
}

std::optional<LoginResult> OrvaneUI::LoginWindow() {
    LoginDialog window(this, LoginDialog::Kind::Connect, resource_folder_);
    window.exec();
    // Any way out of the dialog other than Login gives nullopt, and the caller then leaves the
    // session as it was.
    if (window.choice() != LoginDialog::Choice::Login) {
        return std::nullopt;
    }
    return window.Result();
}

void OrvaneUI::ConnectToServer() {
    const auto typed = LoginWindow();
    if (!typed) {
        return;
    }
    // A port that is not a whole number from 1 to 65535 cannot name a server.
    const auto port = ParsePort(typed->port);
    if (!port) {
        DialogWindow(kConnectFailed + BadPortCause(typed->port), this);
        return;
    }
    session_ = {typed->user, typed->password, typed->server, *port};
    SetCurrentCredentials(session_.user, session_.password, session_.server, session_.port);
    {
        // The inner block gives the operation back before RefreshData is called, so the refresh
        // does not start while this one is still held.
        ServerOperation operation;
        if (!operation) {
            return;
        }
        QString cause;
        // Run hands back the result itself, so session_ and cause can be captured by reference:
        // both outlive the request.
        const auto info = operation.Run([&] { return RequestServerInfo(session_, &cause); });
        if (!info) {
            // The new values stay the session's, the views keep what they show.
            DialogWindow(kConnectFailed + cause, this);
            return;
        }
        info_ = *info;
        // Asked for only once the server info has arrived, so an unreachable server costs one
        // failed request, not two.
        configuration_ = operation.Run([this] { return RequestServerConfiguration(session_); });
    }
    ShowServerValues();
    RefreshData();
}

void OrvaneUI::aggiorna() {
    RefreshData();
}

void OrvaneUI::about() {
    AboutDialogWindow(resource_folder_, this);
}

void OrvaneUI::finemondo() {
    close();
    exit_app();
}

}  // namespace orvaneui
