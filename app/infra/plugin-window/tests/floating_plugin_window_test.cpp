// Floating editor windows: the refusals and the window requests over the fake
// host, then on a real display (xvfb-run) with the Editor test bundle's X11
// view and with fake views, the facts read back from the X server.

#include "korvanel/plugin_window/floating_plugin_window.hpp"
#include "korvanel/plugin_window/inline_plugin_window.hpp"
#include "korvanel/plugin_window/plugin_window_retirement.hpp"
#include "korvanel/plugin_window/testing/window_rig.hpp"
#include "korvanel/plugin_window/testing/x11_window_rig.hpp"

#include "korvanel/engine_event/plugin_event.hpp"

#include "daw/core/stable_hash.hpp"
#include "daw/testing/eventually.hpp"
#include "daw/testing/temporary_folder.hpp"

#include "editor_bundle.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace korvanel::plugin_window;
using namespace korvanel::plugin_window::testing;
using daw::plugin_api::PluginError;
using daw::plugin_api::PluginErrorKind;
using daw::plugin_vst3::testing::EditorBundle;
using korvanel::engine_event::PluginEvent;
using korvanel::engine_event::PluginWindowClosedPayload;

// The number comes back in the expected label "plugin-7301", the title "instance-7301 (0)" and the
// error texts, so these change with it.
constexpr AudioSourceId kFloatingSource{7301};

// Builds the event a close is expected to emit, for an exact comparison with what
// rig.events->take() returns.
PluginEvent window_closed(std::string instance_id) {
    return PluginEvent::WindowClosed{PluginWindowClosedPayload{std::move(instance_id)}};
}

// ---------------------------------------------------------------------------
// Over the fake host.

struct FloatingWindowTest : ::testing::Test {
    WindowRig rig;
};

TEST_F(FloatingWindowTest, AnOpenThatCannotProceedSaysWhyAndLeavesNoWindow) {
    struct Case {
        const char* name;
        std::function<void(WindowRig&)> arrange;
        const char* text;
    };
    // Each arrange step leaves one obstacle. The retiring entry, for example, is registered and
    // has a factory, so the flag alone can be the reason for its refusal.
    const Case cases[] = {
        {"not registered", [](WindowRig&) {}, "audio io error: plugin not registered: AudioSourceId(7301)"},
        {"no editor",
         [](WindowRig& rig) { rig.registry.register_entry(kFloatingSource, "inst", "track", nullptr); },
         "audio io error: plugin has no GUI (detach_view_factory returned None)"},
        {"retiring", [](WindowRig& rig) { rig.add_entry(kFloatingSource)->lifecycle.lock()->retiring = true; },
         "audio io error: plugin runtime is retiring"},
        {"the view refuses",
         [](WindowRig& rig) {
             (void)rig.add_entry(kFloatingSource, FakeViewSpec{.open_error = PluginError{PluginErrorKind::ViewFailed, "nope"}});
         },
         "audio io error: ViewFailed: nope"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A rig for each case keeps the entries and log lines of one case out of the next, since
        // they all use the same source id.
        WindowRig local;
        c.arrange(local);
        auto opened = open_plugin_window(local.context, kFloatingSource, "track", 0);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().display(), c.text);
        // Work still queued on the main loop runs first, so a window whose close is pending is not
        // taken for one left behind.
        local.loop.drain();
        EXPECT_FALSE(local.host->window_exists("plugin-7301"));
        EXPECT_TRUE(local.off_main_thread().empty());
    }
}

TEST_F(FloatingWindowTest, AViewWithoutASizeKeepsTheDefaultAndAFixedViewMakesAFixedWindow) {
    (void)rig.add_entry(kFloatingSource, FakeViewSpec{.width = 0, .height = 0, .can_resize = false});
    ASSERT_TRUE(open_plugin_window(rig.context, kFloatingSource, "track", 0));
    const auto window = rig.host->window("plugin-7301");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title, "instance-7301 (0)");
    // A view size of 0 x 0 means no size of its own: the window keeps 800 x 600, and no 0 x 0
    // request may reach the host, as the log check below shows.
    EXPECT_EQ(window->size, (PhysicalSize{800, 600}));
    EXPECT_FALSE(window->resizable);
    EXPECT_EQ(rig.log->count("size plugin-7301 0x0"), 0u);
    EXPECT_EQ(rig.log->count("floating plugin-7301"), 1u);
    EXPECT_EQ(rig.log->count("header plugin-7301"), 1u);
    EXPECT_TRUE(rig.off_main_thread().empty());
    close_plugin_window(rig.context, kFloatingSource);
    // Waiting for the closed event makes sure the close has gone through before the fixture is
    // torn down.
    ASSERT_TRUE(rig.events->wait_for(1));
}

