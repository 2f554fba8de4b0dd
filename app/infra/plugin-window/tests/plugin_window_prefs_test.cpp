// The saved window rectangles: what `get` answers for what was stored, the
// file as an independent JSON reader sees it, the files a store loads or
// refuses as a whole, and how the file is replaced.

#include "korvanel/plugin_window/plugin_window_prefs.hpp"

#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using korvanel::plugin_window::PluginWindowPrefs;
using korvanel::plugin_window::PluginWindowPrefsStore;

// Reads raw bytes, so line endings and the last character arrive exactly as stored. A path that
// cannot be opened gives an empty string rather than an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and a store
// opened next sees the complete bytes. Opening without append drops whatever the file held before.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Members initialise in declaration order, and `file` is built from `folder`, so `folder` has to
// stay first. GoogleTest builds a new fixture for each test, so no test finds another one's file.
struct PrefsTest : ::testing::Test {
    daw::testing::TemporaryFolder folder{"plugin-window-prefs"};
    fs::path file = folder.path() / "plugin_window_prefs.json";
};

TEST_F(PrefsTest, GetAnswersWhatWasStoredInsideTheValidRangesOnly) {
    PluginWindowPrefsStore store(file);
    struct Case {
        const char* id;
        PluginWindowPrefs stored;
        bool answered;
    };
    // The first two rows sit exactly on the limits: positions from -32000 to 32000 and sides from
    // 1 to 16383. Each later row moves a single value one step outside, such as 32001 or 16384, so
    // a refusal can only come from that value.
    const Case cases[] = {
        {"bounds", {-32000, 32000, 1, 16383}, true},
        {"other bounds", {32000, -32000, 16383, 1}, true},
        {"x beyond", {32001, 0, 100, 100}, false},
        {"y beyond", {0, -32001, 100, 100}, false},
        {"no width", {0, 0, 0, 100}, false},
        {"too high", {0, 0, 100, 16384}, false},
    };
    // Storing every case before reading the first also shows that a refused rectangle does not
    // disturb its neighbours.
    for (const Case& c : cases) store.set(c.id, c.stored);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(store.get(c.id), c.answered ? std::optional(c.stored) : std::nullopt);
    }
    EXPECT_EQ(store.get("never stored"), std::nullopt);
    // The second store opens the same path while the first is still alive, so `set` must have put
    // the entry in the file by the time it returned.
    EXPECT_EQ(PluginWindowPrefsStore(file).get("bounds"), std::optional(cases[0].stored)) << "read back at a restart";
}

TEST_F(PrefsTest, TheFileHoldsEveryInstanceWrittenPrettyWithoutAFinalLineEnd) {
    PluginWindowPrefsStore store(file);
    store.set("a#1", {10, -20, 640, 480});
    store.set("b", {0, 0, 800, 600});
    const std::string bytes = read_file(file);
    ASSERT_FALSE(bytes.empty());
    EXPECT_NE(bytes.back(), '\n');
    // `rfind` with position 0 can match only at the start, which makes this a prefix check:
    // `version` comes first, then `entries`, indented by two spaces.
    EXPECT_EQ(bytes.rfind("{\n  \"version\": 1,\n  \"entries\": {\n", 0), 0u) << bytes;
    // The search text fixes the order x, y, width, height as well as the indentation. A parser
    // would accept any order, so only the raw bytes can show this.
    EXPECT_NE(bytes.find("    \"a#1\": {\n      \"x\": 10,\n      \"y\": -20,\n      \"width\": 640,\n      \"height\": 480\n    }"),
              std::string::npos)
        << bytes;
    // `parse` throws on malformed text, which fails the test, so the checks below run only on a
    // complete document.
    const auto parsed = nlohmann::json::parse(bytes);
    EXPECT_EQ(parsed["version"], 1);
    EXPECT_EQ(parsed["entries"].size(), 2u);
    EXPECT_EQ(parsed["entries"]["b"]["width"], 800);
}

