// The window shell under a real X display (xvfb-run in CI) with a real web
// view: calls from the page reach the command handler and their answers come
// back, emitted events and menu clicks reach the page, raw bytes pass both
// ways unchanged, pages and fetches stay inside the asset folder, and other
// origins and new windows are refused. Skipped without a display.

#include "window_rig.hpp"

#include "daw/testing/leak_suppressions.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <numeric>

// GTK, fontconfig and WebKitGTK keep process-lifetime allocations that
// LeakSanitizer would report at exit.
DAW_TESTING_LEAK_SUPPRESSIONS("leak:libgtk-3\nleak:libgdk-3\nleak:libfontconfig\nleak:libglib-2.0\nleak:libgobject-2.0\n"
                              "leak:libwebkit2gtk-4.1\nleak:libjavascriptcoregtk-4.1\nleak:libgio-2.0\nleak:libpango\n"
                              "leak:libatk\nleak:libatk-bridge\nleak:libcairo\nleak:libharfbuzz\nleak:libEGL\nleak:libGLX\n"
                              "leak:libX11\nleak:libepoxy\nleak:libgdk_pixbuf\nleak:libsoup-3.0\nleak:libdbus-1\n")

namespace korvanel::shell_gtk {
namespace {

using testing::WindowRig;
using Value = daw::core::json::Value;

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used in the test
// body itself. It comes before the rig, because WindowRig::run asserts that a display can be
// opened.
#define SKIP_WITHOUT_DISPLAY() \
    if (!testing::display_available()) GTEST_SKIP() << "no X display"

// The one custom item is "file_new", whose id the tests activate and the menu event handler
// receives. The separator and Quit are predefined entries and carry no id here.
shell::MenuBar file_menu() {
    shell::MenuBar bar;
    shell::Submenu file{"File", {}};
    file.entries.push_back({shell::MenuItem{"file_new", "New", true, "CmdOrCtrl+N"}});
    file.entries.push_back({shell::PredefinedMenuItem::Separator});
    file.entries.push_back({shell::PredefinedMenuItem::Quit});
    bar.submenus.push_back(std::move(file));
    return bar;
}

// The run is a chain. The page makes three calls and reports their answers, that report triggers
// the menu click, the click's handler emits an event, and the page's listener sends the second
// report, which ends the run.
TEST(MainWindow, ACallReachesItsCommandAndAMenuClickReachesThePageAsAnEvent) {
    SKIP_WITHOUT_DISPLAY();
    WindowRig rig;
    rig.handler->bodies["file_metadata"] = [](const shell::AppHandle&, shell::CommandCall& call) {
        const auto* json = std::get_if<shell::JsonPayload>(&call.payload);
        // The request's JSON text is spliced in unparsed, so {"path":"/tmp/a.wav"} comes back as
        // {"asked":{"path":"/tmp/a.wav"},"size":3}. A payload that did not arrive as JSON would
        // show as "asked":null and fail the comparison below.
        call.reply.resolve(R"({"asked":)" + (json != nullptr ? json->text : std::string("null")) + R"(,"size":3})");
    };
    rig.handler->bodies["fails"] = [](const shell::AppHandle&, shell::CommandCall& call) {
        call.reply.reject_text("it fails");
    };
    // The listener is registered before the first call, so it is in place when the first report
    // causes the click. Both failing calls turn their rejection into a value, which lets one
    // report carry all the outcomes.
    rig.write_page("index.html", R"js(
        korvanel.listen("menu:file-new", (e) => korvanel.invoke("report", { event: e.event, payload: e.payload }));
        (async () => {
          const metadata = await korvanel.invoke("file_metadata", { path: "/tmp/a.wav" });
          const failed = await korvanel.invoke("fails").then(() => "resolved", (error) => error);
          const unknown = await korvanel.invoke("no_such_command").then(() => "resolved", (error) => error);
          await korvanel.invoke("report", { metadata, failed, unknown, origin: location.href });
        })();
    )js");
    std::string clicked;
    std::optional<std::uint64_t> x_window;
    // The handler quits once this many reports are in. With the default of 1 it would quit
    // straight after the click, before the event had made its way to the page and back.
    rig.handler->wanted_reports = 2;
    rig.handler->on_report = [&](const shell::AppHandle& app, const Value& report) {
        // The second report has no "metadata" and must not click again.
        if (!report.contains("metadata")) return;
        // The id is kept for checking after the run, because it has to be read while the window is
        // open.
        x_window = app.main_window_x_id();
        // The click through GTK, as the user's would be.
        ASSERT_TRUE(rig.windows->activate_menu_item("file_new"));
    };
    // Setup runs on the loop thread once the window is open and before the loop starts, so the
    // menu and its handler are installed before a page call can lead to a click.
    rig.run("index.html", [&](const shell::AppHandle& app) {
        app.on_menu_event([&](const shell::AppHandle& handle, std::string_view id) {
            // The id is a view, so it is copied into a string that outlives the callback.
            clicked = id;
            (void)handle.emit("menu:" + std::string(id == "file_new" ? "file-new" : id), "null");
        });
        ASSERT_TRUE(app.set_menu(file_menu()).has_value());
    });

    // A run stopped by the watchdog may lack reports. This and the size check stop the test before
    // the reports are indexed.
    ASSERT_FALSE(rig.timed_out);
    ASSERT_EQ(rig.handler->reports.size(), 2u);
    const Value& first = rig.handler->reports[0];
    EXPECT_EQ(first["metadata"], Value::parse(R"({"asked":{"path":"/tmp/a.wav"},"size":3})"));
    EXPECT_EQ(first["failed"], "it fails");
    // The recording handler returns false for a name without a body, and AppHandle::invoke turns
    // that into this rejection.
    EXPECT_EQ(first["unknown"], "Command no_such_command not found");
    EXPECT_EQ(first["origin"], "korvanel://localhost/index.html");
    EXPECT_EQ(clicked, "file_new");
    EXPECT_EQ(rig.handler->reports[1], Value::parse(R"({"event":"menu:file-new","payload":null})"));
    EXPECT_TRUE(x_window.has_value() && *x_window != 0);
}

// Ten events and a closing "done" are queued in one go, and the page returns what it saw as a
// single array, so both the order and the dropped updates can be compared at once.
TEST(MainWindow, EventsReachThePageInOrderWithWaitingMeterUpdatesCoalesced) {
    SKIP_WITHOUT_DISPLAY();
    WindowRig rig;
    // "listening" is reported only after all three listeners are registered, so no event can be
    // emitted before the page is ready to record it.
    rig.write_page("index.html", R"js(
        const seen = [];
        for (const name of ["audio:meter-update", "transport:snapshot", "done"]) {
          korvanel.listen(name, (e) => {
            if (e.event === "done") korvanel.invoke("report", seen); else seen.push([e.event, e.payload]);
          });
        }
        korvanel.invoke("report", "listening");
    )js");
    rig.handler->wanted_reports = 2;
    rig.handler->on_report = [](const shell::AppHandle& app, const Value& report) {
        // The second report is the array of seen events, which must not start another round of
        // emits.
        if (report != "listening") return;
        // All emitted within one loop turn, so they wait together.
        for (int i = 0; i < 5; ++i) {
            (void)app.emit("audio:meter-update", "{\"n\":" + std::to_string(i) + "}");
            (void)app.emit("transport:snapshot", "{\"n\":" + std::to_string(i) + "}");
        }
        (void)app.emit("done", "null");
    };
    rig.run("index.html");
    ASSERT_FALSE(rig.timed_out);
    ASSERT_EQ(rig.handler->reports.size(), 2u);
    // Meter updates 0 to 3 are superseded while they wait. Number 4 stays where it was emitted,
    // after snapshot 3 and before snapshot 4, and all five snapshots arrive.
    EXPECT_EQ(rig.handler->reports[1], Value::parse(R"([
        ["transport:snapshot",{"n":0}],["transport:snapshot",{"n":1}],["transport:snapshot",{"n":2}],
        ["transport:snapshot",{"n":3}],["audio:meter-update",{"n":4}],["transport:snapshot",{"n":4}]])"));
}

TEST(MainWindow, RawBytesPassBothWaysUnchanged) {
    SKIP_WITHOUT_DISPLAY();
    WindowRig rig;
    // 64 MiB, which is 67108864 bytes, the length the page has to report.
    constexpr std::size_t kSize = 64u << 20;
    shell::BytesPayload pattern(kSize);
    // Each byte is bits 13 to 20 of the product, so indexes 0, 1 and 2 give 0, 187 and 119. A copy
    // that is zeroed, cut short or shifted by one byte therefore compares unequal.
    for (std::size_t i = 0; i < kSize; ++i) pattern[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    rig.handler->bodies["read_preview"] = [&](const shell::AppHandle&, shell::CommandCall& call) {
        call.reply.resolve_bytes(pattern);
    };
    // Empty means "echo" was never called, false means it got other bytes. The final check fails
    // for both.
    std::optional<bool> echoed_same;
    rig.handler->bodies["echo"] = [&](const shell::AppHandle&, shell::CommandCall& call) {
        // The comparison happens on this side, so the page only has to report the buffer's kind
        // and length. A body that arrived as JSON gives a null pointer here and counts as
        // different.
        const auto* bytes = std::get_if<shell::BytesPayload>(&call.payload);
        echoed_same = bytes != nullptr && *bytes == pattern;
        call.reply.resolve("null");
    };
    // The catch reports a rejected call as text, so a failure ends the run at once with its reason
    // and does not wait for the watchdog.
    rig.write_page("index.html", R"js(
        (async () => {
          const buffer = await korvanel.invoke("read_preview", {});
          const kind = Object.prototype.toString.call(buffer);
          await korvanel.invoke("echo", new Uint8Array(buffer));
          korvanel.invoke("report", { kind, length: buffer.byteLength });
        })().catch((error) => korvanel.invoke("report", String(error)));
    )js");
    rig.run("index.html");
    ASSERT_FALSE(rig.timed_out);
    ASSERT_EQ(rig.handler->reports.size(), 1u);
    EXPECT_EQ(rig.handler->reports[0], Value::parse(R"({"kind":"[object ArrayBuffer]","length":67108864})"));
    EXPECT_EQ(echoed_same, true);
}

TEST(MainWindow, FetchesOutsideTheAssetFolderAnswerNotFoundAndFilesAreOutOfReach) {
    SKIP_WITHOUT_DISPLAY();
    WindowRig rig;
    // The rig serves the "ui" folder, and this file lies one level above it. It is the target of
    // the link and of the escaping paths below.
    std::ofstream(rig.folder() / "secret.txt") << "secret";
    std::filesystem::create_symlink(rig.folder() / "secret.txt", rig.ui() / "link-out.txt");
    rig.write("inside.txt", "inside");
    // "inside.txt" proves that fetching works at all. URL parsing already folds "../" and
    // "%2e%2e/", so those two ask for /secret.txt, while the "%2f" forms stay escaped in the
    // request. The last path has the form of a bytes answer's address, but no such answer is
    // waiting.
    rig.write_page("index.html", R"js(
        const paths = ["inside.txt", "link-out.txt", "..%2fsecret.txt", "%2e%2e/secret.txt", "../secret.txt",
                       "%2F..%2Fsecret.txt", "missing.txt", "__korvanel/answer/1-1"];
        const urls = paths.map((path) => "korvanel://localhost/" + path).concat(["file:///etc/hostname"]);
        Promise.all(urls.map((path) => fetch(path)
            .then(async (response) => [path, response.status, response.status === 200 ? await response.text() : ""],
                  (error) => [path, "failed", ""])))
          .then((results) => korvanel.invoke("report", results));
    )js");
    rig.run("index.html");
    ASSERT_FALSE(rig.timed_out);
    ASSERT_EQ(rig.handler->reports.size(), 1u);
    // Promise.all keeps the order of the requested addresses, whichever finishes first. Bodies are
    // read only for status 200, and a fetch that is rejected outright shows as "failed".
    EXPECT_EQ(rig.handler->reports[0], Value::parse(R"([
        ["korvanel://localhost/inside.txt",200,"inside"],["korvanel://localhost/link-out.txt",404,""],
        ["korvanel://localhost/..%2fsecret.txt",404,""],["korvanel://localhost/%2e%2e/secret.txt",404,""],
        ["korvanel://localhost/../secret.txt",404,""],["korvanel://localhost/%2F..%2Fsecret.txt",404,""],
        ["korvanel://localhost/missing.txt",404,""],["korvanel://localhost/__korvanel/answer/1-1",404,""],
        ["file:///etc/hostname","failed",""]])"));
}

// A loopback server that counts the connections it is offered.
class CountingServer {
public:
    CountingServer() {
        // Non-blocking, because accepted() relies on accept failing at once when no connection is
        // left.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The kernel completes connections into this backlog without an accept call, so attempts
        // made during the run can be counted afterwards.
        EXPECT_EQ(::listen(fd_, 8), 0);
        // The port was left at 0, which lets the system pick a free one. It is read back here.
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~CountingServer() { ::close(fd_); }
    [[nodiscard]] int port() const { return port_; }
    // Drains the queue and closes each connection, so a second call counts only those that arrived
    // since the first.
    [[nodiscard]] int accepted() const {
        int count = 0;
        for (int client; (client = ::accept(fd_, nullptr, nullptr)) >= 0; ++count) ::close(client);
        return count;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(MainWindow, OtherOriginsAndNewWindowsAreRefused) {
    SKIP_WITHOUT_DISPLAY();
    WindowRig rig;
    CountingServer server;
    const std::string remote = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    // The delay gives the popup, the frame and the navigation time to reach the server if they
    // were let through. Had the navigation replaced the page, its timer would be gone and no
    // report would come.
    rig.write_page("index.html", "const remote = \"" + remote + R"js(";
        const opened = window.open(remote);
        const frame = document.createElement("iframe");
        frame.src = remote;
        document.body.appendChild(frame);
        location.href = remote;
        setTimeout(() => korvanel.invoke("report", { opened: opened === null, at: location.href }), 1500);
    )js");
    rig.run("index.html");
    ASSERT_FALSE(rig.timed_out);
    ASSERT_EQ(rig.handler->reports.size(), 1u);
    EXPECT_EQ(rig.handler->reports[0], Value::parse(R"({"opened":true,"at":"korvanel://localhost/index.html"})"));
    EXPECT_EQ(server.accepted(), 0);
    EXPECT_EQ(std::count(rig.handler->called.begin(), rig.handler->called.end(), "report"), 1);
}

// A set_menu call off the loop thread posts its work there and waits for it, while the clicks run
// on that same thread. Both sides must get through all their rounds.
TEST(MainWindow, MenuRebuildsFromAnotherThreadAndClicksOnTheLoopDoNotWaitForEachOther) {
    SKIP_WITHOUT_DISPLAY();
    WindowRig rig;
    constexpr int kRounds = 1000;
    rig.write_page("index.html", R"js(korvanel.invoke("start");)js");
    // A plain int is enough because clicks is touched only on the loop thread during the run. The
    // rebuilt counter is atomic, since the rebuilder writes it while the loop reads it.
    int clicks = 0;
    std::atomic<int> rebuilt{0};
    std::thread rebuilder;
    std::function<void()> click; // lives through the run: each click posts the next
    rig.handler->bodies["start"] = [&](const shell::AppHandle& app, shell::CommandCall& call) {
        call.reply.resolve("null");
        // As "set_recent_projects" does from the command thread, while the user clicks.
        rebuilder = std::thread([&, app] {
            for (int i = 0; i < kRounds; ++i) {
                shell::MenuBar menu = file_menu();
                menu.submenus[0].title = "File " + std::to_string(i);
                if (app.set_menu(std::move(menu))) ++rebuilt;
            }
            (void)app.post([&, app] {
                // Whichever side finishes last quits. If the rebuilds end at click 400, this job
                // does nothing and the last click quits. If the clicks end first, this job finds
                // 1000 and quits.
                if (clicks == kRounds) app.quit();
            });
        });
        click = [&, app] {
            rig.windows->activate_menu_item("file_new");
            // Each click posts the next one instead of looping, so waiting menu changes get their
            // turn on the loop in between.
            if (clicks < kRounds) {
                (void)app.post(click);
            } else if (rebuilt == kRounds) {
                app.quit();
            }
        };
        (void)app.post(click);
    };
    rig.run("index.html", [&](const shell::AppHandle& app) {
        app.on_menu_event([&](const shell::AppHandle&, std::string_view) { ++clicks; });
        ASSERT_TRUE(app.set_menu(file_menu()).has_value());
    });
    // The thread uses this function's locals and must end before they do. It was never started if
    // the page did not call "start".
    if (rebuilder.joinable()) rebuilder.join();
    EXPECT_FALSE(rig.timed_out);
    EXPECT_EQ(clicks, kRounds);
    EXPECT_EQ(rebuilt, kRounds);
}

TEST(MainWindow, ClosingTheWindowQuitsTheApplication) {
    SKIP_WITHOUT_DISPLAY();
    WindowRig rig;
    rig.write_page("index.html", R"js(korvanel.invoke("loaded");)js");
    // The page never sends a report, so the handler never quits by itself. Only closing the window
    // can end the run before the watchdog does.
    rig.handler->bodies["loaded"] = [&](const shell::AppHandle&, shell::CommandCall& call) {
        call.reply.resolve("null");
        rig.windows->close_main_window();
    };
    rig.run("index.html");
    EXPECT_FALSE(rig.timed_out);
    EXPECT_EQ(rig.handler->called, std::vector<std::string>{"loaded"});
}

} // namespace
} // namespace korvanel::shell_gtk
