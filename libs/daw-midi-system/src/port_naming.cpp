/*
 * Recognises the application's own ports by the client part of their names, filters them out of
 * listings, and looks up a port's index by exact name.
 */
#include "port_naming.hpp"

#include <algorithm>

#include "daw/midi_system/midi_port_layer.hpp"

namespace daw::midi_system {
namespace {

// `client` is `base`, or `base` followed by '-' and one or more digits.
[[nodiscard]] bool is_client_or_duplicate(std::string_view client, std::string_view base) noexcept {
    if (!client.starts_with(base)) return false;
    const std::string_view suffix = client.substr(base.size());
    if (suffix.empty()) return true;
    // A lone '-' is too short: "-01" passes, "-" and "-list" do not.
    if (suffix.size() < 2 || suffix.front() != '-') return false;
    return std::all_of(suffix.begin() + 1, suffix.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

bool is_own_port(std::string_view port_name) noexcept {
    const std::size_t colon = port_name.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view client = port_name.substr(0, colon);
    // The listing name needs its own test, since against the connection name it leaves "-list",
    // which is no duplicate suffix.
    return is_client_or_duplicate(client, kConnectionClientName) || is_client_or_duplicate(client, kListingClientName);
}

std::vector<std::string> without_own_ports(std::vector<std::string> names) {
    std::erase_if(names, [](const std::string& name) { return is_own_port(name); });
    return names;
}

std::optional<std::size_t> find_port(const std::vector<std::string>& names, std::string_view wanted) {
    // Unreadable ports stay listed as empty names, so an empty `wanted` would otherwise match one
    // of them.
    if (wanted.empty() || is_own_port(wanted)) return std::nullopt;
    const auto found = std::find(names.begin(), names.end(), wanted);
    if (found == names.end()) return std::nullopt;
    return static_cast<std::size_t>(found - names.begin());
}

} // namespace daw::midi_system
