// The collect plan over media files written in the test: actions, owners,
// destinations, the unsafe "project" paths, and its JSON form.

#include "korvanel/project_media/collect_plan.hpp"
#include "korvanel/project_media/media_paths.hpp"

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
using Action = CollectPlanAction;

// An application audio folder, a saved project "song" and outside files.
class CollectPlanTest : public ::testing::Test {
protected:
    daw::testing::TemporaryFolder root{"korvanel-plan"};
    fs::path app = root.path() / "app";
    fs::path song = root.path() / "song" / "song.korvanel";
    fs::path outside = root.path() / "outside";
    // There is no factory folder, and the saved project is "song", so "project" references are
    // looked up in "song/audio".
    audio_files::AudioRoots roots{app, std::nullopt, song};

    // Plans against the fixture's roots; only the references and the target vary between most
    // tests. Nothing is copied, so the target need not exist.
    CollectPlan plan(const std::vector<AudioFileRef>& refs, const std::optional<fs::path>& target) const {
        return build_collect_plan_for_target(refs, roots, target);
    }
    // A document in another folder that no test creates. The planner only needs the path, to see
    // that it is not the project's own.
    fs::path other_target() const { return root.path() / "other" / "other.korvanel"; }
};

// Keeps the order of the plan's items, so a test can compare the whole sequence of decisions at
// once.
std::vector<Action> actions(const CollectPlan& plan) {
    std::vector<Action> found;
    for (const auto& item : plan.items) found.push_back(item.action);
    return found;
}

TEST_F(CollectPlanTest, IdenticalAppFilesGiveOneCopyAndOneDeduplicateOnItsDestination) {
    write_file(app / "a.wav", "same bytes");
    write_file(app / "b.wav", "same bytes");
    const std::string hash = sha256sum(app / "a.wav");

    // The third reference differs from the first only in its hash and is dropped, so three
    // references give two items: the source and the path identify a medium, the hash does not.
    const auto result = plan({ref("app", "a.wav"), ref("app", "b.wav"), ref("app", "a.wav", "ignored")}, song);
    ASSERT_EQ(result.items.size(), 2u) << "a medium is planned once";
    const auto& copy = result.items[0];
    EXPECT_EQ(copy.action, Action::Copy);
    EXPECT_EQ(copy.destination_path, "media/" + hash.substr(0, 12) + "-a.wav");
    EXPECT_EQ(copy.canonical_path, fs::canonical(app / "a.wav"));
    EXPECT_EQ(copy.content_hash, hash);
    // "same bytes" is ten characters long. The plan's copy_bytes below is also 10 and not 20,
    // because the deduplicated file adds nothing.
    EXPECT_EQ(copy.size_bytes, 10u);
    EXPECT_EQ(copy.detail, std::nullopt);
    const auto& dedup = result.items[1];
    EXPECT_EQ(dedup.action, Action::Deduplicate);
    EXPECT_EQ(dedup.destination_path, copy.destination_path);
    // The detail names the owner of the content by its source and path, joined with a colon.
    EXPECT_EQ(dedup.detail, "same content as app:a.wav");
    EXPECT_EQ(result.copy_file_count, 1u);
    EXPECT_EQ(result.copy_bytes, 10u);
    EXPECT_EQ(result.deduplicated_count, 1u);
    EXPECT_EQ(result.missing_count, 0u);
}

TEST_F(CollectPlanTest, DestinationsComeFromTheContentAndTheLinkTargetsName) {
    // Two files named take.wav with different content: only the hash digits in front of the name
    // keep their copies apart in the one "media" folder.
    write_file(app / "x" / "take.wav", "first take");
    write_file(app / "y" / "take.wav", "second take");
    write_file(outside / "real-name.wav", "linked");
    fs::create_symlink(outside / "real-name.wav", outside / "link.wav");

    const auto result = plan({ref("app", "x/take.wav"), ref("app", "y/take.wav"),
                              ref("absolute", (outside / "link.wav").string())},
                             song);
    EXPECT_EQ(actions(result), (std::vector{Action::Copy, Action::Copy, Action::Copy}));
    EXPECT_EQ(result.items[0].destination_path, "media/" + sha256sum(app / "x/take.wav").substr(0, 12) + "-take.wav");
    EXPECT_EQ(result.items[1].destination_path, "media/" + sha256sum(app / "y/take.wav").substr(0, 12) + "-take.wav");
    EXPECT_NE(result.items[0].destination_path, result.items[1].destination_path);
    // The link is resolved first and the name is taken from the file it leads to, so the
    // destination ends in "real-name.wav" and not "link.wav".
    EXPECT_EQ(result.items[2].canonical_path, fs::canonical(outside / "real-name.wav"));
    EXPECT_EQ(result.items[2].destination_path,
              "media/" + sha256sum(outside / "real-name.wav").substr(0, 12) + "-real-name.wav");
}

