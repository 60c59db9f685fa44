// Feeds arbitrary bytes to the console viewer as the reads of a JSON flow
// stream, cut at places the input chooses, and to the "livetap.ini" reader.
#include <livetap/livetap.h>
#include <livetap/startup.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte sets the read size: small reads split documents anywhere.
    const std::size_t read_size = std::size_t{data[0]} * 7 + 1;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::ostringstream out;
    const livetap::StopRequest never;
    livetap::FlowPrinter printer(out, never);
    for (std::size_t at = 0; at < stream.size(); at += read_size) {
        printer.OnChunk(stream.substr(at, read_size));
    }
    printer.Finish();

    const int fd = memfd_create("livetap.ini", MFD_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    if (::write(fd, stream.data(), stream.size()) == static_cast<ssize_t>(stream.size())) {
        (void)livetap::ReadIniFile("/proc/self/fd/" + std::to_string(fd));
    }
    ::close(fd);
    return 0;
}
