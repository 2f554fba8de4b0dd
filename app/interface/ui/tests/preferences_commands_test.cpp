// "preferences_load" and "preferences_save" through the dispatcher, against a
// data folder in a temporary folder.

#include "command_app.hpp"

#include <gtest/gtest.h>

namespace korvanel::ui {
namespace {

using testing::CommandApp;
using testing::json_text;

TEST(PreferencesCommands, TextIsStoredAndAnsweredVerbatim) {
    CommandApp app;
    // First start: no file, and no data folder yet.
    EXPECT_EQ(app.value("preferences_load").dump(), "null");
    for (const std::string text : {"", "not json {", R"({"theme":"dark","ünïcode":"✓"})"}) {
        EXPECT_EQ(app.value("preferences_save", R"({"json":)" + json_text(text) + "}").dump(), "null");
        EXPECT_EQ(app.value("preferences_load"), text);
        EXPECT_EQ(testing::read_text(app.data() / "preferences.json"), text);
    }
    EXPECT_EQ(app.rejection("preferences_save", R"({"json":3})"),
              "invalid args `json` for command `preferences_save`: invalid type: integer `3`, expected a string");
}

TEST(PreferencesCommands, UnreadableAndUnwritableFilesAreReported) {
    CommandApp app;
    const auto file = app.data() / "preferences.json";
    testing::write_text(file, std::string("\xff\xfe", 2));
    EXPECT_EQ(app.rejection("preferences_load").rfind("read " + file.string() + ": ", 0), 0u);

    // A save that cannot rename over the target leaves what was there.
    std::filesystem::remove(file);
    std::filesystem::create_directories(file / "inside");
    EXPECT_EQ(app.rejection("preferences_save", R"({"json":"new"})").rfind("rename to " + file.string() + ": ", 0), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(file / "inside"));

    CommandApp unresolved("no home folder");
    EXPECT_EQ(unresolved.rejection("preferences_load"), "resolve app data dir: no home folder");
    EXPECT_EQ(unresolved.rejection("preferences_save", R"({"json":""})"), "resolve app data dir: no home folder");
}

TEST(PreferencesCommands, FailedSaveKeepsThePreviousFile) {
    CommandApp app;
    ASSERT_EQ(app.value("preferences_save", R"({"json":"old"})").dump(), "null");
    // The temporary file's name is taken by a folder: the save fails before
    // anything replaces the file.
    std::filesystem::create_directories(app.data() / "preferences.json.tmp" / "x");
    EXPECT_EQ(app.rejection("preferences_save", R"({"json":"new"})")
                  .rfind("create " + (app.data() / "preferences.json.tmp").string() + ": ", 0),
              0u);
    EXPECT_EQ(app.value("preferences_load"), "old");
}

} // namespace
} // namespace korvanel::ui
