// Project installation and the transport commands that answer once the engine
// worker has applied them: the autosave target sent first, the order of
// what the worker applies, one answer per cycle, a worker that ends during a
// wait, and waits that hold no thread of the task pool.

#include "engine_app.hpp"

#include "korvanel/persistence/project_document_codec.hpp"
#include "korvanel/plugin_runtime/plugin_instance_map.hpp"
#include "korvanel/project/project.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/core/json_write.hpp"
#include "daw/core/stable_hash.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::ui {
namespace {

using testing::EngineApp;
namespace tc = engine_worker::transport_command;

// Only the id differs from the default project, so a test can tell projects apart by it. An empty
// id is written out as it stands, which lets a test watch loading fill one in.
std::string project_json(const std::string& id) {
    project::Project project = project::Project::new_default();
    project.extras.id = id;
    return daw::core::json::to_compact_json(project);
}

// Answers arrive on the worker thread; each keeps the cycle it came in.
struct Answers {
    // Guards the list below, which the worker thread appends to while the test thread asks for its
    // size.
    std::mutex mutex;
    std::condition_variable arrived;
    // Kept in order of arrival. The number beside each outcome is how many "sync" entries the
    // session log held when the answer came, and it serves as the cycle number.
    std::vector<std::pair<shell::CommandOutcome, std::size_t>> got;

    // The reply holds a bare pointer to this object, so the object has to outlive every answer
    // still to come. The log is held by shared pointer and needs no such care.
    shell::ReplySink sink(const std::shared_ptr<engine_worker::testing::SessionLog>& log) {
        return [this, log](shell::CommandOutcome outcome) {
            // Two answers given in the same cycle would read the same count here, which is how a
            // test can tell one answer per cycle from several at once.
            const std::size_t cycle = log->count("sync");
            const std::scoped_lock lock(mutex);
            got.emplace_back(std::move(outcome), cycle);
            arrived.notify_all();
        };
    }
    // Waits for at least this many answers. Those that came before the call count too, since the
    // predicate is tested before sleeping. After ten seconds it gives false instead of hanging the
    // test run.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() >= count; });
    }
    std::size_t size() {
        const std::scoped_lock lock(mutex);
        return got.size();
    }
};

