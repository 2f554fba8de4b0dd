// The cache file: its exact bytes, what reading takes and refuses, loading
// with its diagnostic lines and size limit, crash-safe saving, and the two
// operations on a loaded file.

#include "korvanel/plugin_catalog/plugin_cache.hpp"

#include "catalog_fixtures.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/plugin_api/plugin_json.hpp"
#include "daw/testing/fifo_in_place.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace korvanel::plugin_catalog {
namespace {

using daw::plugin_api::PluginCapabilities;
using daw::plugin_api::PluginIdentifier;
using daw::plugin_api::PluginInfo;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// Vendor, version and category are fixed to the values in kTwoEntryText; a change here has to be
// made there too.
PluginInfo plugin(std::string path, std::string class_id, std::string name, PluginCapabilities capabilities = {}) {
    return {PluginIdentifier::vst3(std::move(path), std::move(class_id)), std::move(name), "V", "1.0", "Fx", false,
            capabilities};
}

// One entry with a probed plug-in and one that holds only an error. It must match kTwoEntryText
// field by field, and several tests rely on the order: entry 0 is Gain, entry 1 is Crash.
PluginCacheFile two_entry_cache() {
    PluginCacheFile file;
    file.scanned_at_iso = "2026-01-31T12:00:00.250+00:00";
    file.entries.push_back({"/p/Gain.vst3", 1769860800250, 4096,
                            {plugin("/p/Gain.vst3", "ABCD", "Gain", {.probed = true, .audio_input_buses = 1,
                                                                     .audio_output_buses = 1})},
                            std::nullopt});
    file.entries.push_back({"/p/Crash.vst3", 0, 0, {}, "boom"});
    return file;
}

// The exact saved form: two spaces of indent, fixed key order and no final line end. A missing
// error is written as null, an empty plug-in list as [], while capabilities at their default, such
// as the ara flag or the event inputs, are left out.
constexpr const char* kTwoEntryText = R"({
  "version": 4,
  "scannedAtIso": "2026-01-31T12:00:00.250+00:00",
  "entries": [
    {
      "path": "/p/Gain.vst3",
      "mtimeMs": 1769860800250,
      "sizeBytes": 4096,
      "plugins": [
        {
          "identifier": {
            "format": "vst3",
            "path": "/p/Gain.vst3",
            "classId": "ABCD"
          },
          "name": "Gain",
          "vendor": "V",
          "version": "1.0",
          "category": "Fx",
          "isInstrument": false,
          "capabilities": {
            "probed": true,
            "audioInputBuses": 1,
            "audioOutputBuses": 1
          }
        }
      ],
      "error": null
    },
    {
      "path": "/p/Crash.vst3",
      "mtimeMs": 0,
      "sizeBytes": 0,
      "plugins": [],
      "error": "boom"
    }
  ]
})";

// What loading `text` gives and prints.
std::pair<PluginCacheFile, std::string> load_text(const TempFolder& folder, const std::string& text) {
    const auto path = folder / "plugin_cache.json";
    write_text(path, text);
    ::testing::internal::CaptureStderr();
    // Only the load runs between the start and the end of the capture, so the text returned is
    // what loading itself printed.
    PluginCacheFile file = plugin_cache::load(path);
    return {std::move(file), ::testing::internal::GetCapturedStderr()};
}

TEST(PluginCacheFile, SavesTheExactBytesAndLoadsThemBack) {
    const TempFolder folder;
    const auto path = folder / "data" / "nested" / "plugin_cache.json";
    // Neither "data" nor "nested" exists, so saving has to create the whole chain of folders.
    ASSERT_TRUE(plugin_cache::save_atomic(path, two_entry_cache()).has_value());
    // Compared as text, since a round trip alone would not notice a changed layout or key name
    // that the reader accepts as well.
    EXPECT_EQ(read_text(path), kTwoEntryText);
    EXPECT_FALSE(std::filesystem::exists(folder / "data" / "nested" / "plugin_cache.json.tmp"));
    EXPECT_EQ(plugin_cache::load(path), two_entry_cache());
}

