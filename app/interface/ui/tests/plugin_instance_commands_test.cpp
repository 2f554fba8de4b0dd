// The live plug-in instance commands through the dispatcher, called from
// other threads as the control socket calls them, over fake plug-ins in a
// running engine on the fake back end: what the adapters take and answer,
// that a state read waiting for a slow plug-in keeps no later synchronous
// command waiting, and that a creation waiting for a slow plug-in keeps none
// either while the plug-in operations behind it still apply in the order
// sent, and the state commands behind a creation find its instance. The bounds
// are loose for loaded machines; the figures are printed.

#include "instance_rig_app.hpp"

#include "korvanel/plugin_runtime/bus_owner.hpp"
#include "korvanel/project/project.hpp"

#include "daw/core/json_write.hpp"
#include "daw/plugin_api/plugin_json.hpp"

#include "daw/testing/scoped_environment.hpp"

#include "test_instances.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <regex>
#include <string>

namespace korvanel::ui {
namespace {

using namespace std::chrono_literals;
using plugin_commands::testing::fake_plugin_id;
using plugin_commands::testing::InstanceCommandRig;
using testing::Clock;
using testing::milliseconds;
using testing::timed_call;
using testing::TimedAnswer;

class PluginInstanceCommands : public ::testing::Test {
protected:
    // With the VST3 host (its executor on the rig's loop thread), else the rig's fake plug-ins.
    explicit PluginInstanceCommands(bool vst3 = false)
        : app_([this, vst3](shell::AppBuilder& builder) {
              testing::register_instance_rig(builder, rig_, vst3 ? testing::loop_vst3_host(rig_) : rig_.fakes);
          }) {
        rig_.fakes->offer("Synth", {});
        rig_.fakes->offer("Slow", {.state_delay = 2s});
    }

    std::string create(const std::string& fields) {
        const auto outcome = app_.call("plugin_instance_create", "{" + fields + "}");
        rig_.pump(1);
        return outcome.json;
    }