// Runs on the pool once every job queued before it has started, when the
// pool has one thread.
void wait_for_the_pool(const shell::AppHandle& app) {
    // The job signals through a promise, so the caller learns that the job ran, not merely that it
    // was queued. A pool whose thread is still blocked by an earlier job shows up as a timeout
    // here. The assertions below end only this helper; the calling test carries on after a
    // failure.
    std::promise<void> ran;
    auto ran_future = ran.get_future();
    ASSERT_TRUE(app.tasks().spawn([&ran](const shell::TaskToken&) { ran.set_value(); }));
    ASSERT_EQ(ran_future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the pool is held";
}

// Each call is expected to answer at once. The project and its autosave target are then looked for
// in two different places: the target in the recorded calls, the project among the commands the
// worker applied.
TEST(EngineCommands, SetProjectQueuesTheAutosaveTargetThenTheProjectWithoutWaiting) {
    EngineApp f;
    f.start();
    EXPECT_EQ(f.call("transport_set_project", R"({"project":)" + project_json("song-1") + "}").json, "null");
    EXPECT_EQ(f.call("transport_set_project", R"({"project":)" + project_json("") + "}").json, "null");
    // Travelling alone, the request carries no autosave target.
    EXPECT_EQ(f.call("transport_dispatch", R"({"cmd":{"type":"setProject","project":)" + project_json("x") + "}}").json,
              "null");
    // Settling sends a stop of its own behind the installs, so once it is done all three projects
    // have been applied and can be read.
    f.settle();
    EXPECT_EQ(f.calls->snapshot(), (std::vector<std::string>{"autosave 'song-1'", "autosave ''"}));
    const auto applied = f.transport_commands();
    // Three installs and the stop that settling added.
    ASSERT_EQ(applied.size(), 4u);
    std::vector<std::string> installed;
    // std::get throws if a command is of another kind, so this loop also checks that the
    // dispatched form arrives as the same command as the dedicated one.
    for (std::size_t i = 0; i < 3; ++i) installed.push_back(std::get<tc::SetProject>(applied[i]).project.extras.id);
    // Installed as loading gives it, a project without an id gets one; its
    // autosave target stays the empty id it was sent with.
    EXPECT_EQ(installed[0], "song-1");
    // The default project is written with the id "", so a non-empty id here can only have been
    // given on the way to the worker.
    EXPECT_FALSE(installed[1].empty());
    EXPECT_EQ(installed[2], "x");

    // The argument is named first and then the reason, so a caller can see which part of the
    // payload was unreadable.
    EXPECT_EQ(f.rejection("transport_set_project", R"({"project":7})"),
              "invalid args `project` for command `transport_set_project`: invalid type: integer `7`, expected "
              "struct Project");
}

// Nothing is checked here: a bus may send to itself or to an id that does not exist, and may carry
// any index. The routing cases below depend on being able to build such broken buses. The targets
// are taken by value so that they can be moved into the sends.
project::BusTrack return_bus(const std::string& id, std::uint8_t index, std::vector<std::string> sends_to) {
    project::BusTrack bus;
    bus.id = id;
    bus.name = id;
    bus.role = project::ReturnRole{index};
    for (std::string& target : sends_to) bus.sends.push_back({std::move(target), 0.0F, true});
    return bus;
}

// The track takes its input from the output of the track named by the second id. Two of them with
// crossed ids, "a" from "b" and "b" from "a", make a loop.
project::AudioTrack input_track(const std::string& id, const std::string& input_from) {
    project::AudioTrack track;
    track.id = id;
    track.name = id;
    track.mixer_input = project::MixerOutputInput{project::MixerOutputKind::Track, input_from};
    return track;
}

// What opening the document as a file gives: the project, the diagnostics and
// the lines written on standard error meanwhile.
struct Loaded {
    // Holds either the loaded project with its diagnostics or the text of the refusal. Both serve
    // as the expected values for every install form.
    std::expected<project::ProjectLoadEnvelope, std::string> envelope;
    std::string err;
};

// Decoding finishes before the captured text is collected, so whatever loading prints is in it.
// The capture is also closed here, because GoogleTest allows only one capture of standard error at
// a time and the test opens its own later.
Loaded load_as_file(const std::string& document) {
    ::testing::internal::CaptureStderr();
    auto envelope = persistence::decode(document, {});
    return {std::move(envelope), ::testing::internal::GetCapturedStderr()};
}

// Each way a project reaches the engine: the command, the argument that
// carries the project and the payload around it.
struct InstallForm {
    const char* name;
    const char* command;
    // The refusal text blames this argument. For the dispatched forms it is "cmd", since the
    // project is nested inside the command object there.
    const char* argument;
    // Wraps the project's JSON text unchanged, so every form sends the very same document. A plain
    // function pointer is enough because the lambdas in the table capture nothing.
    std::string (*payload)(const std::string& project);
};
// The tests below loop over this table, so a new way of installing a project is covered by adding
// a row with the argument name its refusals use.
const InstallForm install_forms[] = {
    {"set project", "transport_set_project", "project",
     [](const std::string& p) { return R"({"project":)" + p + "}"; }},
    {"load and seek", "transport_load_project_and_seek", "project",
     [](const std::string& p) { return R"({"project":)" + p + R"(,"positionBeats":0,"autosaveEnabled":true})"; }},
    {"dispatched set project", "transport_dispatch", "cmd",
     [](const std::string& p) { return R"({"cmd":{"type":"setProject","project":)" + p + "}}"; }},
    {"dispatched load and seek", "transport_dispatch", "cmd",
     [](const std::string& p) {
         // The dispatched load carries no autosaveEnabled key, while the dedicated command in the
         // second row does.
         return R"({"cmd":{"type":"loadProjectAndSeek","project":)" + p + R"(,"positionBeats":0}})";
     }},
};

// Documents that loading refuses are refused with its text, and nothing is
// installed; documents whose routing loading repairs or reports are installed
// as loading gives them, with each diagnostic on standard error. So it goes for
// the dedicated install commands and for the project forms of the dispatch.
TEST(EngineCommands, EveryInstallChecksAndRepairsADocumentAsLoadingDoes) {
    struct Case {
        const char* name;
        // Edits the parsed document in place, before it is turned into the text that both loading
        // and the install are given.
        std::function<void(daw::core::json::Value&)> change;
        bool refused;
    };
    // Turns an edit of the typed model into an edit of the document: the JSON is read into a
    // project, the model changed, and the result written back. This keeps the routing cases free
    // of hand-written JSON. A document that cannot be read ends only this step, with a failure
    // recorded.
    const auto model = [](auto change) {
        return [change](daw::core::json::Value& document) {
            auto project = project::read_project_from_content(document);
            ASSERT_TRUE(project) << project.error();
            change(project->model);
            document = *daw::core::json::parse(daw::core::json::to_compact_json(*project));
        };
    };
    // The first four cases write the version straight into the JSON and are refused. The text
    // "14.0" and the floating-point 14.0 are among them, so the type of the value matters and not
    // just its size. The remaining cases load, each with at least one diagnostic.
    const Case cases[] = {
        {"format version 15", [](auto& d) { d["formatVersion"] = 15; }, true},
        {"format version 99", [](auto& d) { d["formatVersion"] = 99; }, true},
        {"format version as text", [](auto& d) { d["formatVersion"] = "14.0"; }, true},
        {"fractional format version", [](auto& d) { d["formatVersion"] = 14.0; }, true},
        {"a return sending to itself",
         model([](project::ProjectModel& m) { m.return_buses.push_back(return_bus("fx", 0, {"fx"})); }), false},
        {"two returns sending to each other", model([](project::ProjectModel& m) {
             m.return_buses = {return_bus("a", 0, {"b"}), return_bus("b", 1, {"a"})};
         }),
         false},
        {"a send to no bus", model([](project::ProjectModel& m) {
             m.return_buses.push_back(return_bus("fx", 0, {"nowhere"}));
         }),
         false},
        {"tracks taking each other's output", model([](project::ProjectModel& m) {
             m.tracks = {input_track("a", "b"), input_track("b", "a")};
         }),
         false},
        {"a tempo of 961", [](auto& d) { d["bpm"] = 961; }, false},
        {"a return bus numbered 16",
         model([](project::ProjectModel& m) { m.return_buses.push_back(return_bus("fx", 16, {})); }), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsed afresh for each case, so one case's change never leaks into the next.
        auto document = *daw::core::json::parse(project_json("song"));
        c.change(document);
        const std::string text = document.dump();
        // Loading is run once per case, before an app exists, and gives the reference that all
        // four forms are compared with. What it prints therefore holds nothing from an engine or a
        // worker.
        const Loaded loaded = load_as_file(text);
        // Checks the table itself: a case marked as refused must fail to load, and the others must
        // load. Without this the branches below could compare against the wrong kind of result.
        ASSERT_EQ(!loaded.envelope, c.refused) << (loaded.envelope ? "" : loaded.envelope.error());
        for (const InstallForm& form : install_forms) {
            SCOPED_TRACE(form.name);
            // A new app for each form, so the commands counted below belong to this install alone.
            EngineApp f;
            f.start();
            const std::string payload = form.payload(text);
            const std::string command = form.command;
            if (c.refused) {
                // For the dispatched forms the text begins "invalid args `cmd` for command
                // `transport_dispatch`: " and ends with exactly what loading said.
                EXPECT_EQ(f.rejection(command, payload), "invalid args `" + std::string(form.argument) +
                                                             "` for command `" + command +
                                                             "`: " + loaded.envelope.error());
                // Without settling, an install that had been queued by mistake might not have been
                // applied yet and the count would miss it.
                f.settle();
                EXPECT_EQ(f.transport_commands().size(), 1u) << "only the settling stop reaches the worker";
                continue;
            }
            // A case that loads without a diagnostic would prove nothing about reporting, so it
            // stops the test.
            ASSERT_FALSE(loaded.envelope->diagnostics.empty());
            // The order counts: first the lines that loading prints by itself, then one line for
            // each diagnostic in the order the envelope lists them.
            std::string expected_err = loaded.err;
            for (const auto& diagnostic : loaded.envelope->diagnostics) {
                expected_err += "[project] install diagnostic: " + daw::core::json::to_compact_json(diagnostic) + "\n";
            }
            ::testing::internal::CaptureStderr();
            // Standard error is captured around this call only, so the lines have to be written
            // before the answer is given.
            const auto answer = f.call(command, payload);
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected_err);
            EXPECT_EQ(answer.json, "null");
            f.settle();
            const auto applied = f.transport_commands();
            // The install and the settling stop.
            ASSERT_EQ(applied.size(), 2u);
            // The two install commands are different types, so the visitor picks whichever
            // alternative has a project member. The reference points into the applied list, which
            // stays alive until the comparison below.
            const project::Project& installed =
                std::visit([](const auto& sent) -> const project::Project& {
                    if constexpr (requires { sent.project; }) {
                        return sent.project;
                    } else {
                        // The visitor must return a reference on this path too, and a static
                        // project is still there after the lambda has returned.
                        static const project::Project none;
                        ADD_FAILURE() << "no project installed";
                        return none;
                    }
                }, applied[0]);
            // Compares the whole project, so a repair made by loading but left out by the install,
            // or the other way round, fails.
            EXPECT_EQ(installed, loaded.envelope->project);
        }
    }
}

// Installing creates no plug-in: an instrument track whose slot names an id
// that no live instrument has stays silent, and every install form says so,
// on standard error and as an event, for that track only. An effect of that
// id, or an instrument of another id on the same track, does not count.
TEST(EngineCommands, EveryInstallReportsTheInstrumentSlotsNoLiveInstanceAnswers) {
    using plugin_runtime::PluginInstanceKind;
    const auto slot = [](std::string id) {
        return project::TrackPlugin{.id = std::move(id),
                                    .identifier = daw::plugin_api::PluginIdentifier::vst3("/usr/lib/vst3/S.vst3", "AB")};
    };
    project::Project project = project::Project::new_default();
    project.extras.id = "song";
    // Four tracks, one for each outcome: "live" names a live instrument, "keys" names an id that
    // nothing has, "fx" names an id that belongs to an effect, and "empty" has no slot. Only
    // "keys" and "fx" may be reported.
    project.model.tracks = {project::InstrumentTrack{.id = "live", .name = "Live", .color = "#111111",
                                                     .instrument = slot("synth-live")},
                            project::InstrumentTrack{.id = "keys", .name = "Keys", .color = "#222222",
                                                     .instrument = slot("synth-saved")},
                            project::InstrumentTrack{.id = "fx", .name = "Fx", .color = "#333333",
                                                     .instrument = slot("eq-1")},
                            project::InstrumentTrack{.id = "empty", .name = "Empty", .color = "#444444"}};
    const std::string text = daw::core::json::to_compact_json(project);
    // The map is keyed by a hash of the instance id, so the entries must be made with the same
    // hash for the slot "synth-live" to be found.
    const auto source = [](std::string_view id) { return daw::core::AudioSourceId{daw::core::stable_hash_u64(id)}; };

    for (const InstallForm& form : install_forms) {
        SCOPED_TRACE(form.name);
        // Filled before the app is built and then shared with it, so the install sees these
        // entries without any plug-in being created.
        auto instances = std::make_shared<plugin_runtime::PluginInstanceMap>();
        {
            auto entries = instances->entries();
            const auto identifier = daw::plugin_api::PluginIdentifier::vst3("/usr/lib/vst3/S.vst3", "AB");
            entries->emplace(source("synth-live"), PluginInstanceKind{PluginInstanceKind::Instrument{"live", identifier}});
            // This instrument belongs to the track "keys" but has another id than the slot's
            // "synth-saved". The track must still be reported, which shows that the id decides and
            // not the track.
            entries->emplace(source("synth-other"), PluginInstanceKind{PluginInstanceKind::Instrument{"keys", identifier}});
            // The id matches the slot of the track "fx", but the entry is an effect, so looking
            // for the key alone would wrongly count the track as live.
            entries->emplace(source("eq-1"),
                             PluginInstanceKind{PluginInstanceKind::InsertEffect{identifier, source("synth-live")}});
        }
        EngineApp f([&](shell::AppBuilder& builder) { builder.manage(instances); });
        f.start();
        // Subscribed before the install, since the events are published while the command runs.
        auto heard = f.app().handle().events().subscribe(16, std::vector<std::string>{"project:"});
        ::testing::internal::CaptureStderr();
        const auto answer = f.call(form.command, form.payload(text));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "[project] instrument not live: track keys plays to instance synth-saved, which no live plug-in "
                  "instance has\n"
                  "[project] instrument not live: track fx plays to instance eq-1, which no live plug-in instance "
                  "has\n");
        EXPECT_EQ(answer.json, "null");
        // Reading goes on until 200 ms pass without an event, so a report too many, say for
        // "empty", would be collected as well and fail the comparison.
        std::vector<std::string> events;
        while (auto event = heard->next(std::chrono::milliseconds(200))) events.push_back(event->name + " " + event->payload);
        EXPECT_EQ(events, (std::vector<std::string>{
                              R"(project:instrument-not-live {"trackId":"keys","instanceId":"synth-saved"})",
                              R"(project:instrument-not-live {"trackId":"fx","instanceId":"eq-1"})"}));
        f.settle();
    }
}

