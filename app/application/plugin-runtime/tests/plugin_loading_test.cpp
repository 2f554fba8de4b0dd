/*
 * Checks the steps that bring a plugin up and find it again later: splitting its id text, decoding
 * and restoring saved state, building an instrument node, and locating the slot of an instance.
 * The loading tests queue a fake plugin in FakeHost, call load(), and read the probe they kept
 * from prepare(). The probe is shared with the plugin, so it still tells what happened after a
 * failed load has destroyed the instance. The target tests need no host and work on a hand-filled
 * instance map.
 */
#include "korvanel/plugin_runtime/plugin_id_text.hpp"
#include "korvanel/plugin_runtime/plugin_instrument_load.hpp"
#include "korvanel/plugin_runtime/plugin_state_restore.hpp"
#include "korvanel/plugin_runtime/plugin_target.hpp"
#include "korvanel/plugin_runtime/to_audio_error.hpp"

#include "daw/plugin_api/testing/fake_plugin.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace korvanel::plugin_runtime;
using daw::audio_api::AudioError;
using daw::plugin_api::PluginError;
using daw::plugin_api::PluginErrorKind;
using daw::plugin_api::testing::FakePlugin;
using daw::plugin_api::testing::FakePluginProbe;
using daw::plugin_host::PluginControlTarget;
using SlotKind = PluginControlTarget::SlotKind;

StateBytes bytes(std::initializer_list<std::uint8_t> values) { return StateBytes(values); }

TEST(PluginIdText, SplitsAtTheLastBar) {
    // The last bar counts because a path may contain bars itself: "a|b|c" is path "a|b" with class
    // "c". Text without a bar becomes a path with an empty class, the same result as for a bar at
    // the very end.
    const struct {
        std::string_view text, path, class_id;
    } cases[] = {{"a|b|c", "a|b", "c"}, {"/p/A.vst3|0123ABCD", "/p/A.vst3", "0123ABCD"}, {"/p/A.vst3", "/p/A.vst3", ""},
                 {"/p/A.vst3|", "/p/A.vst3", ""}, {"|C", "", "C"}};
    for (const auto& c : cases) {
        EXPECT_EQ(parse_plugin_id_to_identifier(c.text), PluginIdentifier::vst3(std::string(c.path), std::string(c.class_id)))
            << c.text;
    }
}

TEST(PluginStateDecode, EmptyMeansNoStateAndBadBase64IsRefusedWithTheField) {
    // A missing field and an empty one both decode to no state, not to a state of zero bytes. The
    // difference matters to the restore, which acts on a state that is present.
    EXPECT_EQ(decode_optional_plugin_state(std::nullopt, "state_base64").value(), std::optional<StateBytes>());
    EXPECT_EQ(decode_optional_plugin_state("", "state_base64").value(), std::optional<StateBytes>());
    EXPECT_EQ(decode_optional_plugin_state("AAEC", "state_base64").value(), std::optional<StateBytes>(bytes({0, 1, 2})));
    EXPECT_EQ(decode_optional_plugin_state("abc", "state_base64").error(), "invalid plugin state_base64: invalid length 3");
    // Two characters carry 12 bits, of which one byte uses 8. In "QR==" the last four bits come
    // from R and are 0001, so the text is refused at offset 1; "QQ==" encodes the same byte with
    // those bits at zero.
    EXPECT_EQ(decode_optional_plugin_state("QR==", "controller_state_base64").error(),
              "invalid plugin controller_state_base64: non-zero trailing bits at offset 1");
}

TEST(PluginStateRestore, CallsOnlyWhatTheSavedStateNeeds) {
    struct Case {
        const char* what;
        std::optional<StateBytes> component, controller;
        std::uint64_t bundle_calls; // set_state_bundle goes through the counted set_state
        StateBytes component_after, controller_after;
    };
    // A saved component state goes through the bundle call, with or without controller state.
    // Controller state alone takes another way, which leaves the counter at 0 and the component
    // untouched.
    const Case cases[] = {
        {"neither", std::nullopt, std::nullopt, 0, {}, {}},
        {"component only", bytes({1}), std::nullopt, 1, bytes({1}), {}},
        {"both", bytes({1}), bytes({2, 3}), 1, bytes({1}), bytes({2, 3})},
        {"controller only", std::nullopt, bytes({4}), 0, {}, bytes({4})},
    };
    for (const Case& c : cases) {
        FakePlugin plugin({.has_controller = true});
        ASSERT_TRUE(restore_plugin_state_bundle(plugin, c.component, c.controller).has_value()) << c.what;
        EXPECT_EQ(plugin.probe()->state_calls.load(), c.bundle_calls) << c.what;
        const auto bundle = plugin.get_state_bundle();
        EXPECT_EQ(bundle->component_state, c.component_after) << c.what;
        // With a controller the fake reports a controller state even if none was restored, so the
        // expected value is a present but empty one and not std::nullopt.
        EXPECT_EQ(bundle->controller_state, std::optional<StateBytes>(c.controller_after)) << c.what;
    }
    // The instance's own error comes back unchanged.
    FakePlugin no_controller({});
    EXPECT_EQ(restore_plugin_state_bundle(no_controller, std::nullopt, bytes({1})).error(),
              (PluginError{PluginErrorKind::StateFailed, "set controller state: no controller"}));
}

