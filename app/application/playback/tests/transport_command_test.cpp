// Reading transport commands from a command's arguments: every variant, the
// required keys, extra keys ignored and the error texts the command fails with.

#include "korvanel/playback/transport_command.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/core/json_write.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvanel::playback {
namespace {

namespace tc = transport_command;
namespace json = daw::core::json;

// A whole project document named "Song" at 98 bpm, as the interface sends it.
std::string song_json() {
    // Going through the project's own writer keeps this text in step with the document format. 98
    // is exact as a float, so the tests can compare it with plain equality after the round trip.
    project::Project project;
    project.model.name = "Song";
    project.model.bpm = 98.0F;
    std::string out;
    auto writer = json::JsonWriter::compact(out);
    project::write_json(writer, project);
    return out;
}

// Wraps the command text as the `cmd` argument, so callers write only the command object itself.
// The parse check is an EXPECT because ASSERT needs a function that returns void.
json::ReadResult<TransportCommand> read_cmd(const std::string& cmd) {
    const auto arguments = json::parse(R"({"cmd":)" + cmd + "}");
    EXPECT_TRUE(arguments.has_value());
    return read_transport_command_argument(*arguments, "cmd");
}

TEST(TransportCommandReader, ReadsEveryVariant) {
    struct Case {
        const char* json;
        TransportCommand expected;
    };
    // The reader checks shape, not sense: a seek to beat -3 and a loop whose end lies before its
    // start come through unchanged. Unused keys, such as `beats` on play, leave no trace in the
    // result.
    const std::vector<Case> cases = {
        {R"({"type":"play"})", tc::Play{}},
        {R"({"type":"play","beats":4})", tc::Play{}},
        {R"({"type":"playFromPosition","beats":2.5})", tc::PlayFromPosition{2.5}},
        {R"({"type":"pause"})", tc::Pause{}},
        {R"({"type":"stop","extra":[1,2]})", tc::Stop{}},
        {R"({"type":"seek","beats":-3})", tc::Seek{-3.0}},
        {R"({"type":"setBpm","bpm":120})", tc::SetBpm{120.0F}},
        {R"({"type":"setLoopRange","enabled":true,"start":8,"end":4})", tc::SetLoopRange{true, 8.0, 4.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto command = read_cmd(c.json);
        ASSERT_TRUE(command.has_value()) << command.error().message;
        // Compares the chosen variant as well as its values, so a play read as a pause would fail
        // here.
        EXPECT_EQ(*command, c.expected);
    }
}

TEST(TransportCommandReader, ReadsTheProjectVariants) {
    const auto set = read_cmd(R"({"type":"setProject","project":)" + song_json() + "}");
    ASSERT_TRUE(set.has_value()) << set.error().message;
    EXPECT_EQ(std::get<tc::SetProject>(*set).project.model.name, "Song");
    EXPECT_EQ(std::get<tc::SetProject>(*set).project.model.bpm, 98.0F);

    // The position is written as the integer 12 and read as a double.
    const auto load = read_cmd(R"({"type":"loadProjectAndSeek","positionBeats":12,"project":)" + song_json() + "}");
    ASSERT_TRUE(load.has_value()) << load.error().message;
    EXPECT_EQ(std::get<tc::LoadProjectAndSeek>(*load).position_beats, 12.0);
}

TEST(TransportCommandReader, RefusesWhatIsNotATransportCommand) {
    struct Case {
        std::string json;
        const char* error;
    };
    // The texts are std::string because some are joined at run time with the project document. The
    // load case carries a complete project, so the absent `positionBeats` is its only fault.
    const std::vector<Case> cases = {
        {R"({"type":"seek"})", "missing field `beats`"},
        {R"({"type":"setLoopRange","enabled":true,"start":0})", "missing field `end`"},
        {R"({"type":"loadProjectAndSeek","project":)" + song_json() + "}", "missing field `positionBeats`"},
        {R"({"type":"setProject"})", "missing field `project`"},
        {R"({"type":"setProject","project":3})", "invalid type: integer `3`, expected struct Project"},
        {R"({"beats":1})", "missing field `type`"},
        {R"({"type":"rewind"})",
         "unknown variant `rewind`, expected one of `play`, `playFromPosition`, `pause`, `stop`, `seek`, `setBpm`, "
         "`setLoopRange`, `setProject`, `loadProjectAndSeek`"},
        {R"({"type":"seek","beats":"one"})", "invalid type: string \"one\", expected f64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto command = read_cmd(c.json);
        // Stops the test here on an unexpected success, so that the error is read only from a
        // result that holds one.
        ASSERT_FALSE(command.has_value());
        EXPECT_EQ(command.error().message, c.error);
    }
    // Calls the reader directly, since read_cmd would add the `cmd` key. The error then names the
    // argument that was asked for, not a field inside the command.
    const auto arguments = json::parse(R"({"other":{}})");
    EXPECT_EQ(read_transport_command_argument(*arguments, "cmd").error().message, "missing field `cmd`");
}

} // namespace
} // namespace korvanel::playback