TEST(PluginCacheFile, AnIndependentReaderSeesTheTablesKeysInOrder) {
    const TempFolder folder;
    const auto path = folder / "plugin_cache.json";
    ASSERT_TRUE(plugin_cache::save_atomic(path, two_entry_cache()).has_value());
    // The hook turns each JSON object into a list of key and value pairs, which keeps the order in
    // the file. So d[2][1] is the entries list, d[2][1][0] the first entry, and d[2][1][1][4][1]
    // the value of the second entry's fifth key, its error "boom".
    const std::string script =
        "import json,sys; d=json.load(open(sys.argv[1]), object_pairs_hook=lambda p: p);"
        "print([k for k,_ in d], [k for k,_ in d[2][1][0]], d[2][1][1][4][1])";
    // The shell gets the script in single quotes, so the script itself must not contain one.
    const std::string command = "/usr/bin/python3 -c '" + script + "' " + path.string();
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512] = {};
    // The script prints a single line, so one read takes the whole output; a script that fails
    // prints nothing here and ends the test.
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    ::pclose(pipe);
    EXPECT_STREQ(line, "['version', 'scannedAtIso', 'entries'] ['path', 'mtimeMs', 'sizeBytes', 'plugins', 'error'] "
                       "boom\n");
}

TEST(PluginCacheFile, LoadingTakesWhatTheTablesAllowAndResetsOnAnythingElse) {
    const std::string parse_failed = "[plugin_cache] parse failed for ";
    struct Case {
        const char* what;
        std::string text;
        std::size_t entries;
        std::string printed_start; // "" when nothing may be printed
        // Left empty by the cases that print nothing and so never compare it.
        std::string printed_end = {};
    };
    // A single bad entry resets the whole file: the case without sizeBytes also has a valid
    // /b.vst3, yet no entry is left. Unknown keys are passed over, but a repeated known key is
    // refused and neither value is taken.
    const Case cases[] = {
        {"only the version", R"({"version": 4})", 0, ""},
        {"an entry with only the three required keys",
         R"({"version": 4, "entries": [{"path": "/a.vst3", "mtimeMs": 1, "sizeBytes": 2}]})", 1, ""},
        {"an explicit null error and unknown keys", R"({"version": 4, "future": [1], "entries": [{"path": "/a.vst3",
         "mtimeMs": 1, "sizeBytes": 2, "error": null, "extra": true}]})", 1, ""},
        {"version 3", R"({"version": 3, "entries": []})", 0, "[plugin_cache] version mismatch, resetting cache: ",
         "plugin_cache.json\n"},
        {"no version", R"({"entries": []})", 0, parse_failed, ": missing field `version` — resetting\n"},
        {"an entry without sizeBytes",
         R"({"version": 4, "entries": [{"path": "/a.vst3", "mtimeMs": 1}, {"path": "/b.vst3", "mtimeMs": 1, "sizeBytes": 2}]})",
         0, parse_failed, ": missing field `sizeBytes` — resetting\n"},
        {"an entry without path", R"({"version": 4, "entries": [{"mtimeMs": 1, "sizeBytes": 2}]})", 0, parse_failed,
         ": missing field `path` — resetting\n"},
        {"a repeated key in an entry",
         R"({"version": 4, "entries": [{"path": "/a.vst3", "path": "/b.vst3", "mtimeMs": 1, "sizeBytes": 2}]})", 0,
         parse_failed, ": duplicate field `path` — resetting\n"},
        {"a negative mtime", R"({"version": 4, "entries": [{"path": "/a.vst3", "mtimeMs": -1, "sizeBytes": 2}]})", 0,
         parse_failed, "— resetting\n"},
        {"text after the document", R"({"version": 4} x)", 0, parse_failed, "— resetting\n"},
        {"an empty file", "", 0, parse_failed, "— resetting\n"},
    };
    const TempFolder folder;
    for (const Case& c : cases) {
        const auto [file, printed] = load_text(folder, c.text);
        // Holds after a reset as well: a file of version 3 comes back as an empty one of the
        // current version, ready to be filled and saved.
        EXPECT_EQ(file.version, kPluginCacheVersion) << c.what;
        EXPECT_EQ(file.entries.size(), c.entries) << c.what;
        if (c.printed_start.empty()) {
            EXPECT_EQ(printed, "") << c.what;
        } else {
            // Only start and end are compared, because the temporary folder's path stands between
            // them, and for some cases the parser's own words too.
            EXPECT_TRUE(printed.starts_with(c.printed_start) && printed.ends_with(c.printed_end)) << c.what << ": "
                                                                                                   << printed;
        }
    }
    // Defaults of the keys that may be missing.
    const auto [file, printed] =
        load_text(folder, R"({"version": 4, "entries": [{"path": "/a.vst3", "mtimeMs": 1, "sizeBytes": 2}]})");
    // An absent scan time reads as an empty string, absent plug-ins as an empty list, and an
    // absent error as no error, just like an explicit null.
    EXPECT_EQ(file.scanned_at_iso, "");
    EXPECT_TRUE(file.entries[0].plugins.empty());
    EXPECT_EQ(file.entries[0].error, std::nullopt);
}

