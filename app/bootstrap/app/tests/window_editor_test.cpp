// The real executable with `--window` on a display (xvfb-run) and the JACK
// test server: a plug-in built outside the project, created through
// `korvanel-ctl`, shows its editor inline inside the window shell's main
// window and floating over it, and paints its own picture in both, under a
// header bar that draws the title the user interface sets; the facts are
// read back from the X server through a connection of the test's.

#include "ctl_calls.hpp"
#include "executable_sandbox.hpp"
#include "outside_bundles.hpp"
#include "spawned_process.hpp"
#include "window_sandbox.hpp"

#include "korvanel/plugin_window/testing/outside_editors.hpp"
#include "korvanel/plugin_window/testing/x11_test_display.hpp"

#include "daw/audio_jack/testing/jack_test_server.hpp"
#include "daw/testing/eventually.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvanel::bootstrap {
namespace {

using plugin_window::testing::kNoteExpressionSynthEditor;
using plugin_window::testing::TestDisplay;
using plugin_window::testing::XWindow;
using testing::ctl_answer;
using testing::Finished;
using testing::kReady;
using testing::Sandbox;
using testing::SpawnedProcess;
using testing::window_environment;
using testing::window_shell_built;
using testing::with_executable;
using testing::with_variable;

// The top-level window of process `pid` titled `title`, or 0 (the window
// shell's windows carry their process id).
XWindow window_of(TestDisplay& x, int pid, const std::string& title) {
    for (const XWindow window : x.top_levels_named(title)) {
        if (x.cardinals(window, "_NET_WM_PID") == std::vector<long>{pid}) return window;
    }
    return 0;
}

// The one viewable window inside `area`, the plug-in's own, or 0.
XWindow shown_editor(TestDisplay& x, XWindow area) {
    const auto children = x.children(area);
    return children.size() == 1 && x.viewable(children.front()) ? children.front() : 0;
}

bool shows_picture(TestDisplay& x, XWindow editor, const plugin_window::testing::Picture& picture) {
    const auto geometry = x.geometry(editor);
    return geometry && plugin_window::testing::share_matching(x.pixels(editor), geometry->width, picture) > 0.2;
}

// The "pluginId" of the outside editor's class: its bundle path and class id.
std::string plugin_id(const plugin_window::testing::OutsideEditor& editor) {
    return "\"" + plugin_window::testing::outside_bundle(editor).string() + "|" + editor.class_id + "\"";
}

// The sandbox's environment for a start on the JACK test server `server`.
std::vector<std::string> engine_environment(const Sandbox& sandbox, const std::string& display,
                                            const std::string& server) {
    auto environment = with_variable(window_environment(sandbox, display), "KORVANEL_AUDIO_BACKEND", "jack");
    return with_variable(std::move(environment), "JACK_DEFAULT_SERVER", server);
}

void create_synth(const Sandbox& sandbox) {
    ASSERT_TRUE(daw::plugin_vst3::testing::outside_bundles_present({kNoteExpressionSynthEditor.bundle}));
    ASSERT_EQ(ctl_answer(sandbox, "plugin_instance_create",
                         R"({"trackId":"t1","slot":"instrument","instanceId":"synth","pluginId":)" +
                             plugin_id(kNoteExpressionSynthEditor) + "}")
                  .dump(),
              R"("synth")");
}

// The executable with its window shell on the display and the JACK test
// server, its main window found; it must end cleanly when asked to at the end.
class WindowShellEditors : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X display";
        if (!window_shell_built()) GTEST_SKIP() << "no window shell in this build";
        DAW_REQUIRE_TEST_JACK_SERVER(server);
        ASSERT_TRUE(x.available());
        std::filesystem::create_directories(sandbox.root / "resources" / "ui");
        korvanel.emplace(with_executable({"--window"}), engine_environment(sandbox, display, server));
        ASSERT_TRUE(korvanel->read_until(kReady)) << korvanel->err_so_far();
        ASSERT_TRUE(daw::testing::eventually([&] { return (main = window_of(x, korvanel->pid(), "orvisk-daw")) != 0; }));
    }
    void TearDown() override {
        if (!korvanel) return;
        ::kill(korvanel->pid(), SIGTERM);
        const Finished finished = korvanel->wait();
        EXPECT_TRUE(finished.exited_with(0)) << finished.status << "\n" << finished.err;
    }

    // The floating editor window titled `title`: the main window's.
    XWindow floating_window(const std::string& title) {
        for (const XWindow window : x.top_levels_named(title)) {
            if (x.transient_for(window) == main) return window;
        }
        return 0;
    }

    TestDisplay x;
    Sandbox sandbox;
    std::optional<SpawnedProcess> korvanel;
    XWindow main = 0;
};

