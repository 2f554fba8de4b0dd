// Collect-and-save into new and existing folders with media files written in
// the test: what lands where, what stays, what a refusal, a cancellation or an
// injected failure of a file operation leaves behind.

#include "korvanel/project_media/collect_all_and_save.hpp"
#include "daw/core/process_temporary.hpp"

#include "korvanel/project_media/testing/faulty_file_operations.hpp"
#include "korvanel/project_media/testing/media_tree.hpp"

#include "korvanel/persistence/project_files.hpp"

#include "daw/testing/ended_process.hpp"
#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

namespace korvanel::project_media {
namespace {

namespace fs = std::filesystem;

using testing::clip_refs;
using testing::FaultyFileOperations;
using testing::project_using;
using testing::read_file;
using testing::ref;
using testing::sha256sum;
using testing::tree_of;
using testing::write_file;
using Call = FaultyFileOperations::Call;
using Tree = std::map<std::string, std::string>;

// Stores the progress events and then runs an optional hook, so a test can act from inside a
// running collect: set the cancel flag or rewrite a source file while copies are still to come.
struct RecordedProgress final : CollectProgressSink {
    std::vector<ProjectCollectProgress> events;
    std::function<void(const ProjectCollectProgress&)> then;

    void collect_progress(const ProjectCollectProgress& progress) override {
        // The event is stored before the hook runs, so an event whose hook cancels the collect is
        // still counted.
        events.push_back(progress);
        // The hook is empty unless a test sets it, and calling an empty std::function throws,
        // hence the check.
        if (then) then(progress);
    }
};

// The names whose entries differ between two stock-takings.
std::set<std::string> changed(const Tree& before, const Tree& after) {
    // Two passes are needed: the first finds names that vanished or whose entry differs, the
    // second names that are new. With before {a:1, b:2} and after {a:1, b:3, c:4} the first gives
    // b and the second c.
    std::set<std::string> names;
    for (const auto& [name, entry] : before) {
        if (const auto found = after.find(name); found == after.end() || found->second != entry) names.insert(name);
    }
    for (const auto& [name, entry] : after) {
        if (!before.contains(name)) names.insert(name);
    }
    return names;
}

// Gives the reference path expected for a copied app file: "media/", the first twelve digits of
// its SHA-256, a dash and its name. The path is relative to the target's "audio" folder, so
// callers put "audio/" in front to find it on disk. It hashes the file at the call, so call it
// while the file still has the content that was planned.
std::string portable(const fs::path& file) {
    return "media/" + sha256sum(file).substr(0, 12) + "-" + file.filename().string();
}

// An application audio folder with three takes (two alike), a saved source
// project "src" with its own media, and a target "dest/song.korvanel".
class CollectAllAndSaveTest : public ::testing::Test {
protected:
    // Must stay the first member: members are initialised in declaration order, and the paths
    // below are built from it.
    daw::testing::TemporaryFolder root{"korvanel-collect"};
    fs::path app = root.path() / "app";
    fs::path source = root.path() / "src" / "song.korvanel";
    fs::path target_folder = root.path() / "dest";
    // Tests may assign another document path here; collect() reads the member at the time of the
    // call.
    fs::path target = target_folder / "song.korvanel";
    // The application folder, no factory folder, and the source project's document. References of
    // the "project" source are looked up in the "audio" folder beside that document.
    audio_files::AudioRoots roots{app, std::nullopt, source};
    RecordedProgress progress;
    // A flag that is already set stops a collect at its start, so a test that collects again after
    // a cancellation has to clear it first.
    CollectCancelFlag cancel;

    // a.wav and alike.wav hold the same bytes under different names, so they share one hash and
    // can be deduplicated; c.wav has content of its own. The kick lies under the source project's
    // "audio" folder, which makes "drums/kick.wav" its project reference.
    void SetUp() override {
        write_file(app / "a.wav", "take a");
        write_file(app / "alike.wav", "take a");
        write_file(app / "c.wav", "take c");
        write_file(source.parent_path() / "audio" / "drums" / "kick.wav", "kick");
    }

