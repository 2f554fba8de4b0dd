/*
 * Runs whole recovery sessions over real autosave files in a scratch folder, with the engine,
 * plug-in host and event sink faked. Beginning a session loads the autosave, silences the engine,
 * probes the plug-in slots and returns the marked project with one reference per failed slot.
 * Commit or abort ends the session, and the last one to end gives the gain back. The fixture's
 * RecoverySessionState links these calls by session id, while the fakes keep what they were told
 * for the tests to check.
 */
#include "korvanel/recovery/recovery_session.hpp"

#include "fake_recovery_services.hpp"

#include "korvanel/persistence/autosave_store.hpp"
#include "korvanel/persistence/fs_recovery_autosaves.hpp"

#include "daw/core/json_parse.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <unistd.h>

namespace korvanel::recovery {
namespace {

using namespace korvanel::recovery::testing;
using project::TrackPlugin;
namespace fs = std::filesystem;

// The class id is the same for each slot, so the fake host tells them apart by path alone. Without
// a third argument the slot has no saved state at all, which is not the same as an empty one.
TrackPlugin slot(std::string id, std::string path, std::optional<std::string> state = std::nullopt) {
    TrackPlugin plugin;
    plugin.id = std::move(id);
    plugin.identifier = PluginIdentifier::vst3(std::move(path), "CID");
    plugin.state_base64 = std::move(state);
    return plugin;
}

// A project autosaved in a scratch folder, with the services a session uses.
class RecoverySessionTest : public ::testing::Test {
protected:
    RecoverySessionTest()
        : folder_(fs::path(::testing::TempDir()) / unique_name()),
          autosaves_([this]() -> std::expected<fs::path, std::string> { return folder_; }) {
        fs::create_directories(folder_);
    }
    ~RecoverySessionTest() override { fs::remove_all(folder_); }

    // The process id keeps test processes running at the same time apart, and the counter does so
    // for fixtures within one process. The first folder of process 1234 ends in 1234-0.
    static std::string unique_name() {
        static std::atomic<int> sequence{0};
        std::string name = "korvanel-recovery-";
        name += std::to_string(::getpid());
        name += '-';
        name += std::to_string(sequence.fetch_add(1));
        return name;
    }

    void autosave(const project::Project& project, std::string_view key = "p1") {
        persistence::FsAutosaveStore store;
        // ASSERT_TRUE needs a function returning void and leaves only this helper: a failed write
        // is reported, but the calling test goes on.
        ASSERT_TRUE(store.write_generation(folder_, key, project, 5, nullptr).has_value());
    }

    // Built anew for each call around the fixture's members. What has to last from begin to commit
    // is kept in state_ and the fakes, not in this object.
    RecoveryServices services() { return {autosaves_, engine_, hosts_, events_}; }

    std::expected<RecoverySession, std::string> begin(std::string_view key = "p1") {
        return begin_recovery_session(state_, services(), key, {});
    }

    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const auto& [name, payload] : events_.events) {
            // Loading and stopped share one event name, so the payload is added to tell them
            // apart; other events are listed by name alone.
            names.push_back(name == "audio:status-changed" ? name + " " + payload : name);
        }
        return names;
    }

    fs::path folder_;
    persistence::FsRecoveryAutosaves autosaves_;
    FakeEngine engine_;
    FakeHostSource hosts_;
    RecordingEvents events_;
    RecoverySessionState state_;
};

