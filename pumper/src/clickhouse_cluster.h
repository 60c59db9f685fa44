// ClickHouse as a cluster of shards: every brick goes whole to one shard, chosen by its name, and
// Distributed tables on every shard read them all.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pumper {

struct ShardAddress {
    std::string host, port;
    std::string HostPort() const { return host + ":" + port; }
};

// "host:port,host:port" (HTTP interface) into addresses; a literal IPv6 address is written in
// brackets ("[::1]:8123"). The problem with the list otherwise.
std::variant<std::vector<ShardAddress>, std::string> ParseShardList(std::string_view list);

// The shard of `shards` that takes the brick of this file name: the same for the same name and
// number of shards, whatever the run, so a retry goes where the first attempt went.
std::size_t ShardOf(std::string_view brickName, std::size_t shards);

}  // namespace pumper
