// The editor-window commands as the command surface calls them: arguments
// read from JSON, the lifecycle lock refusal, the texts that reach the user
// interface, the saved rectangles' bounds, and a back end without a display.

#include "korvanel/plugin_commands/window_commands.hpp"

#include "korvanel/plugin_window/testing/window_rig.hpp"
#include "korvanel/plugin_window/testing/x11_window_rig.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/core/json_write.hpp"
#include "daw/core/stable_hash.hpp"
#include "daw/testing/eventually.hpp"
#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

namespace {

namespace json = daw::core::json;
using namespace korvanel::ui::plugin_commands;
using korvanel::audio_engine::LifecycleLock;
using korvanel::plugin_window::PluginWindowContext;
using korvanel::plugin_window::PluginWindowPrefs;
using korvanel::plugin_window::PluginWindowPrefsStore;
using korvanel::plugin_window::testing::FakePluginViewFactory;
using korvanel::plugin_window::testing::WindowRig;
using korvanel::plugin_window::testing::X11RigOptions;
using korvanel::plugin_window::testing::X11WindowRig;

// Parse errors and type errors come back through the same result, so a test can check a refused
// argument without knowing which step refused it. Reading uses argument mode, the mode in which
// the command surface converts its payload members.
template <class T>
json::ReadResult<T> argument(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return std::unexpected(parsed.error());
    return json::read<T>(*parsed, {json::ReadMode::argument});
}

// An absent value is written as "null", so stored and missing preferences can both be compared as
// plain text.
std::string written(const std::optional<PluginWindowPrefs>& prefs) {
    std::string out;
    json::JsonWriter writer = json::JsonWriter::compact(out);
    writer.value(prefs);
    return out;
}

using WindowCommand = std::function<std::expected<void, std::string>(LifecycleLock&, const PluginWindowContext&)>;

// The instance id is fixed here so that opening and attaching share one signature and can run
// through the same loop.
const WindowCommand kOpen = [](LifecycleLock& lock, const PluginWindowContext& windows) {
    return plugin_window_open(lock, windows, PluginWindowTarget{"inst"});
};
// The rectangle has no effect on the results in these tests, since each attach here ends in a
// refusal.
const WindowCommand kAttach = [](LifecycleLock& lock, const PluginWindowContext& windows) {
    return plugin_inline_attach(lock, windows, PluginInlineAttachInput{"inst", {0, 0, 100, 100}});
};

// A reset or restart holding the lock, or already waiting for it, turns the
// two waiting commands away at once with the bare text.
TEST(WindowCommands, OpenAndAttachRefuseAtOnceWhileTheLifecycleLockIsHeldOrWanted) {
    // Each command gets its own rig and lock, so nothing the first leaves behind can decide the
    // second's result.
    for (const auto& [name, command] : {std::pair{"open", kOpen}, std::pair{"attach", kAttach}}) {
        SCOPED_TRACE(name);
        WindowRig rig;
        LifecycleLock lifecycle;
        {
            // This thread holds the lock across the call, so a command that waited for it would
            // never return. The inner scope ends the hold before the shared lock below is taken.
            std::unique_lock writer(lifecycle);
            EXPECT_EQ(command(lifecycle, rig.context), std::unexpected(std::string(kRuntimeResetInProgress)));
        }
        // The shared hold keeps the writer below queued, which gives the second state: the lock is
        // wanted but not held exclusively.
        std::shared_lock reader(lifecycle);
        std::jthread waiting_writer([&] { std::unique_lock wanted(lifecycle); });
        // With only a reader inside, a shared attempt fails once the writer is waiting. A
        // successful attempt means the writer has not arrived yet, so the lock is given back
        // before the next try.
        ASSERT_TRUE(daw::testing::eventually([&] {
            if (!lifecycle.try_lock_shared()) return true;
            lifecycle.unlock_shared();
            return false;
        }));
        EXPECT_EQ(command(lifecycle, rig.context), std::unexpected(std::string(kRuntimeResetInProgress)));
        // The thread's destructor joins before the reader's would run, so the reader must let go
        // here or the writer could never finish.
        reader.unlock();
    }
}

TEST(WindowCommands, UnknownInstancesAreNamedAndClosingOrDetachingThemSucceeds) {
    WindowRig rig;
    LifecycleLock lifecycle;
    EXPECT_EQ(kOpen(lifecycle, rig.context), std::unexpected(std::string("plugin not registered: inst")));
    // Attaching reports the hashed source id while opening reports the text id, so the expected
    // number is derived with the same hash.
    const auto id = daw::core::stable_hash_u64("inst");
    EXPECT_EQ(kAttach(lifecycle, rig.context),
              std::unexpected("audio io error: plugin not registered: AudioSourceId(" + std::to_string(id) + ")"));
    plugin_window_close(rig.context, PluginWindowTarget{"inst"});
    EXPECT_TRUE(plugin_inline_detach(rig.context, PluginWindowTarget{"inst"}));
    // Work left on the loop has to run before the rig is asked about calls off the main thread.
    rig.loop.drain();
    EXPECT_TRUE(rig.off_main_thread().empty());
    // An exclusive attempt fails even if one shared hold remains, so it covers both kinds of
    // leftover lock.
    EXPECT_TRUE(lifecycle.try_lock()) << "the commands let go of the lifecycle lock";
    lifecycle.unlock();
}

// Without a display the window layer refuses every window and the rest of the
// back end goes on: the entry stays, with no window recorded.
TEST(WindowCommands, WithoutADisplayOpeningFailsNamingItAndNothingIsRecorded) {
    // The display name returns in the opening error, and leaving out the main window gives
    // attaching its own, different refusal.
    X11WindowRig rig(X11RigOptions{.adopt_main = false, .display_name = ":12345"});
    auto log = std::make_shared<korvanel::plugin_window::testing::ThreadLog>();
    const daw::core::AudioSourceId id{daw::core::stable_hash_u64("inst")};
    // Registering the entry takes both commands past the "plugin not registered" refusal, so the
    // window layer is what fails.
    rig.context.registry->register_entry(id, "inst", "track", std::make_unique<FakePluginViewFactory>(log));
    LifecycleLock lifecycle;
    EXPECT_EQ(kOpen(lifecycle, rig.context),
              std::unexpected(std::string("audio io error: Window build failed: cannot open X display \":12345\"")));
    EXPECT_EQ(kAttach(lifecycle, rig.context), std::unexpected(std::string("audio io error: main window not found")));
    const auto entry = rig.context.registry->get(id);
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->opened.lock()->has_value());
    EXPECT_FALSE(entry->inline_window.lock()->has_value());
    // The failure comes before the factory is asked for a view.
    EXPECT_EQ(log->count("open_view 0"), 0u);
}

