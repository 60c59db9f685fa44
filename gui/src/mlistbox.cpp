/*
 * Shows rows of cells in a list of several columns that is sorted by clicking a header. A frame
 * widget offers the list's operations and turns them into calls on a table model, which holds the
 * rows, and on a table view, which draws them and turns keys and mouse presses back into calls on
 * the frame. The model can hold rows it has not yet announced to the view, so code that turns a
 * row number into a model index flushes them first. Each row carries an order number, from which
 * the order before sorting is put back.
 */
#include "orvaneui/mlistbox.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTableView>
#include <QToolTip>

#include <algorithm>
#include <iterator>
#include <numeric>
#include <utility>

namespace orvaneui {

namespace {

// How many rows, from the top, a column's width is fitted to.
constexpr int kMeasuredRows = 64;
// Room either side of a cell's text.
constexpr int kCellMargin = 4;
// A column grows for its content up to this many average characters.
constexpr int kWidestColumnChars = 48;

// The width each column needs for its header (with room for the sort marker) and
// the first rows' texts, bounded.
std::vector<int> ColumnNeeds(const MultiListbox* list, const QFont& cells, const QFont& headers) {
    const QFontMetrics cell_metrics(cells);
    const QFontMetrics header_metrics(headers);
    // With an average character of 7 pixels, content stops widening a column at 48 * 7 = 336
    // pixels. The bound applies to the content alone, so a longer header still gets its full
    // width.
    const int widest = cell_metrics.averageCharWidth() * kWidestColumnChars;
    const MultiListModel* model = list->Model();
    // With no rows the inner loop does not run and content stays 0, so the header alone sets the
    // width.
    const int rows = std::min(model->Size(), kMeasuredRows);
    std::vector<int> needs;
    for (int c = 0; c < model->columnCount(); ++c) {
        int content = 0;
        for (int r = 0; r < rows; ++r) {
            content =
                std::max(content, cell_metrics.horizontalAdvance(CellText(model->CellAt(r, c))));
        }
        const QString title = ToQString(list->columns()[c].title);
        // The marker is measured even for an unsorted column, so the column need not grow when a
        // click puts a marker before its title.
        const int header =
            header_metrics.horizontalAdvance(QStringLiteral("[+] ") + title) + 4 * kCellMargin;
        needs.push_back(std::max(header, std::min(content + 2 * kCellMargin + 2, widest)));
    }
    return needs;
}

// One view for all columns. Selection, keys and the middle-button drag follow the
// list's own rules rather than the view's defaults.
class ListView : public QTableView {
  public:
    ListView(MultiListbox* list, std::vector<int> weights)
        : QTableView(list), list_(list), weights_(std::move(weights)) {
        connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int, int, int) {
            // FitColumns changes sections through resizeSection, which emits this same signal at
            // once. Without the flag the list's first own fit would count as the user's and stop
            // all later ones.
            if (!fitting_) {
                user_sized_ = true;  // the user dragged a border: keep their widths
            }
        });
    }

    QSize sizeHint() const override {
        const QSize base = QTableView::sizeHint();
        // Asks for a height that shows one page of rows: ten rows of 18 pixels, a 24-pixel header
        // and a frame of 1 pixel on both edges give 180 + 24 + 2 = 206.
        const int rows_height = verticalHeader()->defaultSectionSize() * list_->PageRows();
        return {base.width(),
                horizontalHeader()->sizeHint().height() + rows_height + 2 * frameWidth()};
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QTableView::resizeEvent(event);
        FitColumns();
    }

    void showEvent(QShowEvent* event) override {
        QTableView::showEvent(event);
        FitColumns();
    }

