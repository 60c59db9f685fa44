// The livetap program itself: started in a working directory that holds its
// INI file, ended with Ctrl-C.
#include <orvanenet/session.h>

#include <gtest/gtest.h>

#include "flow_record.h"
#include "tls_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace livetap {
namespace {

namespace fs = std::filesystem;
using testing::FlowDocument;
using testing::FlowLineIPv4;
using testing::PeerScript;
using testing::SharedPki;
using testing::TlsPeer;

// A child process whose standard output the test reads.
class Program {
  public:
    Program(const fs::path& binary, const fs::path& cwd) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            if (::chdir(cwd.c_str()) == 0) {
                ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
            }
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        ::close(out_);
    }
    // Reads until `text` has appeared or 10 seconds have passed.
    bool ReadUntil(std::string_view text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (output_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !ReadSome(100)) {
                return output_.find(text) != std::string::npos;
            }
        }
        return true;
    }
    void Interrupt() { ::kill(pid_, SIGINT); }
    int Wait() {
        while (ReadSome(10000)) {
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& output() const { return output_; }

  private:
    // False at the end of the output.
    bool ReadSome(int timeout_ms) {
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) {
            return true;
        }
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        output_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

TEST(ProgramTest, CtrlCClosesTheStreamNormally) {
    const fs::path binary = LIVETAP_BIN;
    const fs::path dir =
        fs::temp_directory_path() / ("livetap-program-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string doc = FlowDocument("4");
    TlsPeer peer({.records = {doc}, .end = PeerScript::End::AwaitEot});
    std::ofstream(dir / "livetap.ini")
        << "[main]\nf_server = 127.0.0.1\nf_port = " << peer.port()
        << "\nf_user = alice\nf_password = " << orvanenet::PasswordDigest("s3cret")
        << "\nf_cafile = " << SharedPki().ca_file.string() << "\n";

    Program livetap(binary, dir);
    ASSERT_TRUE(livetap.ReadUntil(FlowLineIPv4() + "\n")) << livetap.output();
    livetap.Interrupt();
    EXPECT_EQ(livetap.Wait(), 0);
    EXPECT_TRUE(livetap.output().starts_with("Configration read from file\n")) << livetap.output();
    EXPECT_TRUE(livetap.output().ends_with(FlowLineIPv4() + "\n\n" + std::to_string(doc.size()) +
                                           " bytes received\n"))
        << livetap.output();
    EXPECT_TRUE(peer.Received().ends_with("ACK\n/EOT\n"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace livetap