    // Runs the collect with the fixture's current target, roots, progress sink and cancel flag.
    // Without a second argument it uses the real file operations; the failure tests pass a
    // FaultyFileOperations instead.
    std::expected<CollectAllSaveResult, std::string> collect(
        const project::Project& project, MediaFileOperations& files = MediaFileOperations::system()) {
        return collect_all_and_save(target, project, roots, progress, cancel, files);
    }
    // Reads a document back from disk, so a check covers what was saved and not only what the
    // collect returned. A failed load records a test failure and yields an empty project, since
    // ASSERT macros cannot be used in a function that returns a value. The error text is evaluated
    // only when the expectation fails, so error() is not called on a loaded project.
    static project::Project written(const fs::path& document) {
        auto loaded = persistence::load_project(document.string());
        EXPECT_TRUE(loaded.has_value()) << loaded.error();
        return loaded ? std::move(loaded->project) : project::Project{};
    }
    // An existing target folder: another document, its media, a note, a
    // hidden file, a folder, a link to an outside file and the document named
    // like the target.
    void existing_target() {
        write_file(target_folder / "old.korvanel", "{\"old\":true}");
        write_file(target_folder / ".hidden", "hidden");
        write_file(target_folder / "audio" / "old.wav", "old media");
        write_file(target_folder / "notes.txt", "notes");
        write_file(target_folder / "sub" / "deep.txt", "deep");
        write_file(root.path() / "elsewhere" / "linked.wav", "linked");
        fs::create_symlink(root.path() / "elsewhere" / "linked.wav", target_folder / "link.wav");
        // The collects that succeed over this plain text show that the old document is replaced
        // without having to be a loadable project.
        write_file(target, "previous document");
    }
};

TEST_F(CollectAllAndSaveTest, AMissingReferenceAbortsBeforeAnythingIsWritten) {
    // The snapshot covers the whole temporary root, so a write beside the target folder would be
    // noticed as well as one inside it.
    const Tree before = tree_of(root.path());
    // One missing file out of two is enough to abort: a.wav exists and could be copied, but is
    // not. The number in the message counts the missing files, not the references.
    const auto result = collect(project_using({{ref("app", "a.wav"), ref("app", "gone.wav")}}));
    EXPECT_EQ(result, std::unexpected(std::string("collect aborted: 1 media file(s) are missing")));
    EXPECT_EQ(tree_of(root.path()), before);
    EXPECT_TRUE(progress.events.empty());
}

// The document's place is looked at before any copy: a folder, a FIFO or a
// link to nothing there refuses the collect with nothing written, while a
// link to a document is written through.
TEST_F(CollectAllAndSaveTest, ADocumentPlaceThatCannotBeReplacedIsRefusedBeforeAnyCopy) {
    const auto project = project_using({{ref("app", "a.wav")}});
    // The folder has to exist before the cases can put something at the document's place, and
    // making it before the snapshot keeps it out of the final comparison.
    fs::create_directories(target_folder);
    const Tree before = tree_of(root.path());
    struct Case {
        std::function<void()> make;
        std::string reason;
    };
    // The cases hold functions rather than finished obstacles because all of them occupy the same
    // path and can only exist one at a time. The ASSERT inside the second one leaves just that
    // lambda, not the test.
    const Case cases[] = {
        {[&] { fs::create_directories(target / "inside"); }, "check target: Is a directory (os error 21)"},
        {[&] { ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); }, "check target: not a regular file"},
        {[&] { fs::create_symlink(root.path() / "nowhere", target); }, "check target: not a regular file"},
    };
    for (const Case& c : cases) {
        c.make();
        // Taken after the obstacle is made, so the comparison below also proves that the refused
        // collect left the obstacle itself alone.
        const Tree made = tree_of(root.path());
        EXPECT_EQ(collect(project),
                  std::unexpected("write project document " + target.string() + ": " + c.reason));
        EXPECT_EQ(tree_of(root.path()), made) << c.reason;
        EXPECT_TRUE(progress.events.empty()) << "nothing was copied";
        // Frees the path for the next case. remove_all deletes a symlink itself and does not
        // follow it.
        fs::remove_all(target);
    }
    EXPECT_EQ(tree_of(root.path()), before);