TEST_F(PrefsTest, AFileLoadsWholeOrNotAtAll) {
    // This entry is valid in each file that includes it, so it works as a probe: if `b` is
    // missing, the whole file was refused, and if only `a` is missing, just that rectangle was
    // ignored.
    const std::string valid_b = R"("b": {"x": 5, "y": 6, "width": 700, "height": 500})";
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<PluginWindowPrefs> a;
        bool b_loaded;
    };
    // The version must be present, but 7 loads as well as 1. A width of 0 hides only its own
    // entry, while 3000000000, above the 32-bit maximum of 2147483647, costs the whole file. A key
    // repeated with the same value is refused too.
    const Case cases[] = {
        {"plain", R"({"version": 1, "entries": {"a": {"x": 1, "y": 2, "width": 3, "height": 4}, )" + valid_b + "}}",
         PluginWindowPrefs{1, 2, 3, 4}, true},
        {"another version", R"({"version": 7, "entries": {)" + valid_b + "}}", std::nullopt, true},
        {"array form and unknown keys", R"({"version": 1, "extra": [], "entries": {"a": [1, 2, 3, 4], )" + valid_b + "}}",
         PluginWindowPrefs{1, 2, 3, 4}, true},
        {"a rectangle get ignores", R"({"version": 1, "entries": {"a": {"x": 1, "y": 2, "width": 0, "height": 4}, )" +
                                        valid_b + "}}",
         std::nullopt, true},
        {"no version", R"({"entries": {)" + valid_b + "}}", std::nullopt, false},
        {"no entries", R"({"version": 1})", std::nullopt, false},
        {"x beyond i32", R"({"version": 1, "entries": {"a": {"x": 3000000000, "y": 2, "width": 3, "height": 4}, )" +
                             valid_b + "}}",
         std::nullopt, false},
        {"repeated key", R"({"version": 1, "entries": {"a": {"x": 1, "x": 1, "y": 2, "width": 3, "height": 4}, )" +
                             valid_b + "}}",
         std::nullopt, false},
        {"not json", "plugin windows", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(file, c.bytes);
        // The file is read at construction, so each case needs its own store, opened after the
        // bytes are written.
        const PluginWindowPrefsStore store(file);
        EXPECT_EQ(store.get("a"), c.a);
        EXPECT_EQ(store.get("b").has_value(), c.b_loaded);
    }
}

TEST_F(PrefsTest, AFileCutShortOrTooLargeOrNotAFileGivesAnEmptyStore) {
    PluginWindowPrefsStore writer(file);
    writer.set("a", {1, 2, 300, 400});
    const std::string whole = read_file(file);
    // Half of the text lacks the closing braces, so it is no longer complete JSON.
    write_file(file, whole.substr(0, whole.size() / 2));
    EXPECT_EQ(PluginWindowPrefsStore(file).get("a"), std::nullopt);

    std::string large = whole;
    // The last byte is the closing brace, because the file has no final line end. Blanks inserted
    // before it leave the JSON valid, so at 3 MiB only the size can cause the refusal.
    large.insert(large.size() - 1, std::string(3 * 1024 * 1024, ' '));
    write_file(file, large);
    EXPECT_EQ(PluginWindowPrefsStore(file).get("a"), std::nullopt) << "a file above 2 MiB is refused";

    fs::remove(file);
    // The path now exists but cannot be read as a file, which is a different case from a missing
    // file.
    fs::create_directory(file);
    EXPECT_EQ(PluginWindowPrefsStore(file).get("a"), std::nullopt);
}

TEST_F(PrefsTest, AWidthZeroEntryLoadsAndALaterSetReplacesIt) {
    write_file(file, R"({"version": 1, "entries": {"a": {"x": 1, "y": 2, "width": 0, "height": 4}}})");
    PluginWindowPrefsStore store(file);
    EXPECT_EQ(store.get("a"), std::nullopt);
    // The loaded entry is hidden from `get` yet must not block its id: a valid rectangle stored
    // under the same id is answered at once.
    store.set("a", {1, 2, 30, 4});
    EXPECT_EQ(store.get("a"), (PluginWindowPrefs{1, 2, 30, 4}));
}