// There is no settling step here on purpose. The commands are read straight after the answer, so
// an answer given before the worker had applied the load would show up as a missing command.
TEST(EngineCommands, LoadAndSeekAnswersOnceItAndEverythingBeforeItWasApplied) {
    EngineApp f;
    f.start(std::chrono::milliseconds(16));
    ASSERT_TRUE(f.call("transport_play").resolved);
    const auto loaded = f.call("transport_load_project_and_seek",
                               R"({"project":)" + project_json("song-2") + R"(,"positionBeats":12,"autosaveEnabled":true})");
    ASSERT_TRUE(loaded.resolved) << loaded.json;
    EXPECT_EQ(loaded.json, "null");
    const auto applied = f.transport_commands();
    ASSERT_EQ(applied.size(), 2u) << "applied when answered";
    EXPECT_EQ(applied[0], engine_worker::TransportCommand(tc::Play{}));
    // The load comes second, behind the play sent before it, so the answer also vouches for that
    // earlier command.
    const auto& load = std::get<tc::LoadProjectAndSeek>(applied[1]);
    EXPECT_EQ(load.project.extras.id, "song-2");
    EXPECT_EQ(load.position_beats, 12.0);

    ASSERT_TRUE(f.call("transport_load_project_and_seek",
                       R"({"project":)" + project_json("song-3") + R"(,"positionBeats":0,"autosaveEnabled":false})")
                    .resolved);
    // With autosaveEnabled false the target sent is empty, although the project does have the id
    // "song-3".
    EXPECT_EQ(f.calls->snapshot(), (std::vector<std::string>{"autosave 'song-2'", "autosave ''"}));
    // Leaving the key out is refused instead of being read as false, so autosave can't be switched
    // off by omission.
    EXPECT_EQ(f.rejection("transport_load_project_and_seek", R"({"project":)" + project_json("a") + R"(,"positionBeats":0})"),
              "invalid args `autosaveEnabled` for command `transport_load_project_and_seek`: command "
              "transport_load_project_and_seek missing required key autosaveEnabled");
}

