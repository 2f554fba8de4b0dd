/*
 * Reads one device of the migration inventory from JSON; its id, name, direction and channel
 * maximum are all required.
 */
#include "korvanel/project/project_migration_device.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::project {
namespace {

constexpr auto device_fields = json::fields<ProjectMigrationDevice>(
    "struct ProjectMigrationDevice", json::required("id", &ProjectMigrationDevice::id),
    json::required("name", &ProjectMigrationDevice::name),
    json::required("direction", &ProjectMigrationDevice::direction),
    json::required("maxChannels", &ProjectMigrationDevice::max_channels));

} // namespace

// Passes the caller's context on to the record reader, so the device is read under the same
// settings as the document around it.
json::ReadResult<ProjectMigrationDevice> read_json(json::Tag<ProjectMigrationDevice>, const json::Value& value,
                                                   const json::ReadContext& context) {
    return json::read_record(device_fields, value, context);
}

} // namespace korvanel::project
