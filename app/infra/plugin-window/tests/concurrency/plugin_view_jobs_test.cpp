/*
 * Tests the jobs that open, close and resize a plug-in view by posting work to the main thread
 * and, apart from the dispatching close, waiting for its reply. WindowRig supplies a fake host,
 * fake views, an event loop that can be stalled or made to refuse posts, and a log of calls
 * against which order and counts are checked. rig.app waits for the loop, while rig.impatient_app
 * gives up on a stalled one and so produces the late replies. Most tests end by checking that no
 * logged call ran off the main thread.
 */
#include "korvanel/plugin_window/plugin_view_close.hpp"
#include "korvanel/plugin_window/plugin_view_open.hpp"
#include "korvanel/plugin_window/plugin_view_resize.hpp"
#include "korvanel/plugin_window/testing/window_rig.hpp"

#include "daw/testing/eventually.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace korvanel::plugin_window;
using namespace korvanel::plugin_window::testing;
using daw::audio_api::AudioError;
using daw::plugin_api::PluginError;
using daw::plugin_api::PluginErrorKind;

constexpr AudioSourceId kSource{7001};

// Each test gets a fresh rig. Tests that run a table of cases build a local one per case, so that
// log counts and refused posts do not carry over.
struct ViewJobsTest : ::testing::Test {
    WindowRig rig;
};

TEST_F(ViewJobsTest, OpensTheViewOnTheMainThreadAndKeepsOnlyAFloatingEditorAboveTheMainWindow) {
    for (const bool floating : {true, false}) {
        SCOPED_TRACE(floating ? "floating" : "inline");
        WindowRig local;
        const auto entry = local.add_entry(kSource, FakeViewSpec{.width = 500, .height = 300, .can_resize = false});
        // The handle 0x51 is 81 in decimal, which is the number the log shows in open_view below.
        local.host->add_window("editor", 0x51);

        auto opened = open_view_on_main_thread(local.app, entry->view_factory, "editor", 2.0F, floating);
        ASSERT_TRUE(opened) << opened.error().display();
        EXPECT_EQ(opened->width, 500u);
        EXPECT_EQ(opened->height, 300u);
        EXPECT_FALSE(opened->can_resize);
        EXPECT_NE(opened->resize_requests, nullptr);
        EXPECT_TRUE(*entry->view_factory->lock()) << "the factory stays for further views";

        // The exact order matters: the window handle is looked up first, the floating step comes
        // before the view is opened, and scale and size are asked of the opened view. An inline
        // editor has the same list without the floating step.
        std::vector<std::string> expected{"handle editor"};
        if (floating) expected.emplace_back("floating editor");
        expected.insert(expected.end(), {"open_view 81", "content_scale 2.000000", "requested_size", "can_resize",
                                         "resize_requests"});
        EXPECT_EQ(local.log->whats(), expected);
        EXPECT_TRUE(local.off_main_thread().empty());

        // The thread check above comes before this reset, so it covers the opening and not this
        // release by the test itself.
        opened->view.reset();
        EXPECT_EQ(local.log->count("close"), 1u);
    }
}

TEST_F(ViewJobsTest, AnOpenThatCannotProceedNamesItsStep) {
    struct Case {
        const char* name;
        // Puts the rig into the failing state before the open is tried. An assertion that fails
        // inside it leaves the lambda and not the test.
        std::function<void(WindowRig&, PluginWindowEntry&)> arrange;
        const char* text;
    };
    const Case cases[] = {
        {"factory already released",
         [](WindowRig& rig, PluginWindowEntry& entry) {
             // The factory taken out is dropped inside the job, so it is destroyed on the main
             // thread and the thread check below still holds.
             ASSERT_TRUE(rig.app.run_and_wait([&] { (void)entry.view_factory->take(); }));
         },
         "audio io error: view factory is None (= already detached?)"},
        {"window gone", [](WindowRig&, PluginWindowEntry&) {}, "audio io error: window_handle: no window labelled editor"},
        {"plug-in refuses", [](WindowRig& rig, PluginWindowEntry&) { rig.host->add_window("editor", 1); },
         "audio io error: ViewFailed: no editor view"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRig local;
        // Each case gets a factory that refuses to open. The first two expect a different text,
        // which shows that they stop before the factory is asked for a view.
        const auto entry = local.add_entry(
            kSource, FakeViewSpec{.open_error = PluginError{PluginErrorKind::ViewFailed, "no editor view"}});
        c.arrange(local, *entry);
        auto opened = open_view_on_main_thread(local.app, entry->view_factory, "editor", 1.0F, true);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().display(), c.text);
        EXPECT_TRUE(local.off_main_thread().empty());
    }
}

