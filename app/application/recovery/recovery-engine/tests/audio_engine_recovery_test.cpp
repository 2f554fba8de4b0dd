// The recovery view of an engine running on the fake back end, alone and
// under a real recovery session.

#include "korvanel/recovery/audio_engine_recovery.hpp"

#include "fake_recovery_services.hpp"

#include "korvanel/audio_engine/testing/fake_engine_start.hpp"
#include "korvanel/persistence/autosave_store.hpp"
#include "korvanel/persistence/fs_recovery_autosaves.hpp"
#include "korvanel/recovery/recovery_session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace korvanel::recovery {
namespace {

namespace fs = std::filesystem;
using audio_engine::AudioEngineState;

// With no engine stored, the getters must answer empty and the setters must return quietly. The
// gain is read again at the end to show that a refused send leaves no remembered value behind.
TEST(AudioEngineRecovery, WithoutAnEngineAnswersNothingAndChangesNothing) {
    AudioEngineState state;
    AudioEngineRecovery engine(state);
    EXPECT_EQ(engine.device_config(), std::nullopt);
    EXPECT_EQ(engine.master_gain(), std::nullopt);
    EXPECT_EQ(engine.clock_state(), std::nullopt);
    engine.set_master_gain(0.0F);
    engine.set_clock_state(AudioClockState::Loading);
    EXPECT_EQ(engine.master_gain(), std::nullopt);
}

TEST(AudioEngineRecovery, ReadsAndChangesTheRunningEngine) {
    AudioEngineState state;
    // The fake back end offers 44,100 Hz and 128 frames, so the configuration read below can be
    // checked against known numbers.
    state.store_engine(audio_engine::testing::start_fake_engine(audio_engine::testing::fake_backend_with_output(44'100, 128), 44'100));
    AudioEngineRecovery engine(state);

    const auto config = engine.device_config();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->sample_rate, 44'100u);
    EXPECT_EQ(config->buffer_frames, 128u) << "the buffer the callback receives";

    EXPECT_EQ(engine.master_gain(), 1.0F) << "unity before any gain was sent";
    engine.set_master_gain(0.25F);
    // 0.25 is exactly representable as a float, so comparing with plain equality is sound here, as
    // it is for the 0.5 further down.
    EXPECT_EQ(engine.master_gain(), 0.25F);

    // Stopped comes last and Loading first, so two neighbouring steps never set the same state and
    // a setter that did nothing would be caught.
    for (AudioClockState clock : {AudioClockState::Loading, AudioClockState::Paused, AudioClockState::Playing,
                                  AudioClockState::Stopped}) {
        engine.set_clock_state(clock);
        EXPECT_EQ(engine.clock_state(), clock);
        // Reads the engine's own clock as well: a getter and setter that were wrong in the same
        // way would still agree with each other.
        EXPECT_EQ(static_cast<int>(state.with_engine([](auto* running) { return running->clock()->state(); })),
                  static_cast<int>(clock));
    }
}

// A mixer command set the master to half; a recovery session mutes it while
// plug-ins are tried and gives the half back when it ends, not unity.
TEST(AudioEngineRecovery, ASessionPutsBackTheGainItFound) {
    // The process id keeps test processes running at the same time out of each other's folders.
    const fs::path folder = fs::path(::testing::TempDir()) / ("korvanel-recovery-engine-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // The session begins by loading an autosave, so one generation for "p1" has to be on disk
    // first.
    ASSERT_TRUE(persistence::FsAutosaveStore()
                    .write_generation(folder, "p1", project::Project::new_default(), 5, nullptr)
                    .has_value());
    persistence::FsRecoveryAutosaves autosaves([folder]() -> std::expected<fs::path, std::string> { return folder; });
    testing::FakeHostSource hosts;
    testing::RecordingEvents events;

    AudioEngineState state;
    state.store_engine(audio_engine::testing::start_fake_engine(audio_engine::testing::fake_backend_with_output()));
    // The gain is set through the state and not through the recovery view, which shows that the
    // view sees changes made elsewhere.
    ASSERT_TRUE(state.send(daw::engine::MasterCommand::SetMasterGain{0.5F}).has_value());
    AudioEngineRecovery engine(state);
    RecoverySessionState sessions;
    const RecoveryServices services{autosaves, engine, hosts, events};

    const auto session = begin_recovery_session(sessions, services, "p1", {});
    ASSERT_TRUE(session.has_value()) << session.error();
    // While the session is open the engine is muted and its clock shows Loading.
    EXPECT_EQ(engine.master_gain(), 0.0F);
    EXPECT_EQ(engine.clock_state(), AudioClockState::Loading);

    ASSERT_TRUE(commit_recovery(sessions, services, session->session_id).has_value());
    EXPECT_EQ(engine.master_gain(), 0.5F);
    // Ending a session stops the clock; only the gain returns to what was found.
    EXPECT_EQ(engine.clock_state(), AudioClockState::Stopped);
    fs::remove_all(folder);
}

} // namespace
} // namespace korvanel::recovery
