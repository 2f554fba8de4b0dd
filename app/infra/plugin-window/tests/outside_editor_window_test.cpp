// The editors of the plug-ins built outside the project (VSTGUI over its own
// X connection and the host's run loop, embedded by XEmbed) in floating and
// inline windows on a real display (xvfb-run): each paints its own picture,
// the header bar draws its title, at two pixels to the unit the editor grows
// itself and the window follows, and close and reopen leave no handler in the
// run loop and paint again. Instances are built and destroyed on the rig's
// main thread through the host's real instantiation.

#include "korvanel/plugin_window/floating_plugin_window.hpp"
#include "korvanel/plugin_window/inline_plugin_window.hpp"
#include "korvanel/plugin_window/testing/outside_editor_instance.hpp"
#include "korvanel/plugin_window/testing/outside_editors.hpp"
#include "korvanel/plugin_window/testing/x11_window_rig.hpp"
#include "outside_bundles.hpp"

#include "daw/plugin_vst3/host_run_loop.hpp"
#include "daw/testing/eventually.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace korvanel::plugin_window;
using namespace korvanel::plugin_window::testing;
using namespace std::chrono_literals;

class OutsideEditorWindows : public ::testing::TestWithParam<OutsideEditor> {
protected:
    explicit OutsideEditorWindows(double scale = 1.0) : rig(X11RigOptions{.scale = scale}) {}

    void SetUp() override {
        ASSERT_TRUE(daw::plugin_vst3::testing::outside_bundles_present({GetParam().bundle}));
        if (!rig.displayed()) GTEST_SKIP() << "no X display (run under xvfb-run)";
        picture = background_picture(GetParam());
        ASSERT_GT(picture.width, 0u) << "no background picture in " << outside_bundle(GetParam());
        ASSERT_EQ(editor.make(daw::plugin_api::PluginIdentifier::vst3(outside_bundle(GetParam()).string(),
                                                                        GetParam().class_id)),
                  "");
    }
    void TearDown() override { editor.release(); }

    // Tests in other processes may show the same editor on the display: the
    // floating window of this test is the one transient for its main window.
    XWindow floating_window() {
        for (const XWindow window : rig.x.top_levels_named(instance_id + " (0)")) {
            if (rig.x.transient_for(window) == rig.main) return window;
        }
        return 0;
    }
    // The window the view was given: the floating window's editor area (its
    // child that is not the header strip), or the inline window itself.
    XWindow editor_area(XWindow window) {
        for (const XWindow child : rig.x.children(window)) {
            if (rig.x.children(child).size() == 1) return child;
        }
        return 0;
    }
    // The plug-in's own window, once it shows.
    XWindow plugin_window(XWindow area) {
        const auto children = rig.x.children(area);
        return children.size() == 1 && rig.x.viewable(children.front()) ? children.front() : 0;
    }
    // Whether `area` shows the plug-in's background picture where controls
    // and text leave it uncovered: a fifth of it at least, and three times as
    // much as a black window would match (the pictures have dark parts).
    bool shows_picture(XWindow area) {
        const auto geometry = rig.x.geometry(area);
        if (!geometry) return false;
        const std::vector<std::uint32_t> black(std::size_t{geometry->width} * geometry->height, 0);
        const double black_share = share_matching(black, geometry->width, picture);
        last_share = share_matching(rig.x.pixels(area), geometry->width, picture);
        return last_share > 0.2 && last_share > 3 * black_share;
    }
    std::pair<std::size_t, std::size_t> run_loop_registrations() {
        return rig.loop.run([] {
            const auto loop = daw::plugin_vst3::process_run_loop();
            return std::pair{loop->event_handler_count(), loop->timer_count()};
        });
    }

    X11WindowRig rig;
    OutsideEditorInstance editor{rig, std::string("outside-") + GetParam().name};
    const std::string& instance_id = editor.instance_id;
    const AudioSourceId id = editor.id;
    Picture picture;
    double last_share = 0.0;
};

class OutsideEditorWindowsAtScale2 : public OutsideEditorWindows {
protected:
    OutsideEditorWindowsAtScale2() : OutsideEditorWindows(2.0) {}
};