// One project with a slot of every kind that fails in its own way.
project::Project damaged_project() {
    // The order of the slots here sets the order of the expected references: tracks first, with an
    // instrument before its MIDI processors, then the master bus, then the return buses.
    auto project = project::Project::new_default();
    project::AudioTrack audio;
    audio.id = "a1";
    // The working slot comes first to show that labels count every slot: the broken one is fx-1,
    // not fx-0.
    audio.effects = {slot("ok", "/p/Comp.vst3"), slot("gone", "/p/Gone.vst3")};

    project::InstrumentTrack missing_instrument;
    missing_instrument.id = "i1";
    // The trailing slash is left out of the label but stays in the path given to the host, and so
    // in its error message.
    missing_instrument.instrument = slot("synth", "/p/Synth.vst3/");
    // A blank name must not be used as the label, which falls back to Synth.vst3.
    missing_instrument.instrument->display_name = "   ";
    // One missing and one working processor behind a missing instrument show that each slot is
    // probed on its own.
    missing_instrument.midi_processors = {slot("arp", "/p/Arp.vst3"), slot("chord", "/p/Chord.vst3")};

    project::InstrumentTrack bad_state;
    bad_state.id = "i2";
    // The first three letters are valid Base64 characters, so decoding stops at the space, offset
    // 3.
    bad_state.instrument = slot("keys", "/p/Keys.vst3", "not base64!!");
    // Decodes without error, yet is expected to be dropped together with the unreadable component
    // state.
    bad_state.instrument->controller_state_base64 = "AQID";
    bad_state.midi_processors = {slot("gate", "/p/Broken.vst3")};

    project::InstrumentTrack no_controller;
    no_controller.id = "i3";
    no_controller.instrument = slot("lead", "/p/Mono.vst3");
    // The state itself is valid, but the plug-in at this path has no controller to take it.
    no_controller.instrument->controller_state_base64 = "AQID";
    no_controller.instrument->display_name = "My Synth";

    project.model.tracks = {audio, missing_instrument, bad_state, no_controller};
    project.model.master_bus.effects = {slot("limiter", "/p/Limiter.vst3")};
    project::BusTrack reverb;
    reverb.id = "r1";
    reverb.role = project::ReturnRole{0};
    reverb.effects = {slot("verb", "/p/Verb.vst3")};
    project.model.return_buses = {reverb};
    project::FolderBusTrack folder;
    folder.id = "f1";
    // The counterpart to the failing slots: a state that restores must come back unchanged.
    folder.effects = {slot("eq", "/p/Eq.vst3", "AQID")};
    project.model.folder_buses = {folder};
    return project;
}

// Gone, Synth and Arp are left out on purpose, so the host answers NotFound for them.
void script_host(FakeHost& host) {
    for (const char* path : {"/p/Comp.vst3", "/p/Chord.vst3", "/p/Keys.vst3", "/p/Eq.vst3"}) host.bundles[path] = Bundle::Healthy;
    host.bundles["/p/Mono.vst3"] = Bundle::NoController;
    host.bundles["/p/Limiter.vst3"] = Bundle::FailsActivation;
    host.bundles["/p/Broken.vst3"] = Bundle::Refused;
    host.refusals["/p/Broken.vst3"] = PluginError{PluginErrorKind::FactoryFailed, "createInstance returned null"};
    host.bundles["/p/Verb.vst3"] = Bundle::Refused;
    host.refusals["/p/Verb.vst3"] = PluginError{PluginErrorKind::InvalidIdentifier, "bad class id"};
}

