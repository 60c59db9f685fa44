/*
 * Builds constant column tables from .def lists and selects from them the columns of one output.
 * Each list is expanded by a row macro into ColumnDef entries, and the accessors hand out spans
 * over these static arrays. ColumnsIn takes such a span and returns pointers into it, so its
 * result lives as long as the table behind it.
 */
#include <orvanenet/record_columns.h>

#include <algorithm>

namespace orvanenet {
namespace {

// The read argument is a bare enumerator name that gets its ColumnRead scope here, and the
// trailing arguments become the positions. The closing comma separates the rows. The list macros
// expand to this one only when a row is read, so it must stay defined until the last list is
// included.
#define ORV_ROW(header, field, read, ...) {header, field, ColumnRead::read, {__VA_ARGS__}},
#define ORV_ROW_WITH_SECOND(header, field, read, second, ...) \
    {header, field, ColumnRead::read, {__VA_ARGS__}, second},

constexpr ColumnDef kHostColumns[] = {
#define ORV_HOST_COLUMN ORV_ROW
#include <orvanenet/host_columns.def>
};

constexpr ColumnDef kExporterColumns[] = {
#define ORV_EXPORTER_COLUMN ORV_ROW
#include <orvanenet/exporter_columns.def>
};

constexpr ColumnDef kFlowColumns[] = {
#define ORV_FLOW_COLUMN ORV_ROW
#include <orvanenet/flow_columns.def>
};

constexpr ColumnDef kFlowMatrixColumns[] = {
#define ORV_MATRIX_COLUMN ORV_ROW_WITH_SECOND
#include <orvanenet/flow_matrix_columns.def>
};

constexpr ColumnDef kNetworkColumns[] = {
#define ORV_NETWORK_COLUMN ORV_ROW_WITH_SECOND
#include <orvanenet/network_columns.def>
};

constexpr ColumnDef kServiceColumns[] = {
#define ORV_SERVICE_COLUMN ORV_ROW
#include <orvanenet/service_columns.def>
};

constexpr ColumnDef kTemplateColumns[] = {
#define ORV_TEMPLATE_COLUMN ORV_ROW
#include <orvanenet/template_columns.def>
};

#undef ORV_ROW
#undef ORV_ROW_WITH_SECOND

}  // namespace

std::span<const ColumnDef> HostColumnTable() {
    return kHostColumns;
}

std::span<const ColumnDef> ExporterColumnTable() {
    return kExporterColumns;
}

std::span<const ColumnDef> FlowColumnTable() {
    return kFlowColumns;
}

std::span<const ColumnDef> FlowMatrixColumnTable() {
    return kFlowMatrixColumns;
}

std::span<const ColumnDef> NetworkColumnTable() {
    return kNetworkColumns;
}

std::span<const ColumnDef> ServiceColumnTable() {
    return kServiceColumns;
}

std::span<const ColumnDef> TemplateColumnTable() {
    return kTemplateColumns;
}

// Position 0 means that the output lacks the column; other values give its order. Columns with
// positions 3, 0 and 1 come out as the third, then the first. The checked at() throws for an
// output index out of range, before the sort uses the unchecked operator.
std::vector<const ColumnDef*> ColumnsIn(std::span<const ColumnDef> table, std::size_t output) {
    std::vector<const ColumnDef*> columns;
    for (const ColumnDef& column : table) {
        if (column.positions.at(output) != 0) {
            columns.push_back(&column);
        }
    }
    std::ranges::sort(columns, {},
                      [output](const ColumnDef* column) { return column->positions[output]; });
    return columns;
}

// Any version other than 6 yields the IPv4 name.
std::string_view AddressField(int ip_version) {
    return ip_version == 6 ? "ipv6address" : "ipv4address";
}

}  // namespace orvanenet
