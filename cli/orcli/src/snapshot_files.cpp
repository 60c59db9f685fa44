#include "snapshot_files.h"

#include <orcli/snapshot.h>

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

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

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

bool WriteWholeFile(const fs::path& path, std::string_view content) {
    const FdCloser file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (file.fd < 0) {
        return false;
    }
    while (!content.empty()) {
        const ssize_t written = ::write(file.fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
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
                                     0) != 0) {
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