// Stored without waiting: in memory at once, in the file at the latest when
// the store goes, newest value last, whichever writes came between.
TEST_F(PrefsTest, RectanglesStoredWithoutWaitingReachTheFileByTheTimeTheStoreGoes) {
    {
        // The inner block ends the store's life before the file is read again, since queued writes
        // are only certain to be there after that.
        PluginWindowPrefsStore store(file);
        store.set("kept", {5, 6, 70, 80});
        // The width doubles as a sequence number, so reading 50 back proves that the newest value
        // won over the 49 before it.
        for (std::uint32_t width = 1; width <= 50; ++width) store.set_without_waiting("a", {1, 2, width, 4});
        EXPECT_EQ(store.get("a"), (PluginWindowPrefs{1, 2, 50, 4}));
    }
    PluginWindowPrefsStore reread(file);
    EXPECT_EQ(reread.get("a"), (PluginWindowPrefs{1, 2, 50, 4}));
    EXPECT_EQ(reread.get("kept"), (PluginWindowPrefs{5, 6, 70, 80}));
}

// A file written in place would be lost to a crash halfway; the store writes
// a new file and renames it, so another name for the old file keeps it whole.
TEST_F(PrefsTest, TheFileIsReplacedNeverRewrittenInPlace) {
    PluginWindowPrefsStore store(file);
    store.set("a", {1, 2, 300, 400});
    const std::string first = read_file(file);
    const fs::path old_name = folder.path() / "old.json";
    // A hard link names the same file data as `file`. Writing in place would show through both
    // names, while a rename moves only `file` to new data and leaves `old_name` with the first
    // version.
    ASSERT_EQ(::link(file.c_str(), old_name.c_str()), 0);
    store.set("b", {5, 6, 700, 500});
    EXPECT_EQ(read_file(old_name), first);
    EXPECT_NE(read_file(file), first);
    EXPECT_FALSE(fs::exists(folder.path() / "plugin_window_prefs.json.tmp"));
}

TEST_F(PrefsTest, CreatingNeedsADataFolderAndWritingMakesItWhenMissing) {
    // `create` takes the folder as an expected value, so a failed lookup is passed straight in and
    // comes back with the prefix "app_data_dir: ".
    const auto refused = PluginWindowPrefsStore::create(std::unexpected(std::string("no home folder")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "app_data_dir: no home folder");

    const fs::path data = folder.path() / "data" / "korvanel";
    const auto store = PluginWindowPrefsStore::create(data);
    ASSERT_TRUE(store);
    EXPECT_EQ((*store)->file(), data / "plugin_window_prefs.json");
    EXPECT_FALSE(fs::exists(data)) << "creating writes nothing";
    (*store)->set("a", {1, 2, 3, 4});
    EXPECT_TRUE(fs::is_regular_file(data / "plugin_window_prefs.json"));

    ::testing::internal::CaptureStderr();
    // Where `create` returns an error, this start function returns null and reports on stderr,
    // which is why the output is captured around the call.
    EXPECT_EQ(korvanel::plugin_window::start_plugin_window_prefs(std::unexpected(std::string("no home folder"))), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[plugin_window_prefs] init failed: app_data_dir: no home folder\n");
    const auto started = korvanel::plugin_window::start_plugin_window_prefs(data);
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->get("a"), (PluginWindowPrefs{1, 2, 3, 4})) << "loaded at start-up";
}

TEST_F(PrefsTest, AFailedWriteKeepsTheRectangleInMemory) {
    // A regular file in the place of the parent folder makes creating that folder fail whatever
    // rights the test runs with, which removing write permission would not do for root.
    write_file(folder.path() / "plain", "a file where the folder should be");
    PluginWindowPrefsStore store(folder.path() / "plain" / "plugin_window_prefs.json");
    store.set("a", {1, 2, 3, 4});
    EXPECT_EQ(store.get("a"), (PluginWindowPrefs{1, 2, 3, 4}));
}

} // namespace