TEST(PluginCacheFile, FilesItCannotReadLoadAsEmptyWithoutAWordAndAnOversizedOneIsNeverRead) {
    const TempFolder folder;
    std::filesystem::create_directories(folder / "a folder");
    const daw::testing::FifoInPlace fifo(folder / "plugin_cache.json");
    // Three things that cannot be read as a file: nothing at all, a folder, and a FIFO, on which a
    // plain blocking open would wait for a writer.
    for (const auto& path : {folder / "missing.json", folder / "a folder", fifo.path()}) {
        ::testing::internal::CaptureStderr();
        PluginCacheFile loaded;
        // The load runs inside ends_promptly so that waiting on the FIFO shows as a failed check
        // and does not hang the test run.
        EXPECT_TRUE(fifo.ends_promptly([&] { loaded = plugin_cache::load(path); })) << path;
        EXPECT_EQ(loaded, PluginCacheFile{});
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }

    // One byte over the limit, and not JSON at all: refused by its size.
    const auto large = folder / "large.json";
    // The comma expression first creates the file and then passes its path on. resize_file extends
    // it to 32 MiB and one byte, 33,554,433, without the test having to build that much text.
    std::filesystem::resize_file((write_text(large, ""), large), plugin_cache::kMaxFileBytes + 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(plugin_cache::load(large), PluginCacheFile{});
    // The size appears in the message in place of a parser error, which shows that the limit was
    // applied before any parsing.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[plugin_cache] parse failed for " + large.string() + ": file too large (33554433 bytes) — resetting\n");
}

TEST(PluginCacheFile, ASaveThatCannotCreateItsFolderAnswersTheSystemErrorAndTouchesNothing) {
    const TempFolder folder;
    // A regular file stands where a folder is needed, so creating "data" below it fails with
    // ENOTDIR, number 20 on Linux.
    write_text(folder / "file", "x");
    const auto saved = plugin_cache::save_atomic(folder / "file" / "data" / "plugin_cache.json", two_entry_cache());
    ASSERT_FALSE(saved.has_value());
    // The error is the system's text with its number in brackets; the wording is part of what is
    // checked.
    EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
    EXPECT_EQ(read_text(folder / "file"), "x");
}

TEST(PluginCacheFile, FlattensEveryEntrysClassesInOrderErrorsIncluded) {
    PluginCacheFile file = two_entry_cache();
    // Gives the entry that has an error a plug-in as well: flattening goes by the lists alone and
    // does not skip entries with an error.
    file.entries[1].plugins.push_back(plugin("/p/Crash.vst3", "C1", "Left over"));
    file.entries.push_back({"/p/Two.vst3", 1, 1, {plugin("/p/Two.vst3", "T1", "One"), plugin("/p/Two.vst3", "T2", "Two")},
                            std::nullopt});
    std::vector<std::string> names;
    // Taken as a copy first, because the call on the moved file below may empty its entries.
    const auto copied = file.flatten_plugins();
    for (const auto& info : copied) names.push_back(info.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Gain", "Left over", "One", "Two"}));
    EXPECT_EQ(std::move(file).flatten_plugins(), copied) << "moved out of a file no longer needed";
}

TEST(PluginCacheFile, CapabilityWriteBackChangesTheFirstExactMatchOnlyWhenItDiffers) {
    const PluginCapabilities stored{.probed = true, .audio_input_buses = 1, .audio_output_buses = 1};
    // Has no audio inputs although the stored value has one. After the write the stored
    // capabilities must equal these, with 0 inputs, so they are replaced as a whole and not
    // merged.
    const PluginCapabilities other{.probed = true, .event_input_buses = 1, .audio_output_buses = 2};
    struct Case {
        const char* what;
        PluginIdentifier identifier;
        PluginCapabilities given;
        bool changed;
    };
    // The first case differs from the stored counts but is not marked as probed, so it must not
    // overwrite probed data. Paths and class ids are compared exactly: "abcd" does not find
    // "ABCD".
    const Case cases[] = {
        {"unprobed capabilities", PluginIdentifier::vst3("/p/Gain.vst3", "ABCD"), {.audio_output_buses = 2}, false},
        {"equal to the stored probed ones", PluginIdentifier::vst3("/p/Gain.vst3", "ABCD"), stored, false},
        {"different counts", PluginIdentifier::vst3("/p/Gain.vst3", "ABCD"), other, true},
        {"the ara flag alone", PluginIdentifier::vst3("/p/Gain.vst3", "ABCD"),
         {.ara = true, .probed = true, .audio_input_buses = 1, .audio_output_buses = 1}, true},
        {"class id in another letter case", PluginIdentifier::vst3("/p/Gain.vst3", "abcd"), other, false},
        {"another path", PluginIdentifier::vst3("/q/Gain.vst3", "ABCD"), other, false},
    };
    for (const Case& c : cases) {
        // A fresh file for each case, since a successful write-back changes it.
        PluginCacheFile file = two_entry_cache();
        // A second entry with the same path and class id, still at default capabilities. It has to
        // stay that way in each case, which shows that the search ends at the first match.
        file.entries.push_back({"/p/Gain.vst3", 2, 2, {plugin("/p/Gain.vst3", "ABCD", "Second")}, std::nullopt});
        EXPECT_EQ(file.apply_probed_capabilities(c.identifier, c.given), c.changed) << c.what;
        // The return value and the stored data have to agree: false means that the old
        // capabilities are still in place.
        EXPECT_EQ(file.entries[0].plugins[0].capabilities, c.changed ? c.given : stored) << c.what;
        EXPECT_EQ(file.entries[2].plugins[0].capabilities, PluginCapabilities{}) << c.what << ": only the first match";
    }
}

TEST(PluginCacheFile, PathOfTheCacheInTheDataFolderOrTheLookupsError) {
    EXPECT_EQ(cache_file_path(std::filesystem::path("/data/korvanel")), std::filesystem::path("/data/korvanel/plugin_cache.json"));
    // A failed lookup of the data folder goes through unchanged: the caller gets the lookup's own
    // text and no path is built.
    const std::expected<std::filesystem::path, std::string> missing = std::unexpected(std::string("no data folder"));
    EXPECT_EQ(cache_file_path(missing).error(), "no data folder");
}

} // namespace
} // namespace korvanel::plugin_catalog
