// The media command bodies over application folders below a temporary root:
// the folders they answer or create, the roots they build for the project
// path they get, and the texts when the application cannot name a folder.

#include "korvanel/audio_commands/media_commands.hpp"

#include "korvanel/project_media/testing/media_tree.hpp"

#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

namespace korvanel::audio_commands {
namespace {

namespace fs = std::filesystem;

using project_media::CollectPlanAction;
using project_media::testing::ref;
using project_media::testing::sha256sum;
using project_media::testing::write_file;

// GoogleTest builds a new fixture object for each test, so a test may delete or add files without
// touching another one. The members are initialised in the order they are declared, and later
// paths are built from earlier ones, so root has to stay first and data has to stay ahead of audio
// and folders.
class MediaCommandTest : public ::testing::Test {
protected:
    daw::testing::TemporaryFolder root{"korvanel-media-command"};
    fs::path data = root.path() / "data";
    fs::path audio = data / "audio";
    fs::path project = root.path() / "song" / "song.json";
    // The order is data, cache, resources. The application's audio folder is looked for below the
    // first and the factory audio below the third.
    shell::AppFolders folders{data, root.path() / "cache", root.path() / "resources"};
    // An application that cannot name its data or resource folder. The two errors have different
    // texts, so a test can tell which folder a command asked for.
    shell::AppFolders unnamed{std::unexpected(std::string("no data folder")), root.path() / "cache",
                              std::unexpected(std::string("no resource folder"))};