    write_file(root.path() / "documents" / "real.korvanel", "previous document");
    fs::create_symlink(root.path() / "documents" / "real.korvanel", target);
    ASSERT_TRUE(collect(project).has_value());
    // Renaming a new file over the target would have replaced the link and left the old text in
    // real.korvanel. The link must survive and the new document must be readable at the link's
    // destination.
    EXPECT_TRUE(fs::is_symlink(target));
    EXPECT_EQ(clip_refs(written(root.path() / "documents" / "real.korvanel")),
              (std::vector{ref("project", portable(app / "a.wav"), sha256sum(app / "a.wav"))}));
}

// A collect killed while it copied left a hidden temporary beside the copy's
// destination; the next collect to that destination removes it.
TEST_F(CollectAllAndSaveTest, TheNextCollectRemovesTheTemporaryAKilledOneLeft) {
    const fs::path media = target_folder / "audio" / "media";
    // Dropping the six characters of "media/" leaves the bare file name, which is what the
    // temporary's name is built from.
    const std::string destination = portable(app / "a.wav").substr(6);
    // The temporary's name is a dot, the destination's name, ".collect-", the writer's mark and
    // ".tmp". The writer's mark is what tells the next collect whether the file can be removed.
    const auto temporary = [&](const std::string& writer) { return "." + destination + ".collect-" + writer + ".tmp"; };
    const std::string ended = std::to_string(daw::testing::ended_process_id());
    // Builds a mark with the ended process id but a machine part that surely differs from this
    // machine's: should this machine happen to have the first value, the second is used.
    const std::string other_machine =
        ended + "@" + (daw::core::this_machine_mark() == "0123456789abcdef" ? "fedcba9876543210" : "0123456789abcdef");
    const std::string left = temporary(daw::core::process_writer_mark(daw::testing::ended_process_id()));
    // A bare process id without a machine part; the collect treats it like a mark of this machine
    // and removes the file once that process has ended.
    const std::string left_by_an_earlier_version = temporary(ended);
    // The parent process is running and is not this one. This process's own mark would not do,
    // because it forms the name the collect uses for its own temporary.
    const std::string live = temporary(daw::core::process_writer_mark(::getppid()));
    const std::string live_elsewhere = temporary(other_machine);
    for (const auto& name : {left, left_by_an_earlier_version}) write_file(media / name, "cut");
    for (const auto& name : {live, live_elsewhere}) write_file(media / name, "still copying");
    ASSERT_TRUE(collect(project_using({{ref("app", "a.wav")}})).has_value());
    EXPECT_FALSE(fs::exists(media / left));
    EXPECT_FALSE(fs::exists(media / left_by_an_earlier_version));
    EXPECT_TRUE(fs::exists(media / live));
    EXPECT_TRUE(fs::exists(media / live_elsewhere)) << "another machine's copy is not judged by a process id here";
    EXPECT_EQ(read_file(media / destination), "take a");
}

TEST_F(CollectAllAndSaveTest, ANewFolderIsCreatedAndFilledWithVerifiedCopies) {
    // Neither "new" nor "nested" exists yet, so the collect has to create the chain of folders as
    // well as the target's own.
    target = root.path() / "new" / "nested" / "song.korvanel";
    const auto project =
        project_using({{ref("app", "a.wav"), ref("project", "drums/kick.wav")}, {ref("app", "c.wav")}});
    // Planned before the collect from the same references, roots and target, so the equality below
    // shows that the collect carried out and returned exactly this plan.
    const auto planned = build_collect_plan_for_target(project_media_refs(project), roots, target);

    const auto result = collect(project);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->plan, planned);

