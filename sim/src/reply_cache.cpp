/*
 * Renders each reply under a once flag of its own and holds the map lock just to find or settle an
 * entry, so different requests can render at the same time.
 */
#include "reply_cache.h"

namespace orvane::sim {

std::shared_ptr<const std::string> ReplyCache::Get(std::string_view request,
                                                   const std::function<void(JsonOut&)>& render) {
    std::shared_ptr<Entry> entry;
    {
        const std::lock_guard lock(mutex_);
        auto found = entries_.find(request);
        if (found == entries_.end()) {
            found = entries_.emplace(std::string(request), std::make_shared<Entry>()).first;
        }
        entry = found->second;
    }
    std::call_once(entry->rendered, [&] {
        JsonOut out(
            [&](std::string_view bytes) {
                entry->bytes.append(bytes);
                return true;
            },
            1 << 20);
        render(out);
        out.Finish();
    });
    {
        const std::lock_guard lock(mutex_);
        if (!entry->counted) {
            entry->counted = true;
            // The inner min keeps the unsigned subtraction from wrapping around.
            if (entry->bytes.size() <= budget_ - std::min(used_, budget_)) {
                used_ += entry->bytes.size();
            } else {
                entries_.erase(std::string(request));  // too big to keep: the next one renders anew
            }
        }
    }
    // The returned pointer shares ownership of the whole entry, so the bytes stay valid even after
    // the entry has left the map.
    return {entry, &entry->bytes};
}

}  // namespace orvane::sim