    void keyPressEvent(QKeyEvent* event) override {
        const int rows = list_->size();
        const auto selected = list_->curselection();
        // curselection is sorted, so this is the topmost selected row. With nothing selected,
        // movement counts from row 0, and Down then goes to row 1.
        const int from = selected.empty() ? 0 : selected.front();
        int target = -1;
        switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                // This returns before the test for an empty list, so the command can run with no
                // row selected and has to cope with that.
                list_->RunCommand();
                return;
            case Qt::Key_Up:
                target = from - 1;
                break;
            case Qt::Key_Down:
                target = from + 1;
                break;
            case Qt::Key_PageUp:
                target = from - list_->PageRows();
                break;
            case Qt::Key_PageDown:
                target = from + list_->PageRows();
                break;
            case Qt::Key_Home:
                target = 0;
                break;
            case Qt::Key_End:
                target = rows - 1;
                break;
            default:
                QTableView::keyPressEvent(event);
                return;
        }
        // std::clamp needs a lower bound that is not above the upper one; with no rows the bounds
        // would be 0 and -1.
        if (rows == 0) {
            return;
        }
        // Page Up from row 3 with a page of ten rows gives -7, which becomes row 0.
        target = std::clamp(target, 0, rows - 1);
        // selection_set adds to the selection, so the old row has to be cleared first.
        list_->selection_clear(0, kEnd);
        list_->see(target);
        list_->selection_set(target);
    }

    // The base handler is not called, so the view's own click selection does not run beside
    // SelectNearest. The move, release and double-click handlers keep to the same rule.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            SelectNearest(event->position().toPoint().y());
        } else if (event->button() == Qt::MiddleButton) {
            drag_start_y_ = event->position().toPoint().y();
            // Each later move is worked out from these two starting values rather than from the
            // move before it, so rounding to whole rows does not add up during a long drag.
            drag_start_value_ = verticalScrollBar()->value();
        }
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        const int y = event->position().toPoint().y();
        if (event->buttons() & Qt::LeftButton) {
            SelectNearest(y);
        } else if (event->buttons() & Qt::MiddleButton) {
            const int row_height = std::max(1, verticalHeader()->defaultSectionSize());
            // The scroll bar's value counts rows, so the distance is divided by the row height.
            // With rows of 18 pixels, dragging 40 pixels down gives 40 / 18 = 2 and scrolls back
            // two rows, so the content follows the pointer. The bar itself bounds the value.
            verticalScrollBar()->setValue(drag_start_value_ - (y - drag_start_y_) / row_height);
        }
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }

    // Qt sends this event in place of the second press, so the row under the pointer is selected
    // here before the command runs on it.
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            SelectNearest(event->position().toPoint().y());
            list_->RunCommand();
        }
        event->accept();
    }

  private:
    void SelectNearest(int y) {
        const int rows = list_->size();
        if (rows == 0) {
            return;
        }
        int row = rowAt(y);
        // rowAt gives -1 where no row lies. A point below the last row then means the last row,
        // and one above the viewport means the top visible row, so a drag past the edge still
        // selects something.
        if (row < 0) {
            row = y < 0 ? rowAt(0) : rows - 1;
            row = std::max(row, 0);
        }
        setFocus(Qt::MouseFocusReason);
        list_->selection_clear(0, kEnd);
        list_->selection_set(row);
        list_->see(row);
    }

    // Each column is as wide as its header and the rows shown first need (up to a
    // bound); the room left over is shared by the declared widths. When the needs
    // exceed the width, the list scrolls sideways. A user's own widths are kept.
    void FitColumns() {
        // user_sized_ is not cleared again, so one dragged border ends the fitting for as long as
        // the view lives.
        if (user_sized_ || weights_.empty()) {
            return;
        }
        const int available = viewport()->width();
        const int total = std::accumulate(weights_.begin(), weights_.end(), 0);
        // The total is a divisor below, so declared widths that add up to zero must stop here, as
        // must a viewport that has no width yet.
        if (available <= 0 || total <= 0) {
            return;
        }
        const std::vector<int> needs = ColumnNeeds(list_, font(), horizontalHeader()->font());
        const int needed = std::accumulate(needs.begin(), needs.end(), 0);
        // For a viewport of 400, needs of 100 and 60 and declared widths of 3 and 1, the spare
        // room is 240. The columns get 100 + 180 = 280 and 60 + 60 = 120.
        const int spare = std::max(available - needed, 0);
        fitting_ = true;
        int used = 0;
        for (std::size_t i = 0; i < weights_.size(); ++i) {
            const bool last = i + 1 == weights_.size();
            // The product is formed in long long so that a large declared width cannot overflow
            // int. The division rounds down: three equal weights sharing 100 spare pixels get 33
            // each.
            int width =
                needs[i] + static_cast<int>(static_cast<long long>(spare) * weights_[i] / total);
            // The last column also takes the pixels lost to rounding, 34 rather than 33 in that
            // case, so no gap is left at the right. Without spare room it keeps its own need.
            if (last && spare > 0) {
                width = std::max(available - used, needs[i]);
            }
            horizontalHeader()->resizeSection(static_cast<int>(i), width);
            used += width;
        }
        fitting_ = false;
    }

    // Shows a cell's whole text where its column cuts it.
    bool viewportEvent(QEvent* event) override {
        if (event->type() == QEvent::ToolTip) {
            const auto* help = static_cast<QHelpEvent*>(event);
            const QString tip = list_->ToolTipAt(help->pos());
            if (tip.isEmpty()) {
                // Removes a tip that may still be showing for a cell visited before.
                QToolTip::hideText();
                event->ignore();
            } else {
                // Given the cell's rectangle, Qt hides the tip once the pointer leaves that cell.
                QToolTip::showText(help->globalPos(), tip, this, visualRect(indexAt(help->pos())));
            }
            return true;
        }
        return QTableView::viewportEvent(event);
    }

  public:
    // Refits when the first rows of a fill arrive. A list not on the screen
    // (most are on pages not shown) is fitted when it is shown: a refresh
    // fills about a hundred lists, and measuring every one held the window
    // thread for a noticeable time.
    void RowsArrived(int first) {
        // Rows past the measured ones cannot change a column's width, so a long fill does not
        // measure again for each later batch.
        if (first < kMeasuredRows && isVisible()) {
            FitColumns();
        }
    }

  private:
    MultiListbox* list_;
    std::vector<int> weights_;
    bool fitting_ = false;
    bool user_sized_ = false;
    int drag_start_y_ = 0;
    int drag_start_value_ = 0;
};

