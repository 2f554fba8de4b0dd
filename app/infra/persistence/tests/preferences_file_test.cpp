#include "korvanel/persistence/preferences_file.hpp"

#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace korvanel::persistence {
namespace {

using testing::ScratchFolder;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(PreferencesFile, LoadBeforeTheFirstSaveGivesNothing) {
    const ScratchFolder folder;
    const auto loaded = load_preferences(folder / "preferences.json");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_FALSE(loaded->has_value());
}

TEST(PreferencesFile, TextsSurviveSaveAndLoadByteForByte) {
    const ScratchFolder folder;
    const auto path = folder / "nested" / "app" / "preferences.json";
    // Not JSON, odd white space, non-ASCII, a NUL: the file is never interpreted.
    const std::string texts[] = {
        "{\"theme\":\"dark\",  \"zoom\" : 1.50}\n",
        "",
        std::string("\xE6\x97\xA5\xE6\x9C\xAC {not json\r\n\t") + std::string(1, '\0') + "end",
    };
    for (const auto& text : texts) {
        ASSERT_TRUE(save_to_path(path, text).has_value());
        EXPECT_EQ(read_file(path), text);
        const auto loaded = load_preferences(path);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        ASSERT_TRUE(loaded->has_value());
        EXPECT_EQ(**loaded, text);
        EXPECT_FALSE(std::filesystem::exists(folder / "nested" / "app" / "preferences.json.tmp"));
    }
}

TEST(PreferencesFile, InvalidUtf8FailsToLoadWithTheReadText) {
    const ScratchFolder folder;
    const auto path = folder / "preferences.json";
    for (const std::string_view bytes : {"\xFF", "abc\xC3", "\xED\xA0\x80", "\xC0\xAF"}) {
        write_file(path, bytes);
        const auto loaded = load_preferences(path);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error(), "read " + path.string() + ": stream did not contain valid UTF-8");
    }
}

TEST(PreferencesFile, ReadingAFolderFailsWithTheSystemText) {
    const ScratchFolder folder;
    const auto loaded = load_preferences(folder.path());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), "read " + folder.path().string() + ": Is a directory (os error 21)");
}

// The text is kept to 16 MiB both ways, so what was saved can be loaded again.
TEST(PreferencesFile, TextsAboveTheLimitAreNeitherLoadedNorSaved) {
    const ScratchFolder folder;
    const auto path = folder / "preferences.json";
    ASSERT_TRUE(save_to_path(path, std::string(max_preferences_bytes, 'x')).has_value());
    ASSERT_TRUE(load_preferences(path).has_value());

    const auto saved = save_to_path(path, std::string(max_preferences_bytes + 1, 'y'));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "write " + path.string() + ": file too large (16777217 bytes; max 16777216)");
    EXPECT_EQ(std::filesystem::file_size(path), max_preferences_bytes) << "the old file stays";

    std::filesystem::resize_file(path, max_preferences_bytes + 1);
    const auto loaded = load_preferences(path);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), "read " + path.string() + ": file too large (16777217 bytes; max 16777216)");
}

TEST(PreferencesFile, PathWithoutParentIsRefused) {
    const auto saved = save_to_path("preferences.json", "{}");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "no parent dir for preferences.json");
}

// Each failing step names itself and the path it failed on, and the file that
// was there before is left as it was.
TEST(PreferencesFile, FailedSavesKeepTheOldFile) {
    const ScratchFolder folder;
    const auto path = folder / "preferences.json";
    ASSERT_TRUE(save_to_path(path, "old").has_value());

    // The folder cannot be created under a plain file.
    write_file(folder / "plain", "x");
    const auto below_file = folder / "plain" / "sub" / "preferences.json";
    auto saved = save_to_path(below_file, "new");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "create " + (folder / "plain" / "sub").string() + ": Not a directory (os error 20)");

    // The temporary name is taken by a folder.
    std::filesystem::create_directory(folder / "preferences.json.tmp");
    saved = save_to_path(path, "new");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "create " + (folder / "preferences.json.tmp").string() + ": Is a directory (os error 21)");
    EXPECT_EQ(read_file(path), "old");
    std::filesystem::remove(folder / "preferences.json.tmp");

    // The target is a folder that is not empty: the rename fails after the
    // temporary file was written and flushed, and the temporary file is removed.
    const auto blocked = folder / "blocked" / "preferences.json";
    std::filesystem::create_directories(blocked);
    write_file(blocked / "keep", "kept");
    saved = save_to_path(blocked, "new");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "rename to " + blocked.string() + ": Is a directory (os error 21)");
    EXPECT_EQ(read_file(blocked / "keep"), "kept");
    EXPECT_FALSE(std::filesystem::exists(folder / "blocked" / "preferences.json.tmp"));
}

} // namespace
} // namespace korvanel::persistence
