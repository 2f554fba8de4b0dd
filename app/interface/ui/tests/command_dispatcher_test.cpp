// The dispatcher in the running shell: calls from other threads through
// `invoke`, matched by name, their arguments taken by the conventions every
// command follows, run where their kind runs, and answered exactly once.

#include "dispatcher_app.hpp"

#include "korvanel/ui/command_context.hpp"
#include "korvanel/ui/dispatcher_commands.hpp"
#include "korvanel/ui/plugin_operation_scopes.hpp"

#include "daw/core/json_fields.hpp"
#include "daw/core/thread_name.hpp"
#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace korvanel::ui::test_state {
// Registered in some tests only.
struct Engine {
    // A body that adds this count to its argument answers 4.5 for a beat of 1.5, which shows that
    // it was handed the registered object.
    int starts = 3;
};
} // namespace korvanel::ui::test_state

namespace korvanel::ui {
namespace {

using test_state::Engine;
namespace fs = std::filesystem;
using shell::BytesPayload;
using shell::CommandPayload;
using shell::CommandOutcome;
using shell::JsonPayload;

// The wide and the narrow field let one record cover both number rules: `beat` takes fractions,
// while `value` must fit in eight bits.
struct Point {
    double beat = 0;
    std::uint8_t value = 0;
};
// The first text is the wording used when the value is no object at all: {"point":7} is refused
// with "expected struct Point". The key texts appear in refusals too, as in "missing field
// `value`", so changing any of them changes the expected answers below.
constexpr auto json_fields(json::Tag<Point>) {
    return json::fields<Point>("struct Point", json::required("beat", &Point::beat),
                               json::required("value", &Point::value));
}

// An error type with fields, answered as a JSON object rather than as plain text. `kind` has to
// come out as the number 1, not as a character, although its type is an eight-bit integer.
struct Refusal {
    std::string message;
    std::uint8_t kind = 0;
};
// The members are written in the order listed here. The expected answer is compared as text, so
// swapping the two entries would break it even though the JSON would mean the same.
constexpr auto json_fields(json::Tag<Refusal>) {
    return json::fields<Refusal>("struct Refusal", json::required("message", &Refusal::message),
                                 json::required("kind", &Refusal::kind));
}

// Test routes with the argument shapes the conventions are checked on.
void no_arguments(CommandContext& call) {
    // Taking nothing leaves the payload untouched, so this answers "ran" even for text that is not
    // JSON.
    call.take().answer([] { return std::string("ran"); });
}
void one_u8(CommandContext& call) {
    // Serves both a synchronous and an asynchronous route, so the same argument error can be
    // checked on either path. 255 is accepted as the largest value, 300 is out of range and 1.5
    // has the wrong type.
    call.take(args::required<std::uint8_t>("value")).answer([](std::uint8_t value) { return value; });
}
void one_f32(CommandContext& call) {
    // Echoing the value shows how a float is written: the integer 2 is accepted and comes back as
    // 2.0.
    call.take(args::required<float>("gain")).answer([](float gain) { return gain; });
}
void text_then_count(CommandContext& call) {
    // The order of these two arguments decides which error is reported. With
    // {"second":"x","first":1} both are wrong, and the text names `first` although `second` comes
    // first in the payload.
    call.take(args::required<std::string>("first"), args::required<std::uint32_t>("second"))
        .answer([](const std::string& first, std::uint32_t second) { return first + std::to_string(second); });
}
void optional_label(CommandContext& call) {
    // Returns the optional itself, so an absent label is answered as null. An array payload such
    // as [] has no keys and counts as absent here, whereas a present value of the wrong type is
    // still refused.
    call.take(args::optional<std::string>("label")).answer([](std::optional<std::string> label) { return label; });
}
void point_record(CommandContext& call) {
    // The sum uses both members, so beat 1.5 and value 2 give 3.5 only if each was read into its
    // own place.
    call.take(args::required<Point>("point")).answer([](const Point& point) { return point.beat + point.value; });
}
// Shaped like "audio_transport_play": two payload values, then registered state.
void start_from_beat(CommandContext& call) {
    // `bpm` is not used by the body but is still required: {"startBeat":1} is refused because of
    // it. The state is found by its type; the name "engine" serves to identify the argument in the
    // error text.
    call.take(args::required<double>("startBeat"), args::required<float>("bpm"), args::state<Engine>("engine"))
        .answer([](double beat, float, Engine& engine) { return beat + engine.starts; });
}
void app_and_value(CommandContext& call) {
    // The application handle takes nothing from the payload. The answer is true only when the flag
    // arrived as true and the body ran off the loop thread, so one value checks both.
    call.take(args::app, args::required<bool>("flag")).answer([](const shell::AppHandle& app, bool flag) {
        return flag && !app.is_loop_thread();
    });
}
void thread_role(CommandContext& call) {
    // Reports the role of whichever thread runs the body. Several routes share this function, so a
    // difference in their answers can come only from the route's kind and placement.
    call.take().answer([] { return daw::core::current_thread_role(); });
}
void body_on_pool(CommandContext& call) {
    // The arguments are taken where the handler itself runs, and only the body moves to the pool.
    // A missing path is therefore refused before any pool work is started.
    call.take(args::required<std::string>("path")).answer_on_pool([](const std::string& path) {
        return path + " on " + daw::core::current_thread_role();
    });
}
// The path is taken but no answer follows. The case supplies a valid path, so the refusal it
// expects comes from the missing answer and not from an argument error.
void forgets(CommandContext& call) { (void)call.take(args::required<std::string>("path")); }
// Throws before taking any argument. The caller must still get one answer, the same "ended without
// an answer" text as for a forgotten reply, without the exception's own message.
void throws(CommandContext&) { throw std::runtime_error("adapter bug"); }
void raw_bytes(CommandContext& call) {
    // The trailing zero byte checks that the length is carried along, since handling the bytes as
    // zero-terminated text would lose it.
    call.take().answer([] { return RawBytes{{0x52, 0x49, 0x46, 0x46, 0x00}}; });
}
void structured_refusal(CommandContext& call) {
    // The return type must be spelled out: left to deduction, the lambda would return a bare
    // std::unexpected instead of an expected that holds one.
    call.take().answer([]() -> std::expected<void, Refusal> { return std::unexpected(Refusal{"bad id", 1}); });
}
void text_refusal(CommandContext& call) {
    // The same path with a text error, which is answered as a JSON string instead of an object.
    call.take().answer([]() -> std::expected<int, std::string> { return std::unexpected("engine not started"); });
}

using K = CommandKind;
using F = CommandFamily;
// Handlers are reused under several names so that only kind or placement varies between rows. An
// explicit placement overrides where the kind would run: "test_role_dispatcher" answers "main",
// while "test_role_walks_files", of the same kind, answers "korvanel-task". The last row has no
// handler and is answered as not implemented yet.
const std::vector<CommandRoute> test_routes = {
    {"test_no_arguments", K::Sync, F::Dispatcher, &no_arguments},
    {"test_one_u8", K::Sync, F::Dispatcher, &one_u8},
    {"test_one_f32", K::Sync, F::Dispatcher, &one_f32},
    {"test_text_then_count", K::Sync, F::Dispatcher, &text_then_count},
    {"test_optional_label", K::Sync, F::Dispatcher, &optional_label},
    {"test_point_record", K::Sync, F::Dispatcher, &point_record},
    {"audio_transport_play", K::Dispatcher, F::Dispatcher, &start_from_beat},
    {"test_app_and_value", K::Sync, F::Dispatcher, &app_and_value},
    {"test_async_u8", K::Async, F::Dispatcher, &one_u8},
    {"test_role_sync", K::Sync, F::Dispatcher, &thread_role},
    {"test_role_async", K::Async, F::Dispatcher, &thread_role},
    {"test_role_dispatcher", K::Dispatcher, F::Dispatcher, &thread_role},
    {"test_body_on_pool", K::Dispatcher, F::Dispatcher, &body_on_pool},
    {"test_walks_files", K::Dispatcher, F::Dispatcher, &body_on_pool, shell::AtExit::Cancel, Placement::TaskPool},
    {"test_role_walks_files", K::Dispatcher, F::Dispatcher, &thread_role, shell::AtExit::Cancel, Placement::TaskPool},
    {"test_role_at_once", K::Sync, F::Dispatcher, &thread_role, shell::AtExit::Cancel, Placement::AtOnce},
    {"test_forgets", K::Sync, F::Dispatcher, &forgets},
    {"test_throws", K::Async, F::Dispatcher, &throws},
    {"test_raw_bytes", K::Async, F::Dispatcher, &raw_bytes},
    {"test_structured_refusal", K::Sync, F::Dispatcher, &structured_refusal},
    {"test_text_refusal", K::Sync, F::Dispatcher, &text_refusal},
    {"test_not_wired", K::Sync, F::Dispatcher},
};

// One call and its exact answer. `json` is compared as text, so a string answer includes its
// quotes, and key order and number format count.
struct Case {
    const char* name;
    shell::CommandPayload payload;
    bool resolved;
    std::string json;
};

CommandPayload json_payload(std::string text) { return JsonPayload{std::move(text)}; }
// An empty object rather than empty text: it parses, so a required argument fails as a missing key
// and not as a parse error.
const CommandPayload no_payload = json_payload("{}");

// Each call is answered before the next one is sent, so cases cannot overtake each other. The
// expectations do not stop the loop, so one wrong answer still lets the remaining cases run.
void check(testing::DispatcherApp& app, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (const auto* text = std::get_if<JsonPayload>(&c.payload)) SCOPED_TRACE(text->text.substr(0, 80));
        const CommandOutcome outcome = app.call(c.name, c.payload);
        EXPECT_EQ(outcome.resolved, c.resolved);
        EXPECT_EQ(outcome.json, c.json);
    }
}

TEST(CommandDispatcher, NamesArgumentsAndAnswersFollowOneSetOfConventions) {
    // The engine is registered while the application is being built, which makes the state
    // argument of "audio_transport_play" resolvable here.
    testing::DispatcherApp app(test_routes, [](shell::AppBuilder& builder) { builder.manage(std::make_shared<Engine>()); });
    // These bytes spell an empty JSON object and are refused all the same: what counts is the kind
    // of payload, not its content.
    const BytesPayload bytes{'{', '}'};
    // Some names are not in the test table, such as "file_metadata", so the application's own
    // routes must stay reachable beside it. Two columns can be derived: {"value": is nine
    // characters long, so its end is reported at column 9, and the long run of brackets is cut off
    // at column 129, the first one nested deeper than 128.
    check(app, {
        // Names: exact bytes only; the shell answers what the dispatcher does not take.
        {"Transport_play", no_payload, false, R"("Command Transport_play not found")"},
        {"transport_play ", no_payload, false, R"("Command transport_play  not found")"},
        {"transport_pla", no_payload, false, R"("Command transport_pla not found")"},
        {"list_dirs", no_payload, false, R"("Command list_dirs not found")"},
        {"test_not_wired", no_payload, false, R"("command test_not_wired is not implemented yet")"},
        {"project_media_search_relink_candidates", no_payload, false,
         "\"invalid args `refs` for command `project_media_search_relink_candidates`: command "
         "project_media_search_relink_candidates missing required key refs\""},
        // A command without payload arguments never reads the payload.
        {"test_no_arguments", BytesPayload{1, 2, 3}, true, R"("ran")"},
        {"test_no_arguments", json_payload("[1,2]"), true, R"("ran")"},
        {"test_no_arguments", json_payload("not json at all"), true, R"("ran")"},
        // Keys are case-sensitive; the missing-key text sits inside the invalid-args text.
        {"audio_transport_play", no_payload, false,
         "\"invalid args `startBeat` for command `audio_transport_play`: command audio_transport_play missing "
         "required key startBeat\""},
        {"audio_transport_play", json_payload(R"({"StartBeat":1,"bpm":120})"), false,
         "\"invalid args `startBeat` for command `audio_transport_play`: command audio_transport_play missing "
         "required key startBeat\""},
        {"audio_transport_play", json_payload(R"({"startBeat":1})"), false,
         "\"invalid args `bpm` for command `audio_transport_play`: command audio_transport_play missing required key "
         "bpm\""},
        {"audio_transport_play", json_payload(R"({"startBeat":1.5,"bpm":90,"extra":[{}]})"), true, "4.5"},
        // Integers only from in-range JSON integers; floats from any number.
        {"test_one_u8", json_payload(R"({"value":1.5})"), false,
         "\"invalid args `value` for command `test_one_u8`: invalid type: floating point `1.5`, expected u8\""},
        {"test_one_u8", json_payload(R"({"value":300})"), false,
         "\"invalid args `value` for command `test_one_u8`: invalid value: integer `300`, expected u8\""},
        {"test_one_u8", json_payload(R"({"value":255})"), true, "255"},
        {"test_one_f32", json_payload(R"({"gain":2})"), true, "2.0"},
        {"test_one_f32", json_payload(R"({"gain":null})"), false,
         "\"invalid args `gain` for command `test_one_f32`: invalid type: null, expected f32\""},
        // The first faulty argument in declared order is the one reported.
        {"test_text_then_count", json_payload(R"({"second":"x","first":1})"), false,
         "\"invalid args `first` for command `test_text_then_count`: invalid type: integer `1`, expected a string\""},
        {"test_text_then_count", json_payload(R"({"first":"take ","second":-1})"), false,
         "\"invalid args `second` for command `test_text_then_count`: invalid value: integer `-1`, expected u32\""},
        {"test_text_then_count", json_payload(R"({"first":"take ","second":2})"), true, R"("take 2")"},
        // Null or absent means absent for an optional value.
        {"test_optional_label", json_payload(R"({"label":null})"), true, "null"},
        {"test_optional_label", json_payload("[]"), true, "null"},
        {"test_optional_label", json_payload(R"({"label":"A"})"), true, R"("A")"},
        {"test_optional_label", json_payload(R"({"label":false})"), false,
         "\"invalid args `label` for command `test_optional_label`: invalid type: boolean `false`, expected a "
         "string\""},
        // Records by their member names, with the reader's own texts.
        {"test_point_record", json_payload(R"({"point":{"beat":1.5,"value":2}})"), true, "3.5"},
        {"test_point_record", json_payload(R"({"point":{"beat":1.5}})"), false,
         "\"invalid args `point` for command `test_point_record`: missing field `value`\""},
        {"test_point_record", json_payload(R"({"point":7})"), false,
         "\"invalid args `point` for command `test_point_record`: invalid type: integer `7`, expected struct "
         "Point\""},
        // Raw bytes fail the first payload argument.
        {"test_text_then_count", bytes, false,
         "\"invalid args `first` for command `test_text_then_count`: command test_text_then_count expected a value "
         "for key first but the IPC call used a bytes payload\""},
        {"file_metadata", bytes, false,
         "\"invalid args `path` for command `file_metadata`: command file_metadata expected a value for key path "
         "but the IPC call used a bytes payload\""},
        // A payload that does not parse fails the argument that needs it, with the parser's text.
        {"test_one_u8", json_payload(R"({"value":)"), false,
         "\"invalid args `value` for command `test_one_u8`: EOF while parsing a value at line 1 column 9\""},
        {"file_metadata", json_payload(std::string(1 << 20, '[')), false,
         "\"invalid args `path` for command `file_metadata`: recursion limit exceeded at line 1 column 129\""},
        // The application handle is always there.
        {"test_app_and_value", json_payload(R"({"flag":true})"), true, "true"},
        // An asynchronous command is taken; its argument error comes from its task.
        {"test_async_u8", json_payload(R"({"value":"1"})"), false,
         "\"invalid args `value` for command `test_async_u8`: invalid type: string \\\"1\\\", expected u8\""},
        // Answers: text and structured rejections, a reply never sent, an adapter that throws.
        {"test_text_refusal", no_payload, false, R"("engine not started")"},
        {"test_structured_refusal", no_payload, false, R"({"message":"bad id","kind":1})"},
        {"test_forgets", json_payload(R"({"path":"/"})"), false, R"("command test_forgets ended without an answer")"},
        {"test_throws", no_payload, false, R"("command test_throws ended without an answer")"},
    });
}

TEST(CommandDispatcher, AStateThatIsNotRegisteredIsNamedByItsKey) {
    // No engine is registered this time. The refusal spells out the type's full name, so moving or
    // renaming that type changes the expected text.
    testing::DispatcherApp app(test_routes);
    check(app, {
        {"audio_transport_play", json_payload(R"({"startBeat":1,"bpm":120})"), false,
         "\"invalid args `engine` for command `audio_transport_play`: registered state "
         "korvanel::ui::test_state::Engine is missing\""},
        // Payload arguments before it fail first.
        {"audio_transport_play", json_payload(R"({"startBeat":"1"})"), false,
         "\"invalid args `startBeat` for command `audio_transport_play`: invalid type: string \\\"1\\\", expected "
         "f64\""},
    });
}

// Thread roles stand for the places a command can run: "korvanel-command" for synchronous ones,
// "korvanel-task" for the pool and "main" for the loop thread.
TEST(CommandDispatcher, EachKindRunsWhereItBelongs) {
    testing::DispatcherApp app(test_routes);
    check(app, {
        {"test_role_sync", no_payload, true, R"("korvanel-command")"},
        {"test_role_async", no_payload, true, R"("korvanel-task")"},
        {"test_role_dispatcher", no_payload, true, R"("main")"},
        {"test_body_on_pool", json_payload(R"({"path":"/music"})"), true, R"("/music on korvanel-task")"},
        {"test_body_on_pool", json_payload("{}"), false,
         "\"invalid args `path` for command `test_body_on_pool`: command test_body_on_pool missing required key "
         "path\""},
        // A command whose body walks files runs whole on the pool; its argument errors arrive from there.
        {"test_role_walks_files", no_payload, true, R"("korvanel-task")"},
        {"test_walks_files", json_payload(R"({"path":"/home"})"), true, R"("/home on korvanel-task")"},
        {"test_walks_files", BytesPayload{1}, false,
         "\"invalid args `path` for command `test_walks_files`: command test_walks_files expected a value for key "
         "path but the IPC call used a bytes payload\""},
    });

    // On the loop thread itself the dispatcher answers before `invoke` returns.
    std::promise<bool> answered_in_place;
    // The posted task refers to locals of this test, which stay alive because the test waits for
    // the promise below before going on.
    ASSERT_TRUE(app.handle().post([&, handle = app.handle()] {
        // A plain bool is enough because the answer callback is expected to run inside `invoke`,
        // on this same thread. A later answer would leave it false and fail the test.
        bool answered = false;
        handle.invoke("test_role_dispatcher", JsonPayload{"{}"}, [&](CommandOutcome outcome) {
            answered = outcome.resolved && outcome.json == R"("main")";
        });
        answered_in_place.set_value(answered);
    }));
    EXPECT_TRUE(answered_in_place.get_future().get());

    // Called on the loop thread, a command that walks files is still not run there.
    std::promise<CommandOutcome> walked;
    // Here the answer comes from another thread after the posted task may have ended, so the
    // callback fills a promise that lives in the test. The waiting is done on the test's thread,
    // which leaves the loop free.
    ASSERT_TRUE(app.handle().post([&, handle = app.handle()] {
        handle.invoke("test_role_walks_files", JsonPayload{"{}"},
                      [&](CommandOutcome outcome) { walked.set_value(std::move(outcome)); });
    }));
    EXPECT_EQ(walked.get_future().get().json, R"("korvanel-task")");

    // A synchronous command placed at once runs on whichever thread calls,
    // answered before `invoke` returns.
    std::jthread caller([handle = app.handle()] {
        // A role that no other thread uses, so finding it in the answer proves that the body ran
        // on this very thread.
        daw::core::set_current_thread_role("test-caller");
        std::optional<CommandOutcome> answered;
        handle.invoke("test_role_at_once", JsonPayload{"{}"},
                      [&](CommandOutcome outcome) { answered = std::move(outcome); });
        // The optional is read right after `invoke` with no waiting, so an answer that came later
        // would fail here. The thread object is declared after the application and is therefore
        // joined before the application goes away.
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->json, R"("test-caller")");
    });
}

