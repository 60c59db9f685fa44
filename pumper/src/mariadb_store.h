// MySQL/MariaDB: parameterised inserts into ORVANE.FLOWS and ORVANE.EVENTS, one commit per brick.
#pragma once

#include <memory>
#include <ostream>

#include "settings.h"
#include "store.h"

namespace pumper {

struct MariaDbOptions {
    // Rows bound per execution of the prepared insert (the connector's array binding).
    unsigned rowsPerExecution = 1000;
};

std::unique_ptr<Store> ConnectMariaDb(const Settings& settings, std::ostream& out,
                                      MariaDbOptions options = {});

}  // namespace pumper
