/*
 * Turns the report's HTML pages into one PDF with two external programs. ConvertToPdf lists the
 * pages, writes a copy of each through TrimmedPage, starts one renderer per copy as a Child and
 * joins the finished files with the joiner. Several renderers can run at once, but the files are
 * joined in the order of the sorted page names. The first problem stops the start of further pages
 * and is what the caller gets. Intermediates removes the copies, the single PDFs and the logs when
 * the function is left.
 */
#include "pdf.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "console.h"
#include "table.h"

extern char** environ;

namespace digestgen {
namespace {

namespace fs = std::filesystem;

// Must equal the opening tag DataTableHtml writes. The logo table of the page frame starts with
// another tag, so its lines are filtered like ordinary text.
constexpr std::string_view kDataTableStart = "<table border=\"1\" class=\"mystyle\">";
constexpr std::string_view kDataTableEnd = "</table>";

// Files that exist only during the step; removed when it ends, however it ends.
class Intermediates {
  public:
    Intermediates() = default;
    Intermediates(const Intermediates&) = delete;
    Intermediates& operator=(const Intermediates&) = delete;
    ~Intermediates() {
        std::error_code ec;
        for (const fs::path& path : paths_) {
            fs::remove(path, ec);
        }
    }
    // Call it before the file is created, so that a write that throws still gets cleaned up;
    // removing a path that never came to exist is no error.
    void Add(fs::path path) { paths_.push_back(std::move(path)); }

  private:
    std::vector<fs::path> paths_;
};

// Owns one started process: pid_ is above 0 while the process still has to be reaped and -1
// otherwise. It is reaped once, by Poll, Wait or the destructor, since the system may give a
// reaped pid to another process.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const fs::path& log) {
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // posix_spawnp returns the error number instead of setting errno, so rc goes to strerror.
        // The strings behind args belong to argv and need to live only for this call.
        const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            problem_ = "cannot start " + argv[0] + ": " + std::strerror(rc);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Takes the pid away from the source, whose destructor would otherwise stop the process that
    // the new object now owns.
    Child(Child&& other) noexcept
        : pid_(std::exchange(other.pid_, -1)),
          status_(other.status_),
          problem_(std::move(other.problem_)) {}
    // A child still running when the step gives up is stopped and reaped.
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            Wait();
        }
    }

    const std::string& Problem() const { return problem_; }
    bool Running() const { return pid_ > 0; }

    // True once the child has ended (then Status() holds its exit status).
    bool Poll() {
        if (pid_ <= 0) {
            return true;
        }
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == 0) {
            return false;
        }
        pid_ = -1;
        // A process ended by a signal gets 128 plus the signal number, as in a shell: SIGKILL, 9,
        // gives 137.
        status_ = done < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }
    int Wait() {
        if (pid_ > 0) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return status_;
    }
    int Status() const { return status_; }

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string problem_;
};

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string LastLine(std::string text) {
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    const auto feed = text.rfind('\n');
    return feed == std::string::npos ? text : text.substr(feed + 1);
}

std::string Failed(std::string_view program, const fs::path& input, int status,
                   const fs::path& log) {
    std::string problem = std::string(program) + " failed with status " + std::to_string(status) +
                          " on " + input.filename().string();
    if (const std::string said = LastLine(ReadText(log)); !said.empty()) {
        problem += ": " + said;
    }
    return problem;
}

}  // namespace

// Works line by line and keeps each line feed with its line. The start tag is tested before the
// filter and the end tag after it, so both of these lines are kept. A cell cannot end the table
// early, because its text is escaped and holds no raw end tag.
std::string TrimmedPage(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    bool in_table = false;
    while (!html.empty()) {
        const auto feed = html.find('\n');
        const std::string_view line =
            html.substr(0, feed == std::string_view::npos ? html.size() : feed + 1);
        html.remove_prefix(line.size());
        if (line.starts_with(kDataTableStart)) {
            in_table = true;
        }
        const bool mentions = line.find("pdf") != std::string_view::npos ||
                              line.find("csvdata") != std::string_view::npos;
        if (in_table || !mentions) {
            out += line;
        }
        if (in_table && line.starts_with(kDataTableEnd)) {
            in_table = false;
        }
    }
    return out;
}

