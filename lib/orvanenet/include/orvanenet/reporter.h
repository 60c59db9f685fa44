// The one place the library's fixed messages are written: each session holds
// a reporter for its profile, which turns stage notes and error values into
// the lines the programs print or the texts the status callback receives.
#pragma once

#include <orvanenet/error.h>
#include <orvanenet/options.h>

#include <functional>
#include <iosfwd>
#include <string_view>

namespace orvanenet {

class Reporter {
  public:
    Reporter(Profile profile, std::ostream* out) : profile_(profile), out_(out) {}

    Profile GetProfile() const { return profile_; }
    bool Desktop() const { return profile_ == Profile::Desktop; }

    // A stage of a request ("Connecting to ..."): to the status callback in
    // the desktop profile, nowhere otherwise.
    void Stage(const Callbacks& callbacks, std::string_view text) const;
    // One line of an operation's own ("Request is:").
    void Line(std::string_view text) const;
    // Text as it is, without a line feed added.
    void Text(std::string_view text) const;

    struct FailureContext {
        const Credentials& credentials;
        const Callbacks& callbacks;
        bool upload = false;
        // Writes the reply text of a reply that is not JSON (the plain
        // profile shows it whole), piece by piece, through Text().
        std::function<void(const Reporter&)> reply_text;
    };
    // The fixed messages of a failed session; kinds that break the session
    // off, and replies that are empty, print nothing here.
    void Failure(const Error& error, const FailureContext& context) const;

  private:
    // A callback message: to the status callback in the desktop profile when
    // one is given, else printed as `fallback`.
    void CallbackOrLine(const Callbacks& callbacks, std::string_view callback_text,
                        std::string_view fallback) const;

    Profile profile_;
    std::ostream* out_;
};

}  // namespace orvanenet