TEST(CommandDispatcher, RawBytesAnswerWithoutJson) {
    testing::DispatcherApp app(test_routes);
    const CommandOutcome outcome = app.call("test_raw_bytes", no_payload);
    EXPECT_TRUE(outcome.resolved);
    // An empty text sets a bytes answer apart from a body that returns nothing, which is answered
    // as "null".
    EXPECT_EQ(outcome.json, "");
    EXPECT_EQ(outcome.bytes, (BytesPayload{0x52, 0x49, 0x46, 0x46, 0x00}));
}

TEST(CommandDispatcher, SynchronousCommandsRunInArrivalOrder) {
    std::vector<int> seen;
    // The handler below captures nothing, so it reaches this test's vector through a static
    // pointer. The vector is declared before the application and outlives it.
    static std::vector<int>* order = nullptr;
    order = &seen;
    const std::vector<CommandRoute> routes = {
        {"test_note_order", K::Sync, F::Dispatcher, [](CommandContext& call) {
             // There is no lock around the push because synchronous commands share one thread.
             // Letting them run side by side would make this a data race as well as break the
             // order.
             call.take(args::required<int>("n")).answer([](int n) { order->push_back(n); });
         }},
    };
    testing::DispatcherApp app(routes);
    std::vector<std::future<CommandOutcome>> answers;
    // All 200 calls are sent without waiting, so they can pile up in the queue. The promise is
    // shared with the callback because the loop pass that created it ends before the answer
    // arrives.
    for (int n = 0; n < 200; ++n) {
        auto answer = std::make_shared<std::promise<CommandOutcome>>();
        answers.push_back(answer->get_future());
        app.handle().invoke("test_note_order", JsonPayload{"{\"n\":" + std::to_string(n) + "}"},
                            [answer](CommandOutcome outcome) { answer->set_value(std::move(outcome)); });
    }
    // Waiting for every answer also makes `seen` ready to read: each push happens before its
    // answer is delivered.
    for (auto& answer : answers) EXPECT_EQ(answer.get().json, "null");
    std::vector<int> expected(200);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(seen, expected);
}

