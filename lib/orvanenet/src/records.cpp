/*
 * Reads numbered or single records out of decoded JSON replies and converts their fields. A
 * reply's root array is split into elements, each expected to be an object holding its record
 * under a key such as "item_3"; RecordIn finds that record and Record gives access to its fields.
 * Elements point into the reply's document, so RecordList carries the Reply along to keep them
 * valid. A missing record or field, or a value that is not a whole number, comes back as a
 * RecordError, while a reply without a usable array gives an empty list.
 */
#include <orvanenet/records.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace orvanenet {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// The whole text must be a number within 64 bits: "-7" is accepted, while "12 ", "1.5" and "+7"
// are not, nor is a value that overflows.
std::optional<std::int64_t> DecimalInteger(std::string_view text) {
    if (text.empty() || text.front() == '+') {
        return std::nullopt;
    }
    std::int64_t number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return number;
}

std::string ShortestDouble(double value) {
    std::array<char, 64> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    std::string text(buffer.data(), ec == std::errc{} ? end : buffer.data());
    // The shortest form of 3.0 is "3", which would read as an integer, so it becomes "3.0". Forms
    // such as 0.5 or 1e+30 already show what they are, and infinity and NaN must not get a suffix.
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) {
        text += ".0";  // keep a fraction visible as one
    }
    return text;
}

// A failed reply and a root that is not an array both give an empty vector, so callers cannot tell
// them from an empty list here.
std::vector<element> ArrayElements(const Reply& reply) {
    std::vector<element> elements;
    if (!reply) {
        return elements;
    }
    simdjson::dom::array array;
    if (reply.Root().get_array().get(array) != simdjson::SUCCESS) {
        return elements;
    }
    // simdjson caps the size it reports for very large arrays, so it serves only as a reservation;
    // the loop settles the real count.
    elements.reserve(array.size());
    for (element e : array) {
        elements.push_back(e);
    }
    return elements;
}

// Elements [first, last) of `all`, clipped to its end.
std::vector<element> Slice(const std::vector<element>& all, std::size_t first, std::size_t last) {
    last = std::min(last, all.size());
    // Also covers a start beyond the end, since last is clipped first; the iterators below never
    // leave the vector.
    if (first >= last) {
        return {};
    }
    return {all.begin() + static_cast<std::ptrdiff_t>(first),
            all.begin() + static_cast<std::ptrdiff_t>(last)};
}

// The record under `key` in one element.
Expected<Record> RecordIn(element container, std::string_view key) {
    simdjson::dom::object members;
    if (container.get_object().get(members) == simdjson::SUCCESS) {
        // The members are walked by hand to get the document's own copy of the name. A Record
        // built on key would be left viewing the caller's buffer, which in RecordAt ends with the
        // call.
        for (const auto [name, value] : members) {
            if (name != key) {
                continue;
            }
            simdjson::dom::object fields;
            if (value.get_object().get(fields) == simdjson::SUCCESS) {
                // The key view points into the document, which outlives the record.
                return Record(name, value, fields);
            }
            // The first member of that name decides; if it is not an object, the record counts as
            // missing.
            break;
        }
    }
    return RecordError{RecordError::Kind::MissingRecord, std::string(key), {}};
}

}  // namespace

std::string RecordError::Message() const {
    switch (kind) {
        case Kind::MissingRecord:
            return "no record " + record + " in the reply";
        case Kind::MissingField:
            return "record " + record + " has no field " + field;
        case Kind::NotWholeNumber:
            return "field " + field + " of record " + record + " is not a whole number";
    }
    return {};
}

// Accepts integers, doubles without a fraction and decimal strings: 12, 12.0 and "12" all give 12,
// but the string "12.0" gives nothing. Booleans, null, arrays and objects are never numbers.
std::optional<std::int64_t> WholeNumber(element value) {
    switch (value.type()) {
        case element_type::INT64:
            return value.get_int64().value_unsafe();
        case element_type::UINT64: {
            const std::uint64_t u = value.get_uint64().value_unsafe();
            // Values from 2^63 up would turn negative in the cast.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return std::nullopt;
            }
            return static_cast<std::int64_t>(u);
        }
        case element_type::DOUBLE: {
            // The range has to be tested before the cast, because converting a double that does
            // not fit is undefined. The lower bound is inclusive, as -2^63 is exact in both types.
            const double d = value.get_double().value_unsafe();
            // 2^63 itself does not fit; the bound is exclusive.
            if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 ||
                d >= 9223372036854775808.0) {
                return std::nullopt;
            }
            return static_cast<std::int64_t>(d);
        }
        case element_type::STRING:
            return DecimalInteger(value.get_string().value_unsafe());
        default:
            return std::nullopt;
    }
}

