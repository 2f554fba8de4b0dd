/*
 * These tests pin down the lookup rules of the tables that connect logical ports to device
 * channels. Input bindings are resolved from a port id to a contiguous channel range, which then
 * yields a ring key and a stream-width check. Device records are filed by id and direction, and
 * the allowlist decides which input channels and output endpoints may be used. The final test
 * covers a mapping with separate lookups for outputs and inputs. Each test builds its own tables,
 * so no state passes between tests and their order does not matter.
 */
#include <gtest/gtest.h>

#include "daw/audio_graph/audio_device_inventory.hpp"
#include "daw/audio_graph/device_endpoint_allowlist.hpp"
#include "daw/audio_graph/device_routing_mapping.hpp"
#include "daw/audio_graph/input_port_table.hpp"

namespace daw::audio_graph {
namespace {

using audio_device::AudioDeviceDirection;
using audio_device::AudioDeviceId;
using audio_device::AudioDeviceInfo;
using core::InputPortId;

// The id goes inside the binding, separately from the key the caller files it under, which lets a
// test make the two disagree. The device is fixed to "card", and later assertions rely on that.
InputPortBinding binding(const std::string& id, InputPortLayout layout, PhysicalInputEndpoint endpoint) {
    return {{InputPortId{id}, "label " + id, layout}, AudioDeviceId{"card"}, endpoint};
}

constexpr InputPortLayout kMono{InputPortLayoutKind::Mono, 0};
constexpr InputPortLayout kStereo{InputPortLayoutKind::Stereo, 0};
constexpr InputPortLayout discrete(std::uint16_t n) { return {InputPortLayoutKind::Discrete, n}; }

TEST(InputPortTable, ResolvesOnlyContiguousRangesThatMatchTheirLayout) {
    struct Case {
        const char* name;
        InputPortLayout layout;
        PhysicalInputEndpoint endpoint;
        // Holds the first channel and the channel count, not first and last; nullopt means the
        // port must not resolve.
        std::optional<std::pair<std::uint16_t, std::uint16_t>> expected;
    };
    using Range = std::pair<std::uint16_t, std::uint16_t>;
    // Discrete endpoints are written count first, so DiscreteInput{16, 8} gives Range{8, 16}. The
    // high-numbered rows guard 16-bit arithmetic: 65535 + 1 wraps to 0 and would make {65535, 0}
    // look adjacent, while {65534, 65535} is adjacent but its exclusive end, 65536, does not fit.
    // Likewise 65530 + 8 is 65538. The 17-channel row agrees with its layout and is still refused,
    // whereas 16 is accepted.
    const Case cases[] = {
        {"mono", kMono, MonoInput{3}, Range{3, 1}},
        {"stereo pair", kStereo, StereoInput{4, 5}, Range{4, 2}},
        {"stereo gap", kStereo, StereoInput{4, 6}, std::nullopt},
        {"stereo reversed", kStereo, StereoInput{5, 4}, std::nullopt},
        {"stereo at the top", kStereo, StereoInput{65535, 0}, std::nullopt},
        {"stereo ending at the top", kStereo, StereoInput{65534, 65535}, std::nullopt},
        {"discrete 16", discrete(16), DiscreteInput{16, 8}, Range{8, 16}},
        {"discrete 17", discrete(17), DiscreteInput{17, 0}, std::nullopt},
        {"discrete of the wrong size", discrete(4), DiscreteInput{3, 0}, std::nullopt},
        {"discrete past 16 bits", discrete(8), DiscreteInput{8, 65530}, std::nullopt},
        {"mono endpoint on a stereo port", kStereo, MonoInput{0}, std::nullopt},
        {"stereo endpoint on a mono port", kMono, StereoInput{0, 1}, std::nullopt},
        {"discrete endpoint on a stereo port", kStereo, DiscreteInput{2, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Key and binding id agree here, so only the layout and endpoint can decide the outcome.
        const InputPortTable table({{InputPortId{"in"}, binding("in", c.layout, c.endpoint)}});
        const auto resolved = table.resolve_port(InputPortId{"in"});
        // Presence is compared first and stops the test on a mismatch, so the expected range below
        // is dereferenced only when it exists.
        ASSERT_EQ(resolved.has_value(), c.expected.has_value()) << c.name;
        if (resolved) {
            EXPECT_EQ(resolved->channel_range(), *c.expected) << c.name;
            EXPECT_EQ(resolved->endpoint(), c.endpoint);
            EXPECT_EQ(resolved->device_id().value, "card");
        }
    }
}

TEST(InputPortTable, AMissingPortOrAMismatchedIdResolvesToNone) {
    // The entry is filed under "a" but its binding names "b". Plain resolve goes by the key alone
    // and finds it, while resolve_port also requires the two ids to agree and so gives nothing for
    // either name.
    const InputPortTable table({{InputPortId{"a"}, binding("b", kMono, MonoInput{0})}});
    EXPECT_NE(table.resolve(InputPortId{"a"}), nullptr);
    EXPECT_FALSE(table.resolve_port(InputPortId{"a"}));
    EXPECT_EQ(table.resolve(InputPortId{"b"}), nullptr);
    EXPECT_FALSE(table.resolve_port(InputPortId{"b"}));
}

TEST(ResolvedInputPort, MakesItsRingKeyAndChecksTheStreamWidth) {
    const InputPortTable table({{InputPortId{"m"}, binding("m", kMono, MonoInput{3})},
                                {InputPortId{"s0"}, binding("s0", kStereo, StereoInput{0, 1})},
                                {InputPortId{"s1"}, binding("s1", kStereo, StereoInput{1, 2})}});
    const auto mono = table.resolve_port(InputPortId{"m"});
    ASSERT_TRUE(mono);
    EXPECT_EQ(mono->to_input_ring_key(), (audio_device::InputRingKey{AudioDeviceId{"card"}, 3, 1}));
    // The width must reach the end of the range, not merely its size: s0 ends at 0 + 2 = 2 and
    // fits two channels, but s1 ends at 1 + 2 = 3 and needs three.
    EXPECT_TRUE(table.resolve_port(InputPortId{"s0"})->fits_native_channels(2));
    EXPECT_FALSE(table.resolve_port(InputPortId{"s1"})->fits_native_channels(2));
    EXPECT_TRUE(table.resolve_port(InputPortId{"s1"})->fits_native_channels(3));
}

AudioDeviceInfo device(std::string id, std::uint16_t channels, AudioDeviceDirection direction) {
    AudioDeviceInfo info;
    info.id = AudioDeviceId{std::move(id)};
    info.name = "ignored";
    info.max_channels = channels;
    info.direction = direction;
    return info;
}

TEST(AudioDeviceInventory, FilesRecordsByTheirOwnDirectionAndKeepsTheLater) {
    // Id "a" occurs as both output and input, so the two directions must be stored apart. Its
    // second output record replaces the 2 channels with 6 and leaves the input's 4 untouched.
    const AudioDeviceInfo records[] = {device("a", 2, AudioDeviceDirection::Output),
                                       device("mic", 1, AudioDeviceDirection::Input), // in the output list
                                       device("a", 6, AudioDeviceDirection::Output),
                                       device("a", 4, AudioDeviceDirection::Input)};
    const AudioDeviceInventory inventory(records);
    ASSERT_NE(inventory.output(AudioDeviceId{"a"}), nullptr);
    EXPECT_EQ(inventory.output(AudioDeviceId{"a"})->max_channels, 6);
    EXPECT_EQ(inventory.input(AudioDeviceId{"a"})->max_channels, 4);
    EXPECT_EQ(inventory.input(AudioDeviceId{"mic"})->direction, AudioDeviceDirection::Input);
    EXPECT_EQ(inventory.output(AudioDeviceId{"mic"}), nullptr);
    // The two output records for "a" collapse into one entry, and "mic" adds none because its own
    // direction is input.
    EXPECT_EQ(inventory.outputs().size(), 1u);
}

TEST(AudioDeviceInventory, UpsertOutputNeverShrinks) {
    const AudioDeviceInfo records[] = {device("known", 8, AudioDeviceDirection::Output)};
    AudioDeviceInventory inventory(records);
    // An upsert only raises the channel count of a known device: 2 leaves 8 in place, and 10 then
    // lifts it.
    inventory.upsert_output(AudioDeviceId{"known"}, 2);
    EXPECT_EQ(inventory.output(AudioDeviceId{"known"})->max_channels, 8);
    inventory.upsert_output(AudioDeviceId{"known"}, 10);
    EXPECT_EQ(inventory.output(AudioDeviceId{"known"})->max_channels, 10);
    // An unknown id gets a new entry with the given count and the output direction.
    inventory.upsert_output(AudioDeviceId{"new"}, 2);
    EXPECT_EQ(*inventory.output(AudioDeviceId{"new"}),
              (AudioDeviceCapability{AudioDeviceId{"new"}, 2, AudioDeviceDirection::Output}));
}

using audio_api::PhysicalOutputEndpoint;

TEST(DeviceEndpointAllowlist, InputRangesNeedEveryChannelOfAListedDevice) {
    DeviceEndpointAllowlist allow;
    allow.inputs[AudioDeviceId{"card"}] = {0, 1, 2};
    allow.inputs[AudioDeviceId{"none enabled"}] = {};
    allow.inputs[AudioDeviceId{"top"}] = {65534};
    struct Case {
        const char* device;
        std::uint16_t first, count;
        bool enabled;
    };
    // A zero-length range passes for any listed device, even at unlisted channel 7 or with an
    // empty channel set, but fails for an unlisted device. Otherwise every channel must be
    // present: card 2+2 needs channel 3, and top 65534+2 needs 65535, so both fail.
    const Case cases[] = {{"card", 1, 2, true},         {"card", 2, 2, false},       {"card", 0, 3, true},
                          {"card", 7, 0, true},         {"unlisted", 0, 0, false},   {"none enabled", 0, 0, true},
                          {"none enabled", 0, 1, false}, {"top", 65534, 1, true},    {"top", 65534, 2, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(allow.input_range_enabled(AudioDeviceId{c.device}, c.first, c.count), c.enabled)
            << c.device << " " << c.first << "+" << c.count;
    }
}

TEST(DeviceEndpointAllowlist, OutputsMatchTheWholeEndpoint) {
    DeviceEndpointAllowlist allow;
    // Enabling a pair does not enable its members singly, so channel 1 alone is refused below, as
    // is a pair sharing only its first channel.
    allow.outputs[AudioDeviceId{"card"}] = {PhysicalOutputEndpoint::stereo_pair(1, 2),
                                            PhysicalOutputEndpoint::channel(4)};
    allow.outputs[AudioDeviceId{"empty"}] = {};
    EXPECT_TRUE(allow.output_enabled(AudioDeviceId{"card"}, PhysicalOutputEndpoint::stereo_pair(1, 2)));
    EXPECT_TRUE(allow.output_enabled(AudioDeviceId{"card"}, PhysicalOutputEndpoint::channel(4)));
    EXPECT_FALSE(allow.output_enabled(AudioDeviceId{"card"}, PhysicalOutputEndpoint::channel(1)));
    EXPECT_FALSE(allow.output_enabled(AudioDeviceId{"card"}, PhysicalOutputEndpoint::stereo_pair(1, 3)));
    EXPECT_FALSE(allow.output_enabled(AudioDeviceId{"empty"}, PhysicalOutputEndpoint::channel(0)));
    EXPECT_FALSE(allow.output_enabled(AudioDeviceId{"other"}, PhysicalOutputEndpoint::channel(4)));
}

TEST(DeviceRoutingMapping, LooksPortsUpByTheirIds) {
    DeviceRoutingMapping mapping;
    mapping.outputs[core::OutputPortId::main()] = DeviceDefaultOutput{};
    mapping.outputs[core::OutputPortId{"cue"}] = ExplicitOutput{AudioDeviceId{"phones"}, PhysicalOutputEndpoint::stereo_pair(2, 3)};
    mapping.inputs[InputPortId{"mic"}] = InputPortDeviceMapping{AudioDeviceId{"card"}, 3, 1};
    // A null result must end the test here, since the next line dereferences the same lookup.
    ASSERT_NE(mapping.output(core::OutputPortId{"cue"}), nullptr);
    EXPECT_EQ(std::get<ExplicitOutput>(*mapping.output(core::OutputPortId{"cue"})).device_id.value, "phones");
    EXPECT_TRUE(std::holds_alternative<DeviceDefaultOutput>(*mapping.output(core::OutputPortId::main())));
    // Ids must match exactly; "Main" differs from the id that main() supplies, so nothing is
    // found.
    EXPECT_EQ(mapping.output(core::OutputPortId{"Main"}), nullptr);
    EXPECT_EQ(mapping.input(InputPortId{"mic"})->channel_index, 3);
    EXPECT_EQ(mapping.input(InputPortId{"line"}), nullptr);
}

} // namespace
} // namespace daw::audio_graph
