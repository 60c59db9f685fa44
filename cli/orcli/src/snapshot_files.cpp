#include "snapshot_files.h"

#include <orcli/snapshot.h>
#include <orvanenet/json_writer.h>

#include <zip.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Raw deflate of a file read in pieces; nullopt when it cannot be read.
std::optional<DeflatedFile> DeflateFile(const fs::path& path) {
    std::FILE* raw = std::fopen(path.c_str(), "rb");
    if (raw == nullptr) {
        return std::nullopt;
    }
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(raw, std::fclose);
    z_stream stream{};
    if (deflateInit2(&stream, static_cast<int>(kDeflateLevel), Z_DEFLATED, -MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::nullopt;
    }
    const std::unique_ptr<z_stream, decltype(&deflateEnd)> guard(&stream, deflateEnd);
    DeflatedFile deflated;
    uLong crc = crc32(0, nullptr, 0);
    std::vector<unsigned char> input(std::size_t{1} << 20);
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        const std::size_t got = std::fread(input.data(), 1, input.size(), file.get());
        if (std::ferror(file.get()) != 0) {
            return std::nullopt;
        }
        flush = got < input.size() ? Z_FINISH : Z_NO_FLUSH;
        crc = crc32(crc, input.data(), static_cast<uInt>(got));
        deflated.size += got;
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(got);
        do {
            const std::size_t used = deflated.data.size();
            const std::size_t room = std::max<std::size_t>(got / 4, 64 * 1024);
            deflated.data.resize(used + room);
            stream.next_out = reinterpret_cast<Bytef*>(deflated.data.data() + used);
            stream.avail_out = static_cast<uInt>(room);
            if (deflate(&stream, flush) == Z_STREAM_ERROR) {
                return std::nullopt;
            }
            deflated.data.resize(used + room - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflated.crc = static_cast<std::uint32_t>(crc);
    deflated.data.shrink_to_fit();
    return deflated;
}

// A libzip source handing over data that is already deflated, with the
// sizes and checksum, so that libzip stores it without compressing again.
struct Reading {
    const DeflatedFile* file;
    std::size_t position = 0;
};

zip_int64_t DeflatedSource(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* reading = static_cast<Reading*>(user);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            reading->position = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const std::size_t count =
                std::min<std::size_t>(length, reading->file->data.size() - reading->position);
            std::memcpy(data, reading->file->data.data() + reading->position, count);
            reading->position += count;
            return static_cast<zip_int64_t>(count);
        }
        case ZIP_SOURCE_STAT: {
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD |
                          ZIP_STAT_ENCRYPTION_METHOD;
            stat->size = reading->file->size;
            stat->comp_size = reading->file->data.size();
            stat->crc = reading->file->crc;
            stat->comp_method = ZIP_CM_DEFLATE;
            stat->encryption_method = ZIP_EM_NONE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_FREE:
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_ERROR:
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_READABLE;
        default:
            return -1;
    }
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

BackgroundDeflater::BackgroundDeflater() {
    // Two threads keep the two host caches apart without crowding the machine.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 2u);
    for (unsigned t = 0; t < threads; ++t) {
        workers_.emplace_back([this] { Work(); });
    }
}

BackgroundDeflater::~BackgroundDeflater() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    for (auto& worker : workers_) {
        worker.join();
    }
}

void BackgroundDeflater::Add(const fs::path& file) {
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(file);
    }
    wake_.notify_one();
}

void BackgroundDeflater::Work() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            return;
        }
        const fs::path file = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        auto deflated = DeflateFile(file);
        lock.lock();
        if (deflated) {
            done_.insert_or_assign(file.filename().string(), std::move(*deflated));
        }
    }
}

std::map<std::string, DeflatedFile> BackgroundDeflater::Finish() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;  // the workers end once the queue is empty
    }
    wake_.notify_all();
    for (auto& worker : workers_) {
        worker.join();
    }
    workers_.clear();
    return std::move(done_);
}

std::optional<std::string> WriteArchive(const std::string& archive, const fs::path& directory,
                                        std::map<std::string, DeflatedFile>& deflated,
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
    std::deque<Reading> readers;  // stable addresses until the archive is closed
    std::error_code list_error;
    for (fs::directory_iterator entry(directory, list_error), end; !list_error && entry != end;
         entry.increment(list_error)) {
        if (!entry->is_regular_file()) {
            continue;
        }
        const std::string name = entry->path().filename().string();
        adding(name);
        // Sources are read when the archive is closed.
        zip_source_t* source = nullptr;
        if (const auto found = deflated.find(name); found != deflated.end()) {
            source = zip_source_function(zip.get(), DeflatedSource,
                                         &readers.emplace_back(Reading{&found->second}));
        } else {
            source = zip_source_file(zip.get(), entry->path().c_str(), 0, -1);
        }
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
