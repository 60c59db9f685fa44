// Feeds arbitrary bytes to the brick readers (every kind) and to the settings file reader.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "bricks.h"
#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An in-memory file, so each input costs no disk write.
    const int fd = memfd_create("brick", MFD_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    if (size == 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        ::close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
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
