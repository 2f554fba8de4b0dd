// The session token of a bridge: made on one thread (a test executor's),
// every use of its session anywhere else stops the process with the text of
// that use, and so does closing it there.

#include "daw/plugin_vst3/ara_bridge/session_token.hpp"

#include "ara_bridge_host.hpp"

#include <gtest/gtest.h>

namespace daw::plugin_vst3 {
namespace {

using namespace testing;
using Use = AraMainThreadSessionToken::Use;

TEST(AraMainThreadSessionTokenDeathTest, EveryUseOffItsThreadStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    BridgeHost bridges;
    AraCompanion ara("Ara");
    auto mailbox = std::make_shared<PlaybackMailbox>();
    auto token = bridges.on_main_thread([&]() -> std::unique_ptr<AraMainThreadSessionToken> {
        auto session = bound_session(ara, mailbox);
        if (!session) return nullptr;
        return AraMainThreadSessionToken::new_on_main_thread(std::move(*session));
    });
    ASSERT_TRUE(token);
    EXPECT_EQ(token->thread(), bridges.executor->thread_id());
    struct Case {
        Use use;
        const char* text;
    } const cases[] = {
        {Use::MusicalContextUpdate, "ARA musical-context update ran outside the session executor"},
        {Use::ArchiveStore, "ARA archive store ran outside the session executor"},
        {Use::Teardown, "ARA session accessed outside its main-thread executor"},
    };
    for (const Case& c : cases) EXPECT_DEATH(static_cast<void>(token->session(c.use)), c.text);
    EXPECT_DEATH(token.reset(), "ARA session closed outside its main-thread executor");

    bridges.on_main_thread([&] {
        tear_down(token->session(Use::Teardown));
        token.reset();
    });
}

} // namespace
} // namespace daw::plugin_vst3