TEST_F(WindowShellEditors, AnEditorAttachesInsideTheMainWindowAndFloatsOverItPaintingItsPicture) {
    const auto& synth = kNoteExpressionSynthEditor;
    const auto picture = plugin_window::testing::background_picture(synth);
    ASSERT_GT(picture.width, 0u);
    ASSERT_NO_FATAL_FAILURE(create_synth(sandbox));

    // Inline: a window of ours inside the main window holds the editor.
    EXPECT_TRUE(ctl_answer(sandbox, "plugin_inline_attach",
                           R"({"instanceId":"synth","x":10,"y":40,"width":400,"height":450})")
                    .is_null());
    XWindow inline_editor = 0;
    EXPECT_TRUE(daw::testing::eventually([&] {
        for (const XWindow child : x.children(main)) {
            if (x.utf8_name(child) == "synth (inline)") inline_editor = shown_editor(x, child);
        }
        return inline_editor != 0 && shows_picture(x, inline_editor, picture);
    })) << "no painted editor inside the main window: " << [&] {
        std::string seen;
        for (const XWindow child : x.children(main)) {
            seen += x.utf8_name(child) + " viewable " + std::to_string(x.viewable(child)) + " with " +
                    std::to_string(x.children(child).size()) + " child(ren); ";
            for (const XWindow grand : x.children(child)) {
                const auto g = x.geometry(grand);
                seen += "xembed " + std::to_string(x.cardinals(grand, "_XEMBED_INFO").size()) + " viewable " + std::to_string(x.viewable(grand)) + " share " +
                        std::to_string(g ? plugin_window::testing::share_matching(x.pixels(grand), g->width, picture) : -1) + "; ";
            }
        }
        return seen + " main viewable " + std::to_string(x.viewable(main));
    }() << korvanel->err_so_far();

    // Floating: the inline editor goes, the floating window is the main window's.
    EXPECT_TRUE(ctl_answer(sandbox, "plugin_window_open", R"({"instanceId":"synth"})").is_null());
    XWindow floating = 0;
    EXPECT_TRUE(daw::testing::eventually([&] { return (floating = floating_window("synth (0)")) != 0; }))
        << "no floating window transient for the main window";
    XWindow floating_editor = 0;
    EXPECT_TRUE(daw::testing::eventually([&] {
        for (const XWindow child : x.children(floating)) {
            if (const XWindow shown = shown_editor(x, child)) floating_editor = shown;
        }
        return floating_editor != 0 && shows_picture(x, floating_editor, picture);
    })) << "no painted editor in the floating window";

    // The header bar shows the title the user interface sets, drawn.
    EXPECT_TRUE(ctl_answer(sandbox, "plugin_window_set_header_state",
                           R"({"instanceId":"synth","state":{"title":"Synth","learnTitle":"Learn",)"
                           R"("clearTitle":"Clear","learnActive":false,"clearEnabled":true}})")
                    .is_null());
    std::size_t title_colours = 0;
    EXPECT_TRUE(daw::testing::eventually([&] {
        for (const XWindow strip : x.children(floating)) {
            for (const XWindow part : x.children(strip)) {
                if (x.utf8_name(part) != "Synth") continue;
                const auto shown = x.pixels(part);
                title_colours = std::set<std::uint32_t>(shown.begin(), shown.end()).size();
            }
        }
        return title_colours > 4;
    })) << "the header title shows " << title_colours << " colour(s)";
    EXPECT_TRUE(daw::testing::eventually([&] {
        const auto children = x.children(main);
        return std::none_of(children.begin(), children.end(),
                            [&](XWindow child) { return x.utf8_name(child) == "synth (inline)"; });
    })) << "the inline window is still there";
}

