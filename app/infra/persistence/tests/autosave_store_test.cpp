/*
 * Exercises the autosave store against real files in a scratch folder. The folder is the shared
 * state: generation names carry the project key, a millisecond value and a counter, and a
 * "<key>.clean" marker hides generations by its modification time. Tests fill the folder either
 * through FsAutosaveStore or by hand with chosen names and contents, then compare what
 * generation_paths, load_autosave and list_autosaves report with what is on disk. Project names
 * serve as labels that tell which generation was read back. Deleting and marking go through free
 * functions that take the same folder and key.
 */
#include "korvanel/persistence/autosave_store.hpp"
#include "daw/core/process_temporary.hpp"

#include "scratch_folder.hpp"

#include "korvanel/persistence/project_document_codec.hpp"

#include "daw/testing/ended_process.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>

namespace korvanel::persistence {
namespace {

using testing::ScratchFolder;
namespace fs = std::filesystem;

// Built on the default project so that it encodes at the current format; the name is the one thing
// that differs, and loaded_name reads it back to tell generations apart.
project::Project named(std::string name) {
    auto project = project::Project::new_default();
    project.model.name = std::move(name);
    return project;
}

// Goes around the store, so a test can choose any file name and any bytes, even ones that do not
// decode. The stream closes on return, so the content is on disk before the caller lists or loads.
void write_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The project must be one that encode accepts, because the result is dereferenced without a check.
void write_document(const fs::path& path, const project::Project& project) {
    write_text(path, *encode(project));
}

// Keeps the order of the paths, so that comparisons of the result also check newest first.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& path : paths) out.push_back(path.filename().string());
    return out;
}

// Lists whatever the folder holds, markers and temporaries included, unlike generation_paths.
// Directory iteration has no fixed order, so the names are sorted before tests compare them.
std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// "YYYY-MM-DDTHH:MM:SS", then no fraction or one of 3, 6 or 9 digits, then "+00:00".
bool is_rfc3339_utc(std::string_view text) {
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
    // The 6 is the length of "+00:00". This check also keeps the indexing and the subtraction
    // below within the text.
    if (text.size() < shape.size() + 6 || !text.ends_with("+00:00")) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) return false;
    }
    // What lies between the seconds and the offset. "2026-01-02T03:04:05.123+00:00" has 29
    // characters, so 29 - 19 - 6 = 4 are taken: ".123".
    const auto fraction = text.substr(shape.size(), text.size() - shape.size() - 6);
    if (fraction.empty()) return true;
    // One character is the dot, and the text is not empty here, so this cannot wrap. ".5" counts
    // one digit and is refused.
    const std::size_t digits = fraction.size() - 1;
    return fraction[0] == '.' && (digits == 3 || digits == 6 || digits == 9) &&
           std::all_of(fraction.begin() + 1, fraction.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Writes one generation without a cancel flag. A failure is recorded with EXPECT, since ASSERT
// cannot be used in a function that returns a value; the empty path returned then makes later
// comparisons fail instead of dereferencing an error.
fs::path write(FsAutosaveStore& store, const fs::path& folder, std::string_view key, const project::Project& project,
               std::uint64_t retention) {
    auto written = store.write_generation(folder, key, project, retention, nullptr);
    EXPECT_TRUE(written.has_value()) << written.error();
    return written ? *written : fs::path();
}

// Reads through load_autosave, so it follows the marker and the fallback to older generations. On
// failure it records the error and returns an empty name.
std::string loaded_name(const fs::path& folder, std::string_view key) {
    const auto envelope = load_autosave(folder, key, {});
    EXPECT_TRUE(envelope.has_value()) << envelope.error();
    return envelope ? envelope->project.model.name : std::string();
}

TEST(AutosaveStore, LifecycleWithRetentionFive) {
    const ScratchFolder app;
    const auto folder = app / "autosave";
    FsAutosaveStore store;
    std::vector<fs::path> written;
    // Seven writes against a retention of five make pruning start at the sixth. Writes this close
    // together can share a millisecond, which is why names carry a counter as well.
    for (int i = 1; i <= 7; ++i) {
        std::string name = "v";
        name += std::to_string(i);
        written.push_back(write(store, folder, "p1", named(name), 5));
        const auto paths = generation_paths(folder, "p1");
        ASSERT_TRUE(paths.has_value());
        // For i = 3 three files are expected, for i = 6 still five: pruning has happened by the
        // time the write returns.
        EXPECT_EQ(paths->size(), std::min<std::size_t>(i, 5));
        EXPECT_EQ(paths->front(), written.back()) << "the newest generation comes first";
    }
    // The five newest survive, newest first.
    EXPECT_EQ(*generation_paths(folder, "p1"),
              (std::vector<fs::path>{written[6], written[5], written[4], written[3], written[2]}));
    EXPECT_EQ(loaded_name(folder, "p1"), "v7");

    auto listing = list_autosaves(folder);
    ASSERT_TRUE(listing.has_value());
    ASSERT_EQ(listing->size(), 1U);
    EXPECT_EQ((*listing)[0].project_id, "p1");
    EXPECT_EQ((*listing)[0].project_name, "v7");
    // The project gives one entry however many generations it has; the name and size come from the
    // newest, the count covers all five.
    EXPECT_EQ((*listing)[0].generation_count, 5U);
    EXPECT_EQ((*listing)[0].file_size_bytes, fs::file_size(written[6]));
    EXPECT_TRUE(is_rfc3339_utc((*listing)[0].saved_at_iso)) << (*listing)[0].saved_at_iso;

    // A clean close hides every generation without deleting it.
    ASSERT_TRUE(mark_clean_shutdown(folder, "p1").has_value());
    EXPECT_EQ(*list_autosaves(folder), std::vector<recovery::AutosaveEntry>{});
    const auto hidden = load_autosave(folder, "p1", {});
    ASSERT_FALSE(hidden.has_value());
    EXPECT_EQ(hidden.error(), "autosave not found for p1");
    // generation_paths does not look at the marker, so it still finds the files that loading and
    // listing hide.
    EXPECT_EQ(generation_paths(folder, "p1")->size(), 5U);

    // The next autosave removes the marker once it is written.
    write(store, folder, "p1", named("v8"), 5);
    EXPECT_FALSE(fs::exists(folder / "p1.clean"));
    listing = list_autosaves(folder);
    ASSERT_EQ(listing->size(), 1U);
    EXPECT_EQ((*listing)[0].project_name, "v8");

    ASSERT_TRUE(discard_autosave(folder, "p1").has_value());
    // The unfiltered list shows that discarding leaves neither a generation nor a marker or
    // temporary behind.
    EXPECT_EQ(files_in(folder), std::vector<std::string>{});
    EXPECT_EQ(*list_autosaves(folder), std::vector<recovery::AutosaveEntry>{});
}

// With retention 1 each write keeps exactly the file it wrote, whatever older
// files there were, the legacy file included.
TEST(AutosaveStore, RetentionOneKeepsTheNewGenerationOverALegacyFile) {
    const ScratchFolder app;
    const auto folder = app.path();
    write_document(folder / "p.korvanel.autosave", named("legacy"));
    // A millisecond value of 1000 lies in 1970, so whatever the store writes by the clock sorts as
    // newer.
    write_document(folder / "p.g1000-0.korvanel.autosave", named("old"));
    EXPECT_EQ(loaded_name(folder, "p"), "old") << "the legacy file counts as the oldest";

    FsAutosaveStore store;
    // Retention 0 acts like 1: the file just written survives. The second pass starts with the
    // file of the first, and the path comparison tells the two apart, as both are named "new".
    for (const std::uint64_t retention : {1, 0}) {
        const auto path = write(store, folder, "p", named("new"), retention);
        EXPECT_EQ(*generation_paths(folder, "p"), std::vector<fs::path>{path});
        EXPECT_EQ(loaded_name(folder, "p"), "new");
    }
}

TEST(AutosaveStore, LegacyFileIsPrunedFirst) {
    const ScratchFolder app;
    const auto folder = app.path();
    write_document(folder / "p.korvanel.autosave", named("legacy"));
    write_document(folder / "p.g1000-0.korvanel.autosave", named("a"));
    write_document(folder / "p.g1001-1.korvanel.autosave", named("b"));
    write_document(folder / "p.g1002-2.korvanel.autosave", named("c"));
    FsAutosaveStore store;
    // The write makes five files. Retention 2 keeps the new one and g1002-2, so the legacy file,
    // g1000-0 and g1001-1 go.
    const auto path = write(store, folder, "p", named("d"), 2);
    EXPECT_EQ(names(*generation_paths(folder, "p")),
              (std::vector<std::string>{path.filename().string(), "p.g1002-2.korvanel.autosave"}));
}

TEST(AutosaveStore, GenerationsOrderByMillisecondsThenCounterAsNumbers) {
    const ScratchFolder app;
    const auto folder = app.path();
    for (const char* name : {"k.korvanel.autosave", "k.g999-50.korvanel.autosave", "k.g1000-9.korvanel.autosave",
                             "k.g1000-10.korvanel.autosave", "k.g10000-0.korvanel.autosave"}) {
        // The content does not matter here, because generation_paths goes by names and does not
        // decode.
        write_text(folder / name, "{}");
    }
    // Compared as text, 999 would sort above 10000 and counter 9 above 10. As numbers,
    // milliseconds decide first, so 999-50 stays below 1000-9 despite its larger counter.
    EXPECT_EQ(names(*generation_paths(folder, "k")),
              (std::vector<std::string>{"k.g10000-0.korvanel.autosave", "k.g1000-10.korvanel.autosave",
                                        "k.g1000-9.korvanel.autosave", "k.g999-50.korvanel.autosave",
                                        "k.korvanel.autosave"}));
}

// Key "a" owns only files named exactly for it: never those of "a.g1", "ab"
// or temporary and marker files.
TEST(AutosaveStore, ProjectFilesMatchTheirWholeName) {
    const ScratchFolder app;
    const auto folder = app.path();
    write_document(folder / "a.g5-1.korvanel.autosave", named("a"));
    // The last ".g6-2" is the generation part, which leaves "a.g1" as the key; splitting at the
    // first ".g" would give this file to "a".
    write_document(folder / "a.g1.g6-2.korvanel.autosave", named("a.g1"));
    write_document(folder / "ab.g7-3.korvanel.autosave", named("ab"));
    // A temporary of a live process (this one): never a generation, never removed.
    const std::string writing = "a.g8-4.korvanel.autosave.tmp-" + daw::core::process_writer_mark(::getpid());
    write_text(folder / writing, "partial");
    write_text(folder / "a.gx-1.korvanel.autosave", "{}");
    write_text(folder / "a.g9-.korvanel.autosave", "{}");
    write_text(folder / "ab.clean", "clean");
    EXPECT_EQ(names(*generation_paths(folder, "a")), std::vector<std::string>{"a.g5-1.korvanel.autosave"});

    ::testing::internal::CaptureStderr();
    const auto listing = list_autosaves(folder);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(listing.has_value());
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& entry : *listing) listed.emplace_back(entry.project_id, entry.project_name);
    // "a.gx" and "a.g9-" are legacy names of their own keys, which do not
    // decode; "ab" is hidden by its clean marker, written after its generation.
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{{"a", "a"}, {"a.g1", "a.g1"}}));

    FsAutosaveStore store;
    // Retention 1 prunes a.g5-1 and the discard removes the file just written, so what remains
    // shows that neither step touched a file of another key.
    write(store, folder, "a", named("a2"), 1);
    ASSERT_TRUE(discard_autosave(folder, "a").has_value());
    EXPECT_EQ(files_in(folder), (std::vector<std::string>{"a.g1.g6-2.korvanel.autosave", writing,
                                                          "a.g9-.korvanel.autosave", "a.gx-1.korvanel.autosave",
                                                          "ab.clean", "ab.g7-3.korvanel.autosave"}));
}

