#pragma once
// How the ARA session layer names a shim function's refusal: "<step>
// (code=<code>)". Pure; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace daw::plugin_vst3 {

[[nodiscard]] inline std::string shim_code_text(std::string_view step, std::int64_t code) {
    return std::string(step) + " (code=" + std::to_string(code) + ")";
}

} // namespace daw::plugin_vst3
