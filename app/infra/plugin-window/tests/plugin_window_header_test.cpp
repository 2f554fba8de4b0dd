// The header bar: its tables and jobs over the fake window host, and the bar
// itself on a real display (xvfb-run), read back from the server.

#include "korvanel/plugin_window/plugin_window_header.hpp"
#include "korvanel/plugin_window/testing/window_rig.hpp"
#include "korvanel/plugin_window/testing/x11_window_rig.hpp"

#include "korvanel/engine_event/plugin_event.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/testing/eventually.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace korvanel::plugin_window;
using namespace korvanel::plugin_window::testing;
using korvanel::engine_event::PluginEvent;
using korvanel::engine_event::PluginHeaderAction;
using korvanel::engine_event::PluginWindowHeaderActionPayload;

// Builds a header state with fixed button labels, which the tests compare with what the bar shows.
// The defaults give an idle learn button and an enabled clear button, so a test names only what
// differs. The title is a std::string, so it can carry a zero byte.
PluginHeaderState state(std::string title, bool learn_active = false, bool clear_enabled = true) {
    return PluginHeaderState{std::move(title), "Learn", "Clear", learn_active, clear_enabled};
}

// Builds the expected event, so that a test can compare the whole list taken from the rig: a
// missing, extra or misordered event then fails too.
PluginEvent header_action(std::string instance_id, PluginHeaderAction action) {
    return PluginEvent::WindowHeaderAction{PluginWindowHeaderActionPayload{std::move(instance_id), action}};
}

// Two windows exist before each test, so a bar can be asked for on either one without a display.
struct HeaderTest : ::testing::Test {
    HeaderTest() {
        rig.host->add_window("plugin-1", 0x11);
        rig.host->add_window("plugin-2", 0x12);
    }
    // Presses a button of the fake host from inside the rig's loop, where the real host would
    // handle clicks. `learn` picks the button: true for learn, false for clear.
    void click(const std::string& label, bool learn) {
        rig.loop.run([&] { rig.host->click(label, learn); });
    }
    WindowRig rig;
    // Refers into `rig`, so it must stay declared after it: members are initialised in the order
    // of declaration.
    PluginWindowHeaders& headers = *rig.headers;
};

// Tags are never reused, so a button still on screen after its bar was
// removed reaches nobody, and a click reaches only its own instance.
TEST_F(HeaderTest, TagsGrowAcrossBarsAndOnlyALiveTagEmitsItsInstancesAction) {
    // An install names the window and the instance, while later calls name only the instance.
    // Called from the test's thread, it only posts a job, so each check of the host needs a drain
    // first.
    headers.install(rig.app, "plugin-1", "first");
    rig.loop.drain();
    EXPECT_EQ(rig.host->window("plugin-1")->header->learn, 1);
    EXPECT_EQ(rig.host->window("plugin-1")->header->clear, 2);
    headers.set_state(rig.app, "first", state("First"));
    rig.loop.drain();
    click("plugin-1", true);
    click("plugin-1", false);
    EXPECT_EQ(rig.events->take(), (std::vector<PluginEvent>{header_action("first", PluginHeaderAction::Learn),
                                                            header_action("first", PluginHeaderAction::Clear)}));

    // Tags go on at 3 and 4 instead of starting over. Had the second bar been given 1 again, the
    // late click on plugin-1 below would arrive as a Learn of "second".
    headers.uninstall(rig.app, "first");
    headers.install(rig.app, "plugin-2", "second");
    rig.loop.drain();
    EXPECT_TRUE(rig.host->window("plugin-1")->header_removed);
    EXPECT_EQ(rig.host->window("plugin-2")->header->learn, 3);
    EXPECT_EQ(rig.host->window("plugin-2")->header->clear, 4);
    click("plugin-1", true);
    EXPECT_TRUE(rig.events->take().empty()) << "the removed bar's tags are forgotten";
    click("plugin-2", true);
    EXPECT_EQ(rig.events->take(), (std::vector<PluginEvent>{header_action("second", PluginHeaderAction::Learn)}));
    // The installs, states and uninstall were called from the test's thread, yet the host must
    // have been reached from the main thread only.
    EXPECT_TRUE(rig.off_main_thread().empty());
}