    const fs::path kick = source.parent_path() / "audio" / "drums" / "kick.wav";
    // The app takes move to hashed names under "media/", while the project's own kick keeps its
    // "drums/kick.wav" layout. The references gain the content hash they lacked in the source
    // project.
    const std::vector expected{ref("project", portable(app / "a.wav"), sha256sum(app / "a.wav")),
                               ref("project", "drums/kick.wav", sha256sum(kick)),
                               ref("project", portable(app / "c.wav"), sha256sum(app / "c.wav"))};
    EXPECT_EQ(clip_refs(result->project), expected);
    EXPECT_EQ(clip_refs(written(target)), expected);
    // The whole tree is compared, so a leftover or extra file fails the test. The document's entry
    // is filled from the file itself, as its content was already checked by loading it above.
    EXPECT_EQ(tree_of(target.parent_path()),
              (Tree{{"audio", "dir"},
                    {"audio/drums", "dir"},
                    {"audio/drums/kick.wav", "file:kick"},
                    {"audio/media", "dir"},
                    {"audio/" + portable(app / "a.wav"), "file:take a"},
                    {"audio/" + portable(app / "c.wav"), "file:take c"},
                    {"song.korvanel", "file:" + read_file(target)}}))
        << "no temporary is left";
    // An event holds the number of the copy counted from 1, the total, and the canonical path of
    // the source file. The order follows the clips, not the folders the files come from.
    EXPECT_EQ(progress.events,
              (std::vector<ProjectCollectProgress>{
                  {1, 3, fs::canonical(app / "a.wav").string()},
                  {2, 3, fs::canonical(kick).string()},
                  {3, 3, fs::canonical(app / "c.wav").string()}}));
}

TEST_F(CollectAllAndSaveTest, IdenticalContentIsCopiedOnceAndBothReferencesPointAtIt) {
    const auto result = collect(project_using({{ref("app", "a.wav")}}, {ref("app", "alike.wav")}));
    ASSERT_TRUE(result.has_value()) << result.error();
    // The first reference with a given content decides the file's name, so alike.wav is reached
    // under a.wav's name and has no copy of its own.
    const auto one = ref("project", portable(app / "a.wav"), sha256sum(app / "a.wav"));
    EXPECT_EQ(clip_refs(result->project), (std::vector{one, one}));
    EXPECT_EQ(clip_refs(written(target)), (std::vector{one, one}));
    ASSERT_EQ(progress.events.size(), 1u);
    // The total counts files to copy, not references: two references with equal content give a
    // total of 1.
    EXPECT_EQ(progress.events[0].total, 1u);
    EXPECT_EQ(result->plan.deduplicated_count, 1u);
}

TEST_F(CollectAllAndSaveTest, AnExistingFolderKeepsEverythingAndGainsOnlyMediaAndTheDocument) {
    existing_target();
    const Tree before = tree_of(target_folder);
    const auto result = collect(project_using({{ref("app", "a.wav"), ref("app", "c.wav")}}));
    ASSERT_TRUE(result.has_value()) << result.error();
    const Tree after = tree_of(target_folder);
    // "audio" is absent from the set because the folder was already there and its entry did not
    // change; only "audio/media" is new. A change to the note, the hidden file, the other document
    // or the old media would add a name here.
    EXPECT_EQ(changed(before, after), (std::set<std::string>{"audio/media", "audio/" + portable(app / "a.wav"),
                                                             "audio/" + portable(app / "c.wav"), "song.korvanel"}));
    EXPECT_EQ(after.at("link.wav"), "link:" + (root.path() / "elsewhere" / "linked.wav").string());
    EXPECT_EQ(read_file(root.path() / "elsewhere" / "linked.wav"), "linked");
}

// The user's layout: the project's "audio" folder on another disk.
TEST_F(CollectAllAndSaveTest, MediaGoThroughALinkedAudioFolderAndTheLinkStays) {
    const fs::path disk = root.path() / "disk" / "song-audio";
    write_file(disk / "old.wav", "old media");
    fs::create_directories(target_folder);
    fs::create_symlink(disk, target_folder / "audio");

    const auto result = collect(project_using({{ref("app", "c.wav")}}));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(fs::read_symlink(target_folder / "audio"), disk);
    // The linked folder stands for "audio" itself, so the copy lands in "media" directly below the
    // folder on the other disk.
    EXPECT_EQ(read_file(disk / portable(app / "c.wav")), "take c");
    EXPECT_EQ(read_file(disk / "old.wav"), "old media");
}