// A waiter that gave up does not leave the view it asked for open: the late
// reply is dropped on the main thread, which closes the view there, once.
TEST_F(ViewJobsTest, ALateOpenReplysViewIsClosedOnceOnTheMainThread) {
    const auto entry = rig.add_entry(kSource);
    rig.host->add_window("editor", 0x52);
    // The loop is held before the open is posted, so the job stays queued until the waiter has
    // given up.
    auto stall = rig.loop.stall();
    auto opened = open_view_on_main_thread(rig.impatient_app, entry->view_factory, "editor", 1.0F, true);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().display(), "audio io error: main thread reply channel closed: timed out waiting on channel");
    // 0x52 is 82 in decimal. The count is still zero because the job has not run, so the view
    // comes into being only after the caller already has its error.
    EXPECT_EQ(rig.log->count("open_view 82"), 0u);

    stall.release();
    // Releasing the loop does not wait for the queued job, so the test polls for the last step,
    // the view's destruction, before it counts the others.
    ASSERT_TRUE(daw::testing::eventually([&] { return rig.log->count("view destroyed") == 1; }));
    EXPECT_EQ(rig.log->count("open_view 82"), 1u);
    EXPECT_EQ(rig.log->count("close"), 1u);
    EXPECT_TRUE(rig.off_main_thread().empty());
}

// Every waiting job reports a refused post and a missing reply in its own
// words, and a job that could not be posted never releases what it carries on
// the calling thread.
TEST_F(ViewJobsTest, EachWaitingJobNamesItsRefusedPostAndItsMissingReply) {
    using Operation = std::function<std::expected<void, AudioError>(const PluginWindowApp&, WindowRig&)>;
    // One job with both of its failure texts: the refused post names the job, and the missing
    // reply names the channel that stayed silent.
    struct Case {
        const char* name;
        Operation operation;
        const char* refused;
        const char* no_reply;
    };
    const Case cases[] = {
        {"open view",
         [](const PluginWindowApp& app, WindowRig& rig) -> std::expected<void, AudioError> {
             rig.host->add_window("editor", 1);
             // The opened view is of no interest here. Only success or the error is passed on,
             // which gives this job the same result type as the others.
             auto opened = open_view_on_main_thread(app, rig.registry.get(kSource)->view_factory, "editor", 1.0F, true);
             if (!opened) return std::unexpected(opened.error());
             return {};
         },
         "audio io error: run_on_main_thread (open_view): event loop is shutting down",
         "audio io error: main thread reply channel closed: timed out waiting on channel"},
        {"close view",
         [](const PluginWindowApp& app, WindowRig& rig) {
             // The window is given inside the operation, when posts are already refused or the
             // loop already stalled, so the rig must be able to build it without the main thread.
             const auto window = rig.give_window(*rig.registry.get(kSource), WindowKind::Floating, "plugin-7001");
             return close_opened_plugin_view_on_main_thread(app, window.view, window.closing);
         },
         "audio io error: run_on_main_thread (close plugin view): event loop is shutting down",
         "audio io error: main thread close reply channel closed: timed out waiting on channel"},
        {"close entry windows",
         [](const PluginWindowApp& app, WindowRig& rig) {
             const auto entry = rig.registry.get(kSource);
             (void)rig.give_window(*entry, WindowKind::Inline, "plugin-inline-7001");
             return detach_entry_views_on_main_thread(app, *entry);
         },
         "audio io error: run_on_main_thread (close_view): event loop is shutting down",
         "audio io error: main thread close reply channel closed: timed out waiting on channel"},
        {"resize view",
         [](const PluginWindowApp& app, WindowRig& rig) {
             const auto window = rig.give_window(*rig.registry.get(kSource), WindowKind::Floating, "plugin-7001");
             return resize_view_on_main_thread(app, window.view, 300, 200);
         },
         "audio io error: run_on_main_thread (resize_view): event loop is shutting down",
         "audio io error: main thread reply channel closed: timed out waiting on channel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            WindowRig local;
            (void)local.add_entry(kSource);
            // Refusing before the operation runs makes its very first post fail.
            local.loop.dispatcher()->refuse_posts();
            auto refused = c.operation(local.app, local);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().display(), c.refused);
            // The streamed text is evaluated only when the check fails, so front() is not called
            // on an empty list.
            EXPECT_TRUE(local.off_main_thread().empty()) << local.off_main_thread().front();
        }
        {
            WindowRig local;
            (void)local.add_entry(kSource);
            auto stall = local.loop.stall();
            auto unanswered = c.operation(local.impatient_app, local);
            ASSERT_FALSE(unanswered);
            EXPECT_EQ(unanswered.error().display(), c.no_reply);
            // The stall has to end before the drain, as the loop cannot reach the abandoned job
            // while it is held. After the drain that job has run, and the check covers the thread
            // it ran and cleaned up on.
            stall.release();
            local.loop.drain();
            EXPECT_TRUE(local.off_main_thread().empty()) << local.off_main_thread().front();
        }
    }
}