TEST_F(HeaderTest, AStateWithoutABarIsDroppedAndTheNextOneAfterTheInstallApplies) {
    // No bar exists for this instance yet, so the state is dropped, not kept for the later
    // install.
    headers.set_state(rig.app, "first", state("early"));
    rig.loop.drain();
    EXPECT_EQ(rig.log->count("header look plugin-1"), 0u);

    headers.install(rig.app, "plugin-1", "first");
    headers.install(rig.app, "plugin-2", "first"); // one bar per instance, whatever the window
    // The length of 8 counts the zero byte (3 + 1 + 4). Without it the string would end at "cut",
    // a valid title, and the case would not be tested.
    headers.set_state(rig.app, "first", state(std::string("cut\0here", 8), true, false));
    rig.loop.drain();
    EXPECT_EQ(rig.log->count("header plugin-2"), 0u);
    const HeaderBarLook look = rig.host->window("plugin-1")->look;
    EXPECT_EQ(look.title, "") << "a text with a zero byte shows empty";
    EXPECT_EQ(look.learn_title, "Learn");
    EXPECT_EQ(look.clear_title, "Clear");
    EXPECT_TRUE(look.learn_active);
    EXPECT_FALSE(look.clear_enabled);
    click("plugin-1", false);
    EXPECT_TRUE(rig.events->take().empty()) << "a disabled clear button takes no click";
}

TEST_F(HeaderTest, OnTheMainThreadTheJobRunsBeforeTheCallReturns) {
    // There is no drain between the install and the read: the header is there only if the job ran
    // inside the call. Posting it and waiting from the main thread would block the thread that has
    // to run it.
    const bool installed = rig.loop.run([&] {
        headers.install(rig.app, "plugin-1", "first");
        return rig.host->window("plugin-1")->header.has_value();
    });
    EXPECT_TRUE(installed);
    const bool posted_from_here_waits = rig.loop.run([&] {
        headers.uninstall(rig.app, "first");
        return rig.host->window("plugin-1")->header_removed;
    });
    EXPECT_TRUE(posted_from_here_waits);
}

TEST_F(HeaderTest, AnExceptionInAJobEndsOnlyThatJobWithOneLine) {
    // The host must throw before the install is posted, and the drain must come before the
    // captured text is read, or the line might not be printed yet. The exact comparison also shows
    // that the state sent after the failed install prints nothing.
    rig.host->throw_in_header_install(true);
    ::testing::internal::CaptureStderr();
    headers.install(rig.app, "plugin-1", "first");
    headers.set_state(rig.app, "first", state("after"));
    rig.loop.drain();
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "[plugin-header] install: panic を捕捉しました (ヘッダなしで継続)\n");
    EXPECT_EQ(rig.log->count("header look plugin-1"), 0u) << "the window goes on without a bar";

    rig.host->throw_in_header_install(false);
    // The failed install must leave no entry for "first": by the rule of one bar per instance, a
    // leftover entry would make this second install do nothing.
    headers.install(rig.app, "plugin-1", "first");
    rig.loop.drain();
    EXPECT_TRUE(rig.host->window("plugin-1")->header.has_value()) << "a later install may succeed";
}

// The text is valid JSON with three of the four fields, so parsing succeeds and only the typed
// read fails, naming the field that is absent.
TEST(PluginHeaderStateJson, EveryFieldIsRequired) {
    const auto parsed = daw::core::json::parse(
        R"({"learnTitle":"L","clearTitle":"C","learnActive":true,"clearEnabled":false})");
    ASSERT_TRUE(parsed);
    const auto read = daw::core::json::read<PluginHeaderState>(*parsed, {daw::core::json::ReadMode::argument});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "missing field `title`");
}

// ---------------------------------------------------------------------------
// The bar on a real display, at scale 2: 28 points are 56 pixels.

struct X11HeaderTest : ::testing::Test {
    void SetUp() override {
        if (!rig.displayed()) GTEST_SKIP() << "no X display (run under xvfb-run)";
        // The window is built on the main thread, then looked up on the server by its title. At
        // scale 2 its 400 by 300 units become 800 by 600 pixels.
        ASSERT_TRUE(rig.loop.run([&] {
            return rig.host->build_window(PluginWindowSpec{"plugin-5", "with bar", std::nullopt, LogicalSize{400, 300},
                                                           PluginWindowKind::TopLevel});
        }));
        window = rig.x.top_levels_named("with bar").at(0);
    }
    // The strip, then its title, clear and learn windows, as the server has them.
    std::vector<XWindow> bar_parts() {
        // The strip is the child at the top edge that has children of its own. With a bar the
        // editor area starts below it; without one the area may be at the top but holds no window
        // in this test, so the result is empty.
        for (const XWindow child : rig.x.children(window)) {
            if (rig.x.geometry(child)->y == 0 && !rig.x.children(child).empty()) {
                std::vector<XWindow> parts{child};
                for (const XWindow part : rig.x.children(child)) parts.push_back(part);
                return parts;
            }
        }
        return {};
    }