TEST_F(FloatingWindowTest, APendingPluginRequestGoesToTheWindowUnderTheHostResizeMark) {
    // The window is put together by hand and the dispatch function called directly, so the test
    // decides when a request is pending.
    const auto entry = rig.add_entry(kFloatingSource);
    rig.host->add_window("plugin-7301", 0x77);
    const auto window = rig.give_window(*entry, WindowKind::Floating, "plugin-7301");
    daw::plugin_api::PluginViewResizeRequests requests;
    // The return value and the flag say different things. False with stop unset means there was
    // nothing to do and polling may go on; false with stop set means that polling must end.
    bool stop = false;
    EXPECT_FALSE(dispatch_pending_resize_request(requests, window.view, window.label, rig.app, stop));
    requests.request(300, 200);
    requests.request(320, 240); // only the latest counts
    EXPECT_TRUE(dispatch_pending_resize_request(requests, window.view, window.label, rig.app, stop));
    EXPECT_FALSE(stop);
    const auto calls = rig.log->whats();
    // Neighbouring log entries are compared, so the mark has to go on directly before the size
    // call and off directly after it. For 320 x 240 the log must read host_resize_on, size,
    // host_resize_off.
    const auto at = std::find(calls.begin(), calls.end(), "size plugin-7301 320x240");
    ASSERT_NE(at, calls.end());
    // Guards the at - 1 below, which needs an entry before the size call.
    ASSERT_NE(at, calls.begin());
    EXPECT_EQ(*(at - 1), "host_resize_on");
    EXPECT_EQ(*(at + 1), "host_resize_off");

    // A request is pending again, but now the main thread cannot be reached to apply it.
    rig.loop.dispatcher()->refuse_posts();
    requests.request(10, 10);
    EXPECT_FALSE(dispatch_pending_resize_request(requests, window.view, window.label, rig.app, stop));
    EXPECT_TRUE(stop) << "a main thread that cannot be reached ends the poll";
}

// ---------------------------------------------------------------------------
// On a real display.

struct X11FloatingTest : ::testing::Test {
    // The default scale lets gtest construct the fixture without arguments; the fixture for scale
    // 2 passes its own value.
    explicit X11FloatingTest(double scale = 1.0) : rig(X11RigOptions{.scale = scale}) {}
    void SetUp() override {
        // Skipping in SetUp also skips the test body, so the tests below can rely on a display.
        if (!rig.displayed()) GTEST_SKIP() << "no X display (run under xvfb-run)";
        ASSERT_TRUE(bundle.error().empty()) << bundle.error();
        // The rectangles go to a file in this test's own temporary folder, so a reopen finds only
        // what the same test has stored.
        rig.context.prefs = std::make_shared<PluginWindowPrefsStore>(data.path() / "plugin_window_prefs.json");
    }
    // An instance whose editor is the Editor bundle's view.
    AudioSourceId add_editor(const std::string& instance_id) {
        // The id is derived from the instance id, so a test that registers several instances has
        // to give each a different name.
        const AudioSourceId id{daw::core::stable_hash_u64(instance_id)};
        rig.context.registry->register_entry(id, instance_id, "track-1",
                                             bundle.factory_on(daw::plugin_vst3::process_run_loop()));
        return id;
    }
    // Like add_editor(), but with a view that takes its size and resize behaviour from the spec
    // and writes to the fixture's shared log.
    AudioSourceId add_fake(const std::string& instance_id, FakeViewSpec spec = {}) {
        const AudioSourceId id{daw::core::stable_hash_u64(instance_id)};
        rig.context.registry->register_entry(id, instance_id, "track-1", std::make_unique<FakePluginViewFactory>(log, spec));
        return id;
    }
    // The report is read on the main loop's thread, where the view's timer also runs, so the
    // values are not read while a callback is changing them.
    DtpEditorReport report() {
        return rig.loop.run([&] { return bundle.report(); });
    }
    // Gives 0 both when no window has the title and when several do, so a non-zero result also
    // proves that the title is unique. Tests share the display and therefore use different titles.
    XWindow top_level(const std::string& title) {
        const auto named = rig.x.top_levels_named(title);
        return named.size() == 1 ? named.front() : 0;
    }
    // The window's editor area: its child below the header bar.
    XWindow editor_area(XWindow window) {
        for (const XWindow child : rig.x.children(window)) {
            // The header bar is recognised by its three child windows. The first child with
            // another count is taken as the editor area, so a bar with more or fewer parts would
            // break this helper and has_header().
            if (rig.x.children(child).size() != 3) return child;
        }
        return 0;
    }
    bool has_header(XWindow window) {
        for (const XWindow child : rig.x.children(window)) {
            if (rig.x.children(child).size() == 3) return true;
        }
        return false;
    }

