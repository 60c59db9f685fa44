/*
 * Produces a report directory of HTML pages and a PDF from ClickHouse data and a second server.
 * RunDigestgen gets the settings from the command line or flowreports.ini, checks them and calls
 * Report, which does the work in a fixed order: directory, database, figures, sections, index
 * page, PDF. Sections that succeed hand back a link, and the index is built from these links, so
 * it has to come after them. The first failure ends the run with a line on the output and a
 * nonzero status.
 */
#include "digestgen.h"

#include <orvanenet/session.h>

#include <algorithm>
#include <ctime>

#include "clickhouse.h"
#include "console.h"
#include "digestgen_comments.h"
#include "html_page.h"
#include "report_dir.h"

namespace digestgen {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIndexPage = "00-index.html";
constexpr std::string_view kIndexTitle = "IP Network Assessment";
// Counts entries of args, not options: an option and its value are two. Five entries lead to the
// settings file, six to the option parser.
constexpr std::size_t kOptionThreshold = 6;

// The result depends on the time zone of the process. The longest text made here has 20
// characters, well within the buffer.
std::string LocalTime(std::chrono::system_clock::time_point when, const char* format) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[64];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// Gives either settings to go on with or an exit status to stop with: 0 after help, 1 when there
// are no usable settings. Help wins wherever it stands in the arguments, before a file is read or
// a password asked for.
std::variant<Settings, int> LoadSettings(std::span<const std::string_view> args,
                                         const RunContext& context) {
    const fs::path ini = context.working_dir / kIniFileName;
    const bool help = std::any_of(args.begin(), args.end(),
                                  [](std::string_view a) { return a == "-h" || a == "--help"; });
    if (help) {
        PrintUsage(context.out);
        return 0;
    }
    if (args.size() < kOptionThreshold) {
        Say(context.out, "Reading configuration from flowreports.ini");
        if (auto settings = ReadSettingsFile(ini)) {
            return std::move(*settings);
        }
        Say(context.out,
            "Configuration file flowreports.ini not present and not enough parameters on the "
            "command line !");
        return 1;
    }
    Say(context.out, "Parsing configuration from commandline");
    ParsedOptions parsed = ParseOptions(args, context.prompt);
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        context.out << "digestgen: error: " << error->message << '\n';
        PrintUsage(context.out);
        return 1;
    }
    Settings settings = std::get<Settings>(std::move(parsed));
    // Options given on the command line replace the file, so a later run with few arguments picks
    // up the same settings. A failed write stops the run before work on the report begins.
    if (const auto problem = WriteSettingsFile(ini, settings)) {
        Say(context.out, "Cannot write flowreports.ini: " + *problem);
        return 1;
    }
    return settings;
}

// The cluster's name must be one the server defines: its Distributed tables read the shards
// listed under that name, and a name mistyped here would go unnoticed otherwise.
std::optional<std::string> CheckCluster(const ClickHouse& db, const std::string& cluster) {
    Table clusters;
    if (const auto error = db.SelectTable(
            "SELECT DISTINCT cluster FROM system.clusters ORDER BY cluster", clusters)) {
        return "ClickHouse query failed: " + *error;
    }
    // The match is exact, case included.
    for (const Row& row : clusters.rows) {
        if (!row.empty() && row[0] == cluster) {
            return std::nullopt;
        }
    }
    return "ClickHouse cluster not defined on the server: " + cluster;
}

