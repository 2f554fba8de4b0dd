#pragma once
// The route table of the application: the 150 command names the user
// interface calls, each with its kind, family and adapter. A command whose
// body lands later gets its adapter in this table's source, one entry.

#include "korvanel/ui/command_route.hpp"

namespace korvanel::ui {

[[nodiscard]] const RouteTable& application_routes() noexcept;

} // namespace korvanel::ui