TEST_F(ViewJobsTest, ClosingAViewSetsTheFlagAndClosesItOnTheMainThread) {
    const auto entry = rig.add_entry(kSource);
    const auto waited = rig.give_window(*entry, WindowKind::Floating, "plugin-7001");
    // This form waits for the main thread, so the emptied holder and the logged close can be
    // checked at once.
    ASSERT_TRUE(close_opened_plugin_view_on_main_thread(rig.app, waited.view, waited.closing));
    EXPECT_TRUE(waited.closing->load());
    EXPECT_FALSE(*waited.view->lock());
    EXPECT_EQ(rig.log->count("close"), 1u);

    const auto posted = rig.give_window(*entry, WindowKind::Inline, "plugin-inline-7001");
    {
        // Holding the loop separates the two effects: the flag is set by the calling thread, the
        // close happens in the posted job. The end of this block lets the loop go on.
        auto stall = rig.loop.stall();
        ASSERT_TRUE(dispatch_close_opened_plugin_view_on_main_thread(rig.app, posted.view, posted.closing));
        EXPECT_TRUE(posted.closing->load()) << "set before the post returns";
        EXPECT_EQ(rig.log->count("close"), 1u) << "the close waits for the main thread";
    }
    rig.loop.drain();
    EXPECT_EQ(rig.log->count("close"), 2u);

    rig.loop.dispatcher()->refuse_posts("loop gone");
    // The holder is already empty at this point, yet the refused post is still reported: the job
    // is posted without looking at the view first.
    auto refused = dispatch_close_opened_plugin_view_on_main_thread(rig.app, posted.view, posted.closing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "audio io error: run_on_main_thread (dispatch close view): loop gone");
    EXPECT_TRUE(rig.off_main_thread().empty());
}

TEST_F(ViewJobsTest, ClosingAnEntrysWindowsClosesFloatingThenInlineAndPostsNothingWithoutWindows) {
    const auto entry = rig.add_entry(kSource);
    ASSERT_TRUE(detach_entry_views_on_main_thread(rig.app, *entry));
    // An entry without windows succeeds without a round trip to the main thread.
    EXPECT_EQ(rig.loop.dispatcher()->posted(), 0u);

    const auto floating = rig.give_window(*entry, WindowKind::Floating, "plugin-7001");
    const auto inline_window = rig.give_window(*entry, WindowKind::Inline, "plugin-inline-7001");
    ASSERT_TRUE(detach_entry_views_on_main_thread(rig.app, *entry));
    // One post closes both windows.
    EXPECT_EQ(rig.loop.dispatcher()->posted(), 1u);
    // For each window the view is closed and destroyed before the window that hosts it, and the
    // floating one is finished before the inline one begins.
    EXPECT_EQ(rig.log->whats(), (std::vector<std::string>{"close", "view destroyed", "close plugin-7001", "close",
                                                          "view destroyed", "close plugin-inline-7001"}));
    EXPECT_TRUE(floating.closing->load());
    EXPECT_TRUE(inline_window.closing->load());
    EXPECT_FALSE(rig.host->window_exists("plugin-7001"));
    EXPECT_TRUE(rig.off_main_thread().empty());
    // Closing the windows leaves the entry in the registry, so it can still be deregistered here.
    EXPECT_TRUE(rig.registry.deregister(kSource));
}

