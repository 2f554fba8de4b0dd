// Editor views of a real test bundle: opened through the view factory into an
// X11 parent window (under a display, e.g. xvfb-run), driven through the host's
// run loop, resized on the plug-in's request and closed. The failures need no
// display. Window facts are read back from the X server, not from the plug-in.

#include "daw/plugin_vst3/abi/edit_controller.hpp"
#include "daw/plugin_vst3/host_application.hpp"
#include "daw/plugin_vst3/host_plug_frame.hpp"
#include "daw/plugin_vst3/host_run_loop.hpp"
#include "daw/plugin_vst3/module_cache.hpp"
#include "daw/plugin_vst3/vst3_view_factory.hpp"

#include "editor_bundle.hpp"
#include "test_bundle_ids.h"
#include "test_bundles.hpp"
#include "test_editor_view.h"
#include "test_instances.hpp"
#include "x11_parent.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace daw::plugin_vst3 {
namespace {

namespace abi = daw::plugin_vst3::abi;
using daw::plugin_vst3::testing::X11Parent;
using daw::plugin_api::NativeViewParent;
using daw::plugin_api::PluginViewHandle;
using daw::plugin_vst3::testing::EditorBundle;
using daw::plugin_vst3::testing::test_bundle;
using namespace std::chrono_literals;
using Size = std::pair<std::uint32_t, std::uint32_t>;

// Another client's requests reach the server in their own time: ask again
// for a while.
template <class Fact>
bool eventually(Fact fact) {
    // The fact is tested before the clock, so one that already holds returns at once and costs no
    // sleep. The steady clock keeps the two-second limit independent of changes to the system
    // time.
    const auto give_up = std::chrono::steady_clock::now() + 2s;
    while (!fact()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Gives each test its own parent window and its own loaded test bundle. Views are opened by the
// test bodies as locals, so they are gone before either member is destroyed.
class EditorOnDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping or failing an assertion in SetUp keeps the test body from running, so the
        // bodies may use the display and the bundle without checking again.
        if (!x.available()) GTEST_SKIP() << "no X display (run under xvfb-run)";
        ASSERT_TRUE(bundle.error().empty()) << bundle.error();
    }
    // Opens a view into the fixture's window. An ASSERT macro needs a void function, so a failure
    // is recorded with EXPECT and reported as null; callers assert on the pointer before using it.
    // The factory is a local, so the view has to live on without it.
    std::unique_ptr<PluginViewHandle> open() {
        auto factory = bundle.factory();
        auto opened = factory.open_view(x.parent());
        EXPECT_TRUE(opened) << opened.error().display();
        return opened ? std::move(*opened) : nullptr;
    }

    // Declared before the bundle and therefore destroyed after it: the parent window is still
    // there while the bundle is torn down.
    X11Parent x;
    EditorBundle bundle;
};

// One view is followed through its whole life, and the steps build on each other: attach, a
// request from the plug-in's timer, the host's resize, an X event, a scale change, close and
// release.
TEST_F(EditorOnDisplay, OpensIntoTheParentPassesTheResizeRequestOnAndCloses) {
    auto view = open();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->requested_size(), (Size{400, 300}));
    EXPECT_TRUE(view->can_resize());
    // A report is a snapshot. This one is kept for the window id, while counters that change later
    // are read from a new report.
    const DtpEditorReport attached = bundle.report();
    ASSERT_EQ(attached.attached_calls, 1);
    EXPECT_EQ(attached.run_loop_found, 1) << "the plug frame offers the run loop";
    EXPECT_EQ(x.parent_of(attached.window), std::optional<Window>(x.window()));
    // The size is polled because the plug-in's requests may not have reached the server when open
    // returns.
    EXPECT_TRUE(eventually([&] { return x.size_of(attached.window) == Size{400, 300}; }));
    EXPECT_EQ(bundle.run_loop->event_handler_count(), 1u);
    EXPECT_EQ(bundle.run_loop->timer_count(), 1u);

