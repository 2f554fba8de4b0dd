// Every command that writes a user's file, in the running application, given
// a target that is not a regular file: a FIFO, a device node, a folder or a
// link to one of those or to nothing is refused and left as it was (renaming
// over it would destroy it); a link to a regular file is written through,
// the link kept, so a document opened through a link stays one file. Every
// refusal names the file.

#include "running_application.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <vector>

namespace korvanel::bootstrap {
namespace {

namespace fs = std::filesystem;
using testing::RunningApplication;

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SpecialFileTargets, EveryWriterRefusesSpecialFilesAndWritesThroughLinksToFiles) {
    daw::testing::TemporaryFolder root("korvanel-special");
    const fs::path data = root.path() / "data";
    RunningApplication running({}, testing::running_fake_output(),
                               shell::AppFolders{data, root.path() / "cache", root.path() / "resources"});
    const auto call = [&](const std::string& name, const std::string& payload) { return running.call(name, payload); };
    const std::string project = running.default_project_json();
    const auto quoted = [](const fs::path& path) { return daw::core::json::Value(path.string()).dump(); };

    struct Writer {
        const char* command;
        fs::path folder; // where its targets are made
        std::function<std::string(const fs::path&)> payload;
    };
    const fs::path codes = data / "libs" / "codes";
    const std::vector<Writer> writers = {
        {"save_project", root.path() / "save",
         [&](const fs::path& p) { return R"({"path":)" + quoted(p) + R"(,"project":)" + project + "}"; }},
        {"write_midi_file", root.path() / "midi",
         [&](const fs::path& p) { return R"({"path":)" + quoted(p) + R"(,"notes":[],"tempoBpm":120})"; }},
        {"export_project_midi", root.path() / "song-midi",
         [&](const fs::path& p) { return R"({"path":)" + quoted(p) + R"(,"project":)" + project + R"(,"options":{}})"; }},
        {"project_media_collect_all_and_save", root.path() / "collect",
         [&](const fs::path& p) { return R"({"targetProjectPath":)" + quoted(p) + R"(,"project":)" + project + "}"; }},
        {"export_audio_mixdown", root.path() / "mix",
         [&](const fs::path& p) {
             return R"({"path":)" + quoted(p) + R"(,"project":)" + project +
                    R"(,"options":{"range":{"startBeat":0,"endBeat":1}}})";
         }},
        {"write_text_file", codes, [&](const fs::path& p) { return R"({"path":)" + quoted(p) + R"(,"contents":"x"})"; }},
    };
    struct Target {
        const char* name;
        std::function<bool(const fs::path&)> make; // false: not possible here
        std::function<bool(const fs::path&)> unchanged;
    };
    const std::vector<Target> targets = {
        {"fifo", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
         [](const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); }},
        // A twin of /dev/null of the test's own: as root the old writers replaced the real one.
        {"device", [](const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0; },
         [](const fs::path& p) { return fs::is_character_file(fs::symlink_status(p)); }},
        {"folder", [](const fs::path& p) { return fs::create_directories(p / "inside"); },
         [](const fs::path& p) { return fs::is_directory(p / "inside"); }},
        {"link-to-fifo",
         [](const fs::path& p) {
             fs::create_symlink(p.parent_path() / "fifo", p);
             return true;
         },
         [](const fs::path& p) { return fs::is_symlink(p) && fs::is_fifo(p); }},
        {"dangling",
         [](const fs::path& p) {
             fs::create_symlink(p.parent_path() / "nowhere", p);
             return true;
         },
         [](const fs::path& p) { return fs::is_symlink(p) && !fs::exists(p.parent_path() / "nowhere"); }},
    };
    for (const Writer& writer : writers) {
        fs::create_directories(writer.folder);
        for (const Target& target : targets) {
            SCOPED_TRACE(std::string(writer.command) + " over " + target.name);
            const fs::path path = writer.folder / target.name;
            if (!target.make(path)) continue;
            const shell::CommandOutcome outcome = call(writer.command, writer.payload(path));
            EXPECT_FALSE(outcome.resolved);
            const bool named = outcome.json.find("not a regular file") != std::string::npos ||
                               outcome.json.find("Is a directory (os error 21)") != std::string::npos;
            EXPECT_TRUE(named) << outcome.json;
            EXPECT_NE(outcome.json.find(path.string()), std::string::npos) << "the refusal names the file\n"
                                                                           << outcome.json;
            EXPECT_TRUE(target.unchanged(path));
        }
        // Through a link to a regular file: the file gets the new contents.
        SCOPED_TRACE(std::string(writer.command) + " through a link");
        const fs::path real = writer.folder / "real" / "document";
        fs::create_directories(real.parent_path());
        std::ofstream(real) << "old";
        fs::create_symlink(real, writer.folder / "link");
        const shell::CommandOutcome outcome = call(writer.command, writer.payload(writer.folder / "link"));
        EXPECT_TRUE(outcome.resolved) << outcome.json;
        EXPECT_TRUE(fs::is_symlink(writer.folder / "link"));
        EXPECT_NE(file_text(real), "old");
    }
    EXPECT_EQ(running.quit_and_wait(), 0);
}

} // namespace
} // namespace korvanel::bootstrap
