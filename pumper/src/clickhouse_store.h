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

std::unique_ptr<Store> ConnectClickHouse(const Settings& settings, std::ostream& out,
                                         ClickHouseOptions options = {});

}  // namespace pumper
