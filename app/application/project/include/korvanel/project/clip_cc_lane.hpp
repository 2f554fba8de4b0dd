#pragma once
// Controller lanes of a MIDI clip: breakpoint events of one MIDI message kind on
// the clip's beat timeline. Plain values; nothing is sorted, limited or checked
// beyond the field types (ccNumber 0..255, value 0..65535, any beat).

#include "korvanel/project/cc_curve_kind.hpp"
#include "korvanel/project/message_type.hpp"

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::project {

namespace json = daw::core::json;

struct MidiCcEvent {
    std::string id{};
    double beat = 0.0;
    std::uint16_t value = 0;
    CcCurveKind curve = CcCurveKind::Linear;

    bool operator==(const MidiCcEvent&) const = default;
};

struct ClipCcLane {
    std::string id{};
    MessageType message_type = MessageType::Cc;
    std::uint8_t cc_number = 0;
    std::vector<MidiCcEvent> events{};
    std::optional<std::string> label{};
    bool hidden = false;

    bool operator==(const ClipCcLane&) const = default;
};

// JSON form: read leniently (object or array form), written in declaration
// order; "curve" only when not linear, "label" when set, "hidden" when true.
json::ReadResult<MidiCcEvent> read_json(json::Tag<MidiCcEvent>, const json::Value& value,
                                        const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const MidiCcEvent& record);
json::ReadResult<ClipCcLane> read_json(json::Tag<ClipCcLane>, const json::Value& value,
                                       const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const ClipCcLane& record);

} // namespace korvanel::project

// Their lists are compiled once, in record_lists.cpp.
extern template class std::vector<korvanel::project::MidiCcEvent>;
extern template class std::vector<korvanel::project::ClipCcLane>;
