// The relink search and inspection over folder trees written in the test,
// with hidden files, links to files and folders, and the file limit.

#include "korvanel/project_media/relink_candidates.hpp"

#include "korvanel/project_media/testing/bytes_read.hpp"
#include "korvanel/project_media/testing/media_tree.hpp"

#include "daw/core/json_write.hpp"
#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

namespace korvanel::project_media {
namespace {

namespace fs = std::filesystem;

using testing::ref;
using testing::sha256sum;
using testing::write_file;
using Kind = RelinkMatchKind;

// Searches a small folder tree for files that could replace missing media references, and rates
// single files picked by hand. The fixture writes copies with equal bytes under different names,
// and a file with the wanted name but other bytes, so that hash and name matches can be told
// apart. Links lead to a further copy outside the searched folder, which the search must not
// offer. The tests also bound how much is read and how many files are walked.
class RelinkTest : public ::testing::Test {
protected:
    daw::testing::TemporaryFolder root{"korvanel-relink"};
    // Results are compared as full paths, so links in the temporary path are resolved first. This
    // member is built from root and must stay declared after it.
    fs::path folder = fs::canonical(root.path()) / "search";

    void SetUp() override {
        // Three files below the folder hold "kick" and share one hash; a/kick.wav has the wanted
        // name but different bytes.
        write_file(folder / "b" / "kick.wav", "kick");
        write_file(folder / "a" / "renamed.wav", "kick");
        write_file(folder / "a" / "kick.wav", "other kick");
        write_file(folder / ".hidden" / "Kick.wav", "kick");
        write_file(folder / "snare.wav", "snare");
        write_file(root.path() / "outside" / "kick.wav", "kick");
        // Both links lead to a file with the wanted name and bytes, so following either would add
        // a candidate and break the expected lists.
        fs::create_symlink(root.path() / "outside", folder / "linked-folder");
        fs::create_symlink(root.path() / "outside" / "kick.wav", folder / "link-kick.wav");
    }
};

std::vector<std::pair<Kind, fs::path>> kinds_and_paths(const std::vector<RelinkCandidate>& candidates) {
    std::vector<std::pair<Kind, fs::path>> found;
    for (const auto& candidate : candidates) found.emplace_back(candidate.match_kind, candidate.path);
    return found;
}

TEST_F(RelinkTest, AHashMatchesAnyNameAndAHashlessReferenceMatchesItsExactName) {
    const std::string kick = sha256sum(folder / "b" / "kick.wav");
    // The hashless reference is passed first, yet its matches come last: hash matches are listed
    // before name matches. Of "old/kick.wav" only the file name counts.
    const auto found = search_relink_candidates({ref("app", "old/kick.wav"), ref("project", "gone.wav", kick)}, folder);
    ASSERT_TRUE(found.has_value()) << found.error();
    // b/kick.wav appears twice, once by hash for gone.wav and once by name for old/kick.wav.
    EXPECT_EQ(kinds_and_paths(*found),
              (std::vector<std::pair<Kind, fs::path>>{{Kind::Hash, folder / ".hidden" / "Kick.wav"},
                                                      {Kind::Hash, folder / "a" / "renamed.wav"},
                                                      {Kind::Hash, folder / "b" / "kick.wav"},
                                                      {Kind::Basename, folder / "a" / "kick.wav"},
                                                      {Kind::Basename, folder / "b" / "kick.wav"}}))
        << "no link is offered or followed; \"Kick.wav\" is another name";
    EXPECT_EQ((*found)[0].missing_ref, ref("project", "gone.wav", kick));
    EXPECT_EQ((*found)[3].missing_ref, ref("app", "old/kick.wav"));
    EXPECT_EQ((*found)[3].content_hash, sha256sum(folder / "a" / "kick.wav"));
    // "other kick" is 10 bytes long.
    EXPECT_EQ((*found)[3].size_bytes, 10u);
}

TEST_F(RelinkTest, AFileMatchingTwoReferencesIsListedForEach) {
    const std::string snare = sha256sum(folder / "snare.wav");
    const auto found = search_relink_candidates({ref("app", "snare.wav"), ref("app", "x.wav", snare),
                                                 ref("absolute", "/old/snare.wav")},
                                                folder);
    ASSERT_TRUE(found.has_value()) << found.error();
    ASSERT_EQ(found->size(), 3u);
    // The hash match moves ahead of the two name matches, which keep the order in which their
    // references were passed.
    EXPECT_EQ((*found)[0].missing_ref, ref("app", "x.wav", snare));
    EXPECT_EQ((*found)[1].missing_ref, ref("app", "snare.wav"));
    EXPECT_EQ((*found)[2].missing_ref, ref("absolute", "/old/snare.wav"));
}

// The rchar counter covers the bytes the whole process has read, cached or not, so callers take
// the difference of two calls. When it is absent the test is marked failed and 0 is returned,
// because a function with a result cannot use a fatal assertion.
std::uint64_t bytes_read_so_far() {
    const auto read = testing::bytes_read_by_process();
    if (!read) ADD_FAILURE() << "no rchar in /proc/self/io";
    return read.value_or(0);
}

TEST_F(RelinkTest, WithoutHashesOnlyFilesOfAWantedNameAreRead) {
    // Each file is 4 MiB, so reading even one of them exceeds the 1 MiB bound below, which still
    // leaves room for small reads such as the counter itself.
    const std::string large(4 << 20, 'x');
    for (const char* name : {"big-1.wav", "big-2.wav", "big-3.wav"}) write_file(folder / "z" / name, large);

    const std::uint64_t before = bytes_read_so_far();
    const auto found = search_relink_candidates({ref("app", "snare.wav")}, folder);
    const std::uint64_t read = bytes_read_so_far() - before;
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(kinds_and_paths(*found),
              (std::vector<std::pair<Kind, fs::path>>{{Kind::Basename, folder / "snare.wav"}}));
    EXPECT_LT(read, 1u << 20) << "the large files were read";

    const std::uint64_t empty_before = bytes_read_so_far();
    // With no references the search succeeds with an empty list and again leaves the large files
    // unread.
    EXPECT_EQ(search_relink_candidates({}, folder), std::vector<RelinkCandidate>{});
    EXPECT_LT(bytes_read_so_far() - empty_before, 1u << 20);
}

TEST_F(RelinkTest, AMissingFolderGivesTheSystemText) {
    // The error is the bare system text without the path, for the search and for the walk beneath
    // it.
    EXPECT_EQ(search_relink_candidates({ref("app", "x.wav")}, folder / "absent"),
              std::unexpected(std::string("No such file or directory (os error 2)")));
    std::vector<fs::path> listed;
    EXPECT_EQ(list_files_recursive(folder / "absent", listed),
              std::unexpected(std::string("No such file or directory (os error 2)")));
}

TEST_F(RelinkTest, TheWalkStopsBeyondItsFileLimit) {
    EXPECT_EQ(kMaxRelinkSearchFiles, 100000u) << "the limit a search uses unless told otherwise";
    std::vector<fs::path> listed;
    // The limit is inclusive: exactly five files pass with a limit of 5, and the sixth turns the
    // result into an error.
    ASSERT_TRUE(list_files_recursive(folder, listed, 5).has_value()) << "five regular files, links not counted";
    EXPECT_EQ(listed.size(), 5u);
    write_file(folder / "sixth.wav", "6");
    listed.clear();
    EXPECT_EQ(list_files_recursive(folder, listed, 5),
              std::unexpected("relink search stopped: more than 5 files below " + folder.string()));
    // The search passes the walk's error on unchanged instead of returning candidates from a
    // partial walk.
    EXPECT_EQ(search_relink_candidates({ref("app", "x.wav")}, folder, 5),
              std::unexpected("relink search stopped: more than 5 files below " + folder.string()));
}

TEST_F(RelinkTest, InspectionRatesOneFileIncludingAMismatch) {
    const std::string kick = sha256sum(folder / "b" / "kick.wav");
    struct Case {
        AudioFileRef reference;
        fs::path file;
        Kind kind;
    };
    // The last case resolves the link before comparing names: its target is called kick.wav and
    // matches, while link-kick.wav would not. A file picked by hand may thus be a link, unlike in
    // the search.
    const std::vector<Case> cases{
        {ref("app", "gone.wav", kick), folder / "a" / "renamed.wav", Kind::Hash},
        {ref("app", "gone.wav", kick), folder / "a" / "kick.wav", Kind::Mismatch},
        {ref("app", "x/kick.wav"), folder / "a" / "kick.wav", Kind::Basename},
        {ref("app", "x/kick.wav"), folder / "a" / "renamed.wav", Kind::Mismatch},
        {ref("app", "outside/kick.wav"), folder / "link-kick.wav", Kind::Basename},
    };
    for (const Case& test : cases) {
        const auto rated = inspect_relink_candidate(test.reference, test.file);
        // This must be fatal, since the lines below read the result.
        ASSERT_TRUE(rated.has_value()) << rated.error();
        EXPECT_EQ(rated->match_kind, test.kind) << test.file;
        EXPECT_EQ(rated->path, fs::canonical(test.file));
        EXPECT_EQ(rated->missing_ref, test.reference);
    }
    // An absent file is an error, not a Mismatch.
    EXPECT_EQ(inspect_relink_candidate(ref("app", "x.wav"), folder / "absent.wav"),
              std::unexpected(std::string("No such file or directory (os error 2)")));
}

TEST(RelinkCandidateJson, WritesItsKeysInOrder) {
    const RelinkCandidate candidate{ref("app", "a.wav"), "/x/a.wav", "abc", 7, Kind::Basename};
    // The reference has no hash, so missingRef is written without a key for one.
    EXPECT_EQ(json::to_compact_json(candidate),
              R"({"missingRef":{"source":"app","path":"a.wav"},"path":"/x/a.wav","contentHash":"abc",)"
              R"("sizeBytes":7,"matchKind":"basename"})");
}

} // namespace
} // namespace korvanel::project_media
