/*
 * Decides whether the report directory may be emptied, and then empties and recreates it.
 * PrepareReportDirectory asks RefusalReason before it touches anything, and only a nullopt lets
 * the removal go ahead. RefusalReason first rules out places by their path, then looks at the
 * directory itself and, if it is not empty, demands the marker and lets ForeignEntry check the
 * content. The marker and the names in IsReportFile are thus the agreement between one run and the
 * next.
 */
#include "report_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "console.h"
#include "html_page.h"
#include "sections.h"
#include "table.h"

namespace digestgen {
namespace {

namespace fs = std::filesystem;

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// A file name that a run of this program writes into the report directory.
bool IsReportFile(std::string_view name) {
    // The trimmed copies and logs are listed because a run that is killed leaves them behind. A
    // new kind of output file must be added here, or the next run refuses the directory.
    return name == kReportMarker || name == kStyleSheetName || name == kLogoName ||
           EndsWith(name, ".html") || EndsWith(name, ".html.trimmed") ||
           EndsWith(name, ".html.trimmed.pdf") || EndsWith(name, ".html.trimmed.err") ||
           (name.starts_with("report_") && (EndsWith(name, ".pdf") || EndsWith(name, ".pdf.err")));
}

// Returns the first entry that is not part of a report. symlink_status looks at the entry itself,
// so a link is foreign even when its name and target would fit; in the CSV directory only regular
// .csv files pass.
std::optional<std::string> ForeignEntry(const fs::path& dir) {
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        const fs::file_status status = entry.symlink_status(ec);
        if (name == kCsvDirName && fs::is_directory(status)) {
            for (const fs::directory_entry& csv : fs::directory_iterator(entry.path(), ec)) {
                if (!fs::is_regular_file(csv.symlink_status(ec)) ||
                    !EndsWith(csv.path().filename().string(), ".csv")) {
                    return csv.path().string();
                }
            }
            continue;
        }
        if (!fs::is_regular_file(status) || !IsReportFile(name)) {
            return entry.path().string();
        }
    }
    if (ec) {
        return dir.string() + " (" + ec.message() + ")";
    }
    return std::nullopt;
}

std::vector<fs::path> HomeDirectories() {
    std::vector<fs::path> homes;
    // Both sources are used, since HOME can be unset, empty or point elsewhere; a home listed
    // twice only costs a second comparison.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        homes.emplace_back(home);
    }
    if (const passwd* entry = ::getpwuid(::getuid());
        entry != nullptr && entry->pw_dir != nullptr) {
        homes.emplace_back(entry->pw_dir);
    }
    return homes;
}

// weakly_canonical resolves links and .. in the part of the path that exists, so another spelling
// of the same directory is also recognised.
bool SamePlace(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const fs::path ca = fs::weakly_canonical(a, ec);
    const fs::path cb = fs::weakly_canonical(b, ec);
    return ca.lexically_normal() == cb.lexically_normal();
}

// "/srv/link/" and "/srv/link/." name what the link points to, so the link
// would pass for a directory: every check and step takes "/srv/link".
fs::path WithoutTrailingSeparators(const fs::path& dir) {
    std::string text = dir.string();
    for (;;) {
        if (text.size() > 1 && text.back() == '/') {
            text.pop_back();
        } else if (text.size() > 2 && text.ends_with("/.")) {
            // Drops only the dot; the next round drops the slash. /srv/link/./ becomes /srv/link/.
            // then /srv/link/ then /srv/link, while / stays as it is.
            text.resize(text.size() - 1);
        } else {
            return text;
        }
    }
}

}  // namespace

std::optional<std::string> RefusalReason(const fs::path& given) {
    const fs::path dir = WithoutTrailingSeparators(given);
    if (!dir.is_absolute()) {
        return "it is not an absolute path";
    }
    if (SamePlace(dir, "/")) {
        return "it is the root directory";
    }
    for (const fs::path& home : HomeDirectories()) {
        if (SamePlace(dir, home)) {
            return "it is the home directory";
        }
    }
    std::error_code ec;
    // Looks at the link and not at its target; fs::status would report a linked directory as a
    // plain one.
    const fs::file_status status = fs::symlink_status(dir, ec);
    if (!fs::exists(status)) {
        return std::nullopt;
    }
    if (fs::is_symlink(status)) {
        return "it is a symbolic link";
    }
    if (!fs::is_directory(status)) {
        return "it is not a directory";
    }
    if (fs::is_empty(dir, ec)) {
        return std::nullopt;
    }
    if (!fs::is_regular_file(fs::symlink_status(dir / kReportMarker, ec))) {
        return "it holds files and no earlier report of digestgen";
    }
    if (const auto foreign = ForeignEntry(dir)) {
        return "it holds " + *foreign + ", which is not part of a report";
    }
    return std::nullopt;
}

PrepareResult PrepareReportDirectory(const fs::path& given, std::string_view shown,
                                     std::ostream& out) {
    const fs::path dir = WithoutTrailingSeparators(given);
    if (const auto reason = RefusalReason(dir)) {
        Say(out, "Refusing to empty " + std::string(shown) + " directory: " + *reason);
        return PrepareResult::Refused;
    }
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir, ec))) {
        fs::remove_all(dir, ec);
        // A failed removal is only reported; the steps below decide whether the run can go on.
        if (ec) {
            Say(out, "Cannot remove " + std::string(shown) + " directory, ignoring");
        }
    }
    fs::create_directories(dir / kCsvDirName, ec);
    if (ec || !fs::is_directory(dir / kCsvDirName)) {
        Say(out, "Cannot create " + std::string(shown) + " directory, aborting");
        return PrepareResult::CannotCreate;
    }
    try {
        // Written before any page, so that the next run can recognise the directory of a run that
        // broke off later.
        WriteTextFile(dir / kReportMarker,
                      "Report directory of digestgen: emptied at every run.\n");
    } catch (const std::exception&) {
        Say(out, "Cannot create " + std::string(shown) + " directory, aborting");
        return PrepareResult::CannotCreate;
    }
    return PrepareResult::Ready;
}

}  // namespace digestgen
