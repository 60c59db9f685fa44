#include "snapshot_files.h"

#include <orcli/snapshot.h>
#include <orvanenet/json_writer.h>

#include <zip.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace orcli {
namespace {

namespace fs = std::filesystem;

struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

// The fastest level: the members are mostly repetitive JSON, which even it
// shrinks about tenfold, and the host caches run to hundreds of MB.
constexpr zip_uint32_t kDeflateLevel = 1;

std::string ZipErrorText(zip_error_t* error) {
    return zip_error_strerror(error);
}

}  // namespace

std::string DefaultSnapshotName(const std::tm& local) {
    return "orvane-netsnap-" + std::to_string(local.tm_mday) + "-" +
           std::to_string(local.tm_mon + 1) + "-" + std::to_string(local.tm_year + 1900) + "_" +
           std::to_string(local.tm_hour) + "-" + std::to_string(local.tm_min) + "-" +
           std::to_string(local.tm_sec) + ".zip";
}

std::string RefreshTimeText(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(when);
    const auto micros = duration_cast<microseconds>(when - seconds).count();
    const std::time_t time = system_clock::to_time_t(seconds);
    std::tm local{};
    localtime_r(&time, &local);
    std::array<char, 64> text{};
    std::size_t length = std::strftime(text.data(), text.size(), "%d/%m/%Y %H:%M:%S", &local);
    if (micros != 0) {
        length += static_cast<std::size_t>(std::snprintf(
            text.data() + length, text.size() - length, ".%06lld", static_cast<long long>(micros)));
    }
    return std::string(text.data(), length);
}

std::string ElapsedText(std::chrono::microseconds elapsed) {
    const long long micros = elapsed.count();
    std::array<char, 48> text{};
    const int length = std::snprintf(text.data(), text.size(), "%lld.%06lld", micros / 1'000'000,
                                     micros % 1'000'000);
    return std::string(text.data(), static_cast<std::size_t>(length));
}

std::optional<WorkDir> WorkDir::Create(std::string& failed_path) {
    // The system's temporary directory, looked up as the C++ library does.
    fs::path temp = "/tmp";
    for (const char* variable : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
            temp = value;
            break;
        }
    }
    std::string pattern = temp / "orcli-netsnap-XXXXXX";
    // mkdtemp makes a new directory with mode 0700 under a name nobody else holds.
    if (::mkdtemp(pattern.data()) == nullptr) {
        failed_path = pattern;
        return std::nullopt;
    }
    return WorkDir(fs::path(pattern));
}

WorkDir::WorkDir(WorkDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

WorkDir& WorkDir::operator=(WorkDir&& other) noexcept {
    if (this != &other) {
        std::error_code ignored;
        if (!path_.empty()) {
            fs::remove_all(path_, ignored);
        }
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

WorkDir::~WorkDir() {
    if (!path_.empty()) {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
}

// A file opened for writing; every write checked.
class OutputFile {
  public:
    explicit OutputFile(const fs::path& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    bool Write(std::string_view bytes) {
        if (fd_ < 0) {
            return false;
        }
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }

    bool Close() {
        const int fd = std::exchange(fd_, -1);
        return fd >= 0 && ::close(fd) == 0;
    }

  private:
    int fd_;
};

bool WriteWholeFile(const fs::path& path, std::string_view content) {
    OutputFile file(path);
    return file.Write(content) && file.Close();
}

bool WriteJsonMember(const fs::path& path, const orvanenet::Reply& reply) {
    if (!reply) {
        return WriteWholeFile(path, "\"\"");
    }
    constexpr std::size_t kFlushSize = std::size_t{1} << 20;
    OutputFile file(path);
    std::string text;
    text.reserve(2 * kFlushSize);
    simdjson::dom::array elements;
    if (reply.Root().get_array().get(elements) != simdjson::SUCCESS) {
        orvanenet::json::Write(text, reply.Root());
        return file.Write(text) && file.Close();
    }
    // The same text as writing the whole array at once.
    text += '[';
    bool first = true;
    for (const simdjson::dom::element element : elements) {
        if (!first) {
            text += ", ";
        }
        first = false;
        orvanenet::json::Write(text, element);
        if (text.size() >= kFlushSize) {
            if (!file.Write(text)) {
                return false;
            }
            text.clear();
        }
    }
    text += ']';
    return file.Write(text) && file.Close();
}

std::optional<std::string> WriteArchive(const std::string& archive, const fs::path& directory,
                                        const MemberCallback& adding) {
    int open_error = 0;
    ZipArchive zip(zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error));
    if (!zip) {
        zip_error_t error;
        zip_error_init_with_code(&error, open_error);
        std::string text = ZipErrorText(&error);
        zip_error_fini(&error);
        return text;
    }
    std::error_code list_error;
    for (fs::directory_iterator entry(directory, list_error), end; !list_error && entry != end;
         entry.increment(list_error)) {
        if (!entry->is_regular_file()) {
            continue;
        }
        const std::string name = entry->path().filename().string();
        adding(name);
        // The file is read when the archive is closed.
        zip_source_t* source = zip_source_file(zip.get(), entry->path().c_str(), 0, -1);
        if (source == nullptr) {
            return ZipErrorText(zip_get_error(zip.get()));
        }
        const zip_int64_t index = zip_file_add(zip.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return ZipErrorText(zip_get_error(zip.get()));
        }
        if (zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                     kDeflateLevel) != 0) {
            return ZipErrorText(zip_get_error(zip.get()));
        }
    }
    if (list_error) {
        return list_error.message();
    }
    if (zip_close(zip.get()) != 0) {
        return ZipErrorText(zip_get_error(zip.get()));
    }
    zip.release();  // closed
    return std::nullopt;
}

}  // namespace orcli