    // The main loop: the X connection's events and the timer, whose first tick
    // asks for 640 x 480.
    const auto give_up = std::chrono::steady_clock::now() + 3s;
    auto requests = view->resize_requests();
    std::optional<Size> requested;
    // Nothing runs the plug-in's timer but these passes. The loop ends at the first request or
    // after three seconds, and the assertion below then tells the two apart.
    while (!requested && std::chrono::steady_clock::now() < give_up) {
        bundle.run_loop->run_once(10ms);
        requested = requests->take_requested_size();
    }
    ASSERT_EQ(requested, (Size{640, 480}));
    // Taking a request uses it up, so a second take finds nothing.
    EXPECT_EQ(requests->take_requested_size(), std::nullopt);
    // run_once is called from this thread, so the plug-in's timer and descriptor callbacks must
    // report the same thread id.
    const auto self = static_cast<std::uint64_t>(pthread_self());
    const DtpEditorReport running = bundle.report();
    EXPECT_EQ(running.resize_view_result, abi::kResultOk);
    EXPECT_EQ(running.timer_thread, self);

    // The flag brackets the host's own resize. While the plug frame's flag of that name is set, a
    // resizeView call is answered with success but not recorded, so a plug-in that calls back
    // during onSize does not start another round.
    view->set_host_resize_in_progress(true);
    ASSERT_EQ(view->resize(640, 480), (std::expected<bool, daw::plugin_api::PluginError>(true)));
    view->set_host_resize_in_progress(false);
    EXPECT_TRUE(eventually([&] { return x.size_of(attached.window) == Size{640, 480}; }));
    // An event for the plug-in's window wakes its X connection's descriptor.
    x.send_client_message(attached.window);
    const auto events_by = std::chrono::steady_clock::now() + 3s;
    // The event arrives through the server and is handled only inside run_once, so the loop pumps
    // until the counter moves or the deadline passes.
    while (bundle.report().x_events == 0 && std::chrono::steady_clock::now() < events_by) {
        bundle.run_loop->run_once(10ms);
    }
    EXPECT_GT(bundle.report().x_events, 0) << "the X connection's descriptor was watched";
    EXPECT_EQ(bundle.report().fd_thread, self);
    EXPECT_EQ(view->requested_size(), (Size{400, 300})) << "the size found at attach";

    EXPECT_TRUE(view->try_set_content_scale(2.0f));
    EXPECT_EQ(bundle.report().scale, 2.0f);

    // Closing has to tell the view it is removed, take its frame away and leave no handler or
    // timer in the run loop, one time each.
    view->close();
    const DtpEditorReport closed = bundle.report();
    EXPECT_EQ(closed.removed_calls, 1);
    EXPECT_EQ(closed.null_frame_calls, 1);
    // Both counts are unsigned, so a sum of zero means that each is zero.
    EXPECT_EQ(bundle.run_loop->event_handler_count() + bundle.run_loop->timer_count(), 0u);
    EXPECT_TRUE(eventually([&] { return x.child_count() == 0; }));
    // After close the handle still exists and must answer without the plug-in: resize gives an
    // error, and the scale call returns false.
    EXPECT_EQ(view->resize(10, 10).error().display(), "ViewFailed: plug_view already closed");
    EXPECT_FALSE(view->try_set_content_scale(1.0f));
    view->close();
    EXPECT_EQ(bundle.report().removed_calls, 1) << "closing twice is harmless";
    // close detaches the view, but the count of living views is checked once the handle itself is
    // gone.
    view.reset();
    EXPECT_EQ(bundle.report().views_alive, 0);
}

