/*
 * Turns the argument list into a SimOptions or a single error message. ParseSimOptions walks the
 * arguments once from left to right, splits each into a name and a value, and stops at the first
 * problem, so the result holds either complete options or an error. ApplyFault handles the nested
 * MODE=VALUE syntax of --fault, and ParseNumber serves both functions. Checks that need the whole
 * list, such as the required certificate and key, run after the loop.
 */
#include "sim_options.h"

#include <charconv>
#include <string_view>

namespace orvane::sim {

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be local to this file. The option names here are kept by hand in step with
// the chain in ParseSimOptions.
const char* const kSimUsage =
    "usage: orvane-sim --cert FILE --key FILE [--listen ADDR] [--port N] [--port-file FILE]\n"
    "                  [--user NAME --password PW]... [--userdb FILE] [--log FILE]\n"
    "                  [--fault MODE]... [--reply 'REQUEST=FILE']... [--seed N]\n"
    "                  [--chunk-size N] [--reply-cache MIB] [--hosts N] [--flows N]\n"
    "                  [--stream-count N] [--stream-interval MS]\n"
    "       orvane-sim gen-flowfile ...   (see sim/README.md)\n"
    "       orvane-sim gen-brick ...\n";

namespace {

// Accepts only text that is a number from its first to its last character: "12" passes, while
// "12x", " 12" and "" fail, and so does a value too large for T. A minus sign fails for unsigned
// T. After a failure value may still have changed ("12x" stores 12), so callers must give up
// rather than use it.
template <typename T>
bool ParseNumber(std::string_view text, T& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Sets the field for one mode and returns an empty string on success, otherwise the error text.
// Calls add up, so several --fault options combine. Modes that are plain switches ignore anything
// after '='.
std::string ApplyFault(std::string_view mode, Faults& faults) {
    const auto eq = mode.find('=');
    const std::string_view name = mode.substr(0, eq);
    // A missing '=' gives an empty value, which ParseNumber and the two-character check reject, so
    // modes that need a value report their own message.
    const std::string_view value = eq == std::string_view::npos ? "" : mode.substr(eq + 1);
    if (name == "refuse-login") {
        faults.refuse_login = true;
    } else if (name == "close-after-login") {
        faults.close_after_login = true;
    } else if (name == "invalid-json") {
        faults.invalid_json = true;
    } else if (name == "empty-reply") {
        faults.empty_reply = true;
    } else if (name == "slow") {
        faults.slow = true;
    } else if (name == "split-chunks") {
        faults.split_chunks = true;
    } else if (name == "large") {
        if (!ParseNumber(value, faults.large)) {
            return "large=N needs a byte count";
        }
    } else if (name == "drop-stream") {
        if (!ParseNumber(value, faults.drop_after)) {
            return "drop-stream=N needs a chunk count";
        }
    } else if (name == "stall") {
        if (!ParseNumber(value, faults.stall_ms)) {
            return "stall=MS needs milliseconds";
        }
    } else if (name == "login-reply") {
        if (value.size() != 2) {
            return "login-reply=XY needs exactly two characters";
        }
        faults.login_reply = std::string(value);
    } else {
        return "unknown fault mode: " + std::string(mode);
    }
    return {};
}

}  // namespace

ParsedOptions ParseSimOptions(std::span<const std::string> args) {
    SimOptions options;
    std::optional<std::string> pending_user;
    auto fail = [](std::string message) { return ParsedOptions{std::nullopt, std::move(message)}; };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::string value;
        const auto eq = arg.find('=');
        std::string_view name = arg;
        bool inline_value = false;
        // Splits at the first '=' only, so the value may hold more of them: "--fault=large=1000"
        // gives the name "--fault" and the value "large=1000", which ApplyFault splits again.
        if (arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = std::string(arg.substr(eq + 1));
            inline_value = true;
        }
        if (!name.starts_with("--")) {
            return fail("unexpected argument: " + std::string(arg));
        }
        if (!inline_value) {
            if (i + 1 >= args.size()) {
                return fail("missing value for " + std::string(name));
            }
            // Takes the next argument as it is, even if it starts with "--", and moves i past it
            // so the loop does not read it as an option. The name still points into the earlier
            // argument.
            value = args[++i];
        }

        bool number_ok = true;
        if (name == "--cert") {
            options.cert_file = value;
        } else if (name == "--key") {
            options.key_file = value;
        } else if (name == "--listen") {
            options.listen = value;
        } else if (name == "--port") {
            // The port is a signed int, so "-1" parses and the range check has to reject it. Zero
            // is allowed and is also the default.
            number_ok =
                ParseNumber(value, options.port) && options.port >= 0 && options.port <= 65535;
        } else if (name == "--port-file") {
            options.port_file = value;
        } else if (name == "--user") {
            // A name waits in pending_user until its --password arrives; other options may stand
            // between the two. A second --user before that is an error, since the first name would
            // be lost.
            if (pending_user) {
                return fail("--user " + *pending_user + " has no --password");
            }
            pending_user = value;
        } else if (name == "--password") {
            if (!pending_user) {
                return fail("--password without --user");
            }
            options.users.emplace_back(*pending_user, value);
            pending_user.reset();
        } else if (name == "--userdb") {
            options.userdb = value;
        } else if (name == "--log") {
            options.log_file = value;
        } else if (name == "--fault") {
            if (auto error = ApplyFault(value, options.faults); !error.empty()) {
                return fail(error);
            }
        } else if (name == "--reply") {
            // Splits at the last '=', because a request line may contain '=' itself: "get
            // a=b=out.json" maps the request "get a=b" to the file "out.json". A separator at
            // position 0 would mean an empty request and is refused.
            const auto sep = value.rfind('=');
            if (sep == std::string::npos || sep == 0) {
                return fail("--reply needs 'REQUEST LINE=FILE'");
            }
            // Repeating a request replaces its earlier file, whereas repeated --user pairs are all
            // kept in order.
            options.canned_replies[value.substr(0, sep)] = value.substr(sep + 1);
        } else if (name == "--seed") {
            number_ok = ParseNumber(value, options.seed);
        } else if (name == "--chunk-size") {
            number_ok = ParseNumber(value, options.chunk_size) && options.chunk_size > 0;
        } else if (name == "--reply-cache") {
            number_ok = ParseNumber(value, options.reply_cache_mib);
        } else if (name == "--hosts") {
            number_ok = ParseNumber(value, options.hosts);
        } else if (name == "--flows") {
            number_ok = ParseNumber(value, options.flows);
        } else if (name == "--stream-count") {
            number_ok = ParseNumber(value, options.stream_count);
        } else if (name == "--stream-interval") {
            number_ok = ParseNumber(value, options.stream_interval_ms);
        } else {
            return fail("unknown option: " + std::string(name));
        }
        if (!number_ok) {
            return fail("bad number for " + std::string(name) + ": " + value);
        }
    }
    // Catches a --user that was the last one given, which the check inside the loop cannot see.
    if (pending_user) {
        return fail("--user " + *pending_user + " has no --password");
    }
    if (options.cert_file.empty() || options.key_file.empty()) {
        return fail("--cert and --key are required");
    }
    return ParsedOptions{std::move(options), {}};
}

}  // namespace orvane::sim
