/*
 * Pins the compact JSON text of the payloads for macro intents, learn captures, monitor events,
 * mapped commands and MIDI input activity. The payloads are filled by position, so the expected
 * strings also tie the order of the fields in each struct to the keys they are written under.
 * Batches are checked both empty and filled.
 */
#include "korvanel/engine_event/session_payloads.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace korvanel::engine_event;
namespace json = daw::core::json;

TEST(SessionPayloads, CompactJsonWithEveryKeyInOrder) {
    // Each pair holds the text written and the text wanted; the writing happens while this array
    // is built. An empty batch still writes its key with [], an absent pitch is written as null
    // and not left out, and the quotes in the port name come out escaped with backslashes.
    const std::pair<std::string, std::string> cases[] = {
        {json::to_compact_json(MacroIntentBatch{}), R"({"intents":[]})"},
        {json::to_compact_json(MacroIntentBatch{{{"filter", 0.25}, {"drive", 1.0}}}),
         R"({"intents":[{"macroId":"filter","normalized":0.25},{"macroId":"drive","normalized":1.0}]})"},
        {json::to_compact_json(LearnCapture{"pad:1", 255, 74, 0}),
         R"({"deviceKey":"pad:1","channel":255,"ccNumber":74,"value":0})"},
        {json::to_compact_json(MonitorBatch{}), R"({"events":[]})"},
        {json::to_compact_json(MonitorBatch{{{"pad", 16, MonitorEventKind::NoteOn, 60, 100, MonitorRoute::Track},
                                             {"knobs", 1, MonitorEventKind::Cc, 7, 127, MonitorRoute::Control},
                                             {"pad", 2, MonitorEventKind::NoteOff, 60, 0, MonitorRoute::Track}}}),
         R"({"events":[{"deviceKey":"pad","channel":16,"kind":"noteOn","number":60,"value":100,"routedTo":"track"},)"
         R"({"deviceKey":"knobs","channel":1,"kind":"cc","number":7,"value":127,"routedTo":"control"},)"
         R"({"deviceKey":"pad","channel":2,"kind":"noteOff","number":60,"value":0,"routedTo":"track"}]})"},
        {json::to_compact_json(MappedCommandTrigger{"m-1", "transport_play"}),
         R"({"mappingId":"m-1","command":"transport_play"})"},
        {json::to_compact_json(MidiInputActivity{}), R"({"activities":[]})"},
        {json::to_compact_json(MidiInputActivity{{{"In \"A\"", 0, MidiInputActivityKind::Pulse, std::nullopt},
                                                  {"In B", 9, MidiInputActivityKind::NoteOn, 64},
                                                  {"In B", 9, MidiInputActivityKind::NoteOff, 64}}}),
         R"({"activities":[{"port":"In \"A\"","channel":0,"kind":"pulse","pitch":null},)"
         R"({"port":"In B","channel":9,"kind":"noteOn","pitch":64},)"
         R"({"port":"In B","channel":9,"kind":"noteOff","pitch":64}]})"},
    };
    // EXPECT_EQ carries on after a mismatch, so one run shows every payload that differs.
    for (const auto& [written, expected] : cases) EXPECT_EQ(written, expected);
}

} // namespace
