// Uploads: login, a header naming the payload and its size, the payload; the
// server sends no acknowledgement.
#include <orvanenet/session.h>

#include "session_internal.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace orvanenet {
namespace {

// Largest piece read from a file and written at once. A file of 150000 bytes goes out as 65536,
// 65536 and 18928.
constexpr std::size_t kUploadPiece = 65536;

// Sends header and payload after a successful login; `send_payload` sends
// the bytes and returns the error that stopped it, if any.
template <typename SendPayload>
Result<std::uint64_t> Upload(const Session& session, const Credentials& c, std::string_view request,
                             std::string_view name, std::uint64_t size,
                             SendPayload&& send_payload) {
    // Nothing of the upload is written until the login has succeeded; its error is passed on
    // unchanged.
    auto conn = detail::OpenAndLogin(session, c, {}, {}, true);
    if (!conn) {
        return conn.error();
    }
    // The fields are separated by single blanks, as in "UPLOAD /file notes.txt 1200". The size
    // counts payload bytes as they are sent, so callers must convert the text before measuring it.
    std::string header = Utf8ToLatin1(request);
    header += ' ';
    header += Utf8ToLatin1(name);
    header += ' ';
    header += std::to_string(size);
    if (!conn->WriteAll(header)) {
        return Error{ErrorKind::Transport, "sending the upload header to " + c.server + " failed"};
    }
    std::optional<Error> failed = send_payload(*conn);
    // Runs after a failed payload too. It has to come before Close, which frees the SSL object
    // needed for the close notification.
    conn->ShutdownBoth();
    conn->Close();
    if (failed) {
        return *failed;
    }
    // This is the announced size, returned once the payload was written; it does not confirm that
    // the server processed it.
    return size;
}

}  // namespace

Result<std::uint64_t> Session::SendFile(const Credentials& credentials, std::string_view request,
                                        std::string_view filename) const {
    const std::string path(filename);
    // Shared by both checks below, so each reports the failure and returns the same error before
    // any connection is opened.
    const auto not_opened = [&] {
        Error error{ErrorKind::FileNotOpened, path};
        reporter_.Failure(error, {credentials, {}, true, {}});
        return error;
    };
    std::ifstream file(path, std::ios::binary);
    // A directory opens but has no bytes to read: it is no file to send.
    std::error_code error;
    // With an error_code, is_directory returns false instead of throwing when the path cannot be
    // examined.
    if (!file || std::filesystem::is_directory(path, error)) {
        return not_opened();
    }
    // Measures by seeking to the end. The position must return to the start, or the first read
    // would find nothing; tellg gives -1 where the stream cannot tell its position.
    file.seekg(0, std::ios::end);
    const auto end = file.tellg();
    file.seekg(0, std::ios::beg);
    if (end < 0) {
        return not_opened();
    }
    const auto size = static_cast<std::uint64_t>(end);

    return Upload(*this, credentials, request, filename, size,
                  [&](tls::Connection& conn) -> std::optional<Error> {
                      std::vector<char> buf(kUploadPiece);
                      // The header has already announced size, so reading is bounded by it. If the
                      // file grows meanwhile, the extra bytes are not sent; if it shrinks, a read
                      // yields nothing while left is above zero and the upload ends with
                      // FileNotRead.
                      std::uint64_t left = size;
                      while (left > 0) {
                          file.read(buf.data(), static_cast<std::streamsize>(
                                                    std::min<std::uint64_t>(left, buf.size())));
                          // A short read sets the stream's failure state yet still delivers bytes,
                          // so the count decides and not the state.
                          const auto got = static_cast<std::size_t>(file.gcount());
                          if (got == 0) {
                              Error unread{ErrorKind::FileNotRead, path};
                              reporter_.Failure(unread, {credentials, {}, true, {}});
                              return unread;
                          }
                          if (!conn.WriteAll(std::string_view(buf.data(), got))) {
                              return Error{ErrorKind::Transport,
                                           "sending the file to " + credentials.server + " failed"};
                          }
                          left -= got;
                      }
                      return std::nullopt;
                  });
}

Result<std::uint64_t> Session::SendBuffer(const Credentials& credentials, std::string_view request,
                                          std::string_view buffername,
                                          std::string_view databuffer) const {
    // Converted before the size is taken: "Köln" is 5 bytes in UTF-8 but 4 in ISO-8859-1, and the
    // header must announce 4. The lambda refers to this string, which outlives the call to Upload.
    const std::string bytes = Utf8ToLatin1(databuffer);
    return Upload(*this, credentials, request, buffername, bytes.size(),
                  [&](tls::Connection& conn) -> std::optional<Error> {
                      if (!conn.WriteAll(bytes)) {
                          return Error{ErrorKind::Transport,
                                       "sending the buffer to " + credentials.server + " failed"};
                      }
                      return std::nullopt;
                  });
}

// Gives the byte count on success. An empty file also gives 0, so that value alone does not tell
// it from a failure.
std::optional<std::uint64_t> SendOrvaneFile(const Credentials& credentials,
                                            std::string_view request, std::string_view filename) {
    auto sent = DefaultSession().SendFile(credentials, request, filename);
    if (sent) {
        return *sent;
    }
    // A refused login (and a session that broke off) is the empty result;
    // every other failure sends nothing, or less than announced: 0.
    if (sent.error().kind == ErrorKind::LoginRefused || sent.error().BreaksOff()) {
        return std::nullopt;
    }
    return 0;
}

void SendOrvaneBuffer(const Credentials& credentials, std::string_view request,
                      std::string_view buffername, std::string_view databuffer) {
    // The result is dropped, so this call does not tell its caller whether the buffer was sent.
    DefaultSession().SendBuffer(credentials, request, buffername, databuffer);
}

std::optional<std::uint64_t> SendTextFile(const Credentials& credentials,
                                          std::string_view filename) {
    return SendOrvaneFile(credentials, "UPLOAD /file", filename);
}

void SendTextBuffer(const Credentials& credentials, std::string_view buffername,
                    std::string_view bufferdata) {
    SendOrvaneBuffer(credentials, "UPLOAD /buffer", buffername, bufferdata);
}

}  // namespace orvanenet