std::vector<QString> TitlesOf(std::span<const ListColumn> columns) {
    std::vector<QString> titles;
    for (const ListColumn& column : columns) {
        titles.push_back(ToQString(column.title));
    }
    return titles;
}

}  // namespace

// ---- MultiListModel ----

MultiListModel::MultiListModel(std::vector<QString> titles, QObject* parent)
    : QAbstractTableModel(parent), titles_(std::move(titles)) {}

int MultiListModel::rowCount(const QModelIndex& parent) const {
    // Counts the announced rows, not the stored ones: Qt requires that a view learns of new rows
    // through beginInsertRows and endInsertRows before the count grows. A valid parent is a cell,
    // and cells have no children in a flat table.
    return parent.isValid() ? 0 : static_cast<int>(announced_);
}

int MultiListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(titles_.size());
}

QVariant MultiListModel::data(const QModelIndex& index, int role) const {
    // A view asks for many roles per cell; only these two unpack it.
    if ((role != Qt::DisplayRole && role != Qt::TextAlignmentRole) ||
        !checkIndex(index, CheckIndexOption::IndexIsValid)) {
        return {};
    }
    const Cell cell = CellAt(index.row(), index.column());
    switch (role) {
        case Qt::DisplayRole:
            return CellText(cell);
        case Qt::TextAlignmentRole:
            // Numbers line up by their last digit.
            return IsNumber(cell) ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                  : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return {};
    }
}

QVariant MultiListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
        section >= columnCount()) {
        return {};
    }
    return titles_[section];
}

// Values beyond the last column are never shown.
MultiListModel::Entry MultiListModel::MakeEntry(const Row& row) {
    // The number follows the time of arrival, not the position, so a row put in the middle ranks
    // after the rows already there until RememberDisplayOrder renumbers them.
    return Entry(row, next_order_++);
}

