// The streaming decoder against simdjson's parse of the whole reply: the same
// elements in the same order, the same verdict, however the bytes are split
// into pieces and batches.
#include <orvanenet/array_stream.h>
#include <orvanenet/encoding.h>

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using orvanenet::ArrayStreamDecoder;
using Outcome = ArrayStreamDecoder::Outcome;

// Minified text makes elements comparable across parsers whatever white space the reply had.
struct Decoded {
    Outcome outcome;
    std::vector<std::string> elements;  // minified, in order
};

using SinkThread = ArrayStreamDecoder::SinkThread;

// Feeds raw in slices of piece bytes, which must be above zero, and collects what the sink
// receives. The sink also checks the batches themselves: indexes continue without gap or overlap,
// and nothing follows the batch marked last. The outcome and elements are examined only after
// Finish, because the sink may run on another thread.
Decoded Decode(std::string_view raw, std::size_t piece, std::size_t batch_bytes,
               SinkThread sink_thread) {
    Decoded out{};
    std::size_t expected_first = 0;
    bool saw_last = false;
    ArrayStreamDecoder decoder(
        [&](const orvanenet::ElementBatch& batch) {
            EXPECT_EQ(batch.first_index, expected_first);
            EXPECT_FALSE(saw_last);
            saw_last = batch.last;
            for (const auto element : batch.elements) {
                out.elements.push_back(simdjson::minify(element));
                ++expected_first;
            }
        },
        batch_bytes, sink_thread);
    for (std::size_t i = 0; i < raw.size(); i += piece) {
        decoder.Feed(raw.substr(i, piece));
    }
    out.outcome = decoder.Finish();
    if (out.outcome == Outcome::Array) {
        // An empty array may end without any batch, so the last mark is required only when
        // elements arrived.
        EXPECT_TRUE(saw_last || out.elements.empty());
        EXPECT_EQ(decoder.ElementCount(), out.elements.size());
    }
    return out;
}

// What parsing the whole reply says.
Decoded Reference(std::string_view raw) {
    // simdjson accepts only UTF-8, while replies are ISO-8859-1; unconverted, a lone \xe9 would
    // make a good reply count as invalid.
    std::string utf8;
    orvanenet::Latin1ToUtf8(raw, utf8);
    // Checked before parsing, since the parser would report an empty text as an error and the
    // verdict would be Invalid instead of Empty.
    if (raw.empty()) {
        return {Outcome::Empty, {}};
    }
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(utf8).get(root) != simdjson::SUCCESS) {
        return {Outcome::Invalid, {}};
    }
    simdjson::dom::array array;
    if (root.get_array().get(array) != simdjson::SUCCESS) {
        return {Outcome::NotArray, {}};
    }
    Decoded out{Outcome::Array, {}};
    for (const auto element : array) {
        out.elements.push_back(simdjson::minify(element));
    }
    return out;
}

// Decodes raw with each combination of piece size, batch size and sink thread and compares it with
// a single reference parse. For a broken reply only the verdict is compared: elements may already
// have reached the sink before the broken part was read.
void ExpectLikeWholeParse(std::string_view raw, std::vector<std::size_t> pieces,
                          std::vector<std::size_t> batches) {
    const Decoded reference = Reference(raw);
    for (const std::size_t piece : pieces) {
        for (const std::size_t batch : batches) {
            for (const SinkThread sink_thread : {SinkThread::Feeding, SinkThread::Own}) {
                SCOPED_TRACE("piece " + std::to_string(piece) + ", batch " + std::to_string(batch) +
                             (sink_thread == SinkThread::Own ? ", sink on its own thread" : ""));
                const Decoded got = Decode(raw, piece, batch, sink_thread);
                if (reference.outcome == Outcome::Invalid) {
                    // White space alone is decoded whole, which then fails.
                    EXPECT_TRUE(got.outcome == Outcome::Invalid ||
                                got.outcome == Outcome::NotArray);
                } else {
                    EXPECT_EQ(got.outcome, reference.outcome);
                    EXPECT_EQ(got.elements, reference.elements);
                }
            }
        }
    }
}

class SmallReplies : public testing::TestWithParam<std::string_view> {};