    // Leaves one file in the application's audio folder and one in the audio folder beside the
    // project. The project file itself is not written, so the commands have to work from its path.
    void SetUp() override {
        write_file(audio / "recordings" / "take.wav", "take");
        write_file(project.parent_path() / "audio" / "own.wav", "own");
    }
};

TEST_F(MediaCommandTest, TheMediaFoldersAreNamedAndOnlyTheApplicationsIsCreated) {
    // SetUp has already made the audio folder, so it is removed first; otherwise the check that
    // the command creates it would prove nothing.
    fs::remove_all(data);
    EXPECT_EQ(app_audio_dir(folders), audio.string());
    EXPECT_TRUE(fs::is_directory(audio));
    // The first "resources" is the folder handed in and the second is added by the command. Unlike
    // the data folder it must not be created, which the next check confirms.
    EXPECT_EQ(factory_audio_dir(folders), (root.path() / "resources" / "resources" / "audio").string());
    EXPECT_FALSE(fs::exists(root.path() / "resources"));

    EXPECT_EQ(app_audio_dir(unnamed), std::unexpected(std::string("no data folder")));
    EXPECT_EQ(factory_audio_dir(unnamed), std::unexpected(std::string("no resource folder")));
    // A regular file stands where the data folder should be, so creating "audio" below it fails.
    // The system's own text is passed on, and 20 is ENOTDIR on Linux and macOS.
    write_file(root.path() / "plain", "a file");
    EXPECT_EQ(app_audio_dir(shell::AppFolders{root.path() / "plain", root.path(), root.path()}),
              std::unexpected(std::string("Not a directory (os error 20)")));

    // The answer is worked out from the path text alone. A bare file name has an empty parent and
    // gives the relative "audio", while "/" and the empty text have no parent and are refused. The
    // byte FF is not valid UTF-8 and comes back as EF BF BD, the replacement character U+FFFD.
    const struct {
        std::string project;
        std::expected<std::string, std::string> answer;
    } projects[] = {
        {"song.json", "audio"},
        {"/songs/song.json", "/songs/audio"},
        {"/songs/\xff/song.json", "/songs/\xEF\xBF\xBD/audio"},
        {"/", std::unexpected(std::string("project path has no parent"))},
        {"", std::unexpected(std::string("project path has no parent"))},
    };
    for (const auto& p : projects) EXPECT_EQ(project_audio_dir(p.project), p.answer) << p.project;
    // The relative answer "audio" would land in the working directory, so this shows that asking
    // for the folder does not create it.
    EXPECT_FALSE(fs::exists("audio"));
}

TEST_F(MediaCommandTest, TheMissingScanAndThePlanUseTheGivenProject) {
    // One file present in the project, one present in the application's folder and one that is
    // nowhere.
    const std::vector refs{ref("project", "own.wav"), ref("app", "recordings/take.wav"), ref("app", "gone.wav")};
    EXPECT_EQ(project_media_scan_missing(refs, project.string(), folders), std::vector{ref("app", "gone.wav")});
    // Without a project path the reference to own.wav cannot be resolved and counts as missing,
    // although the file exists on disk. The results keep the order of the references.
    EXPECT_EQ(project_media_scan_missing(refs, std::nullopt, folders),
              (std::vector{ref("project", "own.wav"), ref("app", "gone.wav")}))
        << "an unsaved project has no files of its own";

    // Plan items keep the order of the references, which the indexed checks below rely on. Of the
    // three, take.wav alone needs copying, so the copy count is 1.
    const auto plan = project_media_build_collect_plan(project.string(), refs, folders);
    ASSERT_EQ(plan.items.size(), 3u);
    EXPECT_EQ(plan.items[0].action, CollectPlanAction::AlreadyProject);
    EXPECT_EQ(plan.items[1].action, CollectPlanAction::Copy);
    EXPECT_EQ(plan.items[2].action, CollectPlanAction::Missing);
    EXPECT_EQ(plan.copy_file_count, 1u);
}

TEST_F(MediaCommandTest, TheCollectCopiesApplicationMediaIntoTheGivenProject) {
    // The third argument of ref is the content hash. "h" is not the real hash of the file, and it
    // is carried over unchanged to the project reference.
    const auto entries = project_media_collect(project.string(), {ref("app", "recordings/take.wav", "h")}, folders);
    EXPECT_EQ(entries, (std::vector<project_media::CollectedMediaEntry>{
                           {ref("app", "recordings/take.wav", "h"), ref("project", "recordings/take.wav", "h")}}));
    // The subfolder "recordings" did not exist in the project's audio folder, so the collect has
    // to create it as well as copy the content.
    EXPECT_EQ(project_media::testing::read_file(project.parent_path() / "audio" / "recordings" / "take.wav"), "take");
}

TEST_F(MediaCommandTest, TheRelinkBodiesSearchAndRateChosenFiles) {
    // The file shares its name with the lost reference but not its folder, so the search can match
    // it by base name at best.
    const fs::path found = root.path() / "disk" / "own.wav";
    write_file(found, "own");
    const auto candidates = project_media_search_relink_candidates({ref("project", "lost/own.wav")},
                                                                  (root.path() / "disk").string());
    ASSERT_TRUE(candidates.has_value()) << candidates.error();
    ASSERT_EQ(candidates->size(), 1u);
    EXPECT_EQ((*candidates)[0].match_kind, project_media::RelinkMatchKind::Basename);

    // The names x.wav and own.wav differ while the hash is that of the chosen file, so the match
    // rests on content.
    const auto inspected = project_media_inspect_relink_candidate(ref("app", "x.wav", sha256sum(found)), found.string());
    ASSERT_TRUE(inspected.has_value()) << inspected.error();
    EXPECT_EQ(inspected->match_kind, project_media::RelinkMatchKind::Hash);
    // A search folder that does not exist is an error even when there is nothing to search for.
    EXPECT_FALSE(project_media_search_relink_candidates({}, (root.path() / "none").string()).has_value());
}

TEST_F(MediaCommandTest, UnusedTakesAreScannedAndDeletedInTheApplicationAudioFolder) {
    // The one reference given names another file, which leaves take.wav unused. Its path is
    // reported relative to the audio folder, the same form the delete below accepts.
    const auto unused = recordings_scan_unused({ref("app", "recordings/other.wav")}, folders);
    ASSERT_TRUE(unused.has_value()) << unused.error();
    ASSERT_EQ(unused->size(), 1u);
    EXPECT_EQ(unused->front().path, "recordings/take.wav");
    // The answer is the number of files deleted.
    EXPECT_EQ(recordings_delete_files({"recordings/take.wav"}, folders), 1u);
    EXPECT_FALSE(fs::exists(audio / "recordings" / "take.wav"));

    EXPECT_EQ(recordings_scan_unused({}, unnamed), std::unexpected(std::string("no data folder")));
    EXPECT_EQ(recordings_delete_files({"recordings/take.wav"}, unnamed),
              std::unexpected(std::string("no data folder")));
    // A missing audio folder counts as having no recordings and is not an error, in contrast to a
    // data folder that cannot be named.
    fs::remove_all(audio);
    EXPECT_EQ(recordings_scan_unused({}, folders), std::vector<project_media::UnusedRecordingEntry>{});
    EXPECT_FALSE(fs::exists(audio)) << "the scan creates nothing";
}

} // namespace
} // namespace korvanel::audio_commands