// Strings come out without quotes, and arrays and objects as compact JSON.
std::string ShownText(element value) {
    switch (value.type()) {
        case element_type::STRING:
            return std::string(value.get_string().value_unsafe());
        case element_type::INT64:
            return std::to_string(value.get_int64().value_unsafe());
        case element_type::UINT64:
            return std::to_string(value.get_uint64().value_unsafe());
        case element_type::DOUBLE:
            return ShortestDouble(value.get_double().value_unsafe());
        case element_type::BOOL:
            return value.get_bool().value_unsafe() ? "true" : "false";
        case element_type::NULL_VALUE:
            return "null";
        case element_type::ARRAY:
        case element_type::OBJECT:
            return simdjson::minify(value);
    }
    return {};
}

RecordError Record::Missing(std::string_view name) const {
    return {RecordError::Kind::MissingField, std::string(key_), std::string(name)};
}

RecordError Record::NotWhole(std::string_view name) const {
    return {RecordError::Kind::NotWholeNumber, std::string(key_), std::string(name)};
}

// A member that is present with the value null is found, not missing; what null means is left to
// the caller.
Expected<element> Record::Field(std::string_view name) const {
    element value;
    if (fields_.at_key(name).get(value) != simdjson::SUCCESS) {
        return Missing(name);
    }
    return value;
}

Expected<std::int64_t> Record::Number(std::string_view name) const {
    const auto value = Field(name);
    if (!value) {
        return value.error();
    }
    if (const auto number = WholeNumber(*value)) {
        return *number;
    }
    return NotWhole(name);
}

// Only an absent field counts as 0. One that is present but not a whole number, null included,
// still gives the error from Number.
Expected<std::int64_t> Record::NumberOrZero(std::string_view name) const {
    element value;
    if (fields_.at_key(name).get(value) != simdjson::SUCCESS) {
        return std::int64_t{0};
    }
    return Number(name);
}

Expected<std::string> Record::Shown(std::string_view name) const {
    const auto value = Field(name);
    if (!value) {
        return value.error();
    }
    return ShownText(*value);
}

// With repeated names index_ is smaller than names_: for a, b, a it holds a at 0 and b at 1. Find
// relies on this for its early exit and its final pass.
FieldLookup::FieldLookup(std::span<const std::string_view> names)
    : names_(names.begin(), names.end()) {
    index_.reserve(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i) {
        index_.emplace(names_[i], i);  // the first of repeated names wins
    }
}

// Fills one value per name, in the order of names_, and leaves those not found empty. It updates
// members_ on the way, so one FieldLookup must not serve two threads at once.
void FieldLookup::Find(const Record& record, std::vector<std::optional<element>>& values) {
    values.assign(names_.size(), std::nullopt);
    std::size_t found = 0;
    std::size_t position = 0;
    for (const auto [key, value] : record.Fields()) {
        std::size_t column = kNotAsked;
        // members_ remembers which key stood at each position in earlier records and the column it
        // led to. Records with the same member order then need one string comparison per member
        // and no index lookup; a differing key is looked up and replaces the remembered one.
        if (position < members_.size() && members_[position].key == key) {
            column = members_[position].column;
        } else {
            const auto asked = index_.find(key);
            column = asked == index_.end() ? kNotAsked : asked->second;
            if (position >= members_.size()) {
                members_.resize(position + 1);
            }
            members_[position] = {std::string(key), column};
        }
        ++position;
        if (column != kNotAsked && !values[column]) {
            values[column] = value;  // the first of repeated members wins
            // Compared with the number of distinct names, since repeated ones are not counted in
            // this loop. Once all are found the remaining members are skipped.
            if (++found == index_.size()) {
                break;
            }
        }
    }
    // A name asked for twice gets the value of its first occurrence.
    for (std::size_t i = 0; i < names_.size(); ++i) {
        // For a, b, a slot 2 is copied from slot 0. A name that was not found copies its own empty
        // slot and stays empty.
        if (!values[i]) {
            values[i] = values[index_.find(names_[i])->second];
        }
    }
}

