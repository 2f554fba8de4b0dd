// The native menu's two commands through the dispatcher, with the menu
// installed as at start-up: each rebuilds the installed menu, and a malformed
// argument rejects the call with the reader's text and changes nothing.

#include "command_app.hpp"

#include "korvanel/menu/menu_bar.hpp"
#include "korvanel/menu/native_menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvanel::ui {
namespace {

using testing::CommandApp;

// Drives the two menu commands in a running CommandApp whose setup hook installs the native menu.
// A successful call answers null and rebuilds the menu; the tests check this by comparing the
// handle's installed menu with build_menu_bar applied to the expected model. That model is shared
// state inside the app, so calls build on one another and their order within a test matters.
void install_menu_at_setup(shell::AppBuilder& builder) { builder.setup(&menu::install_menu); }

// Copies the model out while it is locked, so the caller compares a snapshot that later commands
// cannot alter.
menu::MenuModel model_of(const shell::AppHandle& app) {
    return app.state<menu::MenuState>().locked([](const menu::MenuModel& model) { return model; });
}

TEST(MenuCommands, SetTheRecentProjectsAndTheLanguageOfTheInstalledMenu) {
    CommandApp app(install_menu_at_setup);
    // An item may be an object or a [path, label] pair, and both end up as the same kind of entry.
    // The second path contains "::" and must come through whole.
    EXPECT_EQ(app.value("set_recent_projects", R"({"items":[{"path":"/a.json","label":"A"},["/b::c.json","B"]]})"),
              nullptr);
    const menu::MenuModel two{"en", {{"/a.json", "A"}, {"/b::c.json", "B"}}};
    EXPECT_EQ(app.handle().installed_menu(), menu::build_menu_bar(two));
    EXPECT_EQ(app.value("set_native_menu_language", R"({"language":"ja"})"), nullptr);
    // Setting the language keeps the two recent projects from the earlier call.
    EXPECT_EQ(app.handle().installed_menu(), menu::build_menu_bar(menu::MenuModel{"ja", two.recent}));
    EXPECT_EQ(app.value("set_recent_projects", R"({"items":[]})"), nullptr);
    // An empty list clears the recent projects and leaves the language at "ja".
    EXPECT_EQ(app.handle().installed_menu(), menu::build_menu_bar(menu::MenuModel{"ja", {}}));
}

TEST(MenuCommands, MalformedArgumentsRejectTheCallAndChangeNothing) {
    CommandApp app(install_menu_at_setup);
    // A non-empty list is stored first; with an empty one, a refused call that wrongly cleared the
    // list would go unnoticed.
    ASSERT_EQ(app.value("set_recent_projects", R"({"items":[["/kept.json","Kept"]]})"), nullptr);
    const auto installed = app.handle().installed_menu();
    const auto model = model_of(app.handle());
    struct Case {
        const char* command;
        const char* payload;
        const char* rejection;
    };
    // Positions in the texts count from zero: in the second case "/b" has three elements and is
    // reported at [1], although the item before it is valid.
    const std::vector<Case> cases = {
        {"set_recent_projects", R"({"items":[{"path":"/a","label":"A","label":"B"}]})",
         "invalid args `items` for command `set_recent_projects`: duplicate field `label`"},
        {"set_recent_projects", R"({"items":[["/a","A"],["/b","B","C"]]})",
         "invalid args `items` for command `set_recent_projects`: invalid length 3, expected fewer elements in array at [1]"},
        {"set_recent_projects", R"({"items":[{"path":"/a"}]})",
         "invalid args `items` for command `set_recent_projects`: missing field `label` at [0]"},
        {"set_recent_projects", R"({"items":null})",
         "invalid args `items` for command `set_recent_projects`: invalid type: null, expected a sequence"},
        {"set_recent_projects", "{}",
         "invalid args `items` for command `set_recent_projects`: command set_recent_projects missing required key "
         "items"},
        {"set_native_menu_language", "{}",
         "invalid args `language` for command `set_native_menu_language`: command set_native_menu_language missing "
         "required key language"},
        {"set_native_menu_language", R"({"language":1})",
         "invalid args `language` for command `set_native_menu_language`: invalid type: integer `1`, expected a "
         "string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(app.rejection(c.command, c.payload), c.rejection);
        EXPECT_EQ(app.handle().installed_menu(), installed);
        EXPECT_EQ(model_of(app.handle()), model);
    }
}

} // namespace
} // namespace korvanel::ui
