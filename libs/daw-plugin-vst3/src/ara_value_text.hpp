#pragma once
// The checks every text of an ARA value passes before it may reach the shim
// as a NUL-terminated string: "ARA {label} must not be empty" and "ARA {label}
// must not contain NUL". Pure, any thread.

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace daw::plugin_vst3 {

enum class AraTextPresence : unsigned char {
    Optional,  // may be empty
    NotEmpty,  // at least one byte; blanks count
    NotBlank,  // something besides Unicode white space
};

[[nodiscard]] std::expected<void, std::string> check_ara_text(std::string_view label, std::string_view text,
                                                              AraTextPresence presence);

struct AraTextField {
    std::string_view label;
    std::string_view text;
    AraTextPresence presence;
};
// The fields in order; the first failure.
[[nodiscard]] std::expected<void, std::string> check_ara_texts(std::span<const AraTextField> fields);

} // namespace daw::plugin_vst3