    // What the rig's entries use outlives it.
    std::shared_ptr<ThreadLog> log = std::make_shared<ThreadLog>();
    daw::testing::TemporaryFolder data{"plugin-window-floating"};
    EditorBundle bundle;
    // Members are destroyed in reverse order, so the rig has to stay the last one declared.
    X11WindowRig rig;
};

// Two pixels to the unit, to tell sizes kept in units from sizes kept in pixels.
struct X11FloatingAtScale2 : X11FloatingTest {
    X11FloatingAtScale2() : X11FloatingTest(2.0) {}
};

TEST_F(X11FloatingTest, OpensATitledFloatingWindowWithItsHeaderAndASecondOpenOnlyFocusesIt) {
    // A request width of 0 keeps the view from asking for another size on its timer. Otherwise the
    // area could turn from 400 x 300 into 640 x 480 before it is checked.
    bundle.configure([](DtpEditorConfig& config) { config.request_width = 0; });
    const AudioSourceId id = add_editor("synth#1");
    ASSERT_TRUE(open_plugin_window(rig.context, id, "track-1", 0));
    const XWindow window = top_level("synth#1 (0)");
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(rig.loop.run([&] { return rig.host->has_window("plugin-" + std::to_string(id.value)); }));
    // The floating window is tied to the main window by this hint, which is also how the count
    // below finds the windows of this test.
    EXPECT_EQ(rig.x.transient_for(window), rig.main);
    EXPECT_TRUE(has_header(window));
    const XWindow area = editor_area(window);
    // At scale 1 the header bar takes the top 28 pixels, so the area starts at y = 28 and still
    // has the view's full 400 x 300.
    EXPECT_EQ(rig.x.geometry(area), (TestDisplay::Geometry{0, 28, 400, 300})) << "the view's requested size";
    EXPECT_EQ(report().parent, area) << "the view is embedded in the editor area";
    EXPECT_EQ(rig.x.parent_of(report().window), area);

    // Other tests share the display: count only the windows over this test's main window.
    const auto windows_over_main = [&] {
        const auto windows = rig.x.children(rig.x.root());
        return std::count_if(windows.begin(), windows.end(),
                             [&](XWindow other) { return rig.x.transient_for(other) == rig.main; });
    };
    // The count is compared before and after the second open, so the check does not depend on how
    // many windows the first one made.
    const auto windows_before = windows_over_main();
    ASSERT_TRUE(open_plugin_window(rig.context, id, "track-1", 0));
    EXPECT_EQ(windows_over_main(), windows_before);
    EXPECT_EQ(report().attached_calls, 1) << "no second view";
    EXPECT_EQ(rig.x.input_focus(), window);
}

