/*
 * Guards the texts of ARA values one by one or as a list. The list form hands each field to the
 * single check, stops at the first refusal and passes that message on unchanged.
 */
#include "ara_value_text.hpp"

#include "daw/core/white_space.hpp"

namespace daw::plugin_vst3 {

std::expected<void, std::string> check_ara_text(std::string_view label, std::string_view text,
                                                AraTextPresence presence) {
    // Emptiness depends on the presence: a text of two spaces passes as NotEmpty but is refused as
    // NotBlank.
    const bool empty = presence == AraTextPresence::NotEmpty  ? text.empty()
                       : presence == AraTextPresence::NotBlank ? core::trim_white_space(text).empty()
                                                               : false;
    if (empty) return std::unexpected("ARA " + std::string(label) + " must not be empty");
    if (text.find('\0') != std::string_view::npos) {
        return std::unexpected("ARA " + std::string(label) + " must not contain NUL");
    }
    return {};
}

std::expected<void, std::string> check_ara_texts(std::span<const AraTextField> fields) {
    for (const AraTextField& field : fields) {
        if (auto checked = check_ara_text(field.label, field.text, field.presence); !checked) return checked;
    }
    return {};
}

} // namespace daw::plugin_vst3
