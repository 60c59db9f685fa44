// ClickHouse as a cluster of shards: every brick goes whole to one shard, chosen by its name, and
// Distributed tables on every shard read them all.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "clickhouse_store.h"
#include "settings.h"

namespace pumper {

// "host:port,host:port" (HTTP interface) into addresses; a literal IPv6 address is written in
// brackets ("[::1]:8123"). The problem with the list otherwise.
std::variant<std::vector<HostSection>, std::string> ParseShardList(std::string_view list);

// The shard of `shards` that takes the brick of this file name: the same for the same name and
// number of shards, whatever the run, so a retry goes where the first attempt went.
std::size_t ShardOf(std::string_view brickName, std::size_t shards);

// Connects every shard as a ClickHouse server of its own (database, tables and the cluster's
// Distributed tables created when missing) and returns them as one store, which hands each brick
// to the shard ShardOf picks. Nothing, with the reason written, when the cluster settings are
// unusable.
std::unique_ptr<Store> ConnectClickHouseCluster(const ClickHouseSection& section,
                                                const StoreContext& context,
                                                ClickHouseOptions options = {});

}  // namespace pumper
