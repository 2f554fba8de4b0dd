/*
 * Drives whole applications through setup, posted jobs, commands, menus and quit. In most tests
 * the application runs on a separate thread labelled "main" while the test thread acts through an
 * AppHandle. Promises make the threads meet at known points, and a shared Trace collects lines
 * whose exact order is then compared. The exit code comes back through a promise, and once it has
 * arrived the run is over and its trace can be read.
 */
#include "korvanel/shell/app_builder.hpp"
#include "korvanel/shell/headless_event_loop.hpp"
#include "korvanel/shell/loop_call.hpp"

#include "daw/core/thread_name.hpp"
#include "daw/testing/eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::shell {
namespace {

using namespace std::chrono_literals;

// What happened, in order, and on which thread ("main" is the loop thread).
struct Trace {
    std::mutex mutex;
    std::vector<std::string> lines;
    void note(std::string line) {
        // The role belongs to the calling thread. A line "task" noted on the pool becomes "task
        // @korvanel-task", one from a thread without a role gets " @other", and one from the loop
        // thread stays bare.
        const std::string& role = daw::core::current_thread_role();
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line) + (role == "main" ? "" : " @" + (role.empty() ? std::string("other") : role)));
    }
    // Returns a copy made under the lock, so the caller can compare it while other threads go on
    // noting.
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// The short idle timeout lets pool threads end soon after their last job.
AppSettings test_settings() {
    AppSettings settings;
    settings.folders = AppFolders{};
    settings.tasks.idle_timeout = 50ms;
    return settings;
}

// Runs `app` on a thread whose role is "main", as the executable's main thread would.
std::jthread run_on_main(App& app, RunCallback on_event, std::promise<int>& done) {
    // The application and the promise are captured by reference and must outlive the thread. The
    // jthread joins when destroyed, so tests declare it after both.
    return std::jthread([&app, &done, on_event = std::move(on_event)]() mutable {
        daw::core::set_current_thread_role("main");
        done.set_value(app.run(std::move(on_event)));
    });
}

// The same, returning once the application is ready.
std::jthread run_until_ready(App& app, std::promise<int>& done) {
    std::promise<void> ready;
    auto main = run_on_main(app, [&ready](const AppHandle&, RunEvent event) {
        // A promise can be set once, so this relies on a single Ready event per run.
        if (event == RunEvent::Ready) ready.set_value();
    }, done);
    ready.get_future().wait();
    return main;
}

// Notes its own destruction, which makes the order in which the application releases its states
// visible in the trace.
struct Noted {
    Noted(std::shared_ptr<Trace> t, std::string n) : trace(std::move(t)), name(std::move(n)) {}
    ~Noted() { trace->note("release " + name); }
    std::shared_ptr<Trace> trace;
    std::string name;
};
// Two separate types are needed because states are keyed by type and a second object of the same
// type is refused.
struct StateA : Noted {
    using Noted::Noted;
};
struct StateB : Noted {
    using Noted::Noted;
};

// Follows one run from setup to the release of the states. The expected lines without a suffix
// also prove the thread: setup, events, jobs, exit owners and releases all happen on "main".
TEST(AppRun, StartsAndStopsInOrder) {
    auto trace = std::make_shared<Trace>();
    AppBuilder builder(test_settings());
    builder.manage(std::make_shared<StateA>(trace, "a"));
    builder.manage(std::make_shared<StateB>(trace, "b"));
    builder.setup([trace](const AppHandle& app) -> std::expected<void, std::string> {
        trace->note("setup");
        // Queued behind the job posted before the run, so it runs second although setup itself
        // comes first.
        app.post([trace] { trace->note("job posted by setup"); });
        app.add_exit_owner([trace] { trace->note("stop first owner"); });
        app.add_exit_owner([trace] { trace->note("stop second owner"); });
        return {};
    });
    App app = std::move(builder).build(AppContext{});
    const AppHandle handle = app.handle();
    // The loop is not running yet; the job waits in its queue until after the Ready event.
    ASSERT_TRUE(handle.post([trace] { trace->note("job posted before the run"); }));
    ASSERT_TRUE(handle.tasks().spawn([trace](const TaskToken&) { trace->note("task"); }));

    std::promise<int> done;
    std::promise<void> ready;
    auto main = run_on_main(app, [&, trace](const AppHandle& running, RunEvent event) {
        trace->note(event == RunEvent::Ready ? "ready" : "exit");
        if (event == RunEvent::Ready) ready.set_value();
        if (event == RunEvent::Exit) {
            // Tried from inside the exit event, when the loop no longer takes jobs; the refusal
            // text goes into the trace.
            auto refused = running.post([trace] { trace->note("posted during exit"); });
            trace->note(refused ? "post accepted" : "post refused: " + refused.error());
        }
    }, done);
    ready.get_future().wait();
    std::promise<void> jobs_ran;
    // Jobs run in posting order, so when this one runs the two earlier ones have already left
    // their lines.
    ASSERT_TRUE(handle.post([&] { jobs_ran.set_value(); }));
    jobs_ran.get_future().wait();
    handle.quit();
    EXPECT_EQ(done.get_future().get(), 0);

    auto lines = trace->snapshot();
    // The pool runs this task at no fixed point relative to the loop, so its line is taken out
    // before the exact comparison.
    std::erase(lines, std::string("task @korvanel-task"));
    // Exit owners stop in reverse order of being added, and the states follow, newest first.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "setup", "ready", "job posted before the run", "job posted by setup", "exit",
                         "post refused: event loop is shutting down", "stop second owner", "stop first owner",
                         "release b", "release a"}));
    EXPECT_FALSE(handle.post([] {})) << "posting stays refused after the run";
}

