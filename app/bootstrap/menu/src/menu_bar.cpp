/*
 * Turns a menu model into a complete, self-contained menu bar value. Constant tables hold the
 * fixed items' texts and the titles in two languages; a builder, told once which language applies,
 * copies the chosen text into entries. Nested submenus are built before the submenu that holds
 * them and are moved in, so the order of the statements matters. The model is only read, and
 * nothing is kept between calls.
 */
#include "korvanel/menu/menu_bar.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvanel::menu {
namespace {

using shell::MenuEntry;
using shell::PredefinedMenuItem;
using shell::Submenu;

// The views point at string literals; `BarBuilder::item` copies them into owned strings, so a
// finished bar does not refer back to these tables. Rows are filled by position, so a field added
// in the middle would shift the values of the rows below.
struct ItemText {
    std::string_view id;
    std::string_view english;
    std::string_view japanese;
    std::string_view accelerator; // empty: none
    // Rows that leave this out are enabled; only `kRecentEmpty` sets it to false.
    bool enabled = true;
};

constexpr ItemText kAbout{"about", "About orvisk-daw", "orvisk-daw について", {}};
constexpr ItemText kPreferences{"preferences", "Preferences…", "環境設定…", "CmdOrCtrl+,"};
constexpr ItemText kFileNew{"file_new", "New", "新規作成", "CmdOrCtrl+N"};
constexpr ItemText kFileOpen{"file_open", "Open…", "開く…", "CmdOrCtrl+O"};
constexpr ItemText kFileSave{"file_save", "Save", "保存", "CmdOrCtrl+S"};
constexpr ItemText kFileSaveAs{"file_save_as", "Save As…", "別名で保存…", "CmdOrCtrl+Shift+S"};
constexpr ItemText kFileSaveAsTemplate{"file_save_as_template", "Save as Template…", "テンプレートとして保存…", {}};
constexpr ItemText kFileExportMidi{"file_export_midi", "Project as MIDI…", "プロジェクトを MIDI として書き出す…", {}};
constexpr ItemText kFileExportAudio{"file_export_audio", "Audio Mixdown…", "オーディオミックスダウン…", {}};
// The `{}` fills the accelerator's place so that `false` reaches `enabled`.
constexpr ItemText kRecentEmpty{"recent_empty", "No Recent Projects", "最近開いた項目はありません", {}, false};
constexpr ItemText kClearRecent{"clear_recent", "Clear Recent", "履歴を消去", {}};
constexpr ItemText kEditUndo{"edit_undo", "Undo", "元に戻す", "CmdOrCtrl+Z"};
constexpr ItemText kEditRedo{"edit_redo", "Redo", "やり直す", "CmdOrCtrl+Shift+Z"};
constexpr ItemText kEditSelectAll{"edit_select_all", "Select All", "すべてを選択", "CmdOrCtrl+A"};
constexpr ItemText kViewMidiMappings{"view_midi_mappings", "MIDI Mappings…", "MIDI マッピング…", {}};
constexpr ItemText kResetPianoRoll{"reset_piano_roll_window", "Reset Detached Piano Roll",
                                   "デタッチしたピアノロールを初期化", {}};

struct TitleText {
    std::string_view english;
    std::string_view japanese;
};

constexpr TitleText kApplicationTitle{"orvisk-daw", "orvisk-daw"};
constexpr TitleText kFileTitle{"File", "ファイル"};
constexpr TitleText kOpenRecentTitle{"Open Recent", "最近開いた項目を開く"};
constexpr TitleText kExportTitle{"Export", "書き出し"};
constexpr TitleText kEditTitle{"Edit", "編集"};
constexpr TitleText kViewTitle{"View", "表示"};
constexpr TitleText kWindowTitle{"Window", "ウインドウ"};

// Fixes the language once per bar, so the fixed items and the titles cannot end up in different
// languages.
class BarBuilder {
public:
    explicit BarBuilder(bool english) : english_(english) {}

