// Hand-written documents of format versions 1, 2, 10 and 14 decode to the
// expected envelope: the migrated project, the device routing patch with port
// ids computed independently, and the diagnostics in their order.

#include "korvanel/persistence/project_document_codec.hpp"

#include "independent_port_ids.hpp"

#include "daw/core/json_parse.hpp"

#include <gtest/gtest.h>

#include <map>

namespace korvanel::persistence {
namespace {

using namespace korvanel::project;
using testing::fixture_bytes;
using testing::independent_port_ids;

// {"key":value,...} with the members in byte order of their keys, the values
// given as JSON text.
std::string object_text(const std::map<std::string, std::string>& members) {
    std::string text = "{";
    for (const auto& [key, value] : members) {
        // More than the opening brace means that a member was already written, so a comma is due.
        if (text.size() > 1) text += ",";
        text += "\"" + key + "\":" + value;
    }
    return text + "}";
}

// The four sections have a fixed order, while the map arguments sort their own members. Tests can
// therefore list ports in any order, although the computed ids sort differently from the names of
// their variables.
std::string patch_text(const std::map<std::string, std::string>& output_ports,
                       const std::map<std::string, std::string>& input_ports,
                       const std::map<std::string, std::string>& outputs,
                       const std::map<std::string, std::string>& inputs) {
    return "{\"outputPorts\":" + object_text(output_ports) + ",\"inputPorts\":" + object_text(input_ports) +
           ",\"outputs\":" + object_text(outputs) + ",\"inputs\":" + object_text(inputs) + "}";
}

// The layout is JSON text such as the two constants below. The label is put in quotes without
// escaping, so it must not contain quotes or backslashes.
std::string port(std::string_view label, std::string_view layout) {
    return std::string("{\"label\":\"") + std::string(label) + "\",\"layout\":" + std::string(layout) + "}";
}

constexpr std::string_view stereo = R"({"kind":"stereo"})";
constexpr std::string_view mono = R"({"kind":"mono"})";

// Uses EXPECT because the ASSERT macros return without a value and do not compile in a function
// that returns one.
std::vector<ProjectMigrationDevice> inventory_from(std::string_view text) {
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed.has_value());
    auto devices = json::read<std::vector<ProjectMigrationDevice>>(*parsed, {});
    EXPECT_TRUE(devices.has_value()) << devices.error().message;
    return devices.value_or(std::vector<ProjectMigrationDevice>{});
}

// A failed decode is recorded as a test failure and gives an empty envelope, so the caller goes on
// and its own checks fail too.
ProjectLoadEnvelope decoded(std::string_view fixture, std::span<const ProjectMigrationDevice> inventory = {}) {
    auto envelope = decode(fixture_bytes(fixture), inventory);
    EXPECT_TRUE(envelope.has_value()) << envelope.error();
    return envelope ? std::move(*envelope) : ProjectLoadEnvelope{};
}

// For audio and instrument tracks only: std::get throws on a MIDI track. The result refers into
// the track and must not outlive it.
const std::optional<MixerInput>& input_of(const Track& track) {
    if (const auto* audio = std::get_if<AudioTrack>(&track)) return audio->mixer_input;
    return std::get<InstrumentTrack>(track).mixer_input;
}

TEST(ProjectDocumentGolden, VersionOneWithoutIdGetsAContentIdentityAndAnUnmappedMaster) {
    // The ids come back in the order of the keys asked for. The long key of the master holds the
    // layout and the state of each old value, here a device that is present but null and an
    // endpoint that is missing.
    const auto ids = independent_port_ids(
        "v1_untyped_tracks.korvanel",
        {R"(["identity"])",
         R"(["v2","out","__master__",{"kind":"stereo"},{"state":"present","value":null},{"state":"missing"}])"});
    EXPECT_TRUE(ids[0].starts_with("raw:")) << ids[0];
    const std::string& master = ids[1];

    const ProjectLoadEnvelope envelope = decoded("v1_untyped_tracks.korvanel");
    // The master port exists, but the empty outputs section shows that no device is assigned to
    // it.
    EXPECT_EQ(json::to_compact_json(envelope.device_routing_patch), patch_text({{master, port("Main", stereo)}}, {}, {}, {}));
    EXPECT_EQ(json::to_compact_json(envelope.diagnostics),
              R"([{"code":"missingLegacyEndpoint","scope":"output","ownerId":"__master__","portId":")" + master +
                  R"(","message":"legacy master output had no explicit hardware endpoint; logical port remains unmapped"}])");

    const Project& project = envelope.project;
    EXPECT_EQ(project.extras.format_version, 14U);
    ASSERT_EQ(project.model.tracks.size(), 2U);
    EXPECT_TRUE(std::holds_alternative<MidiTrack>(project.model.tracks[0]));
    ASSERT_EQ(project.model.arrangements.size(), 1U);
    EXPECT_EQ(project.model.arrangements[0].clips_by_track[0].midi_clips[0].id, "c1");
    // The project names only the logical port id; hardware appears nowhere but in the routing
    // patch.
    EXPECT_EQ(project.model.mixer_routing.outputs, (std::map<std::string, std::string>{{"__master__", master}}));
}