void MultiListModel::Insert(int position, std::span<const Row> rows) {
    // Afterwards announced_ equals rows_.size(), so rowCount() below is also the end of the
    // vector. This holds even when there is nothing to insert.
    Flush();
    if (rows.empty()) {
        return;
    }
    // A negative position, or one past the end, appends.
    const int at = position < 0 ? rowCount() : std::min(position, rowCount());
    std::vector<Entry> entries;
    entries.reserve(rows.size());
    for (const Row& row : rows) {
        entries.push_back(MakeEntry(row));
    }
    // Qt takes the first and last new row, both included: three rows at position 2 are announced
    // as 2 to 4.
    beginInsertRows({}, at, at + static_cast<int>(rows.size()) - 1);
    rows_.insert(rows_.begin() + at, std::make_move_iterator(entries.begin()),
                 std::make_move_iterator(entries.end()));
    // This must change before endInsertRows, whose signal makes the view and the column fitting
    // read the new row count.
    announced_ = rows_.size();
    endInsertRows();
}

void MultiListModel::Adopt(std::vector<Entry> entries) {
    Flush();
    if (entries.empty()) {
        return;
    }
    const int at = rowCount();
    beginInsertRows({}, at, at + static_cast<int>(entries.size()) - 1);
    for (Entry& entry : entries) {
        // Entries can arrive with numbers given by another model. Fresh ones keep them unique here
        // and in the order of their arrival.
        entry.order = next_order_++;
    }
    if (rows_.empty()) {
        // Into an empty model the whole vector is taken over, with no move per row.
        rows_ = std::move(entries);
    } else {
        std::move(entries.begin(), entries.end(), std::back_inserter(rows_));
    }
    announced_ = rows_.size();
    endInsertRows();
}

std::vector<MultiListModel::Entry> MultiListModel::Release() {
    beginResetModel();
    // Rows not yet announced go along too, since the reset covers them. A Flush still queued then
    // finds both counts at 0 and does nothing.
    std::vector<Entry> released = std::exchange(rows_, {});
    announced_ = 0;
    next_order_ = 0;
    endResetModel();
    return released;
}

void MultiListModel::Append(const Row& row) {
    rows_.push_back(MakeEntry(row));
    // One queued Flush serves all the rows appended before the event loop runs it. With 1 row
    // announced and 99 appended in a loop, the views hear once, of rows 1 to 99.
    if (!flush_queued_) {
        flush_queued_ = true;
        QMetaObject::invokeMethod(this, &MultiListModel::Flush, Qt::QueuedConnection);
    }
}

void MultiListModel::Flush() {
    // Cleared even when Flush is called directly, so the next Append queues a new call. The older
    // queued call may still arrive; it announces whatever is waiting, or returns below.
    flush_queued_ = false;
    if (announced_ == rows_.size()) {
        return;
    }
    beginInsertRows({}, static_cast<int>(announced_), static_cast<int>(rows_.size()) - 1);
    announced_ = rows_.size();
    endInsertRows();
}

// Removes first to last, both included. Neither is checked against the row count here, so the
// caller must pass existing rows; MultiListbox::erase clamps them beforehand.
void MultiListModel::Erase(int first, int last) {
    Flush();
    if (first > last) {
        return;
    }
    beginRemoveRows({}, first, last);
    rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
    announced_ = rows_.size();
    endRemoveRows();
}

void MultiListModel::Clear() {
    beginResetModel();
    rows_.clear();
    announced_ = 0;
    next_order_ = 0;
    endResetModel();
}

// The column is not checked here and must be a valid one. An unchanged title sends no signal,
// which spares the header a repaint for the columns a sort does not touch.
void MultiListModel::SetTitle(int column, QString title) {
    if (titles_[column] == title) {
        return;
    }
    titles_[column] = std::move(title);
    emit headerDataChanged(Qt::Horizontal, column, column);
}

// Makes the order now shown the one that RestoreInsertionOrder returns to, by numbering the rows
// from 0. Later rows go on from the next number.
void MultiListModel::RememberDisplayOrder() {
    Flush();
    std::uint64_t order = 0;
    for (Entry& entry : rows_) {
        entry.order = order++;
    }
    next_order_ = order;
}

