// The flow-matrix page's view of the data grid: used like a list (empty it,
// insert rows, then show them), with typed columns.
#pragma once

#include <orvaneui/datagrid.h>

#include <QWidget>

#include <span>
#include <string_view>
#include <vector>

namespace orvaneui {

struct GridColumn {
    std::string_view title;
    int width;  // declared width in characters; the grid sizes its columns itself
    ColumnType type;
};

class GridAdapter : public QWidget {
    Q_OBJECT
  public:
    GridAdapter(QWidget* parent, std::span<const GridColumn> columns);

    // Appends rows to the pending rows (the position is ignored); the grid shows
    // them only after aggiorna.
    void insert(int position, std::span<const Row> rows);
    void insert(int position, Row row);
    // Forgets the pending rows and shows an empty table.
    void removeall();
    // Reading rows back is not supported.
    void get() const {}
    // Converts the pending rows to the column types and shows them. A value that
    // does not convert leaves the grid empty and returns false.
    bool aggiorna();
    // aggiorna in two halves: Convert touches no widget and may run on any
    // thread; Show makes `rows` the pending rows and shows `table`, Convert's
    // result for them.
    static std::optional<DataTable> Convert(std::span<const GridColumn> columns,
                                            std::span<const Row> rows);
    bool Show(std::vector<Row> rows, std::optional<DataTable> table);

    std::span<const GridColumn> columns() const { return columns_; }
    std::size_t PendingRows() const { return pending_.size(); }
    DataGrid* Grid() const { return grid_; }

  private:
    static DataTable EmptyTable(std::span<const GridColumn> columns);
    DataTable EmptyTable() const { return EmptyTable(columns_); }

    std::vector<GridColumn> columns_;
    std::vector<Row> pending_;
    DataGrid* grid_;
};

// The cell converted to the column type; nullopt when it does not convert. Whole
// numbers come from whole numbers, integral fractions or decimal text; dates from
// "%d/%m/%Y %H:%M:%S" text; text from anything.
std::optional<Cell> ConvertCell(const Cell& cell, ColumnType type);

}  // namespace orvaneui