// Eight stops share one pool thread. If a stop held the thread while it waited for the worker, the
// second would never start and the pool check below would time out.
TEST(EngineCommands, WaitsHoldNoPoolThreadAndCompleteOnePerCycle) {
    EngineApp f({}, shell::TaskPoolOptions{.max_threads = 1});
    // The worker is started with this future and does not cycle until it is set, which leaves time
    // to queue all the stops first.
    std::promise<void> release;
    f.start(std::chrono::milliseconds(2), release.get_future().share());
    Answers answers;
    constexpr std::size_t waits = 8;
    for (std::size_t i = 0; i < waits; ++i) {
        f.app().handle().invoke("transport_stop", shell::JsonPayload{"{}"}, answers.sink(f.log));
    }
    // Every stop has been queued and its task has ended: the one pool thread is free again.
    wait_for_the_pool(f.app().handle());
    EXPECT_EQ(answers.size(), 0u) << "nothing answers before the worker cycles";
    release.set_value();
    ASSERT_TRUE(answers.wait_for(waits));
    // The answers lie in order of arrival, so neighbours can be compared directly: if the first
    // came at count 5, the eighth must carry 12.
    for (std::size_t i = 0; i < waits; ++i) {
        EXPECT_EQ(answers.got[i].first.json, "null");
        if (i > 0) {
            EXPECT_EQ(answers.got[i].second, answers.got[i - 1].second + 1) << "one completion per cycle";
        }
    }
    // Exactly the eight stops, as this test never settles and so adds none.
    EXPECT_EQ(f.transport_commands().size(), waits);
}