TEST_P(SmallReplies, DecodeLikeTheWholeReply) {
    // Pieces of 1 byte split every token and escape, while 1000 delivers each case whole. With
    // three batch sizes and two sink threads that makes 24 decodes per case.
    ExpectLikeWholeParse(GetParam(), {1, 2, 5, 1000}, {1, 4, 1 << 20});
}

// The strings hold brackets, commas and escaped quotes that must not count as structure. In "\\"
// the second backslash is itself escaped, so the quote after it closes the string; in "\\\"}, {\\"
// the first quote inside does not.
INSTANTIATE_TEST_SUITE_P(Cases, SmallReplies,
                         testing::Values(
                             // arrays
                             "[]", " \n[ ]\r\n ", "[1]", "[1, 2, 3]", "[[1, 2], [3], []]",
                             "[{}, {}, {}]", R"([{"a": "x,}]\"{"}, {"b": [1, {"c": "]"}]}])",
                             R"([{"e": "\\"}, {"f": "\\\"}, {\\"}])",
                             R"([{"a": 1}, "text", null, true, 2.5])",
                             "[\"caf\xe9\", {\"\xe9\": \"\xff\"}]",
                             // not JSON
                             "[1, ]", "[, 1]", "[1,, 2]", "[1 2]", "[1] x", "[1], [2]", "[1",
                             "[\"abc", "[{\"a\": 1}", "[{\"a\": 1}}]", "[}", "[1}", "[{]}", "   ",
                             // other roots
                             "{\"a\": [1, 2]}", "42", "\"text\"", ""));

// Many elements that look alike inside: nested arrays of objects, strings
// holding the separators, escapes, ISO-8859-1 text.
std::string GeneratedReply(std::size_t count) {
    // The fixed seed and the generator's standardised sequence give the same reply on each run, so
    // a failure can be repeated.
    std::mt19937 random(7);
    std::string raw = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            raw += random() % 2 ? ", " : ",";
        }
        // The name reads like "h}, {\"123\\" in the reply: a false element boundary inside a
        // string, with an escaped quote and a final escaped backslash. The list adds a real "}, {"
        // that lies too deep to be a place to cut.
        raw += "{\"Host" + std::to_string(i) + "\": {\"name\": \"h}, {\\\"" +
               std::to_string(random() % 1000) + "\\\\\", \"list\": [{\"x\": 1}, {\"y\": [2, 3]}]";
        raw += ", \"city\": \"K\xf6ln\", \"n\": " + std::to_string(random()) + "}}";
    }
    raw += "]\n";
    return raw;
}

TEST(ArrayStreamDecoder, LongRepliesDecodeLikeTheWholeReply) {
    const std::string raw = GeneratedReply(3000);
    ExpectLikeWholeParse(raw, {97, 65536}, {256, 4096});

    std::string broken = raw;
    broken[broken.size() - 500] = '}';  // an unbalanced brace near the end
    ExpectLikeWholeParse(broken, {97}, {256});
    // The stray byte follows a complete array, so the error can only be noticed after the last
    // element.
    ExpectLikeWholeParse(raw + "x", {97}, {256});
    // The text ends in "}}]" and a newline. Dropping three bytes leaves the last object one brace
    // short and the array unclosed.
    ExpectLikeWholeParse(raw.substr(0, raw.size() - 3), {97}, {256});
}

// A sink on its own thread that gives up: the caller hears of it from a later
// Feed or from Finish, and no batch reaches the sink after it.
TEST(ArrayStreamDecoder, FailingSinkOnItsOwnThreadReachesTheCaller) {
    const std::string raw = GeneratedReply(3000);
    // Failing at 0 hits the very first batch; 3 lets three batches pass and fails on the fourth.
    for (const std::size_t fail_at : {0, 3}) {
        int calls = 0;
        int after_failure = 0;
        bool thrown = false;
        {
            // The inner block destroys the decoder before the counters are checked, so a batch
            // still delivered during its destruction would be counted too.
            ArrayStreamDecoder decoder(
                [&](const orvanenet::ElementBatch&) {
                    // The comparison uses the count before the increment. With fail_at 3 the
                    // fourth call throws and leaves calls at 4; any further call raises it to 5,
                    // which exceeds fail_at + 1 and is recorded as a violation.
                    if (calls++ == static_cast<int>(fail_at)) {
                        throw std::runtime_error("sink gave up");
                    }
                    if (calls > static_cast<int>(fail_at) + 1) {
                        ++after_failure;
                    }
                },
                256, SinkThread::Own);
            try {
                for (std::size_t i = 0; i < raw.size(); i += 97) {
                    decoder.Feed(std::string_view(raw).substr(i, 97));
                }
                // Inside the try block because a failure on the last batches may have no later
                // Feed to surface from.
                decoder.Finish();
            } catch (const std::runtime_error&) {
                thrown = true;
            }
        }
        EXPECT_TRUE(thrown) << fail_at;
        EXPECT_EQ(after_failure, 0) << fail_at;
    }
}