// Sends a call from this thread; its answer arrives in the future.
std::future<CommandOutcome> invoke(testing::DispatcherApp& app, std::string name, std::string payload) {
    // The callback keeps the promise alive after this function has returned. Unlike `call`,
    // nothing waits here, so a test can have many calls open at once.
    auto answer = std::make_shared<std::promise<CommandOutcome>>();
    auto future = answer->get_future();
    app.handle().invoke(std::move(name), JsonPayload{std::move(payload)},
                        [answer](CommandOutcome outcome) { answer->set_value(std::move(outcome)); });
    return future;
}

// What the plug-in operation routes below share with the test.
struct LaneRecord {
    // Guards `order`, `running` and `overlapped`. The gate is set before the application starts
    // and is only waited on afterwards, so it needs no lock.
    std::mutex mutex;
    std::vector<int> order;
    int running = 0;
    bool overlapped = false;
    // Shared, so that waiting does not use it up and more than one body could wait for the same
    // opening.
    std::shared_future<void> gate;
};
// The handlers are plain functions and find the test's record through this pointer. It must be set
// before the application starts and cleared only after the application has stopped.
LaneRecord* lane_record = nullptr;

void noted_on_lane(CommandContext& call) {
    call.take(args::required<int>("n")).answer([](int n) {
        {
            const std::scoped_lock lock(lane_record->mutex);
            // A body that enters while another is inside raises the count from 1 to 2 and sets the
            // flag, which then stays set even when the count falls again.
            lane_record->overlapped |= ++lane_record->running > 1;
            lane_record->order.push_back(n);
        }
        // The lock is released before this yield on purpose: held across the whole body, it would
        // itself keep the bodies apart and hide an overlap.
        std::this_thread::yield();
        const std::scoped_lock lock(lane_record->mutex);
        --lane_record->running;
        return daw::core::current_thread_role();
    });
}
void gated_on_lane(CommandContext& call) {
    call.take().answer([] { lane_record->gate.wait(); });
}

