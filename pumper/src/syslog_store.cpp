/*
 * Sends each row of a brick as one datagram through a connected UDP socket. ConnectSyslog checks
 * the port, resolves the host and gives the open socket to a SyslogStore, which closes it at its
 * end. Load draws converted rows from a BrickReader and has SyslogDatagram lay them out by the
 * table kFormats, which also decides what kinds the store takes. UDP brings no acknowledgement, so
 * a loaded brick is one whose datagrams the local system accepted.
 */
#include "syslog_store.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "console.h"

namespace pumper {
namespace {

// A piece of the message: literal text, then the value of a column (none when empty).
struct Piece {
    std::string_view text;
    std::string_view column;
};

// The views point at string literals, which live as long as the program.
struct SyslogFormat {
    BrickKind kind;
    std::vector<Piece> pieces;
    std::string_view processing, sent, notSent;
};

// Pieces are joined in this order with nothing between them, so each text carries its own blanks.
// A column name must exist in the layout of its kind. A kind without an entry here is not taken by
// the store.
const SyslogFormat kFormats[] = {
    {BrickKind::Notifications,
     {{"ORVANE-NOTIFY EventID: ", "EVENTID"},
      {" Timestamp: ", "TIMESTAMP"},
      {" Level: ", "LEVEL"},
      {" Category: ", "CATEGORY"},
      {"Origin: ", "SOURCE"},  // the server's collectors expect no blank here
      {" Message: ", "MESSAGE"}},
     "Syslog - Processing notifications file: ",
     "Syslog - Notifications file sent",
     "Syslog - Notifications file NOT sent"},
    {BrickKind::Flows,
     {{"ORVANE-FLOW FlowID: ", "FLOWID"},
      {" Exporter: ", "IP_SRC_FLOWEXPORTER"},
      {" Start: ", "FLOW_START_DATE"},
      {" Stop: ", "FLOW_END_DATE"},
      {" Src: ", "SRC_ADDRESS"},
      {"/", "SRC_PORT"},
      {" Dst: ", "DST_ADDRESS"},
      {"/", "DST_PORT"},
      {" Bytes: ", "FLOW_BYTE_DELTA_COUNT"},
      {" Packets: ", "FLOW_PACKET_DELTA_COUNT"},
      {" FlowDir: ", "IP_FLOW_DIRECTION"},
      {" NPAR: ", "NPAR"}},
     "Syslog - Processing flow file: ",
     "Syslog - Flows file sent",
     "Syslog - Flows file NOT sent"},
    {BrickKind::DnsQueries,
     {{"ORVANE-DNSQUERY - ", "DATE_RECEIVED"},
      {" Src: ", "SRC_ADDRESS"},
      {" Requested to: ", "SERVER_ADDRESS"},
      {" Query: ", "QUERY"}},
     "Syslog - Processing DNS Queries file: ",
     "Syslog - DNS Queries file sent",
     "Syslog - DNS Queries file NOT sent"},
    {BrickKind::HttpRequests,
     {{"ORVANE-HTTPREQ - ", "DATE_RECEIVED"},
      {" Src: ", "SRC_ADDRESS"},
      {" Requested to: ", "SERVER_ADDRESS"},
      {" Query: ", "URL"}},
     "Syslog - Processing HTTP URLs file: ",
     "Syslog - HTTP URLs file sent",
     "Syslog - HTTP URLs file NOT sent"},
};

// Null for a kind without a format; Takes is built on this.
const SyslogFormat* FormatOf(BrickKind kind) {
    for (const SyslogFormat& format : kFormats) {
        if (format.kind == kind) {
            return &format;
        }
    }
    return nullptr;
}

class SyslogStore final : public Store {
  public:
    // Takes over the descriptor; the destructor closes it, and copying is deleted so that it is
    // closed once.
    explicit SyslogStore(int fd, std::ostream& out) : fd_(fd), out_(out) {}
    ~SyslogStore() override { ::close(fd_); }
    SyslogStore(const SyslogStore&) = delete;
    SyslogStore& operator=(const SyslogStore&) = delete;

    std::string_view Name() const override { return "syslog"; }
    bool Takes(BrickKind kind) const override { return FormatOf(kind) != nullptr; }

    // Call it only for a kind that Takes accepts, because the format is dereferenced unchecked.
    // Each call reads the brick from its first row, whatever an earlier call sent.
    LoadResult Load(const BrickJob& job) override {
        const BrickKind kind = job.kind;
        const std::filesystem::path& brick = job.path;
        const SyslogFormat& format = *FormatOf(kind);
        if (!BeginBrick(out_, format.processing, "Syslog - found zero records on file: ", brick)) {
            return LoadResult::Empty;
        }
        BrickReader reader(kind, brick);
        // Left only by a return; the break for a row leaves the switch, not the loop. A brick with
        // a header and no rows reaches End at once and counts as loaded.
        for (;;) {
            switch (reader.Next()) {
                case RowStatus::End:
                    Say(out_, format.sent);
                    return LoadResult::Loaded;
                case RowStatus::Error:
                    Say(out_, format.notSent);
                    return LoadResult::Unreadable;
                case RowStatus::Row:
                    break;
            }
            const std::string datagram = SyslogDatagram(kind, reader.Values());
            ssize_t n = 0;
            // A signal can interrupt send before anything has gone out, so the same datagram is
            // tried again.
            do {
                n = ::send(fd_, datagram.data(), datagram.size(), 0);
            } while (n < 0 && errno == EINTR);
            // A datagram goes whole or not at all, so there is no partial count to handle. On a
            // connected UDP socket an error may stem from an earlier datagram, such as a refused
            // port.
            if (n < 0) {
                Say(out_, format.notSent);
                return LoadResult::Transient;
            }
        }
    }

  private:
    int fd_;
    std::ostream& out_;
};

}  // namespace

// The priority 14 is facility 1 (user) times 8 plus severity 6 (informational). The kind must have
// a format, and values must hold the row in the column order of its layout.
std::string SyslogDatagram(BrickKind kind, const std::vector<std::string>& values) {
    std::string text = "<14>";
    for (const Piece& piece : FormatOf(kind)->pieces) {
        text += piece.text;
        // Finds the value by column name, so the message order need not follow the layout.
        text += values[ColumnIndex(kind, piece.column)];
    }
    // The NUL counts in size(), so Load sends it as the last byte.
    text.push_back('\0');
    return text;
}

// Returns null after writing the reason line. Success does not show that a collector listens:
// connecting a UDP socket only fixes the peer address.
std::unique_ptr<Store> ConnectSyslog(const HostSection& section, std::ostream& out) {
    const std::string hostPort = section.HostPort();
    const auto fail = [&] {
        Say(out, "Orvane Pumper process cannot ingest data to Syslog server: " + hostPort);
        return nullptr;
    };
    unsigned port = 0;
    const auto& p = section.port;
    // Parsed only as a check, since getaddrinfo gets the text. "514x" stops before the end, "-1"
    // does not parse as unsigned, and "70000" is over the limit; all three fail.
    const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
    if (p.empty() || ec != std::errc{} || end != p.data() + p.size() || port > 65535) {
        return fail();
    }
    addrinfo hints{};
    // The family stays unset, so both IPv4 and IPv6 addresses may come back.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(section.server.c_str(), p.c_str(), &hints, &found) != 0) {
        return fail();
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    // The first address that connects wins; one without a route, for instance, is closed and the
    // next tried.
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            Say(out, "Orvane Pumper process will ingest data to Syslog server: " + hostPort);
            return std::make_unique<SyslogStore>(fd, out);
        }
        ::close(fd);
    }
    return fail();
}

}  // namespace pumper
