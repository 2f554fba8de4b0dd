/*
 * Checks how the registry shares, replaces and gives up its plug-in window entries, and how a view
 * is closed. Entries are reached through shared pointers, so the tests compare pointer identity
 * and use expiry to see who still holds one. Fake views and factories write to one shared log,
 * which shows what was closed or destroyed and in which order. A recorded window, floating or
 * inline, blocks deregistering, and the retiring flag blocks new view operations.
 */
#include "korvanel/plugin_window/plugin_view_close.hpp"
#include "korvanel/plugin_window/plugin_window_registry.hpp"
#include "korvanel/plugin_window/testing/fake_plugin_view.hpp"
#include "korvanel/plugin_window/testing/thread_log.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace korvanel::plugin_window;
using korvanel::plugin_window::testing::FakePluginView;
using korvanel::plugin_window::testing::FakePluginViewFactory;
using korvanel::plugin_window::testing::ThreadLog;

constexpr AudioSourceId kSource{5000};

// The log is shared with the fakes, so it can still be read after the entry or view that wrote to
// it is gone.
struct RegistryTest : ::testing::Test {
    std::shared_ptr<ThreadLog> log = std::make_shared<ThreadLog>();
    PluginWindowRegistry registry;

    // Hands back the registry's own pointer rather than a copy of the entry. A caller that keeps
    // the result holds a second share, and the entry then outlives its removal from the registry.
    std::shared_ptr<PluginWindowEntry> add(AudioSourceId id, std::string instance_id = "inst") {
        registry.register_entry(id, std::move(instance_id), "track", std::make_unique<FakePluginViewFactory>(log));
        return registry.get(id);
    }
    OpenedPluginWindow window(std::string label) {
        return OpenedPluginWindow::holding(std::move(label), PluginViewPtr(new FakePluginView(log, {})));
    }
};

TEST_F(RegistryTest, RegisteringAgainReplacesTheEntryAndReleasesTheRegistrysShare) {
    // Kept as a weak pointer on purpose: the shared pointer returned by `add` dies with this
    // statement, so the registry holds the last share and replacing the entry must destroy it.
    std::weak_ptr<PluginWindowEntry> first = add(kSource, "first");
    const auto second = add(kSource, "second");
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(log->count("factory destroyed"), 1u);
    ASSERT_EQ(registry.get(kSource), second);
    EXPECT_EQ(second->instance_id, "second");
    EXPECT_EQ(second->track_id, "track");
    EXPECT_FALSE(second->opened.lock()->has_value());
    EXPECT_FALSE(second->inline_window.lock()->has_value());
    EXPECT_FALSE(second->lifecycle.lock()->retiring);
    EXPECT_EQ(registry.get(AudioSourceId{kSource.value + 1}), nullptr);
}

TEST_F(RegistryTest, DeregisterRefusesWhileAWindowIsRecorded) {
    struct Case {
        const char* name;
        bool floating;
        bool inline_window;
        bool removed;
    };
    const Case cases[] = {
        {"no window", false, false, true},
        {"floating window", true, false, false},
        {"inline window", false, true, false},
        {"both windows", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass registers the same id again, which also replaces the entry that a refused case
        // left behind.
        const auto entry = add(kSource);
        if (c.floating) *entry->opened.lock() = window("plugin-5000");
        if (c.inline_window) *entry->inline_window.lock() = window("plugin-inline-5000");
        EXPECT_EQ(registry.deregister(kSource), c.removed);
        // After a removal `get` answers null, which differs from `entry`; after a refusal it must
        // still be the very same object.
        EXPECT_EQ(registry.get(kSource) == entry, !c.removed);
    }
    EXPECT_FALSE(registry.deregister(AudioSourceId{1234567}));
}

TEST_F(RegistryTest, AViewOperationIsRefusedWhileTheEntryIsRetiring) {
    const auto entry = add(kSource);
    ASSERT_TRUE(entry->begin_view_operation());
    // The first call has just succeeded on this entry, so the flag is the only thing that can
    // explain the refusal that follows.
    entry->lifecycle.lock()->retiring = true;
    auto refused = entry->begin_view_operation();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "audio io error: plugin runtime is retiring");
}

TEST_F(RegistryTest, ClosingAViewNowClosesItOnceAndAnEmptyHolderOnlyGetsTheFlag) {
    const OpenedPluginWindow opened = window("plugin-5000");
    close_opened_plugin_view_on_main_thread_now(*opened.view, *opened.closing);
    EXPECT_TRUE(opened.closing->load());
    EXPECT_FALSE(*opened.view->lock());
    // The order matters: the view is told to close before it is destroyed, and both have happened
    // by the time the call returns.
    EXPECT_EQ(log->whats(), (std::vector<std::string>{"close", "view destroyed"}));

    // The holder is already empty from the first close. Only the new flag changes, and the count
    // of "close" stays at 1.
    auto flag_only = std::make_shared<WindowClosingFlag>(false);
    close_opened_plugin_view_on_main_thread_now(*opened.view, *flag_only);
    EXPECT_TRUE(flag_only->load());
    EXPECT_EQ(log->count("close"), 1u);
}

TEST_F(RegistryTest, FindsTheRegisteredIdsInTheOrderGivenAndRemovesOnlyTheSameEntries) {
    const auto a = add(AudioSourceId{5001});
    const auto b = add(AudioSourceId{5002});
    // The answer follows this order, not that of registration, and 9999 is skipped without leaving
    // a gap, so two entries come back for three ids.
    const AudioSourceId asked[] = {AudioSourceId{5002}, AudioSourceId{9999}, AudioSourceId{5001}};
    const PluginWindowEntries found = registry.find_all(asked);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].second, b);
    EXPECT_EQ(found[1].second, a);

    // `found` still holds the old entry for 5002 when a new one takes its id. `remove_same`
    // compares entries and not just ids, so it removes 5001 and leaves the newer 5002 registered.
    const auto b_again = add(AudioSourceId{5002});
    const auto removed = registry.remove_same(found);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0], a);
    EXPECT_EQ(registry.get(AudioSourceId{5002}), b_again);
    EXPECT_EQ(registry.ids(), (std::vector<AudioSourceId>{AudioSourceId{5002}}));
}

} // namespace
