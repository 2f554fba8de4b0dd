#pragma once
// What passes between the page and the shell, as text: the script every page
// of the main window starts with, which gives it
//   window.korvanel.invoke(name, args) -> Promise (args a JSON value, or a
//     Uint8Array sent as raw bytes in a request body to the scheme; a raw-bytes
//     answer arrives as an ArrayBuffer)
//   window.korvanel.listen(name, callback) -> a function that stops listening
//     (the callback gets {event, payload})
// and the scripts the shell runs in the page to settle a call or deliver
// events. Answers and payloads are JSON texts the application made; they are
// placed in the scripts as JSON values.

#include "korvanel/shell/event_hub.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::shell_gtk {

// The name of the script message handler the page posts its calls to.
inline constexpr std::string_view kBridgeHandler = "korvanel";

[[nodiscard]] std::string_view bridge_script();

[[nodiscard]] std::string answer_script(std::uint64_t call_id, bool resolved, std::string_view json_value);
// The page fetches the bytes from `url`, which serves them once.
[[nodiscard]] std::string bytes_answer_script(std::uint64_t call_id, std::string_view url);
[[nodiscard]] std::string events_script(const std::vector<shell::Event>& events);

// Keeps, of the meter updates waiting together, only the newest (at its own
// place); every other event stays, in order.
void coalesce_meter_updates(std::vector<shell::Event>& events);

} // namespace korvanel::shell_gtk