TEST_F(CollectAllAndSaveTest, ACancelDuringTheCopiesLeavesTheFolderAsItWas) {
    // Both rounds share one root, so the existing folder of the second round is built on what the
    // first cancelled collect left behind.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing folder" : "new folder");
        if (existing) existing_target();
        const Tree before = tree_of(root.path());
        progress.events.clear();
        // Cancels at the first event, with a second file still to copy, so exactly one event
        // arrives.
        progress.then = [&](const ProjectCollectProgress&) { cancel.cancel(); };
        EXPECT_EQ(collect(project_using({{ref("app", "a.wav"), ref("app", "c.wav")}})),
                  std::unexpected(std::string("collect cancelled")));
        EXPECT_EQ(progress.events.size(), 1u);
        EXPECT_EQ(tree_of(root.path()), before);
        // Without this the second round would stop at its start and never send an event.
        cancel.clear();
    }
}

TEST_F(CollectAllAndSaveTest, ASetFlagStopsTheCollectBeforeItReadsAnything) {
    cancel.cancel();
    const Tree before = tree_of(root.path());
    // The referenced file does not exist, so a collect that planned first would report it as
    // missing. Getting the cancellation instead shows that the flag is checked earlier.
    EXPECT_EQ(collect(project_using({{ref("app", "gone.wav")}})), std::unexpected(std::string("collect cancelled")));
    EXPECT_EQ(tree_of(root.path()), before);
}

TEST_F(CollectAllAndSaveTest, AFileChangedAfterPlanningFailsVerificationAndLeavesTheFolderAsItWas) {
    existing_target();
    const Tree before = tree_of(root.path());
    // Runs at a.wav's event, when the plan already holds the hash of the old c.wav. The copy of
    // c.wav then no longer matches that hash, and the finished copy of a.wav has to be taken back
    // too.
    progress.then = [&](const ProjectCollectProgress&) { write_file(app / "c.wav", "changed since the plan"); };
    const auto result = collect(project_using({{ref("app", "a.wav"), ref("app", "c.wav")}}));
    EXPECT_EQ(result, std::unexpected("hash verification failed: " + fs::canonical(app / "c.wav").string()));
    EXPECT_EQ(changed(before, tree_of(root.path())), std::set<std::string>{"app/c.wav"});
}

TEST_F(CollectAllAndSaveTest, ADestinationHoldingOtherContentRefusesTheCollectBeforeAnythingMoves) {
    // The file carries the name made from the hash of "take a" but holds other bytes, so the
    // content decides and not the name.
    write_file(target_folder / "audio" / portable(app / "a.wav"), "someone else's take");
    const Tree before = tree_of(root.path());
    // The blocked file comes second, so the test would notice if c.wav had been copied before the
    // conflict was found.
    const auto result = collect(project_using({{ref("app", "c.wav"), ref("app", "a.wav")}}));
    EXPECT_EQ(result, std::unexpected("collect destination exists with different content: " +
                                      (target_folder / "audio" / portable(app / "a.wav")).string()));
    EXPECT_EQ(tree_of(root.path()), before);
}

TEST_F(CollectAllAndSaveTest, ALinkAtTheDestinationIsNeverWrittenThrough) {
    // The same bytes as a.wav. A regular file with this content at the destination would be kept,
    // so the refusal below comes from the link alone.
    write_file(root.path() / "victim.wav", "take a");
    fs::create_directories(target_folder / "audio" / "media");
    fs::create_symlink(root.path() / "victim.wav", target_folder / "audio" / portable(app / "a.wav"));
    const Tree before = tree_of(root.path());
    const auto result = collect(project_using({{ref("app", "a.wav")}}));
    EXPECT_EQ(result, std::unexpected("collect destination exists with different content: " +
                                      (target_folder / "audio" / portable(app / "a.wav")).string()))
        << "even a link to the same content";
    EXPECT_EQ(tree_of(root.path()), before);
}

