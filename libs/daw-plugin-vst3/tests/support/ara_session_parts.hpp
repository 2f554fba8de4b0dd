#pragma once
// Test support for ARA sessions: a bridge document spec over a two-channel
// ramp, the timelines whose musical context the sessions install, and
// sessions of the fake ARA plug-in opened (and bound) through the real shim.

#include "daw/plugin_vst3/ara/musical_context.hpp"
#include "daw/plugin_vst3/ara/playback_mailbox.hpp"
#include "daw/plugin_vst3/ara/session.hpp"
#include "daw/transport/process_timeline.hpp"

#include "ara_fake.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace daw::plugin_vst3::testing {

inline constexpr std::uint32_t kRampFrames = 4800;

// Sample i of the ramp channel 0 holds; channel 1 holds its negation.
inline float session_ramp(std::uint32_t i) { return static_cast<float>(i) / static_cast<float>(kRampFrames); }

inline AraPcmSource ramp_pcm() {
    auto left = std::make_shared<std::vector<float>>(kRampFrames);
    auto right = std::make_shared<std::vector<float>>(kRampFrames);
    for (std::uint32_t i = 0; i < kRampFrames; ++i) {
        (*left)[i] = session_ramp(i);
        (*right)[i] = -session_ramp(i);
    }
    auto pcm = AraPcmSource::create({std::move(left), std::move(right)}, 48'000.0);
    EXPECT_TRUE(pcm.has_value());
    return std::move(*pcm);
}

// 0.1 s of ramp at 48 kHz, placed at 1.5 s.
inline AraBridgeDocumentSpec ramp_spec() {
    return {"Bridge Document", "Song",     "Lane", "Clip Audio", "clip-source-1", "Clip Edit", "clip-modification-1",
            "Clip Region",     ramp_pcm(), 1.5,    0.1};
}

// 120 bpm ramping to 90 over four bars, then 3/4 from bar 4.
inline transport::ProcessTimeline session_timeline(std::uint64_t revision) {
    const transport::TempoPoint tempo[] = {{0.0, 120.0, transport::TempoCurve::Linear}, {16.0, 90.0}};
    const transport::TimeSignaturePoint signatures[] = {{0, 4, 4}, {4, 3, 4}};
    auto timeline = transport::ProcessTimeline::new_with_revision(
        revision, transport::TempoMap::from_points(tempo, 120.0),
        transport::TimeSignatureMap::from_points(signatures, 4, 4), std::nullopt);
    EXPECT_TRUE(timeline.has_value());
    return std::move(*timeline);
}

// The session of an `Opened` outcome; none (with a test failure) otherwise.
inline std::optional<AraUnboundSession> opened_session(AraSessionOpenOutcome outcome) {
    if (auto* opened = std::get_if<ara_open::Opened>(&outcome.value)) return std::move(opened->session);
    ADD_FAILURE() << "the session did not open with its metadata (outcome " << outcome.value.index() << ")";
    return std::nullopt;
}

inline std::optional<AraUnboundSession> open_session(const AraCompanion& ara,
                                                     const std::shared_ptr<PlaybackMailbox>& mailbox,
                                                     const AraShimFunctions& shim = ara_vst3_shim_functions()) {
    return opened_session(AraUnboundSession::open_with_playback(ara.component(), mailbox, shim));
}

// Opened through `shim`, with the ramp spec installed, and bound with all roles.
inline std::optional<AraBoundSession> bound_session(const AraCompanion& ara,
                                                    const std::shared_ptr<PlaybackMailbox>& mailbox,
                                                    std::uint64_t revision = 1,
                                                    const AraShimFunctions& shim = ara_vst3_shim_functions()) {
    auto session = open_session(ara, mailbox, shim);
    if (!session) return std::nullopt;
    const auto installed = session->install_bridge_model(ramp_spec(), session_timeline(revision));
    EXPECT_TRUE(installed.has_value()) << installed.error();
    auto bound = AraUnboundSession::bind(std::move(*session), 7, 7);
    if (auto* bound_one = std::get_if<AraBoundSession>(&bound.session)) return std::move(*bound_one);
    ADD_FAILURE() << "bind answered " << bound.report.status.name();
    return std::nullopt;
}

// Runs the three phases, as the bridge teardown does.
inline void tear_down(AraPhasedTeardownSession& session) {
    EXPECT_TRUE(session.prepare_companion_destroy().has_value());
    EXPECT_TRUE(session.destroy_document_controller_before_companion().has_value());
    EXPECT_TRUE(session.release_companion_entry_points().has_value());
}

} // namespace daw::plugin_vst3::testing
