// The audio file commands as tasks of the pool, on files written by
// libsndfile: what a file holds, its peaks, and its bytes as a raw answer,
// through the dispatcher and through the control socket.

#include "media_app.hpp"

#include "korvanel/control/testing/control_app.hpp"

#include "daw/core/base64.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace korvanel::ui {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::MediaApp;
using testing::put_file;
using testing::quoted;

class AudioFileCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // Half a second at 44.1 kHz: a ramp up on the left, down twice as steep on the right.
        testing::write_stereo(take, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44'100, 22'050, [](std::uint64_t frame, int channel) {
            const double ramp = double(frame) / 22'050.0;
            return channel == 0 ? 0.5 * ramp : -ramp;
        });
    }
    MediaApp app;
    fs::path take = app.root() / "Take.WAV";
};

TEST_F(AudioFileCommands, InfoAndPeaksDescribeTheFileAtItsOwnRate) {
    EXPECT_EQ(app.call("audio_file_info", R"({"absolutePath":)" + quoted(take) + "}").json,
              R"({"sampleRate":44100,"frameCount":22050,"durationSeconds":0.5,"channels":2})");
    const auto peaks = app.value("compute_audio_peaks", R"({"input":{"absolutePath":)" + quoted(take) +
                                                            R"(,"bucketCount":2,"startFrame":0,"lengthFrames":22050}})");
    EXPECT_EQ(peaks.at("sourceSampleRate"), 44'100);
    EXPECT_EQ(peaks.at("frameCount"), 22'050);
    const auto& interleaved = peaks.at("interleaved");
    ASSERT_EQ(interleaved.size(), 4u);
    // Each frame by its louder channel, the right one: down to -0.5, then to -1.
    EXPECT_NEAR(interleaved[0].get<double>(), -0.5, 1e-3);
    EXPECT_EQ(interleaved[1].get<double>(), 0.0);
    EXPECT_NEAR(interleaved[2].get<double>(), -1.0, 1e-3);
    EXPECT_EQ(interleaved[3].get<double>(), 0.0);
    EXPECT_FALSE(app.rejection("audio_file_info", R"({"absolutePath":)" + quoted(app.root() / "none.wav") + "}").empty());
}

TEST_F(AudioFileCommands, APreviewAnswersTheFilesBytesRaw) {
    const auto outcome = app.call("read_audio_preview", R"({"absolutePath":)" + quoted(take) + "}");
    ASSERT_TRUE(outcome.resolved) << outcome.json;
    ASSERT_TRUE(outcome.bytes.has_value());
    const std::string bytes = file_text(take);
    EXPECT_EQ(std::string(outcome.bytes->begin(), outcome.bytes->end()), bytes);

    put_file(app.root() / "notes.txt", "text");
    EXPECT_EQ(app.rejection("read_audio_preview", R"({"absolutePath":)" + quoted(app.root() / "notes.txt") + "}"),
              "preview supports wav/mp3/flac/ogg/aif/aiff only");
    fs::create_directories(app.root() / "folder.wav");
    EXPECT_EQ(app.rejection("read_audio_preview", R"({"absolutePath":)" + quoted(app.root() / "folder.wav") + "}"),
              "preview source is not a file: " + (app.root() / "folder.wav").string());
}

TEST_F(AudioFileCommands, APreviewReachesAControlClientAsBytes) {
    control::testing::ControlApp remote;
    control::ControlClient client = remote.connect();
    ASSERT_TRUE(client.send_line(R"({"id":7,"command":"read_audio_preview","payload":{"absolutePath":)" +
                                 quoted(take) + "}}"));
    const auto line = client.read_line();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, R"({"id":7,"okBytes":")" + daw::core::base64_encode(file_text(take)) + R"("})");
}

} // namespace
} // namespace korvanel::ui