TEST(ArrayStreamDecoder, ArraysWithoutObjectsAreStillCutIntoBatches) {
    // No ", {" to guess a cut at: the bytes are scanned, and memory stays bounded.
    std::string raw = "[";
    for (int i = 0; i < 20000; ++i) {
        // Even entries are strings with a comma and a blank inside, such as "t, 4", so not each ",
        // " is a boundary between elements.
        raw +=
            (i > 0 ? ", " : "") + (i % 2 ? std::to_string(i) : "\"t, " + std::to_string(i) + "\"");
    }
    raw += "]";
    ExpectLikeWholeParse(raw, {97}, {256});
    std::size_t batches = 0;
    ArrayStreamDecoder decoder([&](const orvanenet::ElementBatch&) { ++batches; }, 256);
    for (std::size_t i = 0; i < raw.size(); i += 97) {
        decoder.Feed(std::string_view(raw).substr(i, 97));
    }
    EXPECT_EQ(decoder.Finish(), Outcome::Array);
    // Allows batches to average up to just under 1024 bytes of input, four times the requested
    // 256, but fails if the array is held back and delivered in a few large ones.
    EXPECT_GT(batches, raw.size() / 1024);
}

TEST(ArrayStreamDecoder, LongWhiteSpaceBeforeTheRootArrivingInSmallPiecesIsReadOnce) {
    // Every byte before the root is looked at once: 4 MB of white space in
    // pieces of a few bytes finish at once instead of rescanning for hours.
    const std::string space(std::size_t{4} << 20, ' ');
    for (const std::string_view root : {std::string_view("[1, 2]"), std::string_view("{}")}) {
        const std::string raw = space + std::string(root);
        ArrayStreamDecoder decoder([](const orvanenet::ElementBatch&) {}, 256);
        // About 1.4 million calls to Feed; starting over from the first byte in each would make
        // the work grow with the square of the length.
        for (std::size_t i = 0; i < raw.size(); i += 3) {
            decoder.Feed(std::string_view(raw).substr(i, 3));
        }
        EXPECT_EQ(decoder.Finish(), root[0] == '[' ? Outcome::Array : Outcome::NotArray);
    }
    ExpectLikeWholeParse(" \n\t\r [1, 2]", {1, 3}, {1, 256});
    ExpectLikeWholeParse(" \n\t\r {\"a\": 1}", {1, 3}, {1, 256});
}

TEST(ArrayStreamDecoder, KeptRawReplyIsTheWholeReplyInOrder) {
    // Beyond the part kept in memory, the rest goes to a temporary file.
    std::string raw = "[";
    while (raw.size() < (std::size_t{9} << 20)) {
        // Each round adds 1004 bytes, and the letter follows from the current length: the first
        // element is made of "b", the second of "r". Neighbours therefore differ, and pieces
        // swapped or lost in keeping would show.
        raw += "\"" + std::string(1000, static_cast<char>('a' + raw.size() % 26)) + "\", ";
    }
    // The bare word makes the reply invalid only at its very end, after more than 9 MB of good
    // elements.
    raw += "oops]";
    ArrayStreamDecoder decoder([](const orvanenet::ElementBatch&) {}, 4096);
    orvanenet::RawReplyKeeper keeper;
    for (std::size_t i = 0; i < raw.size(); i += 65536) {
        decoder.Feed(std::string_view(raw).substr(i, 65536));
        keeper.Append(std::string_view(raw).substr(i, 65536));
    }
    EXPECT_EQ(decoder.Finish(), Outcome::Invalid);
    std::string kept;
    keeper.ForEach([&](std::string_view piece) { kept += piece; });
    // Compared as a plain condition so that a failure does not print both texts of over 9 MB.
    EXPECT_TRUE(kept == raw);
}

}  // namespace
