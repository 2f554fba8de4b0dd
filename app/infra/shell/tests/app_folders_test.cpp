/*
 * Checks how the data, cache and resource folders are derived from environment variables and the
 * path of the executable. A table of cases supplies the variables through a lookup function, so
 * the real environment of the test process plays no part.
 */
#include "korvanel/shell/app_folders.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace korvanel::shell {
namespace {

TEST(AppFolders, ResolveFromOverridesXdgAndHome) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> environment;
        std::string data; // "" for an error
        std::string cache;
        std::string resources;
    };
    // The resource folder follows from this path: the bin folder's sibling gives
    // /opt/korvanel/share/korvanel, which is why it resolves even with no variables set.
    const std::string exe = "/opt/korvanel/bin/korvanel";
    // XDG and home folders get the application name appended, so /x/data becomes /x/data/korvanel,
    // while an override such as /t/d is used as it stands. The relative value "data" is passed
    // over and the folder falls back to the one under HOME.
    const Case cases[] = {
        {"home only", {{"HOME", "/home/u"}}, "/home/u/.local/share/korvanel", "/home/u/.cache/korvanel",
         "/opt/korvanel/share/korvanel"},
        {"XDG folders win over home",
         {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/x/data"}, {"XDG_CACHE_HOME", "/x/cache"}},
         "/x/data/korvanel", "/x/cache/korvanel", "/opt/korvanel/share/korvanel"},
        {"relative XDG folders are ignored",
         {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", ""}},
         "/home/u/.local/share/korvanel", "/home/u/.cache/korvanel", "/opt/korvanel/share/korvanel"},
        {"overrides win over everything",
         {{"HOME", "/home/u"},
          {"XDG_DATA_HOME", "/x/data"},
          {"KORVANEL_DATA_DIR", "/t/d"},
          {"KORVANEL_CACHE_DIR", "/t/c"},
          {"KORVANEL_RESOURCE_DIR", "/t/r"}},
         "/t/d", "/t/c", "/t/r"},
        {"nothing set", {}, "", "", "/opt/korvanel/share/korvanel"},
    };
    for (const Case& c : cases) {
        const auto folders = AppFolders::resolve(
            [&](std::string_view name) -> std::optional<std::string> {
                auto found = c.environment.find(std::string(name));
                if (found == c.environment.end()) return std::nullopt;
                return found->second;
            },
            exe);
        // Folds an error into the text the table uses for one, so both outcomes compare as
        // strings.
        const auto shown = [](const FolderResult& r) { return r ? r->string() : std::string(); };
        EXPECT_EQ(shown(folders.data), c.data) << c.what;
        EXPECT_EQ(shown(folders.cache), c.cache) << c.what;
        EXPECT_EQ(shown(folders.resources), c.resources) << c.what;
    }
    // The table shows only that the data folder failed; this pins the message the caller gets.
    const auto none = AppFolders::resolve([](std::string_view) { return std::nullopt; }, exe);
    EXPECT_EQ(none.data.error(),
              "could not resolve the application data folder: neither XDG_DATA_HOME nor HOME is set to an absolute path");
}

} // namespace
} // namespace korvanel::shell