TEST_F(CollectAllAndSaveTest, ADestinationHoldingTheSameContentIsKept) {
    write_file(target_folder / "audio" / portable(app / "a.wav"), "take a");
    const auto result = collect(project_using({{ref("app", "a.wav")}}));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(read_file(target_folder / "audio" / portable(app / "a.wav")), "take a");
    EXPECT_EQ(tree_of(target_folder).size(), 4u) << "audio, media, the take and the document; no temporary";
}

// Tests run as root, so failures come from the seam.
TEST_F(CollectAllAndSaveTest, AFailedFileOperationBeforePublishingLeavesTheFolderAsItWas) {
    struct Case {
        const char* name;
        Call call;
        // Counts the calls of that one operation from 1; the calls before it go through.
        std::size_t nth;
        int error;
        std::string expected;
    };
    const auto c_path = fs::canonical(app / "c.wav").string();
    const auto c_destination = (target_folder / "audio" / portable(app / "c.wav")).string();
    // Folders are made from the outside in: call 1 is the target folder, 2 its "audio", 3
    // "audio/media". Copy and sync calls follow the clip order, so the second of each belongs to
    // c.wav. The messages name the final destination and not the temporary being written.
    const std::vector<Case> cases{
        {"the target folder", Call::make_folder, 1, ENOSPC,
         "create folder " + target_folder.string() + ": No space left on device (os error 28)"},
        {"a media folder", Call::make_folder, 3, EIO,
         "create folder " + (target_folder / "audio" / "media").string() + ": Input/output error (os error 5)"},
        {"the audio folder on a read-only disk", Call::make_folder, 2, EROFS,
         "create folder " + (target_folder / "audio").string() + ": Read-only file system (os error 30)"},
        {"the second copy", Call::copy_file, 2, ENOSPC,
         "copy " + c_path + " -> " + c_destination + ": No space left on device (os error 28)"},
        {"flushing the second copy", Call::sync, 2, EIO,
         "copy " + c_path + " -> " + c_destination + ": Input/output error (os error 5)"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The cases run in the same root without a reset. This works because a failed collect must
        // restore the tree, which is checked at the end of each round.
        const Tree before = tree_of(root.path());
        // A new object for each case, so the calls are counted from the beginning again.
        FaultyFileOperations files;
        files.fail(test.call, test.nth, test.error);
        EXPECT_EQ(collect(project_using({{ref("app", "a.wav"), ref("app", "c.wav")}}), files),
                  std::unexpected(test.expected));
        EXPECT_EQ(tree_of(root.path()), before);
    }
}

TEST_F(CollectAllAndSaveTest, AFailedRenameWhilePublishingKeepsTheOldDocumentAndSaysWhatStayed) {
    existing_target();
    FaultyFileOperations files;
    // All copies are written as temporaries first and then renamed into place. The first rename
    // publishes a.wav and the second, for c.wav, fails. From the first rename on, published media
    // are not taken back, but the document is still the old one.
    files.fail(Call::rename_no_replace, 2, EIO);
    const fs::path media = target_folder / "audio" / "media";
    const auto result = collect(project_using({{ref("app", "a.wav"), ref("app", "c.wav")}}), files);
    const fs::path c_destination = target_folder / "audio" / portable(app / "c.wav");
    // The temporary carries the mark of this process, since the collect runs inside the test.
    const fs::path c_temporary =
        c_destination.parent_path() /
        ("." + c_destination.filename().string() + ".collect-" + daw::core::process_writer_mark(::getpid()) + ".tmp");
    EXPECT_EQ(result, std::unexpected("rename " + c_temporary.string() + " -> " + c_destination.string() +
                                      ": Input/output error (os error 5) (the project document was not written; "
                                      "media already moved into place were kept)"));
    EXPECT_EQ(read_file(target), "previous document");
    // Names in this tree are relative to the "media" folder, so the "media/" prefix is cut off.
    EXPECT_EQ(tree_of(media), (Tree{{portable(app / "a.wav").substr(6), "file:take a"}}))
        << "the first take was published; the second's temporary is gone";
}

TEST_F(CollectAllAndSaveTest, AFailedFolderFlushWhilePublishingKeepsTheOldDocument) {
    existing_target();
    FaultyFileOperations files;
    files.fail(Call::sync, 2, EIO); // after the one copy's flush
    const auto result = collect(project_using({{ref("app", "a.wav")}}), files);
    ASSERT_FALSE(result.has_value());
    // Only the start and the end of the message are compared, which leaves open which folder's
    // flush comes first.
    EXPECT_TRUE(result.error().starts_with("sync folder ")) << result.error();
    EXPECT_TRUE(result.error().ends_with(": Input/output error (os error 5) (the project document was not written; "
                                         "media already moved into place were kept)"))
        << result.error();
    EXPECT_EQ(read_file(target), "previous document");
}

// A reference of a relative source that leaves its base, by ".." or by an
// absolute path, is refused as missing: nothing is read from outside or copied.
TEST_F(CollectAllAndSaveTest, ReferencesLeavingTheirBaseAreRefusedAndNothingIsCopied) {
    write_file(root.path() / "stray.wav", "stray");
    // From the source project's "audio" folder, "../../x.wav" leads to this file. It exists, so
    // the refusal is due to the path leaving its base and not to an absent file.
    write_file(root.path() / "x.wav", "escaped");
    const std::string stray = (root.path() / "stray.wav").string();
    const std::vector<std::pair<const char*, project::AudioFileRef>> cases{
        {"a project path climbing out", ref("project", "../../x.wav")},
        {"an absolute project path", ref("project", stray)},
        {"an absolute app path", ref("app", stray)},
        {"an absolute app path into the app folder", ref("app", (app / "a.wav").string())},
    };
    // The braces hold copies of both paths, so assigning to target inside the loop does not
    // disturb the second round.
    for (const fs::path& into : {source, target}) {
        target = into; // into the project's own folder, then into another
        for (const auto& [what, outside] : cases) {
            SCOPED_TRACE(std::string(what) + " into " + into.string());
            const Tree before = tree_of(root.path());
            // The valid kick beside each bad reference keeps the count at 1 and must not be copied
            // either.
            EXPECT_EQ(collect(project_using({{outside, ref("project", "drums/kick.wav")}})),
                      std::unexpected(std::string("collect aborted: 1 media file(s) are missing")));
            EXPECT_EQ(tree_of(root.path()), before);
            EXPECT_TRUE(progress.events.empty());
        }
    }
}

TEST_F(CollectAllAndSaveTest, AMixedOwnerDeduplicateNamesTheFileItsOwnerCopied) {
    write_file(app / "kick.wav", "kick");
    const auto result = collect(project_using({{ref("project", "drums/kick.wav"), ref("app", "kick.wav")}}));
    ASSERT_TRUE(result.has_value()) << result.error();
    // The project's kick comes first and owns the content, so the app's equal file is not given a
    // hashed name under "media/" but is rewritten to a project reference to "drums/kick.wav".
    const auto kick = ref("project", "drums/kick.wav", sha256sum(app / "kick.wav"));
    EXPECT_EQ(clip_refs(written(target)), (std::vector{kick, kick}));
    EXPECT_EQ(read_file(target_folder / "audio" / "drums" / "kick.wav"), "kick");
}

TEST_F(CollectAllAndSaveTest, TargetsWithoutAFolderOrNameAreRefusedBeforeAnythingIsWritten) {
    const Tree before = tree_of(root.path());
    // The folder needs a real name as well as the document: "a/.." ends in "..", which does not
    // count as one, and the folder of "/song.korvanel" is the root, which has no parent.
    const std::vector<std::pair<fs::path, std::string>> cases{
        {"song.korvanel", "project path has no parent"},
        {"/", "project path has no parent"},
        {"/song.korvanel", "project directory has no parent"},
        {root.path() / "a" / ".." / "song.korvanel", "project directory has no valid name"},
        {root.path() / "dest" / "..", "project path has no file name"},
    };
    for (const auto& [path, text] : cases) {
        // Called directly because the path differs per case.
        EXPECT_EQ(collect_all_and_save(path, project_using({{ref("app", "a.wav")}}), roots, progress, cancel),
                  std::unexpected(text))
            << path;
    }
    EXPECT_EQ(tree_of(root.path()), before);
}

} // namespace
} // namespace korvanel::project_media