// A job still running at quit (an engine restart) may start what an exit
// owner stops: the owners run only once the pool's jobs have ended.
TEST(AppRun, ExitOwnersRunAfterTheRunningTasksHaveEnded) {
    auto trace = std::make_shared<Trace>();
    App app = AppBuilder(test_settings()).build(AppContext{});
    const AppHandle handle = app.handle();
    handle.add_exit_owner([trace] { trace->note("stop owner"); });
    std::promise<void> exiting;
    std::promise<void> task_started;
    // The task ignores its token and outlasts the exit event by 200 ms, so an owner that did not
    // wait for it would get its line in first.
    ASSERT_TRUE(handle.tasks().spawn([trace, &task_started, quit = exiting.get_future()](const TaskToken&) mutable {
        task_started.set_value();
        quit.wait();
        std::this_thread::sleep_for(200ms);
        trace->note("task ends");
    }));
    // A task still queued at shutdown may be dropped unrun, whereas one that has started is waited
    // for.
    task_started.get_future().wait();

    std::promise<int> done;
    std::promise<void> ready;
    auto main = run_on_main(app, [&](const AppHandle&, RunEvent event) {
        if (event == RunEvent::Ready) ready.set_value();
        // Lets the task go on only once the exit is under way.
        if (event == RunEvent::Exit) exiting.set_value();
    }, done);
    ready.get_future().wait();
    handle.quit();
    EXPECT_EQ(done.get_future().get(), 0);
    EXPECT_EQ(trace->snapshot(), (std::vector<std::string>{"task ends @korvanel-task", "stop owner"}));
}

// A job's destructor tells on which thread, and whether it ran.
struct Witness {
    std::shared_ptr<Trace> trace;
    bool ran = false;
    Witness(std::shared_ptr<Trace> t) : trace(std::move(t)) {}
    // Moving takes the trace pointer along, so the emptied source stays silent and the job leaves
    // one line however often it is moved.
    Witness(Witness&& other) noexcept : trace(std::move(other.trace)), ran(other.ran) {}
    ~Witness() {
        if (trace) trace->note(ran ? "witness ran" : "witness dropped unrun");
    }
};

// A job handed to the loop before the quit (a plug-in's teardown) still runs,
// and so does one it posts while the loop exits; the exit event follows them.
TEST(AppRun, JobsQueuedAtTheQuitAndThoseTheyPostRunBeforeTheExitEvent) {
    auto trace = std::make_shared<Trace>();
    App app = AppBuilder(test_settings()).build(AppContext{});
    const AppHandle handle = app.handle();
    std::promise<int> done;
    std::promise<void> blocked;
    std::promise<void> release;
    auto release_future = release.get_future();
    auto main = run_on_main(app, [&, trace](const AppHandle&, RunEvent event) {
        if (event == RunEvent::Exit) trace->note("exit");
    }, done);
    // Holds the loop thread inside a job, so that what follows is certain to be queued when the
    // quit is requested.
    ASSERT_TRUE(handle.post([&] {
        blocked.set_value();
        release_future.wait();
    }));
    blocked.get_future().wait();
    // Runs only after the release below, hence after the quit, so its own post happens while the
    // loop is exiting.
    ASSERT_TRUE(handle.post([&handle, trace, w = Witness(trace)]() mutable {
        w.ran = true;
        // Captures the address of the test's handle, which outlives the loop thread.
        const bool posted = handle.post([trace, on_loop = &handle] {
            trace->note(on_loop->is_loop_thread() ? "follow-up ran on the loop" : "follow-up ran elsewhere");
        }).has_value();
        trace->note(posted ? "follow-up posted" : "follow-up refused");
    }));
    handle.quit();
    // Must come after the quit; otherwise the second job could run before the exit had begun.
    release.set_value();
    EXPECT_EQ(done.get_future().get(), 0);
    // The first job's witness speaks before the follow-up runs, which shows that a job is
    // destroyed before the next one starts.
    EXPECT_EQ(trace->snapshot(), (std::vector<std::string>{"follow-up posted", "witness ran",
                                                           "follow-up ran on the loop", "exit"}));
}

