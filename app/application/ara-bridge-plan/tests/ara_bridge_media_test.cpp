// Preparing a binding's bridge media in a temporary project folder: the
// binding-id and rate rules, the answer and its JSON, and how the writer's
// refusals reach the command as kinds and codes.

#include "korvanel/ara_bridge_plan/ara_bridge_media.hpp"

#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace korvanel::ara_bridge_plan {
namespace {

namespace fs = std::filesystem;
using Kind = PrepareAraBridgeMediaErrorKind;

// The limits are spelled out here instead of being built from the constants, so changing a limit
// in the header makes these tests fail.
const std::string kBindingIdRule =
    "ARA binding ID must be 1..=128 ASCII letters, digits, '-' or '_', and not a reserved device name";
const std::string kRateRule = "ARA bridge sample rate must be between 8000 and 384000 Hz";

// The folder is declared first because the initializer of `file` reads its path. The project file
// itself is not created; only its folder has to exist.
struct Project {
    daw::testing::TemporaryFolder folder{"korvanel-bridge-media"};
    std::string file = (folder.path() / "Song.korvanel").string();
};

TEST(PrepareAraBridgeMedia, BindingIdsAndRates) {
    Project project;
    // An empty `refused` means the call must succeed. The rows sit on both sides of each limit:
    // 128 and 129 bytes, 7999 and 8000 Hz, 384000 and 384001 Hz, "lpt9" and "lpt10". The last row
    // breaks both rules and expects the id error, which fixes the order of the checks.
    const struct {
        std::string id;
        std::optional<std::uint32_t> rate;
        std::optional<Kind> refused;
    } cases[] = {
        {"CON", {}, Kind::InvalidBindingId},     {"lpt9", {}, Kind::InvalidBindingId},
        {"Aux", {}, Kind::InvalidBindingId},     {"nul", {}, Kind::InvalidBindingId},
        {"Prn", {}, Kind::InvalidBindingId},     {"COM1", {}, Kind::InvalidBindingId},
        {"con1", {}, std::nullopt},              {"com0", {}, std::nullopt},
        {"lpt10", {}, std::nullopt},             {"console", {}, std::nullopt},
        {"", {}, Kind::InvalidBindingId},        {std::string(129, 'a'), {}, Kind::InvalidBindingId},
        {std::string(128, 'a'), {}, std::nullopt}, {"a.b", {}, Kind::InvalidBindingId},
        {"a b", {}, Kind::InvalidBindingId},     {"a/b", {}, Kind::InvalidBindingId},
        {"é", {}, Kind::InvalidBindingId},       {"Az09-_", {}, std::nullopt},
        {"r1", 7'999, Kind::InvalidSampleRate},  {"r2", 384'001, Kind::InvalidSampleRate},
        {"r3", 8'000, std::nullopt},             {"r4", 384'000, std::nullopt},
        {"r5", 0, Kind::InvalidSampleRate},      {"CON", 7'999, Kind::InvalidBindingId},
    };
    for (const auto& c : cases) {
        // The id is cut to 12 characters so that the rows with 128 and 129 letters keep the trace
        // readable.
        SCOPED_TRACE(c.id.substr(0, 12) + " @ " + (c.rate ? std::to_string(*c.rate) : "default"));
        const auto prepared = prepare_ara_bridge_media(project.file, c.id, c.rate);
        if (!c.refused) {
            ASSERT_TRUE(prepared) << prepared.error().message;
            EXPECT_EQ(prepared->sample_rate, c.rate.value_or(48'000));
            // Accepted rows stop here, because reading error() from a result that holds a value is
            // undefined.
            continue;
        }
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error().kind, *c.refused);
        // Two messages are enough, as the table expects no kinds besides the id and the rate
        // refusals.
        EXPECT_EQ(prepared.error().message, *c.refused == Kind::InvalidBindingId ? kBindingIdRule : kRateRule);
    }
}

TEST(PrepareAraBridgeMedia, DescribesTheFileAsTheProjectRefersToIt) {
    Project project;
    const auto prepared = prepare_ara_bridge_media(project.file, "b", std::nullopt);
    ASSERT_TRUE(prepared) << prepared.error().message;
    // On disk the file lies below "audio", while the path expected in audio_file leaves that
    // folder out.
    const fs::path file = project.folder.path() / "audio" / "ara-bridge" / "b.wav";
    EXPECT_EQ(*prepared, (PreparedAraBridgeMedia{.absolute_path = file.string(),
                                                 .audio_file = {"project", "ara-bridge/b.wav", std::nullopt},
                                                 .sample_rate = 48'000,
                                                 .channel_count = 2,
                                                 .frame_count = 48'000,
                                                 .reused = false}));
    // 44 bytes of header plus 48000 frames of 2 channels with 4-byte floats, which is 384000 bytes
    // of samples.
    EXPECT_EQ(fs::file_size(file), 44u + 384'000u);
    // Passing 48000 explicitly must produce the same file as the default did, so the second call
    // finds it identical and reports it as reused.
    const auto again = prepare_ara_bridge_media(project.file, "b", 48'000);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->reused);
    // The path is pasted in without JSON escaping, so the comparison relies on a temporary path
    // that needs none.
    EXPECT_EQ(json::to_compact_json(*again),
              R"({"absolutePath":")" + file.string() +
                  R"(","audioFile":{"source":"project","path":"ara-bridge/b.wav"},"sampleRate":48000,)"
                  R"("channelCount":2,"frameCount":48000,"reused":true})");
}

TEST(PrepareAraBridgeMedia, TheWritersRefusalsBecomeKindsAndCodes) {
    Project project;
    fs::create_directories(project.folder.path() / "audio");
    // The media folder is replaced by a symbolic link, here back to the project folder, so the
    // writer meets a link where it expects a real directory.
    fs::create_directory_symlink(project.folder.path(), project.folder.path() / "audio" / "ara-bridge");
    const auto linked = prepare_ara_bridge_media(project.file, "b", std::nullopt);
    ASSERT_FALSE(linked);
    // The writer calls this an unsafe destination; the command reports it under the code for the
    // project path, with the writer's text unchanged.
    EXPECT_EQ(json::to_compact_json(linked.error()),
              R"({"code":"invalidProjectPath","message":"unsafe project media destination path: )" +
                  (project.folder.path() / "audio" / "ara-bridge").string() + R"("})");

    // The id and the rate are valid here, so the refusal comes from the writer and not from the
    // command's own checks.
    const auto relative = prepare_ara_bridge_media("Song.korvanel", "b", std::nullopt);
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error(), (PrepareAraBridgeMediaError{
                                    "invalid project path: an absolute project file path is required",
                                    Kind::InvalidProjectPath}));

    // The folder "gone" does not exist, and the call must fail instead of creating it: the
    // expected message names "gone/audio" as the directory that could not be made.
    const auto missing_folder = prepare_ara_bridge_media((project.folder.path() / "gone" / "Song.korvanel").string(),
                                                         "b", std::nullopt);
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.error().kind, Kind::Filesystem);
    // The last raw string uses the delimiter x because its text contains a closing parenthesis
    // followed by a quote, which would end a plain raw string early.
    EXPECT_EQ(json::to_compact_json(missing_folder.error()),
              R"({"code":"filesystem","message":"create bridge media directory )" +
                  (project.folder.path() / "gone" / "audio").string() +
                  R"x(: No such file or directory (os error 2)"})x");
}

} // namespace
} // namespace korvanel::ara_bridge_plan