    InstanceCommandRig rig_;
    testing::CommandApp app_;
};

TEST_F(PluginInstanceCommands, CreationTakesItsArgumentsAndAnswersTheInstanceId) {
    const std::string synth = testing::json_text(fake_plugin_id("Synth"));
    const std::string blank = create(R"("trackId":"t1","slot":"instrument","instanceId":"   ","pluginId":)" + synth);
    EXPECT_TRUE(std::regex_match(blank, std::regex(R"re("/fake/Synth\.vst3\|FAKE#[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")re")))
        << blank;
    EXPECT_EQ(create(R"("trackId":"t2","slot":"instrument","instanceId":" a ","pluginId":)" + synth), R"(" a ")");

    struct Case {
        std::string fields;
        std::string answer;
    };
    const Case cases[] = {
        {R"("trackId":"t3","slot":"effect","pluginId":)" + synth,
         R"x("unknown slot kind: effect (expected insert, instrument or midiProcessor)")x"},
        {R"("trackId":"t3","slot":"midiProcessor","index":256,"pluginId":)" + synth,
         R"("invalid args `index` for command `plugin_instance_create`: invalid value: integer `256`, expected u8")"},
        {R"("trackId":"t3","slot":"midiProcessor","index":-1,"pluginId":)" + synth,
         R"("invalid args `index` for command `plugin_instance_create`: invalid value: integer `-1`, expected u8")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        EXPECT_EQ(create(c.fields), c.answer);
    }
    EXPECT_EQ(rig_.fakes->instantiations(), 2u) << "refused calls instantiate nothing";
}

TEST_F(PluginInstanceCommands, ParameterReadsOfAnUnknownInstanceAreEmpty) {
    EXPECT_EQ(app_.call("plugin_instance_list_params", R"({"instanceId":"nobody"})").json, "[]");
    EXPECT_EQ(app_.call("plugin_instance_get_param_values", R"({"instanceId":"nobody"})").json, "[]");
}

TEST_F(PluginInstanceCommands, StateAndBypassAnswerForUnknownInstancesAndWithoutEngine) {
    EXPECT_EQ(app_.call("plugin_instance_get_state", R"({"instanceId":"nobody"})").json,
              R"("plugin not registered: nobody")");
    EXPECT_EQ(app_.call("plugin_instance_set_bypass", R"({"instanceId":"nobody","bypassed":true})").json, "null")
        << "addressed as an instrument";
    EXPECT_EQ(app_.call("plugin_instance_reorder", R"({"trackId":"t","chainKind":null,"instanceIds":[]})").json,
              R"("cannot reorder effects for track t: no instrument or registered audio source owner")");
    rig_.stop_engine();
    EXPECT_EQ(app_.call("plugin_instance_get_state", R"({"instanceId":"nobody"})").json,
              R"("audio engine not started")");
    EXPECT_EQ(app_.call("plugin_instance_set_bypass", R"({"instanceId":"nobody","bypassed":false})").json,
              R"("audio engine not started")");
}

// The state read queues its request and lets the command thread go; a later
// synchronous command answers while the plug-in still takes its 2 s.
TEST_F(PluginInstanceCommands, AStateReadWaitingForAPluginHoldsNoLaterCommand) {
    EXPECT_EQ(create(R"("trackId":"t","slot":"instrument","instanceId":"slow","pluginId":)" +
                     testing::json_text(fake_plugin_id("Slow"))),
              R"("slow")");
    rig_.run_audio();
    auto state = std::async(std::launch::async, [&] {
        return app_.call("plugin_instance_get_state", R"({"instanceId":"slow"})");
    });
    std::this_thread::sleep_for(200ms);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(app_.call("plugin_instance_list_params", R"({"instanceId":"slow"})").json, "[]");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms);
    const auto play_asked = Clock::now();
    const TimedAnswer play = timed_call(app_.handle(), "transport_play", "{}").get();
    EXPECT_LT(play.at - play_asked, 500ms);
    const auto answer = state.get();
    EXPECT_TRUE(answer.resolved) << answer.json;
    std::printf("[ figures  ] transport_play behind a waiting state read answered %.2f ms after it was sent; the "
                "state read answered %.0f ms after the read's 200 ms head start\n",
                milliseconds(play.at - play_asked), milliseconds(Clock::now() - asked));
    rig_.stop_audio();
}

class SlowCreation : public PluginInstanceCommands {
protected:
    SlowCreation() : PluginInstanceCommands(true) {}
};

// A creation whose plug-in sleeps 2 s in its activation runs off the command
// thread: the synchronous commands sent behind it answer at once, and the
// plug-in operations sent behind it (a second creation, a reorder and a
// removal of the slow one) wait for it and apply in the order sent.
TEST_F(SlowCreation, CommandsBehindASlowCreationAnswerAtOnceAndPluginOperationsKeepTheirOrder) {
    const daw::testing::ScopedEnvironment slow({{"DAW_VST3_TEST_BLOCK_MS", std::string("2000")}});
    const auto plugin_id = [](const daw::plugin_api::PluginIdentifier& identifier) {
        return testing::json_text(identifier.path + "|" + identifier.class_id);
    };
    const std::string block_activate = plugin_id(daw::plugin_vst3::testing::plain_class("BlockActivate"));
    const std::string plain = plugin_id(daw::plugin_vst3::testing::plain_class());
    const auto sent = Clock::now();
    auto slow_creation = timed_call(app_.handle(), "plugin_instance_create",
                                    R"({"trackId":"__master__","slot":"insert","instanceId":"slow","pluginId":)" +
                                        block_activate + "}");
    auto plain_creation = timed_call(app_.handle(), "plugin_instance_create",
                                     R"({"trackId":"__master__","slot":"insert","instanceId":"plain","pluginId":)" +
                                         plain + "}");
    auto reorder = timed_call(app_.handle(), "plugin_instance_reorder",
                              R"({"trackId":"__master__","instanceIds":["plain","slow"]})");
    auto removal = timed_call(app_.handle(), "plugin_instance_remove", R"({"instanceId":"slow"})");
    auto play = timed_call(app_.handle(), "transport_play", "{}");
    auto gain = timed_call(app_.handle(), "set_master_gain_db", R"({"gainDb":-3.0})");

    const TimedAnswer played = play.get();
    const TimedAnswer gained = gain.get();
    EXPECT_TRUE(gained.outcome.resolved) << gained.outcome.json;
    EXPECT_LT(played.at - sent, 500ms) << "the synchronous commands did not wait for the plug-in";
    EXPECT_LT(gained.at - sent, 500ms);

    const TimedAnswer slow_created = slow_creation.get();
    const TimedAnswer plain_created = plain_creation.get();
    const TimedAnswer reordered = reorder.get();
    const TimedAnswer removed = removal.get();
    EXPECT_EQ(slow_created.outcome.json, R"("slow")");
    ASSERT_GE(slow_created.at - sent, 1800ms) << "the plug-in did take its time";
    EXPECT_EQ(plain_created.outcome.json, R"("plain")");
    EXPECT_EQ(reordered.outcome.json, "null");
    EXPECT_EQ(removed.outcome.json, "null") << "the removal found the instance created before it";
    EXPECT_LE(slow_created.at, plain_created.at);
    EXPECT_LE(plain_created.at, reordered.at);
    EXPECT_LE(reordered.at, removed.at);
    EXPECT_TRUE(rig_.settle());
    EXPECT_EQ(rig_.effect_chain(*plugin_runtime::resolve_bus_owner("__master__")),
              std::vector{plugin_commands::testing::source_of("plain")});
    std::printf("[ figures  ] creation took %.0f ms; transport_play behind it answered %.2f ms after it was sent\n",
                milliseconds(slow_created.at - sent), milliseconds(played.at - sent));
}

// The state commands and the ARA configuration sent right behind a creation
// whose plug-in sleeps 2 s in its activation wait for it on the plug-in
// operations lane: each finds the instance it names and answers after the
// creation in the order sent, the synchronous commands sent behind them answer
// at once, and a state read sent after the removal finds the instance gone.
TEST_F(SlowCreation, StateCommandsBehindASlowCreationFindItsInstanceAndHoldNoSynchronousCommand) {
    const daw::testing::ScopedEnvironment slow({{"DAW_VST3_TEST_BLOCK_MS", std::string("2000")}});
    rig_.run_audio();
    const auto plugin_id = [](const daw::plugin_api::PluginIdentifier& identifier) {
        return testing::json_text(identifier.path + "|" + identifier.class_id);
    };
    const daw::plugin_api::PluginIdentifier block_activate = daw::plugin_vst3::testing::plain_class("BlockActivate");
    // A chunk the slow plug-in reads: the state of a plain instance of the same code.
    ASSERT_EQ(create(R"("trackId":"__master__","slot":"insert","instanceId":"plain","pluginId":)" +
                     plugin_id(daw::plugin_vst3::testing::plain_class())),
              R"("plain")");
    const auto chunk = app_.call("plugin_instance_get_state", R"({"instanceId":"plain"})");
    ASSERT_TRUE(chunk.resolved) << chunk.json;
    const std::string slow_id = R"({"instanceId":"slow")";

    const auto sent = Clock::now();
    auto creation = timed_call(app_.handle(), "plugin_instance_create",
                               R"({"trackId":"__master__","slot":"insert","instanceId":"slow","pluginId":)" +
                                   plugin_id(block_activate) + "}");
    struct Sent {
        const char* name;
        std::future<TimedAnswer> answer;
    };
    Sent behind[] = {
        {"plugin_instance_get_state", timed_call(app_.handle(), "plugin_instance_get_state", slow_id + "}")},
        {"plugin_instance_set_state",
         timed_call(app_.handle(), "plugin_instance_set_state", slow_id + R"(,"chunkBase64":)" + chunk.json + "}")},
        {"plugin_instance_get_controller_state",
         timed_call(app_.handle(), "plugin_instance_get_controller_state", slow_id + "}")},
        {"plugin_instance_get_state_bundle",
         timed_call(app_.handle(), "plugin_instance_get_state_bundle",
                    slow_id + R"(,"expectedIdentifier":)" + daw::core::json::to_compact_json(block_activate) + "}")},
        {"ara_bridge_configure_project",
         timed_call(app_.handle(), "ara_bridge_configure_project",
                    R"({"project":)" + daw::core::json::to_compact_json(project::Project::new_default()) + "}")},
    };
    auto play = timed_call(app_.handle(), "transport_play", "{}");
    auto removal = timed_call(app_.handle(), "plugin_instance_remove", slow_id + "}");
    auto gone = timed_call(app_.handle(), "plugin_instance_get_state", slow_id + "}");

    const TimedAnswer played = play.get();
    EXPECT_LT(played.at - sent, 500ms) << "the synchronous command did not wait for the plug-in";
    const TimedAnswer created = creation.get();
    ASSERT_EQ(created.outcome.json, R"("slow")");
    ASSERT_GE(created.at - sent, 1800ms) << "the plug-in did take its time";
    Clock::time_point previous = created.at;
    for (Sent& command : behind) {
        SCOPED_TRACE(command.name);
        const TimedAnswer answered = command.answer.get();
        EXPECT_TRUE(answered.outcome.resolved) << answered.outcome.json;
        EXPECT_LE(previous, answered.at);
        previous = answered.at;
    }
    EXPECT_EQ(removal.get().outcome.json, "null");
    EXPECT_EQ(gone.get().outcome.json, R"("plugin not registered: slow")");
    EXPECT_TRUE(rig_.settle());
    rig_.stop_audio();
    std::printf("[ figures  ] creation took %.0f ms; transport_play, sent behind it and its state commands, "
                "answered %.2f ms after it was sent\n",
                milliseconds(created.at - sent), milliseconds(played.at - sent));
}

// While a creation on the master waits 1.5 s in its plug-in's activation, the
// operations of another track's live instances (a bypass, a reorder of its
// effects, a removal, whose plug-in is released on the main thread later)
// answer at once, in the order sent. A creation there would wait for the main
// thread, which the sleeping activation holds.
TEST_F(SlowCreation, OperationsOfAnotherTrackAnswerWhileACreationWaitsForItsPlugin) {
    const daw::testing::ScopedEnvironment slow({{"DAW_VST3_TEST_BLOCK_MS", std::string("1500")}});
    const auto plugin_id = [](const daw::plugin_api::PluginIdentifier& identifier) {
        return testing::json_text(identifier.path + "|" + identifier.class_id);
    };
    const std::string plain = plugin_id(daw::plugin_vst3::testing::plain_class());
    ASSERT_EQ(create(R"("trackId":"keys","slot":"instrument","instanceId":"synth","pluginId":)" +
                     plugin_id(daw::plugin_vst3::testing::synth_class())),
              R"("synth")");
    ASSERT_EQ(create(R"("trackId":"keys","slot":"insert","instanceId":"one","pluginId":)" + plain), R"("one")");
    ASSERT_EQ(create(R"("trackId":"keys","slot":"insert","instanceId":"two","pluginId":)" + plain), R"("two")");

    const auto sent = Clock::now();
    auto creation = timed_call(app_.handle(), "plugin_instance_create",
                               R"({"trackId":"__master__","slot":"insert","instanceId":"slow","pluginId":)" +
                                   plugin_id(daw::plugin_vst3::testing::plain_class("BlockActivate")) + "}");
    std::this_thread::sleep_for(200ms); // the creation is inside the plug-in now
    const auto asked = Clock::now();
    auto bypass = timed_call(app_.handle(), "plugin_instance_set_bypass", R"({"instanceId":"one","bypassed":true})");
    auto reorder =
        timed_call(app_.handle(), "plugin_instance_reorder", R"({"trackId":"keys","instanceIds":["two","one"]})");
    auto removal = timed_call(app_.handle(), "plugin_instance_remove", R"({"instanceId":"one"})");
    const TimedAnswer bypassed = bypass.get();
    const TimedAnswer reordered = reorder.get();
    const TimedAnswer removed = removal.get();
    const TimedAnswer created = creation.get();
    EXPECT_EQ(bypassed.outcome.json, "null");
    EXPECT_EQ(reordered.outcome.json, "null");
    EXPECT_EQ(removed.outcome.json, "null");
    EXPECT_EQ(created.outcome.json, R"("slow")");
    ASSERT_GE(created.at - sent, 1400ms) << "the plug-in did take its time";
    EXPECT_LT(bypassed.at - asked, 700ms) << "the bypass waited for the other track's creation";
    EXPECT_LT(reordered.at - asked, 700ms) << "the reorder waited for the other track's creation";
    EXPECT_LT(removed.at - asked, 700ms) << "the removal waited for the other track's creation";
    EXPECT_TRUE(rig_.settle());
    EXPECT_EQ(rig_.effect_chain(plugin_commands::testing::source_of("synth")),
              std::vector{plugin_commands::testing::source_of("two")});
    std::printf("[ figures  ] creation took %.0f ms; the bypass, reorder and removal of another track answered "
                "%.1f, %.1f and %.1f ms after they were sent\n",
                milliseconds(created.at - sent), milliseconds(bypassed.at - asked),
                milliseconds(reordered.at - asked), milliseconds(removed.at - asked));
}

// The three teardowns as tasks of the pool: an instance removed, a deleted
// track's runtime, and the whole runtime before a project load.
TEST_F(PluginInstanceCommands, TeardownsRemoveWhatTheyNameAndAnswerNull) {
    const std::string synth = testing::json_text(fake_plugin_id("Synth"));
    EXPECT_EQ(create(R"("trackId":"t1","slot":"instrument","instanceId":"one","pluginId":)" + synth), R"("one")");
    EXPECT_EQ(create(R"("trackId":"t2","slot":"instrument","instanceId":"two","pluginId":)" + synth), R"("two")");
    EXPECT_EQ(create(R"("trackId":"t3","slot":"instrument","instanceId":"three","pluginId":)" + synth), R"("three")");
    ASSERT_EQ(rig_.instance_map.entries()->size(), 3u);

    EXPECT_EQ(app_.call("plugin_instance_remove", R"({"instanceId":"one"})").json, "null");
    EXPECT_TRUE(rig_.settle());
    EXPECT_EQ(rig_.instance_map.entries()->size(), 2u);
    EXPECT_EQ(app_.call("destroy_track_runtime_owner", R"({"args":{"trackId":"t2","trackKind":"instrument"}})").json,
              "null");
    EXPECT_TRUE(rig_.settle());
    EXPECT_EQ(rig_.instance_map.entries()->size(), 1u);
    EXPECT_EQ(app_.rejection("destroy_track_runtime_owner", R"({"args":{"trackId":"t2","trackKind":"bus"}})"),
              "invalid args `args` for command `destroy_track_runtime_owner`: unknown variant `bus`, expected "
              "`audio` or `instrument` at trackKind");
    EXPECT_EQ(app_.call("plugin_runtime_reset_for_project_load", R"({"args":{"audioTrackIds":[],"trackIds":["t3"]}})")
                  .json,
              "null");
    EXPECT_TRUE(rig_.settle());
    EXPECT_TRUE(rig_.instance_map.entries()->empty());
    EXPECT_EQ(app_.rejection("plugin_runtime_reset_for_project_load", R"({"args":{"trackIds":[]}})"),
              "invalid args `args` for command `plugin_runtime_reset_for_project_load`: missing field `audioTrackIds`");
}

} // namespace
} // namespace korvanel::ui
