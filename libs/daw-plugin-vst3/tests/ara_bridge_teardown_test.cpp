// The host's bridge teardown called directly with a companion and its bound
// session: a main thread that refuses or does not answer, and a phase the
// plug-in fails, each leave both quarantined with the teardown's text, and a
// main-thread part that starts after its caller gave up finds nothing to do.

#include "daw/plugin_vst3/ara_bridge/session_token.hpp"
#include "daw/plugin_vst3/instance_quarantine.hpp"

#include "ara_bridge_host.hpp"
#include "elapsed_pattern.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace daw::plugin_vst3 {
namespace {

using namespace testing;
using plugin_api::PluginErrorKind;

TEST(AraBridgeTeardown, WhatCannotBeTornDownInOrderIsQuarantinedWithTheReason) {
    struct Case {
        const char* what;
        ThreadExecutor::Mode mode;
        bool blocked;
        std::uint32_t throwing;
        std::string message; // a pattern
    } const cases[] = {
        {"refused", ThreadExecutor::Mode::Refuse, false, 0,
         "ARA main-thread teardown failed; instance/session quarantined: Other: VST3 main-thread dispatch failed: "
         "event loop closed"},
        {"no answer", ThreadExecutor::Mode::Run, true, 0,
         std::string("ARA main-thread teardown failed; instance/session quarantined: Other: VST3 main-thread task "
                     "timed out after ") +
             kElapsed},
        {"phase 1 fails", ThreadExecutor::Mode::Run, false, DTP_ARA_THROW_DESTROY_OBJECT,
         "ARA companion destroy preparation failed; instance/session quarantined: ARA companion destroy preparation "
         "failed \\(code=-5\\)"},
    };
    // A private copy: the quarantined sessions keep its factory initialised for good.
    TempDir copies;
    const fs::path bundle = copy_bundle("Ara", copies.path(), "AraBridgeTeardown");
    AraFakeControls fake(bundle);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BridgeHost bridges;
        auto companion =
            make_instance(plugin_api::PluginIdentifier::vst3(bundle.string(), hex_of(DTP_PLAIN_EFFECT_CID)));
        ASSERT_TRUE(companion);
        const std::shared_ptr<Vst3Module> module = Vst3Host::module_of(*companion);
        auto mailbox = std::make_shared<PlaybackMailbox>();
        auto token = bridges.on_main_thread([&]() -> std::unique_ptr<AraMainThreadSessionToken> {
            auto session = opened_session(AraUnboundSession::open_with_playback(&companion->component(), mailbox));
            if (!session || !session->install_bridge_model(ramp_spec(), session_timeline(1))) return nullptr;
            auto bound = AraUnboundSession::bind(std::move(*session), 7, 7);
            auto* bound_one = std::get_if<AraBoundSession>(&bound.session);
            if (bound_one == nullptr) return nullptr;
            return AraMainThreadSessionToken::new_on_main_thread(std::move(*bound_one));
        });
        ASSERT_TRUE(token);
        bridges.on_main_thread(
            [&] { fake.configure(logged_component_script([&](DtpAraScript& s) { s.throwing = c.throwing; })); });
        bridges.executor->set_mode(c.mode);
        const auto quarantined = quarantined_count();
        std::expected<void, plugin_api::PluginError> torn_down;
        {
            std::optional<BlockedThread> blocked;
            if (c.blocked) blocked.emplace(*bridges.executor);
            torn_down = bridges.host.teardown_ara_on_main_thread(std::move(companion), std::move(token), module);
        }
        ASSERT_FALSE(torn_down);
        EXPECT_EQ(torn_down.error().kind, PluginErrorKind::DestroyFailed);
        EXPECT_THAT(torn_down.error().message, ::testing::MatchesRegex(c.message));
        EXPECT_EQ(quarantined_count(), quarantined + 2);
        bridges.executor->set_mode(ThreadExecutor::Mode::Run);
        run_queued(*bridges.executor); // a late main-thread part has run by now
        EXPECT_EQ(count_starting(fake.calls(), "component terminate"), 0u) << "the companion is never destroyed";
        EXPECT_EQ(fake.count("destroyDocumentController"), 0u);
        fake.reset();
    }
}

} // namespace
} // namespace daw::plugin_vst3
