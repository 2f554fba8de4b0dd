// Accelerators of the menu model in GTK's syntax, and those left off.

#include "korvanel/shell_gtk/menu_accelerator.hpp"

#include <gtest/gtest.h>

namespace korvanel::shell_gtk {
namespace {

TEST(MenuAccelerator, MapsModifiersAndKeys) {
    // Modifiers keep their order and letters become lower case, so "CmdOrCtrl+Shift+Z" gives
    // "<Primary><Shift>z". "CmdOrCtrl" follows the platform's primary key, while "Ctrl" stays a
    // literal Control. Refused are an empty part, an unknown modifier or key, and function keys
    // outside the range, such as F0 and F25.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"CmdOrCtrl+N", "<Primary>n"},
        {"CmdOrCtrl+Shift+Z", "<Primary><Shift>z"},
        {"CmdOrCtrl+,", "<Primary>comma"},
        {"CommandOrControl+Alt+S", "<Primary><Alt>s"},
        {"Ctrl+Option+Delete", "<Control><Alt>Delete"},
        {"Super+PageUp", "<Super>Page_Up"},
        {"Shift+F11", "<Shift>F11"},
        {"F24", "F24"},
        {"CmdOrCtrl+Plus", "<Primary>plus"},
        {"CmdOrCtrl+1", "<Primary>1"},
        {"CmdOrCtrl+", std::nullopt},
        {"CmdOrCtrl++", std::nullopt},
        {"Hyper+A", std::nullopt},
        {"CmdOrCtrl+F25", std::nullopt},
        {"CmdOrCtrl+F0", std::nullopt},
        {"CmdOrCtrl+NoSuchKey", std::nullopt},
        {"", std::nullopt},
        {"Shift++A", std::nullopt},
    };
    for (const auto& [accelerator, expected] : cases) {
        // All rows share this line, so the message names the one that failed.
        EXPECT_EQ(gtk_accelerator(accelerator), expected) << accelerator;
    }
}

} // namespace
} // namespace korvanel::shell_gtk
