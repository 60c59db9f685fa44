// Feeds arbitrary bytes to the brick readers (every kind) and to the settings file reader.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "bricks.h"
#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A regular file: the readers refuse links, and /proc/self/fd entries are links.
    static const std::string path = [] {
        std::string name = "/tmp/pumper-fuzz-XXXXXX";
        const int made = ::mkstemp(name.data());
        if (made >= 0) {
            ::close(made);
        }
        return name;
    }();
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    if (size == 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        ::close(fd);
        return 0;
    }
    for (const pumper::BrickLayout& layout : pumper::AllLayouts()) {
        pumper::BrickReader reader(layout.kind, path);
        for (pumper::RowStatus status; (status = reader.Next()) == pumper::RowStatus::Row;) {
            if (reader.Values().size() != layout.columns.size()) {
                __builtin_trap();
            }
        }
    }
    (void)pumper::ReadSettingsFile(path);
    ::close(fd);
    return 0;
}