TEST_F(CollectPlanTest, FactoryMediaIsSkippedAndUnresolvableMediaIsMissingWithTheReason) {
    // A folder at the place of a media file: the path resolves, but reading it fails, which gives
    // a different kind of missing item from a path that is not found.
    fs::create_directories(song.parent_path() / "audio" / "folder");
    const auto result =
        plan({ref("factory", "pads/warm.wav", "f00d"), ref("app", "gone.wav", "beef"), ref("project", "folder")},
             song);
    ASSERT_EQ(result.items.size(), 3u);
    // The hash is the one the reference brought along. A factory item is skipped without being
    // resolved, so it has no canonical path and no size.
    EXPECT_EQ(result.items[0], (CollectPlanItem{ref("factory", "pads/warm.wav", "f00d"), std::nullopt, std::nullopt,
                                                "f00d", std::nullopt, Action::SkipFactory,
                                                "factory media is supplied by the application"}))
        << "even without a factory folder";
    // A missing file also keeps the hash of its reference, though nothing was read to confirm it.
    // The canonical path is empty because resolving failed.
    EXPECT_EQ(result.items[1], (CollectPlanItem{ref("app", "gone.wav", "beef"), std::nullopt, std::nullopt, "beef",
                                                std::nullopt, Action::Missing,
                                                "audio io error: audio file not found in app dir: " +
                                                    (app / "gone.wav").string()}));
    const auto folder = fs::canonical(song.parent_path() / "audio" / "folder");
    // Here the canonical path is filled, as only the read failed, and the hash is empty because
    // the reference had none.
    EXPECT_EQ(result.items[2], (CollectPlanItem{ref("project", "folder"), folder, std::nullopt, std::nullopt,
                                                std::nullopt, Action::Missing,
                                                "read " + folder.string() + ": Is a directory (os error 21)"}));
    // The skipped factory item does not count as missing, so a collect is not aborted by it.
    EXPECT_EQ(result.missing_count, 2u);
    EXPECT_EQ(result.copy_file_count, 0u);

    const auto unsaved = build_collect_plan_for_target({ref("project", "folder")}, {app, std::nullopt, std::nullopt},
                                                       std::nullopt);
    // Without a project document there is no folder to look in, so the reason differs from that of
    // a file not found.
    EXPECT_EQ(unsaved.items.at(0).detail, "audio io error: project not saved yet");
}

TEST_F(CollectPlanTest, TheProjectsOwnFilesStayOnlyWhenTheTargetIsTheProject) {
    write_file(song.parent_path() / "audio" / "drums" / "kick.wav", "kick");
    write_file(song.parent_path() / "audio" / "kick-copy.wav", "kick");
    write_file(app / "kick.wav", "kick");
    // All three files hold the same content, so the differing results below come from the target
    // and the order alone.
    const std::vector refs{ref("project", "drums/kick.wav"), ref("project", "kick-copy.wav"), ref("app", "kick.wav")};

    // The same file written another way is still the project's own.
    const auto own = plan(refs, root.path() / "song" / "." / "song.korvanel");
    // Files kept in place are not offered as owners of their content, so the app's equal file
    // becomes a copy and not a deduplicate.
    EXPECT_EQ(actions(own), (std::vector{Action::AlreadyProject, Action::AlreadyProject, Action::Copy}));
    EXPECT_EQ(own.items[0].destination_path, "drums/kick.wav");
    EXPECT_EQ(own.items[0].detail, std::nullopt);
    EXPECT_EQ(own.items[1].destination_path, "kick-copy.wav");
    EXPECT_EQ(own.items[1].detail, std::nullopt) << "an item kept in place owns no content";
    EXPECT_EQ(own.items[2].destination_path, "media/" + sha256sum(app / "kick.wav").substr(0, 12) + "-kick.wav")
        << "an outside file equal to the project's own is still copied";
    EXPECT_EQ(own.copy_file_count, 1u);

    const auto elsewhere = plan(refs, other_target());
    // For another target the project's files must be copied too. The first one becomes the owner,
    // and both later references point at its copy.
    EXPECT_EQ(actions(elsewhere), (std::vector{Action::Copy, Action::Deduplicate, Action::Deduplicate}));
    EXPECT_EQ(elsewhere.items[0].destination_path, "drums/kick.wav") << "own media keep their layout";
    EXPECT_EQ(elsewhere.items[1].detail, "same content as project:drums/kick.wav");
    EXPECT_EQ(elsewhere.items[1].destination_path, "drums/kick.wav");
    EXPECT_EQ(elsewhere.items[2].destination_path, "drums/kick.wav")
        << "a deduplicated reference of another source points at its owner's copy";
    EXPECT_EQ(elsewhere.deduplicated_count, 2u);
}