TEST_F(RecoverySessionTest, BrokenPluginsAreBypassedMutedAndReported) {
    autosave(damaged_project());
    script_host(*hosts_.host);
    const auto session = begin();
    ASSERT_TRUE(session.has_value()) << session.error();

    struct Expected {
        const char* instance;
        const char* owner;
        const char* label;
        BrokenPluginFailureKind kind;
        const char* message;
    };
    // The failure kind is the session's own classification, while the message keeps the host's
    // wording: InvalidIdentifier is reported as ClassIdMismatch, and both kinds of lost state as
    // Other.
    const Expected expected[] = {
        {"gone", "a1", "fx-1: Gone.vst3", BrokenPluginFailureKind::NotFound, "NotFound: no bundle at /p/Gone.vst3"},
        {"synth", "i1", "instrument: Synth.vst3", BrokenPluginFailureKind::NotFound, "NotFound: no bundle at /p/Synth.vst3/"},
        {"arp", "i1", "midi-fx-0: Arp.vst3", BrokenPluginFailureKind::NotFound, "NotFound: no bundle at /p/Arp.vst3"},
        {"keys", "i2", "instrument: Keys.vst3", BrokenPluginFailureKind::Other,
         "plugin state chunk is invalid base64: invalid character at offset 3"},
        {"gate", "i2", "midi-fx-0: Broken.vst3", BrokenPluginFailureKind::FactoryFailed,
         "FactoryFailed: createInstance returned null"},
        {"lead", "i3", "instrument: My Synth", BrokenPluginFailureKind::Other,
         "plugin state bundle restore failed: StateFailed: set controller state: no controller"},
        {"limiter", "__master__", "master-fx-0: Limiter.vst3", BrokenPluginFailureKind::ActivateFailed,
         "ActivateFailed: setActive refused"},
        {"verb", "r1", "return-fx-0: Verb.vst3", BrokenPluginFailureKind::ClassIdMismatch, "InvalidIdentifier: bad class id"},
    };
    // Must stop the test on a mismatch, because the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(session->broken_plugins.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& ref = session->broken_plugins[i];
        EXPECT_EQ(ref.instance_id, expected[i].instance);
        EXPECT_EQ(ref.track_id, expected[i].owner);
        EXPECT_EQ(ref.display_label, expected[i].label);
        EXPECT_EQ(ref.failure_kind, expected[i].kind) << ref.instance_id;
        EXPECT_EQ(ref.message, expected[i].message);
    }

    // The repair marks in the returned project.
    const auto& model = session->load.project.model;
    const auto& audio = std::get<project::AudioTrack>(model.tracks[0]);
    EXPECT_TRUE(audio.mute);
    EXPECT_FALSE(audio.effects[0].bypassed);
    EXPECT_TRUE(audio.effects[1].bypassed);
    const auto& i1 = std::get<project::InstrumentTrack>(model.tracks[1]);
    EXPECT_TRUE(i1.mute) << "a broken instrument mutes its track";
    EXPECT_TRUE(i1.instrument->bypassed);
    EXPECT_TRUE(i1.midi_processors[0].bypassed);
    EXPECT_FALSE(i1.midi_processors[1].bypassed);
    const auto& i2 = std::get<project::InstrumentTrack>(model.tracks[2]);
    // The mute comes from the refused gate processor, not from the instrument, which only lost its
    // state.
    EXPECT_TRUE(i2.mute) << "a failing MIDI processor mutes its track";
    EXPECT_FALSE(i2.instrument->bypassed) << "a slot that lost its state keeps running";
    EXPECT_EQ(i2.instrument->state_base64, std::nullopt);
    EXPECT_EQ(i2.instrument->controller_state_base64, std::nullopt);
    const auto& i3 = std::get<project::InstrumentTrack>(model.tracks[3]);
    // Losing controller state alone neither mutes the track nor bypasses the slot, unlike a
    // plug-in that cannot be created or activated.
    EXPECT_FALSE(i3.mute);
    EXPECT_FALSE(i3.instrument->bypassed);
    EXPECT_EQ(i3.instrument->controller_state_base64, std::nullopt);
    // Buses follow the same rule as tracks: the limiter and the reverb failed, so their buses are
    // muted, while the folder bus with its working effect is not.
    EXPECT_TRUE(model.master_bus.mute);
    EXPECT_TRUE(model.return_buses[0].mute);
    EXPECT_FALSE(model.folder_buses[0].mute);
    EXPECT_EQ(model.folder_buses[0].effects[0].state_base64, std::optional<std::string>("AQID"));

    // Every instance was torn down; each probe ran at the engine's rate and block.
    EXPECT_EQ(hosts_.host->alive, 0);
    // Without this check the loop would pass on an empty list and prove nothing.
    ASSERT_FALSE(hosts_.host->activations.empty());
    for (const auto& activation : hosts_.host->activations) {
        EXPECT_EQ(activation.sample_rate, 44100U);
        EXPECT_EQ(activation.block_size, 256U);
    }

    // "loading", then one event per reference with the reference as payload.
    ASSERT_EQ(events_.events.size(), 1 + std::size(expected));
    EXPECT_EQ(events_.events[0], (std::pair<std::string, std::string>{"audio:status-changed", R"({"status":"loading"})"}));
    EXPECT_EQ(events_.events[1].first, "recovery:plugin-failed");
    // The kind is written as notFound in its own field, while the message text keeps the spelling
    // NotFound.
    EXPECT_EQ(events_.events[1].second,
              R"({"instanceId":"gone","trackId":"a1","identifier":{"format":"vst3","path":"/p/Gone.vst3","classId":"CID"},)"
              R"("displayLabel":"fx-1: Gone.vst3","failureKind":"notFound","message":"NotFound: no bundle at /p/Gone.vst3"})");

    // Silent while the session is open; the user's gain comes back at its end.
    EXPECT_EQ(engine_.gain, 0.0F);
    EXPECT_EQ(engine_.clock, AudioClockState::Loading);
    ASSERT_TRUE(commit_recovery(state_, services(), session->session_id).has_value());
    // Exactly two gains: silence at the beginning and the user's 0.7 at the end, with nothing sent
    // in between while the slots were probed.
    EXPECT_EQ(engine_.gains_sent, (std::vector<float>{0.0F, 0.7F}));
    // The clock was Playing before the session, but a committed session leaves it stopped instead
    // of resuming.
    EXPECT_EQ(engine_.clock, AudioClockState::Stopped);
    EXPECT_EQ(event_names().back(), R"(audio:status-changed {"status":"stopped"})");
    // Ending a session forgets its id, so a second commit is an error and does not restore the
    // gain again.
    EXPECT_EQ(commit_recovery(state_, services(), session->session_id).error(),
              "session " + session->session_id + " not found");
}

