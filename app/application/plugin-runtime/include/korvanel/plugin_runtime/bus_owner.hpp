#pragma once
// The bus a bus track id names: "__master__", "__return_N__" or
// "__folder_N__", N an unsigned decimal with an optional "+" naming one of the
// 16 buses of its kind (0 to 15). Any other text names no bus. Pure.

#include "daw/core/source_id.hpp"

#include <optional>
#include <string_view>

namespace korvanel::plugin_runtime {

// The bus's fixed source id: master 2^64-1, return N 2^64-2-N, folder N 2^64-18-N.
[[nodiscard]] std::optional<daw::core::AudioSourceId> resolve_bus_owner(std::string_view track_id);

} // namespace korvanel::plugin_runtime