TEST(WindowCommands, PreferencesInsideTheBoundsAreStoredAndOthersRefusedWithTheirValues) {
    daw::testing::TemporaryFolder folder("window-commands-prefs");
    PluginWindowPrefsStore store(folder.path() / "plugin_window_prefs.json");
    struct Case {
        const char* arguments;
        const char* error;
    };
    // The first case sits exactly on accepted edges: -32000, 32000, 1 and 16383. The others each
    // break one bound: x one too high, width 0, height one too high. In the third, y=-5 is within
    // range, so the width alone causes the refusal. Refused cases share the id "b" so that one
    // lookup can show none was stored.
    const Case cases[] = {
        {R"({"instanceId":"a","x":-32000,"y":32000,"width":1,"height":16383})", nullptr},
        {R"({"instanceId":"b","x":32001,"y":0,"width":100,"height":100})", "out of reasonable bounds: x=32001 y=0 w=100 h=100"},
        {R"({"instanceId":"b","x":0,"y":-5,"width":0,"height":100})", "out of reasonable bounds: x=0 y=-5 w=0 h=100"},
        {R"({"instanceId":"b","x":0,"y":0,"width":100,"height":16384})", "out of reasonable bounds: x=0 y=0 w=100 h=16384"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // Reading must succeed for the out-of-bounds cases too, which places their refusal in the
        // command and not in the argument reader.
        const auto input = argument<PluginWindowPreferencesInput>(c.arguments);
        ASSERT_TRUE(input) << input.error().message;
        const auto set = plugin_window_set_preferences(store, *input);
        if (c.error == nullptr) {
            EXPECT_TRUE(set);
        } else {
            EXPECT_EQ(set, std::unexpected(std::string(c.error)));
        }
    }
    EXPECT_EQ(written(plugin_window_get_preferences(store, PluginWindowTarget{"a"})),
              R"({"x":-32000,"y":32000,"width":1,"height":16383})");
    EXPECT_EQ(written(plugin_window_get_preferences(store, PluginWindowTarget{"b"})), "null") << "nothing was stored";

    // 3000000000 is above 2147483647, the largest 32-bit signed value, so this input never reaches
    // the bounds check or its text.
    const auto too_wide = argument<PluginWindowPreferencesInput>(R"({"instanceId":"c","x":3000000000,"y":0,"width":1,"height":1})");
    ASSERT_FALSE(too_wide) << "an x beyond i32 is refused while the arguments are read";
}

TEST(WindowCommands, AHeaderStateNeedsEveryFieldAndReachesTheBar) {
    // Only `title` is left out, so the message can name no other field.
    const auto missing = argument<PluginWindowHeaderStateInput>(
        R"({"instanceId":"a","state":{"learnTitle":"L","clearTitle":"C","learnActive":false,"clearEnabled":true}})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "missing field `title`");

    WindowRig rig;
    // The window must exist and have its header installed for instance "a" before the state is
    // sent, as the state is addressed by that instance id.
    rig.host->add_window("plugin-1", 0x21);
    rig.headers->install(rig.app, "plugin-1", "a");
    auto input = argument<PluginWindowHeaderStateInput>(
        R"({"instanceId":"a","state":{"title":"Synth","learnTitle":"L","clearTitle":"C","learnActive":true,"clearEnabled":true}})");
    ASSERT_TRUE(input) << input.error().message;
    // The command runs on the rig's loop, and the window's look is read after that run returns.
    // The input is moved from and not used again.
    rig.loop.run([&] { plugin_window_set_header_state(rig.context, std::move(*input)); });
    const auto window = rig.host->window("plugin-1");
    EXPECT_EQ(window->look.title, "Synth");
    EXPECT_TRUE(window->look.learn_active);
}

} // namespace
