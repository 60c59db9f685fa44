// What the pump asks of every analytics store.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "bricks.h"

namespace pumper {

// How one hand-over of a brick to a store ended. Failures are sorted by what the pump does next.
enum class LoadResult {
    Loaded,       // the store holds every row of the brick, once
    Transient,    // the store could not take it now (unreachable, busy, full): retry later
    Permanent,    // the store refuses these rows for good: set aside for this store
    Unreadable,   // the brick itself is broken: no store can take it as it stands
    Empty,        // the brick has 0 bytes; the store wrote its "found zero records" line
    Interrupted,  // the pump was asked to stop; the store holds nothing of the brick
};

// One due brick as the pump hands it over.
struct BrickJob {
    BrickKind kind;
    std::filesystem::path path;
    std::string id;        // stable for this name and content: 32 hexadecimal digits
    std::size_t rows = 0;  // data rows, counted when the brick was examined
};

// What every store is given at its connection: where to write, and whether to stop.
struct StoreContext {
    std::ostream& out;
    std::function<bool()> stopRequested = [] { return false; };
    // A request that moves no byte for this long is given up; so is a connection not made
    // within connectSeconds.
    long stallSeconds = 60;
    long connectSeconds = 10;
};

class Store {
  public:
    virtual ~Store() = default;
    // Also the store's name in the journal.
    virtual std::string_view Name() const = 0;
    virtual bool Takes(BrickKind kind) const = 0;
    virtual LoadResult Load(const BrickJob& brick) = 0;
    // The pump has recorded the load in its journal: the store may forget what it kept to make
    // a repeated load of the brick harmless.
    virtual void Settled(const BrickJob& /*brick*/) {}
};

// A failure as the writers describe it: its kind and its arguments.
struct Failure {
    std::string kind;
    std::vector<std::string> arguments;
};

// "An exception of type <kind> occurred. Arguments:\n['arg', ...]"
std::string DescribeFailure(const Failure& failure);

// The start every writer shares: the "Processing" line, then, for a brick of 0 bytes, the
// "found zero records" line. Returns false for such a brick; the pump removes it.
bool BeginBrick(std::ostream& out, std::string_view processing, std::string_view zeroRecords,
                const std::filesystem::path& brick);

}  // namespace pumper