// The result of resize has three forms here: true when the size was dealt with, false when the
// view was not to be resized, and an error when the plug-in refused it in onSize.
TEST_F(EditorOnDisplay, ResizeGoesThroughTheSizeConstraintAndOnlyWhenTheViewCanResizeOrAskedForTheSize) {
    // A zero width is no usable request, so the plug-in's timer cannot bring a size of its own
    // into this part.
    bundle.configure([](DtpEditorConfig& c) { c.request_width = 0; });
    auto view = open();
    ASSERT_TRUE(view);
    // The constraint changes the size but not the result: 50 by 40 becomes 100 by 80, and resize
    // still returns true.
    ASSERT_EQ(view->resize(50, 40), (std::expected<bool, daw::plugin_api::PluginError>(true)));
    EXPECT_EQ(bundle.report().width, 100) << "raised to the plug-in's minimum";
    EXPECT_EQ(bundle.report().height, 80);
    view.reset();

    bundle.configure([](DtpEditorConfig& c) { c.can_resize_result = abi::kResultFalse; });
    view = open();
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->can_resize());
    // False is a normal answer and not an error: the view keeps its size and the plug-in is asked
    // neither to check nor to apply 500 by 500.
    ASSERT_EQ(view->resize(500, 500), (std::expected<bool, daw::plugin_api::PluginError>(false)));
    EXPECT_EQ(bundle.report().check_size_calls + bundle.report().on_size_calls, 0) << "no plug-in call";
    view.reset();

    // A view that cannot be resized by the user still gets the size it asked
    // for itself, once: the host answers resizeView with onSize.
    bundle.configure([](DtpEditorConfig& c) { c.can_resize_result = abi::kResultFalse; });
    view = open();
    ASSERT_TRUE(view);
    const auto asked_by = std::chrono::steady_clock::now() + 3s;
    // No window resizer is set here, so resizeView returns after recording the request, and the
    // host answers it later through resize.
    while (bundle.report().resize_view_result != abi::kResultOk && std::chrono::steady_clock::now() < asked_by) {
        bundle.run_loop->run_once(10ms);
    }
    // Taking the request does not use up the permission to apply it: the resize to 640 by 480
    // below still goes through.
    ASSERT_EQ(view->resize_requests()->take_requested_size(), (Size{640, 480}));
    // The permission covers the requested size alone. 500 by 500 is turned down without an onSize
    // call and without spending the permission.
    EXPECT_EQ(view->resize(500, 500), (std::expected<bool, daw::plugin_api::PluginError>(false)));
    EXPECT_EQ(bundle.report().on_size_calls, 0);
    EXPECT_EQ(view->resize(640, 480), (std::expected<bool, daw::plugin_api::PluginError>(true)));
    EXPECT_EQ(bundle.report().on_size_calls, 1);
    EXPECT_EQ(bundle.report().width, 640);
    // The same size a second time is refused, because the one answer to the request has been
    // given.
    EXPECT_EQ(view->resize(640, 480), (std::expected<bool, daw::plugin_api::PluginError>(false))) << "answered once";
    view.reset();

    bundle.configure([](DtpEditorConfig& c) { c.on_size_result = abi::kResultFalse; });
    view = open();
    ASSERT_TRUE(view);
    // kResultFalse from onSize counts as a failure and its value, 1, appears in the message.
    EXPECT_EQ(view->resize(500, 500).error().display(), "ViewFailed: IPlugView::onSize failed (tresult=1)");
}

