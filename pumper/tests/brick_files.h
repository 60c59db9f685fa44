// Bricks for tests, written from readable descriptions: only the cells that matter are named,
// every other cell takes a plausible value of its column's kind.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bricks.h"

namespace pumper::testing {

using Cells = std::map<std::string, std::string>;  // column name -> cell text

// A row of the kind: every column in order; n makes the default cells differ between rows.
std::vector<std::string> MakeRow(BrickKind kind, int n, const Cells& cells = {});

// Header line plus the rows, quoted as the server quotes (fields with , " or line breaks).
std::string BrickText(BrickKind kind, const std::vector<std::vector<std::string>>& rows);

void WriteFile(const std::filesystem::path& path, const std::string& text);
// Sets the modification time this far in the past.
void Age(const std::filesystem::path& path, std::chrono::seconds age);
std::string ReadFile(const std::filesystem::path& path);

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Converts a "dd/mm/yyyy hh:mm:ss" cell the way the stores receive it.
std::string StoreDate(const std::string& cell);

}  // namespace pumper::testing