// The Editor view asks for 640 x 480 on its first timer tick: the tick comes
// from the main loop's wait (the X connection and the plug-ins' run loop in
// one poll), and the window and then the view have that size before the
// view's resizeView returns.
TEST_F(X11FloatingTest, AnEditorsRunLoopTimerFiresOnTheMainThreadAndItsResizeRequestReachesTheWindowAtOnce) {
    const AudioSourceId id = add_editor("synth#2");
    ASSERT_TRUE(open_plugin_window(rig.context, id, "track-1", 0));
    const XWindow window = top_level("synth#2 (0)");
    ASSERT_NE(window, 0u);
    const XWindow area = editor_area(window);
    // The result stays at -100 until resizeView has returned, so any other value means that the
    // request has been answered.
    ASSERT_TRUE(daw::testing::eventually([&] { return report().resize_view_result != -100; }));
    // One copy is used for the checks that follow, so they all describe the same moment.
    const DtpEditorReport seen = report();
    EXPECT_EQ(seen.resize_view_result, 0) << "the frame took the request";
    // Counts the onSize calls made while resizeView was still running. A resize carried out later
    // would leave this at 0 even if the final size were right.
    EXPECT_EQ(seen.on_size_in_resize_view, 1) << "onSize inside resizeView";
    EXPECT_EQ(seen.width, 640);
    EXPECT_EQ(seen.height, 480);
    EXPECT_EQ(rig.x.geometry(area), (TestDisplay::Geometry{0, 28, 640, 480})) << "the window before the answer";
    // Taken on the main loop's thread, in the same form as the id the view noted in its timer
    // callback.
    const auto main_thread = rig.loop.run([] { return static_cast<std::uint64_t>(pthread_self()); });
    EXPECT_GT(seen.timer_ticks, 0);
    EXPECT_EQ(seen.timer_thread, main_thread);
}

// A view the user cannot resize that asks for a new size gets the window
// at that size and then its own onSize with it, as IPlugFrame promises.
TEST_F(X11FloatingTest, AFixedViewThatResizesItselfGetsItsNewSize) {
    // The resize request keeps its default of 640 x 480; only the answer to whether the user may
    // resize the view is changed.
    bundle.configure([](DtpEditorConfig& config) { config.can_resize_result = 1; }); // kResultFalse
    const AudioSourceId id = add_editor("fixed-growing");
    ASSERT_TRUE(open_plugin_window(rig.context, id, "track-1", 0));
    const XWindow window = top_level("fixed-growing (0)");
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(daw::testing::eventually([&] { return rig.x.geometry(editor_area(window))->width == 640; }));
    // The limits cover the whole window, so the bar is added to the new height: 480 + 28 = 508.
    // They have to move with the view's request, or the old limits would hold the window at its
    // former size.
    EXPECT_EQ(rig.x.size_limits(window).max, (std::pair{640, 480 + 28})) << "still not resizable by the user";
    ASSERT_TRUE(daw::testing::eventually([&] { return report().on_size_calls > 0; })) << "no onSize";
    EXPECT_EQ(report().width, 640);
    EXPECT_EQ(report().height, 480);
    // The view's own X window has to follow as well, not just the area around it.
    EXPECT_TRUE(daw::testing::eventually([&] { return rig.x.geometry(report().window)->width == 640; }));
}

TEST_F(X11FloatingTest, AHugeRequestIsLimitedTo16383PixelsAndAFixedViewGetsEqualSizeHints) {
    // Both sides are far above the limit. The width becomes 16383; the height limit applies to the
    // window with its bar, which leaves 16383 - 28 = 16355 for the editor area.
    bundle.configure([](DtpEditorConfig& config) {
        config.request_width = 100000;
        config.request_height = 100000;
    });
    const AudioSourceId huge = add_editor("huge");
    ASSERT_TRUE(open_plugin_window(rig.context, huge, "track-1", 0));
    const XWindow window = top_level("huge (0)");
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(daw::testing::eventually([&] { return rig.x.geometry(editor_area(window))->width == 16383; }));
    EXPECT_EQ(rig.x.geometry(editor_area(window))->height, 16383u - 28u) << "with its bar the window is 16383 high";
    EXPECT_EQ(rig.x.geometry(window)->height, 16383u);
    // The first window is closed and its event taken before the bundle is configured for the
    // second half.
    close_plugin_window(rig.context, huge);
    ASSERT_TRUE(rig.events->wait_for(1));
    (void)rig.events->take();

    bundle.configure([](DtpEditorConfig& config) {
        config.can_resize_result = 1; // kResultFalse
        config.request_width = 0;
    });
    const AudioSourceId fixed = add_editor("fixed");
    ASSERT_TRUE(open_plugin_window(rig.context, fixed, "track-1", 0));
    const XWindow fixed_window = top_level("fixed (0)");
    ASSERT_NE(fixed_window, 0u);
    // Equal minimum and maximum hints tell the window manager that the user cannot resize the
    // window. Without a request from the view they stay at 400 x 328.
    const TestDisplay::SizeLimits limits = rig.x.size_limits(fixed_window);
    EXPECT_EQ(limits.min, (std::pair{400, 300 + 28})) << "the editor area and the bar";
    EXPECT_EQ(limits.max, limits.min);
}

