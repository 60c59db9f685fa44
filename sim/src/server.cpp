/*
 * Runs a TLS server that gives each accepted connection its own thread and answers one login and
 * one request on it. RunSim sets everything up, then polls the listener and a signal descriptor;
 * new sockets go through ConnectionRegistry to ServeConnection and Serve. Serve checks the login,
 * reads the request and picks one way to handle it: log an upload, stream, or send a canned,
 * cached or freshly rendered reply. The threads share the objects gathered in Shared, which must
 * outlive them. On a stop, sockets are shut down before threads are joined, since a blocked read
 * would hold up the join.
 */
#include "server.h"

#include "auth.h"
#include "datasets.h"
#include "event_log.h"
#include "realtime.h"
#include "reply_cache.h"
#include "tls_conn.h"
#include "wire.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace orvane::sim {

namespace {

using namespace std::chrono_literals;

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { Reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    void Reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        // Marks the descriptor as closed, so the destructor does nothing after an explicit Reset.
        // A second close could hit a number already reused for something else.
        fd_ = -1;
    }

  private:
    int fd_;
};

// Open connections and their threads, so a stop can cut the connections and join every
// thread (joined, not detached: a thread's library state is released only at its exit).
class ConnectionRegistry {
  public:
    ~ConnectionRegistry() { JoinAll(); }

