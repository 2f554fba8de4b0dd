// The window host over Xlib on a real display (xvfb-run; skipped without
// one): what it builds, sets and reports, read back through the test's own
// connection, the close and resize events as the server delivers them, the
// size limits and the X errors that fail a call instead of the process.

#include "korvanel/plugin_window/testing/x11_window_rig.hpp"

#include "daw/testing/eventually.hpp"
#include "daw/testing/leak_suppressions.hpp"
#include "daw/testing/scoped_environment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// Fontconfig keeps the font caches the header bars' fonts fill for the life of
// the process; that is the library's, not ours.
DAW_TESTING_LEAK_SUPPRESSIONS("leak:libfontconfig.so\n")

namespace {

using namespace korvanel::plugin_window;
using namespace korvanel::plugin_window::testing;

constexpr const char* kNoDisplay = "no X display (run under xvfb-run)";

bool has(const std::vector<std::string>& names, const std::string& wanted) {
    return std::find(names.begin(), names.end(), wanted) != names.end();
}

struct X11HostTest : ::testing::Test {
    // The rig is built before `SetUp` runs, so a missing display has to be survived here and is
    // turned into a skip afterwards.
    explicit X11HostTest(double scale = 1.0) : rig(X11RigOptions{.scale = scale}) {}
    void SetUp() override {
        // A skip in `SetUp` also keeps the test body from running, so the tests can use the rig's
        // display without checking again.
        if (!rig.displayed()) GTEST_SKIP() << kNoDisplay;
    }
    // Runs `call` with the host on the main thread.
    template <class Call>
    auto on_main(Call call) {
        // The call's result is handed back to the test thread, so tests can assert on it directly.
        // The lambda captures by reference, which relies on `run` returning only after the call is
        // done.
        return rig.loop.run([&] { return call(*rig.host); });
    }
    // The one top-level window titled `title`, as the server has it.
    XWindow top_level(const std::string& title) {
        // A function that returns a value cannot use ASSERT, so a missing window is reported here
        // and answered as 0, which callers check before they go on.
        const auto named = rig.x.top_levels_named(title);
        EXPECT_EQ(named.size(), 1u) << title;
        return named.empty() ? 0 : named.front();
    }