// A killed autosave leaves its temporary. The project's next write removes
// its own (a writer that ended, or one without a process id from an earlier
// version over an hour old); start-up removes those of every project; a
// live writer's, a recent one without an id, and other files stay.
TEST(AutosaveStore, TemporariesOfKilledWritesAreRemovedByTheNextWriteAndAtStartUp) {
    const ScratchFolder app;
    const auto folder = app.path();
    const std::string ended_id = std::to_string(daw::testing::ended_process_id());
    const std::string ended = daw::core::process_writer_mark(daw::testing::ended_process_id());
    const std::string live = daw::core::process_writer_mark(::getpid());
    // The part after "@" marks the machine. Picking whichever constant differs from this machine's
    // mark keeps the file foreign wherever the test runs; a process id that has ended here says
    // nothing about a process there.
    const std::string elsewhere =
        ended_id + "@" + (daw::core::this_machine_mark() == "0123456789abcdef" ? "fedcba9876543210" : "0123456789abcdef");
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // One minute back, well within the hour for which a temporary without a process id is kept.
    const std::string recent = std::to_string(now_ms - 60'000);
    // These files are all created just now, so the second one can count as old only through the
    // 1001 in its name: age comes from the name, not from the file time.
    const std::vector<std::string> left = {
        "p.g1000-0.korvanel.autosave.tmp-" + ended,
        "p.g1001-1.korvanel.autosave.tmp",
        "p.g1005-6.korvanel.autosave.tmp-" + ended_id, // an earlier version's
    };
    const std::vector<std::string> left_by_other_projects = {
        "q.g1000-0.korvanel.autosave.tmp-" + ended,
        "q.g1001-1.korvanel.autosave.tmp",
    };
    // Near misses of the removable pattern as well: no generation part, an extra "x" after the
    // writer mark, and "bak" in place of "tmp".
    const std::vector<std::string> stay = {
        "p.g1002-2.korvanel.autosave.tmp-" + live,
        "p.g1006-7.korvanel.autosave.tmp-" + elsewhere, // another machine's writer
        "p.g" + recent + "-3.korvanel.autosave.tmp",
        "p.korvanel.autosave.tmp",
        "p.g1003-4.korvanel.autosave.tmp-" + ended + "x",
        "p.g1004-5.korvanel.autosave.bak-" + ended,
        "notes.tmp",
    };
    for (const auto* names : {&left, &left_by_other_projects, &stay}) {
        for (const auto& name : *names) write_text(folder / name, "partial");
    }
    FsAutosaveStore store;
    const fs::path written = write(store, folder, "p", named("p"), 5);
    // After the write, the temporaries in `left` are gone, while those of project "q" remain
    // because the write was for "p".
    std::vector<std::string> expected = stay;
    expected.insert(expected.end(), left_by_other_projects.begin(), left_by_other_projects.end());
    expected.push_back(written.filename().string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_in(folder), expected);

    // The sweep takes no key, so it now reaches the files of "q"; the finished generation of "p"
    // and the files in `stay` must come through it.
    remove_left_autosave_temporaries(folder);
    std::erase_if(expected, [&](const std::string& name) {
        return std::find(left_by_other_projects.begin(), left_by_other_projects.end(), name) !=
               left_by_other_projects.end();
    });
    EXPECT_EQ(files_in(folder), expected);
}

TEST(AutosaveStore, KeysThatLeaveTheFolderAreRefused) {
    const ScratchFolder app;
    const auto folder = app / "autosave";
    FsAutosaveStore store;
    // The last key needs an explicit length, since a string built from the literal alone would end
    // at the null character and become the valid key "a".
    for (const std::string& key : {std::string(), std::string("."), std::string(".."), std::string("../x"),
                                  std::string("a/b"), std::string("a\0b", 3)}) {
        std::string expected = "autosave project id `";
        expected += key;
        expected += "` is not a single file name";
        // The write gets a folder that does not exist yet, the other calls one that does. Their
        // refusal therefore comes from the key, not from a missing folder.
        EXPECT_EQ(store.write_generation(folder, key, named("x"), 5, nullptr).error(), expected);
        EXPECT_EQ(generation_paths(app.path(), key).error(), expected);
        EXPECT_EQ(load_autosave(app.path(), key, {}).error(), expected);
        EXPECT_EQ(discard_autosave(app.path(), key).error(), expected);
        EXPECT_EQ(mark_clean_shutdown(app.path(), key).error(), expected);
    }
    // A write normally creates its folder, so its absence shows that the key is checked before
    // anything is created.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(files_in(app.path()), std::vector<std::string>{});
}

// A failed encode changes nothing on disk: the marker of the last clean close
// stays, so older generations stay hidden.
TEST(AutosaveStore, FailedWriteKeepsTheCleanMarker) {
    const ScratchFolder app;
    const auto folder = app.path();
    FsAutosaveStore store;
    write(store, folder, "p", named("saved"), 5);
    ASSERT_TRUE(mark_clean_shutdown(folder, "p").has_value());

    auto unmigrated = named("bad");
    // Version 13 is one below the format that encode accepts, which makes the write fail before a
    // file is produced.
    unmigrated.extras.format_version = 13;
    const auto refused = store.write_generation(folder, "p", unmigrated, 5, nullptr);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "project must be migrated to format v14 before save (got v13)");
    EXPECT_TRUE(fs::exists(folder / "p.clean"));
    EXPECT_EQ(generation_paths(folder, "p")->size(), 1U);
    EXPECT_EQ(load_autosave(folder, "p", {}).error(), "autosave not found for p");
}

