// Failures as values: every library operation returns its result or an Error
// naming what went wrong. Exceptions are left to programming errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace orvanenet {

enum class ErrorKind : std::uint8_t {
    Unresolvable,     // the server name did not resolve
    ConnectRefused,   // connect refused, unreachable or timed out
    TlsContext,       // the TLS context could not be set up (trust anchor unreadable, ...)
    TlsVerification,  // the server's certificate failed verification
    Handshake,        // any other failure of the TLS handshake
    LoginRefused,     // the server answered the login line with "KO"
    Transport,        // a send or receive failed after the handshake
    Timeout,          // a read or write outlasted the session's timeout
    EmptyReply,       // the server closed without sending a reply
    ReplyCutOff,      // the connection ended without a TLS close notification and no reply
    NotJson,          // the reply is not a JSON document
    ReplyTooLarge,    // the reply outgrew the session's limit
    FileNotOpened,    // an upload's file cannot be opened
    FileNotRead,      // an upload's file cannot be read after the header was sent
};

// The kind's name, for logs and tests ("ConnectRefused").
std::string_view KindName(ErrorKind kind);

// The class of an opening failure as the messages name it ("An exception of
// type SSLError occurred", "ConnectionError: ..."): "gaierror",
// "ConnectionError", "SSLCertVerificationError" or "SSLError".
std::string_view ExceptionTypeName(ErrorKind kind);

struct Error {
    ErrorKind kind;
    // The explanation: the system's or the TLS library's words, a file name,
    // or, for the kinds that break a session off, a whole sentence naming the
    // server.
    std::string detail;

    // The failures that the programs handle as an error of their own rather
    // than as the empty result: an unresolvable name, a transport failure or
    // timeout after the handshake, a reply over the limit.
    bool BreaksOff() const {
        return kind == ErrorKind::Unresolvable || kind == ErrorKind::Transport ||
               kind == ErrorKind::Timeout || kind == ErrorKind::ReplyTooLarge;
    }
    // The session reached the server and read its reply to the end.
    bool AfterReply() const {
        return kind == ErrorKind::EmptyReply || kind == ErrorKind::ReplyCutOff ||
               kind == ErrorKind::NotJson;
    }
    // The detail as one line: the message of a session that broke off.
    const std::string& Message() const { return detail; }
};

// A value, or the error that explains why there is none. The library's one
// form of a fallible result: Result<T> for sessions, Expected<T> (records.h)
// for reading records.
template <typename T, typename E>
class BasicExpected {
  public:
    BasicExpected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    BasicExpected(E error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    const T& value() const& { return std::get<0>(v_); }
    T& value() & { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const T& operator*() const& { return value(); }
    T& operator*() & { return value(); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }
    const E& error() const { return std::get<1>(v_); }

  private:
    std::variant<T, E> v_;
};

template <typename T>
using Result = BasicExpected<T, Error>;

}  // namespace orvanenet
