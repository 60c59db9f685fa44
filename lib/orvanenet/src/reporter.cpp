/*
 * Turns the progress and the errors of a session into text for the user. Stage messages go to the
 * status callback of a desktop session, while Line and Text write to the stream in either profile.
 * Failure picks the wording by error kind and, for some kinds, also by profile and by whether the
 * session is an upload.
 */
#include <orvanenet/reporter.h>

#include <ostream>
#include <string>

namespace orvanenet {

// Dropped without a trace outside the desktop profile or when no status callback is set; nothing
// falls back to the stream here.
void Reporter::Stage(const Callbacks& callbacks, std::string_view text) const {
    if (Desktop() && callbacks.status) {
        callbacks.status(text);
    }
}

// A null stream silences the output. The flush makes the text visible before a network step that
// may block.
void Reporter::Line(std::string_view text) const {
    if (out_ != nullptr) {
        *out_ << text << '\n' << std::flush;
    }
}

void Reporter::Text(std::string_view text) const {
    if (out_ != nullptr) {
        *out_ << text << std::flush;
    }
}

// Exactly one of the two texts is used: a desktop session without a status callback gets the
// fallback on the stream.
void Reporter::CallbackOrLine(const Callbacks& callbacks, std::string_view callback_text,
                              std::string_view fallback) const {
    if (Desktop() && callbacks.status) {
        callbacks.status(callback_text);
    } else {
        Line(fallback);
    }
}

void Reporter::Failure(const Error& error, const FailureContext& context) const {
    const Credentials& c = context.credentials;
    const std::string port = std::to_string(c.port);
    switch (error.kind) {
        case ErrorKind::ConnectRefused:
            if (context.upload) {
                Line("Socket connect failed");
                return;
            }
            // Written in both profiles, so a plain session prints two lines here: this one, then
            // the fallback "Socket connect failed".
            Line("Connection failure");
            CallbackOrLine(context.callbacks,
                           "Connection to " + c.server + "on port: " + port + " failure",
                           "Socket connect failed");
            return;
        case ErrorKind::TlsContext:
            Line("Failure creating SSL Context");
            return;
        case ErrorKind::TlsVerification:
        case ErrorKind::Handshake:
            Line("An exception of type " + std::string(ExceptionTypeName(error.kind)) +
                 " occurred. Arguments:");
            Line(error.detail);
            Line("SSL Socket Failure");
            return;
        case ErrorKind::LoginRefused:
            if (context.upload) {
                Line("Authentication failure");
                return;
            }
            CallbackOrLine(context.callbacks,
                           "Connecting to " + c.server + " on port: " + port +
                               " resulted in authentication failure",
                           "Authentication failure");
            return;
        case ErrorKind::NotJson:
            // Returns before reply_text is called, so a desktop session never prints the
            // undecodable reply.
            if (Desktop()) {
                Stage(context.callbacks, "Error parsing JSON data");
                return;
            }
            // The reply is printed by a function because a streamed one is written piece by piece;
            // it may be unset.
            if (context.reply_text) {
                context.reply_text(*this);
            }
            Text("\n");
            Line("Error loading JSON data");
            return;
        case ErrorKind::FileNotOpened:
            Line("Cannot open file: " + error.detail);
            return;
        case ErrorKind::FileNotRead:
            Line("Cannot read from file: " + error.detail);
            return;
        // Nothing is printed for these kinds; the caller learns of them only from the returned
        // error.
        case ErrorKind::Unresolvable:
        case ErrorKind::Transport:
        case ErrorKind::Timeout:
        case ErrorKind::ReplyTooLarge:
        case ErrorKind::EmptyReply:
        case ErrorKind::ReplyCutOff:
            return;
    }
}

}  // namespace orvanenet