TEST(AutosaveStore, MarkerHidesOnlyGenerationsNotWrittenAfterIt) {
    const ScratchFolder app;
    const auto folder = app.path();
    write_document(folder / "p.g1000-0.korvanel.autosave", named("before"));
    write_document(folder / "p.g2000-1.korvanel.autosave", named("after"));
    write_text(folder / "p.clean", "clean");
    // File times are set relative to the marker's own, five seconds each way, so the result does
    // not depend on the clock resolution of the file system. The 1000 and 2000 in the names play
    // no part in hiding.
    const auto marked = fs::last_write_time(folder / "p.clean");
    fs::last_write_time(folder / "p.g1000-0.korvanel.autosave", marked - std::chrono::seconds(5));
    fs::last_write_time(folder / "p.g2000-1.korvanel.autosave", marked + std::chrono::seconds(5));
    EXPECT_EQ(loaded_name(folder, "p"), "after");
    fs::last_write_time(folder / "p.g2000-1.korvanel.autosave", marked);
    EXPECT_EQ(load_autosave(folder, "p", {}).error(), "autosave not found for p") << "equal times are not later";
    const auto listing = list_autosaves(folder);
    EXPECT_EQ(*listing, std::vector<recovery::AutosaveEntry>{});
}

TEST(AutosaveStore, UndecodableNewestGenerationFallsBackToTheNextOlder) {
    const ScratchFolder app;
    const auto folder = app.path();
    write_document(folder / "p.g1000-0.korvanel.autosave", named("good"));
    write_text(folder / "p.g2000-1.korvanel.autosave", "{not json");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(loaded_name(folder, "p"), "good");
    const auto listing = list_autosaves(folder);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // Checks the text up to the parser's own message, whose wording is not part of this test.
    EXPECT_NE(printed.find("[autosave] decode failed for " + (folder / "p.g2000-1.korvanel.autosave").string() + ": "),
              std::string::npos)
        << printed;
    ASSERT_EQ(listing->size(), 1U);
    EXPECT_EQ((*listing)[0].project_name, "good");
    // The count includes the generation that does not decode, although the name comes from the
    // older one.
    EXPECT_EQ((*listing)[0].generation_count, 2U);
}

