/*
 * Writes message lines and asks yes/no questions on the streams it is given. A question repeats
 * until the lowercased line equals a known answer, is empty, which counts as no, or the input
 * ends. Callers must tell that last case, nullopt, from a plain no.
 */
#include "console.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iostream>
#include <utility>

namespace userdb {
namespace {

struct YesNoAnswer {
    std::string_view text;
    bool yes;
};
constexpr std::array<YesNoAnswer, 5> kAnswers{{
    {"yes", true},
    {"ye", true},
    {"y", true},
    {"no", false},
    {"n", false},
}};

}  // namespace

void PrintLine(std::ostream& out, std::initializer_list<std::string_view> pieces) {
    bool first = true;
    for (std::string_view piece : pieces) {
        if (!first) {
            out << ' ';
        }
        out << piece;
        first = false;
    }
    out << '\n';
}

std::optional<bool> AskYesNo(Console& console, std::string_view question) {
    for (;;) {
        // Flushed so that the question is visible before the read blocks.
        console.out << question << " [y/N] " << std::flush;
        std::string answer;
        if (!std::getline(console.in, answer)) {
            console.out << '\n';
            return std::nullopt;
        }
        // Goes through unsigned char because tolower is undefined for negative char values.
        std::transform(answer.begin(), answer.end(), answer.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (answer.empty()) {
            return false;
        }
        // The whole line must match: "YE" is accepted, while "yes " with a trailing space is asked
        // again.
        const auto* match = std::find_if(kAnswers.begin(), kAnswers.end(),
                                         [&](const YesNoAnswer& a) { return a.text == answer; });
        if (match != kAnswers.end()) {
            return match->yes;
        }
        console.out << "Please respond with 'yes' or 'no' (or 'y' or 'n').\n";
    }
}

}  // namespace userdb