    X11WindowRig rig;
};

// At scale 2 a mix-up of logical and physical pixels shows in the numbers, whereas at scale 1 both
// would be equal.
struct X11HostAtScale2 : X11HostTest {
    X11HostAtScale2() : X11HostTest(2.0) {}
};

TEST_F(X11HostAtScale2, ATopLevelWindowHasItsTitleCloseProtocolAndEditorAreaInPhysicalPixels) {
    ASSERT_TRUE(on_main([](PluginWindowHost& host) {
        return host.build_window(PluginWindowSpec{"plugin-7", "inst#1 (0)", LogicalPoint{30, 40}, LogicalSize{400, 300},
                                                  PluginWindowKind::TopLevel});
    }));
    const XWindow window = top_level("inst#1 (0)");
    ASSERT_NE(window, 0u);
    EXPECT_EQ(rig.x.utf8_name(window), "inst#1 (0)");
    EXPECT_TRUE(has(rig.x.atom_names(window, "WM_PROTOCOLS"), "WM_DELETE_WINDOW"));
    // The logical position (30, 40) doubled gives (60, 80); the logical size 400 by 300 becomes
    // 800 by 600 below in the same way.
    EXPECT_EQ(rig.x.screen_position(window), (std::pair{60, 80}));

    const auto area = rig.x.children(window);
    ASSERT_EQ(area.size(), 1u) << "the editor area, nothing else before a header bar";
    EXPECT_EQ(rig.x.geometry(area[0]), (TestDisplay::Geometry{0, 0, 800, 600}));
    const auto handle = on_main([](PluginWindowHost& host) { return host.native_handle("plugin-7"); });
    ASSERT_TRUE(handle);
    // The handle must be the child window, not the top-level one, so that an embedded view stays
    // inside the editor area.
    EXPECT_EQ(handle->handle, area[0]) << "views are embedded in the editor area";
    EXPECT_EQ(on_main([](PluginWindowHost& host) { return host.inner_size("plugin-7"); }), (PhysicalSize{800, 600}));
    EXPECT_EQ(on_main([](PluginWindowHost& host) { return host.outer_position("plugin-7"); }), (PhysicalPoint{60, 80}));
    EXPECT_EQ(on_main([](PluginWindowHost& host) { return host.scale_factor("plugin-7"); }), 2.0);

    ASSERT_TRUE(on_main([](PluginWindowHost& host) { return host.make_floating("plugin-7"); }));
    EXPECT_EQ(rig.x.transient_for(window), rig.main);
    EXPECT_TRUE(has(rig.x.atom_names(window, "_NET_WM_STATE"), "_NET_WM_STATE_ABOVE"));

    ASSERT_TRUE(on_main([](PluginWindowHost& host) { return host.set_resizable("plugin-7", false); }));
    // X has no plain "not resizable" switch; a window is fixed by making its minimum and maximum
    // size equal, here to the current 800 by 600.
    const TestDisplay::SizeLimits fixed = rig.x.size_limits(window);
    EXPECT_EQ(fixed.min, (std::pair{800, 600}));
    EXPECT_EQ(fixed.max, (std::pair{800, 600}));

    // Setting the size from the program must work on a fixed window as well, and the limits have
    // to move with it, or they would still demand 800 by 600.
    ASSERT_TRUE(on_main([](PluginWindowHost& host) { return host.set_inner_size("plugin-7", PhysicalSize{640, 480}); }));
    EXPECT_EQ(rig.x.geometry(area[0]), (TestDisplay::Geometry{0, 0, 640, 480}));
    EXPECT_EQ(rig.x.size_limits(window).max, (std::pair{640, 480})) << "a fixed window stays fixed at its new size";
    ASSERT_TRUE(on_main([](PluginWindowHost& host) { return host.focus("plugin-7"); }));
    EXPECT_EQ(rig.x.input_focus(), window);
}

TEST_F(X11HostTest, ATitleBeyondLatin1KeepsItsUtf8Name) {
    ASSERT_TRUE(on_main([](PluginWindowHost& host) {
        return host.build_window(PluginWindowSpec{"plugin-6", "シンセ ✓ (0)", std::nullopt, LogicalSize{100, 100},
                                                  PluginWindowKind::TopLevel});
    }));
    // Goes through the root's children and compares the UTF-8 name, since these characters do not
    // exist in Latin-1, the character set of the older X string type.
    const auto windows = rig.x.children(rig.x.root());
    EXPECT_EQ(std::count_if(windows.begin(), windows.end(),
                            [&](XWindow window) { return rig.x.utf8_name(window) == "シンセ ✓ (0)"; }),
              1);
}

// X sizes are 16-bit: whatever a plug-in or a stored rectangle asks for, the
// layer sets at most 16383 pixels a side (and at least 1).
TEST_F(X11HostTest, SizesAreKeptWithinOneTo16383PixelsASide) {
    // Covers both limits in one window at scale 1: a width of 100000 is cut to 16383, and a height
    // of 0.2, which is less than one pixel, is raised to 1.
    ASSERT_TRUE(on_main([](PluginWindowHost& host) {
        return host.build_window(PluginWindowSpec{"plugin-8", "big", std::nullopt, LogicalSize{100000, 0.2},
                                                  PluginWindowKind::TopLevel});
    }));
    const XWindow window = top_level("big");
    ASSERT_NE(window, 0u);
    // Counted from here: looking through the top-level windows can meet one
    // that a test in another process is destroying.
    const unsigned long errors_before = rig.x.errors();
    EXPECT_EQ(rig.x.geometry(window), (TestDisplay::Geometry{0, 0, 16383, 1}));
    struct Case {
        PhysicalSize asked;
        PhysicalSize set;
    };
    // Each side is limited by itself: 0 by 70000 becomes 1 by 16383, with no attempt to keep the
    // proportions. The last case shows that an ordinary size passes unchanged.
    for (const Case& c : {Case{{100000, 100000}, {16383, 16383}}, Case{{0, 70000}, {1, 16383}}, Case{{300, 200}, {300, 200}}}) {
        ASSERT_TRUE(on_main([&](PluginWindowHost& host) { return host.set_inner_size("plugin-8", c.asked); }));
        EXPECT_EQ(on_main([](PluginWindowHost& host) { return host.inner_size("plugin-8"); }), c.set);
    }
    EXPECT_EQ(rig.x.errors(), errors_before);
}

TEST_F(X11HostAtScale2, AnInlineWindowIsABorderlessChildOfMainPlacedInScreenCoordinates) {
    // "main" is the test's window at physical (200, 100).
    ASSERT_TRUE(on_main([](PluginWindowHost& host) {
        // Screen coordinates are turned into coordinates relative to the parent: (110, 70) doubled
        // is (220, 140), and taking off main's (200, 100) leaves the (20, 40) expected below.
        return host.build_window(PluginWindowSpec{"plugin-inline-7", "inst (inline)", LogicalPoint{110, 70},
                                                  LogicalSize{300, 200}, PluginWindowKind::ChildOfMain});
    }));
    const auto children = rig.x.children(rig.main);
    ASSERT_EQ(children.size(), 1u);
    const XWindow inline_window = children[0];
    EXPECT_EQ(rig.x.geometry(inline_window), (TestDisplay::Geometry{20, 40, 600, 400}));
    EXPECT_TRUE(rig.x.viewable(inline_window));
    // A child of main is not managed by the window manager, so it offers no close protocol.
    EXPECT_TRUE(rig.x.atom_names(inline_window, "WM_PROTOCOLS").empty());

    // The same conversion applies to later moves: (150, 90) doubled is (300, 180), less (200, 100)
    // gives (100, 80).
    ASSERT_TRUE(on_main([](PluginWindowHost& host) { return host.set_position("plugin-inline-7", LogicalPoint{150, 90}); }));
    // The half pixel survives until after scaling: 120.5 times 2 is 241. Rounding the logical
    // width first would give an even number.
    ASSERT_TRUE(on_main([](PluginWindowHost& host) { return host.set_size("plugin-inline-7", LogicalSize{120.5, 80}); }));
    EXPECT_EQ(rig.x.geometry(inline_window), (TestDisplay::Geometry{100, 80, 241, 160}));
    EXPECT_EQ(on_main([](PluginWindowHost& host) { return host.inner_position("main"); }), (PhysicalPoint{200, 100}));

    // The main window moves; its child goes with it.
    rig.x.move_resize(rig.main, 300, 150, 1000, 800);
    // The child keeps its offset of (100, 80) inside main, so with main at (300, 150) it appears
    // at (400, 230) without any call to the host.
    EXPECT_EQ(rig.x.screen_position(inline_window), (std::pair{400, 230}));
}

TEST_F(X11HostTest, ACloseFromTheWindowManagerOrTheHostReachesTheHandlerOnceThenTheWindowGoes) {
    // Both routes must end alike, but they differ in timing: the window manager's message travels
    // through the X server, while `request_close` acts within the call. Both passes use the same
    // label, so the second build also needs the first window to be gone.
    for (const bool from_window_manager : {true, false}) {
        SCOPED_TRACE(from_window_manager ? "WM_DELETE_WINDOW" : "request_close");
        int closes = 0; // main thread only
        // The return type is spelled out because the two return statements have different types,
        // which a lambda cannot deduce.
        ASSERT_TRUE(on_main([&](PluginWindowHost& host) -> std::expected<void, std::string> {
            if (!host.build_window(PluginWindowSpec{"plugin-9", "closing", std::nullopt, LogicalSize{200, 100},
                                                    PluginWindowKind::TopLevel})) {
                return std::unexpected(std::string("build"));
            }
            // The handler runs on the main thread while the window is still registered, so it may
            // ask the host about it. Removal follows only after the handler returns.
            return host.set_event_handler("plugin-9", [&host, &closes](const PluginWindowEvent& event) {
                if (event.kind != PluginWindowEvent::Kind::CloseRequested) return;
                ++closes;
                EXPECT_TRUE(host.has_window("plugin-9")) << "the handler still finds its window";
                EXPECT_TRUE(host.inner_size("plugin-9"));
            });
        }));
        const XWindow window = top_level("closing");
        ASSERT_NE(window, 0u);
        if (from_window_manager) {
            rig.x.send_delete_window(window);
            // The message arrives at some later turn of the loop, so the test polls for the result
            // instead of checking once.
            ASSERT_TRUE(daw::testing::eventually(
                [&] { return !on_main([](PluginWindowHost& host) { return host.has_window("plugin-9"); }); }));
        } else {
            ASSERT_TRUE(on_main([](PluginWindowHost& host) { return host.request_close("plugin-9"); }));
            EXPECT_FALSE(on_main([](PluginWindowHost& host) { return host.has_window("plugin-9"); }));
            // A second request finds no window with that label and answers false, without calling
            // the handler again.
            EXPECT_FALSE(on_main([](PluginWindowHost& host) { return host.request_close("plugin-9"); }));
        }
        // Lets work still queued on the loop finish first, so that a second close event would be
        // counted and not missed.
        rig.loop.drain();
        // The counter belongs to the main thread, so it is read there too, which avoids a data
        // race with the handler.
        EXPECT_EQ(rig.loop.run([&] { return closes; }), 1);
        // Asks the server through the test's own connection: the host forgetting the label does
        // not yet prove that the X window was destroyed.
        EXPECT_TRUE(daw::testing::eventually([&] { return !rig.x.exists(window); }));
    }
}

TEST_F(X11HostTest, AResizeOfTheWindowReachesTheHandlerAsTheEditorAreasNewSize) {
    std::vector<PhysicalSize> resized; // main thread only
    ASSERT_TRUE(on_main([&](PluginWindowHost& host) -> std::expected<void, std::string> {
        if (!host.build_window(PluginWindowSpec{"plugin-10", "resized", std::nullopt, LogicalSize{400, 300},
                                                PluginWindowKind::TopLevel})) {
            return std::unexpected(std::string("build"));
        }
        return host.set_event_handler("plugin-10", [&](const PluginWindowEvent& event) {
            // Both sides come from the event and are kept in order, so the test can check the
            // number of resizes as well as the last size.
            if (event.kind == PluginWindowEvent::Kind::Resized) resized.push_back({event.width, event.height});
        });
    }));
    const XWindow window = top_level("resized");
    ASSERT_NE(window, 0u);
    rig.x.move_resize(window, 10, 10, 520, 410); // as a window manager would
    // Waits for exactly one event. The size is read only afterwards, because `back` on an empty
    // vector is undefined.
    ASSERT_TRUE(daw::testing::eventually([&] { return rig.loop.run([&] { return resized.size(); }) == 1; }));
    EXPECT_EQ(rig.loop.run([&] { return resized.back(); }), (PhysicalSize{520, 410}));
    // The editor area has to follow the outer window, otherwise an embedded view would stay at 400
    // by 300.
    EXPECT_EQ(rig.x.geometry(rig.x.children(window).at(0)), (TestDisplay::Geometry{0, 0, 520, 410}));
    // Only the position changes here, from (10, 10) to (40, 40). The server still reports a
    // configure event for it, which must be told apart from a resize.
    rig.x.move_resize(window, 40, 40, 520, 410);
    rig.loop.drain();
    EXPECT_EQ(rig.loop.run([&] { return resized.size(); }), 1u) << "a move alone is no resize";
}

TEST_F(X11HostTest, AnXErrorFailsTheCallThatCausedItAndTheProcessGoesOn) {
    // This id names no window, so the server answers with an error. Xlib's default handler would
    // end the process at that point; here the error has to come back as the call's result.
    const auto adopted = on_main([](X11PluginWindowHost& host) { return host.adopt_main_window(0x7fffff1); });
    ASSERT_FALSE(adopted);
    EXPECT_EQ(adopted.error().rfind("BadWindow", 0), 0u) << adopted.error();

    // The main window vanishes under an inline window: the inline window goes
    // with it, and building another one names the missing parent.
    ASSERT_TRUE(on_main([](PluginWindowHost& host) {
        return host.build_window(PluginWindowSpec{"plugin-inline-11", "child", LogicalPoint{250, 150},
                                                  LogicalSize{100, 100}, PluginWindowKind::ChildOfMain});
    }));
    // The server destroys a window's children along with it, so the host learns of the inline
    // window's end from an event and not from a call of its own. That is why the test polls next.
    rig.x.destroy(rig.main);
    ASSERT_TRUE(daw::testing::eventually(
        [&] { return !on_main([](PluginWindowHost& host) { return host.has_window("plugin-inline-11"); }); }));
    const auto rebuilt = on_main([](PluginWindowHost& host) {
        return host.build_window(PluginWindowSpec{"plugin-inline-12", "child", LogicalPoint{250, 150},
                                                  LogicalSize{100, 100}, PluginWindowKind::ChildOfMain});
    });
    ASSERT_FALSE(rebuilt);
    // The flag tells callers that the parent was the cause, so they need not read it out of the
    // text.
    EXPECT_TRUE(rebuilt.error().parent_failed);
    EXPECT_EQ(rebuilt.error().text, "no window labelled main");
    // The window is already destroyed, so the rig must not go on holding its id.
    rig.main = 0;
}

// A plain test without the rig, because it needs no display and therefore also runs where the
// other tests are skipped.
TEST(X11HostWithoutDisplay, EveryCallFailsNamingTheDisplayAndNothingElseStops) {
    struct Case {
        const char* name;
        std::optional<std::string> display;
        bool unset_display;
        const char* text;
    };
    // The first row names a display in the options, and the second leaves the choice to the
    // environment, so the two messages differ: one quotes the name and the other says that DISPLAY
    // is not set.
    const Case cases[] = {
        {"no such display", ":12345", false, "cannot open X display \":12345\""},
        {"DISPLAY unset", std::nullopt, true, "cannot open X display (DISPLAY is not set)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop, so the environment is put back before the next case
        // starts. It is declared before the loop thread and is thus restored only after that
        // thread has gone.
        std::optional<daw::testing::ScopedEnvironment> no_display;
        if (c.unset_display) {
            // Saved, so the tests after this one find their display again.
            no_display.emplace(std::vector<std::pair<std::string, std::string>>{{"DISPLAY", ""}});
            ::unsetenv("DISPLAY");
        }
        LoopThread loop;
        // Opening yields a host even when the connection fails. The failure is kept and answered
        // by each later call, so the application can go on without plug-in windows.
        const auto host = loop.run([&] { return X11PluginWindowHost::open(loop.loop(), {1.0, c.display}); });
        EXPECT_FALSE(host->connected());
        loop.run([&] {
            const auto built = host->build_window(
                PluginWindowSpec{"plugin-1", "t", std::nullopt, LogicalSize{10, 10}, PluginWindowKind::TopLevel});
            // Inside a lambda ASSERT leaves only the lambda, not the test, which is enough to keep
            // the next line from reading the error of a successful result.
            ASSERT_FALSE(built);
            EXPECT_EQ(built.error().text, c.text);
            EXPECT_FALSE(host->has_window("main"));
            EXPECT_EQ(host->inner_size("plugin-1").error(), c.text);
        });
    }
}

} // namespace