// Returns 0 when the report is complete, 2 when the directory or the database can't be used, 3 for
// a failed query or unknown cluster and 4 for the PDF step; failed sections bring their own
// status.
int Report(const Settings& settings, const RunContext& context) {
    std::ostream& out = context.out;
    if (!settings.f_cafile.empty()) {
        // Has to be set before RunServerSections, which gets the login for that server.
        orvanenet::SetTrustAnchorFile(settings.f_cafile);
    }
    // Computed once, so the figures and the sections cover the same period however long the
    // queries take. A caller can fix the time through context.now.
    const TimeWindow window = MakeTimeWindow(context.now.value_or(std::chrono::system_clock::now()),
                                             std::stol(settings.days));
    const fs::path dir(settings.dirname);
    switch (PrepareReportDirectory(dir, settings.dirname, out)) {
        case PrepareResult::Ready:
            break;
        case PrepareResult::Refused:
        case PrepareResult::CannotCreate:
            return 2;
    }

    // Creating the object builds the URL and sends nothing; Ping makes the first contact.
    const ClickHouse db(settings.db_server, std::stoi(settings.db_port), settings.db_user,
                        settings.db_password);
    if (db.Ping()) {
        Say(out, "Can't connect to ClickHouse server at: " + settings.db_server);
        return 2;
    }
    // The port in this line is fixed text, whatever port the connection uses.
    Say(out, "Querying data on  Clickhouse server: " + settings.db_server + ":8123");
    Say(out, "Will create report into: " + settings.dirname);

    const StoreTables tables = TablesOf(settings.db_cluster);
    // An empty cluster name skips the check. With a name, it runs before the first query on the
    // tables chosen for that cluster.
    if (!settings.db_cluster.empty()) {
        if (const auto problem = CheckCluster(db, settings.db_cluster)) {
            Say(out, *problem);
            return 3;
        }
    }
    // The figures appear on the index page at the end but are fetched first, so a query that can't
    // run is noticed before the sections start.
    Table counts;
    if (const auto error = db.SelectTable(FiguresQuery(tables, window.from, window.to), counts)) {
        Say(out, "ClickHouse query failed: " + *error);
        return 3;
    }
    const std::optional<DatasetFigures> counted = FiguresFromCounts(counts);
    if (!counted) {
        Say(out, "ClickHouse query failed: no figures returned");
        return 3;
    }
    const DatasetFigures& figures = *counted;

    const bool italian = Italian(settings);
    // The values are matched by position, so a change to the order of members in ReportContext or
    // PageSettings must be repeated here.
    const ReportContext report{
        db,
        tables,
        orvanenet::Credentials{settings.f_user, settings.f_password, settings.f_server,
                               std::stoi(settings.f_port)},
        PageSettings{dir, window.text, settings.banner, italian},
        window.from,
        window.to,
        out};

    std::vector<SectionLink> infrastructure, security;
    if (const auto failure = RunServerSections(report, infrastructure)) {
        Say(out, failure->message);
        return failure->status;
    }
    // Runs one section and returns 0, or prints the failure and returns its status. A link is
    // added on success alone, and the order of calls is the order in the index.
    const auto run = [&](const QuerySection& section, std::vector<SectionLink>& links) {
        SectionOutcome outcome = RunQuerySection(report, section);
        if (auto* failure = std::get_if<Failure>(&outcome)) {
            Say(out, failure->message);
            return failure->status;
        }
        links.push_back(std::get<SectionLink>(std::move(outcome)));
        return 0;
    };
    // Its link goes to the infrastructure list, after those of the server sections, although it
    // comes from a database query like the security ones.
    if (const int status = run(OutOfMatrixSection(), infrastructure); status != 0) {
        return status;
    }
    for (const QuerySection& section : SecuritySections()) {
        if (const int status = run(section, security); status != 0) {
            return status;
        }
    }

    // With lang EN this is report_EN.pdf. The index text and the converter get the same string, so
    // the name shown matches the file.
    const std::string pdf_name = "report_" + settings.lang + ".pdf";
    const std::string body = IndexComment(pdf_name, italian) + "\n" +
                             DatasetComment(figures, italian) + "\n" +
                             std::string(Comment("Comment_IndexBody", italian));
    // Must be written before the conversion, which works from the pages found in the directory.
    WritePage(report.page, kIndexPage, kIndexTitle, body, IndexLinks(infrastructure, security));

    if (const auto problem = ConvertToPdf(dir, pdf_name, context.pdf, out)) {
        Say(out, "PDF conversion failed: " + *problem);
        return 4;
    }
    return 0;
}

}  // namespace

// Days are spans of 24 hours, not calendar days. With 7 days, noon UTC on the 10th gives noon on
// the 3rd; in a zone that changes its clocks in between, the local hour differs by the shift. The
// from and to strings go into SQL, text onto the pages.
TimeWindow MakeTimeWindow(std::chrono::system_clock::time_point now, long days) {
    const auto from = now - std::chrono::hours(24) * days;
    TimeWindow window;
    window.from = LocalTime(from, "%Y-%m-%d %H:%M:%S");
    window.to = LocalTime(now, "%Y-%m-%d %H:%M:%S");
    window.text = " FROM: " + LocalTime(from, "%d/%m/%Y %H:%M:%S ") +
                  " TO: " + LocalTime(now, "%d/%m/%Y %H:%M:%S ");
    return window;
}

// Page names and titles are escaped, while the headings are fixed strings from this function and
// go in as they are. An empty list still gets its heading.
std::string IndexLinks(std::span<const SectionLink> infrastructure,
                       std::span<const SectionLink> security) {
    std::string html;
    const auto list = [&](std::string_view heading, std::span<const SectionLink> links) {
        html.append("<H2 style=\"text-align: center;\">").append(heading).append("</H2>\n");
        html += "<br><ul>\n";
        for (const SectionLink& link : links) {
            html += "<li><a href=\"" + EscapeHtml(link.page) + "\">" + EscapeHtml(link.title) +
                    "</a></li>\n";
        }
        html += "</ul>\n";
    };
    list("Infrastructure and generic information", infrastructure);
    list("Security related information", security);
    return html;
}

int RunDigestgen(std::span<const std::string_view> args, const RunContext& context) {
    auto loaded = LoadSettings(args, context);
    if (const int* status = std::get_if<int>(&loaded)) {
        return *status;
    }
    const Settings& settings = std::get<Settings>(loaded);
    // Applies to both sources of settings and comes before Report, which converts the days and
    // ports to numbers.
    if (const auto problem = CheckSettings(settings)) {
        Say(context.out, *problem);
        return 1;
    }
    // Runtime errors thrown in Report end as a message and status 2, the same status as an
    // unusable directory or database.
    try {
        return Report(settings, context);
    } catch (const std::runtime_error& error) {
        Say(context.out, error.what());
        return 2;
    }
}

}  // namespace digestgen