    X11WindowRig rig{X11RigOptions{.scale = 2.0}};
    PluginWindowHeaders& headers = *rig.context.headers;
    XWindow window = 0;
};

TEST_F(X11HeaderTest, TheBarSitsAboveTheEditorAreaItsButtonsKeepToTheRightAndItsClicksAreEmitted) {
    headers.install(rig.app(), "plugin-5", "inst");
    // 204 characters are far too wide for the title's 376 pixels, which forces the cut checked
    // below.
    headers.set_state(rig.app(), "inst", state(std::string(200, 'w') + " end", true, false));
    rig.loop.drain();
    const auto parts = bar_parts();
    ASSERT_EQ(parts.size(), 4u);
    const XWindow strip = parts[0], title = parts[1], clear = parts[2], learn = parts[3];
    // 656 is 2 × 300 for the editor area plus 2 × 28 for the bar. The host's inner size leaves the
    // bar out and stays 600 high.
    EXPECT_EQ(rig.x.geometry(window), (TestDisplay::Geometry{0, 0, 800, 656})) << "editor area and bar";
    EXPECT_EQ(rig.x.geometry(strip), (TestDisplay::Geometry{0, 0, 800, 56}));
    EXPECT_EQ(rig.loop.run([&] { return rig.host->inner_size("plugin-5"); }), (PhysicalSize{800, 600}));
    // From left to right in pixels: the title covers 20 to 396, clear 408 to 552 and learn 564 to
    // 780. That leaves gaps of 12 and a margin of 20 at each end. Only the title's width depends
    // on the window; the buttons are placed from the right edge.
    EXPECT_EQ(rig.x.geometry(title), (TestDisplay::Geometry{20, 8, 800 - 424, 40}));
    EXPECT_EQ(rig.x.geometry(clear), (TestDisplay::Geometry{800 - 392, 8, 144, 40}));
    EXPECT_EQ(rig.x.geometry(learn), (TestDisplay::Geometry{800 - 236, 8, 216, 40}));

    const std::string shown = rig.x.utf8_name(title);
    // Sizes are in bytes, and the ellipsis that ends a cut title takes three of them in UTF-8,
    // hence the last three bytes are compared.
    EXPECT_LT(shown.size(), 200u);
    EXPECT_EQ(shown.substr(0, 10), "wwwwwwwwww");
    EXPECT_EQ(shown.substr(shown.size() - 3), "\xE2\x80\xA6") << "cut at the tail";
    EXPECT_EQ(rig.x.utf8_name(learn), "Learn");
    EXPECT_EQ(rig.x.colour_at(learn, 3, 3), 0xD93025u) << "an active learn button is red";

    // Clear is clicked first, so an event from it would be expected ahead of Learn. A list holding
    // Learn alone therefore shows that the greyed button was ignored, not merely late.
    rig.x.click(clear);
    rig.x.click(learn);
    ASSERT_TRUE(rig.events->wait_for(1));
    rig.loop.drain();
    EXPECT_EQ(rig.events->take(), (std::vector<PluginEvent>{header_action("inst", PluginHeaderAction::Learn)}))
        << "the greyed clear button takes no click";

    headers.set_state(rig.app(), "inst", state("short", false, true));
    rig.loop.drain();
    EXPECT_NE(rig.x.colour_at(learn, 3, 3), 0xD93025u);
    EXPECT_EQ(rig.x.utf8_name(title), "short");
    rig.x.click(clear);
    ASSERT_TRUE(rig.events->wait_for(1));
    EXPECT_EQ(rig.events->take(), (std::vector<PluginEvent>{header_action("inst", PluginHeaderAction::Clear)}));

    rig.x.move_resize(window, 0, 0, 1000, 656); // the user widens the window
    // The bar follows the new width once the resize reaches the host, so the position is polled.
    // Learn moves to 764 and the title grows to 576 pixels.
    ASSERT_TRUE(daw::testing::eventually([&] { return rig.x.geometry(learn)->x == 1000 - 236; }));
    EXPECT_EQ(rig.x.geometry(title)->width, 1000u - 424u);

    headers.uninstall(rig.app(), "inst");
    rig.loop.drain();
    EXPECT_TRUE(bar_parts().empty());
    // Removing the bar takes its 56 pixels off the height, 656 to 600.
    EXPECT_EQ(rig.x.geometry(window)->height, 600u) << "the window is its editor area again";
}

} // namespace