    template <typename Function>
    void Start(int fd, Function&& serve) {
        std::lock_guard lock(mutex_);
        // Registered before the thread exists, so the Remove at the end of the connection cannot
        // run ahead of the insert and leave a stale number behind.
        fds_.insert(fd);
        // Finished threads are cleared out on each new connection, so a long run does not pile
        // them up.
        ReapFinished();
        // Held by both the thread and its Worker, because the Worker may move within the vector
        // while the thread runs.
        auto done = std::make_shared<std::atomic<bool>>(false);
        threads_.push_back({std::thread([serve = std::forward<Function>(serve), done] {
                                serve();
                                done->store(true);
                            }),
                            done});
    }
    void Remove(int fd) {
        std::lock_guard lock(mutex_);
        fds_.erase(fd);
    }
    void ShutdownAll() {
        std::lock_guard lock(mutex_);
        for (const int fd : fds_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    void JoinAll() {
        std::vector<Worker> workers;
        {
            std::lock_guard lock(mutex_);
            // Taken out under the lock but joined without it: a thread that is still finishing
            // calls Remove, which needs this mutex, so joining while holding it would deadlock.
            workers.swap(threads_);
        }
        for (auto& worker : workers) {
            worker.thread.join();
        }
    }

  private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void ReapFinished() {
        std::erase_if(threads_, [](Worker& worker) {
            if (!worker.done->load()) {
                return false;
            }
            // Joining under the lock cannot deadlock here: done is set after serve has returned,
            // so the thread is past its Remove and needs the mutex no more.
            worker.thread.join();
            return true;
        });
    }

    std::mutex mutex_;
    std::set<int> fds_;
    std::vector<Worker> threads_;
};

// Holds references and plain pointers to objects that live in RunSim or its caller; nothing is
// owned here.
struct Shared {
    const SimOptions& options;
    SSL_CTX* ctx;
    EventLog& log;
    const Authenticator& auth;
    const Network& network;
    ServerState& state;
    ConnectionRegistry& registry;
    ReplyCache* replies;  // none: every reply is rendered as it is sent
};

// Returns a listening socket, or -1 with the reason in error. With port 0 the kernel picks a free
// port, so bound_port is read back from the socket and not copied from the argument.
int OpenListener(const std::string& address, int port, int& bound_port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Numeric forms only: a host name is refused instead of starting a name lookup.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = "cannot use listen address " + address + ": " + ::gai_strerror(rc);
        return -1;
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, ::freeaddrinfo);
    const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    // Lets a restarted server bind its port again while old connections linger in TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
        // The message is built before close, which may overwrite errno.
        error = "cannot listen on " + address + " port " + service + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    bound_port = bound.ss_family == AF_INET6
                     ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                     : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return fd;
}

// Written to a temporary name, then renamed, so a reader never sees a partial number.
bool WritePortFile(const std::string& path, int port) {
    const std::string temporary = path + ".tmp." + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << port << '\n';
        // A failed open is caught here too, since the stream is then already in a failed state.
        // The inner block closes the file before the rename.
        if (!out.flush()) {
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    return !ec;
}

// Sends reply bytes, in small pieces with pauses when the slow fault is on.
bool SendReply(TlsConnection& conn, std::string_view bytes, const SimOptions& options) {
    if (!options.faults.slow) {
        return conn.Write(bytes);
    }
    // With a chunk size of 4096 a piece is 1024 bytes, so a reply of 10240 bytes leaves in ten
    // writes with at least 20 ms of pauses.
    const std::size_t piece = std::min<std::size_t>(options.chunk_size, 1024);
    while (!bytes.empty()) {
        const auto part = bytes.substr(0, piece);
        if (!conn.Write(part)) {
            return false;
        }
        bytes.remove_prefix(part.size());
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Sends reply pieces from a thread of its own, so generating the next piece overlaps with
// encrypting and sending the previous one; at most a few pieces wait in between.
class PipelinedSender {
  public:
    explicit PipelinedSender(std::function<bool(std::string_view)> send)
        : send_(std::move(send)), worker_([this] { Run(); }) {}
    ~PipelinedSender() { Finish(); }
    PipelinedSender(const PipelinedSender&) = delete;
    PipelinedSender& operator=(const PipelinedSender&) = delete;

    // Copies the bytes into the queue; false once sending has failed.
    bool Push(std::string_view bytes) {
        std::unique_lock lock(mutex_);
        // Blocks while four pieces wait, which bounds memory when rendering outruns the network.
        // The failure test is part of the condition so that a caller is not left waiting on a dead
        // connection.
        changed_.wait(lock, [this] { return queue_.size() < kDepth || failed_; });
        if (failed_) {
            return false;
        }
        std::string piece;
        // Strings the worker is done with are used again, so their capacity saves an allocation.
        if (!spare_.empty()) {
            piece = std::move(spare_.back());
            spare_.pop_back();
        }
        piece.assign(bytes);
        queue_.push_back(std::move(piece));
        changed_.notify_all();
        return true;
    }

    // Waits until everything queued is sent; false when sending failed.
    bool Finish() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            changed_.notify_all();
        }
        // Finish can run twice, by the caller and again from the destructor; the second time there
        // is nothing left to join. After the join no other thread changes failed_, so it is read
        // without the lock.
        if (worker_.joinable()) {
            worker_.join();
        }
        return !failed_;
    }

  private:
    static constexpr std::size_t kDepth = 4;

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !queue_.empty() || closing_; });
            // Closing alone does not end the loop: the queue is emptied first, so pieces pushed
            // before Finish are still handled.
            if (queue_.empty()) {
                return;
            }
            std::string piece = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            // Sent without the lock, so Push can queue the next piece meanwhile. After a failure
            // the remaining pieces are taken off unsent. This thread alone writes failed_, so
            // reading it unlocked here is no data race.
            const bool sent = !failed_ && send_(piece);
            lock.lock();
            failed_ = failed_ || !sent;
            spare_.push_back(std::move(piece));
            changed_.notify_all();
        }
    }

    std::function<bool(std::string_view)> send_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    std::vector<std::string> spare_;
    bool closing_ = false;
    bool failed_ = false;
    std::thread worker_;  // last: starts once everything above exists
};