TEST_F(ViewJobsTest, AHostResizeIsBracketedAndARefusalComesBackConverted) {
    const auto entry = rig.add_entry(kSource);
    auto window = rig.give_window(*entry, WindowKind::Floating, "plugin-7001");
    ASSERT_TRUE(resize_view_on_main_thread(rig.app, window.view, 300, 200));
    // The plug-in's resize runs between the two host_resize calls.
    EXPECT_EQ(rig.log->whats(), (std::vector<std::string>{"host_resize_on", "resize 300x200", "host_resize_off"}));

    *window.view->lock() = PluginViewPtr(new FakePluginView(
        rig.log, FakeViewSpec{.resize_error = PluginError{PluginErrorKind::ViewFailed, "onSize refused"}}));
    auto refused = resize_view_on_main_thread(rig.app, window.view, 1, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "audio io error: ViewFailed: onSize refused");
    // One from the first resize and one from the refused one: the bracket is closed on the error
    // path as well.
    EXPECT_EQ(rig.log->count("host_resize_off"), 2u);

    ASSERT_TRUE(close_opened_plugin_view_on_main_thread(rig.app, window.view, window.closing));
    // Taken after the view was closed. The resize below must succeed without adding a call, since
    // no view is left to receive it.
    const auto calls = rig.log->count("resize 9x9");
    ASSERT_TRUE(resize_view_on_main_thread(rig.app, window.view, 9, 9)) << "an empty holder succeeds";
    EXPECT_EQ(rig.log->count("resize 9x9"), calls);
}

TEST_F(ViewJobsTest, TheInlineCloseHandlerEmptiesOnlyItsOwnRecordAndClosesTheViewOnTheMainThread) {
    const auto entry = rig.add_entry(kSource);
    const auto stale = rig.give_window(*entry, WindowKind::Inline, "plugin-inline-old");
    // The second inline window takes over the entry's single inline record, so the handler made
    // for the older one must no longer clear it.
    const auto current = rig.give_window(*entry, WindowKind::Inline, "plugin-inline-7001");
    ASSERT_TRUE(rig.app.run_and_wait([&] {
        (void)rig.host->set_event_handler("plugin-inline-old", inline_window_close_handler(rig.app, entry, stale));
        (void)rig.host->set_event_handler("plugin-inline-7001", inline_window_close_handler(rig.app, entry, current));
        (void)rig.host->request_close("plugin-inline-old");
    }));
    // The handler leaves the closing of the view to a later job, so the loop is drained before the
    // results are read.
    rig.loop.drain();
    EXPECT_TRUE(stale.closing->load());
    EXPECT_FALSE(*stale.view->lock());
    // The old window's own flag and view are settled, but its handler finds another window in the
    // record and leaves that alone.
    ASSERT_TRUE(entry->inline_window.lock()->has_value()) << "a newer window's record stays";
    EXPECT_EQ((*entry->inline_window.lock())->label, "plugin-inline-7001");

    // Now the record does belong to the window being closed, so the same kind of handler empties
    // it.
    ASSERT_TRUE(rig.app.run_and_wait([&] { (void)rig.host->request_close("plugin-inline-7001"); }));
    rig.loop.drain();
    EXPECT_FALSE(entry->inline_window.lock()->has_value());
    EXPECT_TRUE(current.closing->load());
    EXPECT_FALSE(*current.view->lock());
    // One close for each of the two views.
    EXPECT_EQ(rig.log->count("close"), 2u);
    EXPECT_TRUE(rig.off_main_thread().empty());
}

} // namespace
