/*
 * Translates a clicked item's id into an event for the user interface. A fixed table is searched
 * first; an id not found there is tested for the prefix that `build_menu_bar` puts before a
 * project's path, and anything left over is dropped. No state is kept between clicks.
 */
#include "korvanel/menu/menu_click.hpp"

#include "korvanel/menu/menu_bar.hpp"

#include "daw/core/json_write.hpp"

#include <array>
#include <string>

namespace korvanel::menu {
namespace {

struct ClickEvent {
    std::string_view item_id;
    std::string_view event;
};

// The size is spelled out: with fewer rows the rest would be empty, and an empty id would match
// one of them.
constexpr std::array<ClickEvent, 14> kClickEvents{{
    {"file_new", "menu:file-new"},
    {"file_open", "menu:file-open"},
    {"file_save", "menu:file-save"},
    {"file_save_as", "menu:file-save-as"},
    {"file_save_as_template", "menu:file-save-as-template"},
    {"file_export_midi", "menu:file-export-midi"},
    {"file_export_audio", "menu:file-export-audio"},
    {"edit_undo", "menu:edit-undo"},
    {"edit_redo", "menu:edit-redo"},
    {"edit_select_all", "menu:edit-select-all"},
    {"preferences", "menu:open-preferences"},
    {"view_midi_mappings", "menu:open-midi-mappings"},
    {"clear_recent", "menu:clear-recent"},
    {"reset_piano_roll_window", "menu:reset-piano-roll-window"},
}};

} // namespace

void forward_menu_click(const shell::AppHandle& app, std::string_view item_id) {
    for (const ClickEvent& click : kClickEvents) {
        if (click.item_id == item_id) {
            (void)app.emit(click.event, "null");
            return;
        }
    }
    if (item_id.starts_with(kOpenRecentPrefix)) {
        std::string path;
        // Only the leading prefix is cut, so "open_recent::a::b" sends "a::b" in quotes.
        daw::core::json::append_json_string(path, item_id.substr(kOpenRecentPrefix.size()));
        (void)app.emit("menu:open-recent", path);
    }
}

} // namespace korvanel::menu
