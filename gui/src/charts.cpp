// The pie and 24-hour history charts, drawn with Qt Charts, and their navigation
// toolbar.
#include "orvaneui/Graph.h"
#include "orvaneui/commonUI.h"

#include <orvanenet/format.h>
#include <orvanenet/records.h>
#include <orvanenet/vocabulary.h>

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QFileDialog>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPainter>
#include <QPieSeries>
#include <QPieSlice>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace orvaneui {

namespace {

const QColor kChartBackground{220, 218, 213};

// The chart palette.
namespace palette {
const QColor Web{0, 0, 248}, Social{73, 73, 232}, Mail{147, 90, 0}, Database{255, 255, 255},
    Automation{110, 135, 132}, Auth{11, 232, 27}, Storage{95, 63, 6}, Print{60, 60, 60},
    Gaming{221, 239, 121}, Trading{35, 157, 23}, Media{234, 255, 0}, SysOps{255, 0, 0},
    Mgmt{220, 83, 0}, NetOps{23, 72, 180}, VPN{79, 37, 215}, Tunnel{52, 41, 90},
    Layer2{243, 160, 219}, Unwanted{0, 0, 0};
}  // namespace palette

// The slice colours, one after another: ten strong ones, then their light
// companions, so a pie of up to twenty slices repeats no colour.
const QColor kSliceCycle[] = {{31, 119, 180},  {255, 127, 14},  {44, 160, 44},   {214, 39, 40},
                              {148, 103, 189}, {140, 86, 75},   {227, 119, 194}, {127, 127, 127},
                              {188, 189, 34},  {23, 190, 207},  {174, 199, 232}, {255, 187, 120},
                              {152, 223, 138}, {255, 152, 150}, {197, 176, 213}, {196, 156, 148},
                              {247, 182, 210}, {199, 199, 199}, {219, 219, 141}, {158, 218, 229}};

QString OneDecimal(double value) {
    return QString::number(value, 'f', 1);
}

}  // namespace

// ---- pie slices ----
QColor SliceColour(std::size_t index) {
    // The table serves indexes 0 to 19. Index 20 is step 0 and gets hue 15, index 21 gets 152 and
    // index 22 gets 290; saturation and brightness also change with the index, so neighbouring
    // slices differ in more than hue.
    if (index < std::size(kSliceCycle)) {
        return kSliceCycle[index];
    }
    // Beyond the table: hues a golden angle apart, never the same twice in a pie.
    const auto step = static_cast<double>(index - std::size(kSliceCycle));
    const int hue = static_cast<int>(std::fmod(15.0 + step * 137.508, 360.0));
    return QColor::fromHsv(hue, 150 + static_cast<int>(index % 3) * 40,
                           170 + static_cast<int>(index % 2) * 50);
}

// Orders by amount, then by name in descending order, so "b" comes before "a" when the amounts are
// equal. The tie-break makes the order independent of the input order, and with it the colours,
// which follow the slice index.
void SortLargestFirst(PieSeries& pairs) {
    std::ranges::sort(pairs, [](const auto& a, const auto& b) {
        if (a.first != b.first) {
            return a.first > b.first;
        }
        return a.second > b.second;
    });
}

// Filters on the share of the full total, but writes legend percentages that refer to the kept
// slices, so those add up to about 100. With amounts 60, 38 and 2 and a min_share of 5, the 2 is
// dropped and the legend shows 61.2% and 38.8%, taken from 98. The pairs come in by value, so
// sorting leaves the caller's list as it was.
PieSlices ComputePieSlices(PieSeries pairs, bool bytes, double min_share) {
    SortLargestFirst(pairs);
    double total = 0;
    for (const auto& pair : pairs) {
        total += static_cast<double>(pair.first);
    }
    PieSlices slices;
    // Empty input and all-zero amounts end here, before the first division by the total. Callers
    // take an empty result as "no data".
    if (total <= 0) {
        return slices;
    }
    double kept_total = 0;
    for (const auto& [amount, name] : pairs) {
        if (static_cast<double>(amount) * 100.0 / total >= min_share) {
            slices.amounts.push_back(amount);
            slices.names.push_back(name);
            kept_total += static_cast<double>(amount);
        }
    }
    // A second pass is needed because kept_total is final only after the filter has seen each
    // pair. If the filter kept nothing, this loop does not run and nothing is divided by zero.
    for (std::size_t i = 0; i < slices.amounts.size(); ++i) {
        const std::int64_t amount = slices.amounts[i];
        const QString shown =
            bytes ? ToQString(orvanenet::size_format(amount)) : QString::number(amount);
        slices.legend.push_back(
            slices.names[i] + QStringLiteral(" (") + shown + QStringLiteral(" ) ") +
            OneDecimal(static_cast<double>(amount) * 100.0 / kept_total) + u'%');
    }
    return slices;
}

// ---- the chart view with view history, pan and zoom ----
class ChartView : public QChartView {
  public:
    enum class Mode { None, Pan, Zoom };

    ChartView(QChart* chart, QWidget* parent) : QChartView(chart, parent) {
        setRenderHint(QPainter::Antialiasing);
        setMouseTracking(true);
        setBackgroundBrush(kChartBackground);
    }

    // Called with the pointer position in view coordinates on each mouse move, also during a pan.
    // It relies on the mouse tracking switched on in the constructor; without that, moves would
    // arrive only while a button is held.
    std::function<void(QPointF)> on_hover;

    // Drawn across the middle of the view, over an empty chart.
    void SetEmptyText(const QString& text) {
        empty_text_ = text;
        viewport()->update();
    }
    const QString& EmptyText() const { return empty_text_; }

    Mode CurrentMode() const { return mode_; }
    void SetMode(Mode mode) {
        // Asking for the mode that is already active switches it off, which lets a toolbar button
        // work as a toggle. Callers have to read CurrentMode afterwards to learn the outcome.
        mode_ = mode_ == mode ? Mode::None : mode;
        setRubberBand(mode_ == Mode::Zoom ? QChartView::RectangleRubberBand
                                          : QChartView::NoRubberBand);
    }

