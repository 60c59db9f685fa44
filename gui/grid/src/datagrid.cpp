/*
 * Shows a table of typed cells with sorting, filters, column hiding, clipboard copy, CSV export
 * and a bar chart. Data passes through three layers: the table model holds the cells, the filter
 * model picks and orders the rows, and the view paints them. Row numbers given to the grid's
 * methods are visible ones and must be mapped to the source before a cell is read from the table
 * model. Both the view and the filter model keep track of hidden columns, so the two have to
 * change together. The status line is rebuilt from the row counts after filters or data change.
 */
#include "orvaneui/datagrid.h"

#include <QAction>
#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>

namespace orvaneui {

namespace {

// More bars than this are unreadable; the chart says how many rows it leaves out.
constexpr int kMaxBars = 50;

// Quotes a field when a comma, a quote or a line break would otherwise split it, and doubles the
// quotes inside: 5" pipe becomes "5"" pipe".
QString CsvField(const QString& text) {
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r')) {
        return text;
    }
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

}  // namespace

// ---- DataTableModel ----

void DataTableModel::SetTable(DataTable table) {
    // The reset calls must enclose the assignment: they make the filter model and the view drop
    // the indexes and row mapping they hold for the old table.
    beginResetModel();
    table_ = std::move(table);
    endResetModel();
}

int DataTableModel::rowCount(const QModelIndex& parent) const {
    // Cells have no children, so a valid parent gets 0 rows, as Qt expects of a table.
    return parent.isValid() ? 0 : static_cast<int>(table_.rows.size());
}

int DataTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(table_.columns.size());
}

QVariant DataTableModel::data(const QModelIndex& index, int role) const {
    // checkIndex also refuses rows and columns beyond the table, so CellAt gets a position that
    // exists.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) {
        return {};
    }
    const Cell& cell = CellAt(index.row(), index.column());
    switch (role) {
        case Qt::DisplayRole:
            return CellText(cell);
        case Qt::TextAlignmentRole:
            return IsNumber(cell) ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                  : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return {};
    }
}

QVariant DataTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Vertical) {
        // The filter model asks with the source row, so a row keeps its table number when it is
        // sorted or others are filtered out.
        return section + 1;
    }
    if (section < 0 || section >= columnCount()) {
        return {};
    }
    return table_.columns[section].title;
}

// ---- GridFilterModel ----

GridFilterModel::GridFilterModel(DataTableModel* source, QObject* parent)
    : QSortFilterProxyModel(parent), source_(source) {
    setSourceModel(source);
}

void GridFilterModel::SetQuickFilter(const QString& text) {
    quick_ = text;
    // Re-evaluates which rows pass and leaves the sort order alone.
    invalidateRowsFilter();
}

// Value filters add up: a row has to match each of them, so filtering one column by 3 and then by
// 4 leaves no rows.
void GridFilterModel::AddValueFilter(int column, Cell value) {
    values_.emplace_back(column, std::move(value));
    invalidateRowsFilter();
}

void GridFilterModel::ClearFilters() {
    quick_.clear();
    values_.clear();
    invalidateRowsFilter();
}

void GridFilterModel::SetColumnHidden(int column, bool hidden) {
    if (column < 0) {
        return;
    }
    // Grows on demand: hiding column 4 first makes five entries, and a column past the end counts
    // as visible.
    if (hidden_.size() <= static_cast<std::size_t>(column)) {
        hidden_.resize(column + 1, false);
    }
    hidden_[column] = hidden;
    invalidateRowsFilter();  // the quick filter looks at visible columns only
}

bool GridFilterModel::IsColumnHidden(int column) const {
    return column >= 0 && static_cast<std::size_t>(column) < hidden_.size() && hidden_[column];
}

