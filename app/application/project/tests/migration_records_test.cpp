// The records a load exchanges with its caller: the device inventory read
// from JSON, and the patch and diagnostics written to it.

#include "korvanel/project/device_routing_patch.hpp"
#include "korvanel/project/project_migration_device.hpp"
#include "korvanel/project/project_migration_diagnostic.hpp"

#include "daw/core/json_parse.hpp"

#include <gtest/gtest.h>

namespace korvanel::project {
namespace {

// Returns the reader's result untouched so that a test can look at either the device or the error.
// The text must be valid JSON, because the parse result is unwrapped straight away.
json::ReadResult<ProjectMigrationDevice> device_from(std::string_view text) {
    return json::read<ProjectMigrationDevice>(json::parse(text).value(), {});
}

// The object form takes its keys in any order and drops unknown ones such as "other". The array
// form is positional, id, name, direction, maxChannels, and both must give the same device.
TEST(MigrationRecords, InventoryEntriesReadFromObjectsAndArrays) {
    // 65535 is the largest channel count that fits the 16-bit member; 70000 is refused below.
    const ProjectMigrationDevice expected{.id = "d", .name = "Desk", .direction = ProjectMigrationDeviceDirection::Input,
                                          .max_channels = 65535};
    EXPECT_EQ(device_from(R"({"direction":"input","id":"d","maxChannels":65535,"name":"Desk","other":[]})").value(), expected);
    EXPECT_EQ(device_from(R"(["d","Desk","input",65535])").value(), expected);

    // All four members are required, so unlike records with trailing defaults this one has no
    // shorter array form: three values are refused just as five are. Direction names are
    // case-sensitive, so "Output" is unknown.
    const struct {
        std::string_view text;
        std::string_view error;
    } refusals[] = {
        {R"({"id":"d","name":"Desk","direction":"output","maxChannels":70000})",
         "invalid value: integer `70000`, expected u16"},
        {R"({"id":"d","name":"Desk","direction":"Output","maxChannels":2})",
         "unknown variant `Output`, expected `output` or `input`"},
        {R"({"id":"d","name":"Desk","direction":"output"})", "missing field `maxChannels`"},
        {R"(["d","Desk","output"])", "invalid length 3, expected struct ProjectMigrationDevice with 4 elements"},
        {R"(["d","Desk","output",2,5])", "invalid length 5, expected 4 elements in sequence"},
    };
    for (const auto& r : refusals) {
        const auto read = device_from(r.text);
        // Must stop the test when a refusal was expected but a device was read, because the next
        // line takes the error out of the result.
        ASSERT_FALSE(read.has_value()) << r.text;
        EXPECT_EQ(read.error().message, r.error) << r.text;
    }
}

// An empty map is still written, as {}, so a patch has its four members in every case. What gets
// left out are optional single values, such as the owner and port of a diagnostic.
TEST(MigrationRecords, PatchAndDiagnosticsAreWrittenWithoutAbsentMembers) {
    EXPECT_EQ(json::to_compact_json(DeviceRoutingPatch{}), R"({"outputPorts":{},"inputPorts":{},"outputs":{},"inputs":{}})");

    DeviceRoutingPatch patch;
    // "z" is inserted before "B" but written after it: the keys come out in byte order, where
    // capitals precede small letters.
    patch.output_ports["z"] = {.label = "Z", .layout = {.kind = MigratedAudioPortLayout::Kind::Discrete, .channels = 3}};
    // A mono layout sets no channels and its text has no such key, whereas the discrete one above
    // writes its 3.
    patch.output_ports["B"] = {.label = "B", .layout = {.kind = MigratedAudioPortLayout::Kind::Mono}};
    // The written output gains "kind":"explicit", although no such member is set here, and the
    // endpoint inside has a separate kind of its own.
    patch.outputs["z"] = {.device_id = "d", .endpoint = {.kind = MigratedOutputEndpoint::Kind::Mono, .channel = 9}};
    patch.inputs["i"] = {.device_id = "d", .channel_index = 1, .channel_count = 2};
    EXPECT_EQ(json::to_compact_json(patch),
              R"({"outputPorts":{"B":{"label":"B","layout":{"kind":"mono"}},"z":{"label":"Z","layout":{"kind":"discrete","channels":3}}},)"
              R"("inputPorts":{},"outputs":{"z":{"kind":"explicit","deviceId":"d","endpoint":{"kind":"mono","channel":9}}},)"
              R"("inputs":{"i":{"deviceId":"d","channelIndex":1,"channelCount":2}}})");

    // With no owner and no port, both keys are missing from the text instead of being null; the
    // next check passes both and gets ownerId and portId.
    EXPECT_EQ(json::to_compact_json(diagnostic(ProjectMigrationDiagnosticCode::InvalidAraArchive,
                                               ProjectMigrationDiagnosticScope::Project, std::nullopt, std::nullopt, "m")),
              R"({"code":"invalidAraArchive","scope":"project","message":"m"})");
    EXPECT_EQ(json::to_compact_json(diagnostic(ProjectMigrationDiagnosticCode::DeviceMissing,
                                               ProjectMigrationDiagnosticScope::Input, "t", "p", "m")),
              R"({"code":"deviceMissing","scope":"input","ownerId":"t","portId":"p","message":"m"})");
}

} // namespace
} // namespace korvanel::project