    // Returns to the first recorded view and forgets the later ones, so Forward has nothing to go
    // to afterwards. Back, in contrast, moves the index and keeps the later views.
    void Home() {
        if (!views_.empty()) {
            Apply(views_.front());
            views_.resize(1);
            current_ = 0;
        }
    }
    void Back() {
        if (current_ > 0) {
            Apply(views_[--current_]);
        }
    }
    void Forward() {
        if (current_ + 1 < views_.size()) {
            Apply(views_[++current_]);
        }
    }
    // Remembers the current axis ranges as the newest view.
    void PushView() {
        // A chart without value axes, such as a pie, yields no ranges. Its history stays empty,
        // and Home, Back and Forward then do nothing.
        const auto ranges = Ranges();
        if (!ranges) {
            return;
        }
        // A new view replaces whatever could still be reached with Forward. With four views and
        // current_ at 1, the list is cut to two and the new view becomes index 2.
        if (!views_.empty()) {
            views_.resize(current_ + 1);
        }
        views_.push_back(*ranges);
        current_ = views_.size() - 1;
    }

  protected:
    void drawForeground(QPainter* painter, const QRectF& rect) override {
        QChartView::drawForeground(painter, rect);
        if (!empty_text_.isEmpty()) {
            // The painter is shared with the rest of the view's drawing, so font and pen are put
            // back after the text.
            painter->save();
            painter->setFont(LookFont(FontRole::Label));
            painter->setPen(kDisabledText);
            painter->drawText(sceneRect(), Qt::AlignCenter, empty_text_);
            painter->restore();
        }
    }

