/*
 * Runs single plug-in slots through the recovery probe and the label builder, and compares the
 * results with tables of cases. The probe changes the slot it is given, removing a saved state
 * that does not decode, so the first test checks the slot as well as the returned outcome.
 */
#include "korvanel/recovery/recovery_probe.hpp"

#include "fake_recovery_services.hpp"

#include <gtest/gtest.h>

namespace korvanel::recovery {
namespace {

using namespace korvanel::recovery::testing;

// Saved states are standard Base64 with padding, decoded strictly; a state that
// does not decode is lost, the slot keeps running.
TEST(RecoveryProbe, SavedStatesDecodeStrictly) {
    struct Case {
        const char* state;
        ProbeOutcome outcome;
        const char* message;
    };
    // QR== fails although its characters are valid: R is 17, binary 010001, of which only the
    // first two bits belong to the byte, and the spare 0001 must be zero.
    const Case cases[] = {
        {"AQID", ProbeOutcome::Healthy, ""},
        {"QQ==", ProbeOutcome::Healthy, ""},
        {"QUI=", ProbeOutcome::Healthy, ""},
        {"", ProbeOutcome::Healthy, ""},
        {"QR==", ProbeOutcome::StateLost, "plugin state chunk is invalid base64: non-zero trailing bits at offset 1"},
        {"QQ=A", ProbeOutcome::StateLost, "plugin state chunk is invalid base64: invalid character at offset 3"},
        {"Q===", ProbeOutcome::StateLost, "plugin state chunk is invalid base64: invalid character at offset 1"},
        {"QQ", ProbeOutcome::StateLost, "plugin state chunk is invalid base64: invalid length 2"},
        {"QQ==AQID", ProbeOutcome::StateLost, "plugin state chunk is invalid base64: invalid character at offset 2"},
    };
    FakeHost host;
    host.bundles["/p/Fx.vst3"] = Bundle::Healthy;
    for (const auto& c : cases) {
        project::TrackPlugin slot;
        slot.id = "s";
        slot.identifier = PluginIdentifier::vst3("/p/Fx.vst3", "C");
        slot.state_base64 = c.state;
        const auto result = probe_plugin_for_recovery(host, {}, "t", "fx-0", slot);
        EXPECT_EQ(result.outcome, c.outcome) << c.state;
        // A healthy slot may come without a reference, which counts as an empty message here.
        EXPECT_EQ(result.ref ? result.ref->message : std::string(), c.message) << c.state;
        EXPECT_EQ(slot.state_base64.has_value(), c.outcome == ProbeOutcome::Healthy) << c.state;
        // The probe must have destroyed its instance by the time it returns, also when the state
        // was lost.
        EXPECT_EQ(host.alive, 0);
    }
}

TEST(RecoveryProbe, DisplayLabelPrefersANonBlankDisplayName) {
    struct Case {
        std::optional<std::string> display_name;
        const char* path;
        const char* label;
    };
    // A name that is used keeps its own spaces, hence the two after the colon for Tape. Otherwise
    // the last path component serves, with trailing slashes skipped; a bare slash has none and is
    // shown whole.
    const Case cases[] = {
        {" Tape ", "/p/Echo.vst3", "fx-0:  Tape "},
        {" \t", "/p/Echo.vst3", "fx-0: Echo.vst3"},
        {std::nullopt, "/p/Echo.vst3//", "fx-0: Echo.vst3"},
        {std::nullopt, "Echo.vst3", "fx-0: Echo.vst3"},
        {std::nullopt, "/", "fx-0: /"},
    };
    for (const auto& c : cases) {
        project::TrackPlugin slot;
        slot.identifier = PluginIdentifier::vst3(c.path, "C");
        slot.display_name = c.display_name;
        EXPECT_EQ(make_broken_plugin_ref("t", "fx-0", slot, BrokenPluginFailureKind::Other, "m").display_label, c.label);
    }
}

} // namespace
} // namespace korvanel::recovery
