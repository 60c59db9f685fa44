// Streaming CSV reader: RFC 4180 quoting, quoted line breaks, constant memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace pumper {

class CsvReader {
  public:
    // Only a regular file is read: a symbolic link or any other kind of file is an error.
    // Fields after the first maxFields of a record are read past without being kept, so a line
    // of countless empty fields costs no memory.
    explicit CsvReader(const std::filesystem::path& path,
                       std::size_t maxFields = std::numeric_limits<std::size_t>::max());
    ~CsvReader();
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    enum class Status { Record, End, Error };

    // Reads the next record. Field strings keep their capacity between records, so a long
    // brick costs no allocation per row once the first rows have been read.
    Status Next();
    std::size_t FieldCount() const { return count_; }
    const std::string& Field(std::size_t i) const { return fields_[i]; }
    // Physical line on which the last record started (1-based).
    std::size_t Line() const { return recordLine_; }
    const std::string& Error() const { return error_; }
    // Fields of the last record beyond maxFields, read past.
    std::size_t ExtraFields() const { return extra_; }
    // Called with every piece of the file as it is read.
    void Tap(std::function<void(std::string_view)> tap) { tap_ = std::move(tap); }

  private:
    bool Fill();
    std::string& NewField();

    int fd_ = -1;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool pendingCR_ = false;  // a \r ended the last record; a \n right after it belongs to it
    std::vector<std::string> fields_;
    std::size_t count_ = 0;
    std::size_t maxFields_;
    std::size_t extra_ = 0;
    std::string overflow_;  // the field being read past
    std::function<void(std::string_view)> tap_;
    std::size_t line_ = 1;
    std::size_t recordLine_ = 0;
    std::string error_;
};

}  // namespace pumper
