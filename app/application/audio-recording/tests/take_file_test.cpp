/*
 * Checks how take files are named, created, finished and read back. Names are tested first on
 * their own, then through a capture runtime whose workers write real files; the remaining tests
 * drive TakeWavFile directly, through create, append, checkpoint and finalize. Failures must name
 * the step that broke, and a finished file must be readable by outside programs.
 */
#include "capture_rig.hpp"

#include "korvanel/audio_recording/take_file.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>

namespace korvanel::audio_recording {
namespace {

using testing::CaptureRig;
using testing::capture_start;

TEST(TakeFile, StemKeepsAsciiLettersDigitsAndHyphensAndReplacesEachOtherCharacterOnce) {
    // The two UTF-8 bytes of the accented e are one character and yield one underscore; an empty
    // track name still leaves the trailing hyphen.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Track 1/Vox", "rec-42-Track_1_Vox"},
        {"caf\xC3\xA9-2", "rec-42-caf_-2"},
        {"a.b_c", "rec-42-a_b_c"},
        {"", "rec-42-"},
    };
    for (const auto& [track, stem] : cases) EXPECT_EQ(take_file_stem(track, 42), stem) << track;
}

// Takes spawned together are numbered from the recording's start; a name
// already on disk is never replaced.
TEST(TakeFile, TakesOfOneRecordingGetConsecutiveNumbersInAFolderCreatedOnDemand) {
    CaptureRig rig;
    const std::uint64_t t = rig.clock_ms;
    ASSERT_FALSE(std::filesystem::exists(rig.recordings()));
    ::testing::internal::CaptureStderr();
    AudioCaptureRuntime runtime(rig.folder.path(), rig.options());
    for (const char* track : {"Track 1/Vox", "drums", "bass"}) {
        auto ring = std::make_shared<daw::core::FloatRing>(256);
        // Ten frames keep the take from being empty, which finalize refuses.
        ring->write(testing::ramp(0, 10, 2));
        ASSERT_TRUE(runtime.spawn_worker(capture_start(track, {2, 0, 2, 48'000}), std::make_unique<FloatRingFeed>(ring)));
        if (std::string_view(track) == "drums") {
            // Another recording's file already holds bass's name.
            std::filesystem::create_directories(rig.recordings());
            // Bass is third and would get t + 2. With that name taken on disk it must move on to t
            // + 3 and leave the text untouched.
            std::ofstream(rig.recordings() / ("rec-" + std::to_string(t + 2) + "-bass.wav")) << "keep";
        }
    }
    testing::RecordingSeam seam;
    runtime.stop(seam);
    auto files = testing::finish_writing(runtime);
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_EQ(files.size(), 3u);
    // Sorted by bytes, the capital T puts Track 1/Vox ahead of bass and drums, so the indexes
    // below do not follow spawn order.
    std::ranges::sort(files, {}, &RecordedTakeFile::track_id);
    EXPECT_EQ(files[0].relative_path, "recordings/rec-" + std::to_string(t) + "-Track_1_Vox.wav");
    EXPECT_EQ(files[1].relative_path, "recordings/rec-" + std::to_string(t + 3) + "-bass.wav");
    EXPECT_EQ(files[2].relative_path, "recordings/rec-" + std::to_string(t + 1) + "-drums.wav");
    EXPECT_EQ(files[0].path, rig.folder.path() / files[0].relative_path);
    std::ifstream kept(rig.recordings() / ("rec-" + std::to_string(t + 2) + "-bass.wav"));
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "keep");
}

TEST(TakeFile, FailuresSayWhichStepFailed) {
    CaptureRig rig;
    // A regular file where the base folder should be makes creating recordings below it fail.
    std::ofstream(rig.folder.path() / "file") << "x";
    auto blocked = TakeWavFile::create(rig.folder.path() / "file", "t", 1, 2, 48'000);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().display().starts_with("audio io error: create " +
                                                      (rig.folder.path() / "file" / "recordings").string() + ": "))
        << blocked.error().display();

    auto file = TakeWavFile::create(rig.folder.path(), "t", 1, 2, 48'000);
    ASSERT_TRUE(file);
    const auto path = file->path();
    // With zero frames finalize refuses the take and the file must be gone afterwards, so its path
    // was copied beforehand.
    auto empty = file->finalize(CapturedTake{"t", 0, 0, 48'000, 2, 0, false});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().display(), "audio io error: empty take for track t");
    EXPECT_FALSE(std::filesystem::exists(path));
}

// sox and ffprobe read what libsndfile wrote: format, length and every sample.
TEST(TakeFile, IndependentReadersSeeTheWholeFloatTake) {
    CaptureRig rig;
    auto file = TakeWavFile::create(rig.folder.path(), "t", 7, 2, 44'100);
    ASSERT_TRUE(file);
    const std::vector<float> samples = testing::ramp(0, 44'100 + 37, 2);
    ASSERT_TRUE(file->append(samples));
    ASSERT_TRUE(file->checkpoint());
    auto written = file->finalize(CapturedTake{"t", 0, 0, 44'100, 2, 44'137, false});
    ASSERT_TRUE(written) << written.error().display();

    // Collects a command's standard output; a tool that is not installed prints nothing there, so
    // the comparison fails instead of being skipped.
    const auto run = [](const std::string& command) {
        std::string out;
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
        return out;
    };
    const std::string quoted = "'" + written->path.string() + "'";
    EXPECT_EQ(run("sox --i -s " + quoted + " 2>/dev/null"), "44137\n");
    EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " + quoted),
              "pcm_f32le,44100,2\n");
    // Headerless 32-bit floats, 44137 * 2 * 4 = 353096 bytes, can be compared directly with the
    // samples in memory.
    const std::string raw = run("sox -V1 " + quoted + " -t f32 -");
    // Stops on a longer output, since memcmp takes its length from raw and would read past
    // samples.
    ASSERT_EQ(raw.size(), samples.size() * sizeof(float));
    EXPECT_EQ(std::memcmp(raw.data(), samples.data(), raw.size()), 0);
}

} // namespace
} // namespace korvanel::audio_recording
