// The reference walk, its rewrite and the missing scan over projects built in
// the test, and the file hash against coreutils' sha256sum.

#include "korvanel/project_media/project_media_refs.hpp"
#include "korvanel/project_media/sha256_file.hpp"

#include "korvanel/project_media/testing/media_tree.hpp"

#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace korvanel::project_media {
namespace {

using testing::clip_refs;
using testing::project_using;
using testing::ref;

// Builds projects in memory to show how media references are gathered, rewritten and checked
// against the disk, then hashes files written to a temporary folder. A reference is identified by
// its source and path together, and its hash is carried along without taking part in that
// identity. The hash tests compare contents with the sha256sum helper and failures with the exact
// error text.
TEST(ProjectMediaRefs, ListsEachMediumOnceAtItsFirstUseWithThatUsesHash) {
    EXPECT_TRUE(project_media_refs(project::Project::new_default()).empty());

    // kick.wav: three clips in two arrangements and one legacy clip, the
    // first of them with a hash; the legacy-only file comes last.
    const auto project = project_using({{ref("app", "kick.wav", "aa"), ref("app", "snare.wav")},
                                        {ref("app", "kick.wav", "bb"), ref("absolute", "kick.wav"),
                                         ref("app", "kick.wav")}},
                                       {ref("project", "legacy.wav"), ref("app", "kick.wav", "cc")});
    // The later "bb" and "cc" uses fold into the first kick.wav, which keeps "aa". The "absolute"
    // kick.wav stays a separate entry because its source differs.
    EXPECT_EQ(project_media_refs(project),
              (std::vector{ref("app", "kick.wav", "aa"), ref("app", "snare.wav"), ref("absolute", "kick.wav"),
                           ref("project", "legacy.wav")}));
}

TEST(ProjectMediaRefs, TheRewriteReplacesTheWholeReferenceOfEveryMappedClipAndNothingElse) {
    auto project = project_using({{ref("app", "kick.wav", "aa"), ref("app", "snare.wav", "ss")},
                                  {ref("app", "kick.wav", "bb")}},
                                 {ref("app", "kick.wav")});
    const auto untouched = project;
    // An empty map must leave the project equal to its copy, hashes included.
    map_project_media_refs(project, {});
    EXPECT_EQ(project, untouched);

    // Keys hold source and path but no hash, so one entry reaches the "aa", the "bb" and the
    // hashless clip. The entry for absent.wav matches no clip and adds nothing.
    map_project_media_refs(project, {{{"app", "kick.wav"}, ref("project", "media/k.wav")},
                                     {{"app", "absent.wav"}, ref("project", "x.wav")}});
    EXPECT_EQ(clip_refs(project), (std::vector{ref("project", "media/k.wav"), ref("app", "snare.wav", "ss"),
                                               ref("project", "media/k.wav"), ref("project", "media/k.wav")}))
        << "the mapped reference has no hash, so no clip keeps one";
}

TEST(ProjectMediaRefs, MissingReferencesKeepInputOrderAndAreReportedOnce) {
    daw::testing::TemporaryFolder folder("korvanel-media-refs");
    testing::write_file(folder.path() / "app" / "here.wav", "x");
    testing::write_file(folder.path() / "song" / "audio" / "own.wav", "y");
    audio_files::AudioRoots roots{folder.path() / "app", std::nullopt, folder.path() / "song" / "song.korvanel"};

    // The two gone.wav references differ only in hash, so the first stands for both. "Project"
    // with a capital is not the source "project", so it is reported although own.wav exists in the
    // audio folder beside the project file.
    const std::vector refs{ref("app", "gone.wav", "h1"), ref("app", "here.wav"), ref("project", "own.wav"),
                           ref("app", "gone.wav", "h2"), ref("factory", "f.wav"), ref("Project", "own.wav"),
                           ref("project", "lost.wav")};
    EXPECT_EQ(find_missing_refs(refs, roots), (std::vector{ref("app", "gone.wav", "h1"), ref("factory", "f.wav"),
                                                           ref("Project", "own.wav"), ref("project", "lost.wav")}));

    // own.wav is still on disk, but without a project path there is no folder to look in; the
    // "app" root keeps working.
    roots.project_path.reset();
    EXPECT_EQ(find_missing_refs({ref("project", "own.wav"), ref("app", "here.wav")}, roots),
              std::vector{ref("project", "own.wav")})
        << "a project never saved has no media of its own";
}

TEST(Sha256File, MatchesSha256sumAcrossTheBlockBoundaries) {
    daw::testing::TemporaryFolder folder("korvanel-sha256");
    // Lengths one below, at and one above 64 KiB, then three full blocks with a 17-byte tail.
    for (const std::size_t size : {0UL, 1UL, 65535UL, 65536UL, 65537UL, 3UL * 65536 + 17}) {
        std::string bytes(size, '\0');
        // 131 is odd, so the low byte takes all 256 values before repeating: 7, 138, 13 and so on.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
        const auto path = folder.path() / ("f" + std::to_string(size));
        testing::write_file(path, bytes);
        const auto digest = sha256_file(path);
        ASSERT_TRUE(digest.has_value()) << digest.error();
        EXPECT_EQ(digest->hex, testing::sha256sum(path)) << size;
        EXPECT_EQ(digest->size_bytes, size);
    }
    // The loop left f0 empty; its digest is spelled out here, so this check does not depend on the
    // helper.
    EXPECT_EQ(sha256_file(folder.path() / "f0"),
              (FileDigest{"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", 0}));
}

TEST(Sha256File, NamesThePathAndTheSystemErrorOfTheStepThatFailed) {
    daw::testing::TemporaryFolder folder("korvanel-sha256");
    const auto missing = folder.path() / "missing.wav";
    EXPECT_EQ(sha256_file(missing),
              std::unexpected("open " + missing.string() + ": No such file or directory (os error 2)"));
    // On Linux a folder can be opened for reading and fails at the first read, hence "read" here
    // and "open" above.
    EXPECT_EQ(sha256_file(folder.path()),
              std::unexpected("read " + folder.path().string() + ": Is a directory (os error 21)"));
    // A FIFO is refused at once instead of waiting for a writer.
    const auto pipe = folder.path() / "pipe.wav";
    // Without the pipe, the next check would meet a missing file instead of a FIFO.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(sha256_file(pipe), std::unexpected("open " + pipe.string() + ": Invalid argument (os error 22)"));
}

} // namespace
} // namespace korvanel::project_media