void MultiListModel::SortByColumn(int column, bool descending) {
    beginResetModel();
    // The reset makes the views read everything again, so waiting rows are announced here without
    // a Flush.
    announced_ = rows_.size();
    // Each row's cell is unpacked once, not at every comparison.
    std::vector<std::pair<Cell, std::size_t>> keys;
    keys.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        keys.emplace_back(rows_[i].cells.At(static_cast<std::size_t>(column)), i);
    }
    // Descending swaps the test instead of reversing the sorted result, so rows with equal cells
    // keep their present order in both directions.
    std::stable_sort(keys.begin(), keys.end(), [descending](const auto& a, const auto& b) {
        const auto order = CompareCells(a.first, b.first);
        return descending ? order > 0 : order < 0;
    });
    std::vector<Entry> sorted;
    sorted.reserve(rows_.size());
    // Cells 3, 1, 2 become the keys (3,0), (1,1), (2,2), which sort to the old positions 1, 2, 0.
    // Each position occurs once, so moving the rows out is sound.
    for (const auto& key : keys) {
        sorted.push_back(std::move(rows_[key.second]));
    }
    rows_ = std::move(sorted);
    endResetModel();
}

void MultiListModel::RestoreInsertionOrder() {
    beginResetModel();
    announced_ = rows_.size();
    // The order numbers are unique, so a sort that is not stable still has one result. Rows added
    // after the numbering have higher numbers and come last.
    std::sort(rows_.begin(), rows_.end(),
              [](const Entry& a, const Entry& b) { return a.order < b.order; });
    endResetModel();
}

// ---- MultiListbox ----

MultiListbox::MultiListbox(QWidget* parent, std::span<const ListColumn> columns, Command command,
                           const ListOptions& options)
    : QFrame(parent),
      columns_(columns.begin(), columns.end()),
      sort_states_(columns.size(), SortState::Ascending),
      command_(std::move(command)),
      options_(options) {
    setFrameShape(QFrame::Panel);
    setFrameShadow(options.relief);
    setLineWidth(options.border_width);
    setFocusPolicy(options.takes_focus ? Qt::StrongFocus : Qt::NoFocus);

    model_ = new MultiListModel(TitlesOf(columns), this);
    std::vector<int> weights;
    for (const ListColumn& column : columns) {
        weights.push_back(column.width);
    }
    view_ = new ListView(this, std::move(weights));
    view_->setModel(model_);
    // Focus given to the frame passes to the view, where the keys are handled.
    setFocusProxy(view_);
    connect(model_, &QAbstractItemModel::rowsInserted, this,
            [view = view_](const QModelIndex&, int first, int) {
                static_cast<ListView*>(view)->RowsArrived(first);
            });
    // Sorting and clearing reset the model instead of inserting rows. Passing 0 counts as a change
    // to the first rows, so the columns are fitted again.
    connect(model_, &QAbstractItemModel::modelReset, this,
            [view = view_] { static_cast<ListView*>(view)->RowsArrived(0); });

    const QFont cell_font = LookFont(FontRole::ListCell);
    const QFont header_font = LookFont(FontRole::ListHeader);
    view_->setFont(cell_font);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setTabKeyNavigation(false);
    view_->setShowGrid(true);
    view_->setWordWrap(false);
    view_->setTextElideMode(Qt::ElideRight);
    // Only when the columns' needs exceed the list's width.
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Makes the scroll bar count rows, which the middle-button drag relies on.
    view_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    view_->setFocusPolicy(options.takes_focus ? Qt::StrongFocus : Qt::NoFocus);

    QPalette palette = view_->palette();
    palette.setColor(QPalette::Base, options.background);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Highlight, kAccent);
    palette.setColor(QPalette::HighlightedText, Qt::black);
    view_->setPalette(palette);

    QHeaderView* vertical = view_->verticalHeader();
    vertical->hide();
    vertical->setSectionResizeMode(QHeaderView::Fixed);
    // Keeps the style's own minimum from raising the row height set next. A font 15 pixels high
    // gives rows of 18.
    vertical->setMinimumSectionSize(1);
    vertical->setDefaultSectionSize(QFontMetrics(cell_font).height() + 3);

    QHeaderView* header = view_->horizontalHeader();
    header->setFont(header_font);
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    // The direction is shown by the marker in the title text instead.
    header->setSortIndicatorShown(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setMinimumSectionSize(12);
    header->setDefaultAlignment(Qt::AlignCenter);
    header->setTextElideMode(Qt::ElideRight);
    connect(header, &QHeaderView::sectionClicked, this, &MultiListbox::SortByColumn);

    // The raised corner above the scroll bar gives the list the keyboard focus.
    auto* corner = new QLabel(view_);
    corner->setFrameStyle(QFrame::Panel | QFrame::Raised);
    corner->setFixedHeight(header->sizeHint().height());
    corner->installEventFilter(this);
    view_->addScrollBarWidget(corner, Qt::AlignTop);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
}