// Closing by any means passes the handler once: the rectangle is stored, the
// bar removed (so the next window gets one again) and the event emitted.
TEST_F(X11FloatingTest, EveryCloseStoresTheRectangleRemovesTheBarAndEmitsOnce) {
    // Each case closes the window by another route, while the checks after the close are the same
    // for all of them.
    struct Case {
        const char* name;
        std::function<void(X11FloatingTest&, AudioSourceId, XWindow)> close;
    };
    const Case cases[] = {
        {"the user", [](X11FloatingTest& t, AudioSourceId, XWindow window) { t.rig.x.send_delete_window(window); }},
        {"the command", [](X11FloatingTest& t, AudioSourceId id, XWindow) { close_plugin_window(t.rig.context, id); }},
        {"a retirement",
         [](X11FloatingTest& t, AudioSourceId id, XWindow) {
             const AudioSourceId ids[] = {id};
             // Preparing the batch is enough to close the window. The entry would leave the
             // registry only with a later step, which this case does not take.
             auto batch = prepare_source_retirement(*t.rig.context.registry, t.rig.app(), ids);
             ASSERT_TRUE(batch) << batch.error().display();
             // Dropped uncommitted: the entry stays for the reopen below.
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string instance_id = std::string("fx-") + c.name;
        // Without a size from the view, the rectangle set below is the one that counts.
        const AudioSourceId id = add_fake(instance_id, FakeViewSpec{.width = 0, .height = 0});
        ASSERT_TRUE(open_plugin_window(rig.context, id, "track-1", 0));
        const XWindow window = top_level(instance_id + " (0)");
        ASSERT_NE(window, 0u);
        // The window is 528 high with its bar, so the host should report 528 - 28 = 500 for the
        // editor area.
        rig.x.move_resize(window, 120, 90, 700, 528);
        // The host learns of the new size through the main loop. Closing before it has would store
        // the old rectangle.
        ASSERT_TRUE(daw::testing::eventually([&] {
            return rig.loop.run([&] { return rig.host->inner_size(floating_window_label(id)); }) == PhysicalSize{700, 500};
        }));

        c.close(*this, id, window);
        ASSERT_TRUE(rig.events->wait_for(1));
        // Draining after the first event gives a second one the chance to appear, and the exact
        // comparison below would then fail.
        rig.loop.drain();
        EXPECT_EQ(rig.events->take(), std::vector<PluginEvent>{window_closed(instance_id)});
        // The position is that of the whole window, but the size is that of the editor area.
        // Storing 528 here would make the window grow by the height of the bar on each reopen.
        EXPECT_EQ(rig.context.prefs->get(instance_id), (PluginWindowPrefs{120, 90, 700, 500}));
        // The entry stays registered while its record of the open window is cleared, which lets
        // the same source be opened again.
        EXPECT_FALSE(rig.context.registry->get(id)->opened.lock()->has_value());
        EXPECT_TRUE(daw::testing::eventually([&] { return !rig.x.exists(window); }));

        // Opening again shows that the stored position is applied and that no trace of the first
        // bar stands in the way of a new one.
        ASSERT_TRUE(open_plugin_window(rig.context, id, "track-1", 0));
        const XWindow again = top_level(instance_id + " (0)");
        ASSERT_NE(again, 0u);
        EXPECT_TRUE(has_header(again));
        EXPECT_EQ(rig.x.screen_position(again), (std::pair{120, 90}));
        // Closes the second window and empties the event list, so the next case can again wait for
        // exactly one event.
        close_plugin_window(rig.context, id);
        ASSERT_TRUE(rig.events->wait_for(1));
        (void)rig.events->take();
    }
}

// With two pixels to the unit a rectangle stored in pixels and applied in
// units would come back twice as large and twice as far on every reopen.
TEST_F(X11FloatingAtScale2, AReopenedWindowComesBackWhereAndAsLargeAsItWas) {
    const AudioSourceId id = add_fake("scaled", FakeViewSpec{.width = 0, .height = 0});
    // The first round sets the rectangle. The second changes nothing and must store the same
    // values, so an error that grows with each reopen would show.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(open_plugin_window(rig.context, id, "track-1", 0));
        const XWindow window = top_level("scaled (0)");
        ASSERT_NE(window, 0u);
        if (round == 0) {
            EXPECT_EQ(rig.x.geometry(editor_area(window))->width, 1600u) << "800 units at two pixels each";
            // The bar is 28 units or 56 pixels high here, which leaves 756 - 56 = 700 pixels for
            // the editor area.
            rig.x.move_resize(window, 300, 200, 1000, 756);
            ASSERT_TRUE(daw::testing::eventually([&] { return rig.x.geometry(editor_area(window))->height == 700; }));
        } else {
            EXPECT_EQ(rig.x.screen_position(window), (std::pair{300, 200}));
            EXPECT_EQ(rig.x.geometry(editor_area(window)), (TestDisplay::Geometry{0, 56, 1000, 700}));
        }
        rig.x.send_delete_window(window);
        ASSERT_TRUE(rig.events->wait_for(1));
        (void)rig.events->take();
        // The pixels halved: position 300, 200 becomes 150, 100 and the area of 1000 x 700 becomes
        // 500 x 350.
        EXPECT_EQ(rig.context.prefs->get("scaled"), (PluginWindowPrefs{150, 100, 500, 350}));
        // The old window must be gone before the next round, because top_level() gives 0 while two
        // windows have the same title.
        ASSERT_TRUE(daw::testing::eventually([&] { return !rig.x.exists(window); }));
    }
}

// A rectangles file whose write blocks (its temporary name is a pipe nobody
// reads yet, as a disk that takes seconds to flush): the close still ends and
// the main thread goes on; the rectangle is there in memory meanwhile.
TEST_F(X11FloatingTest, ClosingNeverWaitsForTheRectanglesFile) {
    using namespace std::chrono_literals;
    const std::filesystem::path temporary = data.path() / "plugin_window_prefs.json.tmp";
    // Opening a pipe for writing blocks until someone opens it for reading, so the store's writer
    // hangs here for as long as the test wants.
    ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0);
    const AudioSourceId id = add_fake("slow-disk", FakeViewSpec{.width = 0, .height = 0});
    ASSERT_TRUE(open_plugin_window(rig.context, id, "track-1", 0));
    close_plugin_window(rig.context, id);
    EXPECT_TRUE(rig.events->wait_for(1, 1s)) << "no window-closed event";
    // The drain runs on a thread of its own, so a blocked main loop shows as a timeout and does
    // not hang the test at this line.
    auto turned = std::async(std::launch::async, [&] { rig.loop.drain(); });
    EXPECT_EQ(turned.wait_for(1s), std::future_status::ready) << "the main thread waits for the file";
    EXPECT_TRUE(rig.context.prefs->get("slow-disk").has_value());

    // The writer gets through (and fails to flush a pipe, which it may).
    const int reader = ::open(temporary.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // The temporary name disappears once the writer is through with it. The reading end stays open
    // until then, so that the writer does not lose its reader halfway.
    EXPECT_TRUE(daw::testing::eventually([&] { return !std::filesystem::exists(temporary); }));
    ::close(reader);
    turned.wait();
}

TEST_F(X11FloatingTest, OpeningTheFloatingWindowClosesTheInlineEditorFirst) {
    // No resize request from the view, so nothing but the two opens changes the windows.
    bundle.configure([](DtpEditorConfig& config) { config.request_width = 0; });
    const AudioSourceId id = add_editor("both");
    ASSERT_TRUE(attach_inline_plugin_window(rig.context, id, InlineRect{10, 10, 300, 200}));
    // The inline window is the one child of the main window, so an empty child list later means
    // that it has gone.
    ASSERT_EQ(rig.x.children(rig.main).size(), 1u);
    ASSERT_TRUE(open_plugin_window(rig.context, id, "track-1", 0));
    // The X window may go a little after the open returns, so its removal is polled, while the
    // record is expected to be empty by then.
    EXPECT_TRUE(daw::testing::eventually([&] { return rig.x.children(rig.main).empty(); }));
    EXPECT_FALSE(rig.context.registry->get(id)->inline_window.lock()->has_value());
    EXPECT_NE(top_level("both (0)"), 0u);
    // Two views were made from one bundle; the one still alive belongs to the floating window.
    EXPECT_EQ(report().views_alive, 1) << "the inline view was closed";
}

} // namespace
