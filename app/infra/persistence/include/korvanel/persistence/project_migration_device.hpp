#pragma once
// One audio device present now, as the caller of a project load knows it: the
// inventory against which documents with hardware device routing are resolved.
// Read from an object with "id", "name", "direction" and "maxChannels" (any
// order, unknown keys ignored) or a four-element array in that order; reading
// errors are the JSON reader's texts. Plain values, any thread.

#include "daw/core/json_read.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvanel::persistence {

namespace json = daw::core::json;

enum class ProjectMigrationDeviceDirection : std::uint8_t { Output, Input };

constexpr std::array<std::string_view, 2> json_enum_names(json::Tag<ProjectMigrationDeviceDirection>) {
    return {"output", "input"};
}

struct ProjectMigrationDevice {
    std::string id{};   // the device id device routing uses
    std::string name{}; // the display name older documents stored
    ProjectMigrationDeviceDirection direction = ProjectMigrationDeviceDirection::Output;
    std::uint16_t max_channels = 0;

    bool operator==(const ProjectMigrationDevice&) const = default;
};

json::ReadResult<ProjectMigrationDevice> read_json(json::Tag<ProjectMigrationDevice>, const json::Value& value,
                                                   const json::ReadContext& context);

} // namespace korvanel::persistence
