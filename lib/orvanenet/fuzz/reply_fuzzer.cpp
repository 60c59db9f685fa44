// Any bytes as a server reply: decoding, every record reader, re-serialising,
// and the streaming decoder, which must agree with decoding the whole reply.
#include <orvanenet/array_stream.h>
#include <orvanenet/json_writer.h>
#include <orvanenet/records.h>
#include <orvanenet/session.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void WalkList(const orvanenet::RecordList& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto record = list.At(i);
        if (!record) {
            (void)record.error().Message();
            continue;
        }
        for (auto field : record->Fields()) {
            (void)record->Number(field.key);
            (void)record->Shown(field.key);
        }
        (void)record->NumberOrZero("absent");
    }
}

// The elements of the root array, re-serialised, as the streaming decoder
// hands them over in pieces and batches sized by the input's first bytes.
std::vector<std::string> StreamedElements(std::string_view raw, std::size_t piece,
                                          std::size_t batch,
                                          orvanenet::ArrayStreamDecoder::Outcome& outcome) {
    std::vector<std::string> elements;
    orvanenet::ArrayStreamDecoder decoder(
        [&](const orvanenet::ElementBatch& b) {
            for (const auto element : b.elements) {
                elements.push_back(orvanenet::json::Serialize(element));
            }
        },
        batch);
    for (std::size_t i = 0; i < raw.size(); i += piece) {
        decoder.Feed(raw.substr(i, piece));
    }
    outcome = decoder.Finish();
    return elements;
}

void CheckStreaming(std::string_view raw, const orvanenet::Reply& reply) {
    using Outcome = orvanenet::ArrayStreamDecoder::Outcome;
    const std::size_t piece = raw.empty() ? 1 : 1 + static_cast<unsigned char>(raw[0]) % 64;
    const std::size_t batch = raw.size() < 2 ? 1 : 1 + static_cast<unsigned char>(raw[1]) % 128;
    Outcome outcome{};
    const auto elements = StreamedElements(raw, piece, batch, outcome);
    simdjson::dom::array array;
    const bool is_array = reply && reply.Root().get_array().get(array) == simdjson::SUCCESS;
    if (outcome == Outcome::Array) {
        // Only a valid array may be declared one, with exactly its elements.
        if (!is_array || elements.size() != array.size()) {
            std::abort();
        }
        std::size_t i = 0;
        for (const auto element : array) {
            if (orvanenet::json::Serialize(element) != elements[i++]) {
                std::abort();
            }
        }
    } else if (is_array) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvanenet;
    // The desktop profile without callbacks prints nothing for bad replies.
    SetProfile(Profile::Desktop);
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    Reply reply = DecodeReply(raw);
    CheckStreaming(raw, reply);
    if (!reply) {
        return 0;
    }
    (void)json::Serialize(reply.Root());
    for (const ListLayout layout : {datasets::kExporters, datasets::kFlows, datasets::kHostCache4,
                                    datasets::kNotifications}) {
        WalkList(ReadRecordList(reply, layout));
    }
    const ProtocolGroups groups = ReadProtocolGroups(reply);
    WalkList(groups.tcp);
    WalkList(groups.udp);
    WalkList(groups.other);
    WalkList(ReadHistory(reply).samples);
    WalkList(ReadRelations(reply));
    (void)ReadSingleRecord(reply, datasets::kServerInfo);
    return 0;
}
