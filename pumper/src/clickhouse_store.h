// ClickHouse over its HTTP interface: database "ORVANE", six tables, one streamed insert per brick.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "settings.h"
#include "store.h"

namespace pumper {

// The statement that creates the kind's table when it is missing.
std::string CreateTableStatement(BrickKind kind);

// On a cluster, every shard also has a Distributed table in front of each table: same database
// and columns, the table's name followed by this suffix (ORVANE.FLOWS_ALL). Queries against it
// read the table of every shard of the cluster.
inline constexpr std::string_view kDistributedSuffix = "_ALL";

// A cluster name as the servers' `remote_servers` configuration defines it: letters, digits,
// "_", "-" and ".", beginning with a letter or "_". Nothing else reaches a statement.
bool IsValidClusterName(std::string_view name);

// The statement that creates the kind's Distributed table for the cluster when it is missing;
// the name must be valid.
std::string CreateDistributedTableStatement(BrickKind kind, std::string_view cluster);

struct ClickHouseOptions {
    // Request bodies gzip-compressed; the server accepts them without any setting.
    bool compress = true;
    // A valid cluster name: the server is one of its shards, and gets the Distributed tables too.
    std::string cluster{};
};

// Each brick is first inserted into a staging table of the same structure and then moved into the
// kind's table partition by partition, so the table never holds part of a brick.
std::unique_ptr<Store> ConnectClickHouse(const ClickHouseSection& section,
                                         const StoreContext& context,
                                         ClickHouseOptions options = {});

}  // namespace pumper