TEST(AutosaveStore, MissingFolderListsEmptyAndFailsToDiscard) {
    const ScratchFolder app;
    // Listing a missing folder is a success with no entries, while discarding or marking in it
    // reports the system error.
    EXPECT_EQ(*list_autosaves(app / "none"), std::vector<recovery::AutosaveEntry>{});
    EXPECT_EQ(discard_autosave(app / "none", "p").error(), "No such file or directory (os error 2)");
    EXPECT_EQ(mark_clean_shutdown(app / "none", "p").error(), "No such file or directory (os error 2)");
}

TEST(AutosaveStore, ListingTellsWhetherTheProjectHoldsPlugins) {
    const ScratchFolder app;
    const auto folder = app.path();
    auto with_plugin = named("fx");
    project::TrackPlugin slot;
    slot.id = "s1";
    slot.identifier = daw::plugin_api::PluginIdentifier::vst3("/x/Verb.vst3", "C1");
    slot.bypassed = true; // bypassed slots count
    with_plugin.model.master_bus.effects.push_back(slot);
    FsAutosaveStore store;
    write(store, folder, "a", named("plain"), 5);
    write(store, folder, "b", with_plugin, 5);
    const auto listing = list_autosaves(folder);
    ASSERT_EQ(listing->size(), 2U);
    // The indexes rely on "a" being listed before "b", though "b" was written last.
    EXPECT_FALSE((*listing)[0].has_plugins);
    EXPECT_TRUE((*listing)[1].has_plugins);

    std::string json;
    auto writer = daw::core::json::JsonWriter::compact(json);
    // Compared byte for byte, so key names and their order are fixed. The time goes out as given:
    // ".5" stays one digit, a form that is_rfc3339_utc refuses.
    writer.value(recovery::AutosaveEntry{"b", "fx", "2026-01-02T03:04:05.5+00:00", 12, true, 3});
    EXPECT_EQ(json, R"({"projectId":"b","projectName":"fx","savedAtIso":"2026-01-02T03:04:05.5+00:00",)"
                    R"("fileSizeBytes":12,"hasPlugins":true,"generationCount":3})");
}

} // namespace
} // namespace korvanel::persistence
