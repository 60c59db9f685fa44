/*
 * Maps an error kind to one of two fixed texts, its own name or the name of an exception type;
 * both are views of string literals, so they stay valid for the whole run.
 */
#include <orvanenet/error.h>

namespace orvanenet {

std::string_view KindName(ErrorKind kind) {
    // With no default label, a compiler that warns about unhandled enumerators can point out a
    // kind added later; a value that matches no case leaves the switch and gets the text below it.
    switch (kind) {
        case ErrorKind::Unresolvable:
            return "Unresolvable";
        case ErrorKind::ConnectRefused:
            return "ConnectRefused";
        case ErrorKind::TlsContext:
            return "TlsContext";
        case ErrorKind::TlsVerification:
            return "TlsVerification";
        case ErrorKind::Handshake:
            return "Handshake";
        case ErrorKind::LoginRefused:
            return "LoginRefused";
        case ErrorKind::Transport:
            return "Transport";
        case ErrorKind::Timeout:
            return "Timeout";
        case ErrorKind::EmptyReply:
            return "EmptyReply";
        case ErrorKind::ReplyCutOff:
            return "ReplyCutOff";
        case ErrorKind::NotJson:
            return "NotJson";
        case ErrorKind::ReplyTooLarge:
            return "ReplyTooLarge";
        case ErrorKind::FileNotOpened:
            return "FileNotOpened";
        case ErrorKind::FileNotRead:
            return "FileNotRead";
    }
    return "Unknown";
}

std::string_view ExceptionTypeName(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Unresolvable:
            return "gaierror";
        case ErrorKind::ConnectRefused:
            return "ConnectionError";
        case ErrorKind::TlsVerification:
            return "SSLCertVerificationError";
        // Kinds without a case share this name: Timeout and NotJson both give it, so the kind
        // cannot be read back from the text.
        default:
            return "SSLError";
    }
}

}  // namespace orvanenet