// A new buffer size restarts the engine, which drops the insert and names it
// in the answer: its open editor closes first (its window goes,
// "plugin:window-closed" is sent) and no editor of it opens afterwards, since
// its controller is gone.
TEST_F(WindowShellEditors, AnEngineRestartClosesTheEditorOfTheInsertItDrops) {
    const auto& gain = plugin_window::testing::kAGainEditor;
    ASSERT_TRUE(daw::plugin_vst3::testing::outside_bundles_present({gain.bundle}));
    SpawnedProcess events({KORVANEL_CTL_EXECUTABLE, "events", "plugin:"}, sandbox.environment());
    ASSERT_TRUE(events.read_until("korvanel-ctl: subscribed\n", true, 10000)) << events.err_so_far();
    ASSERT_EQ(ctl_answer(sandbox, "plugin_instance_create",
                         R"({"trackId":"__master__","slot":"insert","instanceId":"gain","pluginId":)" + plugin_id(gain) +
                             "}")
                  .dump(),
              R"("gain")");
    EXPECT_TRUE(ctl_answer(sandbox, "plugin_window_open", R"({"instanceId":"gain"})").is_null());
    ASSERT_TRUE(daw::testing::eventually([&] { return floating_window("gain (0)") != 0; }));

    // The server runs 256-frame periods; the engine was opened asking for 512.
    EXPECT_EQ(ctl_answer(sandbox, "audio_set_engine_config", R"({"config":{"sampleRate":48000,"bufferSize":256,)"
                                                             R"("outputPortDescriptors":[{"id":"main","label":"Main",)"
                                                             R"("layout":{"kind":"stereo"}}],"logicalOutputRouting":)"
                                                             R"({"masterOutputPortId":"main"},"deviceRouting":)"
                                                             R"({"outputs":{"main":{"kind":"deviceDefault"}}}}})")
                  .dump(),
              R"({"droppedPluginInstances":[{"instanceId":"gain","trackId":"__master__"}],"routingDiagnostics":[]})");
    EXPECT_TRUE(events.read_until(R"({"event":"plugin:window-closed","payload":{"instanceId":"gain"}})", false, 10000))
        << events.out_so_far();
    EXPECT_TRUE(daw::testing::eventually([&] { return floating_window("gain (0)") == 0; }))
        << "the editor outlived its instance";
    SpawnedProcess reopen({KORVANEL_CTL_EXECUTABLE, "call", "plugin_window_open", R"({"instanceId":"gain"})"},
                          sandbox.environment());
    const Finished refused = reopen.wait();
    EXPECT_TRUE(refused.exited_with(1)) << refused.status << " " << refused.out;
    EXPECT_EQ(refused.err, "plugin not registered: gain\n");

    ::kill(events.pid(), SIGTERM);
    (void)events.wait();
}

// Without a window shell there is no main window, also on a display: the
// inline editor is refused as before, the floating one still opens.
TEST(WindowEditors, HeadlessTheInlineEditorHasNoMainWindowToAttachTo) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X display";
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    Sandbox sandbox;
    SpawnedProcess korvanel(with_executable({"--no-mcp"}), engine_environment(sandbox, display, server));
    ASSERT_TRUE(korvanel.read_until(kReady)) << korvanel.err_so_far();
    ASSERT_NO_FATAL_FAILURE(create_synth(sandbox));
    SpawnedProcess attach({KORVANEL_CTL_EXECUTABLE, "call", "plugin_inline_attach",
                           R"({"instanceId":"synth","x":10,"y":40,"width":400,"height":450})"},
                          sandbox.environment());
    const Finished refused = attach.wait();
    EXPECT_TRUE(refused.exited_with(1)) << refused.status;
    EXPECT_EQ(refused.err, "audio io error: main window not found\n");
    EXPECT_TRUE(ctl_answer(sandbox, "plugin_window_open", R"({"instanceId":"synth"})").is_null());
    ::kill(korvanel.pid(), SIGTERM);
    const Finished finished = korvanel.wait();
    EXPECT_TRUE(finished.exited_with(0)) << finished.status << "\n" << finished.err;
}

} // namespace
} // namespace korvanel::bootstrap
