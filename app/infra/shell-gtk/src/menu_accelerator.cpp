/*
 * Rewrites an accelerator such as "CmdOrCtrl+Shift+S" in GTK's notation, here "<Primary><Shift>s".
 * The text is split at its last '+': each name before it goes through the modifier table, and what
 * follows goes through key_name. Any part that is not recognised makes the whole result empty, so
 * a caller never gets a shortcut with a modifier missing.
 */
#include "korvanel/shell_gtk/menu_accelerator.hpp"

#include <array>
#include <cctype>
#include <utility>

namespace korvanel::shell_gtk {
namespace {

// "Cmd" alone means Super, while "CmdOrCtrl" means GTK's Primary, so the two are different
// shortcuts. Names match exactly, case included: "ctrl" is not found.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kModifiers{{
    {"CmdOrCtrl", "<Primary>"},
    {"CommandOrControl", "<Primary>"},
    {"Ctrl", "<Control>"},
    {"Control", "<Control>"},
    {"Shift", "<Shift>"},
    {"Alt", "<Alt>"},
    {"Option", "<Alt>"},
    {"Super", "<Super>"},
    {"Cmd", "<Super>"},
    {"Command", "<Super>"},
}};

// Punctuation and named keys by their GDK key names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kKeys{{
    {",", "comma"},        {".", "period"},      {"/", "slash"},       {";", "semicolon"},
    {"'", "apostrophe"},   {"[", "bracketleft"}, {"]", "bracketright"}, {"\\", "backslash"},
    {"-", "minus"},        {"=", "equal"},       {"`", "grave"},       {"Plus", "plus"},
    {"Space", "space"},    {"Tab", "Tab"},       {"Enter", "Return"},  {"Return", "Return"},
    {"Escape", "Escape"},  {"Esc", "Escape"},    {"Backspace", "BackSpace"}, {"Delete", "Delete"},
    {"Insert", "Insert"},  {"Home", "Home"},     {"End", "End"},       {"PageUp", "Page_Up"},
    {"PageDown", "Page_Down"}, {"Up", "Up"},     {"Down", "Down"},     {"Left", "Left"},
    {"Right", "Right"},    {"Minus", "minus"},
}};

template <std::size_t N>
std::optional<std::string_view> look_up(const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                                        std::string_view name) {
    for (const auto& [from, to] : table) {
        if (from == name) return to;
    }
    return std::nullopt;
}

// Tries a single letter or digit first, then the table, then F1 to F24. A lone "F" is therefore
// the letter and gives "f", while "F12" is read as 1, then 1 * 10 + 2 = 12, and passes; "F25" does
// not.
std::optional<std::string> key_name(std::string_view key) {
    if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0])) != 0) {
        return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
    }
    if (auto named = look_up(kKeys, key)) return std::string(*named);
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
        int number = 0;
        for (const char digit : key.substr(1)) {
            if (std::isdigit(static_cast<unsigned char>(digit)) == 0) return std::nullopt;
            number = number * 10 + (digit - '0');
        }
        if (number >= 1 && number <= 24) return std::string(key);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> gtk_accelerator(std::string_view accelerator) {
    std::string modifiers;
    // The key is what follows the last '+', unless that '+' is the key itself.
    std::size_t key_start = accelerator.rfind('+');
    // Without a '+' the whole text is the key. A trailing '+' gives nothing; the plus key is
    // spelled "Plus".
    if (key_start == std::string_view::npos) {
        key_start = 0;
    } else if (key_start + 1 == accelerator.size()) {
        return std::nullopt;
    } else {
        ++key_start;
    }
    std::string_view rest = accelerator.substr(0, key_start);
    while (!rest.empty()) {
        // `rest` is empty or ends in '+', so the search succeeds on each pass and `plus + 1` stays
        // in range. An empty name, as in "Ctrl++S", fails the lookup.
        const std::size_t plus = rest.find('+');
        const auto modifier = look_up(kModifiers, rest.substr(0, plus));
        if (!modifier) return std::nullopt;
        modifiers += *modifier;
        rest.remove_prefix(plus + 1);
    }
    auto key = key_name(accelerator.substr(key_start));
    if (!key) return std::nullopt;
    return modifiers + *key;
}

} // namespace korvanel::shell_gtk
