#pragma once
// How the ARA session layer names a shim function's refusal: its text up to
// and including "(code=", then the code and ")". Pure; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace daw::plugin_vst3 {

[[nodiscard]] inline std::string shim_code_text(std::string_view text_up_to_code, std::int64_t code) {
    return std::string(text_up_to_code) + std::to_string(code) + ")";
}

} // namespace daw::plugin_vst3
