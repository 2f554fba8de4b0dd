/*
 * Reads one device record from a JSON object with four required fields, without checking after
 * each one: the outcome for the whole record, device or error, is what the record reader's finish
 * returns.
 */
#include "korvanel/persistence/project_migration_device.hpp"

namespace korvanel::persistence {

json::ReadResult<ProjectMigrationDevice> read_json(json::Tag<ProjectMigrationDevice>, const json::Value& value,
                                                   const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct ProjectMigrationDevice");
    ProjectMigrationDevice device;
    device.id = r.required<std::string>("id");
    device.name = r.required<std::string>("name");
    device.direction = r.required<ProjectMigrationDeviceDirection>("direction");
    device.max_channels = r.required<std::uint16_t>("maxChannels");
    return r.finish(std::move(device));
}

} // namespace korvanel::persistence