// Plug-in operations, synchronous and asynchronous alike, run one at a time
// in the order sent, on the pool; a synchronous command sent behind one that
// waits answers meanwhile.
TEST(CommandDispatcher, PluginOperationsRunOneAtATimeInArrivalOrderOffTheCommandThread) {
    LaneRecord record;
    std::promise<void> open;
    record.gate = open.get_future().share();
    lane_record = &record;
    // The three lane routes mix kinds and families but share one placement and give no scope, so
    // they must all queue behind each other. The fourth stays on the command thread for
    // comparison.
    const std::vector<CommandRoute> routes = {
        {"test_lane_gate", K::Sync, F::PluginInstance, &gated_on_lane, shell::AtExit::Cancel, Placement::PluginOperations},
        {"test_lane_sync", K::Sync, F::PluginInstance, &noted_on_lane, shell::AtExit::Cancel, Placement::PluginOperations},
        {"test_lane_async", K::Async, F::PluginRuntime, &noted_on_lane, shell::AtExit::Cancel, Placement::PluginOperations},
        {"test_role_sync", K::Sync, F::Dispatcher, &thread_role},
    };
    testing::DispatcherApp app(routes);
    // Sent first so that it occupies the lane while the next hundred calls line up behind it.
    auto gate = invoke(app, "test_lane_gate", "{}");
    std::vector<std::future<CommandOutcome>> answers;
    for (int n = 0; n < 100; ++n) {
        // Even numbers go through the synchronous route and odd ones through the asynchronous one,
        // so the final order holds only if both kinds enter the same queue.
        answers.push_back(
            invoke(app, n % 2 == 0 ? "test_lane_sync" : "test_lane_async", "{\"n\":" + std::to_string(n) + "}"));
    }
    auto behind = invoke(app, "test_role_sync", "{}");
    ASSERT_EQ(behind.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(behind.get().json, R"("korvanel-command")");
    // A wait of zero only polls. The gate is still closed, so the command just answered really did
    // overtake the waiting operations.
    EXPECT_EQ(gate.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    open.set_value();
    EXPECT_EQ(gate.get().json, "null");
    for (auto& answer : answers) EXPECT_EQ(answer.get().json, R"("korvanel-task")");
    std::vector<int> expected(100);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(record.order, expected);
    EXPECT_FALSE(record.overlapped);
    // Stopping first ensures that no handler can still follow the pointer when it is cleared and
    // the record goes away.
    app.stop();
    lane_record = nullptr;
}

// Ends its call with a note of "n", after the gate opens when "wait" is set.
void scoped_on_lane(CommandContext& call) {
    call.take(args::required<int>("n"), args::optional<bool>("wait")).answer([](int n, std::optional<bool> wait) {
        // The wait comes before the lock. With the mutex held while waiting, operations of the
        // other track could not write their note and would seem to be blocked by the lane. A call
        // without "wait" goes straight on.
        if (wait.value_or(false)) lane_record->gate.wait();
        const std::scoped_lock lock(lane_record->mutex);
        lane_record->order.push_back(n);
    });
}

// Plug-in operations of one track keep their order and wait for each other;
// those of another track go on meanwhile; one without a track waits for all
// sent before it and holds up all sent after it.
TEST(CommandDispatcher, PluginOperationsOfOtherTracksGoOnWhileOneTrackWaits) {
    LaneRecord record;
    std::promise<void> open;
    record.gate = open.get_future().share();
    lane_record = &record;
    // The scope function makes the payload's "trackId" decide what a call waits for. Both kinds
    // use it, so a track's order must hold across the two routes.
    const std::vector<CommandRoute> routes = {
        {"test_lane_track", K::Sync, F::PluginInstance, &scoped_on_lane, shell::AtExit::Cancel,
         Placement::PluginOperations, &track_operation_scope},
        {"test_lane_track_async", K::Async, F::PluginRuntime, &scoped_on_lane, shell::AtExit::Cancel,
         Placement::PluginOperations, &track_operation_scope},
    };
    testing::DispatcherApp app(routes);
    struct Sent {
        std::string payload;
        bool answers_while_a_waits;
    };
    const Sent sent[] = {
        {R"({"n":0,"trackId":"a","wait":true})", false},
        {R"({"n":1,"trackId":"b"})", true},
        {R"({"n":2,"trackId":"a"})", false}, // behind 0
        {R"({"n":3,"trackId":"b"})", true},
        {R"({"n":4})", false},               // every track: behind 0 to 3
        {R"({"n":5,"trackId":"b"})", false}, // behind 4
    };
    std::vector<std::future<CommandOutcome>> answers;
    for (std::size_t i = 0; i < std::size(sent); ++i) {
        // The kinds alternate again: 0, 2 and 4 are synchronous, 1, 3 and 5 asynchronous.
        answers.push_back(invoke(app, i % 2 == 0 ? "test_lane_track" : "test_lane_track_async", sent[i].payload));
    }
    for (std::size_t i = 0; i < std::size(sent); ++i) {
        SCOPED_TRACE(sent[i].payload);
        if (sent[i].answers_while_a_waits) {
            // Ten seconds is only an upper bound, and a ready answer ends the wait at once. The
            // other branch waits its full 100 milliseconds, about 0.4 seconds for the four held
            // calls.
            ASSERT_EQ(answers[i].wait_for(std::chrono::seconds(10)), std::future_status::ready);
        } else {
            EXPECT_EQ(answers[i].wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        }
    }
    open.set_value();
    for (auto& answer : answers) EXPECT_EQ(answer.get().json, "null");
    // 1 and 3 were answered before the gate opened, so they come first. Then 0 finishes and lets 2
    // follow on the same track, 4 runs once all of them are done, and 5 comes last because it
    // waits for 4.
    EXPECT_EQ(record.order, (std::vector<int>{1, 3, 0, 2, 4, 5}));
    app.stop();
    lane_record = nullptr;
}

std::string path_payload(const fs::path& path) {
    std::string json = R"({"path":)";
    // The path is escaped as a JSON string, so quotes or backslashes in a folder name cannot break
    // the payload.
    json::append_json_string(json, path.string());
    return json + "}";
}

TEST(DispatcherCommands, EnsureDirAndFileMetadataAnswerOnTheLoopThread) {
    const daw::testing::TemporaryFolder folder("korvanel-dispatcher");
    const fs::path& root = folder.path();
    const fs::path file = root / "take.wav";
    // The stream is a temporary that closes at the end of this statement, so all 777 bytes are in
    // the file before its time is set and its size is read.
    std::ofstream(file, std::ios::binary) << std::string(777, '\0');
    // The first entry is the access time, left as it is; the second is the modification time.
    // 1700000000 seconds and 123456789 nanoseconds become 1700000000123 milliseconds, with the
    // rest cut off.
    const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    testing::DispatcherApp app;
    // The first call has to create two levels at once, and the second finds its folder already
    // there and still succeeds. A path below a regular file fails with the system's own text.
    check(app, {
        {"ensure_dir", json_payload(path_payload(root / "libs" / "codes")), true, "null"},
        {"ensure_dir", json_payload(path_payload(root / "libs")), true, "null"},
        {"ensure_dir", json_payload(path_payload(file / "below")), false, R"("Not a directory")"},
        {"ensure_dir", json_payload("{}"), false,
         "\"invalid args `path` for command `ensure_dir`: command ensure_dir missing required key path\""},
        {"file_metadata", json_payload(path_payload(file)), true, R"({"mtimeMs":1700000000123,"size":777})"},
        {"file_metadata", json_payload(path_payload(root / "missing")), false, R"("No such file or directory")"},
        {"file_metadata", json_payload(R"({"path":null})"), false,
         "\"invalid args `path` for command `file_metadata`: invalid type: null, expected a string\""},
    });
    // An answer of null says only that no error was reported, so the folder itself is checked on
    // disk.
    EXPECT_TRUE(fs::is_directory(root / "libs" / "codes"));
}

} // namespace
} // namespace korvanel::ui