    void mousePressEvent(QMouseEvent* event) override {
        // The press that starts a pan is kept from the base class, and the moves and the release
        // of that drag are handled here as well, so QChartView sees none of it.
        if (mode_ == Mode::Pan && event->button() == Qt::LeftButton) {
            last_ = event->position();
            panning_ = true;
            return;
        }
        QChartView::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (panning_) {
            const QPointF delta = event->position() - last_;
            // The chart has to follow the pointer. Dragging 10 pixels to the right moves the
            // visible range 10 pixels to the left, hence the minus on x. On y the sign stays, as
            // the view counts downwards and scroll counts upwards.
            chart()->scroll(-delta.x(), delta.y());
            last_ = event->position();
        } else {
            QChartView::mouseMoveEvent(event);
        }
        if (on_hover) {
            on_hover(event->position());
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (panning_) {
            // One drag becomes one entry in the history, recorded at its end and not for each
            // move.
            panning_ = false;
            PushView();
            return;
        }
        // The base class applies the rubber band rectangle on release. It has to run first, or
        // PushView would record the ranges from before the zoom.
        QChartView::mouseReleaseEvent(event);
        if (mode_ == Mode::Zoom) {
            PushView();
        }
    }

  private:
    struct View {
        qreal x_min, x_max, y_min, y_max;
    };
    // Reads the first horizontal and the first vertical axis, and gives nothing unless both are
    // value axes. In the history chart the first horizontal axis is the one the series are
    // attached to, because PrepareStep adds it before the label axis.
    std::optional<View> Ranges() const {
        const auto x = chart()->axes(Qt::Horizontal);
        const auto y = chart()->axes(Qt::Vertical);
        if (x.isEmpty() || y.isEmpty()) {
            return std::nullopt;
        }
        auto* xa = qobject_cast<QValueAxis*>(x.front());
        auto* ya = qobject_cast<QValueAxis*>(y.front());
        if (xa == nullptr || ya == nullptr) {
            return std::nullopt;
        }
        return View{xa->min(), xa->max(), ya->min(), ya->max()};
    }
    // Sets the same first axes that Ranges reads. The label axis of the history chart is not
    // touched here; it follows through the rangeChanged connection made in PrepareStep.
    void Apply(const View& view) {
        const auto x = chart()->axes(Qt::Horizontal);
        const auto y = chart()->axes(Qt::Vertical);
        if (!x.isEmpty() && !y.isEmpty()) {
            x.front()->setRange(view.x_min, view.x_max);
            y.front()->setRange(view.y_min, view.y_max);
        }
    }

    QString empty_text_;
    Mode mode_ = Mode::None;
    bool panning_ = false;
    // Pointer position at the last pan step; each move scrolls by the distance from here and then
    // updates it.
    QPointF last_;
    std::vector<View> views_;
    // Index in views_ of the view on display. It has a meaning only while views_ is not empty, and
    // it stays below its size: Home sets it to 0 and PushView to the last entry.
    std::size_t current_ = 0;
};

// ---- toolbar ----
CustomToolbar::CustomToolbar(ChartView* view, QWidget* parent)
    : QWidget(parent), view_(view), bar_(new QToolBar(this)), message_(new QLabel(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar_);
    layout->addWidget(message_, 1);
    message_->setFont(LookFont(FontRole::SmallText));
    QStyle* style = this->style();
    // Adds a button and connects it if a function is given. Pan and Zoom pass an empty one,
    // because their handler needs both actions and can be built only once these exist.
    const auto add = [this](const QIcon& icon, const QString& text, const QString& tip,
                            std::function<void()> run) {
        QAction* action = bar_->addAction(icon, text);
        action->setToolTip(tip);
        if (run) {
            connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
        }
        return action;
    };
    add(style->standardIcon(QStyle::SP_DirHomeIcon), QStringLiteral("Home"),
        QStringLiteral("Reset original view"), [this] { view_->Home(); });
    add(style->standardIcon(QStyle::SP_ArrowBack), QStringLiteral("Back"),
        QStringLiteral("Back to previous view"), [this] { view_->Back(); });
    add(style->standardIcon(QStyle::SP_ArrowForward), QStringLiteral("Forward"),
        QStringLiteral("Forward to next view"), [this] { view_->Forward(); });
    bar_->addSeparator();
    QAction* pan = add(style->standardIcon(QStyle::SP_TitleBarShadeButton), QStringLiteral("Pan"),
                       QStringLiteral("Pan axes with left mouse button, zoom with right"), {});
    QAction* zoom = add(style->standardIcon(QStyle::SP_FileDialogContentsView),
                        QStringLiteral("Zoom"), QStringLiteral("Zoom to rectangle"), {});
    pan->setCheckable(true);
    zoom->setCheckable(true);
    // The mode is read back from the view, since pressing the active button turns it off. Setting
    // both check marks keeps at most one pressed. setChecked does not emit triggered, so this
    // cannot call itself again.
    const auto toggle = [this, pan, zoom](ChartView::Mode mode) {
        view_->SetMode(mode);
        const ChartView::Mode now = view_->CurrentMode();
        pan->setChecked(now == ChartView::Mode::Pan);
        zoom->setChecked(now == ChartView::Mode::Zoom);
        SetMessage(now == ChartView::Mode::Pan    ? QStringLiteral("Panning")
                   : now == ChartView::Mode::Zoom ? QStringLiteral("Zooming")
                                                  : QString());
    };
    connect(pan, &QAction::triggered, this, [toggle] { toggle(ChartView::Mode::Pan); });
    connect(zoom, &QAction::triggered, this, [toggle] { toggle(ChartView::Mode::Zoom); });
    bar_->addSeparator();
    add(style->standardIcon(QStyle::SP_DialogSaveButton), QStringLiteral("Save"),
        QStringLiteral("Save the figure"), [this] {
            const QString file = QFileDialog::getSaveFileName(
                this, QStringLiteral("Save the figure"), QString(),
                QStringLiteral("PNG image (*.png);;JPEG image (*.jpg);;All Files (*)"));
            // A cancelled file dialog returns an empty name. Otherwise the view is grabbed as it
            // looks now, zoom included and without the toolbar, and the image format follows from
            // the file name's suffix.
            if (!file.isEmpty()) {
                view_->grab().save(file);
            }
        });
}

void CustomToolbar::SetMessage(const QString& text) {
    message_->setText(text);
}

QString CustomToolbar::Message() const {
    return message_->text();
}

// ---- pie chart ----
namespace {

// A pie chart's frame and legend, as every pie shows them.
std::unique_ptr<QChart> NewPieChart() {
    auto chart = std::make_unique<QChart>();
    chart->setBackgroundBrush(kChartBackground);
    chart->setDropShadowEnabled(true);
    chart->legend()->setAlignment(Qt::AlignLeft);
    chart->legend()->setFont(LookFont(FontRole::SmallText));
    chart->legend()->setBackgroundVisible(true);
    chart->legend()->setBrush(QColor(255, 255, 255, 200));
    chart->legend()->setBorderColor(Qt::darkGray);
    return chart;
}

// Both pointers are borrowed: the chart owns the series and deletes them in removeAllSeries. After
// each DrawPie on a chart, the result must replace the earlier pair, which then points to deleted
// objects.
struct PieDrawing {
    QPieSeries* slices = nullptr;
    QPieSeries* inside = nullptr;  // the same wedges, transparent, with the percentages
};

// Draws `pie` into `chart` in place of what it showed.
PieDrawing DrawPie(QChart& chart, const PieSlices& pie, const QString& title, double min_share) {
    chart.removeAllSeries();
    auto* slices = new QPieSeries;
    auto* inside = new QPieSeries;
    // Only kept slices are in pie.amounts, so the shares computed here match the legend's
    // percentages: 60 out of 60 + 38 gives 61.2 in both places.
    double total = 0;
    for (std::int64_t amount : pie.amounts) {
        total += static_cast<double>(amount);
    }
    for (std::size_t i = 0; i < pie.amounts.size(); ++i) {
        const auto amount = static_cast<qreal>(pie.amounts[i]);
        QPieSlice* slice = slices->append(pie.legend[i], amount);
        slice->setBrush(SliceColour(i));
        slice->setPen(QPen(Qt::white, 0.5));
        slice->setExploded(true);
        slice->setExplodeDistanceFactor(0.05);
        const double share = total > 0 ? amount * 100.0 / total : 0;
        // Labels of thin slices would overlap their neighbours'; the legend names them.
        slice->setLabelVisible(share >= kLabelledShare);
        slice->setLabelPosition(QPieSlice::LabelOutside);
        slice->setLabelArmLengthFactor(0.05);
        slice->setLabelFont(LookFont(FontRole::SmallText));
        QPieSlice* overlay =
            inside->append(share < min_share ? QString() : OneDecimal(share) + u'%', amount);
        // The overlay needs the same explode distance as the slice below it, or the percentages
        // would sit off their wedges.
        overlay->setExploded(true);
        overlay->setExplodeDistanceFactor(0.05);
        overlay->setBrush(Qt::transparent);
        overlay->setPen(Qt::NoPen);
        overlay->setLabelVisible(true);
        overlay->setLabelPosition(QPieSlice::LabelInsideHorizontal);
        overlay->setLabelFont(LookFont(FontRole::SmallText));
    }
    // From twelve o'clock, counter-clockwise.
    for (QPieSeries* series : {slices, inside}) {
        series->setPieStartAngle(360);
        series->setPieEndAngle(0);
        series->setPieSize(0.6);
        // The series with the percentages is added second and so lies on top of the coloured one.
        // Angles and size have to be the same for both, as the two are meant to cover each other
        // exactly.
        chart.addSeries(series);
    }
    // Legend markers exist only once a series is in the chart, so they are hidden after the loop.
    // Without this each slice would have a second, colourless legend entry.
    for (QLegendMarker* marker : chart.legend()->markers(inside)) {
        marker->setVisible(false);
    }
    chart.setTitle(title);
    // A pie with nothing to draw says so instead of showing an empty legend box.
    chart.legend()->setVisible(!pie.amounts.empty());
    return {slices, inside};
}

}  // namespace

// What is on screen now. The view owns the chart, and the chart owns the two series; this struct
// merely points to them.
struct PieChart::Drawing : PieDrawing {
    QChart* chart = nullptr;
    ChartView* view = nullptr;
};

// A pie made ready in the background, from Prepare until ShowPrepared either takes it over or
// throws it away. The inherited series pointers stay null until the first step has drawn the
// chart.
struct PieChart::Prepared : PieDrawing {
    PieSeries pairs;  // what it is made from
    PieSlices pie;
    QString title;
    std::unique_ptr<QChart> chart;  // drawn by the first step; then until the view takes it
    bool sized = false;
};

PieChart::PieChart(QWidget* frame, PieSeries pairs, const QString& title, bool bytes, bool toolbar,
                   double size, double min_share)
    : QWidget(frame), bytes_(bytes), min_share_(min_share), drawing_(std::make_unique<Drawing>()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QChart* chart = NewPieChart().release();  // the view takes it
    drawing_->chart = chart;
    drawing_->view = new ChartView(chart, this);
    // The size is in inches: 5 at 96 dots per inch gives a minimum of 480 by 480 pixels.
    const int side = static_cast<int>(size * logicalDpiX());
    drawing_->view->setMinimumSize(side, side);
    layout->addWidget(drawing_->view, 1);
    if (toolbar) {
        layout->addWidget(new CustomToolbar(drawing_->view, this));
    }
    // A frame without a layout is given one; a frame that has one gets the pie added to it. The
    // frame must not be null.
    if (frame->layout() == nullptr) {
        new QVBoxLayout(frame);
    }
    frame->layout()->addWidget(this);
    setData(std::move(pairs), title);
    update();
}

PieChart::~PieChart() = default;

// Computes the slices and stores them, but leaves the screen alone until update() draws them. This
// update() is the class's own redraw and hides QWidget::update, which would merely schedule a
// repaint.
void PieChart::setData(PieSeries pairs, const QString& title) {
    slices_ = ComputePieSlices(std::move(pairs), bytes_, min_share_);
    title_ = title;
}

void PieChart::update() {
    // The cast limits the assignment to the two series pointers, so chart and view in the drawing
    // keep their values. The old pointers died inside DrawPie and have to be replaced here.
    static_cast<PieDrawing&>(*drawing_) = DrawPie(*drawing_->chart, slices_, title_, min_share_);
    drawing_->view->SetEmptyText(slices_.amounts.empty() ? kNoPieData : QString());
    drawing_->view->update();
}

// Starts a preparation and drops an earlier one that was not shown. The slices are computed from a
// copy before the pairs are moved into place, because ShowPrepared later compares against the
// pairs as they were given.
void PieChart::Prepare(PieSeries pairs, const QString& title) {
    prepared_ = std::make_unique<Prepared>();
    prepared_->pie = ComputePieSlices(pairs, bytes_, min_share_);
    prepared_->pairs = std::move(pairs);
    prepared_->title = title;
}

// Does one piece of work and returns true when none is left. The first call draws the chart and
// returns false, the second sizes it and returns true, and further calls return true at once.
// Without a preparation there is nothing to do, which also counts as finished.
bool PieChart::PrepareStep() {
    if (!prepared_) {
        return true;
    }
    Prepared& prepared = *prepared_;
    if (!prepared.chart) {
        prepared.chart = NewPieChart();
        static_cast<PieDrawing&>(prepared) =
            DrawPie(*prepared.chart, prepared.pie, prepared.title, min_share_);
        return false;
    }
    if (!prepared.sized) {
        prepared.chart->resize(drawing_->view->size());
        prepared.sized = true;
    }
    return true;
}

// Puts the prepared chart on screen if it was made from the same pairs. Otherwise the preparation
// is discarded and false is returned with the old pie still showing, so the caller has to use
// setData and update() instead. The title is not compared; the one given to Prepare is used.
bool PieChart::ShowPrepared(const PieSeries& pairs) {
    if (!prepared_ || prepared_->pairs != pairs) {
        prepared_.reset();
        return false;
    }
    // Finishes whatever steps are left. Called straight after Prepare, the loop draws in its first
    // round, sizes in its second and ends; after a complete preparation it ends at the first
    // check.
    while (!PrepareStep()) {
    }
    const std::unique_ptr<Prepared> prepared = std::move(prepared_);
    // The view lets go of the chart it showed.
    const std::unique_ptr<QChart> shown(drawing_->chart);
    // The pointer is stored before release() empties the owner. setChart hands the previous chart
    // back to the caller, and the local owner above deletes it on return, after the view has
    // stopped using it.
    drawing_->chart = prepared->chart.get();
    drawing_->view->setChart(prepared->chart.release());
    // The old series go with the old chart, so the pointers have to change to the new chart's
    // series; chart and view are not part of this assignment.
    static_cast<PieDrawing&>(*drawing_) = *prepared;
    slices_ = std::move(prepared->pie);
    title_ = std::move(prepared->title);
    drawing_->view->SetEmptyText(slices_.amounts.empty() ? kNoPieData : QString());
    drawing_->view->update();
    return true;
}

std::vector<PieChart::DrawnSlice> PieChart::Drawn() const {
    std::vector<DrawnSlice> drawn;
    if (drawing_->slices != nullptr) {
        for (const QPieSlice* slice : drawing_->slices->slices()) {
            drawn.push_back({slice->label(), slice->isLabelVisible(), slice->brush().color()});
        }
    }
    return drawn;
}

// Both signs must be present, the message across the view and the hidden legend. One alone does
// not count as an empty pie.
bool PieChart::ShowsNoData() const {
    return drawing_->view->EmptyText() == kNoPieData && !drawing_->chart->legend()->isVisible();
}

void PieChart::destroy() {
    // The widget vanishes at once but is deleted when control returns to the event loop, so this
    // may be called from one of its own handlers.
    hide();
    deleteLater();
}

// ---- history ----
namespace {

using orvanenet::vocabulary::kHistoryCategories;
using orvanenet::vocabulary::kHistoryThreats;

// Lists the counters a history record must carry. The two groups are spelled differently: the
// category "web" gives "flows_web", with the unit in front, while a threat "p2p" would give
// "p2pflows", with the unit at the end and no underscore. ParseHistory uses the position in this
// list as index for its counters.
std::vector<std::string> CounterNames() {
    std::vector<std::string> names;
    for (std::string_view c : kHistoryCategories) {
        for (std::string_view unit : {"flows_", "bytes_", "packets_"}) {
            names.push_back(std::string(unit) + std::string(c));
        }
    }
    for (std::string_view t : kHistoryThreats) {
        for (std::string_view unit : {"bytes", "flows", "packets"}) {
            names.push_back(std::string(t) + std::string(unit));
        }
    }
    for (const char* name : {"ipv4_count", "ipv6_count", "rel_count", "fps"}) {
        names.emplace_back(name);
    }
    return names;
}

enum class Marker { X, Plus };

struct Line {
    const char* label;
    // Key into HistorySeries::values. A key that is not there leaves the line without points, yet
    // still in the legend.
    std::string list;
    QColor colour;
    Marker marker;
};

// Joins the unit prefix and the category name to form the list's key, so "mbytes_" and "web"
// become "mbytes_web". The middle strings of the table therefore have to be spelled as in the
// history's categories, while the first ones are display names and free to change.
std::vector<Line> CategoryLines(const std::string& prefix) {
    using namespace palette;
    const std::tuple<const char*, const char*, QColor, Marker> kLines[] = {
        {"Web", "web", Web, Marker::X},
        {"Social", "social", Social, Marker::Plus},
        {"Mail", "mail", Mail, Marker::X},
        {"Database", "database", Database, Marker::Plus},
        {"Automation", "automation", Automation, Marker::Plus},
        {"Auth", "authentication", Auth, Marker::X},
        {"Storage", "data_storage", Storage, Marker::Plus},
        {"Print", "printing", Print, Marker::X},
        {"Gaming", "gaming", Gaming, Marker::Plus},
        {"Trading", "trading", Trading, Marker::X},
        {"Media", "voice_video", Media, Marker::Plus},
        {"SysOps", "systems_operation", SysOps, Marker::X},
        {"Mgmt", "management", Mgmt, Marker::Plus},
        {"NetOps", "network_operation", NetOps, Marker::X},
        {"VPN", "vpn", VPN, Marker::Plus},
        {"Tunnel", "network_tunnel", Tunnel, Marker::X},
        {"Layer 2", "l2", Layer2, Marker::Plus},
        {"Unwanted", "unwanted", Unwanted, Marker::X},
    };
    std::vector<Line> lines;
    for (const auto& [label, category, colour, marker] : kLines) {
        lines.push_back({label, prefix + category, colour, marker});
    }
    return lines;
}

struct KindSpec {
    QString title;
    QString y_label;
    std::vector<Line> lines;
};

// Chooses titles and lines for a chart. A kind that matches none of the tests falls through to the
// flows chart at the end, so a misspelled kind shows flows and raises no error.
KindSpec Kind(const QString& kind) {
    using namespace palette;
    if (kind == u"mbytes") {
        return {QStringLiteral("Traffic MBytes distribution over last 24h"),
                QStringLiteral("MBytes"), CategoryLines("mbytes_")};
    }
    if (kind == u"packets") {
        return {QStringLiteral("Traffic Packets distribution over last 24h"),
                QStringLiteral("Packets"), CategoryLines("packets_")};
    }
    if (kind == u"hostrel_combined") {
        return {QStringLiteral("Network activity over last 24h"),
                QStringLiteral("Count"),
                {{"New IPv4 Hosts", "ipv4_count", Web, Marker::X},
                 {"New IPv6 Hosts", "ipv6_count", Trading, Marker::Plus},
                 {"New Relations", "rel_count", SysOps, Marker::X},
                 {"Average FPS", "fps", VPN, Marker::X},
                 {"Total Flows", "total flows", Automation, Marker::X}}};
    }
    if (kind == u"security") {
        return {QStringLiteral("Major Threats over last 24h"),
                QStringLiteral("Flows"),
                {{"P2P Flows", "p2pflows", Web, Marker::X},
                 {"IRC Flows", "ircflows", Trading, Marker::Plus},
                 {"TOR Flows", "torflows", Automation, Marker::X},
                 {"Scan Flows", "scanflows", SysOps, Marker::X},
                 {"Flood Flows", "floodflows", Unwanted, Marker::X},
                 {"Bad IP Flows", "badipflows", Auth, Marker::X},
                 {"Bogon Flows", "bogonflows", Print, Marker::X},
                 {"Unallowed SNMP Flows", "unallowedsnmpflows", Trading, Marker::X},
                 {"Unallowed Tunnel Flows", "unallowedtunflows", Tunnel, Marker::X},
                 {"Unallowed VPN Flows", "unallowedvpnflows", VPN, Marker::X},
                 {"Out of Policy BGP Flows", "unallowedbgpflows", Media, Marker::X},
                 {"Out of Policy NTP Flows", "unallowedntpflows", Layer2, Marker::X},
                 {"Out of Policy DNS Flows", "unalloweddnsflows", Automation, Marker::X},
                 {"Risk Flows", "riskyflows", Mail, Marker::X},
                 {"ClearText Flows", "cleartextflows", Social, Marker::X},
                 {"Authentications", "packets_authentication", Auth, Marker::X}}};
    }
    return {QStringLiteral("Traffic Flows distribution over last 24h"), QStringLiteral("Flows"),
            CategoryLines("flows_")};
}

// Half-hour ticks per label: 4 times 1800 seconds is two hours, which leaves 12 labels for the 48
// ticks of a day.
constexpr int kLabelEvery = 4;

QImage MarkerImage(Marker marker, const QColor& colour) {
    QImage image(9, 9, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before the strokes are drawn.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // A white mark would vanish on the background; outline it.
    painter.setPen(QPen(colour == Qt::white ? QColor(Qt::gray) : colour, 1.6));
    if (marker == Marker::X) {
        painter.drawLine(QPointF(1, 1), QPointF(8, 8));
        painter.drawLine(QPointF(1, 8), QPointF(8, 1));
    } else {
        painter.drawLine(QPointF(4.5, 0.5), QPointF(4.5, 8.5));
        painter.drawLine(QPointF(0.5, 4.5), QPointF(8.5, 4.5));
    }
    return image;
}

// Projects p onto the line through a and b and clamps the result to the segment; length is the
// squared length. For a = (0,0) and b = (10,0), p = (3,4) gives t = 0.3 and distance 4, while p =
// (13,4) gives 1.3, clamped to 1, and distance 5 from b. If a equals b, it is the distance to that
// point.
double DistanceToSegment(QPointF p, QPointF a, QPointF b) {
    const QPointF ab = b - a;
    const double length = QPointF::dotProduct(ab, ab);
    double t = length > 0 ? QPointF::dotProduct(p - a, ab) / length : 0;
    t = std::clamp(t, 0.0, 1.0);
    const QPointF nearest = a + t * ab;
    return std::hypot(p.x() - nearest.x(), p.y() - nearest.y());
}

}  // namespace

// Turns a reply into parallel lists, one value per entry of times in each. Nothing is returned if
// the header lacks "dateTime"; a good header without usable samples returns lists that are all
// empty. A sample is skipped as a whole if its timestamp is absent, "Never" or unreadable, or if a
// counter is missing, as a gap in one list would shift its later values against the times.
std::optional<HistorySeries> ParseHistory(const orvanenet::Reply& reply) {
    const auto history = orvanenet::ReadHistory(reply);
    if (!history.header || !history.header->is_object() ||
        (*history.header)["dateTime"].error() != simdjson::SUCCESS) {
        return std::nullopt;
    }
    static const std::vector<std::string> names = CounterNames();
    HistorySeries series;
    for (const std::string& name : names) {
        // Indexing creates an empty list under the name, so each key can be found even when no
        // sample follows.
        series.values[name];
    }
    for (std::string_view c : kHistoryCategories) {
        series.values["kbytes_" + std::string(c)];
        series.values["mbytes_" + std::string(c)];
    }
    series.values["total flows"];
    std::vector<std::int64_t> counters(names.size());
    for (std::size_t k = 0; k < history.samples.size(); ++k) {
        const auto record = history.samples.At(k);
        if (!record) {
            continue;
        }
        const auto timestamp = record->Shown("timestamp");
        if (!timestamp || *timestamp == "Never") {
            continue;
        }
        const auto when = dateFromString(ToQString(*timestamp));
        if (!when) {
            continue;
        }
        // All counters are read before anything is stored. The loop stops at the first missing
        // one, and the sample is then dropped without having touched the lists.
        bool complete = true;
        for (std::size_t i = 0; i < names.size() && complete; ++i) {
            const auto value = record->Number(names[i]);
            complete = value.has_value();
            counters[i] = complete ? *value : 0;
        }
        if (!complete) {
            continue;
        }
        series.times.push_back(*when);
        double total_flows = 0;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto value = static_cast<double>(counters[i]);
            series.values[names[i]].push_back(value);
            const std::string& name = names[i];
            // Only the per-category counters start with "flows_". Threat counters such as
            // "p2pflows" carry the unit at the end and stay out of the total.
            if (name.starts_with("flows_")) {
                total_flows += value;
            } else if (name.starts_with("bytes_")) {
                // Cuts off the six characters of "bytes_", so "bytes_web" also feeds "kbytes_web"
                // and "mbytes_web". A value of 3145728 is stored there as 3072 and 3.
                const std::string category = name.substr(6);
                series.values["kbytes_" + category].push_back(value / 1024.0);
                series.values["mbytes_" + category].push_back(value / 1048576.0);
            }
        }
        series.values["total flows"].push_back(total_flows);
    }
    return series;
}

// The value is printed with Qt's default of six significant digits, so 1234567 appears as
// 1.23457e+06.
QString HoverText(const QString& label, const QDateTime& time, double value) {
    return QStringLiteral("Traffic Type: ") + label + QStringLiteral(" Time: ") +
           time.toString(QStringLiteral("dd/MM/yyyy HH:mm")) + QStringLiteral(" Value: ") +
           QString::number(value);
}

// The finished drawing on screen. The other pointers refer to objects below holder, so deleting
// holder ends them all, and BuildStep then has to set each one anew.
struct PlotData::Drawing {
    QWidget* holder = nullptr;  // everything of one build
    QChart* chart = nullptr;
    ChartView* view = nullptr;
    CustomToolbar* toolbar = nullptr;
    std::vector<std::pair<QString, QLineSeries*>> lines;  // in drawing order
};

// A drawing being built, a piece at a time.
struct PlotData::Pending {
    KindSpec definition;
    std::unique_ptr<QChart> chart;  // until the view takes it
    QValueAxis* x_axis = nullptr;
    QValueAxis* y_axis = nullptr;
    // Index of the next entry in definition.lines to be drawn; once it reaches the size, the view
    // is built.
    std::size_t next_line = 0;
    // Largest value met so far over all lines; it sets the upper end of the y axis.
    double top = 0;
    std::vector<std::pair<QString, QLineSeries*>> lines;
    // Once every line is in: the hidden view and toolbar, until shown.
    std::unique_ptr<QWidget> holder;
    // The same chart after the view has taken it over, when the owning pointer above is empty.
    QChart* viewed = nullptr;
    ChartView* view = nullptr;
    CustomToolbar* toolbar = nullptr;
};

// Draws at once. If the reply cannot be parsed, the series stay empty and the chart shows its axes
// for the last 24 hours without points.
PlotData::PlotData(QWidget* frame, const orvanenet::Reply& history, const QString& kind)
    : QWidget(frame), kind_(kind), drawing_(std::make_unique<Drawing>()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (frame->layout() == nullptr) {
        new QVBoxLayout(frame);
    }
    frame->layout()->addWidget(this);
    setData(history);
    Build();
}

// Takes parsed data but draws nothing. Until update() or repeated BuildStep calls have finished a
// drawing, View and Toolbar return null and Title an empty string.
PlotData::PlotData(QWidget* frame, HistorySeries history, const QString& kind)
    : QWidget(frame),
      series_(std::move(history)),
      kind_(kind),
      drawing_(std::make_unique<Drawing>()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (frame->layout() == nullptr) {
        new QVBoxLayout(frame);
    }
    frame->layout()->addWidget(this);
}

PlotData::~PlotData() = default;

void PlotData::setData(HistorySeries history) {
    // A drawing in progress holds points of the old data, so it is dropped when the data change
    // and kept when they are equal. The comparison has to come before the move below.
    if (pending_ && history != series_) {
        pending_.reset();
    }
    series_ = std::move(history);
}

bool PlotData::setData(const orvanenet::Reply& history) {
    auto parsed = ParseHistory(history);
    // A reply that cannot be parsed leaves the earlier series and any drawing in progress as they
    // were.
    if (!parsed) {
        return false;
    }
    setData(std::move(*parsed));
    return true;
}

void PlotData::update() {
    Build();
}

void PlotData::destroy() {
    hide();
    deleteLater();
}

QString PlotData::Title() const {
    return drawing_->chart ? drawing_->chart->title() : QString();
}

CustomToolbar* PlotData::Toolbar() const {
    return drawing_->toolbar;
}

QWidget* PlotData::View() const {
    return drawing_->view;
}

// Drops a half-built drawing and builds a new one in a single go. A kind with five lines takes
// seven rounds the first time: the axes, five lines and the view. Replacing a drawing takes an
// eighth, for the sizing.
void PlotData::Build() {
    pending_.reset();
    while (!BuildStep()) {
    }
}

// Advances the build by one step and returns true once the new drawing is on screen. A caller can
// spread the calls over several turns of the event loop, with the old drawing staying visible
// meanwhile. A call after true starts another build.
bool PlotData::BuildStep() {
    if (!PrepareStep()) {
        return false;
    }
    Pending& pending = *pending_;
    // The new drawing replaces the old one only once it is complete.
    if (drawing_->holder != nullptr) {
        layout()->removeWidget(drawing_->holder);
        // Released now, not when some later turn of the event loop gets to it:
        // refreshes run back to back would otherwise keep every old drawing.
        const std::unique_ptr<QWidget> old(drawing_->holder);
    }
    // The holder was created as a child of this widget, so Qt's parent ownership takes over when
    // the smart pointer lets go. It was hidden explicitly and needs show() to appear.
    QWidget* holder = pending.holder.release();
    layout()->addWidget(holder);
    holder->show();
    drawing_->holder = holder;
    drawing_->chart = pending.viewed;
    drawing_->view = pending.view;
    drawing_->toolbar = pending.toolbar;
    drawing_->lines = std::move(pending.lines);
    // The callback is stored in the view, which is a descendant of this widget, so the captured
    // pointer stays valid as long as it can be called. An empty text leaves the last message
    // standing, so it does not flicker away between lines.
    drawing_->view->on_hover = [this](QPointF position) {
        const QString text = HoverMessageAt(position);
        if (!text.isEmpty()) {
            drawing_->toolbar->SetMessage(text);
            drawing_->view->update();
        }
    };
    pending_.reset();
    return true;
}

// Performs the next piece of the build without showing anything: first the chart and its axes,
// then one line per call, then the hidden view with its toolbar, and last the sizing. False means
// that more is left; true means that BuildStep may swap the drawing in.
bool PlotData::PrepareStep() {
    if (!pending_) {
        pending_ = std::make_unique<Pending>();
        Pending& pending = *pending_;
        pending.definition = Kind(kind_);
        auto chart = std::make_unique<QChart>();
        chart->setBackgroundBrush(kChartBackground);
        chart->setPlotAreaBackgroundBrush(kChartBackground);
        chart->setPlotAreaBackgroundVisible(true);
        chart->setTitle(pending.definition.title);
        chart->legend()->setAlignment(Qt::AlignRight);
        chart->legend()->setFont(LookFont(FontRole::SmallText));
        chart->legend()->setBackgroundVisible(true);
        chart->legend()->setBorderColor(Qt::darkGray);

        // Without samples the axis covers the 24 hours up to now. The minimum and maximum are
        // searched for, so the samples need not arrive in order of time.
        QDateTime first = series_.times.empty() ? QDateTime::currentDateTime().addSecs(-24 * 3600)
                                                : *std::ranges::min_element(series_.times);
        QDateTime last = series_.times.empty() ? QDateTime::currentDateTime()
                                               : *std::ranges::max_element(series_.times);
        // A single sample would give an axis of zero width, so the range is extended by half an
        // hour.
        if (first == last) {
            last = last.addSecs(1800);
        }
        // The series run on a time axis with a grid line at minute 0 and 30 of every
        // hour; its labels come from a second axis with one every two hours, as 48
        // labels a day do not fit the width.
        QDateTime tick = first;
        // Finds the first full or half hour within the range. A start at 10:47 is set back to
        // 10:30, which lies before it, and so moves on to 11:00; a start at exactly 10:30 stays.
        tick.setTime(QTime(first.time().hour(), first.time().minute() < 30 ? 0 : 30));
        if (tick < first) {
            tick = tick.addSecs(1800);
        }
        const auto msecs = [](const QDateTime& time) {
            return static_cast<qreal>(time.toMSecsSinceEpoch());
        };
        auto* x_axis = new QValueAxis;
        x_axis->setTickType(QValueAxis::TicksDynamic);
        // The grid is anchored at that tick and not at the first sample, so lines fall on :00 and
        // :30 also after panning or zooming.
        x_axis->setTickAnchor(msecs(tick));
        x_axis->setTickInterval(1800.0 * 1000.0);
        x_axis->setLabelsVisible(false);
        x_axis->setGridLineVisible(true);
        x_axis->setRange(msecs(first), msecs(last));
        auto* x_labels = new QCategoryAxis;
        x_labels->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        // Labels are times of day; the dates they fall on are in the axis title, so
        // the labels stay readable on narrow screens.
        const QString day_format = QStringLiteral("dd/MM/yyyy");
        x_labels->setTitleText(
            first.date() == last.date()
                ? QStringLiteral("Timeframe (%1)").arg(first.toString(day_format))
                : QStringLiteral("Timeframe (%1 %2 to %3 %4)")
                      .arg(first.toString(day_format), first.toString(QStringLiteral("HH:mm")),
                           last.toString(day_format), last.toString(QStringLiteral("HH:mm"))));
        QFont x_font = LookFont(FontRole::SmallText);
        x_font.setPointSize(6);
        x_labels->setLabelsFont(x_font);
        x_labels->setLabelsAngle(-25);
        x_labels->setGridLineVisible(false);
        x_labels->setLineVisible(false);
        // Steps through the half hours and labels each fourth: from 11:00 the labels are 11:00,
        // 13:00, 15:00 and so on. In a range of exactly one day the last tick is 11:00 again, and
        // takes the form with day and month.
        for (int count = 0; tick <= last; tick = tick.addSecs(1800), ++count) {
            if (count % kLabelEvery == 0) {
                // Category labels must be unique: a time seen on two days carries the
                // day's number too.
                QString label = tick.toString(QStringLiteral("HH:mm"));
                if (x_labels->categoriesLabels().contains(label)) {
                    label = tick.toString(QStringLiteral("d/M HH:mm"));
                }
                x_labels->append(label, msecs(tick));
            }
        }
        x_labels->setRange(msecs(first), msecs(last));
        // The series are attached to x_axis, so pan and zoom change that one; this connection
        // makes the labels move along. With x_labels as context object, it ends when the label
        // axis is deleted.
        QObject::connect(x_axis, &QValueAxis::rangeChanged, x_labels,
                         [x_labels](qreal min, qreal max) { x_labels->setRange(min, max); });
        auto* y_axis = new QValueAxis;
        y_axis->setTitleText(pending.definition.y_label);
        QFont y_font = LookFont(FontRole::SmallText);
        y_font.setPointSize(8);
        y_axis->setLabelsFont(y_font);
        y_axis->setGridLineVisible(true);
        // The order counts: ChartView takes the first horizontal axis for its view history, and
        // that must be the one carrying the series. From here on the chart owns all three axes.
        chart->addAxis(x_axis, Qt::AlignBottom);
        chart->addAxis(x_labels, Qt::AlignBottom);
        chart->addAxis(y_axis, Qt::AlignLeft);
        pending.x_axis = x_axis;
        pending.y_axis = y_axis;
        pending.chart = std::move(chart);
        return false;
    }
    Pending& pending = *pending_;
    if (pending.next_line < pending.definition.lines.size()) {
        const Line& line = pending.definition.lines[pending.next_line++];
        auto* series = new QLineSeries;
        series->setName(QString::fromUtf8(line.label));
        series->setPen(QPen(line.colour, 1.5));
        series->setLightMarker(MarkerImage(line.marker, line.colour));
        series->setMarkerSize(9);
        const auto found = series_.values.find(line.list);
        if (found != series_.values.end()) {
            // All points in one call: one by one, each would be announced to
            // the series' listeners.
            QList<QPointF> points;
            points.reserve(static_cast<qsizetype>(series_.times.size()));
            // Bounded by both lists, so a value list shorter than the times is drawn as far as it
            // goes.
            for (std::size_t i = 0; i < series_.times.size() && i < found->second.size(); ++i) {
                points.emplace_back(static_cast<qreal>(series_.times[i].toMSecsSinceEpoch()),
                                    found->second[i]);
                pending.top = std::max(pending.top, found->second[i]);
            }
            series->append(points);
        }
        // A series has to be in the chart before axes can be attached to it.
        pending.chart->addSeries(series);
        series->attachAxis(pending.x_axis);
        series->attachAxis(pending.y_axis);
        pending.lines.emplace_back(series->name(), series);
        return false;
    }
    if (!pending.holder) {
        // Leaves 5 percent of headroom, so a top of 200 gives 210, before the range is widened to
        // round tick values. With no data or only zeros the axis runs from 0 to 1, as a range from
        // 0 to 0 would have no height.
        pending.y_axis->setRange(0, pending.top > 0 ? pending.top * 1.05 : 1);
        pending.y_axis->applyNiceNumbers();
        // Hidden, out of the layout, until BuildStep shows it.
        pending.holder = std::make_unique<QWidget>(this);
        pending.holder->hide();
        auto* holder_layout = new QVBoxLayout(pending.holder.get());
        holder_layout->setContentsMargins(0, 0, 0, 0);
        // Noted down before release() on the next line empties the owning pointer.
        pending.viewed = pending.chart.get();
        pending.view = new ChartView(pending.chart.release(), pending.holder.get());
        pending.view->setMinimumSize(static_cast<int>(12 * 40), static_cast<int>(6 * 40));
        pending.toolbar = new CustomToolbar(pending.view, pending.holder.get());
        holder_layout->addWidget(pending.view, 1);
        holder_layout->addWidget(pending.toolbar);
        // Records the full range as the first view, the one Home returns to. It has to follow the
        // y axis setup above, or Home would restore a range that does not fit the data.
        pending.view->PushView();
        // For a first drawing there is no earlier size to take over, so the preparation is
        // finished. Otherwise one more call does the sizing.
        return drawing_->view == nullptr;
    }
    // Equal sizes mean that the work is already done, so repeated calls cost little. If the
    // visible drawing was resized in between, the next call adapts the hidden one again.
    if (drawing_->view != nullptr && pending.viewed->size() != drawing_->view->size()) {
        // Sized as the drawing it replaces, the chart places its axes and
        // measures its labels now (tens of milliseconds), not once shown.
        pending.holder->resize(drawing_->holder->size());
        pending.view->resize(drawing_->view->size());
        pending.viewed->resize(drawing_->view->size());
    }
    return true;
}

// Describes the line under the pointer, or returns an empty string outside the plot area and more
// than 5 pixels from every line. The search goes on after a hit, so where lines cross, the one
// drawn last wins.
QString PlotData::HoverMessageAt(QPointF position) const {
    QChart* chart = drawing_->chart;
    if (chart == nullptr || !chart->plotArea().contains(position)) {
        return {};
    }
    QString message;
    for (const auto& [label, series] : drawing_->lines) {
        const auto points = series->points();
        for (qsizetype i = 0; i < points.size(); ++i) {
            // Each point is joined to its successor; the last one is paired with itself, which
            // DistanceToSegment treats as a single point. A series with one sample can thus be hit
            // too.
            const QPointF a = chart->mapToPosition(points[i], series);
            const QPointF b =
                i + 1 < points.size() ? chart->mapToPosition(points[i + 1], series) : a;
            if (DistanceToSegment(position, a, b) <= 5.0) {
                // Time and value are taken from the pointer's position and not from the nearest
                // sample, so between two samples the text shows a value in between.
                const QPointF value = chart->mapToValue(position, series);
                message =
                    HoverText(label, QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(value.x())),
                              value.y());
                break;
            }
        }
    }
    return message;
}

}  // namespace orvaneui