// A job that posts itself again without end holds the exit no longer than
// the drain's limit, and the line says what was dropped.
TEST(AppRun, AJobThatRepostsItselfForEverEndsTheExitDrainAtItsLimit) {
    App app = AppBuilder(test_settings()).build(AppContext{});
    const AppHandle handle = app.handle();
    std::promise<int> done;
    auto main = run_until_ready(app, done);
    struct Repost {
        // Each job carries its own handle, because the job that posted it is gone by the time it
        // runs.
        AppHandle handle;
        // Every run puts one successor in the queue, so just one job is left when the limit is
        // reached. The result is ignored because a refusal simply ends the chain.
        void operator()() const { (void)handle.post(Repost{handle}); }
    };
    ASSERT_TRUE(handle.post(Repost{handle}));
    ::testing::internal::CaptureStderr();
    handle.quit();
    EXPECT_EQ(done.get_future().get(), 0);
    // The drain has to reach its limit of 2 s before this line is written, so the test takes about
    // that long.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[shell] event loop ended with 1 job(s) still queued after 2 s; dropped unrun\n");
}

// The vector and the flag need no lock: the jobs touch them on the loop thread, and the test reads
// them after the exit code has arrived.
TEST(AppRun, PostedJobsRunInPostingOrderOnTheLoopThread) {
    App app = AppBuilder(test_settings()).build(AppContext{});
    const AppHandle handle = app.handle();
    std::vector<int> order;
    bool off_loop = false;
    std::promise<int> done;
    // The posts below may start before the loop does; jobs posted early are queued, so the order
    // holds either way.
    auto main = run_on_main(app, nullptr, done);
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(handle.post([&, i] {
            off_loop |= !handle.is_loop_thread();
            order.push_back(i);
            // The last job asks for the quit, so the 99 before it have already run.
            if (i == 99) handle.quit();
        }));
    }
    EXPECT_EQ(done.get_future().get(), 0);
    // Stops the test here on a wrong count, since the loop below indexes up to 99.
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_FALSE(off_loop);
    EXPECT_FALSE(handle.is_loop_thread());
}

TEST(AppRunDeathTest, ASetupErrorStopsTheProcess) {
    // This style runs the test binary again for the child process instead of only forking, which
    // suits code that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            AppBuilder builder(test_settings());
            builder.setup([](const AppHandle&) -> std::expected<void, std::string> {
                // The text appears after the fixed prefix in the expected output, so the cause
                // given by setup reaches the user.
                return std::unexpected(std::string("no audio today"));
            });
            App app = std::move(builder).build(AppContext{});
            app.run(nullptr);
        },
        "Failed to setup app: no audio today");
}

// The command handler of these tests takes only "ping".
struct PingHandler final : CommandHandler {
    bool handle(const AppHandle&, CommandCall& call) override {
        // Returning false leaves the reply unused and makes the caller's answer a "not found"
        // rejection.
        if (call.name != "ping") return false;
        const auto* json = std::get_if<JsonPayload>(&call.payload);
        // A JSON payload is echoed back unchanged, which shows that it arrived intact; a bytes
        // payload gets a fixed text instead.
        call.reply.resolve(json != nullptr ? json->text : "\"bytes\"");
        return true;
    }
};
// Takes every call and forgets to answer.
struct ForgetfulHandler final : CommandHandler {
    bool handle(const AppHandle&, CommandCall& call) override {
        // The reply dies unanswered at the end of this function, and that is what must produce the
        // rejection. Returning true rules out the "not found" answer.
        [[maybe_unused]] CommandReply dropped = std::move(call.reply);
        return true;
    }
};

