#pragma once
// The transport state published to the user interface after every engine
// cycle that changed it ("transport:snapshot-changed", also the answer of the
// initial-snapshot command), the clock source it follows, and the tracks whose
// initial program was sent when playback started from stopped. Written as
// compact JSON with every key in the order below; a non-finite float is
// written as null. Plain values, any thread.

#include "daw/core/json_fields.hpp"
#include "daw/transport/transport_json.hpp"
#include "daw/transport/transport_status.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::engine_event {

namespace json = daw::core::json;

// Where the transport takes its clock from; only `Internal` is produced here.
enum class TransportSyncMode : std::uint8_t {
    Internal,
    MtcSlave,
    LtcSlave,
    MidiClockSlave,
    AbletonLinkPeer,
    JackTransportSlave,
    JackTransportMaster,
};
constexpr std::array<std::string_view, 7> json_enum_names(json::Tag<TransportSyncMode>) {
    return {"internal", "mtcSlave", "ltcSlave", "midiClockSlave", "abletonLinkPeer", "jackTransportSlave",
            "jackTransportMaster"};
}

struct TransportSnapshot {
    daw::transport::TransportStatus status = daw::transport::TransportStatus::Stopped;
    double position_beats = 0.0;
    double insertion_marker = 0.0;
    std::uint64_t position_samples = 0;
    std::uint64_t project_revision = 0;
    std::uint64_t transport_revision = 0;
    std::uint64_t snapshot_revision = 0;
    TransportSyncMode sync_mode = TransportSyncMode::Internal;
    float bpm = 120.0F; // of the first tempo point
    bool loop_enabled = false;
    double loop_start = 0.0;
    double loop_end = 0.0;

    friend bool operator==(const TransportSnapshot&, const TransportSnapshot&) = default;
};

constexpr auto json_fields(json::Tag<TransportSnapshot>) {
    using S = TransportSnapshot;
    return json::fields<S>(
        "struct TransportSnapshot", json::required("status", &S::status),
        json::required("positionBeats", &S::position_beats), json::required("insertionMarker", &S::insertion_marker),
        json::required("positionSamples", &S::position_samples),
        json::required("projectRevision", &S::project_revision),
        json::required("transportRevision", &S::transport_revision),
        json::required("snapshotRevision", &S::snapshot_revision), json::required("syncMode", &S::sync_mode),
        json::required("bpm", &S::bpm), json::required("loopEnabled", &S::loop_enabled),
        json::required("loopStart", &S::loop_start), json::required("loopEnd", &S::loop_end));
}

struct InitialProgramsSent {
    std::vector<std::string> track_ids; // in document order

    friend bool operator==(const InitialProgramsSent&, const InitialProgramsSent&) = default;
};

constexpr auto json_fields(json::Tag<InitialProgramsSent>) {
    return json::fields<InitialProgramsSent>("struct InitialProgramsSent",
                                             json::required("trackIds", &InitialProgramsSent::track_ids));
}

} // namespace korvanel::engine_event
