// Inline editor windows: the rectangle rules as a pure function, the attach
// and detach paths over the fake host, and the placement on a real display
// (xvfb-run) with the Editor test bundle's view, read back from the server.

#include "korvanel/plugin_window/floating_plugin_window.hpp"
#include "korvanel/plugin_window/inline_plugin_window.hpp"
#include "korvanel/plugin_window/testing/window_rig.hpp"
#include "korvanel/plugin_window/testing/x11_window_rig.hpp"

#include "daw/core/stable_hash.hpp"
#include "daw/testing/eventually.hpp"

#include "editor_bundle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace korvanel::plugin_window;
using namespace korvanel::plugin_window::testing;
using daw::plugin_vst3::testing::EditorBundle;

// The number also appears in the labels, titles and error texts expected below.
constexpr AudioSourceId kInlineSource{7401};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(InlineLogicalRect, ChecksTheRectangleThenMovesItOntoTheScreen) {
    // At two pixels to the unit, the physical position (200, 100) is (100, 50) in logical units.
    // The rectangle's own offset is added to that.
    const MainWindowGeometry at_200_100{2.0, PhysicalPoint{200, 100}};
    struct Case {
        // A null error marks a case that must succeed; expected is compared only then.
        const char* name;
        MainWindowGeometry main;
        InlineRect rect;
        const char* error;
        LogicalInlineRect expected;
    };
    // With scale 2, x is 200 / 2 + 10 = 110 and y is 100 / 2 + 20 = 70. A scale that is below 1,
    // not a number or unreadable counts as 1, which gives 200 + 10 = 210 and 100 + 20 = 120. A
    // position that cannot be read has no such fallback and is an error. The 10 x 10 rectangle
    // with a NaN breaks two rules and shows that the check for finite values comes before the one
    // for size.
    const Case cases[] = {
        {"scale 2", at_200_100, {10, 20, 300, 200}, nullptr, {110, 70, 300, 200, 2.0}},
        {"24 is enough", at_200_100, {0, 0, 24, 24}, nullptr, {100, 50, 24, 24, 2.0}},
        {"too narrow", at_200_100, {0, 0, 23.99, 30}, "audio io error: inline rect is too small: 23.99x30", {}},
        {"too low", at_200_100, {0, 0, 40, 10.5}, "audio io error: inline rect is too small: 40x10.5", {}},
        {"not a number first", at_200_100, {kNaN, 0, 10, 10}, "audio io error: inline rect contains non-finite value", {}},
        {"infinite", at_200_100, {0, 0, 300, kInf}, "audio io error: inline rect contains non-finite value", {}},
        {"scale below 1", {0.5, PhysicalPoint{200, 100}}, {10, 20, 300, 200}, nullptr, {210, 120, 300, 200, 1.0}},
        {"scale not a number", {kNaN, PhysicalPoint{200, 100}}, {10, 20, 300, 200}, nullptr, {210, 120, 300, 200, 1.0}},
        {"scale unreadable", {std::unexpected(std::string("gone")), PhysicalPoint{200, 100}}, {10, 20, 300, 200},
         nullptr, {210, 120, 300, 200, 1.0}},
        {"position unreadable", {2.0, std::unexpected(std::string("no window labelled main"))}, {10, 20, 300, 200},
         "audio io error: main window inner_position: no window labelled main", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto logical = inline_logical_rect(c.main, c.rect);
        if (c.error != nullptr) {
            ASSERT_FALSE(logical);
            EXPECT_EQ(logical.error().display(), c.error);
            continue;
        }
        ASSERT_TRUE(logical) << logical.error().display();
        // Exact comparison works because the expected numbers are whole and the divisions by 1 or
        // 2 leave no rounding error.
        EXPECT_EQ(logical->x, c.expected.x);
        EXPECT_EQ(logical->y, c.expected.y);
        EXPECT_EQ(logical->width, c.expected.width);
        EXPECT_EQ(logical->height, c.expected.height);
        EXPECT_EQ(logical->scale, c.expected.scale);
    }
}

// ---------------------------------------------------------------------------
// Over the fake host.

struct InlineWindowTest : ::testing::Test {
    // An attach needs a window labelled "main" in the host. At (0, 0) it adds no offset to the
    // rectangle.
    InlineWindowTest() { rig.host->add_window("main", 0x100, PhysicalPoint{0, 0}, PhysicalSize{1000, 800}); }
    WindowRig rig;
    const InlineRect rect{10, 10, 300, 200};
};

TEST_F(InlineWindowTest, AnAttachThatCannotProceedSaysWhy) {
    {
        // The source is registered here, so the missing main window is the only reason left for
        // the refusal.
        WindowRig headless; // no main window
        (void)headless.add_entry(kInlineSource);
        auto refused = attach_inline_plugin_window(headless.context, kInlineSource, rect);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().display(), "audio io error: main window not found");
    }
    auto unknown = attach_inline_plugin_window(rig.context, kInlineSource, rect);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().display(), "audio io error: plugin not registered: AudioSourceId(7401)");

    // Without an editor the floating window is closed all the same.
    rig.registry.register_entry(kInlineSource, "inst", "track", nullptr);
    // The source has a floating window but no factory, so the attach fails only after it has begun
    // to change things.
    const auto floating = rig.give_window(*rig.registry.get(kInlineSource), WindowKind::Floating, "plugin-7401");
    auto no_gui = attach_inline_plugin_window(rig.context, kInlineSource, rect);
    ASSERT_FALSE(no_gui);
    EXPECT_EQ(no_gui.error().display(), "audio io error: plugin has no GUI (detach_view_factory returned None)");
    // The close may still be queued on the main loop, so the window is looked up after it has run.
    rig.loop.drain();
    EXPECT_FALSE(rig.host->window_exists("plugin-7401"));
    // The view's slot is empty once the view has been closed; the shared pointer itself stays
    // valid.
    EXPECT_FALSE(*floating.view->lock());
    EXPECT_TRUE(rig.off_main_thread().empty());
}

