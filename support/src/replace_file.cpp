/*
 * Writes new contents to a freshly created file beside the target and moves it into place with one
 * rename. Begin creates the temporary file, Write may follow any number of times, and Commit ends
 * the work. A non-empty temporary_ means that a temporary file still has to be removed, which is
 * how the destructor tells a dropped replacement from a committed or moved-from one.
 */
#include <orvane/replace_file.h>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace orvane {
namespace {

std::string Reason(int error) {
    return std::strerror(error);
}

// "name.XXXXXX" beside `path`, with six random letters and digits.
std::filesystem::path TemporaryName(const std::filesystem::path& path) {
    constexpr std::string_view kLetters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, 6> random{};
    if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
        // Names only need to differ; O_EXCL keeps them apart either way.
        static unsigned counter = 0;
        random.fill(static_cast<unsigned char>(::getpid() + counter++));
    }
    std::string suffix = ".";
    for (const unsigned char r : random) {
        suffix += kLetters[r % kLetters.size()];
    }
    std::filesystem::path name = path;
    name += suffix;
    return name;
}

// The directory entry is durable only once its directory is synced.
void SyncDirectoryOf(const std::filesystem::path& path) {
    std::filesystem::path dir = path.parent_path();
    // A bare name such as "x.csv" has no parent path; its directory is the current one.
    if (dir.empty()) {
        dir = ".";
    }
    const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        ::fsync(fd.get());
    }
}

}  // namespace

std::variant<FileReplacement, std::string> FileReplacement::Begin(const std::filesystem::path& path,
                                                                  FileAccess access) {
    const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path temporary = TemporaryName(path);
        UniqueFd fd(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd) {
            return FileReplacement(path, std::move(temporary), std::move(fd));
        }
        // Only a name already taken leads to another try, at most 100 in all; other errors are
        // returned at once.
        if (errno != EEXIST) {
            return Reason(errno);
        }
    }
    return Reason(EEXIST);
}

FileReplacement::~FileReplacement() {
    if (!temporary_.empty()) {
        fd_.Reset();
        ::unlink(temporary_.c_str());
    }
}

bool FileReplacement::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A zero result sets no errno, so one is supplied for the caller that turns it into a
            // reason.
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        // A write may take only part of the bytes; the rest goes out in the next round.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> FileReplacement::Commit() {
    // The data is synced before the name points to it, or a crash could leave the name with
    // incomplete contents. A failing step skips those after it, so the rename happens only after a
    // good sync and close.
    if (::fsync(fd_.get()) != 0 || !fd_.Close() ||
        ::rename(temporary_.c_str(), path_.c_str()) != 0) {
        // Saved before the cleanup, whose own calls may change errno.
        const int error = errno;
        fd_.Reset();
        ::unlink(temporary_.c_str());
        temporary_.clear();
        return Reason(error);
    }
    temporary_.clear();
    SyncDirectoryOf(path_);
    return std::nullopt;
}

std::optional<std::string> ReplaceFile(const std::filesystem::path& path, std::string_view contents,
                                       FileAccess access) {
    auto begun = FileReplacement::Begin(path, access);
    if (auto* reason = std::get_if<std::string>(&begun)) {
        return std::move(*reason);
    }
    auto& replacement = std::get<FileReplacement>(begun);
    if (!replacement.Write(contents)) {
        // The reason is built before begun is destroyed, so the cleanup in its destructor cannot
        // change errno first.
        return Reason(errno);
    }
    return replacement.Commit();
}

}  // namespace orvane