TEST_F(CollectPlanTest, AnOutsideOwnerGivesItsPortableDestinationToAProjectReference) {
    write_file(app / "loop.wav", "loop");
    write_file(song.parent_path() / "audio" / "loop.wav", "loop");
    // The order of the references picks the owner. The app file comes first, so the project's own
    // loop.wav gives up its layout and points at the hashed name under "media/".
    const auto result = plan({ref("app", "loop.wav"), ref("project", "loop.wav")}, other_target());
    EXPECT_EQ(actions(result), (std::vector{Action::Copy, Action::Deduplicate}));
    EXPECT_EQ(result.items[1].destination_path, result.items[0].destination_path);
    EXPECT_EQ(result.items[1].detail, "same content as app:loop.wav");
}

// A reference of a relative source that leaves its base, through ".." or by
// being absolute, is refused unread, so it is missing.
TEST_F(CollectPlanTest, ReferencesLeavingTheirBaseAreMissing) {
    write_file(outside / "stray.wav", "stray");
    write_file(root.path() / "x.wav", "escaped");
    write_file(app / "loop.wav", "loop");
    // The "audio" folder must exist for the system to follow ".." out of it. The assertion below
    // makes sure that x.wav can be reached that way, so the later refusal is not merely a file
    // that was not found.
    fs::create_directories(song.parent_path() / "audio");
    const fs::path escaped = song.parent_path() / "audio" / ".." / ".." / "x.wav";
    ASSERT_TRUE(fs::exists(escaped));
    const std::string stray = (outside / "stray.wav").string();
    const std::string loop = (app / "loop.wav").string();
    const std::vector refs{ref("project", stray), ref("project", "../../x.wav"), ref("app", stray), ref("app", loop)};
    // Both targets are tried because a project's own files are kept for the first and copied for
    // the second; neither way may let such a reference through.
    for (const auto& target : {std::optional<fs::path>(song), std::optional<fs::path>(other_target())}) {
        const auto result = plan(refs, target);
        EXPECT_EQ(actions(result), (std::vector(4, Action::Missing)));
        EXPECT_EQ(result.missing_count, 4u);
        EXPECT_EQ(result.copy_file_count, 0u);
        const std::vector<std::string> shown{stray, "../../x.wav", stray, loop};
        for (std::size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(result.items[i].canonical_path, std::nullopt);
            // The message repeats the path as the reference has it, not a resolved one, and the
            // canonical path above stays empty.
            EXPECT_EQ(result.items[i].detail, "audio io error: audio file path leaves its folder: " + shown[i]);
        }
    }
}

TEST_F(CollectPlanTest, TheTargetIsTheProjectOnlyWhenBothAreAbsentOrEqualComponentByComponent) {
    write_file(song.parent_path() / "audio" / "own.wav", "own");
    // Plans the one project file and returns its action: AlreadyProject when the target counts as
    // the project, Copy when it does not.
    const auto first_action = [&](const audio_files::AudioRoots& with, const std::optional<fs::path>& target) {
        return build_collect_plan_for_target({ref("project", "own.wav")}, with, target).items.at(0).action;
    };
    // Repeated slashes separate components just as one does, so both paths have equal components
    // although their text differs.
    EXPECT_EQ(first_action(roots, root.path() / "song//song.korvanel"), Action::AlreadyProject);
    EXPECT_EQ(first_action(roots, std::nullopt), Action::Copy);
    // Being in the same folder is not enough: another document there is another target, and the
    // file is planned as a copy.
    EXPECT_EQ(first_action(roots, root.path() / "song" / "other.korvanel"), Action::Copy);
}

