// Replies rendered once and kept, so that later requests for them cost no more than
// copying their bytes through TLS: benchmarks then measure the client, not the server.
#pragma once

#include "json_out.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace orvane::sim {

class ReplyCache {
  public:
    // Keeps replies up to `budget` bytes in all; a reply that does not fit is rendered
    // for each request that asks for it.
    explicit ReplyCache(std::size_t budget) : budget_(budget) {}

    // The reply to `request`, rendered by `render` the first time it is asked for.
    // Sessions that ask for it while it is being rendered wait for that one rendering.
    std::shared_ptr<const std::string> Get(std::string_view request,
                                           const std::function<void(JsonOut&)>& render);

  private:
    struct Entry {
        std::once_flag rendered;
        std::string bytes;
        bool counted = false;  // settled against the budget: kept or let go
    };

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Entry>, std::less<>> entries_;
    const std::size_t budget_;
    std::size_t used_ = 0;
};

}  // namespace orvane::sim
