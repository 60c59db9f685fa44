// The client's multi-column list: one header per column, one selected row shared
// by all columns, sorting by header click (ascending, descending, insertion order),
// and a command run on double-click or Return. Cells hold plain values and are
// shown as they are.
#pragma once

#include <orvaneui/cell.h>
#include <orvaneui/commonUI.h>
#include <orvaneui/packed_row.h>

#include <QAbstractTableModel>
#include <QFrame>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

class QTableView;

namespace orvaneui {

struct ListColumn {
    std::string_view title;
    int width;  // in characters; also the column's share of the list's width
};

struct ListOptions {
    QColor background = kWindowBackground;
    int border_width = 2;
    int height = 10;  // visible rows; also the Page Up / Page Down step
    QFrame::Shadow relief = QFrame::Sunken;
    int highlight_thickness = 1;
    bool takes_focus = true;
};

// Stands for "after the last row" wherever a row index is taken.
inline constexpr int kEnd = -1;

// The rows of a list. Each row carries its place in the insertion order.
class MultiListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    MultiListModel(std::vector<QString> titles, QObject* parent);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // A row held packed (a list of 100,000 hosts shows about forty of them),
    // with its place in the insertion order.
    struct Entry {
        Entry() = default;
        explicit Entry(const Row& row, std::uint64_t place = 0) : cells(row), order(place) {}
        PackedRow cells;
        std::uint64_t order = 0;
    };

    void Insert(int position, std::span<const Row> rows);
    // Appends rows made off the window thread, in one insertion; an empty
    // model takes them as they are, without copying.
    void Adopt(std::vector<Entry> entries);
    // Removes every row (as Clear does) and returns them, to be freed elsewhere.
    std::vector<Entry> Release();
    // Appends without telling the views at once: rows appended one by one are
    // announced together on the next turn of the event loop, or at Flush.
    void Append(const Row& row);
    void Flush();
    // Rows held, announced or not.
    int Size() const { return static_cast<int>(rows_.size()); }
    void Erase(int first, int last);
    void Clear();
    // A row's cells, as many as the model has columns.
    Row RowAt(int row) const { return rows_[row].cells.Unpack(titles_.size()); }
    Cell CellAt(int row, int column) const { return rows_[row].cells.At(column); }
    void SetTitle(int column, QString title);
    const QString& Title(int column) const { return titles_[column]; }

    // Makes the current display order the insertion order; rows inserted later
    // follow in the order they arrive.
    void RememberDisplayOrder();
    void SortByColumn(int column, bool descending);
    void RestoreInsertionOrder();

  private:
    std::vector<QString> titles_;
    Entry MakeEntry(const Row& row);

    std::vector<Entry> rows_;
    std::size_t announced_ = 0;  // rows the views know of
    bool flush_queued_ = false;
    std::uint64_t next_order_ = 0;
};

class MultiListbox : public QFrame {
    Q_OBJECT
  public:
    using Command = std::function<void()>;

    MultiListbox(QWidget* parent, std::span<const ListColumn> columns, Command command = {},
                 const ListOptions& options = {});

    // Inserts rows before `position` (kEnd or past the end: append). Values beyond
    // the last column are dropped. When the list then holds exactly one row, it is
    // selected.
    void insert(int position, std::span<const Row> rows);
    void insert(int position, Row row);
    // Removes row `first`, or rows first..last inclusive (last may be kEnd).
    void erase(int first, std::optional<int> last = std::nullopt);
    Row get(int row) const;
    std::vector<Row> get(int first, int last) const;
    // Removes every row and forgets the remembered insertion order.
    void removeall();
    // removeall, returning the rows so that they can be freed elsewhere.
    std::vector<MultiListModel::Entry> TakeAll();
    // Appends rows made off the window thread as one insertion (selecting the
    // first row of a list that was empty).
    void AdoptRows(std::vector<MultiListModel::Entry> entries);
    std::size_t ColumnCount() const;
    int size() const;
    void see(int row);
    std::vector<int> curselection() const;
    void selection_set(int first, std::optional<int> last = std::nullopt);
    void selection_clear(int first, std::optional<int> last = std::nullopt);
    void selection_anchor(int row);
    bool selection_includes(int row) const;

    // What a click on the column's header does.
    void SortByColumn(int column);
    QString HeaderTitle(int column) const;
    std::span<const ListColumn> columns() const { return columns_; }
    void SetCommand(Command command) { command_ = std::move(command); }
    void RunCommand();
    int PageRows() const { return options_.height; }

    // The whole text of the cell at `position` (in the view's viewport) when its
    // column cuts it; empty otherwise. Shown as the cell's tool tip.
    QString ToolTipAt(QPoint position) const;

    QTableView* View() const { return view_; }
    MultiListModel* Model() const { return model_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    enum class SortState { Ascending, Descending, InsertionOrder };

    int Clamp(int row) const;
    int LastIndex(std::optional<int> last, int first) const;
    void SelectOnly(int row);

    std::vector<ListColumn> columns_;
    std::vector<SortState> sort_states_;
    bool order_remembered_ = false;
    Command command_;
    ListOptions options_;
    MultiListModel* model_;
    QTableView* view_;
};

}  // namespace orvaneui