TEST(ToAudioError, ShowsTheKindAndTheMessage) {
    EXPECT_EQ(to_audio_error({PluginErrorKind::ActivateFailed, "no"}).display(), "audio io error: ActivateFailed: no");
    EXPECT_EQ(to_audio_error({PluginErrorKind::NotFound, "gone"}).display(), "audio io error: NotFound: gone");
}

// A host that hands out prepared instances in order and records what it was asked for.
class FakeHost final : public daw::plugin_api::PluginHost {
public:
    std::expected<std::vector<daw::plugin_api::PluginInfo>, PluginError> scan(
        std::span<const std::filesystem::path>, const daw::plugin_api::ScanProgress&) override {
        return std::vector<daw::plugin_api::PluginInfo>{};
    }
    // The request is noted before the queue is looked at, so a refused one is recorded too. An
    // empty queue is how a test gets the NotFound error; otherwise the caller becomes the owner of
    // the front instance.
    std::expected<std::unique_ptr<daw::plugin_api::PluginInstance>, PluginError> instantiate(
        const PluginIdentifier& identifier) override {
        asked.push_back(identifier);
        if (prepared.empty()) return std::unexpected(PluginError{PluginErrorKind::NotFound, "no bundle at " + identifier.path});
        auto next = std::move(prepared.front());
        prepared.pop_front();
        return next;
    }

    std::shared_ptr<FakePluginProbe> prepare(FakePlugin::Options options) {
        auto plugin = FakePlugin::make(std::move(options));
        // Fetched before the move below, after which `plugin` is null.
        auto probe = plugin->probe();
        prepared.push_back(std::move(plugin));
        return probe;
    }

    std::deque<std::unique_ptr<daw::plugin_api::PluginInstance>> prepared;
    std::vector<PluginIdentifier> asked;
};

struct LoadFixture : ::testing::Test {
    // Varies just the saved state; source id, instance id, track, identifier, sample rate, block
    // size and label stay fixed, and the tests compare against these values.
    std::expected<LoadedPluginInstrument, AudioError> load(std::optional<StateBytes> component = std::nullopt,
                                                           std::optional<StateBytes> controller = std::nullopt) {
        return load_plugin_instrument(host, AudioSourceId{77}, "synth-9", "track-9",
                                      PluginIdentifier::vst3("/p/S.vst3", "C"),
                                      std::move(component), std::move(controller), 44100, 512, "plugin");
    }

    FakeHost host;
};

TEST_F(LoadFixture, BuildsTheActivatedNodeForTheAudioThread) {
    const auto probe = host.prepare({.name = "S",
                                     .latency_samples = 64,
                                     .params = {{.id = 7, .name = "Cutoff", .unit = ""}, {.id = 9, .name = "Res", .unit = ""}},
                                     .has_controller = true,
                                     .has_editor = true});
    const auto loaded = load(bytes({1, 2}), bytes({3}));
    // Must hold before the result is dereferenced below; on failure the message shows the loader's
    // error.
    ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
    EXPECT_EQ(host.asked, std::vector<PluginIdentifier>{PluginIdentifier::vst3("/p/S.vst3", "C")});
    EXPECT_EQ(probe->activated_sample_rate.load(), 44100u);
    EXPECT_EQ(probe->activated_max_frames.load(), 512u);
    EXPECT_EQ(probe->state_calls.load(), 1u); // the bundle, before activation
    // The instance is still alive, now owned by the node inside the result.
    EXPECT_EQ(probe->destroy_calls.load(), 0u);
    EXPECT_EQ(loaded->latency_samples, 64u);
    ASSERT_EQ(loaded->params.size(), 2u);
    EXPECT_EQ(loaded->params[1].id, 9u);
    EXPECT_NE(loaded->view_factory, nullptr);
    EXPECT_NE(loaded->gesture_queue, nullptr);
    ASSERT_NE(loaded->param_store, nullptr);
    // One slot per parameter the plugin reports, which is the layout that the parameter polling
    // expects.
    EXPECT_EQ(loaded->param_store->size(), 2u);

    auto& add = loaded->add;
    EXPECT_EQ(add.id, AudioSourceId{77});
    EXPECT_EQ(add.track_ids, std::vector<std::string>{"track-9"});
    EXPECT_EQ(add.node->debug_label(), "plugin");
    // The counter handed back is the node's own, and the node keeps no editor.
    EXPECT_EQ(loaded->panic_counter, add.node->panic_count());
    EXPECT_EQ(add.node->instrument_mut()->detach_view_factory(), nullptr);
    // Read back through the node, which shows that both parts of the saved state reached the
    // instance that will be played.
    const auto state = add.node->instrument_mut()->get_state_bundle();
    EXPECT_EQ(state->component_state, bytes({1, 2}));
    EXPECT_EQ(state->controller_state, std::optional<StateBytes>(bytes({3})));
}