TEST_F(InlineWindowTest, AStaleRecordIsCleanedUpAndAFreshWindowAndViewAreOpened) {
    const auto entry = rig.add_entry(kInlineSource);
    const auto stale = rig.give_window(*entry, WindowKind::Inline, "plugin-inline-7401");
    // The window goes while the entry's inline record stays, which is the mismatch the attach has
    // to notice. Trusting the record would leave the user with no window.
    rig.loop.run([&] { (void)rig.host->request_close("plugin-inline-7401"); }); // gone without its record
    ASSERT_TRUE(attach_inline_plugin_window(rig.context, kInlineSource, rect));
    EXPECT_FALSE(*stale.view->lock()) << "the stale view was closed";
    const auto attached = entry->inline_window.lock();
    ASSERT_TRUE(attached->has_value());
    // A different view object proves that the stale one was replaced and not opened again.
    EXPECT_NE((*attached)->view, stale.view);
    EXPECT_TRUE(*(*attached)->view->lock());
    const auto window = rig.host->window("plugin-inline-7401");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->kind, PluginWindowKind::ChildOfMain);
    EXPECT_EQ(window->title, "instance-7401 (inline)");
    EXPECT_EQ(rig.log->count("floating plugin-inline-7401"), 0u) << "an inline window is no floating one";
}

TEST_F(InlineWindowTest, DetachClosesTheViewThenTheWindowAndSucceedsWithNothingToDetach) {
    // Detaching succeeds in all three states: without an entry, with an entry but no inline
    // window, and with one attached.
    EXPECT_TRUE(detach_inline_plugin_window(rig.context, kInlineSource)) << "no entry";
    const auto entry = rig.add_entry(kInlineSource);
    EXPECT_TRUE(detach_inline_plugin_window(rig.context, kInlineSource)) << "no inline window";
    ASSERT_TRUE(attach_inline_plugin_window(rig.context, kInlineSource, rect));
    // The view pointer is copied out first, because the record that holds it is cleared by the
    // detach.
    const auto view = (*entry->inline_window.lock())->view;
    ASSERT_TRUE(detach_inline_plugin_window(rig.context, kInlineSource));
    EXPECT_FALSE(*view->lock());
    EXPECT_FALSE(entry->inline_window.lock()->has_value());
    rig.loop.drain();
    EXPECT_FALSE(rig.host->window_exists("plugin-inline-7401"));
    EXPECT_TRUE(rig.off_main_thread().empty());
}

// ---------------------------------------------------------------------------
// On a real display at scale 2; "main" is the test's window at physical
// (200, 100).

struct X11InlineTest : ::testing::Test {
    void SetUp() override {
        if (!rig.displayed()) GTEST_SKIP() << "no X display (run under xvfb-run)";
        ASSERT_TRUE(bundle.error().empty()) << bundle.error();
    }
    // As the id is the hash of the name, each test here uses an instance id of its own.
    AudioSourceId add_editor(const std::string& instance_id) {
        const AudioSourceId id{daw::core::stable_hash_u64(instance_id)};
        rig.context.registry->register_entry(id, instance_id, "track-1",
                                             bundle.factory_on(daw::plugin_vst3::process_run_loop()));
        return id;
    }
    // Runs on the main loop's thread, so the report is not read in the middle of a view callback.
    DtpEditorReport report() {
        return rig.loop.run([&] { return bundle.report(); });
    }
    // Gives a window only if the main window has exactly one child, so a leftover or a second
    // inline window shows as 0.
    XWindow inline_window() {
        const auto children = rig.x.children(rig.main);
        return children.size() == 1 ? children.front() : 0;
    }

