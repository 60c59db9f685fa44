/*
 * Turns one flow document into the line the console shows. Format converts the bytes to UTF-8,
 * parses them, collects the wanted members of "FlowRecord" into arrays indexed by Member, then
 * walks kLine, adding a literal and a value per piece. The enum order has to match kMemberNames,
 * and kLine refers to both through the same indexes. The returned views point into the formatter's
 * own buffers, which the next call reuses.
 */
#include <livetap/flow_line.h>

#include <orvanenet/session.h>

#include <array>
#include <charconv>

namespace livetap {

namespace {

// The members the line is made of, in the order of kMemberNames.
enum Member : std::size_t {
    kExporter,
    kBytes,
    kDirection,
    kCategory,
    kSrcZone,
    kDstZone,
    kSrcPrefix,
    kDstPrefix,
    kIpVersion,
    kSrcIPv4,
    kDstIPv4,
    kSrcIPv6,
    kDstIPv6,
    kSrcPort,
    kDstPort,
    kSrcCountry,
    kDstCountry,
    kSrcRegion,
    kDstRegion,
    kNpar,
    // Has the value 20, the size of the arrays and the first index past the real members; Format
    // also uses it to mean that no address family was found.
    kMemberCount,
    // Stand-ins for the address of the family "IP_Version" selects.
    kSrcAddress = kMemberCount,
    kDstAddress,
};

constexpr std::array<std::string_view, kMemberCount> kMemberNames = {
    "Flow_Exporter",
    "ID_001_byteDeltaCount",
    "IP_Flow_Direction",
    "trafficCategory",
    "srcZone",
    "dstZone",
    "srcPrefix",
    "dstPrefix",
    "IP_Version",
    "ID_008_sourceIPv4Address",
    "ID_012_destinationIPv4Address",
    "ID_027_sourceIPv6Address",
    "ID_028_destinationIPv6Address",
    "ID_007_sourceTransportPort",
    "ID_011_destinationTransportPort",
    "SRC_CountryCode",
    "DST_CountryCode",
    "SRC_Region_Name",
    "DST_Region_Name",
    "NPAR",
};

struct LinePiece {
    std::string_view literal;
    std::size_t value;
};

// The source half puts country and region before the address, the
// destination half after it.
constexpr std::array<LinePiece, 17> kLine = {{
    {"Exp: ", kExporter},
    {" - Bytes: ", kBytes},
    {" - Direction: ", kDirection},
    {" - Category: ", kCategory},
    {" - Src: ", kSrcZone},
    {" (", kSrcPrefix},
    {") - ", kSrcCountry},
    {"/", kSrcRegion},
    {" ", kSrcAddress},
    {":", kSrcPort},
    {" - Dst: ", kDstZone},
    {" (", kDstPrefix},
    {") ", kDstAddress},
    {":", kDstPort},
    {" - ", kDstCountry},
    {"/", kDstRegion},
    {" NPAR: ", kNpar},
}};

// Numbers in decimal, text without quotes, anything else as compact JSON.
void AppendPlain(std::string& out, simdjson::dom::element value) {
    // Long enough for the longest results, 20 characters for a 64-bit integer and 24 for a double,
    // so the error code of to_chars is not looked at.
    std::array<char, 32> digits;
    switch (value.type()) {
        case simdjson::dom::element_type::STRING:
            out += std::string_view(value);
            return;
        case simdjson::dom::element_type::INT64: {
            auto r = std::to_chars(digits.begin(), digits.end(), int64_t(value));
            out.append(digits.data(), r.ptr);
            return;
        }
        case simdjson::dom::element_type::UINT64: {
            auto r = std::to_chars(digits.begin(), digits.end(), uint64_t(value));
            out.append(digits.data(), r.ptr);
            return;
        }
        case simdjson::dom::element_type::DOUBLE: {
            auto r = std::to_chars(digits.begin(), digits.end(), double(value));
            const std::string_view text(digits.data(), r.ptr - digits.data());
            out += text;
            // 5.0 comes out of to_chars as "5" and gets ".0"; 1e+30 already has an "e" and stays
            // as it is.
            if (text.find_first_of(".e") == std::string_view::npos) {
                out += ".0";  // a fractional number stays recognisable as one
            }
            return;
        }
        default:
            out += simdjson::minify(value);
    }
}

}  // namespace

FlowLineFormatter::Result FlowLineFormatter::Format(std::string_view document) {
    // Result carries views, so the message is kept in problem_; it must not be empty, as an empty
    // problem means success.
    auto fail = [this](std::string problem) {
        problem_ = std::move(problem);
        return Result{{}, problem_};
    };
    text_.clear();
    orvanenet::Latin1ToUtf8(document, text_);
    const std::size_t length = text_.size();
    // simdjson may read past the end of the text, so the buffer needs this padding; length is
    // taken first to keep the padding out of the document.
    text_.resize(length + simdjson::SIMDJSON_PADDING);

    simdjson::dom::element root;
    if (auto error = parser_.parse(text_.data(), length, false).get(root)) {
        return fail(std::string("not JSON: ") + simdjson::error_message(error));
    }
    simdjson::dom::object record;
    if (root["FlowRecord"].get(record) != simdjson::SUCCESS) {
        return fail("no \"FlowRecord\" object");
    }
    std::array<simdjson::dom::element, kMemberCount> values{};
    std::array<bool, kMemberCount> present{};
    // One pass fills the arrays; unknown keys are ignored and a repeated key keeps its last value.
    for (auto [key, value] : record) {
        for (std::size_t m = 0; m < kMemberCount; ++m) {
            if (key == kMemberNames[m]) {
                values[m] = value;
                present[m] = true;
                break;
            }
        }
    }

    // "IP_Version" picks the address members; neither family means "nonIP".
    if (!present[kIpVersion]) {
        return fail("no \"IP_Version\" member");
    }
    std::size_t src_address = kMemberCount;
    std::size_t dst_address = kMemberCount;
    std::string version;
    // As text, the number 4 and the string "IPv4" both match; a text with both digits counts as
    // IPv4.
    AppendPlain(version, values[kIpVersion]);
    if (version.find('4') != std::string::npos) {
        src_address = kSrcIPv4;
        dst_address = kDstIPv4;
    } else if (version.find('6') != std::string::npos) {
        src_address = kSrcIPv6;
        dst_address = kDstIPv6;
    }

    line_.clear();
    for (const LinePiece& piece : kLine) {
        line_ += piece.literal;
        std::size_t member = piece.value;
        if (member == kSrcAddress || member == kDstAddress) {
            member = member == kSrcAddress ? src_address : dst_address;
            // With version 6, kSrcAddress has become kSrcIPv6, index 11. Without a family the
            // index is still 20, past the end of present and values, so the loop must move on
            // here.
            if (member == kMemberCount) {
                line_ += "nonIP";
                continue;
            }
        }
        // Only members the line uses are required: an IPv4 record may lack the IPv6 addresses, but
        // a nonIP record still needs its ports.
        if (!present[member]) {
            return fail("no \"" + std::string(kMemberNames[member]) + "\" member");
        }
        AppendPlain(line_, values[member]);
    }
    return Result{line_, {}};
}

}  // namespace livetap