TEST(ProjectDocumentGolden, VersionTwoRepairsClipsAndMapsTheMasterToThePresentDevice) {
    // Ports that get a device in these tests have the short key with just direction and owner.
    // Ports left unmapped have the long key with their old values. The v1 and v2 in the keys are
    // thus not the format version of the document.
    const auto ids = independent_port_ids("v2_legacy_clips.korvanel", {R"(["v1","out","__master__"])"});
    const std::string& master = ids[0];
    const auto inventory = inventory_from(R"([{"id":"desk-1","name":"Desk","direction":"output","maxChannels":2}])");

    const ProjectLoadEnvelope envelope = decoded("v2_legacy_clips.korvanel", inventory);
    // The device has two channels, so the stereo pair 0 and 1 just fits and the master is mapped.
    EXPECT_EQ(json::to_compact_json(envelope.device_routing_patch),
              patch_text({{master, port("Master", stereo)}}, {},
                         {{master, R"({"kind":"explicit","deviceId":"desk-1","endpoint":{"kind":"stereo","left":0,"right":1}})"}},
                         {}));
    EXPECT_TRUE(envelope.diagnostics.empty());

    const ProjectModel& model = envelope.project.model;
    EXPECT_TRUE(std::holds_alternative<MidiTrack>(model.tracks[0])) << "a track without a kind is a MIDI track";
    EXPECT_TRUE(std::holds_alternative<AudioTrack>(model.tracks[1])) << "a written kind is kept";
    const auto& entries = model.arrangements.at(0).clips_by_track;
    ASSERT_EQ(entries.size(), 2U);
    // The count is checked before the id, so a clip that was left behind or doubled fails the
    // test.
    ASSERT_EQ(entries[0].midi_clips.size(), 1U);
    EXPECT_EQ(entries[0].midi_clips[0].id, "kept");
    ASSERT_EQ(entries[1].midi_clips.size(), 1U);
    EXPECT_EQ(entries[1].midi_clips[0].id, "moved");
    EXPECT_EQ(model.mixer_routing.outputs.at("__master__"), master);
}

