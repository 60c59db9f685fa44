// ClickHouse over its HTTP interface: database "ORVANE", six tables, one streamed insert per brick.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "settings.h"
#include "store.h"

namespace pumper {

// The statement that creates the kind's table when it is missing.
std::string CreateTableStatement(BrickKind kind);

struct ClickHouseOptions {
    // Request bodies gzip-compressed; the server accepts them without any setting.
    bool compress = true;
};

// Each brick is first inserted into a staging table of the same structure and then moved into the
// kind's table partition by partition, so the table never holds part of a brick.
std::unique_ptr<Store> ConnectClickHouse(const ClickHouseSection& section,
                                         const StoreContext& context,
                                         ClickHouseOptions options = {});

}  // namespace pumper