// With the window's resizer, a size the plug-in asks for is the window's and
// the view's before its resizeView returns; the window's later report of that
// size does not reach the view again. A view that cannot be resized by the
// user is served the same way.
TEST_F(EditorOnDisplay, ARequestIsAnsweredWithTheWindowsResizeAndOnSizeBeforeResizeViewReturns) {
    // Both kinds of view run through the same steps, since a request from the plug-in itself must
    // not depend on whether the user may resize the view.
    for (const abi::tresult can_resize : {abi::kResultOk, abi::kResultFalse}) {
        SCOPED_TRACE(can_resize);
        bundle.configure([&](DtpEditorConfig& c) { c.can_resize_result = can_resize; });
        auto view = open();
        ASSERT_TRUE(view);
        std::vector<Size> window_sizes;
        // Returning true says that the window took the size. The vector records the calls, so a
        // second call for the same request would show.
        view->set_window_resizer([&](std::uint32_t width, std::uint32_t height) {
            window_sizes.emplace_back(width, height);
            return true;
        });
        const auto asked_by = std::chrono::steady_clock::now() + 3s;
        // The wait treats -100 as no answer yet. Any other result, a failure included, ends it and
        // reaches the checks below.
        while (bundle.report().resize_view_result == -100 && std::chrono::steady_clock::now() < asked_by) {
            bundle.run_loop->run_once(10ms);
        }
        const DtpEditorReport answered = bundle.report();
        EXPECT_EQ(answered.resize_view_result, abi::kResultOk);
        EXPECT_EQ(window_sizes, std::vector<Size>{Size(640, 480)});
        EXPECT_EQ(answered.on_size_in_resize_view, 1) << "onSize inside resizeView";
        EXPECT_EQ(answered.on_size_calls, 1);
        EXPECT_EQ(answered.width, 640);
        EXPECT_EQ(answered.height, 480);
        // The request was served inside resizeView, so leaving it to be taken as well would make
        // the host apply the same size twice.
        EXPECT_EQ(view->resize_requests()->take_requested_size(), std::nullopt) << "nothing left to take";

        // The result is true even for the view that cannot be resized, yet onSize stays at one
        // call, because the view already has this size.
        EXPECT_EQ(view->resize(640, 480), (std::expected<bool, daw::plugin_api::PluginError>(true)));
        EXPECT_EQ(bundle.report().on_size_calls, 1) << "the window's report of the size it got";
        // window_sizes is declared after the view and would be destroyed first. Dropping the view
        // here ends it while the vector its resizer refers to still exists.
        view.reset();
    }

    // A window that does not take the size leaves the request to be taken.
    bundle.configure({});
    auto view = open();
    ASSERT_TRUE(view);
    // With false from the resizer there is no onSize call inside resizeView, and the request waits
    // in the queue as if no resizer were set.
    view->set_window_resizer([](std::uint32_t, std::uint32_t) { return false; });
    const auto asked_by = std::chrono::steady_clock::now() + 3s;
    while (bundle.report().resize_view_result == -100 && std::chrono::steady_clock::now() < asked_by) {
        bundle.run_loop->run_once(10ms);
    }
    EXPECT_EQ(bundle.report().on_size_calls, 0);
    EXPECT_EQ(view->resize_requests()->take_requested_size(), (Size{640, 480}));
}

// A timer the view registers while it is removed, and never unregisters, is
// dropped with the view: the host never calls it after the view went (the
// timer reads its view, which is freed by then).
TEST_F(EditorOnDisplay, ATimerRegisteredDuringTheViewsTeardownNeverFiresAfterIt) {
    // The zero width keeps the resize request out of this test; the 5 ms timer is the one
    // registered during removal.
    bundle.configure([](DtpEditorConfig& c) {
        c.request_width = 0;
        c.teardown_timer_ms = 5;
    });
    auto view = open();
    ASSERT_TRUE(view);
    view->close();
    EXPECT_EQ(bundle.report().teardown_timer_result, abi::kResultOk) << "registered while being removed";
    view.reset();
    EXPECT_EQ(bundle.report().views_alive, 0);
    // Six passes of up to 10 ms each give a 5 ms timer that was still registered several chances
    // to fire.
    for (int pass = 0; pass < 6; ++pass) bundle.run_loop->run_once(10ms);
    EXPECT_EQ(bundle.report().teardown_timer_ticks, 0);
    EXPECT_EQ(bundle.run_loop->timer_count() + bundle.run_loop->event_handler_count(), 0u);
}

TEST_F(EditorOnDisplay, ViewsWithoutAUsableSizeOpenAt800By600) {
    struct Case {
        const char* name;
        abi::tresult result;
        std::int32_t width, height;
        Size expected;
    } const cases[] = {
        {"getSize fails", abi::kNotImplemented, 300, 200, {800, 600}},
        {"zero width", abi::kResultOk, 0, 200, {800, 600}},
        {"negative height", abi::kResultOk, 300, -5, {800, 600}},
        {"kResultFalse with a size", abi::kResultFalse, 300, 200, {300, 200}},
        {"one by one", abi::kResultOk, 1, 1, {1, 1}},
    };
    // A failing getSize is ignored even when it fills in 300 by 200, and one bad dimension
    // discards both. kResultFalse does not count as a failure here, and 1 by 1 is the smallest
    // size that is accepted.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bundle.configure([&](DtpEditorConfig& config) {
            config.get_size_result = c.result;
            config.width = c.width;
            config.height = c.height;
        });
        auto view = open();
        ASSERT_TRUE(view);
        EXPECT_EQ(view->requested_size(), c.expected);
    }
}

