// Any bytes as a server reply: decoding, every record reader, re-serialising.
#include <orvanenet/json_writer.h>
#include <orvanenet/records.h>
#include <orvanenet/session.h>

#include <cstddef>
#include <cstdint>
#include <string>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvanenet;
    // The desktop profile without callbacks prints nothing for bad replies.
    SetProfile(Profile::Desktop);
    Reply reply = DecodeReply(std::string(reinterpret_cast<const char*>(data), size));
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