void Serve(TlsConnection& conn, const Shared& shared) {
    const Faults& faults = shared.options.faults;
    conn.SetReadTimeout(10s);
    if (!conn.Handshake()) {
        return;
    }

    std::string received;
    // Ends at a complete line, at 4096 bytes or when reading fails; whatever has arrived by then
    // is still parsed as a login.
    while (!LoginLineComplete(received) && received.size() < 4096) {
        if (!conn.ReadMore(received)) {
            break;
        }
    }
    if (received.empty()) {
        conn.CloseGracefully();
        return;
    }
    shared.log.Write("login", received);
    const auto login = ParseLoginLine(received);
    const bool accepted =
        login && !faults.refuse_login && shared.auth.Accepts(login->user, login->digest);
    if (!accepted) {
        conn.Write("KO");
        conn.CloseGracefully();
        return;
    }
    // A configured login_reply changes the text the client sees, not the outcome: the login stays
    // accepted and the request is read next unless close_after_login is set.
    conn.Write(faults.login_reply.value_or("OK"));
    if (faults.close_after_login) {
        conn.CloseGracefully();
        return;
    }

    received.clear();
    std::optional<std::size_t> length;
    // If reading ends before the request is complete, length stays empty and all that arrived is
    // taken as the request.
    while (!(length = CompleteRequestLength(received))) {
        if (!conn.ReadMore(received)) {
            break;
        }
    }
    if (received.empty()) {
        conn.CloseGracefully();
        return;
    }

    // An upload is logged and the connection closed without a reply.
    if (received.starts_with("UPLOAD ")) {
        const Upload upload = SplitUpload(received);
        shared.log.Write("upload-header", upload.header);
        shared.log.Write("upload-payload", upload.payload);
        conn.CloseGracefully();
        return;
    }

    const std::string request = received.substr(0, length.value_or(received.size()));
    const bool is_action = request.starts_with("ACTION ");
    shared.log.Write(is_action ? "action" : "request", request);
    std::string_view line = request;
    // Line ends are trimmed because the stream and canned lookups match the whole text; an action
    // keeps its text as received. The line is a view into request, which must stay unchanged while
    // it is used.
    if (!is_action) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
    }

    if (const auto kind = StreamKindOf(line)) {
        // Bytes behind the request, such as a mode line received in the same read, are handed over
        // so that the stream's reader does not lose them.
        ServeRealtime(conn, *kind, received.substr(request.size()), shared.options, shared.network,
                      shared.log);
        return;
    }
    if (!is_action) {
        // Applied before the reply is written, and also when the empty-reply fault then sends
        // nothing.
        ApplyRequest(line, shared.state);
    }
    if (faults.empty_reply) {
        conn.CloseGracefully();
        return;
    }

    if (const auto canned = shared.options.canned_replies.find(std::string(line));
        canned != shared.options.canned_replies.end()) {
        // Streamed in pieces: canned replies may be hundreds of megabytes.
        std::ifstream in(canned->second, std::ios::binary);
        std::string piece(shared.options.chunk_size, '\0');
        // The last read usually comes up short and reports failure but still holds data: a
        // 2500-byte file in pieces of 1000 gives 1000, 1000 and 500, and the gcount test keeps the
        // 500.
        while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) ||
               in.gcount() > 0) {
            if (!SendReply(conn,
                           std::string_view(piece.data(), static_cast<std::size_t>(in.gcount())),
                           shared.options)) {
                break;
            }
        }
    } else if (faults.invalid_json) {
        SendReply(conn, "this is not json {", shared.options);
    } else if (shared.replies != nullptr && !faults.slow && !is_action && ReplyIsFixed(line)) {
        // The key is the request line alone, so just requests that ReplyIsFixed accepts come here.
        // The slow fault goes past the cache, because this branch writes without pauses.
        const auto reply = shared.replies->Get(line, [&](JsonOut& out) {
            WriteReply(line, ReplyContext{shared.network, shared.state, faults.large}, out);
        });
        // In pieces of the write size, as canned replies go.
        for (std::string_view rest = *reply; !rest.empty();) {
            const std::string_view piece = rest.substr(0, shared.options.chunk_size);
            if (!conn.Write(piece)) {
                break;
            }
            rest.remove_prefix(piece.size());
        }
    } else {
        // Declared before out, whose callback pushes into it. From here on the sender's thread
        // does the writing, until Finish has joined it.
        PipelinedSender sender(
            [&](std::string_view bytes) { return SendReply(conn, bytes, shared.options); });
        JsonOut out([&](std::string_view bytes) { return sender.Push(bytes); },
                    shared.options.chunk_size);
        if (is_action) {
            WriteActionReply(line, out);
        } else {
            WriteReply(line, ReplyContext{shared.network, shared.state, faults.large}, out);
        }
        // The order matters: the writer hands over its last piece first, then the sender drains
        // its queue, and the connection is closed after both, or the end of the reply could be
        // lost.
        out.Finish();
        sender.Finish();
    }
    conn.CloseGracefully();
}