// Gives the text only when it is wider than the cell's room, and an empty string otherwise or
// where there is no cell. A column of 80 pixels leaves room for 80 - 2 * 4 = 72.
QString MultiListbox::ToolTipAt(QPoint position) const {
    const QModelIndex index = view_->indexAt(position);
    const QString text = index.isValid() ? index.data().toString() : QString();
    const int room = view_->visualRect(index).width() - 2 * kCellMargin;
    return !text.isEmpty() && QFontMetrics(view_->font()).horizontalAdvance(text) > room
               ? text
               : QString();
}

bool MultiListbox::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && watched != view_) {
        view_->setFocus(Qt::MouseFocusReason);
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

// Brings a row number into the list: with 5 rows, 9 becomes 4. On an empty list the result is -1
// for kEnd and 0 otherwise, neither of them a row, so callers test size() first.
int MultiListbox::Clamp(int row) const {
    if (row == kEnd) {
        return size() - 1;
    }
    return std::clamp(row, 0, std::max(size() - 1, 0));
}

// A range without a last row means the first row alone.
int MultiListbox::LastIndex(std::optional<int> last, int first) const {
    return last ? Clamp(*last) : first;
}

void MultiListbox::insert(int position, std::span<const Row> rows) {
    model_->Insert(position, rows);
    // A list that now holds a single row has it selected; a first fill of several rows leaves the
    // selection alone.
    if (size() == 1) {
        selection_set(0);
    }
}

void MultiListbox::insert(int position, Row row) {
    // The common fill, one row at a time at the end, reaches the views in batches.
    if ((position == kEnd || position >= model_->Size()) && model_->Size() > 0) {
        model_->Append(std::move(row));
        return;
    }
    insert(position, std::span<const Row>(&row, 1));
}

void MultiListbox::erase(int first, std::optional<int> last) {
    if (size() == 0) {
        return;
    }
    const int from = Clamp(first);
    model_->Erase(from, LastIndex(last, from));
}

Row MultiListbox::get(int row) const {
    if (size() == 0) {
        return {};
    }
    return model_->RowAt(Clamp(row));
}

std::vector<Row> MultiListbox::get(int first, int last) const {
    std::vector<Row> rows;
    if (size() == 0) {
        return rows;
    }
    const int from = Clamp(first);
    const int to = Clamp(last);
    // When from lies after to, the loop does not run and the result is empty.
    for (int row = from; row <= to; ++row) {
        rows.push_back(model_->RowAt(row));
    }
    return rows;
}

void MultiListbox::removeall() {
    model_->Clear();
    // The next sort must number the new rows afresh, or it would go by an order taken for rows
    // that are gone.
    order_remembered_ = false;
}

std::vector<MultiListModel::Entry> MultiListbox::TakeAll() {
    order_remembered_ = false;
    return model_->Release();
}

void MultiListbox::AdoptRows(std::vector<MultiListModel::Entry> entries) {
    // Read before Adopt, which changes the size. Only a list that was empty gets its first row
    // selected; otherwise the present selection stays.
    const bool was_empty = model_->Size() == 0;
    model_->Adopt(std::move(entries));
    if (was_empty && size() > 0) {
        selection_set(0);
    }
}

std::size_t MultiListbox::ColumnCount() const {
    return static_cast<std::size_t>(model_->columnCount());
}

int MultiListbox::size() const {
    return model_->Size();
}

void MultiListbox::see(int row) {
    // The model gives an invalid index for a row it has not announced, and scrolling to that would
    // do nothing.
    model_->Flush();
    if (size() > 0) {
        view_->scrollTo(model_->index(Clamp(row), 0));
    }
}

std::vector<int> MultiListbox::curselection() const {
    std::vector<int> rows;
    for (const QModelIndex& index : view_->selectionModel()->selectedRows()) {
        rows.push_back(index.row());
    }
    // The selection model promises no order, while keyPressEvent takes the first entry as the
    // topmost row.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void MultiListbox::selection_set(int first, std::optional<int> last) {
    model_->Flush();
    if (size() == 0) {
        return;
    }
    const int from = Clamp(first);
    const int to = LastIndex(last, from);
    if (from > to) {
        return;
    }
    const QItemSelection selection(model_->index(from, 0),
                                   model_->index(to, model_->columnCount() - 1));
    // This adds to what is selected: the view's single-selection mode governs user input, not
    // direct calls on the selection model. To have one row only, clear first, as SelectOnly does.
    view_->selectionModel()->select(selection,
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // NoUpdate moves the current cell without touching the selection just made.
    view_->selectionModel()->setCurrentIndex(model_->index(from, 0), QItemSelectionModel::NoUpdate);
}

void MultiListbox::selection_clear(int first, std::optional<int> last) {
    model_->Flush();
    if (size() == 0) {
        return;
    }
    const int from = Clamp(first);
    const int to = LastIndex(last, from);
    if (from > to) {
        return;
    }
    const QItemSelection selection(model_->index(from, 0),
                                   model_->index(to, model_->columnCount() - 1));
    view_->selectionModel()->select(selection,
                                    QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
}

void MultiListbox::selection_anchor(int row) {
    model_->Flush();
    if (size() > 0) {
        view_->selectionModel()->setCurrentIndex(model_->index(Clamp(row), 0),
                                                 QItemSelectionModel::NoUpdate);
    }
}

bool MultiListbox::selection_includes(int row) const {
    // A row still waiting to be announced is unknown to the selection model, so it is flushed
    // before the bounds are tested.
    model_->Flush();
    return row >= 0 && row < size() && view_->selectionModel()->isRowSelected(row, {});
}

void MultiListbox::SelectOnly(int row) {
    view_->selectionModel()->clearSelection();
    selection_set(row);
}

void MultiListbox::SortByColumn(int column) {
    if (size() == 0 || column < 0 || column >= static_cast<int>(columns_.size())) {
        return;
    }
    // Done once, before the first sort. Repeating it after a sort would record the sorted order as
    // the one to return to.
    if (!order_remembered_) {
        model_->RememberDisplayOrder();
        order_remembered_ = true;
    }
    // Takes the marker off whichever column had it, so at most one header shows one.
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        model_->SetTitle(static_cast<int>(i), ToQString(columns_[i].title));
    }
    const QString title = ToQString(columns_[column].title);
    // Holds what the next click on this column will do, not how the list is sorted now. Clicks go
    // through ascending, descending and insertion order, and each column keeps its own place in
    // that cycle while others are clicked.
    SortState& state = sort_states_[column];
    switch (state) {
        case SortState::Ascending:
            model_->SetTitle(column, QStringLiteral("[+] ") + title);
            model_->SortByColumn(column, false);
            state = SortState::Descending;
            break;
        case SortState::Descending:
            model_->SetTitle(column, QStringLiteral("[-] ") + title);
            model_->SortByColumn(column, true);
            state = SortState::InsertionOrder;
            break;
        case SortState::InsertionOrder:
            // No title is set here, because the loop above has already removed the marker.
            model_->RestoreInsertionOrder();
            state = SortState::Ascending;
            break;
    }
    // The rows were put back from the top: the first is selected and in view.
    SelectOnly(0);
    view_->scrollToTop();
}

QString MultiListbox::HeaderTitle(int column) const {
    return model_->Title(column);
}

void MultiListbox::RunCommand() {
    // A list made without a command ignores Enter and double clicks here.
    if (command_) {
        command_();
    }
}

}  // namespace orvaneui
