// What the pump asks of every analytics store.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "bricks.h"

namespace pumper {

enum class LoadResult {
    Loaded,      // the store holds every row of the brick
    Failed,      // the store did not take it (unreachable, refused): try again on a later pass
    Unreadable,  // the brick itself is broken: no store can take it as it stands
    Removed,     // the brick was empty and the writer removed it
    Fatal,       // the store demands that the pump ends (exit status 2)
};

class Store {
  public:
    virtual ~Store() = default;
    virtual std::string_view Name() const = 0;
    virtual bool Takes(BrickKind kind) const = 0;
    virtual LoadResult Load(BrickKind kind, const std::filesystem::path& brick) = 0;
};

// A failure as the writers describe it: its kind and its arguments.
struct Failure {
    std::string kind;
    std::vector<std::string> arguments;
};

// "An exception of type <kind> occurred. Arguments:\n['arg', ...]"
std::string DescribeFailure(const Failure& failure);

// The start every writer shares: the "Processing" line, then, for a brick of 0 bytes, the
// "found zero records" line and the brick's removal. Returns false when the brick is gone.
bool BeginBrick(std::ostream& out, std::string_view processing, std::string_view zeroRecords,
                const std::filesystem::path& brick);

}  // namespace pumper
