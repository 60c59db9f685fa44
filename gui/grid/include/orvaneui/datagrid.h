// A read-only spreadsheet-style grid over a typed table: a toolbar (quick filter,
// column visibility, CSV export of the visible rows), a status line with the rows
// shown and the total, sorting by header, value filters and context menus for
// copying, filtering and plotting a numeric column.
#pragma once

#include <orvaneui/cell.h>

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QWidget>

#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QMenu;
class QTableView;
class QToolButton;

namespace orvaneui {

enum class ColumnType { Int64, Text, DateTime };

struct TableColumn {
    QString title;
    ColumnType type = ColumnType::Text;
};

struct DataTable {
    std::vector<TableColumn> columns;
    std::vector<Row> rows;  // one cell per column
};

// The table as a model; the display role shows CellText, sorting uses CompareCells.
class DataTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    using QAbstractTableModel::QAbstractTableModel;

    void SetTable(DataTable table);
    const DataTable& Table() const { return table_; }
    const Cell& CellAt(int row, int column) const { return table_.rows[row][column]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    DataTable table_;
};

// Quick filter (a text contained in any visible column, case-insensitive) and
// value filters (a column equal to a value), all of which a row must pass.
class GridFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
  public:
    explicit GridFilterModel(DataTableModel* source, QObject* parent = nullptr);

    void SetQuickFilter(const QString& text);
    void AddValueFilter(int column, Cell value);
    void ClearFilters();
    void SetColumnHidden(int column, bool hidden);
    bool IsColumnHidden(int column) const;
    bool HasFilters() const { return !quick_.isEmpty() || !values_.empty(); }

  protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

  private:
    DataTableModel* source_;
    QString quick_;
    std::vector<std::pair<int, Cell>> values_;
    std::vector<bool> hidden_;
};

class DataGrid : public QWidget {
    Q_OBJECT
  public:
    explicit DataGrid(QWidget* parent = nullptr);

    // Replaces the table; filters and hidden columns are dropped when the columns change.
    void SetTable(DataTable table);
    const DataTable& Table() const { return model_->Table(); }
    void Redraw();

    void SetQuickFilter(const QString& text);
    void FilterByValue(int visible_row, int column);
    void ClearFilters();
    void SetColumnVisible(int column, bool visible);
    void SortByColumn(int column, Qt::SortOrder order);

    int VisibleRowCount() const;
    int TotalRowCount() const;
    QString StatusText() const;
    // The cell of a visible row, as shown.
    QString VisibleText(int visible_row, int column) const;

    void CopyCell(int visible_row, int column) const;
    void CopyRow(int visible_row) const;  // visible columns, tab-separated
    // Writes the visible columns of the visible rows, header first, RFC 4180 quoting.
    bool ExportCsv(const QString& path) const;
    // Opens a window with a bar chart of the column over the visible rows; nullptr
    // when the column holds no numbers.
    QWidget* PlotColumn(int column);

    QTableView* View() const { return view_; }
    QLineEdit* QuickFilterBox() const { return filter_box_; }

  private:
    void RebuildColumnMenu();
    void UpdateStatus();
    void ShowCellMenu(const QPoint& pos);
    void AskExportCsv();

    DataTableModel* model_;
    GridFilterModel* proxy_;
    QTableView* view_;
    QLineEdit* filter_box_;
    QToolButton* columns_button_;
    QMenu* columns_menu_;
    QLabel* status_;
};

}  // namespace orvaneui
