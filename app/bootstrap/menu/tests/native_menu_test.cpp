// The menu installed in a running headless application: installation at
// start-up, rebuilds after each setter, failures that keep the previous menu,
// and clicks forwarded as "menu:" events.

#include "menu_app.hpp"

#include "korvanel/menu/menu_bar.hpp"
#include "korvanel/menu/menu_state.hpp"

#include "korvanel/shell/event_recorder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace korvanel::menu {
namespace {

using testing::MenuApp;
using testing::Setup;

// Both tests with a refusing shell compare the whole result with this, so the shell's own text has
// to come through installation, setters and rebuilds unchanged.
const std::expected<void, std::string> kRefused = std::unexpected(std::string(testing::RecordingMenuShell::kRefusal));

// The events a recorder took, as "name payload" lines.
std::vector<std::string> event_lines(shell::EventRecorder& recorder) {
    std::vector<std::string> lines;
    // The payload is JSON text, so an event without data gives a line such as "menu:file-new
    // null", and a string payload keeps its quotes.
    for (const shell::Event& event : recorder.events()) lines.push_back(event.name + " " + event.payload);
    return lines;
}

TEST(NativeMenu, InstallRegistersTheStateAndShowsTheEnglishMenuWithoutRecentProjects) {
    MenuApp app;
    ASSERT_TRUE(app.install_result());
    EXPECT_EQ(app.handle().registry().registration_order(), (std::vector<std::string>{"korvanel::menu::MenuState"}));
    // A default model has to equal English with no recent items, because it serves below as the
    // expected state right after installation.
    const MenuModel fresh;
    EXPECT_EQ(fresh, (MenuModel{"en", {}}));
    EXPECT_EQ(app.handle().installed_menu(), build_menu_bar(fresh));
    EXPECT_EQ(app.windows().shown(), std::vector<shell::MenuBar>{build_menu_bar(fresh)});

    shell::EventRecorder recorder(app.handle().events());
    app.on_loop([&] { app.handle().menu_item_clicked("file_new"); });
    EXPECT_EQ(event_lines(recorder), std::vector<std::string>{"menu:file-new null"});

    // The second installation fails on the state that the first one registered, and the error
    // names the type.
    EXPECT_EQ(install_menu(app.handle()),
              std::unexpected(std::string("state for type 'korvanel::menu::MenuState' is already being managed")));
}

TEST(NativeMenu, AFailedInstallRegistersNoClickHandler) {
    MenuApp app(Setup::InstallMenu, /*refuse_first_menu=*/true);
    EXPECT_EQ(app.install_result(), kRefused);
    // The state stays registered although the shell refused the menu; what is absent is the
    // installed menu and, as the click below shows, the handler that emits events.
    EXPECT_NE(app.handle().try_state<MenuState>(), nullptr);
    EXPECT_EQ(app.handle().installed_menu(), std::nullopt);
    shell::EventRecorder recorder(app.handle().events());
    app.on_loop([&] { app.handle().menu_item_clicked("file_new"); });
    EXPECT_TRUE(event_lines(recorder).empty());
}

// Each setter rebuilds the whole menu, also when nothing changed, and the
// menu always reaches the shell on the loop thread, whoever called.
TEST(NativeMenu, EachSetterRebuildsTheWholeMenuOnTheLoopThread) {
    MenuApp app;
    const std::vector<RecentItem> two{{"/one.json", "One"}, {"/two.json", "Two"}};
    ASSERT_TRUE(set_recent_projects(app.handle(), two));
    EXPECT_EQ(app.handle().installed_menu(), build_menu_bar(MenuModel{"en", two}));
    ASSERT_TRUE(set_native_menu_language(app.handle(), "ja"));
    // The same language again still has to send a menu to the shell, as does the third call, which
    // is made on the loop thread itself and must finish there instead of waiting for that thread.
    ASSERT_TRUE(set_native_menu_language(app.handle(), "ja"));
    app.on_loop([&] { ASSERT_TRUE(set_native_menu_language(app.handle(), "ja")); });
    // Emptying the list must leave the language alone: the last menu expected below is Japanese
    // without recent items.
    ASSERT_TRUE(set_recent_projects(app.handle(), {}));

    const auto japanese_two = build_menu_bar(MenuModel{"ja", two});
    // Six menus in order: one from installation and one for each of the five setter calls, three
    // of them equal because the language was already "ja".
    EXPECT_EQ(app.windows().shown(),
              (std::vector<shell::MenuBar>{build_menu_bar(MenuModel{}), build_menu_bar(MenuModel{"en", two}),
                                           japanese_two, japanese_two, japanese_two,
                                           build_menu_bar(MenuModel{"ja", {}})}));
    EXPECT_FALSE(app.windows().called_elsewhere());
}

TEST(NativeMenu, AFailedRebuildKeepsThePreviousMenuAndTheModelChange) {
    MenuApp app;
    const auto installed = app.handle().installed_menu();
    app.windows().refuse(true);
    const std::vector<RecentItem> two{{"/one.json", "One"}, {"/two.json", "Two"}};
    EXPECT_EQ(set_recent_projects(app.handle(), two), kRefused);
    // The refusal leaves both values in the model, the projects from the call above and the
    // language from this one, while the installed menu stays the English one without projects.
    EXPECT_EQ(set_native_menu_language(app.handle(), "ja"), kRefused);
    EXPECT_EQ(app.handle().installed_menu(), installed);

    app.windows().refuse(false);
    // This call brings no data of its own, so the Japanese menu with both projects can only come
    // from the model the refused setters left behind.
    ASSERT_TRUE(rebuild(app.handle()));
    EXPECT_EQ(app.handle().installed_menu(), build_menu_bar(MenuModel{"ja", two}));
}

TEST(NativeMenu, ClicksBecomeMenuEvents) {
    MenuApp app;
    shell::EventRecorder recorder(app.handle().events());
    struct Click {
        const char* id;
        const char* event; // empty: nothing is emitted
    };
    // Ids match exactly: another case, a trailing space or a single colon emits nothing. What
    // follows the first "open_recent::" is the path, sent as a JSON string, so "open_recent::a::b"
    // gives "a::b", an empty path is still sent, and a path that reads "file_new" does not trigger
    // that command. The path C:\p "q".json arrives with its backslash and quotes escaped.
    const std::vector<Click> clicks = {
        {"file_new", "menu:file-new null"},
        {"file_open", "menu:file-open null"},
        {"file_save", "menu:file-save null"},
        {"file_save_as", "menu:file-save-as null"},
        {"file_save_as_template", "menu:file-save-as-template null"},
        {"file_export_midi", "menu:file-export-midi null"},
        {"file_export_audio", "menu:file-export-audio null"},
        {"edit_undo", "menu:edit-undo null"},
        {"edit_redo", "menu:edit-redo null"},
        {"edit_select_all", "menu:edit-select-all null"},
        {"preferences", "menu:open-preferences null"},
        {"view_midi_mappings", "menu:open-midi-mappings null"},
        {"clear_recent", "menu:clear-recent null"},
        {"reset_piano_roll_window", "menu:reset-piano-roll-window null"},
        {"open_recent::/p/a.json", R"(menu:open-recent "/p/a.json")"},
        {"open_recent::a::b", R"(menu:open-recent "a::b")"},
        {"open_recent::", R"(menu:open-recent "")"},
        {"open_recent::C:\\p \"q\".json", R"(menu:open-recent "C:\\p \"q\".json")"},
        {"open_recent::file_new", R"(menu:open-recent "file_new")"},
        {"about", ""},
        {"recent_empty", ""},
        {"FILE_NEW", ""},
        {"file_new ", ""},
        {"open_recent:", ""},
        {"Open_recent::x", ""},
        {"quit", ""},
        {"", ""},
    };
    std::vector<std::string> expected;
    app.on_loop([&] {
        // The clicks run in one task on the loop, so their events arrive in table order.
        for (const Click& click : clicks) app.handle().menu_item_clicked(click.id);
    });
    // Silent rows are left out of the expected list; an event they emitted by mistake would make
    // the two lists differ.
    for (const Click& click : clicks) {
        if (*click.event != '\0') expected.emplace_back(click.event);
    }
    EXPECT_EQ(event_lines(recorder), expected);
}

} // namespace
} // namespace korvanel::menu
