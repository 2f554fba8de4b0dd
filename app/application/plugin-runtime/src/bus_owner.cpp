#include "korvanel/plugin_runtime/bus_owner.hpp"

#include "daw/mixer/mixer_limits.hpp"

#include <charconv>
#include <cstdint>

namespace korvanel::plugin_runtime {
namespace {

// The bus index between `prefix` and "__": an optional "+", digits, a value
// below `count`.
std::optional<std::size_t> bus_index(std::string_view text, std::string_view prefix, std::size_t count) {
    constexpr std::string_view suffix = "__";
    if (!text.starts_with(prefix) || text.size() < prefix.size() + suffix.size() || !text.ends_with(suffix)) {
        return std::nullopt;
    }
    std::string_view digits = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    std::uint8_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    // There are 16 buses of each kind; a larger index would address a bus of
    // the other kind or none.
    if (value >= count) return std::nullopt;
    return value;
}

} // namespace

std::optional<daw::core::AudioSourceId> resolve_bus_owner(std::string_view track_id) {
    if (track_id == "__master__") return daw::mixer::kMasterId;
    if (const auto index = bus_index(track_id, "__return_", daw::mixer::kReturnBusCount)) {
        return daw::mixer::return_bus_id(*index);
    }
    if (const auto index = bus_index(track_id, "__folder_", daw::mixer::kFolderBusCount)) {
        return daw::mixer::folder_bus_id(*index);
    }
    return std::nullopt;
}

} // namespace korvanel::plugin_runtime
