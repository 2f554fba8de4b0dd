/*
 * Checks how a transport snapshot and its sync modes are written as JSON, and that the kinds of
 * engine event can be told apart. The first test compares whole strings; the second walks a list
 * of default-made events and ties each one's place in the list to its index in the variant.
 */
#include "korvanel/engine_event/engine_event.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

namespace {

using namespace korvanel::engine_event;
namespace json = daw::core::json;

TEST(TransportSnapshot, EveryKeyInOrderANonFiniteFloatAsNullAndEverySyncModeByName) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The values are picked for their edges. The sample position is the largest 64-bit unsigned
    // number, which would lose digits if it passed through a double, and one third needs sixteen
    // digits to read back exactly. Fields not named here show their defaults in the expected text,
    // such as revision 0 and sync mode "internal".
    const TransportSnapshot snapshot{.status = daw::transport::TransportStatus::Paused,
                                     .position_beats = -inf,
                                     .insertion_marker = 1.0 / 3.0,
                                     .position_samples = 18446744073709551615ULL,
                                     .bpm = std::numeric_limits<float>::quiet_NaN(),
                                     .loop_end = 16.0};
    EXPECT_EQ(json::to_compact_json(snapshot),
              R"({"status":"paused","positionBeats":null,"insertionMarker":0.3333333333333333,)"
              R"("positionSamples":18446744073709551615,"projectRevision":0,"transportRevision":0,)"
              R"("snapshotRevision":0,"syncMode":"internal","bpm":null,"loopEnabled":false,"loopStart":0.0,)"
              R"("loopEnd":16.0})");
    const std::pair<TransportSyncMode, const char*> modes[] = {
        {TransportSyncMode::Internal, "internal"},
        {TransportSyncMode::MtcSlave, "mtcSlave"},
        {TransportSyncMode::LtcSlave, "ltcSlave"},
        {TransportSyncMode::MidiClockSlave, "midiClockSlave"},
        {TransportSyncMode::AbletonLinkPeer, "abletonLinkPeer"},
        {TransportSyncMode::JackTransportSlave, "jackTransportSlave"},
        {TransportSyncMode::JackTransportMaster, "jackTransportMaster"},
    };
    for (const auto& [mode, name] : modes) EXPECT_EQ(json::to_compact_json(mode), "\"" + std::string(name) + "\"");
}

TEST(EngineEvent, EachKindHasItsOwnName) {
    // The order matters: it must follow the order of the variant's alternatives, because the loop
    // compares each index with the position here.
    const EngineEvent events[] = {
        EngineEvent::TransportSnapshot{}, EngineEvent::RecordedNote{},     EngineEvent::RecordedCc{},
        EngineEvent::DevicesChanged{},    EngineEvent::MidiInputActivity{}, EngineEvent::MappedCommand{},
        EngineEvent::LearnCaptured{},     EngineEvent::MacroIntents{},      EngineEvent::MonitorEvents{},
        EngineEvent::InitialProgramsSent{}, EngineEvent::CaptureProgress{}, EngineEvent::RecordedAudioClip{},
    };
    std::set<std::string_view> names;
    for (std::size_t kind = 0; kind < std::size(events); ++kind) {
        EXPECT_EQ(events[kind].value.index(), kind);
        // insert answers false in `second` when the name is already in the set, so two kinds
        // sharing a name fail here and the name is printed.
        EXPECT_TRUE(names.insert(events[kind].name()).second) << events[kind].name();
    }
    // An event is written as its payload alone; its kind does not appear in the JSON.
    EXPECT_EQ(json::to_compact_json(EngineEvent(EngineEvent::InitialProgramsSent{})), R"({"trackIds":[]})");
}

} // namespace