// A row passes when it equals each filter value and, if a quick filter is set, when the text of at
// least one visible column contains it in either case. Value filters go on applying when their
// column is hidden.
bool GridFilterModel::filterAcceptsRow(int source_row, const QModelIndex&) const {
    for (const auto& [column, value] : values_) {
        // SetTable replaces the model before it clears the filters, so a filter may name a column
        // the new table lacks. Testing that first keeps CellAt within the columns.
        if (column >= source_->columnCount() ||
            CompareCells(source_->CellAt(source_row, column), value) != 0) {
            return false;
        }
    }
    if (quick_.isEmpty()) {
        return true;
    }
    for (int column = 0; column < source_->columnCount(); ++column) {
        if (!IsColumnHidden(column) &&
            CellText(source_->CellAt(source_row, column)).contains(quick_, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

// Qt passes source indexes here, so the cells are read without mapping. Comparing cells instead of
// their text puts 9 before 10.
bool GridFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    return CompareCells(source_->CellAt(left.row(), left.column()),
                        source_->CellAt(right.row(), right.column())) < 0;
}

// ---- DataGrid ----

DataGrid::DataGrid(QWidget* parent) : QWidget(parent) {
    model_ = new DataTableModel(this);
    proxy_ = new GridFilterModel(model_, this);

    auto* toolbar = new QToolBar(this);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    filter_box_ = new QLineEdit(toolbar);
    filter_box_->setPlaceholderText(tr("Quick filter"));
    filter_box_->setClearButtonEnabled(true);
    filter_box_->setMaximumWidth(320);
    toolbar->addWidget(new QLabel(tr("Filter: "), toolbar));
    toolbar->addWidget(filter_box_);
    toolbar->addSeparator();
    columns_button_ = new QToolButton(toolbar);
    columns_button_->setText(tr("Columns"));
    columns_button_->setPopupMode(QToolButton::InstantPopup);
    columns_menu_ = new QMenu(columns_button_);
    columns_button_->setMenu(columns_menu_);
    toolbar->addWidget(columns_button_);
    toolbar->addAction(tr("Clear filters"), this, &DataGrid::ClearFilters);
    toolbar->addAction(tr("Export CSV..."), this, &DataGrid::AskExportCsv);

    view_ = new QTableView(this);
    view_->setModel(proxy_);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setSelectionBehavior(QAbstractItemView::SelectItems);
    // Enabling sorting sorts at once by the header's current column, so the reset to -1 has to
    // come after it.
    view_->setSortingEnabled(true);
    view_->sortByColumn(-1, Qt::AscendingOrder);  // rows start in table order
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    // A fixed row height spares the view from measuring rows, which matters with long tables.
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 6);
    view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // Limits how many rows are measured when SetTable fits columns to their contents, so a long
    // table gets its widths from a sample.
    view_->horizontalHeader()->setResizeContentsPrecision(200);
    view_->horizontalHeader()->setStretchLastSection(true);

    status_ = new QLabel(this);
    status_->setFrameShape(QFrame::StyledPanel);
    status_->setFrameShadow(QFrame::Sunken);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(toolbar);
    layout->addWidget(view_, 1);
    layout->addWidget(status_);

    // Connected after the widgets are built because UpdateStatus writes to status_. The filter
    // model's signals refresh the counts when rows appear, vanish or are reset.
    connect(filter_box_, &QLineEdit::textChanged, this, &DataGrid::SetQuickFilter);
    connect(view_, &QTableView::customContextMenuRequested, this, &DataGrid::ShowCellMenu);
    connect(proxy_, &QAbstractItemModel::rowsInserted, this, &DataGrid::UpdateStatus);
    connect(proxy_, &QAbstractItemModel::rowsRemoved, this, &DataGrid::UpdateStatus);
    connect(proxy_, &QAbstractItemModel::modelReset, this, &DataGrid::UpdateStatus);
    connect(proxy_, &QAbstractItemModel::layoutChanged, this, &DataGrid::UpdateStatus);
    UpdateStatus();
}

// A table with the same titles and types leaves the filters and hidden columns untouched; with
// different columns the filters are dropped, all columns are shown and the menu is rebuilt.
void DataGrid::SetTable(DataTable table) {
    // Has to be worked out before the table is moved into the model, which overwrites the columns
    // compared here.
    const bool same_columns =
        table.columns.size() == model_->Table().columns.size() &&
        std::equal(table.columns.begin(), table.columns.end(), model_->Table().columns.begin(),
                   [](const TableColumn& a, const TableColumn& b) {
                       return a.title == b.title && a.type == b.type;
                   });
    model_->SetTable(std::move(table));
    if (!same_columns) {
        proxy_->ClearFilters();
        filter_box_->clear();
        for (int column = 0; column < model_->columnCount(); ++column) {
            proxy_->SetColumnHidden(column, false);
            view_->setColumnHidden(column, false);
        }
        RebuildColumnMenu();
    }
    // An empty table with unchanged columns keeps its widths, so clearing before a refill doesn't
    // shrink the columns to their titles.
    if (!same_columns || TotalRowCount() > 0) {
        view_->horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);
    }
    UpdateStatus();
}

void DataGrid::Redraw() {
    UpdateStatus();
    // A table view paints in its viewport, which therefore gets an update of its own besides the
    // one for this widget.
    view_->viewport()->update();
    update();
}

// Keeps the box and the filter in step whichever side starts. A call from code sets the box first;
// the box's signal then calls again with equal text, and that second call applies the filter.
void DataGrid::SetQuickFilter(const QString& text) {
    if (filter_box_->text() != text) {
        filter_box_->setText(text);  // comes back here through textChanged
        return;
    }
    proxy_->SetQuickFilter(text);
    UpdateStatus();
}

void DataGrid::FilterByValue(int visible_row, int column) {
    const QModelIndex source = proxy_->mapToSource(proxy_->index(visible_row, column));
    if (!source.isValid()) {
        return;
    }
    // The filter keeps the cell's value and not its row, so it still applies after a refresh with
    // the same columns. The column needs no mapping because the filter model rearranges rows
    // alone.
    proxy_->AddValueFilter(column, model_->CellAt(source.row(), column));
    UpdateStatus();
}

void DataGrid::ClearFilters() {
    // Emptying the box resets the quick filter through its signal; the next call also drops the
    // value filters, which the box doesn't show.
    filter_box_->clear();
    proxy_->ClearFilters();
    UpdateStatus();
}

void DataGrid::SetColumnVisible(int column, bool visible) {
    if (column < 0 || column >= model_->columnCount()) {
        return;
    }
    // Both flags change together, or the quick filter would match text that isn't on screen.
    view_->setColumnHidden(column, !visible);
    proxy_->SetColumnHidden(column, !visible);
    const auto actions = columns_menu_->actions();
    if (column < actions.size()) {
        // A changed tick fires toggled and calls this method once more; on that call the tick
        // already matches, so no further signal follows.
        actions[column]->setChecked(visible);
    }
    UpdateStatus();
}

void DataGrid::SortByColumn(int column, Qt::SortOrder order) {
    view_->sortByColumn(column, order);
}

int DataGrid::VisibleRowCount() const {
    return proxy_->rowCount();
}

int DataGrid::TotalRowCount() const {
    return model_->rowCount();
}

QString DataGrid::StatusText() const {
    return status_->text();
}

QString DataGrid::VisibleText(int visible_row, int column) const {
    // A position outside the table gives an invalid index, whose data converts to an empty string.
    return proxy_->index(visible_row, column).data().toString();
}

void DataGrid::CopyCell(int visible_row, int column) const {
    QApplication::clipboard()->setText(VisibleText(visible_row, column));
}

// Joins the visible columns with tabs, which spreadsheets split into cells on pasting.
void DataGrid::CopyRow(int visible_row) const {
    QStringList cells;
    for (int column = 0; column < model_->columnCount(); ++column) {
        if (!proxy_->IsColumnHidden(column)) {
            cells << VisibleText(visible_row, column);
        }
    }
    QApplication::clipboard()->setText(cells.join(u'\t'));
}

// Writes what is on screen: the titles, then the rows as filtered and sorted, without hidden
// columns, in UTF-8. The file isn't opened in text mode, so the line ends go out exactly as given.
// An existing file is emptied on opening.
bool DataGrid::ExportCsv(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    std::vector<int> columns;
    for (int column = 0; column < model_->columnCount(); ++column) {
        if (!proxy_->IsColumnHidden(column)) {
            columns.push_back(column);
        }
    }
    auto write_line = [&](auto&& field_of) {
        QString line;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) {
                line += u',';
            }
            line += CsvField(field_of(columns[i]));
        }
        line += QStringLiteral("\r\n");
        return file.write(line.toUtf8()) >= 0;
    };
    bool ok = write_line([&](int column) { return model_->Table().columns[column].title; });
    for (int row = 0; ok && row < proxy_->rowCount(); ++row) {
        ok = write_line([&](int column) { return VisibleText(row, column); });
    }
    // Writes may still sit in the file's buffer, so a full disk can show up as late as the flush,
    // and its result counts too.
    return ok && file.flush();
}

