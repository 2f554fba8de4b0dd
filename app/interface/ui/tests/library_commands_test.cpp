// The library folder, file and thumbnail commands through the dispatcher, on
// folders of a temporary application.

#include "media_app.hpp"

#include "korvanel/persistence/ara_archive_capture.hpp"
#include "korvanel/persistence/project_save_gate.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace korvanel::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::file_text;
using testing::MediaApp;
using testing::MediaFolders;
using testing::put_file;
using testing::quoted;

// Keeps the order of the answer, so comparing the result with a vector checks the sorting as well
// as the names.
std::vector<std::string> names_of(const daw::core::json::Value& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.at("name").get<std::string>());
    return names;
}

// Each row asks one command for its folder and then looks at the disk. The three folders under the
// application's data exist after the call; the factory and project folders are only named, so
// asking for them must leave the disk as it was.
TEST(LibraryCommands, FolderCommandsNameTheirFoldersAndCreateOnlyTheApplicationOnes) {
    MediaApp app;
    const fs::path song = app.root() / "song" / "song.korvanel";
    const std::string project = R"({"projectPath":)" + quoted(song) + "}";
    struct Case {
        const char* command;
        std::string payload;
        fs::path folder;
        bool created;
    };
    // The project rows derive their folder from the parent of the project file: song/song.korvanel
    // gives song/libs/codes and song/audio. The file itself does not exist here, so the commands
    // work from the path alone.
    const Case cases[] = {
        {"app_libs_codes_dir", "{}", app.data() / "libs" / "codes", true},
        {"app_track_thumbnails_dir", "{}", app.data() / "thumbnails" / "tracks", true},
        {"app_audio_dir", "{}", app.data() / "audio", true},
        {"factory_libs_codes_dir", "{}", app.resources() / "resources/libs/codes", false},
        {"factory_audio_dir", "{}", app.resources() / "resources" / "audio", false},
        {"factory_track_thumbnails_dir", "{}", app.resources() / "resources/thumbnails/tracks", false},
        {"project_libs_codes_dir", project, app.root() / "song" / "libs" / "codes", false},
        {"project_audio_dir", project, app.root() / "song" / "audio", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(app.value(c.command, c.payload), c.folder.string());
        // Looked at after the call, so a row with false also fails if naming the folder makes it.
        EXPECT_EQ(fs::is_directory(c.folder), c.created);
    }
    // One answer holds both template folders, projects before tracks, and the order is part of
    // what is checked.
    EXPECT_EQ(app.value("app_templates_dirs"),
              daw::core::json::Value::array({(app.data() / "templates" / "projects").string(),
                                             (app.data() / "templates" / "tracks").string()}));
    EXPECT_TRUE(fs::is_directory(app.data() / "templates" / "projects"));
    EXPECT_TRUE(fs::is_directory(app.data() / "templates" / "tracks"));

    // The root has no folder above it in which libs or audio could sit beside a project file, so
    // both commands must reject rather than answer a folder at the root.
    for (const char* command : {"project_libs_codes_dir", "project_audio_dir"}) {
        EXPECT_EQ(app.rejection(command, R"({"projectPath":"/"})"), "project path has no parent") << command;
    }
}

TEST(LibraryCommands, FoldersThatCannotBeNamedRejectWithTheirText) {
    // With the data and resource folders unavailable, the commands that depend on one of them must
    // pass on the resolver's own text instead of answering an empty or relative path.
    MediaApp app(MediaFolders{.data = false, .cache = true, .resources = false});
    for (const char* command : {"app_libs_codes_dir", "app_track_thumbnails_dir", "app_audio_dir", "app_templates_dirs",
                                "factory_libs_codes_dir", "factory_audio_dir"}) {
        EXPECT_EQ(app.rejection(command), "folder unavailable in this test") << command;
    }
    // The factory thumbnail command replaces the resolver's text with its own, so it stands
    // outside the loop.
    EXPECT_EQ(app.rejection("factory_track_thumbnails_dir"), "could not resolve factory thumbnails dir");
    // Neither folder: no images, and no error.
    EXPECT_EQ(app.value("list_track_thumbnails"), daw::core::json::Value::array());
}

TEST(LibraryCommands, ListAndSearchAnswerEntriesInOrderWithoutHiddenOnes) {
    MediaApp app;
    const fs::path folder = app.root() / "listed";
    put_file(folder / ".hidden", "x");
    put_file(folder / "B", "bb");
    put_file(folder / "a", "a");
    fs::create_directories(folder / "z");
    const auto listed = app.value("list_dir", R"({"path":)" + quoted(folder) + "}");
    // The folder z comes first although its name sorts last, then the files without regard to
    // case: by bytes "B" (0x42) would come before "a" (0x61). The dot file is left out.
    EXPECT_EQ(names_of(listed), (std::vector<std::string>{"z", "a", "B"}));
    // Keys in their order; no extension is null.
    EXPECT_NE(app.call("list_dir", R"({"path":)" + quoted(folder) + "}")
                  .json.find(R"({"name":"a","path":)" + quoted(folder / "a") + R"(,"isDir":false,"size":1,"ext":null})"),
              std::string::npos);
    // A missing folder is an error with a text, not an empty listing, so a caller can tell the two
    // apart.
    EXPECT_FALSE(app.rejection("list_dir", R"({"path":)" + quoted(folder / "missing") + "}").empty());

    const fs::path samples = app.root() / "samples";
    put_file(samples / "drums" / "kick.wav", "k");
    fs::create_directories(samples / "BigKick");
    // The name would match the query "kick", but the file lies inside a hidden folder, so it shows
    // that the search leaves out what is below such folders and not just hidden names.
    put_file(samples / ".secret" / "kick2.wav", "k");
    put_file(samples / "snare.wav", "s");
    const std::string roots = R"({"roots":[)" + quoted(samples) + R"(],"query":)";
    // A query of blanks alone finds nothing; taken as an empty substring it would match every
    // entry below the root.
    EXPECT_EQ(app.value("search_paths", roots + R"("  "})"), daw::core::json::Value::array());
    // The blanks around the query are dropped and case is ignored, so " Kick " finds the folder
    // BigKick and, one level further down, drums/kick.wav, while snare.wav does not match.
    EXPECT_EQ(names_of(app.value("search_paths", roots + R"(" Kick "})")),
              (std::vector<std::string>{"BigKick", "kick.wav"}));
}

TEST(LibraryCommands, TextFilesAreBoundedConfinedAndReplacedWhole) {
    MediaApp app;
    const fs::path codes = fs::path(app.value("app_libs_codes_dir").get<std::string>());
    const auto read = [&](const fs::path& file) { return R"({"path":)" + quoted(file) + "}"; };

    // The limit is inclusive: 2 * 1024 * 1024 = 2097152 bytes are still read whole, and one byte
    // more is refused with both numbers in the text instead of being cut short.
    put_file(codes / "limit.txt", std::string(2'097'152, 'a'));
    EXPECT_EQ(app.value("read_text_file", read(codes / "limit.txt")).get<std::string>().size(), 2'097'152u);
    put_file(codes / "over.txt", std::string(2'097'153, 'a'));
    EXPECT_EQ(app.rejection("read_text_file", read(codes / "over.txt")), "file too large (2097153 bytes; max 2097152)");

    // A FIFO would block the command thread at open, /dev/zero would never end:
    // both are refused at once and the next synchronous command answers.
    ASSERT_EQ(::mkfifo((codes / "pipe.txt").c_str(), 0600), 0);
    for (const fs::path& endless : {codes / "pipe.txt", fs::path("/dev/zero")}) {
        SCOPED_TRACE(endless.string());
        // The future lets a read that never ends show up as a failed wait after ten seconds, where
        // a plain call would sit waiting for the answer.
        auto answer = app.invoke("read_text_file", read(endless));
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
        EXPECT_FALSE(answer.get().resolved);
        EXPECT_TRUE(app.call("app_audio_dir").resolved);
    }

    // The write replaces the file by a new one: a second name of the old file keeps the old text.
    put_file(codes / "song.js", "old");
    fs::create_hard_link(codes / "song.js", codes / "kept.js");
    // The text goes through dump() so that quotes and line breaks in it are escaped; pasted in raw
    // they would break the payload.
    const auto write = [&](const fs::path& file, const std::string& text) {
        return R"({"path":)" + quoted(file) + R"(,"contents":)" + daw::core::json::Value(text).dump() + "}";
    };
    EXPECT_TRUE(app.value("write_text_file", write(codes / "song.js", "new")).is_null());
    EXPECT_EQ(file_text(codes / "song.js"), "new");
    EXPECT_EQ(file_text(codes / "kept.js"), "old");
    // Neither deep nor deep/er exists yet, so the write has to make the missing parent folders
    // inside the library folder.
    EXPECT_TRUE(app.value("write_text_file", write(codes / "deep" / "er" / "x.js", "x")).is_null());
    EXPECT_EQ(app.value("read_text_file", read(codes / "deep" / "er" / "x.js")), "x");

    // Outside the library folders until the project's code folder is named.
    const fs::path project_codes = app.root() / "song" / "libs" / "codes";
    const fs::path outside = project_codes / "a.js";
    EXPECT_EQ(app.rejection("write_text_file", write(outside, "a")),
              "path is outside the library folders: " + outside.string());
    // The refusal comes before anything is written: no file may be left behind at the refused
    // path.
    EXPECT_FALSE(fs::exists(outside));
    (void)app.value("project_libs_codes_dir", R"({"projectPath":)" + quoted(app.root() / "song" / "s.korvanel") + "}");
    // This is the same write that was refused above. Only the project_libs_codes_dir call lies
    // between them, so that call is what opens the folder to the text commands.
    EXPECT_TRUE(app.value("write_text_file", write(outside, "a")).is_null());
    EXPECT_EQ(file_text(outside), "a");
}

// A user interface that remembers its project across a restart never asks for
// the code folder again: opening or saving the project in this run lends it
// to the text-file commands at once; a project that could not be opened or
// saved lends nothing.
TEST(LibraryCommands, AProjectOpenedOrSavedLendsItsCodeFolder) {
    struct Case {
        const char* how;
        bool lends;
    };
    const Case cases[] = {{"opened", true}, {"saved", true}, {"not opened", false}, {"not saved", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Each case gets an application of its own, because a folder lent in one case would
        // otherwise still be open in the next and hide a failure there.
        MediaApp app({}, [](shell::AppBuilder& builder) {
            builder.manage(std::make_shared<persistence::ProjectSaveGate>());
            builder.manage<persistence::ProjectArchiveCapture>(std::make_shared<persistence::InactiveAraArchiveCapture>());
        });
        const fs::path song = app.root() / "song";
        const fs::path project_file = song / "song.korvanel";
        const std::string project = app.value("default_project")["project"].dump();
        // The file is present in all four cases, so a refused read comes from the folder not being
        // lent and not from a missing file.
        put_file(song / "libs" / "codes" / "lead.js", "let lead;");
        const std::string how = c.how;
        // The "not opened" case writes no project file first, so its load has nothing to open and
        // must be rejected.
        if (how == "opened") {
            put_file(project_file, project);
            (void)app.value("load_project", R"({"path":)" + quoted(project_file) + "}");
        } else if (how == "saved") {
            (void)app.value("save_project", R"({"path":)" + quoted(project_file) + R"(,"project":)" + project + "}");
        } else if (how == "not opened") {
            (void)app.rejection("load_project", R"({"path":)" + quoted(project_file) + "}");
        } else {
            fs::create_directories(project_file); // a folder where the file would go
            (void)app.rejection("save_project", R"({"path":)" + quoted(project_file) + R"(,"project":)" + project + "}");
        }
        const auto read = app.call("read_text_file", R"({"path":)" + quoted(song / "libs" / "codes" / "lead.js") + "}");
        EXPECT_EQ(read.resolved, c.lends) << read.json;
        const fs::path written = song / "libs" / "codes" / "pad.js";
        const auto write = app.call("write_text_file", R"({"path":)" + quoted(written) + R"(,"contents":"let pad;"})");
        EXPECT_EQ(write.resolved, c.lends) << write.json;
        // Checks the disk as well as the answer: a refused write must not have created pad.js.
        EXPECT_EQ(fs::exists(written), c.lends);
        // Only the project's own code folder: its other files stay out of reach.
        EXPECT_FALSE(app.call("read_text_file", R"({"path":)" + quoted(project_file) + "}").resolved);
    }
}

TEST(LibraryCommands, ImagesBecomeDataUrlsByTheirExtensionInAnyCase) {
    MediaApp app;
    put_file(app.root() / "Logo.PNG", "png");
    put_file(app.root() / "old.bmp", "bmp");
    put_file(app.root() / "plain", "x");
    const auto image = [&](const char* name) { return R"({"path":)" + quoted(app.root() / name) + "}"; };
    // The type comes from the extension, with case ignored, and not from the content: the file
    // holds just the three letters "png", whose base64 form is cG5n.
    EXPECT_EQ(app.value("read_image_data_url", image("Logo.PNG")), "data:image/png;base64,cG5n");
    EXPECT_EQ(app.rejection("read_image_data_url", image("old.bmp")), "unsupported image type: bmp");
    EXPECT_EQ(app.rejection("read_image_data_url", image("plain")), "image path has no extension");
    EXPECT_EQ(app.rejection("read_image_data_url", R"({"path":)" + quoted(app.root()) + "}"), "path is not a file");
}

TEST(LibraryCommands, ThumbnailsListTheFactorySetThenTheUsersOwn) {
    MediaApp app;
    const fs::path own = app.data() / "thumbnails" / "tracks";
    // First run: no folder of either set; the user's is created.
    EXPECT_EQ(app.value("list_track_thumbnails"), daw::core::json::Value::array());
    // Listing has a side effect: it makes the user's folder, so there is a place to put images
    // after the first call.
    EXPECT_TRUE(fs::is_directory(own));

    const fs::path factory = app.resources() / "resources/thumbnails/tracks";
    put_file(factory / "guitar.png", "g");
    put_file(own / "b.png", "b");
    put_file(own / "A.png", "a");
    // A text file among the images must be passed over without making the whole listing fail.
    put_file(own / "notes.txt", "t");
    const auto listed = app.value("list_track_thumbnails");
    std::vector<std::string> seen;
    for (const auto& image : listed) {
        seen.push_back(image.at("source").get<std::string>() + "/" + image.at("filename").get<std::string>());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"factory/guitar.png", "app/A.png", "app/b.png"}));
    // Searching backwards from position 0 can match only at the start, so this checks the first
    // entry with its keys in order. Zw== is the base64 form of the one byte "g".
    EXPECT_EQ(app.call("list_track_thumbnails").json.rfind(
                  R"([{"source":"factory","filename":"guitar.png","dataUrl":"data:image/png;base64,Zw=="},)", 0),
              0u);
}

TEST(LibraryCommands, AThumbnailAnswerStopsAtItsImageCap) {
    MediaApp app;
    for (int i = 0; i < 150; ++i) {
        // Counting from 1000 keeps every number at four digits, so the order by name is also the
        // order by number.
        put_file(app.resources() / "resources/thumbnails/tracks" / ("f" + std::to_string(1000 + i) + ".png"), "f");
        put_file(app.data() / "thumbnails" / "tracks" / ("a" + std::to_string(1000 + i) + ".png"), "a");
    }
    ::testing::internal::CaptureStderr();
    const auto listed = app.value("list_track_thumbnails");
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(listed.size(), 256u);
    // The cap counts both sets together: of 150 + 150 = 300 images 256 are answered, the factory's
    // 150 at 0 to 149 and then the first 106 of the user's at 150 to 255.
    EXPECT_EQ(listed[149].at("source"), "factory");
    EXPECT_EQ(listed[150].at("source"), "app");
    EXPECT_NE(log.find("[thumbnails] list truncated at 256 images\n"), std::string::npos) << log;
}

} // namespace
} // namespace korvanel::ui