    // For `kFileNew` in Japanese this gives id "file_new", text "新規作成", enabled, accelerator
    // "CmdOrCtrl+N"; an empty accelerator, as in `kAbout`, becomes nullopt instead of an empty
    // string. The id is the same in both languages, so the click handler need not know the
    // language.
    [[nodiscard]] MenuEntry item(const ItemText& text) const {
        return MenuEntry{shell::MenuItem{
            std::string(text.id), std::string(english_ ? text.english : text.japanese), text.enabled,
            text.accelerator.empty() ? std::nullopt : std::optional<std::string>(text.accelerator)}};
    }
    [[nodiscard]] Submenu submenu(const TitleText& title, std::vector<MenuEntry> entries) const {
        return Submenu{std::string(english_ ? title.english : title.japanese), std::move(entries)};
    }

private:
    bool english_;
};

// A submenu's entries, moved in (a braced list would copy them).
template <typename... Entries>
std::vector<MenuEntry> entries(Entries&&... each) {
    std::vector<MenuEntry> list;
    // The comma fold below appends from left to right, so the entries keep the order of the
    // arguments.
    list.reserve(sizeof...(each));
    (list.push_back(std::forward<Entries>(each)), ...);
    return list;
}

MenuEntry standard(PredefinedMenuItem item) { return MenuEntry{item}; }
MenuEntry separator() { return standard(PredefinedMenuItem::Separator); }

std::vector<MenuEntry> open_recent_entries(const BarBuilder& bar, const std::vector<RecentItem>& recent) {
    // Returning here also leaves out the separator and "clear_recent", as there is nothing to
    // clear.
    if (recent.empty()) return {bar.item(kRecentEmpty)};
    std::vector<MenuEntry> entries;
    // Two more than the projects, for the separator and "clear_recent": two projects make four
    // entries.
    entries.reserve(recent.size() + 2);
    for (const RecentItem& project : recent) {
        std::string id;
        id.reserve(kOpenRecentPrefix.size() + project.path.size());
        // `forward_menu_click` cuts off the same prefix, so both must use this constant. "/a.json"
        // gives "open_recent::/a.json"; an empty path gives the bare prefix.
        id.append(kOpenRecentPrefix).append(project.path);
        // The label is used as it stands in either language, and a project item has no
        // accelerator.
        entries.push_back(MenuEntry{shell::MenuItem{std::move(id), project.label, true, std::nullopt}});
    }
    entries.push_back(separator());
    entries.push_back(bar.item(kClearRecent));
    return entries;
}

} // namespace

shell::MenuBar build_menu_bar(const MenuModel& model) {
    const BarBuilder bar(model.language == "en");
    Submenu application = bar.submenu(
        kApplicationTitle,
        entries(bar.item(kAbout), separator(), bar.item(kPreferences), separator(),
                standard(PredefinedMenuItem::Services), separator(), standard(PredefinedMenuItem::Hide),
                standard(PredefinedMenuItem::HideOthers), standard(PredefinedMenuItem::ShowAll), separator(),
                standard(PredefinedMenuItem::Quit)));
    // Built ahead of `file`, which takes it over by move; it must not be read after that.
    Submenu open_recent = bar.submenu(kOpenRecentTitle, open_recent_entries(bar, model.recent));
    Submenu export_menu = bar.submenu(kExportTitle, entries(bar.item(kFileExportMidi), bar.item(kFileExportAudio)));
    Submenu file = bar.submenu(
        kFileTitle, entries(bar.item(kFileNew), separator(), bar.item(kFileOpen), MenuEntry{std::move(open_recent)},
                            separator(), bar.item(kFileSave), bar.item(kFileSaveAs), bar.item(kFileSaveAsTemplate),
                            separator(), MenuEntry{std::move(export_menu)}));
    Submenu edit = bar.submenu(kEditTitle, entries(bar.item(kEditUndo), bar.item(kEditRedo), separator(),
                                                   standard(PredefinedMenuItem::Cut), standard(PredefinedMenuItem::Copy),
                                                   standard(PredefinedMenuItem::Paste), bar.item(kEditSelectAll)));
    Submenu view = bar.submenu(kViewTitle, entries(bar.item(kViewMidiMappings), separator(),
                                                   standard(PredefinedMenuItem::FullScreen)));
    Submenu window = bar.submenu(kWindowTitle, entries(standard(PredefinedMenuItem::Minimize),
                                                       standard(PredefinedMenuItem::Maximize), separator(),
                                                       bar.item(kResetPianoRoll), separator(),
                                                       standard(PredefinedMenuItem::CloseWindow)));
    shell::MenuBar menu;
    // Open Recent and Export sit inside File, so only five submenus are top-level; the pushes
    // below set their order in the bar.
    menu.submenus.reserve(5);
    menu.submenus.push_back(std::move(application));
    menu.submenus.push_back(std::move(file));
    menu.submenus.push_back(std::move(edit));
    menu.submenus.push_back(std::move(view));
    menu.submenus.push_back(std::move(window));
    return menu;
}

} // namespace korvanel::menu
