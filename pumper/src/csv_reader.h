// Streaming CSV reader: RFC 4180 quoting, quoted line breaks, constant memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace pumper {

class CsvReader {
  public:
    explicit CsvReader(const std::filesystem::path& path);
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
    std::size_t line_ = 1;
    std::size_t recordLine_ = 0;
    std::string error_;
};

}  // namespace pumper
