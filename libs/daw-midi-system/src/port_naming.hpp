#pragma once
// Which listed ports the application may use: never its own (clients named
// "daw-midi-system" or "daw-midi-system-list", or either with the JACK "-NN"
// suffix for duplicate names), so that broadcasts and thru never loop back
// into its own inputs. Plain functions; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace daw::midi_system {

// Port names are "client:port" (JACK) or "client:port c:p" (ALSA sequencer).
[[nodiscard]] bool is_own_port(std::string_view port_name) noexcept;

// The listing with the application's own ports removed; unreadable (empty)
// names stay.
[[nodiscard]] std::vector<std::string> without_own_ports(std::vector<std::string> names);

// The index of the first port named exactly `wanted` that is not the
// application's own; none for an empty or own name.
[[nodiscard]] std::optional<std::size_t> find_port(const std::vector<std::string>& names, std::string_view wanted);

} // namespace daw::midi_system
