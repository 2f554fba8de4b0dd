// Hardware routing of older documents turned into logical ports: what each
// legacy setting gives against a device inventory, and the three failures.

#include "korvanel/persistence/device_routing_migration.hpp"

#include "korvanel/persistence/legacy_port_identity.hpp"

#include "daw/core/json_parse.hpp"

#include <gtest/gtest.h>

namespace korvanel::persistence {
namespace {

using Direction = ProjectMigrationDeviceDirection;

ProjectMigrationDevice output(std::string id, std::string name, std::uint16_t channels) {
    return {.id = std::move(id), .name = std::move(name), .direction = Direction::Output, .max_channels = channels};
}

ProjectMigrationDevice input(std::string id, std::string name, std::uint16_t channels) {
    return {.id = std::move(id), .name = std::move(name), .direction = Direction::Input, .max_channels = channels};
}

// The migration works in two places: it rewrites the document in place and returns the device
// mapping and diagnostics separately, so tests need both.
struct Migrated {
    json::Value document;
    DeviceRoutingMigration result;
};

// `members` is JSON text without outer braces, placed after the fixed id "p"; that id is why port
// ids below use the scope "project:p". A failed migration is recorded and gives an empty result.
Migrated migrated(std::string_view members, const std::vector<ProjectMigrationDevice>& inventory) {
    auto document = json::parse(std::string(R"({"formatVersion":10,"id":"p",)") + std::string(members) + "}");
    EXPECT_TRUE(document.has_value()) << members;
    // Taken before the call, because migrate_raw changes the document while it also reads the
    // original state.
    const json::Value snapshot = *document;
    auto result = migrate_raw(*document, snapshot, inventory);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
    return {std::move(*document), result ? std::move(*result) : DeviceRoutingMigration{}};
}

std::vector<std::string> codes_and_texts(const DeviceRoutingMigration& result) {
    std::vector<std::string> out;
    for (const auto& d : result.diagnostics) {
        // The code is used as an index, so the name table must list its names in the order of the
        // enumerators.
        std::string line = std::string(json_enum_names(json::Tag<ProjectMigrationDiagnosticCode>{})[static_cast<std::size_t>(d.code)]);
        line += ": ";
        line += d.message;
        out.push_back(std::move(line));
    }
    return out;
}

// Both arguments are raw JSON, so a device name must bring its own quotes; this lets cases pass
// null or 5 as the device.
std::string master_output(std::string_view device, std::string_view endpoint) {
    return std::string(R"("audioEngineConfig":{"outputDevice":)") + std::string(device) +
           R"(,"mixerHardwareOutputs":{"__master__":)" + std::string(endpoint) + "}}";
}

TEST(DeviceRoutingMigration, MasterOutputAgainstTheInventory) {
    // Needs channels 0 and 1, so it fits a device with two channels and exceeds one with a single
    // channel.
    const std::string stereo01 = R"({"kind":"stereo","left":0,"right":1})";
    // Values sit at the edges. 65536 is one more than 16 bits hold, and equal stereo channels 1
    // and 1 count as not ascending. Device "N" does not match "n", so names compare with case. The
    // system default stays unmapped even when the inventory has a device of that very name, and an
    // id that is blank or the system default marker does not count as an identity.
    const struct {
        const char* name;
        std::string members;
        std::vector<ProjectMigrationDevice> inventory;
        std::vector<std::string> diagnostics; // empty: mapped
    } cases[] = {
        {"mapped", master_output(R"("N")", stereo01), {output("d1", "N", 2)}, {}},
        {"mono mapped", master_output(R"("N")", R"({"kind":"mono","channel":1})"), {output("d1", "N", 2)}, {}},
        {"beyond the device", master_output(R"("N")", stereo01), {output("d1", "N", 1)},
         {"endpointOutOfRange: legacy output endpoint exceeds the resolved device channel capability"}},
        {"not ascending", master_output(R"("N")", R"({"kind":"stereo","left":1,"right":1})"), {output("d1", "N", 2)},
         {"invalidLegacyValue: legacy stereo output channels are invalid or not in ascending order"}},
        {"mono beyond 16 bits", master_output(R"("N")", R"({"kind":"mono","channel":65536})"), {output("d1", "N", 2)},
         {"invalidLegacyValue: legacy mono output channel is not a valid u16"}},
        {"no kind", master_output(R"("N")", R"({"left":0,"right":1})"), {output("d1", "N", 2)},
         {"invalidLegacyValue: legacy output endpoint kind is missing or unsupported"}},
        {"device not a string", master_output("5", stereo01), {output("d1", "N", 2)},
         {"invalidLegacyValue: legacy outputDevice must be a string or null"}},
        {"system default null", master_output("null", stereo01), {output("d1", "N", 2)},
         {"systemDefaultNotMapped: legacy system-default device selection is intentionally left unmapped"}},
        {"system default named", master_output(R"("__system_default__")", stereo01),
         {output("d1", "__system_default__", 2)},
         {"systemDefaultNotMapped: legacy system-default device selection is intentionally left unmapped"}},
        {"empty name", master_output(R"("")", stereo01), {},
         {"systemDefaultNotMapped: legacy system-default device selection is intentionally left unmapped"}},
        {"missing", master_output(R"("N")", stereo01), {output("d1", "n", 2)},
         {"deviceMissing: legacy device 'N' is not present in migration inventory"}},
        {"ambiguous", master_output(R"("N")", stereo01), {output("d1", "N", 2), output("d2", "N", 2)},
         {"deviceAmbiguous: legacy device name 'N' matches multiple devices"}},
        {"wrong direction", master_output(R"("N")", stereo01), {input("d1", "N", 2)},
         {"deviceWrongDirection: legacy device 'N' exists only for the opposite direction"}},
        {"blank id", master_output(R"("N")", stereo01), {output(" \t", "N", 2)},
         {"deviceMissing: legacy device 'N' has no concrete device identity"}},
        {"system default id", master_output(R"("N")", stereo01), {output("__system_default__", "N", 2)},
         {"deviceMissing: legacy device 'N' has no concrete device identity"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Migrated m = migrated(c.members, c.inventory);
        EXPECT_EQ(codes_and_texts(m.result), c.diagnostics);
        // A port is made whether or not the device was found, so the routing survives and can be
        // mapped later.
        ASSERT_EQ(m.result.patch.output_ports.size(), 1U);
        const auto& [port, descriptor] = *m.result.patch.output_ports.begin();
        EXPECT_EQ(descriptor.label, "Master");
        // The master port is stereo even where the legacy endpoint was mono.
        EXPECT_EQ(descriptor.layout.kind, MigratedAudioPortLayout::Kind::Stereo);
        // The document names the same port id as the patch; that id is what links the two results.
        EXPECT_EQ(m.document.at("mixerRouting"), json::Value({{"outputs", {{"__master__", port}}}}));
        // The legacy settings are removed in the unmapped cases too, so a later load has nothing
        // left to migrate from them.
        EXPECT_FALSE(m.document.contains("audioEngineConfig"));
        if (c.diagnostics.empty()) {
            // A mapped port's id depends on the project scope and the owner, not on the device,
            // which appears only in the patch.
            EXPECT_EQ(port, scoped_output_port_id("project:p", "__master__"));
            EXPECT_EQ(m.result.patch.outputs.at(port).device_id, "d1");
        } else {
            EXPECT_TRUE(port.starts_with("legacy:v2:out:")) << port;
            EXPECT_TRUE(m.result.patch.outputs.empty());
            // The diagnostic carries both the port and its owner, so the user can be pointed to
            // the strip that lost its output.
            EXPECT_EQ(m.result.diagnostics[0].port_id, port);
            EXPECT_EQ(m.result.diagnostics[0].owner_id, "__master__");
        }
    }
}

TEST(DeviceRoutingMigration, UnmappedPortIdsFollowWhatTheDocumentSaid) {
    // The inventory is empty, so none of these devices can be mapped and the id has to come from
    // the legacy values.
    const auto port_of = [](std::string_view device) {
        const Migrated m = migrated(master_output(device, R"({"kind":"stereo","left":0,"right":1})"), {});
        return m.result.patch.output_ports.begin()->first;
    };
    // Each call repeats the whole migration, so equal ids show that no clock or random value goes
    // into them.
    EXPECT_EQ(port_of("null"), port_of("null"));
    // Both are reported as the system default, yet their ids differ because the digest uses the
    // value as written.
    EXPECT_NE(port_of("null"), port_of(R"("__system_default__")"));
    // Spells out the digest input: direction, project scope, owner, layout, then device and
    // endpoint as JSON values. Changing one of these, or their order, gives existing unmapped
    // ports other ids.
    EXPECT_EQ(port_of("5"), std::string("legacy:v2:out:") +
                                unresolved_port_digest("output", "project:p", "__master__",
                                                       MigratedAudioPortLayout{.kind = MigratedAudioPortLayout::Kind::Stereo},
                                                       present_legacy_value(5),
                                                       present_legacy_value(json::parse(
                                                           R"({"kind":"stereo","left":0,"right":1})").value())));
}

TEST(DeviceRoutingMigration, OwnersThatCannotCarryAudioGetNoPort) {
    // The endpoints use channels 0 and 1 of a two-channel device, so no range diagnostic can mix
    // with the owner reports. The endpoint of "m" is dropped because a MIDI track produces no
    // audio, while the return bus and the audio track keep theirs.
    const Migrated m = migrated(
        R"("tracks":[{"trackKind":"midi","id":"m","name":"M","mixerInput":{"kind":"audioInterface"}},)"
        R"({"trackKind":"audio","id":"a","mixerInput":{"kind":"trackSource"}}],)"
        R"("returnBuses":[{"id":"r","name":"Reverb"}],)"
        R"("audioEngineConfig":{"outputDevice":"N","mixerHardwareOutputs":{"m":{"kind":"mono","channel":0},)"
        R"("r":{"kind":"mono","channel":0},"a":{"kind":"mono","channel":1}}})",
        {output("d", "N", 2)});
    EXPECT_EQ(codes_and_texts(m.result),
              (std::vector<std::string>{
                  "missingLegacyEndpoint: legacy master output had no explicit hardware endpoint; logical port remains unmapped",
                  "unsupportedMixerOwner: legacy hardware output owner is stale or does not produce audio",
                  "unsupportedMixerOwner: legacy mixer input belongs to a track that has no audio input bus"}));
    EXPECT_EQ(m.result.diagnostics[1].owner_id, "m");
    // No port was created for "m", so there is no id to report.
    EXPECT_EQ(m.result.diagnostics[1].port_id, std::nullopt);
    EXPECT_EQ(m.result.diagnostics[2].scope, ProjectMigrationDiagnosticScope::Input);
    const auto& outputs = m.document.at("mixerRouting").at("outputs");
    EXPECT_FALSE(outputs.contains("m"));
    // The master gets a port even though the document gave it no endpoint; the first diagnostic
    // says it is unmapped.
    EXPECT_TRUE(outputs.contains("r") && outputs.contains("a") && outputs.contains("__master__"));
    EXPECT_EQ(m.result.patch.output_ports.at(outputs.at("a").get<std::string>()).label, "a") << "no name: the id";
    EXPECT_EQ(m.result.patch.output_ports.at(outputs.at("r").get<std::string>()).label, "Reverb");
    // The input setting is removed from the MIDI track, not replaced by a port.
    EXPECT_FALSE(m.document.at("tracks")[0].contains("mixerInput"));
    EXPECT_EQ(m.document.at("tracks")[1].at("mixerInput"), json::Value({{"kind", "trackSource"}})) << "left alone";
}

TEST(DeviceRoutingMigration, AudioInterfaceInputsBecomeInputPorts) {
    // `fields` is spliced into the mixerInput object after its kind, so it must hold at least one
    // member to keep the JSON valid.
    const auto track_with = [](std::string_view fields) {
        return std::string(R"("tracks":[{"trackKind":"audio","id":"t","name":"Voice","mixerInput":{"kind":"audioInterface",)") +
               std::string(fields) + "}}]";
    };
    // Eight channels, 0 to 7. Index 4 with count 4 ends exactly at 8 and fits, as does index 7
    // with count 1; index 6 with count 4 would end at 10 and is out of range.
    const std::vector<ProjectMigrationDevice> inventory{input("in-8", "Interface", 8)};
    const std::string range = "endpointOutOfRange: legacy input channel range is invalid or exceeds the resolved device capability";
    const struct {
        const char* name;
        std::string fields;
        // Empty where the channel count itself cannot be used (0, 17 or 2.0), as no layout follows
        // from it. A bad index or device still leaves a layout.
        std::optional<MigratedAudioPortLayout> layout;
        // Device id, first channel and channel count. Left out, the index is 0 and the count 2;
        // empty means the port stays unmapped.
        std::optional<MigratedInputMapping> mapping;
        std::string diagnostic;
    } cases[] = {
        {"stereo by default", R"("deviceName":"Interface")", MigratedAudioPortLayout{},
         MigratedInputMapping{"in-8", 0, 2}, ""},
        {"four channels", R"("deviceName":"Interface","channelIndex":4,"channelCount":4)",
         MigratedAudioPortLayout{.kind = MigratedAudioPortLayout::Kind::Discrete, .channels = 4},
         MigratedInputMapping{"in-8", 4, 4}, ""},
        {"mono", R"("deviceName":"Interface","channelIndex":7,"channelCount":1)",
         MigratedAudioPortLayout{.kind = MigratedAudioPortLayout::Kind::Mono}, MigratedInputMapping{"in-8", 7, 1}, ""},
        {"beyond the device", R"("deviceName":"Interface","channelIndex":6,"channelCount":4)",
         MigratedAudioPortLayout{.kind = MigratedAudioPortLayout::Kind::Discrete, .channels = 4}, std::nullopt, range},
        {"seventeen channels", R"("deviceName":"Interface","channelCount":17)", std::nullopt, std::nullopt, range},
        {"zero channels", R"("deviceName":"Interface","channelCount":0)", std::nullopt, std::nullopt, range},
        {"index beyond 16 bits", R"("deviceName":"Interface","channelIndex":65536)", MigratedAudioPortLayout{},
         std::nullopt, range},
        {"text index", R"("deviceName":"Interface","channelIndex":"2")", MigratedAudioPortLayout{}, std::nullopt,
         "invalidLegacyValue: legacy input channel fields must be non-negative integers"},
        {"fractional count", R"("deviceName":"Interface","channelCount":2.0)", std::nullopt, std::nullopt,
         "invalidLegacyValue: legacy input channel fields must be non-negative integers"},
        {"device not a string", R"("deviceName":7)", MigratedAudioPortLayout{}, std::nullopt,
         "invalidLegacyValue: legacy input deviceName must be a string or null"},
        {"output device only", R"("deviceName":"Out")", MigratedAudioPortLayout{}, std::nullopt,
         "deviceWrongDirection: legacy device 'Out' exists only for the opposite direction"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ProjectMigrationDevice> devices = inventory;
        // Present in each case, but only the last one names it: it exists as an output, so it
        // cannot serve as an input.
        devices.push_back(output("out", "Out", 2));
        const Migrated m = migrated(track_with(c.fields), devices);
        const json::Value& mixer_input = m.document.at("tracks")[0].at("mixerInput");
        ASSERT_EQ(mixer_input.at("kind"), "inputPort");
        const std::string port = mixer_input.at("inputPortId");
        // Just the kind and the port id remain, so the device name and channel fields are gone
        // from the document.
        EXPECT_EQ(mixer_input.size(), 2U);
        if (c.layout) {
            EXPECT_EQ(m.result.patch.input_ports.at(port), (MigratedPortDescriptor{.label = "Voice Input", .layout = *c.layout}));
        } else {
            // The track still refers to a port id here, although the patch has no descriptor for
            // it.
            EXPECT_TRUE(m.result.patch.input_ports.empty());
        }
        // These documents set no master output, so this diagnostic comes first in each case.
        std::vector<std::string> expected_diagnostics{
            "missingLegacyEndpoint: legacy master output had no explicit hardware endpoint; logical port remains unmapped"};
        if (c.mapping) {
            // As for outputs, a mapped id is built from the project scope and the track id.
            EXPECT_EQ(port, scoped_input_port_id("project:p", "t"));
            EXPECT_EQ(m.result.patch.inputs.at(port), *c.mapping);
        } else {
            // The prefix differs from that of outputs, so unmapped input and output ports cannot
            // share an id.
            EXPECT_TRUE(port.starts_with("legacy:v2:in:")) << port;
            EXPECT_TRUE(m.result.patch.inputs.empty());
            expected_diagnostics.push_back(c.diagnostic);
        }
        EXPECT_EQ(codes_and_texts(m.result), expected_diagnostics);
    }
}

TEST(DeviceRoutingMigration, FailsOnlyForTheThreeStructuralProblems) {
    // Port ids are derived from track ids, so a missing, empty or repeated id leaves no stable
    // port to create. The repeated "t1" fails although one track is audio and the other an
    // instrument, as both own an audio interface input.
    const struct {
        const char* name;
        std::string document;
        const char* error;
    } cases[] = {
        {"array root", "[]", "project document root must be a JSON object"},
        {"input without id", R"({"tracks":[{"trackKind":"audio","mixerInput":{"kind":"audioInterface"}}]})",
         "v10 audio-interface mixer input track is missing a stable id"},
        {"input with empty id", R"({"tracks":[{"trackKind":"audio","id":"","mixerInput":{"kind":"audioInterface"}}]})",
         "v10 audio-interface mixer input track is missing a stable id"},
        {"one id twice",
         R"({"tracks":[{"trackKind":"audio","id":"t1","mixerInput":{"kind":"audioInterface"}},)"
         R"({"trackKind":"instrument","id":"t1","mixerInput":{"kind":"audioInterface"}}]})",
         "duplicate track identity 't1' cannot own multiple logical input ports"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json::Value document = json::parse(c.document).value();
        const json::Value snapshot = document;
        // The inventory is empty: these errors concern the document itself, whereas a missing
        // device would only give a diagnostic.
        const auto result = migrate_raw(document, snapshot, {});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
    }
}

} // namespace
} // namespace korvanel::persistence
