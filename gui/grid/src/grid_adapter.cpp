/*
 * Collects rows, converts them to the declared column types and hands a DataGrid the finished
 * table. Inserted rows wait in pending_ until aggiorna runs Convert and then Show. They stay
 * pending after being shown, so a later insert adds to them and removeall starts a new list.
 * Conversion is all or nothing: one cell that doesn't fit its column leaves the grid empty.
 */
#include "orvaneui/grid_adapter.h"

#include <QVBoxLayout>

#include <cmath>

namespace orvaneui {

// In a whole-number column 3.0 gives 3 and " 42 " gives 42, while 3.5, "4.2" and an empty cell
// fail. An empty cell also fails as a date but becomes empty text in a text column.
std::optional<Cell> ConvertCell(const Cell& cell, ColumnType type) {
    switch (type) {
        case ColumnType::Text:
            return Cell{CellText(cell)};
        case ColumnType::Int64:
            if (const auto* whole = std::get_if<std::int64_t>(&cell)) {
                return *whole;
            }
            if (const auto* fraction = std::get_if<double>(&cell)) {
                // 2^63 is exactly representable; anything from there on overflows.
                if (std::isfinite(*fraction) && std::trunc(*fraction) == *fraction &&
                    std::abs(*fraction) < 9223372036854775808.0) {
                    return static_cast<std::int64_t>(*fraction);
                }
                return std::nullopt;
            }
            if (const auto* text = std::get_if<QString>(&cell)) {
                bool ok = false;
                const qlonglong value = text->trimmed().toLongLong(&ok, 10);
                if (ok) {
                    return static_cast<std::int64_t>(value);
                }
            }
            return std::nullopt;
        case ColumnType::DateTime:
            if (std::holds_alternative<QDateTime>(cell)) {
                return cell;
            }
            if (const auto* text = std::get_if<QString>(&cell)) {
                if (auto parsed = ParseDateTime(*text)) {
                    return Cell{*parsed};
                }
            }
            return std::nullopt;
    }
    return std::nullopt;
}

// The columns are copied but their titles remain views, so the title characters must outlive the
// adapter: EmptyTable reads them again later.
GridAdapter::GridAdapter(QWidget* parent, std::span<const GridColumn> columns)
    : QWidget(parent), columns_(columns.begin(), columns.end()), grid_(new DataGrid(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(grid_);
    grid_->SetTable(EmptyTable());
    grid_->show();
}

void GridAdapter::insert(int, std::span<const Row> rows) {
    pending_.insert(pending_.end(), rows.begin(), rows.end());
    update();
}

void GridAdapter::insert(int position, Row row) {
    insert(position, std::span<const Row>(&row, 1));
}

void GridAdapter::removeall() {
    pending_.clear();
    grid_->SetTable(EmptyTable());
    grid_->Redraw();
}

bool GridAdapter::aggiorna() {
    // Convert has to finish before pending_ is moved out. Show then moves the rows back in, so
    // they are never copied as a list.
    auto table = Convert(columns_, pending_);
    return Show(std::move(pending_), std::move(table));
}

std::optional<DataTable> GridAdapter::Convert(std::span<const GridColumn> columns,
                                              std::span<const Row> rows) {
    DataTable table = EmptyTable(columns);
    table.rows.reserve(rows.size());
    for (const Row& pending : rows) {
        Row& row = table.rows.emplace_back();
        row.reserve(columns.size());
        for (std::size_t column = 0; column < columns.size(); ++column) {
            // A row shorter than the columns reads as empty past its end; cells beyond the last
            // column are ignored.
            static const Cell kMissing;
            const Cell& value = column < pending.size() ? pending[column] : kMissing;
            auto converted = ConvertCell(value, columns[column].type);
            if (!converted) {
                return std::nullopt;
            }
            row.push_back(std::move(*converted));
        }
    }
    return table;
}

bool GridAdapter::Show(std::vector<Row> rows, std::optional<DataTable> table) {
    pending_ = std::move(rows);
    const bool converted = table.has_value();
    grid_->SetTable(converted ? std::move(*table) : EmptyTable());
    grid_->Redraw();
    return converted;
}

DataTable GridAdapter::EmptyTable(std::span<const GridColumn> columns) {
    DataTable table;
    for (const GridColumn& column : columns) {
        // A string_view need not end in a null character, so its length is passed along.
        table.columns.push_back(
            {QString::fromUtf8(column.title.data(), static_cast<qsizetype>(column.title.size())),
             column.type});
    }
    return table;
}

}  // namespace orvaneui
