/*
 * Turns the cluster settings into one store per shard and puts them behind a single Store.
 * ConnectClickHouseCluster checks the settings before it connects to anything, then connects the
 * shards in the order they are listed. That order is the index ShardOf yields, so reordering the
 * list or changing its length sends names to other shards. ClusterStore remembers nothing about a
 * brick: loading and settling both work out the shard again from the file name.
 */
#include "clickhouse_cluster.h"

#include <charconv>
#include <cstdint>

#include "console.h"

namespace pumper {

// Cuts one entry off the front per turn. A single trailing comma passes because the rest is then
// empty and the loop ends; an empty entry before a comma fails for want of a host and port.
std::variant<std::vector<HostSection>, std::string> ParseShardList(std::string_view list) {
    std::vector<HostSection> shards;
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string_view entry = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        while (!entry.empty() && entry.front() == ' ') {
            entry.remove_prefix(1);
        }
        while (!entry.empty() && entry.back() == ' ') {
            entry.remove_suffix(1);
        }
        // Searched from the right, so "[::1]:8123" splits at the last colon into "[::1]" and
        // "8123".
        const auto colon = entry.rfind(':');
        std::string_view host = colon == std::string_view::npos ? entry : entry.substr(0, colon);
        const std::string_view port =
            colon == std::string_view::npos ? std::string_view{} : entry.substr(colon + 1);
        // The brackets are dropped here and ConnectClickHouse puts them back when it builds the
        // URL. "[]" leaves an empty host, which is refused below.
        if (host.starts_with('[') && host.ends_with(']')) {
            host = host.substr(1, host.size() - 2);
        } else if (host.find(':') != std::string_view::npos) {
            host = {};  // an IPv6 address needs its brackets to be told from the port
        }
        unsigned number = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
        const bool hostOk =
            !host.empty() && host.find_first_of("/?#@ \t[]") == std::string_view::npos;
        // The number must use up the whole text: "8123x" stops early, "-1" does not parse as
        // unsigned, and 70000 is out of range.
        if (!hostOk || port.empty() || error != std::errc{} || end != port.data() + port.size() ||
            number == 0 || number > 65535) {
            return "not a shard address host:port: \"" + std::string(entry) + "\"";
        }
        // Compared as text once spaces and brackets are gone.
        for (const HostSection& earlier : shards) {
            if (earlier.server == host && earlier.port == port) {
                return "shard listed twice: " + std::string(entry);
            }
        }
        shards.push_back({std::string(host), std::string(port)});
    }
    if (shards.empty()) {
        return std::string("no shard listed");
    }
    return shards;
}

std::size_t ShardOf(std::string_view brickName, std::size_t shards) {
    // FNV-1a, 64 bits: fixed here, unlike std::hash, so every build routes a name alike.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : brickName) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    // A hash of 17 over 5 shards gives index 2. Zero shards must be caught first, since the
    // remainder by zero is undefined.
    return shards == 0 ? 0 : static_cast<std::size_t>(hash % shards);
}

namespace {

// The shards' stores behind one: a brick goes whole to the shard its name picks, and its loads,
// retries and journal marks are those of that shard's store.
class ClusterStore final : public Store {
  public:
    explicit ClusterStore(std::vector<std::unique_ptr<Store>> shards)
        : shards_(std::move(shards)) {}

    std::string_view Name() const override { return "ClickHouse"; }
    bool Takes(BrickKind) const override { return true; }
    // Only the file name counts, so a brick keeps its shard when its directory changes.
    std::size_t Destination(const BrickJob& job) const override {
        return ShardOf(job.path.filename().string(), shards_.size());
    }
    LoadResult Load(const BrickJob& job) override { return shards_[Destination(job)]->Load(job); }
    void Settled(const BrickJob& job) override { shards_[Destination(job)]->Settled(job); }

  private:
    std::vector<std::unique_ptr<Store>> shards_;
};

}  // namespace

std::unique_ptr<Store> ConnectClickHouseCluster(const ClickHouseSection& section,
                                                const StoreContext& context,
                                                ClickHouseOptions options) {
    std::ostream& out = context.out;
    if (section.cluster.empty() || section.shards.empty()) {
        SayPlain(out, "ClickHouse cluster: ch_cluster and ch_shards are set together, or neither");
        return nullptr;
    }
    if (!IsValidClusterName(section.cluster)) {
        SayPlain(out, "ClickHouse cluster: not a cluster name (letters, digits, _ - .): " +
                          section.cluster);
        return nullptr;
    }
    const auto parsed = ParseShardList(section.shards);
    if (const auto* problem = std::get_if<std::string>(&parsed)) {
        SayPlain(out, "ClickHouse cluster: ch_shards " + *problem);
        return nullptr;
    }
    options.cluster = section.cluster;
    std::vector<std::unique_ptr<Store>> shards;
    // Each shard gets a copy of the section with its own address; the other settings, such as user
    // and password, are shared.
    for (const HostSection& address : std::get<std::vector<HostSection>>(parsed)) {
        ClickHouseSection shard = section;
        shard.server = address.server;
        shard.port = address.port;
        shard.cluster.clear();
        shard.shards.clear();
        auto store = ConnectClickHouse(shard, context, options);
        // One unusable shard gives up the whole cluster, because leaving it out would shift the
        // indexes; the stores already connected are freed with the vector.
        if (!store) {
            return nullptr;
        }
        shards.push_back(std::move(store));
    }
    Say(out, "Orvane Pumper process will spread bricks over " + std::to_string(shards.size()) +
                 " shards of ClickHouse cluster: " + section.cluster);
    return std::make_unique<ClusterStore>(std::move(shards));
}

}  // namespace pumper
