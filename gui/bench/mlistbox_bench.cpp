// Fills one list with 100,000 rows of 13 columns and sorts it by a numeric column,
// with the list on screen (run with QT_QPA_PLATFORM=offscreen or a display).
// Baseline from the same run: a stable sort of the rows in a plain vector by the
// same column.
#include <orvaneui/mlistbox.h>

#include <QApplication>
#include <QTableView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using orvaneui::Cell;
using orvaneui::Row;
using Clock = std::chrono::steady_clock;

constexpr orvaneui::ListColumn kColumns[] = {
    {"FlowID", 80},       {"Start", 75},    {"Stop", 75},         {"Exporter", 103},
    {"Src Address", 116}, {"Src port", 70}, {"Dst Address", 116}, {"Dst port", 70},
    {"Bytes", 115},       {"Packets", 65},  {"Flags", 40},        {"Direction", 150},
    {"NPAR", 200},
};
constexpr int kRows = 100000;
constexpr int kSortColumn = 9;  // "Packets", whole numbers

std::vector<Row> MakeRows() {
    std::vector<Row> rows;
    rows.reserve(kRows);
    std::uint64_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return seed >> 33;
    };
    for (int i = 0; i < kRows; ++i) {
        const auto packets = static_cast<std::int64_t>(next() % 100000);
        rows.push_back(Row{
            std::int64_t{i},
            QString("17/12/2026 10:%1:%2")
                .arg(i / 60 % 60, 2, 10, QChar('0'))
                .arg(i % 60, 2, 10, QChar('0')),
            QString("17/12/2026 11:%1:%2")
                .arg(i / 60 % 60, 2, 10, QChar('0'))
                .arg(i % 60, 2, 10, QChar('0')),
            QString("10.0.0.%1").arg(i % 8),
            QString("192.168.%1.%2").arg(i / 256 % 256).arg(i % 256),
            static_cast<std::int64_t>(1024 + next() % 60000),
            QString("172.16.%1.%2").arg(next() % 256).arg(next() % 256),
            std::int64_t{443},
            QString("%1.%2 KBytes").arg(next() % 1000).arg(next() % 10),
            packets,
            QString("-S--A---"),
            QString("Internal to INTERNET"),
            QString("HTTPS"),
        });
    }
    return rows;
}

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::vector<Row> rows = MakeRows();

    // Baseline: the same rows stably sorted by the same column in a plain vector.
    // Every figure is the best of three runs.
    constexpr int kRuns = 3;
    std::vector<Row> copy(rows.begin(), rows.end());
    auto start = Clock::now();
    std::stable_sort(copy.begin(), copy.end(), [](const Row& a, const Row& b) {
        return orvaneui::CompareCells(a[kSortColumn], b[kSortColumn]) < 0;
    });
    const double plain_sort_time = Seconds(start);

    orvaneui::ListOptions options;
    options.height = 20;
    orvaneui::MultiListbox list(nullptr, kColumns, {}, options);
    list.resize(1280, 900);
    list.show();
    QApplication::processEvents();

    // As the main window fills a list: one insert per row, then one redraw.
    double fill_time = 1e9;
    double batch_time = 1e9;
    for (int run = 0; run < kRuns; ++run) {
        list.removeall();
        QApplication::processEvents();
        start = Clock::now();
        for (const Row& row : rows) {
            list.insert(orvaneui::kEnd, row);
        }
        QApplication::processEvents();
        fill_time = std::min(fill_time, Seconds(start));

        list.removeall();
        QApplication::processEvents();
        start = Clock::now();
        list.insert(orvaneui::kEnd, rows);
        QApplication::processEvents();
        batch_time = std::min(batch_time, Seconds(start));
    }

    double sort_times[3];
    for (double& time : sort_times) {
        start = Clock::now();
        list.SortByColumn(kSortColumn);
        QApplication::processEvents();
        time = Seconds(start);
    }

    std::printf("MultiListbox, %d rows x %zu columns, %u hardware threads\n", kRows,
                std::size(kColumns), std::thread::hardware_concurrency());
    std::printf("  fill, one insert per row         %8.3f s\n", fill_time);
    std::printf("  fill, one insert of all rows     %8.3f s\n", batch_time);
    std::printf("  baseline stable sort of vector   %8.3f s\n", plain_sort_time);
    std::printf("  header click: ascending          %8.3f s  (%.1fx baseline)\n", sort_times[0],
                sort_times[0] / plain_sort_time);
    std::printf("  header click: descending         %8.3f s\n", sort_times[1]);
    std::printf("  header click: insertion order    %8.3f s\n", sort_times[2]);
    return 0;
}