// Each case builds its own application and never runs the loop. The answer is checked straight
// after the invoke, so these handlers have to answer before it returns.
TEST(AppInvoke, AnswersOnceAndRejectsWhatTheHandlerDoesNotTake) {
    struct Case {
        std::shared_ptr<CommandHandler> handler;
        std::string name;
        CommandPayload payload;
        // False stands for a rejection, whose error is itself a JSON string and so carries quotes
        // in the expected text.
        bool resolved;
        std::string json;
    };
    const std::vector<std::string> none;
    // A missing handler and one that declines the name must give the same kind of text, differing
    // only in the command name.
    Case cases[] = {
        {std::make_shared<PingHandler>(), "ping", JsonPayload{"{\"a\":1}"}, true, "{\"a\":1}"},
        {std::make_shared<PingHandler>(), "ping", BytesPayload{1, 2}, true, "\"bytes\""},
        {std::make_shared<PingHandler>(), "pong", JsonPayload{"null"}, false, "\"Command pong not found\""},
        {nullptr, "ping", JsonPayload{"null"}, false, "\"Command ping not found\""},
        {std::make_shared<ForgetfulHandler>(), "save_project", JsonPayload{"{}"}, false,
         "\"command save_project ended without an answer\""},
    };
    for (Case& c : cases) {
        AppBuilder builder(test_settings());
        if (c.handler) builder.invoke_handler(c.handler);
        App app = std::move(builder).build(AppContext{});
        int answers = 0;
        CommandOutcome outcome;
        app.handle().invoke(c.name, std::move(c.payload), [&](CommandOutcome o) {
            // Counts the calls as well as keeping the last outcome, so a second answer would show
            // up as 2.
            ++answers;
            outcome = std::move(o);
        });
        EXPECT_EQ(answers, 1) << c.name;
        EXPECT_EQ(outcome.resolved, c.resolved) << c.name;
        EXPECT_EQ(outcome.json, c.json) << c.name;
    }
}

TEST(CommandReply, ASecondAnswerIsIgnoredAndTextsAreJsonStrings) {
    std::vector<CommandOutcome> outcomes;
    {
        // The inner scope destroys the reply before the outcomes are counted, so an extra answer
        // from its destructor would be caught too.
        CommandReply reply("read_text_file", [&](CommandOutcome o) { outcomes.push_back(std::move(o)); });
        reply.reject_text("file too large (3 bytes; max 2)\n\"quoted\"");
        // The rejection above has already answered, so this one must not reach the callback.
        reply.resolve("null");
        EXPECT_TRUE(reply.answered());
    }
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].resolved);
    // The line break becomes a backslash and an n, each inner quote gets a backslash, and the
    // whole text is wrapped in quotes.
    EXPECT_EQ(outcomes[0].json, "\"file too large (3 bytes; max 2)\\n\\\"quoted\\\"\"");
}

// The headless loop, counting the jobs it has taken.
class CountingLoop final : public EventLoop {
public:
    std::expected<void, std::string> post(LoopJob job) override {
        auto posted = loop_.post(std::move(job));
        // Raised after the inner loop has accepted the job, so a count of 2 means that two jobs
        // really are in; refused posts do not count.
        if (posted) ++taken;
        return posted;
    }
    void quit() override { loop_.quit(); }
    [[nodiscard]] bool is_loop_thread() const noexcept override { return loop_.is_loop_thread(); }
    void run(LoopCallbacks callbacks) override { loop_.run(std::move(callbacks)); }
    LoopSourceId add_source(std::shared_ptr<LoopSource> source) override { return loop_.add_source(std::move(source)); }
    bool remove_source(LoopSourceId id) override { return loop_.remove_source(id); }
    // Atomic because posts come from several threads while the test polls it.
    std::atomic<int> taken{0};

private:
    HeadlessEventLoop loop_;
};

