#pragma once
// A track's automation lanes (each naming one target; the points live in the
// arrangements' automation clips) and its automation mode. Plain values.

#include "korvanel/project/automation_target.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace korvanel::project {

enum class AutomationMode : std::uint8_t { Read, Write, Touch, Latch };

struct AutomationLane {
    std::string id{};
    std::optional<std::string> name{};
    AutomationTarget target{};

    bool operator==(const AutomationLane&) const = default;
};

} // namespace korvanel::project