// Charts the first rows in their shown order, labelled with the text of column 0. Cells that hold
// no number are skipped; the result is null when no number is found or the column doesn't exist.
QWidget* DataGrid::PlotColumn(int column) {
    if (column < 0 || column >= model_->columnCount()) {
        return nullptr;
    }
    const int rows = proxy_->rowCount();
    const int bars = std::min(rows, kMaxBars);
    auto* set = new QBarSet(model_->Table().columns[column].title);
    QStringList categories;
    // Starting both at 0 keeps the zero line in the chart: values 5 and 8 give a range of 0 to 8,
    // and -3 and -1 give -3 to 0.
    double low = 0;
    double high = 0;
    bool any = false;
    for (int row = 0; row < bars; ++row) {
        const QModelIndex source = proxy_->mapToSource(proxy_->index(row, column));
        const auto value = NumberValue(model_->CellAt(source.row(), column));
        if (!value) {
            continue;
        }
        any = true;
        *set << *value;
        low = std::min(low, *value);
        high = std::max(high, *value);
        categories << VisibleText(row, 0);
    }
    if (!any) {
        // No series has taken the set over yet, so it has to be deleted here.
        delete set;
        return nullptr;
    }
    auto* series = new QBarSeries;
    series->append(set);
    auto* chart = new QChart;
    chart->addSeries(series);
    QString title = model_->Table().columns[column].title;
    // With 120 rows shown, 50 are charted and the title ends in (first 50 of 120 rows).
    if (rows > bars) {
        title += tr(" (first %1 of %2 rows)").arg(bars).arg(rows);
    }
    chart->setTitle(title);
    auto* x_axis = new QBarCategoryAxis;
    x_axis->append(categories);
    // The axis has to belong to the chart before the series can be attached to it.
    chart->addAxis(x_axis, Qt::AlignBottom);
    series->attachAxis(x_axis);
    auto* y_axis = new QValueAxis;
    // If the plotted values are all 0, the range becomes 0 to 1 so that the axis has some height.
    y_axis->setRange(low, high > low ? high : low + 1);
    y_axis->setLabelFormat(QStringLiteral("%.0f"));
    chart->addAxis(y_axis, Qt::AlignLeft);
    series->attachAxis(y_axis);
    chart->legend()->setVisible(false);

    auto* view = new QChartView(chart);
    // The window has no parent and owns the chart. Closing it deletes both, so a caller must not
    // use the returned pointer after that.
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setRenderHint(QPainter::Antialiasing);
    view->setWindowTitle(title);
    view->resize(800, 500);
    view->show();
    return view;
}

