// The host window and the relation window of one address.
#pragma once

#include <orvaneui/detail_window.h>

#include <orvanenet/records.h>
#include <orvanenet/session.h>

#include <array>
#include <memory>
#include <optional>

class QLabel;
class QPlainTextEdit;

namespace orvaneui {

class MultiListbox;
class PieChart;

// A host record and the reply it lives in.
struct HostRecord {
    orvanenet::Reply reply;
    orvanenet::Record record;
};

// The first record of the host cache (family 6: the IPv6 cache, any other value
// the IPv4 one) whose address is `address`; else the server's single-address
// reply, asked with the current login. nullopt when neither has it.
std::optional<HostRecord> FindHost(const QString& address, const orvanenet::Reply& cache,
                                   int family);

// Values derived from a host record.
std::int64_t HostTotalBytes(const orvanenet::Record& host);
std::int64_t HostTotalPackets(const orvanenet::Record& host);
std::int64_t HostTotalRelations(const orvanenet::Record& host);

class HostDetailInfo : public DetailWindow {
    Q_OBJECT
  public:
    // nullptr when the host is found neither in the cache nor at the server.
    static std::unique_ptr<HostDetailInfo> Create(const QString& address,
                                                  const orvanenet::Reply& cache, int family);
    HostDetailInfo(const QString& address, const orvanenet::Reply& cache, int family,
                   const HostRecord& host);
    ~HostDetailInfo() override;

    QLabel* NameLabel() const { return name_; }
    QPlainTextEdit* WhoisText() const { return whois_; }
    // The application and protocol pies; nullptr once released.
    PieChart* ApplicationChart() const { return charts_[0]; }
    PieChart* ProtocolChart() const { return charts_[1]; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QWidget* BuildApplicationTab(const orvanenet::Record& host);
    QWidget* BuildProtocolTab(const orvanenet::Record& host);
    QWidget* BuildFlagsTab(const orvanenet::Record& host);
    QWidget* BuildGeoTab(const orvanenet::Record& host);
    QWidget* BuildWhoisTab();

    QString address_;
    orvanenet::Reply cache_;
    int family_;
    QLabel* name_ = nullptr;
    QPlainTextEdit* whois_ = nullptr;
    std::array<PieChart*, 2> charts_{};
};

class RelationDetailInfo : public DetailWindow {
    Q_OBJECT
  public:
    // nullptr when the host is found neither in the cache nor at the server.
    static std::unique_ptr<RelationDetailInfo> Create(const QString& address,
                                                      const orvanenet::Reply& cache, int family);
    RelationDetailInfo(const QString& address, const orvanenet::Reply& cache, int family,
                       const HostRecord& host);

    static constexpr int kTabs = 5;
    MultiListbox* List(int tab) const { return lists_[tab]; }

    // A double-click on a cell: the host window for the cell's address.
    void HostClick(const QString& cell_text);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void FillRelations();

    QString address_;
    orvanenet::Reply cache_;
    int family_;
    std::array<MultiListbox*, kTabs> lists_{};
};

// The host window for the address with the cache of `family`.
void ShowHostInfo(const QString& address, const orvanenet::Reply& cache4,
                  const orvanenet::Reply& cache6, int family);
void ShowRelationInfo(const QString& address, const orvanenet::Reply& cache, int family);

}  // namespace orvaneui