std::optional<std::string> ConvertToPdf(const fs::path& dir, std::string_view pdf_name,
                                        const PdfTools& tools, std::ostream& out) {
    Say(out, "Converting to PDF ...");
    std::vector<fs::path> pages;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
        if (entry.path().extension() == ".html" && entry.is_regular_file(ec)) {
            pages.push_back(entry.path());
        }
    }
    if (ec) {
        return "cannot list " + dir.string() + ": " + ec.message();
    }
    // The directory iterator gives no fixed order. Section pages begin with two digits, so
    // 05-oom.html sorts before 11-tor.html.
    std::sort(pages.begin(), pages.end());

    // Declared before running, so it is destroyed after it: if an exception ends the function, the
    // renderers are stopped first and their files removed afterwards.
    Intermediates intermediates;
    std::vector<fs::path> rendered;
    struct Job {
        Child child;
        fs::path input, log;
    };
    std::list<Job> running;
    // At least 1, even where hardware_concurrency reports 0, so that jobs - 1 below cannot wrap
    // around.
    const std::size_t jobs =
        tools.jobs != 0 ? tools.jobs : std::max(1u, std::thread::hardware_concurrency());
    std::optional<std::string> problem;

    // Waits until at most `keep` renderers are still running.
    const auto reap = [&](std::size_t keep) {
        while (running.size() > keep) {
            const std::size_t before = running.size();
            for (auto it = running.begin(); it != running.end();) {
                if (!it->child.Poll()) {
                    ++it;
                    continue;
                }
                if (it->child.Status() != 0 && !problem) {
                    problem = Failed(tools.renderer, it->input, it->child.Status(), it->log);
                }
                it = running.erase(it);
            }
            if (running.size() == before) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    };

    for (const fs::path& page : pages) {
        if (problem) {
            break;
        }
        // The copy lies beside the page, so its relative links to the style sheet and the logo
        // still work.
        const fs::path trimmed = page.string() + ".trimmed";
        const fs::path pdf = trimmed.string() + ".pdf";
        const fs::path log = trimmed.string() + ".err";
        intermediates.Add(trimmed);
        intermediates.Add(pdf);
        intermediates.Add(log);
        WriteTextFile(trimmed, TrimmedPage(ReadText(page)));
        Say(out, "Rendering " + trimmed.filename().string());
        Job job{Child({tools.renderer, "--presentational-hints", "-e", "utf-8", trimmed.string(),
                       pdf.string()},
                      log),
                trimmed, log};
        if (!job.child.Problem().empty()) {
            problem = job.child.Problem();
            break;
        }
        running.push_back(std::move(job));
        rendered.push_back(pdf);
        // Makes room for the next page: with 4 jobs it waits until at most 3 still run.
        reap(jobs - 1);
    }
    // Runs after a problem too: renderers already started are waited for, and a later failure does
    // not replace the first.
    reap(0);
    if (problem) {
        return problem;
    }

    const fs::path report = dir / pdf_name;
    const fs::path log = dir / (std::string(pdf_name) + ".err");
    intermediates.Add(log);
    std::vector<std::string> argv{tools.joiner, "--empty", "--pages"};
    for (const fs::path& pdf : rendered) {
        argv.push_back(pdf.string());
    }
    // The double dash closes the list of input files; what follows is the output file.
    argv.push_back("--");
    argv.push_back(report.string());
    Child joiner(argv, log);
    if (!joiner.Problem().empty()) {
        return joiner.Problem();
    }
    // qpdf ends with 3 when it succeeded with warnings.
    if (const int status = joiner.Wait(); status != 0 && status != 3) {
        return Failed(tools.joiner, report, status, log);
    }
    Say(out, "Conversion done");
    return std::nullopt;
}

}  // namespace digestgen