// Inline, floating, then inline again: each time the editor paints its
// picture in the window it was given, and once it is closed nothing of it is
// left in the run loop that the main loop serves.
TEST_P(OutsideEditorWindows, EveryWayOfShowingItPaintsItsPictureAndClosingLeavesNothingToCall) {
    const OutsideEditor& editor = GetParam();
    ASSERT_EQ(run_loop_registrations(), (std::pair<std::size_t, std::size_t>{0, 0}));
    struct Showing {
        const char* name;
        std::function<void()> open;
        std::function<XWindow()> area; // 0 until it is there
        std::function<void()> close;
    };
    const auto open_floating = [&] {
        const auto opened = open_plugin_window(rig.context, id, "track-1", 0);
        EXPECT_TRUE(opened) << opened.error().display();
    };
    const auto floating_area = [&] {
        const XWindow window = floating_window();
        return window == 0 ? 0 : editor_area(window);
    };
    const auto close_floating = [&] {
        close_plugin_window(rig.context, id);
        EXPECT_TRUE(rig.events->wait_for(1));
        (void)rig.events->take();
    };
    const auto open_inline = [&] {
        const auto attached = attach_inline_plugin_window(rig.context, id, InlineRect{20, 30, 600, 500});
        EXPECT_TRUE(attached) << attached.error().display();
    };
    const auto inline_area = [&] {
        const auto children = rig.x.children(rig.main);
        return children.size() == 1 ? children.front() : 0;
    };
    const auto close_inline = [&] { EXPECT_TRUE(detach_inline_plugin_window(rig.context, id)); };
    const Showing showings[] = {
        {"inline", open_inline, inline_area, close_inline},
        {"floating", open_floating, floating_area, close_floating},
        {"inline again", open_inline, inline_area, close_inline},
    };
    for (const Showing& showing : showings) {
        SCOPED_TRACE(showing.name);
        showing.open();
        XWindow area = 0;
        ASSERT_TRUE(daw::testing::eventually([&] {
            area = showing.area();
            return area != 0 && plugin_window(area) != 0;
        })) << "the editor's window was never mapped";
        const XWindow plugin = plugin_window(area);
        EXPECT_EQ(rig.x.geometry(plugin), (TestDisplay::Geometry{0, 0, editor.width, editor.height}));
        EXPECT_TRUE(daw::testing::eventually([&] { return shows_picture(plugin); }))
            << "only " << last_share * 100 << "% of the editor shows its picture";
        const auto registered = run_loop_registrations();
        EXPECT_GT(registered.first, 0u) << "the editor watches its X connection through the run loop";

        showing.close();
        rig.loop.drain();
        EXPECT_TRUE(daw::testing::eventually([&] { return !rig.x.exists(plugin); }));
        EXPECT_TRUE(daw::testing::eventually(
            [&] { return run_loop_registrations() == std::pair<std::size_t, std::size_t>{0, 0}; }));
    }
}

// The bar's title is drawn with the font the system has: its window shows
// pixels of the text colour, not only the strip's.
TEST_P(OutsideEditorWindows, TheHeaderBarDrawsItsTitle) {
    const auto opened = open_plugin_window(rig.context, id, "track-1", 0);
    ASSERT_TRUE(opened) << opened.error().display();
    const XWindow window = floating_window();
    ASSERT_NE(window, 0u);
    const std::string title = "Track 1"; // short enough not to be cut
    rig.context.headers->set_state(rig.app(), instance_id, PluginHeaderState{title, "Learn", "Clear", false, true});
    XWindow title_window = 0;
    ASSERT_TRUE(daw::testing::eventually([&] {
        for (const XWindow strip : rig.x.children(window)) {
            for (const XWindow part : rig.x.children(strip)) {
                if (rig.x.utf8_name(part) == title) title_window = part;
            }
        }
        return title_window != 0;
    }));
    std::set<std::uint32_t> colours;
    EXPECT_TRUE(daw::testing::eventually([&] {
        const auto shown = rig.x.pixels(title_window);
        colours = std::set<std::uint32_t>(shown.begin(), shown.end());
        return colours.size() > 4;
    })) << "the title window shows " << colours.size() << " colour(s): no text was drawn";
}

// The host asks for two pixels to the unit; the editor grows itself to twice
// its size and asks the host for that size, which the window then has.
TEST_P(OutsideEditorWindowsAtScale2, TheEditorGrowsItselfAndTheWindowFollows) {
    const OutsideEditor& editor = GetParam();
    const auto opened = open_plugin_window(rig.context, id, "track-1", 0);
    ASSERT_TRUE(opened) << opened.error().display();
    const XWindow window = floating_window();
    ASSERT_NE(window, 0u);
    const XWindow area = editor_area(window);
    const TestDisplay::Geometry doubled{0, 0, 2 * editor.width, 2 * editor.height};
    ASSERT_TRUE(daw::testing::eventually([&] {
        const XWindow plugin = plugin_window(area);
        return plugin != 0 && rig.x.geometry(plugin) == doubled && rig.x.geometry(area)->width == doubled.width &&
               rig.x.geometry(area)->height == doubled.height;
    })) << "editor area " << rig.x.geometry(area)->width << "x" << rig.x.geometry(area)->height;
    // Drawn at its new size: the lower right quarter is not the black of an unpainted window.
    std::size_t colours = 0;
    EXPECT_TRUE(daw::testing::eventually([&] {
        const auto shown = rig.x.pixels(area);
        std::set<std::uint32_t> seen;
        for (std::uint32_t y = doubled.height / 2; y < doubled.height && !shown.empty(); ++y) {
            for (std::uint32_t x = doubled.width / 2; x < doubled.width; ++x) seen.insert(shown[y * doubled.width + x]);
        }
        colours = seen.size();
        return colours > 100;
    })) << "the lower right quarter shows " << colours << " colour(s)";
}

const auto kEditors = ::testing::Values(kAGainEditor, kNoteExpressionSynthEditor);
std::string editor_name(const ::testing::TestParamInfo<OutsideEditor>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Bundles, OutsideEditorWindows, kEditors, editor_name);
INSTANTIATE_TEST_SUITE_P(Bundles, OutsideEditorWindowsAtScale2, kEditors, editor_name);

} // namespace
