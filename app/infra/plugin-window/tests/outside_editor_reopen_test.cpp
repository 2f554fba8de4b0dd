// Every editor of the plug-ins built outside the project (VSTGUI, DPF and
// JUCE) opened, closed and opened again many times on a real display
// (xvfb-run), floating and inline, with the saved rectangle read on the main
// thread after each close: each step answers within a second, as a user
// would accept. A fault check, not a speed goal: a reopen that waits for an
// event that never comes takes seconds.

#include "korvanel/plugin_window/floating_plugin_window.hpp"
#include "korvanel/plugin_window/inline_plugin_window.hpp"
#include "korvanel/plugin_window/testing/outside_editor_instance.hpp"
#include "korvanel/plugin_window/testing/outside_editors.hpp"
#include "korvanel/plugin_window/testing/x11_window_rig.hpp"
#include "outside_bundles.hpp"

#include "daw/testing/temporary_folder.hpp"
#include "daw/testing/thread_leak_counting.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace {

using namespace korvanel::plugin_window;
using namespace korvanel::plugin_window::testing;
using namespace std::chrono_literals;

struct ReopenedEditor {
    const char* name;
    const char* bundle;
    const char* class_id;
};
void PrintTo(const ReopenedEditor& editor, std::ostream* out) { *out << editor.name; }

constexpr int kRounds = 20;
constexpr auto kStepBound = 1s;

class OutsideEditorReopen : public ::testing::TestWithParam<ReopenedEditor> {
protected:
    void SetUp() override {
        ASSERT_TRUE(daw::plugin_vst3::testing::outside_bundles_present({GetParam().bundle}));
        if (!rig.displayed()) GTEST_SKIP() << "no X display (run under xvfb-run)";
        rig.context.prefs = std::make_shared<PluginWindowPrefsStore>(folder.path() / "plugin_window_prefs.json");
        // The OpenGL editors' libraries keep a few bytes for good on first
        // use, on the thread that opens them: not counted there during a test.
        rig.loop.run([] { daw::testing::count_leaks_on_this_thread(false); });
        ASSERT_EQ(editor.make(daw::plugin_vst3::testing::outside_class(GetParam().bundle, GetParam().class_id)), "");
    }
    void TearDown() override {
        editor.release();
        rig.loop.run([] { daw::testing::count_leaks_on_this_thread(true); });
    }

    // Runs `step` and fails unless it ended within the bound.
    void timed(const char* what, int round, const std::function<void()>& step) {
        const auto started = std::chrono::steady_clock::now();
        step();
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, kStepBound) << what << " in round " << round << " took "
                                    << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }

    daw::testing::TemporaryFolder folder{"editor-reopen"};
    X11WindowRig rig;
    OutsideEditorInstance editor{rig, std::string("reopen-") + GetParam().name};
    const std::string& instance_id = editor.instance_id;
    const AudioSourceId id = editor.id;
};

TEST_P(OutsideEditorReopen, EveryOpenCloseAndPreferenceReadAnswersWithinASecond) {
    for (int round = 0; round < kRounds; ++round) {
        timed("open", round, [&] {
            const auto opened = open_plugin_window(rig.context, id, "track-1", 0);
            ASSERT_TRUE(opened) << opened.error().display();
        });
        timed("close", round, [&] {
            close_plugin_window(rig.context, id);
            EXPECT_TRUE(rig.events->wait_for(1, 1s)) << "no window-closed event";
            (void)rig.events->take();
        });
        timed("preferences read", round, [&] {
            EXPECT_TRUE(rig.loop.run([&] { return rig.context.prefs->get(instance_id); })) << "no rectangle saved";
        });
        timed("inline attach", round, [&] {
            const auto attached = attach_inline_plugin_window(rig.context, id, InlineRect{20, 30, 600, 500});
            ASSERT_TRUE(attached) << attached.error().display();
        });
        timed("inline detach", round, [&] { EXPECT_TRUE(detach_inline_plugin_window(rig.context, id)); });
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bundles, OutsideEditorReopen,
    ::testing::Values(ReopenedEditor{"AGain", kAGainEditor.bundle, kAGainEditor.class_id},
                      ReopenedEditor{"NoteExpressionSynth", kNoteExpressionSynthEditor.bundle,
                                     kNoteExpressionSynthEditor.class_id},
                      ReopenedEditor{"Meters", "d_meters.vst3", "2046504473616C6372744D6472747344"},
                      ReopenedEditor{"Info", "d_info.vst3", "2046504473616C636F664E6472747344"},
                      ReopenedEditor{"States", "d_states.vst3", "2046504473616C637374536472747344"},
                      ReopenedEditor{"ThreeBandEQ", "3BandEQ.vst3", "2046504473616C635145334400000000"},
                      ReopenedEditor{"GainPlugin", "GainPlugin.vst3", "ABCDEF019182FAEB4D616E7549686274"}),
    [](const ::testing::TestParamInfo<ReopenedEditor>& info) { return std::string(info.param.name); });

} // namespace
