// "ara_prepare_bridge_media" through the dispatcher, in a temporary project folder.

#include "command_app.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace korvanel::ui {
namespace {

using testing::CommandApp;
using testing::json_text;

// Asks for bridge media for a binding and compares the whole JSON answer, then asks again to see
// the same file reused. The refusal test walks through bad rates, binding ids and paths, and ends
// by checking that none of them created the audio folder. The payload helper builds the arguments
// for both tests around a project file path inside the scratch folder.
class AraMediaCommands : public ::testing::Test {
protected:
    [[nodiscard]] std::string project_file() const { return (app_.scratch() / "Song.korvanel").string(); }
    // rate_member is raw JSON put in before the closing brace, so it has to bring its own leading
    // comma.
    [[nodiscard]] std::string payload(const std::string& binding_id, const std::string& rate_member = "") const {
        return R"({"projectPath":)" + json_text(project_file()) + R"(,"bindingId":)" + json_text(binding_id) +
               rate_member + "}";
    }

    CommandApp app_;
};

TEST_F(AraMediaCommands, AnswersTheFileAndThenReusesIt) {
    const std::string file = (app_.scratch() / "audio" / "ara-bridge" / "b.wav").string();
    const std::string expected = R"({"absolutePath":)" + json_text(file) +
                                 R"(,"audioFile":{"source":"project","path":"ara-bridge/b.wav"},"sampleRate":48000,)"
                                 R"("channelCount":2,"frameCount":48000,"reused":false})";
    EXPECT_EQ(app_.call("ara_prepare_bridge_media", payload("b")).json, expected);
    // A null rate counts like the missing one of the first call; the file made at 48,000 Hz still
    // fits and is reused.
    const auto again = app_.value("ara_prepare_bridge_media", payload("b", R"(,"sampleRate":null)"));
    EXPECT_EQ(again["reused"], true);
    // A header of 44 bytes, then 48,000 frames of 2 channels at 4 bytes a sample, which is
    // 384,000.
    EXPECT_EQ(std::filesystem::file_size(file), 44u + 384'000u);
}

// The preparation's refusals are {"code", "message"} objects; arguments the
// reader refuses are plain texts.
TEST_F(AraMediaCommands, RefusesWithCodeAndMessage) {
    const auto rejected = [&](const std::string& payload_json) {
        const auto outcome = app_.call("ara_prepare_bridge_media", payload_json);
        // A fatal assertion cannot be used in a lambda that returns a value, so a wrong outcome is
        // noted and the text is compared anyway.
        EXPECT_FALSE(outcome.resolved);
        return outcome.json;
    };
    // One below the lowest rate allowed.
    EXPECT_EQ(rejected(payload("b", R"(,"sampleRate":7999)")),
              R"({"code":"invalidSampleRate","message":"ARA bridge sample rate must be between 8000 and 384000 Hz"})");
    // Its characters and length are allowed, so this id can fail only by the rule on reserved
    // device names.
    EXPECT_EQ(rejected(payload("lpt9")),
              R"({"code":"invalidBindingId","message":"ARA binding ID must be 1..=128 ASCII letters, digits, '-' or '_', and not a reserved device name"})");
    EXPECT_EQ(rejected(R"({"projectPath":"Song.korvanel","bindingId":"b"})"),
              R"({"code":"invalidProjectPath","message":"invalid project path: an absolute project file path is required"})");
    // 4294967296 is 2^32, one more than 32 unsigned bits hold. These values fail while the
    // argument is read, before the range of 8000 to 384000 is looked at, and so give the plain
    // text form.
    for (const char* rate : {R"(,"sampleRate":-1)", R"(,"sampleRate":4294967296)", R"(,"sampleRate":"48000")"}) {
        SCOPED_TRACE(rate);
        const std::string text = app_.rejection("ara_prepare_bridge_media", payload("b", rate));
        EXPECT_TRUE(text.starts_with("invalid args `sampleRate` for command `ara_prepare_bridge_media`: ")) << text;
    }
    EXPECT_TRUE(app_.rejection("ara_prepare_bridge_media", R"({"bindingId":"b"})")
                    .starts_with("invalid args `projectPath` for command `ara_prepare_bridge_media`: "));
    EXPECT_FALSE(std::filesystem::exists(app_.scratch() / "audio"));
}

} // namespace
} // namespace korvanel::ui