TEST_F(CollectPlanTest, AnEmptyListGivesAnEmptyPlan) {
    EXPECT_EQ(plan({}, song), CollectPlan{});
    // The list and the counts are written even when there is nothing in them, so a reader finds
    // the same keys in an empty plan.
    EXPECT_EQ(json::to_compact_json(CollectPlan{}),
              R"({"items":[],"copyFileCount":0,"copyBytes":0,"missingCount":0,"deduplicatedCount":0})");
}

TEST(CollectPlanJson, WritesAllSevenKeysInOrderWithNullsAndPathsAsText) {
    CollectPlan plan;
    // The byte ff cannot occur in UTF-8. JSON text has to be valid, so the writer puts the
    // replacement character U+FFFD, the bytes ef bf bd, in its place.
    plan.items.push_back({ref("app", "a.wav", "h"), fs::path("/m/\xff.wav"), "media/abc-a.wav", "abc", 3,
                          Action::Copy, std::nullopt});
    plan.items.push_back({ref("factory", "f.wav"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                          Action::SkipFactory, "factory media is supplied by the application"});
    plan.copy_file_count = 1;
    plan.copy_bytes = 3;
    // An item's empty fields are written as null, while an absent hash inside sourceRef is left
    // out altogether. The replacement character stands in an ordinary literal between the raw ones
    // because raw strings do not process escapes.
    EXPECT_EQ(json::to_compact_json(plan),
              R"({"items":[{"sourceRef":{"source":"app","path":"a.wav","hash":"h"},"canonicalPath":"/m/)"
              "\xef\xbf\xbd"
              R"(.wav","destinationPath":"media/abc-a.wav","contentHash":"abc","sizeBytes":3,"action":"copy",)"
              R"("detail":null},{"sourceRef":{"source":"factory","path":"f.wav"},"canonicalPath":null,)"
              R"("destinationPath":null,"contentHash":null,"sizeBytes":null,"action":"skipFactory",)"
              R"("detail":"factory media is supplied by the application"}],"copyFileCount":1,"copyBytes":3,)"
              R"("missingCount":0,"deduplicatedCount":0})");
}

TEST(PortableDestination, TakesTwelveDigitsAndTheFileNameOrMediaBin) {
    const std::string hash(64, 'a');
    EXPECT_EQ(portable_destination(hash, "/x/y/take 1.wav"), "media/aaaaaaaaaaaa-take 1.wav");
    // The root has no file name. The fallback is the whole destination, with neither the "media/"
    // folder nor the hash digits.
    EXPECT_EQ(portable_destination(hash, "/"), "media.bin");
    // The byte c3 opens a two-byte UTF-8 sequence, but 28 cannot continue it, so the name is not
    // valid text and gets the same fallback.
    EXPECT_EQ(portable_destination(hash, "/x/\xc3\x28.wav"), "media.bin");
}

TEST(PlainRelativePath, AcceptsOnlyNamesInsideTheFolder) {
    // Empty and "." components inside a path are accepted, and "..a" is an ordinary name: only a
    // component that is exactly ".." climbs.
    for (const std::string_view good : {"a.wav", "drums/kick.wav", "./a.wav", "a//b.wav", "a/./b.wav", "..a/b.wav"}) {
        EXPECT_TRUE(is_plain_relative_path(good)) << good;
    }
    using namespace std::string_view_literals;
    // The sv suffix keeps the full length, so "a\0b" is tested with its three characters;
    // converted from a plain literal it would end at the NUL and be the acceptable "a". The paths
    // ending in "/", "." or ".." are refused because they do not end in a file's name.
    for (const std::string_view bad : {""sv, "/abs.wav"sv, "../x.wav"sv, "a/../../x.wav"sv, "a/.."sv, "."sv, "a/"sv,
                                       "a/."sv, "a\0b"sv}) {
        EXPECT_FALSE(is_plain_relative_path(bad)) << bad;
    }
}

} // namespace
} // namespace korvanel::project_media