// The cases follow the order of opening: create the view, check the parent, ask for the platform
// type, attach. A failure at a later step has to undo the earlier ones.
TEST(EditorViewFailures, EachFailedStepIsAViewFailedErrorAndLeavesNothingAttached) {
    EditorBundle bundle;
    ASSERT_TRUE(bundle.error().empty()) << bundle.error();
    // An arbitrary nonzero id is enough, since these cases end in an error without needing a real
    // window.
    const NativeViewParent some_parent{NativeViewParent::Platform::X11EmbedWindowId, 0x123456};
    struct Case {
        const char* name;
        std::function<void(DtpEditorConfig&)> change;
        NativeViewParent parent;
        std::string error;
    } const cases[] = {
        {"no editor", [](DtpEditorConfig& c) { c.create_null = 1; }, some_parent,
         "ViewFailed: IEditController::createView returned null (plugin has no editor view)"},
        {"no parent window", {}, NativeViewParent{NativeViewParent::Platform::X11EmbedWindowId, 0},
         "ViewFailed: an X11 parent window id is required on Linux"},
        {"platform type refused", [](DtpEditorConfig& c) { c.platform_result = abi::kResultFalse; }, some_parent,
         "ViewFailed: plugin does not support X11EmbedWindowID (tresult=1)"},
        {"attach refused", [](DtpEditorConfig& c) { c.attached_result = abi::kInvalidArgument; }, some_parent,
         "ViewFailed: IPlugView::attached failed (tresult=2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case without a parent window passes an empty function, which leaves the
        // configuration at its defaults.
        bundle.configure(c.change);
        auto factory = bundle.factory();
        auto opened = factory.open_view(c.parent);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().display(), c.error);
        EXPECT_EQ(bundle.report().views_alive, 0) << "the view was released";
        // A refused attach must not leave the plug-in holding the host's frame.
        EXPECT_EQ(bundle.report().has_frame, 0);
    }
}

TEST(Vst3InstanceEditor, TheFactoryIsHandedOutOnceAndOnlyWhileAControllerIsHeld) {
    using daw::plugin_vst3::testing::gain_class;
    using daw::plugin_vst3::testing::make_instance;
    using daw::plugin_vst3::testing::plain_class;
    auto editor = make_instance(gain_class("Editor"));
    ASSERT_TRUE(editor);
    auto factory = editor->detach_view_factory();
    ASSERT_TRUE(factory);
    EXPECT_FALSE(editor->detach_view_factory()) << "at most one factory per instance";

    auto plain = make_instance(plain_class());
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->detach_view_factory()) << "no controller, no editor";

    // A destroyed instance no longer holds its controller, so it has no factory to give although
    // none was taken before.
    auto destroyed = make_instance(gain_class("Editor"));
    ASSERT_TRUE(destroyed);
    ASSERT_TRUE(destroyed->destroy());
    EXPECT_FALSE(destroyed->detach_view_factory());

    // The factory outlives its instance and opens views through the process's run loop.
    editor.reset();
    X11Parent x;
    // The skip comes this late so that the checks above also run without a display.
    if (!x.available()) GTEST_SKIP() << "no X display (run under xvfb-run)";
    EditorBundle hooks;
    ASSERT_TRUE(hooks.error().empty()) << hooks.error();
    auto view = factory->open_view(x.parent());
    ASSERT_TRUE(view) << view.error().display();
    // The factory was given no run loop by this test, so the view's timer has to show up in the
    // one shared by the process.
    EXPECT_EQ(process_run_loop()->timer_count(), 1u);
    (*view)->close();
    EXPECT_EQ(process_run_loop()->timer_count(), 0u);
    EXPECT_TRUE(eventually([&] { return x.child_count() == 0; }));
}

