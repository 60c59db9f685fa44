// Display components of the client's windows. SelectableLabel: copyable read-only
// one-line text used for every value in the detail windows. PieChart: a pie of
// named amounts with a computed legend. PlotData: the 24-hour history charts with
// their navigation toolbar.
#pragma once

#include <orvanenet/session.h>

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QLineEdit>
#include <QPointF>
#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QToolBar;
class QAction;

namespace orvaneui {

class SelectableLabel : public QLineEdit {
    Q_OBJECT
  public:
    // An invalid colour takes the parent's background / black text.
    SelectableLabel(QWidget* parent, const QString& text, const QFont& font,
                    const QColor& foreground = Qt::black, const QColor& background = {});

    // Puts the whole text and a final line feed on the clipboard.
    void CopyAll() const;

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

// ---- pie charts ----
// (amount, name) pairs, in no particular order.
using PieSeries = std::vector<std::pair<std::int64_t, QString>>;

struct PieSlices {
    std::vector<std::int64_t> amounts;  // kept, largest first
    std::vector<QString> names;
    std::vector<QString> legend;  // "WEB (1.5 MBytes ) 45.2%"
};
// The slices a pie keeps: pairs sorted by amount then name, both descending; those
// whose share of the whole is at least `min_share` percent; legend texts from the
// kept total.
PieSlices ComputePieSlices(PieSeries pairs, bool bytes, double min_share);
// Pairs sorted largest first (equal amounts by name, descending).
void SortLargestFirst(PieSeries& pairs);

// The colour of the index-th slice of a pie; no two slices of a pie share one.
QColor SliceColour(std::size_t index);
// Slices with a smaller share (percent of the drawn pie) carry no label of their
// own; the legend names them.
inline constexpr double kLabelledShare = 5;
// What a pie without slices shows.
inline const QString kNoPieData = QStringLiteral("No data");

class ChartView;
class CustomToolbar;

class PieChart : public QWidget {
    Q_OBJECT
  public:
    // Builds the chart into `frame` (appended to its layout) and draws it.
    PieChart(QWidget* frame, PieSeries pairs, const QString& title, bool bytes, bool toolbar = true,
             double size = 1, double min_share = 2);
    ~PieChart() override;

    void setData(PieSeries pairs, const QString& title);
    void update();
    void destroy();

    // Begins a drawing of `pairs` in a chart of its own, not shown, replacing one
    // begun before. PrepareStep draws it and then sizes it as the view will (the
    // legend's and labels' texts are measured then), a piece per call of some
    // milliseconds, true once only showing it is left; showing it then costs
    // next to nothing.
    void Prepare(PieSeries pairs, const QString& title);
    bool PrepareStep();
    // Shows the prepared drawing (finishing it first), with the title it was
    // prepared with, when it was made from `pairs`; false, and the prepared
    // drawing dropped, otherwise.
    bool ShowPrepared(const PieSeries& pairs);

    const PieSlices& Slices() const { return slices_; }
    QString Title() const { return title_; }

    // What is drawn, slice by slice.
    struct DrawnSlice {
        QString label;
        bool label_shown;
        QColor colour;
    };
    std::vector<DrawnSlice> Drawn() const;
    // True when the pie has no slice and shows the "No data" text instead.
    bool ShowsNoData() const;

  private:
    struct Drawing;
    struct Prepared;
    PieSlices slices_;
    QString title_;
    bool bytes_;
    double min_share_;
    std::unique_ptr<Drawing> drawing_;
    std::unique_ptr<Prepared> prepared_;
};

// ---- 24-hour history charts ----
// The history's series: one list per counter (by its field name) plus "total
// flows" and each "bytes_" counter in kilobytes ("kbytes_" + category) and
// megabytes ("mbytes_" + category), aligned with the time axis.
struct HistorySeries {
    std::vector<QDateTime> times;
    std::map<std::string, std::vector<double>, std::less<>> values;

    bool operator==(const HistorySeries&) const = default;
};
// Samples whose timestamp is "Never" or unreadable are left out. nullopt when the
// header lacks "snapshot_data" with "dateTime".
std::optional<HistorySeries> ParseHistory(const orvanenet::Reply& history);

// "Traffic Type: <label> Time: <dd/MM/yyyy HH:mm> Value: <value>"
QString HoverText(const QString& label, const QDateTime& time, double value);

class PlotData : public QWidget {
    Q_OBJECT
  public:
    // kind: "flows", "mbytes", "packets", "security" or "hostrel_combined"; any
    // other draws the flows chart.
    PlotData(QWidget* frame, const orvanenet::Reply& history, const QString& kind);
    // The same with the history read already (ParseHistory), drawn by BuildStep.
    PlotData(QWidget* frame, HistorySeries history, const QString& kind);
    ~PlotData() override;

    // Re-reads the history; false when it is unusable (the chart keeps its data).
    bool setData(const orvanenet::Reply& history);
    void setData(HistorySeries history);
    // Rebuilds the chart from the current lists.
    void update();
    void destroy();

    QString Title() const;
    CustomToolbar* Toolbar() const;
    const HistorySeries& Series() const { return series_; }
    // The hover message for a pointer at `position` in the chart view's
    // coordinates; empty when no line is within 5 points.
    QString HoverMessageAt(QPointF position) const;
    QWidget* View() const;

    // Builds the chart anew a piece (about a millisecond) at a time; true once
    // the new drawing has replaced the old one. update() does it in one go.
    // A drawing begun by PrepareStep for the same series is carried on.
    bool BuildStep();
    // Builds the new drawing without showing it; true once only showing it
    // is left to BuildStep. setData with another series drops it.
    bool PrepareStep();

  private:
    struct Drawing;
    struct Pending;
    void Build();
    HistorySeries series_;
    QString kind_;
    std::unique_ptr<Drawing> drawing_;
    std::unique_ptr<Pending> pending_;
};

// Home, Back, Forward, Pan, Zoom and Save over one chart view, and the message
// area the hover text goes to.
class CustomToolbar : public QWidget {
    Q_OBJECT
  public:
    CustomToolbar(ChartView* view, QWidget* parent);

    void SetMessage(const QString& text);
    QString Message() const;
    QToolBar* Bar() const { return bar_; }

  private:
    ChartView* view_;
    QToolBar* bar_;
    QLabel* message_;
};

}  // namespace orvaneui
