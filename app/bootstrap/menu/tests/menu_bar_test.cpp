// The menu bar against the menu as the user interface's users know it: every
// label, accelerator, enabled flag and submenu title in both languages, the
// order of every submenu, the Open Recent rule and the language rule.

#include "korvanel/menu/menu_bar.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvanel::menu {
namespace {

using shell::MenuEntry;
using shell::MenuItem;
using shell::PredefinedMenuItem;
using shell::Submenu;

// Walks a submenu depth first. A title is recorded before the entries are visited, so a nested
// title follows its parent's; predefined items match neither branch and are skipped.
void collect_items(const Submenu& submenu, std::map<std::string, MenuItem>& items, std::vector<std::string>& titles) {
    titles.push_back(submenu.title);
    for (const MenuEntry& entry : submenu.entries) {
        if (const auto* item = std::get_if<MenuItem>(&entry.value)) {
            // `emplace` does not overwrite: a repeated id yields false, which reports the id and
            // keeps the first item.
            EXPECT_TRUE(items.emplace(item->id, *item).second) << "id twice: " << item->id;
        } else if (const auto* nested = std::get_if<Submenu>(&entry.value)) {
            collect_items(*nested, items, titles);
        }
    }
}

// One expected custom item in both languages. The id and the accelerator do not depend on the
// language, so they appear once.
struct ItemCase {
    const char* id;
    const char* english;
    const char* japanese;
    std::optional<std::string> accelerator;
    bool enabled;
};

// Sixteen rows, one for each fixed custom item. No single bar holds them all, because
// "recent_empty" and "clear_recent" exclude each other. A new fixed item needs a row here, or the
// size check in the test below fails.
const std::vector<ItemCase> kItemCases = {
    {"about", "About orvisk-daw", "orvisk-daw について", std::nullopt, true},
    {"preferences", "Preferences…", "環境設定…", "CmdOrCtrl+,", true},
    {"file_new", "New", "新規作成", "CmdOrCtrl+N", true},
    {"file_open", "Open…", "開く…", "CmdOrCtrl+O", true},
    {"file_save", "Save", "保存", "CmdOrCtrl+S", true},
    {"file_save_as", "Save As…", "別名で保存…", "CmdOrCtrl+Shift+S", true},
    {"file_save_as_template", "Save as Template…", "テンプレートとして保存…", std::nullopt, true},
    {"file_export_midi", "Project as MIDI…", "プロジェクトを MIDI として書き出す…", std::nullopt, true},
    {"file_export_audio", "Audio Mixdown…", "オーディオミックスダウン…", std::nullopt, true},
    {"recent_empty", "No Recent Projects", "最近開いた項目はありません", std::nullopt, false},
    {"clear_recent", "Clear Recent", "履歴を消去", std::nullopt, true},
    {"edit_undo", "Undo", "元に戻す", "CmdOrCtrl+Z", true},
    {"edit_redo", "Redo", "やり直す", "CmdOrCtrl+Shift+Z", true},
    {"edit_select_all", "Select All", "すべてを選択", "CmdOrCtrl+A", true},
    {"view_midi_mappings", "MIDI Mappings…", "MIDI マッピング…", std::nullopt, true},
    {"reset_piano_roll_window", "Reset Detached Piano Roll", "デタッチしたピアノロールを初期化", std::nullopt, true},
};

// In the order the bar lists them, nested submenus right after their parent.
const std::vector<std::string> kEnglishTitles = {"orvisk-daw", "File", "Open Recent", "Export", "Edit", "View", "Window"};
// Must match the English list position by position, since both are compared with titles gathered
// in the same walk.
const std::vector<std::string> kJapaneseTitles = {"orvisk-daw", "ファイル", "最近開いた項目を開く", "書き出し",
                                                  "編集",       "表示",     "ウインドウ"};

// Builds two bars per language, one without and one with a recent project, and checks the union of
// their items against `kItemCases`.
TEST(MenuBar, EveryLabelAcceleratorEnabledFlagAndTitleInBothLanguages) {
    for (const bool english : {true, false}) {
        SCOPED_TRACE(english ? "English" : "Japanese");
        std::map<std::string, MenuItem> items;
        std::vector<std::string> titles;
        // "recent_empty" shows only without recent projects, "clear_recent" only with them.
        for (const MenuModel& model : {MenuModel{english ? "en" : "ja", {}},
                                       MenuModel{english ? "en" : "ja", {{"/p.json", "P"}}}}) {
            // A fresh map per bar, so the check for repeated ids works within one bar; the two
            // bars share fourteen fixed ids, which would otherwise be reported as repeated.
            std::map<std::string, MenuItem> found;
            // Without this the second bar's titles would be added to the first's, giving fourteen
            // instead of seven.
            titles.clear();
            for (const Submenu& submenu : build_menu_bar(model).submenus) collect_items(submenu, found, titles);
            // Moves over only the ids not yet in `items`. The first bar brings 15 items; the
            // second has 16 and adds "clear_recent" and "open_recent::/p.json", making 17.
            items.merge(found);
        }
        EXPECT_EQ(titles, english ? kEnglishTitles : kJapaneseTitles);
        // Drops the item of the sample project, which has no row in the table: 17 items become 16.
        std::erase_if(items, [](const auto& item) { return item.first.starts_with("open_recent::"); });
        // Equal sizes, together with the lookup of each row's distinct id below, show that the bar
        // has no item the table lacks.
        ASSERT_EQ(items.size(), kItemCases.size());
        for (const ItemCase& expected : kItemCases) {
            SCOPED_TRACE(expected.id);
            // Stops the test here on a missing id, before `at` would throw.
            ASSERT_TRUE(items.contains(expected.id));
            const MenuItem& item = items.at(expected.id);
            EXPECT_EQ(item.text, english ? expected.english : expected.japanese);
            EXPECT_EQ(item.accelerator, expected.accelerator);
            EXPECT_EQ(item.enabled, expected.enabled);
            EXPECT_EQ(item.text.find("..."), std::string::npos) << "the ellipsis is the one character U+2026";
        }
    }
}

// One line per submenu: custom items by id, predefined items by name, "-"
// for a separator, nested submenus in brackets.
std::string outline(const Submenu& submenu) {
    // A predefined item without a name here makes `at` throw, so the test fails instead of
    // printing a wrong outline.
    static const std::map<PredefinedMenuItem, std::string> names = {
        {PredefinedMenuItem::Separator, "-"},        {PredefinedMenuItem::Services, "services"},
        {PredefinedMenuItem::Hide, "hide"},          {PredefinedMenuItem::HideOthers, "hide others"},
        {PredefinedMenuItem::ShowAll, "show all"},   {PredefinedMenuItem::Quit, "quit"},
        {PredefinedMenuItem::Cut, "cut"},            {PredefinedMenuItem::Copy, "copy"},
        {PredefinedMenuItem::Paste, "paste"},        {PredefinedMenuItem::FullScreen, "full screen"},
        {PredefinedMenuItem::Minimize, "minimize"},  {PredefinedMenuItem::Maximize, "maximize"},
        {PredefinedMenuItem::CloseWindow, "close window"}};
    std::string line = submenu.title + ":";
    for (const MenuEntry& entry : submenu.entries) {
        // The space goes before each entry, so the line has none at its end.
        line += " ";
        if (const auto* item = std::get_if<MenuItem>(&entry.value)) {
            line += item->id;
        } else if (const auto* predefined = std::get_if<PredefinedMenuItem>(&entry.value)) {
            line += names.at(*predefined);
        } else {
            // An entry that is neither kind of item must be a submenu; its own outline, title
            // included, goes inside the brackets.
            line += "[" + outline(std::get<Submenu>(entry.value)) + "]";
        }
    }
    return line;
}

// One line per top-level submenu; nested ones are part of their parent's line.
std::vector<std::string> outlines(const shell::MenuBar& menu) {
    std::vector<std::string> lines;
    for (const Submenu& submenu : menu.submenus) lines.push_back(outline(submenu));
    return lines;
}

// Compares whole outlines, so a moved, missing or extra entry or separator shows up as a readable
// difference. The two strings for File join into one line, which makes five expected lines for
// five submenus.
TEST(MenuBar, SubmenusHoldTheirEntriesInOrder) {
    const MenuModel model{"en", {{"/a.json", "A"}, {"/b.json", "B"}}};
    EXPECT_EQ(outlines(build_menu_bar(model)),
              (std::vector<std::string>{
                  "orvisk-daw: about - preferences - services - hide hide others show all - quit",
                  "File: file_new - file_open [Open Recent: open_recent::/a.json open_recent::/b.json - clear_recent]"
                  " - file_save file_save_as file_save_as_template - [Export: file_export_midi file_export_audio]",
                  "Edit: edit_undo edit_redo - cut copy paste edit_select_all",
                  "View: view_midi_mappings - full screen",
                  "Window: minimize maximize - reset_piano_roll_window - close window",
              }));
}

// Finds Open Recent by position: File is submenu 1, and its entries 0 to 2 are "file_new", a
// separator and "file_open". Moving entries in File means changing the 3. The reference points
// into `menu`, so it must not be kept longer than the bar.
const Submenu& open_recent_of(const shell::MenuBar& menu) {
    const Submenu& file = menu.submenus.at(1);
    return std::get<Submenu>(file.entries.at(3).value);
}

// Compares complete entries, so the id, label, enabled flag and missing accelerator are all
// covered for each project.
TEST(MenuBar, OpenRecentListsTheProjectsAsSentOrOnlyTheDisabledEmptyEntry) {
    const MenuEntry separator{PredefinedMenuItem::Separator};
    const MenuEntry clear{MenuItem{"clear_recent", "Clear Recent", true, std::nullopt}};
    struct Case {
        const char* name;
        MenuModel model;
        std::vector<MenuEntry> entries;
    };
    // "a::b" holds the separator characters of the prefix itself, and the empty path leaves the id
    // as the bare prefix; both must pass through unchanged. The repeated project must give two
    // equal entries.
    const std::vector<Case> cases = {
        {"empty", {"en", {}}, {MenuEntry{MenuItem{"recent_empty", "No Recent Projects", false, std::nullopt}}}},
        {"empty in Japanese",
         {"ja", {}},
         {MenuEntry{MenuItem{"recent_empty", "最近開いた項目はありません", false, std::nullopt}}}},
        {"two, paths kept as sent, neither checked nor de-duplicated",
         {"en", {{"a::b", "First"}, {"", "Second"}}},
         {MenuEntry{MenuItem{"open_recent::a::b", "First", true, std::nullopt}},
          MenuEntry{MenuItem{"open_recent::", "Second", true, std::nullopt}}, separator, clear}},
        {"the same project twice",
         {"en", {{"/p/ü é.json", "P"}, {"/p/ü é.json", "P"}}},
         {MenuEntry{MenuItem{"open_recent::/p/ü é.json", "P", true, std::nullopt}},
          MenuEntry{MenuItem{"open_recent::/p/ü é.json", "P", true, std::nullopt}}, separator, clear}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary bar lives until the comparison is done, so the returned reference stays
        // valid.
        EXPECT_EQ(open_recent_of(build_menu_bar(c.model)).entries, c.entries);
    }
}

// Covers other letter case, region suffixes, a leading space, the empty code and an unrelated
// language; each of these must give Japanese.
TEST(MenuBar, OnlyTheExactCodeEnSelectsEnglish) {
    for (const char* language : {"en", "EN", "En", "ja", "en-US", "en_US", " en", "", "fr"}) {
        SCOPED_TRACE(std::string("\"") + language + "\"");
        const shell::MenuBar menu = build_menu_bar(MenuModel{language, {}});
        // Converted to a string so that the text is compared and not the pointers.
        const bool english = std::string(language) == "en";
        EXPECT_EQ(menu.submenus.at(1).title, english ? "File" : "ファイル");
        EXPECT_EQ(std::get<MenuItem>(menu.submenus.at(0).entries.at(0).value).text,
                  english ? "About orvisk-daw" : "orvisk-daw について");
        // The application title is the same in both languages, so it is checked without a choice.
        EXPECT_EQ(menu.submenus.at(0).title, "orvisk-daw");
    }
}

} // namespace
} // namespace korvanel::menu