TEST_F(LoadFixture, FailuresLeaveNothingBehind) {
    // Not found: nothing to destroy, nothing sent.
    auto missing = load();
    // The host's error keeps its kind and message and gains the audio error prefix on its way out.
    EXPECT_EQ(missing.error().display(), "audio io error: NotFound: no bundle at /p/S.vst3");

    // Activation fails (the fake refuses a second activation).
    const auto inactive = host.prepare({});
    // Marks the fake as active from outside through the shared probe, before load() tries to
    // activate it.
    inactive->active = true;
    EXPECT_EQ(load().error().display(), "audio io error: ActivateFailed: activate: already active");
    EXPECT_EQ(inactive->destroy_calls.load(), 1u);

    // The saved controller state cannot be restored.
    const auto stateless = host.prepare({.has_controller = false});
    EXPECT_EQ(load(std::nullopt, bytes({1})).error().display(),
              "audio io error: StateFailed: set controller state: no controller");
    // The instance already existed when the restore failed, so it has to be destroyed exactly
    // once.
    EXPECT_EQ(stateless->destroy_calls.load(), 1u);
}

TEST(PluginTarget, WhereEachKindOfInstanceSits) {
    PluginInstanceMap map;
    constexpr AudioSourceId bus{~std::uint64_t{0}};
    constexpr AudioSourceId synth{5000};
    const auto id = [](std::uint64_t v) { return AudioSourceId{v}; };
    {
        auto entries = map.entries();
        (*entries)[synth] = {PluginInstanceKind::Instrument{"t", PluginIdentifier::vst3("/p/S.vst3", "S")}};
        for (std::uint64_t i = 0; i < 4; ++i) {
            (*entries)[id(6000 + i)] = {PluginInstanceKind::InsertEffect{PluginIdentifier::vst3("/p/E.vst3", "E"), bus}};
        }
        (*entries)[id(7000)] = {PluginInstanceKind::MidiProcessor{PluginIdentifier::vst3("/p/M.vst3", "M"), synth}};
        (*entries)[id(7001)] = {PluginInstanceKind::MidiProcessor{PluginIdentifier::vst3("/p/M.vst3", "M"), synth}};
        (*entries)[id(8000)] = {PluginInstanceKind::InsertEffect{PluginIdentifier::vst3("/p/E.vst3", "E"), synth}};
    }
    (*map.effect_chains())[bus] = {id(6000), id(6001), id(6002), id(6003)};
    (*map.midi_processor_chains())[synth] = {id(7001), id(7000)};

    // The slot comes from the position in the chain and not from the id: the MIDI chain is {7001,
    // 7000}, so 7000 sits in slot 1. Instance 8000 has an entry, but its owner has no effect
    // chain, which is a different error from 9000, which has no entry at all. The instance id
    // serves just for the error text.
    const struct {
        std::uint64_t source;
        std::string_view instance_id;
        std::expected<PluginControlTarget, std::string> target;
    } cases[] = {
        {5000, "synth", PluginControlTarget{synth, SlotKind::Instrument, 0}},
        {6003, "fx-3", PluginControlTarget{bus, SlotKind::Effect, 3}},
        {7000, "arp", PluginControlTarget{synth, SlotKind::MidiProcessor, 1}},
        {8000, "lost-fx", std::unexpected("effect not present in chain for instance lost-fx")},
        {9000, "ghost", std::unexpected("plugin not registered: ghost")},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_plugin_target(map, id(c.source), c.instance_id), c.target) << c.instance_id;

    (*map.midi_processor_chains())[synth] = {id(7001)};
    // The entry of 7000 is still there and only the chain has lost it, so the error names the
    // chain and not a missing registration.
    EXPECT_EQ(resolve_plugin_target(map, id(7000), "arp").error(), "MIDI processor not present in chain for instance arp");
}

TEST(PluginTarget, IdentifierCheckComparesPathAndClassByteForByte) {
    PluginInstanceMap map;
    (*map.entries())[AudioSourceId{5000}] = {
        PluginInstanceKind::InsertEffect{PluginIdentifier::vst3("/p/E.vst3", "abcd"), AudioSourceId{1}}};
    // The instance id is the same in each check because it appears in the error text and takes no
    // part in the comparison.
    const auto check = [&](std::uint64_t source, const char* path, const char* class_id) {
        return validate_plugin_runtime_identifier(map, AudioSourceId{source}, "fx", PluginIdentifier::vst3(path, class_id));
    };
    EXPECT_TRUE(check(5000, "/p/E.vst3", "abcd").has_value());
    EXPECT_EQ(check(5000, "/p/E.vst3", "ABCD").error(), "plugin runtime definition changed before state capture: fx");
    EXPECT_EQ(check(5000, "/p/E2.vst3", "abcd").error(), "plugin runtime definition changed before state capture: fx");
    // A source without an entry gets its own error, even though path and class equal those stored
    // for 5000.
    EXPECT_EQ(check(5001, "/p/E.vst3", "abcd").error(), "plugin not registered: fx");
}

} // namespace
