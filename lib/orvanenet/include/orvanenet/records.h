// Typed access to the records of the server's replies.
//
// Every dataset reply is a JSON array whose elements hold one record each
// under a key made of the dataset's prefix and the element's number
// ("exporter0", "exporter1", ...). Some datasets end with one closing
// element that holds no record. The readers here turn a reply into a list of
// records addressed by position and key only, and the records into typed
// field values: N (whole numbers, sent as numbers or as decimal text) and
// shown values (text, or any other JSON value shown as it arrives).
//
// Nothing is invented for a missing field or record: the accessors return a
// RecordError naming what was missing, and each program decides whether to
// skip the element or stop.
#pragma once

#include <orvanenet/error.h>
#include <orvanenet/reply.h>

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace orvanenet {

struct RecordError {
    enum class Kind {
        MissingRecord,   // the element lacks the expected key, or its value is no object
        MissingField,    // the record lacks a field
        NotWholeNumber,  // an N field holds something other than a whole number
    };
    Kind kind;
    std::string record;  // the record's key
    std::string field;   // empty for MissingRecord

    // One line naming the record and the field.
    std::string Message() const;
};

// A value or the RecordError that explains why there is none.
template <typename T>
using Expected = BasicExpected<T, RecordError>;

// The whole number an N value holds: a JSON integer, an integral JSON number,
// or text holding a decimal integer ("42", "-7"). nullopt for anything else.
std::optional<std::int64_t> WholeNumber(simdjson::dom::element value);

// A value as it arrives: text unchanged, numbers in decimal (fractions in
// their shortest exact form, "2.0" for an integral one), true/false/null,
// arrays and objects as compact JSON.
std::string ShownText(simdjson::dom::element value);

// One record: the object of named fields under a record key. A view into
// the reply's document, valid while the Reply lives.
class Record {
  public:
    Record(std::string_view key, simdjson::dom::element value, simdjson::dom::object fields)
        : key_(key), value_(value), fields_(fields) {}

    std::string_view Key() const { return key_; }
    simdjson::dom::element Value() const { return value_; }
    simdjson::dom::object Fields() const { return fields_; }

    Expected<simdjson::dom::element> Field(std::string_view name) const;
    Expected<std::int64_t> Number(std::string_view name) const;
    // Number, with 0 for an absent field (a bad value is still an error).
    Expected<std::int64_t> NumberOrZero(std::string_view name) const;
    Expected<std::string> Shown(std::string_view name) const;

    RecordError Missing(std::string_view name) const;
    RecordError NotWhole(std::string_view name) const;

  private:
    std::string_view key_;
    simdjson::dom::element value_;
    simdjson::dom::object fields_;
};

// Finds a fixed set of fields in one pass over a record, for tables that
// read the same columns from many records with hundreds of fields each. It
// remembers the member order of the records it has seen (the records of one
// reply list their fields in the same order) and stops as soon as every
// field is found.
class FieldLookup {
  public:
    explicit FieldLookup(std::span<const std::string_view> names);

    std::size_t size() const { return names_.size(); }
    std::string_view Name(std::size_t i) const { return names_[i]; }

    // values[i] is the value of Name(i), nullopt when the record lacks it.
    void Find(const Record& record, std::vector<std::optional<simdjson::dom::element>>& values);

  private:
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    static constexpr std::size_t kNotAsked = static_cast<std::size_t>(-1);
    struct Member {
        std::string key;
        std::size_t column;  // kNotAsked for fields nobody asked for
    };

    std::vector<std::string> names_;
    std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>> index_;
    std::vector<Member> members_;  // by position in the last records seen
};

// The records of one reply, addressed by position: record i is looked up in
// its element under prefix + i. Holds a copy of the reply, so the records
// stay valid as long as the list lives.
class RecordList {
  public:
    RecordList() = default;
    RecordList(Reply reply, std::string_view prefix, std::vector<simdjson::dom::element> elements);

    std::size_t size() const { return elements_.size(); }
    bool empty() const { return elements_.empty(); }
    std::string KeyAt(std::size_t i) const;
    Expected<Record> At(std::size_t i) const;

  private:
    Reply reply_;
    std::string prefix_;
    std::vector<simdjson::dom::element> elements_;
};

// A dataset reply laid out as a record list.
struct ListLayout {
    std::string_view prefix;
    bool closing_element;  // one element without a record ends the array
};

// The record lists of the server's datasets.
namespace datasets {
inline constexpr ListLayout kExporters{"exporter", true};
inline constexpr ListLayout kTemplates{"netflowTemplate", false};
inline constexpr ListLayout kNbarMappings{"NBAR_NetflowTemplate", false};
inline constexpr ListLayout kFlows{"Flow", true};
inline constexpr ListLayout kHostCache4{"IPCache4_entry_", true};
inline constexpr ListLayout kHostCache6{"IPCache6_entry_", true};
inline constexpr ListLayout kTopHosts4{"ipcache4_entry_", true};
inline constexpr ListLayout kTopHosts6{"ipcache6_entry_", true};
inline constexpr ListLayout kHostList{"Host", false};
inline constexpr ListLayout kNparTcp{"tcpNPAR", true};
inline constexpr ListLayout kNparUdp{"udpNPAR", true};
inline constexpr ListLayout kInternalNetworks{"Network", false};
inline constexpr ListLayout kCustomNetworks{"CustomNetwork", false};
inline constexpr ListLayout kTrafficRules{"Rule", false};
inline constexpr ListLayout kFlowMatrix{"FlowMatrixEntry", false};
inline constexpr ListLayout kNotifications{"Event_", false};

// Keys of the single-record replies.
inline constexpr std::string_view kServerInfo = "OrvaneInfo";
inline constexpr std::string_view kServerConfig = "ServerConfig0";
inline constexpr std::string_view kFlowStats = "FlowStats";
inline constexpr std::string_view kSingleHost = "IPCache_single_entry";
inline constexpr std::string_view kSingleExporter = "FlowExporter_single_entry";
}  // namespace datasets

// The record of a list's element at `index` (under prefix + index), for
// elements that arrive in batches.
Expected<Record> RecordAt(simdjson::dom::element element, std::string_view prefix,
                          std::size_t index);

// A record list; an empty reply, or one that is not an array, has no records.
RecordList ReadRecordList(const Reply& reply, ListLayout layout);

// The record under `key` in the first element.
Expected<Record> ReadSingleRecord(const Reply& reply, std::string_view key);

// Protocol statistics: three groups at fixed positions 0, 100 and 200, each
// of one third of the array length (rounded down), keys restarting at 0.
struct ProtocolGroups {
    RecordList tcp;    // "tcpStat" + i
    RecordList udp;    // "udpStat" + i
    RecordList other;  // "othStat" + i
};
ProtocolGroups ReadProtocolGroups(const Reply& reply);

// The 24-hour history: a header element, samples "item_" + k, a closing element.
struct History {
    std::optional<simdjson::dom::element> header;  // the "snapshot_data" value
    RecordList samples;
};
History ReadHistory(const Reply& reply);

// Relations of one address: an unread first element, then "Relationship_" + i.
RecordList ReadRelations(const Reply& reply);

}  // namespace orvanenet