TEST_F(RecoverySessionTest, SessionAnswerHasItsIdLoadAndReferences) {
    auto project = project::Project::new_default();
    project.model.name = "Recovered";
    autosave(project);
    const auto session = begin();
    ASSERT_TRUE(session.has_value()) << session.error();
    const std::string& id = session->session_id;
    // A UUID in text form is 32 hexadecimal digits and 4 hyphens. Index 14 holds the version digit
    // and index 19 the variant digit.
    ASSERT_EQ(id.size(), 36U);
    EXPECT_EQ(id[14], '4') << "a version-4 UUID";
    // The variant's top two bits are 10, which leaves 8, 9, a and b as possible digits.
    EXPECT_TRUE(id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b');
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
    EXPECT_EQ(session->broken_plugins, std::vector<BrokenPluginRef>{});
    EXPECT_EQ(event_names(), std::vector<std::string>{R"(audio:status-changed {"status":"loading"})"});

    std::string json;
    auto writer = daw::core::json::JsonWriter::compact(json);
    writer.value(*session);
    const auto parsed = daw::core::json::parse(json);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ((*parsed)["sessionId"], id);
    EXPECT_EQ((*parsed)["load"]["project"]["name"], "Recovered");
    EXPECT_TRUE((*parsed)["brokenPlugins"].is_array());
    // Parsing does not show the order of members, so the raw text is searched to check that
    // sessionId is written first.
    EXPECT_EQ(json.find(R"({"sessionId":)"), 0U);
}

// Beginning fails after the engine was silenced: the gain and clock it found
// come back, and no session is left behind.
TEST_F(RecoverySessionTest, FailedBeginRestoresTheEngine) {
    autosave(project::Project::new_default());
    // Makes shared_host fail, which happens after the autosave was loaded and the engine silenced.
    hosts_.failure = "host state poisoned";
    const auto session = begin();
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error(), "host state poisoned");
    EXPECT_EQ(engine_.gain, 0.7F);
    // A failed begin puts back the clock state it found, whereas a session that was opened and
    // then ended leaves Stopped.
    EXPECT_EQ(engine_.clock, AudioClockState::Playing);
    EXPECT_EQ(state_.open_sessions(), 0U);
    EXPECT_EQ(event_names(), (std::vector<std::string>{R"(audio:status-changed {"status":"loading"})",
                                                       R"(audio:status-changed {"status":"stopped"})"}));

    // Load errors come before the engine is touched.
    engine_.gains_sent.clear();
    events_.events.clear();
    // The host failure is still set, so getting the autosave error instead also shows that loading
    // comes before asking for the host.
    EXPECT_EQ(begin("other").error(), "autosave not found for other");
    EXPECT_EQ(engine_.gains_sent, std::vector<float>{});
    EXPECT_EQ(events_.events.size(), 0U);
}

