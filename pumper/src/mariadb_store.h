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

// Each brick is one transaction that also records the brick in ORVANE.pumper_loads (created at
// start when missing), so a brick whose commit was not confirmed is never inserted twice.
std::unique_ptr<Store> ConnectMariaDb(const MariaDbSection& section, const StoreContext& context,
                                      MariaDbOptions options = {});

}  // namespace pumper