// Work waiting for the loop when it is asked to quit still runs, and its
// caller gets its answer: a command thread the exit must stop waits no longer
// than that.
TEST(LoopCall, WorkWaitingForTheLoopAtTheQuitRunsAndIsAnswered) {
    auto loop = std::make_unique<CountingLoop>();
    // Taken before the ownership moves into the settings; it stays valid as long as the
    // application keeps the loop.
    CountingLoop& counting = *loop;
    AppSettings settings = test_settings();
    settings.loop = std::move(loop);
    App app = AppBuilder(std::move(settings)).build(AppContext{});
    const AppHandle handle = app.handle();
    std::promise<int> done;
    auto main = run_until_ready(app, done);

    std::promise<void> release;
    // Parks the loop thread until the release, so the work posted next has to wait in the queue.
    ASSERT_TRUE(handle.post([quit = release.get_future()]() mutable { quit.wait(); }));
    bool ran = false;
    // The call blocks until its job is gone, so it needs a thread of its own while the test
    // requests the quit.
    std::future<std::expected<void, std::string>> answer = std::async(std::launch::async, [&] {
        return call_on_loop(handle, [&]() -> std::expected<void, std::string> {
            ran = true;
            return {};
        });
    });
    // The parking job is the first and the posted work the second; quitting earlier could have the
    // work refused instead of queued.
    ASSERT_TRUE(daw::testing::eventually([&] { return counting.taken.load() == 2; }));
    handle.quit();
    release.set_value();
    // An empty success can only come from the work itself, as a dropped job would return the
    // shutdown error.
    EXPECT_EQ(answer.get(), (std::expected<void, std::string>{}));
    EXPECT_TRUE(ran);
    EXPECT_EQ(done.get_future().get(), 0);
}

// A window shell that notes on which thread each menu reaches it and refuses
// the menus whose first submenu is titled "refused".
class MenuNotingShell final : public WindowShell {
public:
    explicit MenuNotingShell(std::shared_ptr<Trace> trace) : trace_(std::move(trace)) {}
    std::expected<void, std::string> open_main_window(const AppContext&) override { return {}; }
    std::expected<void, std::string> set_menu(const MenuBar& menu) override {
        const std::string title = menu.submenus.empty() ? "" : menu.submenus.front().title;
        // Noted before the refusal, so a menu the shell turns down still shows in the trace.
        trace_->note("shell shows " + title);
        if (title == "refused") return std::unexpected("menu refused");
        return {};
    }

private:
    std::shared_ptr<Trace> trace_;
};

// Equal titles give equal menus, which lets the tests compare a newly built one with the installed
// one.
MenuBar menu_titled(std::string title) {
    return MenuBar{{Submenu{std::move(title), {MenuEntry{MenuItem{"file_save", "Save", true, "CmdOrCtrl+S"}},
                                               MenuEntry{PredefinedMenuItem::Separator}}}}};
}

// The menu reaches the shell on the loop thread whoever installs it; a refused
// one leaves the previous one installed, and once the loop has exited nothing
// can be installed.
TEST(AppMenu, InstallsThroughTheShellOnTheLoopThreadAndKeepsTheLastInstalled) {
    auto trace = std::make_shared<Trace>();
    AppSettings settings = test_settings();
    settings.windows = std::make_unique<MenuNotingShell>(trace);
    AppBuilder builder(std::move(settings));
    // The menu's result is also the result of setup, so a refusal here would stop the application
    // at startup.
    builder.setup([](const AppHandle& app) { return app.set_menu(menu_titled("from setup")); });
    App app = std::move(builder).build(AppContext{});
    const AppHandle handle = app.handle();
    std::promise<int> done;
    auto main = run_until_ready(app, done);
    // Setup has finished by the time the application is ready, so no further wait is needed.
    EXPECT_EQ(handle.installed_menu(), menu_titled("from setup"));

    // Called from the test thread, yet the trace line carries no "@other", so the shell was
    // reached on the loop thread. The call returns after the shell has answered, so the installed
    // menu can be checked at once.
    ASSERT_TRUE(handle.set_menu(menu_titled("File")));
    EXPECT_EQ(handle.installed_menu(), menu_titled("File"));
    EXPECT_EQ(handle.set_menu(menu_titled("refused")), std::unexpected(std::string("menu refused")));
    EXPECT_EQ(handle.installed_menu(), menu_titled("File"));

    std::vector<std::string> clicked;
    // The handler runs inside the click call below, on the same thread, so the plain vector can be
    // read right after it.
    handle.on_menu_event([&](const AppHandle&, std::string_view id) { clicked.emplace_back(id); });
    handle.menu_item_clicked("file_save");
    EXPECT_EQ(clicked, (std::vector<std::string>{"file_save"}));

    handle.quit();
    EXPECT_EQ(done.get_future().get(), 0);
    // Refused before it reaches the shell, which is why the trace below has no line for this menu.
    EXPECT_EQ(handle.set_menu(menu_titled("late")), std::unexpected(std::string("event loop is shutting down")));
    EXPECT_EQ(trace->snapshot(), (std::vector<std::string>{"shell shows from setup", "shell shows File",
                                                           "shell shows refused"}));
}

} // namespace
} // namespace korvanel::shell