void ServeConnection(int fd, const Shared& shared) {
    TlsConnection conn(fd, shared.ctx);
    // Unregistered before the connection closes its socket, so a stop never cuts a
    // reused descriptor number.
    struct Unregister {
        ConnectionRegistry& registry;
        int fd;
        ~Unregister() { registry.Remove(fd); }
    } unregister{shared.registry, fd};
    Serve(conn, shared);
}

}  // namespace

// Returns 2 when setup fails and 0 once the server has stopped.
int RunSim(const SimOptions& options) {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // Blocked before any thread starts, so every thread inherits the mask and only the
    // signal descriptor sees them.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Writing to a client that has gone then gives an error instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    FileDescriptor signals(::signalfd(-1, &stop_signals, SFD_CLOEXEC));

    std::string error;
    const SslCtxPtr ctx = MakeServerContext(options.cert_file, options.key_file, error);
    if (!ctx) {
        std::cerr << "orvane-sim: " << error << '\n';
        return 2;
    }
    int port = 0;
    FileDescriptor listener(OpenListener(options.listen, options.port, port, error));
    if (listener.get() < 0) {
        std::cerr << "orvane-sim: " << error << '\n';
        return 2;
    }

    EventLog log = options.log_file.empty() ? EventLog() : EventLog(options.log_file);
    if (!options.log_file.empty() && !log.is_open()) {
        std::cerr << "orvane-sim: cannot open log " << options.log_file << '\n';
        return 2;
    }
    const Authenticator auth(options.users, ResolveUserDb(options.userdb, !options.users.empty()));
    const Network network(NetworkSize{options.seed, options.hosts, options.flows});
    ServerState state;
    ConnectionRegistry registry;
    std::optional<ReplyCache> replies;
    if (options.reply_cache_mib > 0) {
        // From MiB to bytes: 64 becomes 67108864. A setting of 0 leaves the cache out, and Serve
        // then sees a null pointer.
        replies.emplace(options.reply_cache_mib << 20);
    }
    const Shared shared{options, ctx.get(), log,      auth,
                        network, state,     registry, replies ? &*replies : nullptr};

    // The socket is already listening, so a client that reads the file can connect at once and
    // waits in the backlog until the loop accepts it.
    if (!options.port_file.empty() && !WritePortFile(options.port_file, port)) {
        std::cerr << "orvane-sim: cannot write port file " << options.port_file << '\n';
        return 2;
    }
    std::cout << "orvane-sim listening on " << options.listen << " port " << port << std::endl;

    for (;;) {
        pollfd watched[2] = {{listener.get(), POLLIN, 0}, {signals.get(), POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // Tested before the listener, so a stop wins over a client that is waiting to be accepted.
        if ((watched[1].revents & POLLIN) != 0) {
            break;
        }
        if ((watched[0].revents & POLLIN) == 0) {
            continue;
        }
        const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept, for example of a client that has already left, does not end the server.
        if (fd < 0) {
            continue;
        }
        // Small writes such as "OK" then leave at once instead of waiting to be merged with later
        // ones.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        registry.Start(fd, [fd, &shared] { ServeConnection(fd, shared); });
    }

    listener.Reset();
    registry.ShutdownAll();  // every blocked read or write now fails at once
    // Needed although the registry's destructor joins too: shared and replies are declared after
    // the registry, so they are destroyed before it, while threads still running would be using
    // them.
    registry.JoinAll();
    return 0;
}

}  // namespace orvane::sim