    EditorBundle bundle; // outlives the rig's entries
    X11WindowRig rig{X11RigOptions{.scale = 2.0}};
};

TEST_F(X11InlineTest, AResizableViewFillsTheRectangleInAChildWindowOfMain) {
    // Without a resize request from the view, the rectangle alone decides the size.
    bundle.configure([](DtpEditorConfig& config) { config.request_width = 0; });
    const AudioSourceId id = add_editor("inline#1");
    ASSERT_TRUE(attach_inline_plugin_window(rig.context, id, InlineRect{10, 20, 300, 200}));
    const XWindow window = inline_window();
    ASSERT_NE(window, 0u);
    EXPECT_EQ(rig.x.parent_of(window), rig.main);
    EXPECT_EQ(rig.x.utf8_name(window), "inline#1 (inline)");
    // The main window is at logical (100, 50), so the rectangle lands at (110, 70), or (220, 140)
    // in pixels. Relative to the main window at (200, 100) that is (20, 40), and 300 x 200 units
    // are 600 x 400 pixels.
    EXPECT_EQ(rig.x.geometry(window), (TestDisplay::Geometry{20, 40, 600, 400})) << "logical (110, 70), 300 x 200";
    EXPECT_EQ(report().parent, window);
    EXPECT_EQ(report().width, 600) << "the view is asked for 600 x 400 pixels";
    EXPECT_EQ(report().height, 400);
    EXPECT_EQ(report().scale, 2.0F);
}

TEST_F(X11InlineTest, AFixedViewIsCentredAtItsOwnSizeAndAttachingAgainOnlyPlacesIt) {
    // The view's fixed size is in pixels: 400 x 300 is 200 x 150 units at scale 2.
    bundle.configure([](DtpEditorConfig& config) {
        config.can_resize_result = 1; // kResultFalse
        config.request_width = 0;
        config.width = 400;
        config.height = 300;
    });
    const AudioSourceId id = add_editor("inline#2");
    struct Case {
        InlineRect rect;
        TestDisplay::Geometry placed;
    };
    // In the first case the offsets are (300 - 200) / 2 = 50 and (200 - 150) / 2 = 25. Logical
    // (160, 95) is (320, 190) in pixels, or (120, 90) from the main window's corner. In the second
    // the view is larger than the rectangle on both sides, so 100 x 100 units, or 200 x 200
    // pixels, remain.
    const Case cases[] = {
        // 200 x 150 units, offsets 50 and 25: logical (160, 95).
        {{10, 20, 300, 200}, {120, 90, 400, 300}},
        // Limited to the rectangle, no offset: logical (110, 70).
        {{10, 20, 100, 100}, {20, 40, 200, 200}},
    };
    // The first pass creates the window and the view; the second finds them there and only moves
    // and resizes the window.
    for (const Case& c : cases) {
        ASSERT_TRUE(attach_inline_plugin_window(rig.context, id, c.rect));
        // Lets placement work that is still queued on the main loop finish before the geometry is
        // read.
        rig.loop.drain();
        const XWindow window = inline_window();
        ASSERT_NE(window, 0u);
        EXPECT_EQ(rig.x.geometry(window), c.placed);
    }
    const DtpEditorReport seen = report();
    EXPECT_EQ(seen.attached_calls, 1) << "one view, placed twice";
    EXPECT_EQ(seen.on_size_calls, 0) << "a fixed view keeps the size it asked for";
    // The second rectangle cut the window to 200 pixels, yet the view still reports its own width
    // of 400.
    EXPECT_EQ(seen.width, 400);
}

TEST_F(X11InlineTest, DetachingRemovesTheViewAndTheChildWindow) {
    bundle.configure([](DtpEditorConfig& config) { config.request_width = 0; });
    const AudioSourceId id = add_editor("inline#3");
    ASSERT_TRUE(attach_inline_plugin_window(rig.context, id, InlineRect{0, 0, 100, 100}));
    ASSERT_NE(inline_window(), 0u);
    ASSERT_TRUE(detach_inline_plugin_window(rig.context, id));
    // The view must have been removed by the time the detach returns, while the X window may take
    // a little longer and is polled for.
    EXPECT_EQ(report().removed_calls, 1);
    EXPECT_TRUE(daw::testing::eventually([&] { return rig.x.children(rig.main).empty(); }));
}

} // namespace
