/*
 * Checks the two ways to get AudioRoots from the platform's folders: init_audio_roots(), which
 * creates the app audio folder, and audio_roots_for_app(), which only names paths. Both run
 * against a temporary folder.
 */
#include "korvanel/audio_files/audio_roots.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "daw/audio_graph/testing/audio_file_fixtures.hpp"

namespace korvanel::audio_files {
namespace {

namespace fs = std::filesystem;

shell::AppFolders folders_in(const fs::path& root) {
    return {root / "data", root / "cache", root / "share"};
}

TEST(AudioRoots, TheFirstStartCreatesTheAudioFolderAndASecondKeepsItsFiles) {
    daw::audio_graph::testing::TempFolder temp;
    const shell::AppFolders folders = folders_in(temp.file(""));
    const AudioRoots roots = init_audio_roots(folders, std::nullopt);
    ASSERT_TRUE(roots.app_audio_dir);
    EXPECT_EQ(*roots.app_audio_dir, temp.file("data/audio"));
    EXPECT_TRUE(fs::is_directory(*roots.app_audio_dir));
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read back.
    std::ofstream(*roots.app_audio_dir / "take.wav") << "RIFF";

    // The second call must return equal roots and leave take.wav as it was.
    EXPECT_EQ(init_audio_roots(folders, std::nullopt), roots);
    std::ifstream kept(*roots.app_audio_dir / "take.wav");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "RIFF");
}

TEST(AudioRoots, ARequestNamesTheFoldersWithoutTouchingTheDisk) {
    daw::audio_graph::testing::TempFolder temp;
    const AudioRoots unsaved = audio_roots_for_app(folders_in(temp.file("")), std::nullopt);
    EXPECT_EQ(unsaved.app_audio_dir, temp.file("data/audio"));
    EXPECT_EQ(unsaved.factory_audio_dir, temp.file("share/resources/audio"));
    EXPECT_FALSE(unsaved.project_path);
    // Even the parent of the audio folder must not appear.
    EXPECT_FALSE(fs::exists(temp.file("data")));

    const AudioRoots saved = audio_roots_for_app(folders_in(temp.file("")), fs::path("/songs/a.korvanel"));
    EXPECT_EQ(saved.project_path, fs::path("/songs/a.korvanel"));
}

TEST(AudioRoots, FoldersThePlatformCannotNameAreAbsent) {
    // Folders that hold an error become empty roots, while the project path still passes through
    // unchanged.
    const shell::AppFolders unknown{std::unexpected("no home"), std::unexpected("no home"), std::unexpected("no exe")};
    EXPECT_EQ(init_audio_roots(unknown, fs::path("p")), (AudioRoots{std::nullopt, std::nullopt, fs::path("p")}));
}

} // namespace
} // namespace korvanel::audio_files