// With two sessions open, the engine stays silent until the last one ends.
TEST_F(RecoverySessionTest, OverlappingSessionsKeepTheEngineSilentUntilTheLastEnds) {
    autosave(project::Project::new_default(), "a");
    autosave(project::Project::new_default(), "b");
    const auto first = begin("a");
    // Begins while the gain is already 0.0. That value must not be taken for the user's gain,
    // which the 0.7 expected at the end confirms.
    const auto second = begin("b");
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_NE(first->session_id, second->session_id);

    ASSERT_TRUE(commit_recovery(state_, services(), first->session_id).has_value());
    EXPECT_EQ(engine_.gain, 0.0F);
    EXPECT_EQ(engine_.clock, AudioClockState::Loading);
    // One session is committed and the other aborted, so the restore depends on being the last to
    // end and not on how a session ends.
    ASSERT_TRUE(abort_recovery(state_, services(), second->session_id, false).has_value());
    EXPECT_EQ(engine_.gain, 0.7F);
    EXPECT_EQ(engine_.clock, AudioClockState::Stopped);
    EXPECT_EQ(abort_recovery(state_, services(), second->session_id, false).error(),
              "session " + second->session_id + " not found");
}

TEST_F(RecoverySessionTest, WithoutAnEngineProbesRunAtDefaultsAndNoGainIsSent) {
    engine_.running = false;
    auto project = project::Project::new_default();
    project.model.master_bus.effects = {slot("eq", "/p/Eq.vst3")};
    autosave(project);
    hosts_.host->bundles["/p/Eq.vst3"] = Bundle::Healthy;
    const auto session = begin();
    ASSERT_TRUE(session.has_value()) << session.error();
    ASSERT_EQ(hosts_.host->activations.size(), 1U);
    // With no device configuration to read, the probe falls back to 48000 Hz and blocks of 512
    // frames.
    EXPECT_EQ(hosts_.host->activations[0].sample_rate, 48000U);
    EXPECT_EQ(hosts_.host->activations[0].block_size, 512U);
    // Ending still succeeds when no gain was captured; there is just nothing to give back.
    ASSERT_TRUE(commit_recovery(state_, services(), session->session_id).has_value());
    EXPECT_EQ(engine_.gains_sent, std::vector<float>{});
}

TEST_F(RecoverySessionTest, AbortingWithDiscardAndConfirmingDeleteTheAutosaves) {
    autosave(project::Project::new_default(), "a");
    autosave(project::Project::new_default(), "b");
    const auto kept = begin("a");
    ASSERT_TRUE(kept.has_value());
    ASSERT_TRUE(abort_recovery(state_, services(), kept->session_id, false).has_value());
    // Aborting without discard keeps the single generation written above, which the next begin
    // with the same key needs.
    EXPECT_EQ(persistence::generation_paths(folder_, "a")->size(), 1U);

    const auto discarded = begin("a");
    ASSERT_TRUE(abort_recovery(state_, services(), discarded->session_id, true).has_value());
    EXPECT_EQ(persistence::generation_paths(folder_, "a")->size(), 0U);

    // Works on a key alone and needs no open session: b was never begun, yet its autosave is
    // deleted.
    ASSERT_TRUE(confirm_recovery_completed(autosaves_, "b").has_value());
    EXPECT_EQ(persistence::generation_paths(folder_, "b")->size(), 0U);

    // A folder that cannot be resolved must fail the confirmation, with the resolver's text passed
    // on unchanged.
    persistence::FsRecoveryAutosaves unresolved([]() -> std::expected<fs::path, std::string> {
        return std::unexpected(std::string("resolve app data dir: no home"));
    });
    EXPECT_EQ(confirm_recovery_completed(unresolved, "b").error(), "resolve app data dir: no home");
}

} // namespace
} // namespace korvanel::recovery
