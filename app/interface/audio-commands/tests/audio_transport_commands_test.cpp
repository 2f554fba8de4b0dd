// The three one-call transport bodies: argument decoding and what reaches the engine.

#include "korvanel/audio_commands/audio_transport_commands.hpp"

#include "daw/core/json_parse.hpp"

#include <gtest/gtest.h>

namespace korvanel::audio_commands {
namespace {

// The text must be valid JSON, because the parse result is dereferenced unchecked.
daw::core::json::Value arguments(std::string_view text) { return *daw::core::json::parse(text); }

// The engine is never started here. Field errors from the first two calls therefore show that
// arguments are decoded before the engine is asked.
TEST(AudioTransportCommands, SeekRequiresBeatAndBpmBeforeAnythingIsSent) {
    engine_worker::Engine engine;
    auto missing = audio_transport_seek(engine, arguments(R"({"beat": 4.0})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing field `bpm`");
    // A number written as a string is refused, not converted.
    auto wrong = audio_transport_seek(engine, arguments(R"({"beat": "4", "bpm": 120})"));
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().find("invalid type"), std::string::npos) << wrong.error();

    // With both fields valid, the missing start is the only thing left to fail.
    auto not_started = audio_transport_seek(engine, arguments(R"({"beat": 4.0, "bpm": 120})"));
    ASSERT_FALSE(not_started);
    EXPECT_EQ(not_started.error(), "engine not started");
    EXPECT_EQ(audio_transport_stop(engine).error(), "engine not started");
    EXPECT_EQ(audio_transport_pause(engine).error(), "engine not started");
}

} // namespace
} // namespace korvanel::audio_commands