// An entry's position in the menu is its column number, on which SetColumnVisible relies. Entries
// are ticked before toggled is connected, so building the menu changes no column.
void DataGrid::RebuildColumnMenu() {
    columns_menu_->clear();
    for (int column = 0; column < model_->columnCount(); ++column) {
        QAction* action = columns_menu_->addAction(model_->Table().columns[column].title);
        action->setCheckable(true);
        action->setChecked(true);
        connect(action, &QAction::toggled, this,
                [this, column](bool visible) { SetColumnVisible(column, visible); });
    }
}

void DataGrid::UpdateStatus() {
    QString text = tr("Rows shown: %1 / total: %2").arg(VisibleRowCount()).arg(TotalRowCount());
    // The suffix depends on whether a filter is set, not on a difference between the two counts.
    if (proxy_->HasFilters()) {
        text += tr(" (filtered)");
    }
    status_->setText(text);
}

void DataGrid::ShowCellMenu(const QPoint& pos) {
    // The index belongs to the filter model, so the row captured below is a visible row, as the
    // called methods expect.
    const QModelIndex index = view_->indexAt(pos);
    if (!index.isValid()) {
        return;
    }
    const int row = index.row();
    const int column = index.column();
    QMenu menu(this);
    menu.addAction(tr("Copy cell"), this, [this, row, column] { CopyCell(row, column); });
    menu.addAction(tr("Copy row"), this, [this, row] { CopyRow(row); });
    menu.addSeparator();
    menu.addAction(tr("Filter by this value"), this,
                   [this, row, column] { FilterByValue(row, column); });
    menu.addAction(tr("Clear filters"), this, &DataGrid::ClearFilters);
    menu.addSeparator();
    const auto type = model_->Table().columns[column].type;
    QAction* plot =
        menu.addAction(tr("Plot \"%1\" as bar chart").arg(model_->Table().columns[column].title),
                       this, [this, column] { PlotColumn(column); });
    // Offered for whole-number columns; PlotColumn itself checks the cells and not the column
    // type.
    plot->setEnabled(type == ColumnType::Int64);
    // The position arrived in viewport coordinates, so the viewport has to map it; mapping from
    // the grid would misplace the menu by the headers and toolbar.
    menu.exec(view_->viewport()->mapToGlobal(pos));
}

void DataGrid::AskExportCsv() {
    const QString path = QFileDialog::getSaveFileName(this, tr("Export visible rows"), QString(),
                                                      tr("CSV files (*.csv);;All files (*)"));
    // A cancelled dialog returns an empty path and ends without a message.
    if (!path.isEmpty() && !ExportCsv(path)) {
        QMessageBox::warning(this, tr("Export CSV"), tr("Can't write %1").arg(path));
    }
}

}  // namespace orvaneui