// Works on the frame alone, with no plug-in and no display. Unusable or unwanted requests still
// get kResultOk; the difference shows only in what can be taken afterwards.
TEST(HostPlugFrame, RecordsOnlyUsableRequestsMadeOutsideAHostResize) {
    // The test and the frame share this state: the frame writes requests into it, and the test
    // takes them out and sets the resize flag.
    auto inner = std::make_shared<HostPlugFrameInner>();
    auto frame = HostPlugFrame::create(inner, {});
    auto take = [&] { return inner->requests->take_requested_size(); };
    // Right minus left is 0, so the rectangle has no width although its height is 100.
    abi::ViewRect rect{0, 0, 0, 100};
    EXPECT_EQ(frame->resizeView(nullptr, nullptr), abi::kInvalidArgument);
    EXPECT_EQ(frame->resizeView(nullptr, &rect), abi::kResultOk);
    EXPECT_EQ(take(), std::nullopt);

    // This rectangle is 100 by 200. It is never taken, because the next call overwrites it: one
    // request is held, not a list.
    rect = {10, 20, 110, 220};
    EXPECT_EQ(frame->resizeView(nullptr, &rect), abi::kResultOk);
    rect = {0, 0, 300, 200};
    EXPECT_EQ(frame->resizeView(nullptr, &rect), abi::kResultOk);
    EXPECT_EQ(take(), (Size{300, 200})) << "the newer request replaces the older";
    EXPECT_EQ(take(), std::nullopt);

    inner->host_resize_in_progress = true;
    EXPECT_EQ(frame->resizeView(nullptr, &rect), abi::kResultOk);
    EXPECT_EQ(take(), std::nullopt);

    EXPECT_FALSE(query_interface<abi::IRunLoop>(static_cast<abi::IPlugFrame*>(frame.get())))
        << "no run loop given, none offered";
    auto with_loop = HostPlugFrame::create(inner, make_vst_object<HostRunLoop>());
    auto loop = query_interface<abi::IRunLoop>(static_cast<abi::IPlugFrame*>(with_loop.get()));
    ASSERT_TRUE(loop);
    // Going to the run loop and back must end at the same address, so a plug-in may start from
    // either interface.
    auto back = query_interface<abi::IPlugFrame>(loop.get());
    EXPECT_EQ(back.get(), static_cast<abi::IPlugFrame*>(with_loop.get())) << "one object behind both interfaces";
}

// Only what was registered through a frame goes with it; once dropped, the
// frame refuses new registrations.
TEST(HostPlugFrame, DroppingRegistrationsTakesOnlyItsOwnAndRefusesLaterOnes) {
    // The handler does nothing because the loop is never run here; the test is about which
    // registrations exist.
    struct Timer final : VstObject<Timer, abi::ITimerHandler> {
        void onTimer() override {}
    };
    auto loop = make_vst_object<HostRunLoop>();
    auto first = HostPlugFrame::create(std::make_shared<HostPlugFrameInner>(), loop);
    auto second = HostPlugFrame::create(std::make_shared<HostPlugFrameInner>(), loop);
    auto a = make_vst_object<Timer>();
    auto b = make_vst_object<Timer>();
    auto c = make_vst_object<Timer>();
    ASSERT_EQ(first->registerTimer(a.get(), 10), abi::kResultOk);
    ASSERT_EQ(first->registerTimer(b.get(), 10), abi::kResultOk);
    // b is removed before the drop, so the frame must also forget it. What remains is a from the
    // first frame and c from the second, two timers.
    ASSERT_EQ(first->unregisterTimer(b.get()), abi::kResultOk);
    ASSERT_EQ(second->registerTimer(c.get(), 10), abi::kResultOk);
    EXPECT_EQ(loop->timer_count(), 2u);

    first->drop_registrations();
    EXPECT_EQ(loop->timer_count(), 1u) << "the other frame's timer stays";
    EXPECT_EQ(first->registerTimer(b.get(), 10), abi::kResultFalse);
    // The refusal comes back as kResultFalse even with a null handler.
    EXPECT_EQ(first->registerEventHandler(nullptr, 0), abi::kResultFalse);
    EXPECT_EQ(loop->timer_count(), 1u);
    second->drop_registrations();
    EXPECT_EQ(loop->timer_count(), 0u);
}

} // namespace
} // namespace daw::plugin_vst3