RecordList::RecordList(Reply reply, std::string_view prefix, std::vector<element> elements)
    : reply_(std::move(reply)), prefix_(prefix), elements_(std::move(elements)) {}

std::string RecordList::KeyAt(std::size_t i) const {
    std::string key;
    // 20 digits are enough for the largest 64-bit index.
    key.reserve(prefix_.size() + 20);
    key += prefix_;
    key += std::to_string(i);
    return key;
}

// The index is not checked, so it must be below the number of elements.
Expected<Record> RecordList::At(std::size_t i) const {
    return RecordAt(elements_[i], prefix_, i);
}

Expected<Record> RecordAt(element element, std::string_view prefix, std::size_t index) {
    std::array<char, 96> buffer{};
    // Prefixes of up to 76 characters take this path. With 20 characters left to_chars cannot run
    // out of room, which is why ec is not tested.
    if (prefix.size() + 20 <= buffer.size()) {
        // Most keys fit here; no allocation per record of a long list.
        std::copy(prefix.begin(), prefix.end(), buffer.begin());
        const auto [end, ec] =
            std::to_chars(buffer.data() + prefix.size(), buffer.data() + buffer.size(), index);
        return RecordIn(element, std::string_view(buffer.data(),
                                                  static_cast<std::size_t>(end - buffer.data())));
    }
    return RecordIn(element, std::string(prefix) + std::to_string(index));
}

// A closing element holds no record and would otherwise surface as a missing one at the end of the
// list.
RecordList ReadRecordList(const Reply& reply, ListLayout layout) {
    auto elements = ArrayElements(reply);
    if (layout.closing_element && !elements.empty()) {
        elements.pop_back();
    }
    return RecordList(reply, layout.prefix, std::move(elements));
}

// Only the first element is searched; later ones are ignored.
Expected<Record> ReadSingleRecord(const Reply& reply, std::string_view key) {
    const auto elements = ArrayElements(reply);
    if (elements.empty()) {
        return RecordError{RecordError::Kind::MissingRecord, std::string(key), {}};
    }
    return RecordIn(elements.front(), key);
}

ProtocolGroups ReadProtocolGroups(const Reply& reply) {
    constexpr std::size_t kGroupStride = 100;
    const auto elements = ArrayElements(reply);
    // With 300 elements each group has 100, taken from 0, 100 and 200. Keys count from 0 within
    // each group, so element 100 is looked up as "udpStat0".
    const std::size_t group = elements.size() / 3;
    return {
        RecordList(reply, "tcpStat", Slice(elements, 0, group)),
        RecordList(reply, "udpStat", Slice(elements, kGroupStride, kGroupStride + group)),
        RecordList(reply, "othStat", Slice(elements, 2 * kGroupStride, 2 * kGroupStride + group)),
    };
}

History ReadHistory(const Reply& reply) {
    const auto elements = ArrayElements(reply);
    History history;
    if (!elements.empty()) {
        simdjson::dom::element header;
        // Stays without a header when the first element is not an object or lacks this member; the
        // samples are read regardless.
        if (elements.front()["snapshot_data"].get(header) == simdjson::SUCCESS) {
            history.header = header;
        }
    }
    // Element 0 is the header and the last one closes the list.
    history.samples = RecordList(reply, "item_", Slice(elements, 1, elements.size() - 1));
    return history;
}

RecordList ReadRelations(const Reply& reply) {
    const auto elements = ArrayElements(reply);
    // Element 0 is left out, so the key "Relationship_0" is looked for in element 1. Unlike in
    // ReadHistory, the last element is kept.
    return RecordList(reply, "Relationship_", Slice(elements, 1, elements.size()));
}

}  // namespace orvanenet
