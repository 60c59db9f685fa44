// The 23 report sections: what each selects, how its table is shown, its files and its link.
#pragma once

#include <orvanenet/session.h>

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "clickhouse.h"
#include "digestgen_comments.h"
#include "html_page.h"
#include "table.h"

namespace digestgen {

inline constexpr std::size_t kReportLimit = 50;
inline constexpr std::string_view kCsvDirName = "csvdata";

struct Failure {
    std::string message;
    int status;
};

struct SectionLink {
    std::string page;
    std::string title;
};

// The tables the queries read: the server's own, or on a cluster the Distributed tables in
// front of every shard's tables, named as the pump creates them.
struct StoreTables {
    std::string flows = "ORVANE.FLOWS", events = "ORVANE.EVENTS";
};
inline constexpr std::string_view kDistributedSuffix = "_ALL";

// The server's own tables for an empty cluster name, else the Distributed ones.
StoreTables TablesOf(std::string_view cluster);

struct ReportContext {
    const ClickHouse& db;
    StoreTables tables;
    orvanenet::Credentials credentials;
    PageSettings page;
    // Window bounds as ClickHouse reads date-times, formatted from the computed times.
    std::string from, to;
    std::ostream& out;
};

enum class RowKind { Flows, Events };

// A section answered by one query over the time window.
struct QuerySection {
    std::string_view order;
    RowKind kind;
    std::string_view select;       // "SELECT ..." without FROM: the kind's table follows
    std::string_view time_column;  // the column the window applies to
    std::string_view condition;    // the section's selection, fixed text
    std::string_view tail;         // GROUP BY / ORDER BY
    std::string_view page_word, top_page_word;
    std::string_view title;
    std::string_view csv_name;
    std::string_view comment_key;
};

// Section 05, then sections 11 to 28 in order.
const QuerySection& OutOfMatrixSection();
std::span<const QuerySection> SecuritySections();

// The full query text of a section for the window.
std::string SectionQuery(const QuerySection& section, const StoreTables& tables,
                         std::string_view from, std::string_view to);
// The four counts of the index page in one query.
std::string FiguresQuery(const StoreTables& tables, std::string_view from, std::string_view to);

// Converts a flow table for a page: names, "IPv" types, size texts, address/port pairs.
Table FlowView(Table raw);

using TableOrError = std::variant<Table, std::string>;

// Section tables from server replies, before any page conversion (the CSV content).
TableOrError InternalNetworksTable(const orvanenet::Reply& reply);
TableOrError ExportersTable(const orvanenet::Reply& v4, const orvanenet::Reply& v6);
// Sorted by hits; `missing_rule` and `missing_npar` flag the rows whose entry lacked them.
struct MatrixTable {
    Table table;
    std::vector<bool> missing_rule;
};
std::variant<MatrixTable, std::string> FlowMatrixTable(const orvanenet::Reply& reply);
// The page form of the first `limit` matrix rows.
Table MatrixView(const MatrixTable& matrix, std::size_t limit);

using SectionOutcome = std::variant<SectionLink, Failure>;

// Sections 01 to 04 (the server's data), their links appended in order.
std::optional<Failure> RunServerSections(const ReportContext& context,
                                         std::vector<SectionLink>& links);
SectionOutcome RunQuerySection(const ReportContext& context, const QuerySection& section);

DatasetFigures ComputeFigures(std::int64_t total, std::int64_t total_window, std::int64_t oom,
                              std::int64_t oom_window);
// The figures from the one row of the figures query; nullopt unless it holds four counts.
std::optional<DatasetFigures> FiguresFromCounts(const Table& counts);

}  // namespace digestgen