// The shutdown is queued first and the worker held back, so both commands are sure to be waiting
// behind it when the worker is let go. The order of these steps is what makes the outcome certain.
TEST(EngineCommands, AWorkerThatEndsDuringAWaitReleasesItWithTheDisconnectText) {
    EngineApp f({}, shell::TaskPoolOptions{.max_threads = 1});
    std::promise<void> release;
    f.start(std::chrono::milliseconds(2), release.get_future().share());
    // The worker will end before it reaches the two waiting commands.
    ASSERT_TRUE(f.engine->send(engine_worker::Command::Shutdown{}));
    Answers answers;
    f.app().handle().invoke("transport_stop", shell::JsonPayload{"{}"}, answers.sink(f.log));
    f.app().handle().invoke("transport_load_project_and_seek",
                            shell::JsonPayload{R"({"project":)" + project_json("p") +
                                               R"(,"positionBeats":1,"autosaveEnabled":true})"},
                            answers.sink(f.log));
    // Proves that both tasks have sent their command and left the pool. Releasing the worker
    // earlier could let it end first, and the commands would then fail at sending instead of
    // during the wait.
    wait_for_the_pool(f.app().handle());
    release.set_value();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Plays sent before the worker has gone are queued behind its end.
    std::string ended;
    // Polls until sending itself fails, which is the sign that the worker has gone. The answer is
    // compared as JSON, so the expected text includes its quotes.
    while ((ended = f.call("transport_play").json) != R"("sending on a closed channel")" &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(ended, R"("sending on a closed channel")");
    // A stop sent now fails at once with the sending error, unlike the two that were already
    // waiting and get the disconnect text.
    EXPECT_EQ(f.rejection("transport_stop"), "sending on a closed channel");

    // After this the refusal changes once more, to "engine not started", because there is no
    // longer an engine to send to.
    f.engine->shutdown();
    ASSERT_TRUE(answers.wait_for(2));
    // Read without the lock, which holds because both expected answers have arrived by now.
    for (const auto& [outcome, cycle] : answers.got) {
        EXPECT_FALSE(outcome.resolved);
        EXPECT_EQ(outcome.json, R"("engine worker disconnected before command completion")");
    }
    EXPECT_EQ(f.rejection("transport_stop"), "engine not started");
}

// The payloads are well formed, so the refusals can only come from the engine that was never
// started.
TEST(EngineCommands, BeforeTheWorkerStartsAllThreeAreRefused) {
    EngineApp f;
    EXPECT_EQ(f.rejection("transport_set_project", R"({"project":)" + project_json("a") + "}"), "engine not started");
    EXPECT_EQ(f.rejection("transport_load_project_and_seek",
                          R"({"project":)" + project_json("a") + R"(,"positionBeats":0,"autosaveEnabled":true})"),
              "engine not started");
    EXPECT_EQ(f.rejection("transport_stop"), "engine not started");
}

} // namespace
} // namespace korvanel::ui
