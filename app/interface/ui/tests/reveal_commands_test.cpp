// The reveal command against a private session bus (dbus-run-session) with a
// fake file manager that records its ShowItems calls, and, when no file
// manager answers, against a stand-in `gio` on PATH that records its
// arguments.

#include "media_app.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Drives the `reveal_in_finder` command through a MediaApp and judges it by what helper processes
// leave on disk. One helper is a script on a private D-Bus session, reached through
// DBUS_SESSION_BUS_ADDRESS; the other is a shell script named `gio`, found through PATH. Their
// records lie under the app's root folder, and lines_of reads them back. The environment belongs
// to the whole process, so scope guards change it before the command is called and restore it when
// the test ends.
extern char** environ;

namespace korvanel::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::file_text;
using testing::MediaApp;
using testing::put_file;
using testing::quoted;

// The fake file manager on its own session bus, which ends with it.
class PrivateSessionBus {
public:
    // Returns after the child's first output line has been read, or after a failure that the test
    // records. The second word of that line is taken as the address: `x unix:path=/tmp/b` gives
    // `unix:path=/tmp/b`. If the pipes cannot be made, child_ and stdin_ keep -1 and the
    // destructor has nothing to close or wait for.
    explicit PrivateSessionBus(const fs::path& record) {
        int input[2];
        int output[2];
        // Close-on-exec keeps the parent's pipe ends out of the child, which would otherwise hold
        // a write end of its own input and never see it end. The copies that dup2 makes on 0 and 1
        // do not carry the flag.
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        std::string run = "dbus-run-session";
        std::string separator = "--";
        std::string python = "/usr/bin/python3";
        std::string script = KORVANEL_FAKE_FILE_MANAGER_SCRIPT;
        std::string record_path = record.string();
        // argv needs writable char pointers, so the arguments are named strings that outlive the
        // spawn call.
        char* argv[] = {run.data(), separator.data(), python.data(), script.data(), record_path.data(), nullptr};
        const int failed = posix_spawnp(&child_, "dbus-run-session", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        stdin_ = input[1];
        if (failed != 0) {
            ADD_FAILURE() << "dbus-run-session: " << failed;
            ::close(output[0]);
            return;
        }
        FILE* out = ::fdopen(output[0], "r");
        char line[1024] = {};
        // Blocks until a line arrives or the child's output ends. The parent has closed its own
        // copy of the write end, so a child that dies early gives a null here and an empty address
        // instead of a hang.
        if (std::fgets(line, sizeof line, out) != nullptr) {
            std::istringstream words(line);
            std::string ready;
            words >> ready >> address_;
        }
        std::fclose(out);
        EXPECT_FALSE(address_.empty()) << "the fake file manager did not start";
    }
    // The input is closed before the wait: a child that runs until its input ends would otherwise
    // keep waitpid blocked.
    ~PrivateSessionBus() {
        if (stdin_ >= 0) ::close(stdin_);
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    [[nodiscard]] const std::string& address() const { return address_; }

private:
    pid_t child_ = -1;
    int stdin_ = -1;
    std::string address_;
};

// Sets an environment variable for one test.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        // Copied before setenv, which may invalidate the pointer getenv returned. An empty
        // optional means the variable was unset, which differs from set to an empty text.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Not copied, so the name must outlive the object; the tests pass literals.
    const char* name_;
    std::optional<std::string> old_;
};

// Children of this process that have ended and not been reaped.
int zombie_children() {
    int zombies = 0;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // Skips entries with no readable stat line, such as /proc/meminfo or a process that has
        // gone since the listing.
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid ...": the name may hold spaces.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        // From `412 (my sh) Z 400 ...` the remaining text is `Z 400 ...`, so state is Z and parent
        // is 400.
        std::string state, parent;
        rest >> state >> parent;
        if (state == "Z" && parent == self) ++zombies;
    }
    return zombies;
}

// A file that does not exist yet gives an empty list, which lets a test poll for it.
std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class RevealCommands : public ::testing::Test {
protected:
    MediaApp app;
    fs::path shown = app.root() / "shown.txt";
};

TEST_F(RevealCommands, TheFileManagerIsAskedToShowTheFileByItsAbsoluteUri) {
    PrivateSessionBus bus(shown);
    ScopedVariable session("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // The file is not created, and the call still answers null: a path need not exist to be shown.
    // Its spaces must arrive as %20.
    const fs::path missing = app.root() / "no such file.wav";
    EXPECT_EQ(app.call("reveal_in_finder", R"({"path":)" + quoted(missing) + "}").json, "null");
    EXPECT_EQ(lines_of(shown), (std::vector<std::string>{"file://" + (app.root() / "no%20such%20file.wav").string()}));

    // A relative path, one that reads like an option too, is refused unshown.
    EXPECT_EQ(app.rejection("reveal_in_finder", R"({"path":"-x"})"),
              "invalid args `path` for command `reveal_in_finder`: path must be absolute: -x");
    EXPECT_EQ(lines_of(shown).size(), 1u);
}

TEST_F(RevealCommands, WithoutAFileManagerTheParentFolderIsOpenedAndTheChildReaped) {
    const fs::path bin = app.root() / "bin";
    const fs::path opened = app.root() / "opened.txt";
    // Writes one line per argument and appends, because two runs share the file.
    put_file(bin / "gio", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done >> '" + opened.string() + "'\n");
    fs::permissions(bin / "gio", fs::perms::owner_all);
    // The test's folder comes first, so its `gio` is found before an installed one.
    ScopedVariable path("PATH", bin.string() + ":" + std::getenv("PATH"));
    // No session bus answers.
    ScopedVariable session("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (app.root() / "no-bus").string());

    // A baseline, since the process may already have unreaped children from elsewhere.
    const int zombies_before = zombie_children();
    for (const std::string& given : {(app.root() / "take.wav").string(), (app.root() / "song" / "take.wav").string()}) {
        SCOPED_TRACE(given);
        EXPECT_EQ(app.call("reveal_in_finder", R"({"path":)" + daw::core::json::Value(given).dump() + "}").json, "null");
    }
    // One deadline covers both waits below, for the lines and for the reaping.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (lines_of(opened).size() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // The two children run side by side, so either may write its lines first.
    const std::vector<std::string> lines = lines_of(opened);
    std::vector<std::pair<std::string, std::string>> calls;
    // Two lines make one call. An odd last line is left out of the pairs, but the count of 4 still
    // fails.
    for (std::size_t i = 0; i + 1 < lines.size(); i += 2) calls.emplace_back(lines[i], lines[i + 1]);
    std::sort(calls.begin(), calls.end());
    std::vector<std::pair<std::string, std::string>> expected{{"open", app.root().string()},
                                                              {"open", (app.root() / "song").string()}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines.size(), 4u);
    EXPECT_EQ(calls, expected);
    while (zombie_children() > zombies_before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(zombie_children(), zombies_before);
}

TEST_F(RevealCommands, AFileManagerThatCannotBeStartedRejectsWithTheSystemsText) {
    // Replaces PATH with a folder that is not created, so no `gio` can be found and the rejection
    // carries the system's text for a missing file.
    ScopedVariable path("PATH", (app.root() / "empty").string());
    ScopedVariable session("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (app.root() / "no-bus").string());
    EXPECT_EQ(app.rejection("reveal_in_finder", R"({"path":"/tmp/x.wav"})"), "No such file or directory");
}

} // namespace
} // namespace korvanel::ui