TEST(ProjectDocumentGolden, VersionTenHardwareRoutingBecomesLogicalPorts) {
    // The seven keys are in the order in which the names below pick them up by index. The short
    // keys belong to the ports that get mapped: the master, the output of a1 and the input of a1.
    const auto ids = independent_port_ids(
        "v10_hardware_routing.korvanel",
        {R"(["v1","out","__master__"])", R"(["v1","out","a1"])",
         R"(["v2","out","bus-f",{"kind":"stereo"},{"state":"present","value":"Studio Out"},)"
         R"({"state":"present","value":{"kind":"stereo","left":4,"right":5}}])",
         R"(["v2","out","i1",{"kind":"stereo"},{"state":"present","value":"Studio Out"},)"
         R"({"state":"present","value":{"kind":"quad"}}])",
         R"(["v1","in","a1"])",
         R"(["v2","in","i1",{"state":"invalid"},{"state":"present","value":"Studio In"},)"
         R"({"channelIndex":{"state":"present","value":0},"channelCount":{"state":"present","value":17}}])",
         R"(["v2","in","a2",{"kind":"mono"},{"state":"present","value":null},)"
         R"({"channelIndex":{"state":"present","value":0},"channelCount":{"state":"present","value":1}}])"});
    // The bus with the id bus-f is labelled Drums, hence the name of its port id here.
    const std::string &master = ids[0], &a1_out = ids[1], &drums = ids[2], &i1_out = ids[3], &a1_in = ids[4],
                      &i1_in = ids[5], &a2_in = ids[6];
    // One entry in object form, one in array form.
    const auto inventory = inventory_from(
        R"([{"maxChannels":4,"direction":"output","name":"Studio Out","id":"dev-out","extra":1},["dev-in","Studio In","input",8]])");

    const ProjectLoadEnvelope envelope = decoded("v10_hardware_routing.korvanel", inventory);
    // Four output ports exist but only two are mapped. Drums asks for channels 4 and 5 of a device
    // that has 0 to 3, and the endpoint kind quad of i1 is not supported. The input of a1 takes
    // channels 2 and 3 of eight. The input of i1 asks for 17 channels and gets neither a port nor
    // a mapping, while a2 keeps an unmapped port.
    EXPECT_EQ(json::to_compact_json(envelope.device_routing_patch),
              patch_text({{master, port("Master", stereo)}, {a1_out, port("Vocals", stereo)},
                          {drums, port("Drums", stereo)}, {i1_out, port("Synth", stereo)}},
                         {{a1_in, port("Vocals Input", stereo)}, {a2_in, port("Room Input", mono)}},
                         {{master, R"({"kind":"explicit","deviceId":"dev-out","endpoint":{"kind":"stereo","left":0,"right":1}})"},
                          {a1_out, R"({"kind":"explicit","deviceId":"dev-out","endpoint":{"kind":"mono","channel":2}})"}},
                         {{a1_in, R"({"deviceId":"dev-in","channelIndex":2,"channelCount":2})"}}));

    // Outputs come first, then inputs, then the project. Inputs follow the order of the tracks,
    // not of the ids, so i1 stands before a2. Entries for ghost and m1 have no portId, because no
    // port was made for them.
    const std::string expected_diagnostics =
        R"([{"code":"endpointOutOfRange","scope":"output","ownerId":"bus-f","portId":")" + drums +
        R"(","message":"legacy output endpoint exceeds the resolved device channel capability"},)"
        R"({"code":"unsupportedMixerOwner","scope":"output","ownerId":"ghost",)"
        R"("message":"legacy hardware output owner is stale or does not produce audio"},)"
        R"({"code":"invalidLegacyValue","scope":"output","ownerId":"i1","portId":")" + i1_out +
        R"(","message":"legacy output endpoint kind is missing or unsupported"},)"
        R"({"code":"endpointOutOfRange","scope":"input","ownerId":"i1","portId":")" + i1_in +
        R"(","message":"legacy input channel range is invalid or exceeds the resolved device capability"},)"
        R"({"code":"unsupportedMixerOwner","scope":"input","ownerId":"m1",)"
        R"("message":"legacy mixer input belongs to a track that has no audio input bus"},)"
        R"({"code":"systemDefaultNotMapped","scope":"input","ownerId":"a2","portId":")" + a2_in +
        R"(","message":"legacy system-default device selection is intentionally left unmapped"},)"
        R"({"code":"invalidAraArchive","scope":"project","ownerId":"ara-1","message":"ARA document archive has an )"
        R"(invalid v1 structure; it was preserved opaquely and runtime restore will be skipped"}])";
    EXPECT_EQ(json::to_compact_json(envelope.diagnostics), expected_diagnostics);

    const ProjectModel& model = envelope.project.model;
    // The stale owner ghost is gone from the routing, while bus-f and i1 keep their port ids
    // although no device is assigned.
    EXPECT_EQ(model.mixer_routing.outputs, (std::map<std::string, std::string>{
                                               {"__master__", master}, {"a1", a1_out}, {"bus-f", drums}, {"i1", i1_out}}));
    EXPECT_EQ(input_of(model.tracks[0]), MixerInput(InputPortInput{a1_in}));
    // The track still refers to its computed port id, though the patch lists no such input port.
    EXPECT_EQ(input_of(model.tracks[1]), MixerInput(InputPortInput{i1_in}));
    EXPECT_TRUE(std::holds_alternative<MidiTrack>(model.tracks[2]));
    EXPECT_EQ(input_of(model.tracks[3]), MixerInput(InputPortInput{a2_in}));
    // The archive without a digest is kept as it was.
    const auto& archive = envelope.project.extras.ara_extension_bindings.at(0).document_archive;
    // Tests that the optional is filled before looking inside, and stops here on failure because
    // the std::get below would throw.
    ASSERT_TRUE(archive && std::holds_alternative<json::Value>(*archive));
    EXPECT_EQ(std::get<json::Value>(*archive).at("dataBase64"), "YWJj");

    // The same document and inventory always give the same ids.
    EXPECT_EQ(json::to_compact_json(decoded("v10_hardware_routing.korvanel", inventory)), json::to_compact_json(envelope));
}

TEST(ProjectDocumentGolden, VersionFourteenIsReadAsItIsAndSavesBackTheSame) {
    const ProjectLoadEnvelope envelope = decoded("v14_current.korvanel");
    // The project part of the expected text comes from the envelope itself, so this line checks
    // only the wrapper: an empty patch and no diagnostics. The project is checked by the lines
    // after it.
    EXPECT_EQ(json::to_compact_json(envelope),
              R"({"project":)" + json::to_compact_json(envelope.project) +
                  R"(,"deviceRoutingPatch":{"outputPorts":{},"inputPorts":{},"outputs":{},"inputs":{}},"diagnostics":[]})");
    const ProjectModel& model = envelope.project.model;
    EXPECT_EQ(envelope.project.extras.id, "p14");
    // The port id is taken over as written, even though the patch that comes with it is empty.
    EXPECT_EQ(model.mixer_routing.outputs, (std::map<std::string, std::string>{{"__master__", "main-out"}}));
    EXPECT_EQ(input_of(model.tracks[0]), MixerInput(InputPortInput{"mic-1"}));

    auto bytes = encode(envelope.project);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(bytes->back(), '}');
    auto again = decode(*bytes, {});
    ASSERT_TRUE(again.has_value()) << again.error();
    // Equal projects show that saving loses nothing the model holds. The second encode must then
    // give the same bytes, so loading and saving again does not change a file. The fixture itself
    // may be formatted differently, as its bytes are not compared.
    EXPECT_EQ(again->project, envelope.project);
    EXPECT_EQ(encode(again->project).value(), *bytes);
}

} // namespace
} // namespace korvanel::persistence
