// The livetap program itself: started in a working directory that holds its
// INI file, ended with Ctrl-C.
#include <orvanenet/session.h>

#include <gtest/gtest.h>
#include <orvane/testkit.h>

#include "flow_record.h"
#include "program.h"
#include "tls_peer.h"

#include <filesystem>
#include <fstream>

namespace livetap {
namespace {

namespace fs = std::filesystem;
using testing::FlowDocument;
using testing::FlowLineIPv4;
using testing::PeerScript;
using testing::Program;
using testing::TlsPeer;

TEST(ProgramTest, CtrlCClosesTheStreamNormally) {
    const fs::path binary = LIVETAP_BIN;
    const fs::path dir =
        fs::temp_directory_path() / ("livetap-program-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string doc = FlowDocument("4");
    TlsPeer peer({.records = {doc}, .end = PeerScript::End::AwaitEot});
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the program starts and reads it.
    std::ofstream(dir / "livetap.ini")
        << "[main]\nf_server = 127.0.0.1\nf_port = " << peer.port()
        << "\nf_user = alice\nf_password = " << orvanenet::PasswordDigest("s3cret")
        << "\nf_cafile = " << orvane::testkit::SharedTestPki().ca_cert << "\n";

    Program livetap(binary, dir);
    // Interrupting only after the line is printed makes sure the signal meets a running stream and
    // that the total covers the document.
    ASSERT_TRUE(livetap.ReadUntil(FlowLineIPv4() + "\n")) << livetap.output();
    livetap.Interrupt();
    EXPECT_EQ(livetap.Wait(), 0);
    EXPECT_TRUE(livetap.output().starts_with("Configration read from file\n")) << livetap.output();
    // With one document sent, the byte total must equal its size, after a blank line and with
    // nothing behind it.
    EXPECT_TRUE(livetap.output().ends_with(FlowLineIPv4() + "\n\n" + std::to_string(doc.size()) +
                                           " bytes received\n"))
        << livetap.output();
    // The end mark follows the last acknowledgement: StreamConnection::Close sends it only when no
    // error came before.
    EXPECT_TRUE(peer.Received().ends_with("ACK\n/EOT\n"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace livetap
