/*
 * Writes a short WAV file into a temporary project folder and loads it by reference, checking the
 * resolved path, the resampled length and the cache entries. A second test gives references that
 * fail at resolution and at loading, and checks that each error comes back as it was raised.
 */
#include "korvanel/audio_clip/load_audio_clip.hpp"

#include <sndfile.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "daw/audio_graph/testing/audio_file_fixtures.hpp"

namespace korvanel::audio_clip {
namespace {

using daw::audio_graph::testing::TempFolder;

TEST(LoadAudioClip, ResolvesTheReferenceAndLoadsAtTheAskedRate) {
    TempFolder folder;
    std::filesystem::create_directories(folder.file("song/audio"));
    // One second of stereo: 44,100 frames, so 88,200 interleaved values. At 48 kHz the same second
    // is 48,000 frames.
    daw::audio_graph::testing::write_with_sndfile(folder, "song/audio/take.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2,
                                                 44100, std::vector<int>(2 * 44100, 1 << 24));
    audio_files::AudioRoots roots;
    // The reference names just "take.wav"; it is found in the audio folder beside this project
    // path.
    roots.project_path = folder.file("song/song.korvanel");
    audio_files::PcmCache cache;
    for (bool high_quality : {false, true}) {
        auto clip = load_audio_clip({"project", "take.wav", std::nullopt}, roots, 48000, high_quality, cache);
        ASSERT_TRUE(clip) << clip.error().display();
        EXPECT_EQ(clip->frames, 48000u);
        EXPECT_EQ(clip->samples->size(), 2u * 48000u);
        EXPECT_EQ(clip->source_sample_rate, 44100u);
        EXPECT_EQ(clip->sample_rate, 48000u);
    }
    // The second pass asks for the same file and rate, so the quality alone separates the entries.
    EXPECT_EQ(cache.entry_count(), 2u) << "one entry per quality";
}

TEST(LoadAudioClip, PassesResolutionAndLoadingFailuresOnUnchanged) {
    TempFolder folder;
    std::filesystem::create_directories(folder.file("song/audio"));
    audio_files::AudioRoots roots;
    roots.project_path = folder.file("song/song.korvanel");
    audio_files::PcmCache cache;
    // No app folder is set in the roots, so this fails before a file is opened.
    const auto unresolved = load_audio_clip({"app", "x.wav", std::nullopt}, roots, 48000, false, cache);
    ASSERT_FALSE(unresolved);
    EXPECT_EQ(unresolved.error().display(), "audio io error: app audio dir unavailable");
    // An empty project path resolves to the audio folder, which is no file.
    const auto folder_itself = load_audio_clip({"project", "", std::nullopt}, roots, 48000, false, cache);
    ASSERT_FALSE(folder_itself);
    EXPECT_EQ(folder_itself.error().detail(), "not a file: " + folder.file("song/audio/").string());
}

} // namespace
} // namespace korvanel::audio_clip
