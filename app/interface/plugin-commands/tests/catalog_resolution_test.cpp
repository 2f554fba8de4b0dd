// Resolution of a vanished bundle through the available list, and capability
// write-back to the list and the cache file.

#include "korvanel/plugin_commands/catalog_resolution.hpp"

#include "korvanel/plugin_catalog/plugin_cache.hpp"

#include "catalog_fixtures.hpp"

#include <gtest/gtest.h>

namespace korvanel::ui::plugin_commands {
namespace {

namespace fs = std::filesystem;
using daw::plugin_api::PluginCapabilities;
using daw::plugin_api::PluginIdentifier;
using daw::plugin_api::PluginInfo;
using plugin_catalog::testing::file_identity;
using plugin_catalog::testing::TempFolder;
using plugin_catalog::testing::write_text;

// Checks two uses of the cached plug-in list: finding a new path for a bundle that has vanished,
// and writing probed capabilities back to memory and to the cache file. This helper builds the
// list records, and each test fills a cache state with them, calls the function and compares the
// results. The write-back tests also save a cache file first, since the function updates the list
// and the file separately and one can change without the other.
PluginInfo listed(const std::string& path, const std::string& class_id, PluginCapabilities capabilities = {}) {
    PluginInfo info;
    info.identifier = PluginIdentifier::vst3(path, class_id);
    info.name = path;
    info.capabilities = capabilities;
    return info;
}

TEST(ResolveIdentifierWithCache, ReplacesAVanishedPathByTheFirstExistingCachedClass) {
    const TempFolder folder;
    const std::string first = (folder / "First.vst3").string();
    const std::string second = (folder / "Second.vst3").string();
    // Empty files are enough, because resolution asks only whether the path exists and does not
    // open the bundle.
    write_text(first, "");
    write_text(second, "");
    plugin_runtime::PluginCacheState cache;
    // The order carries the test. The first record has the right class but a missing path, the
    // second exists with another class, and the third matches when case is ignored. The fourth
    // would match too but comes later, so First.vst3 is the answer.
    cache.replace({listed("/gone/Also.vst3", "abcd"), listed(first, "OTHER"), listed(first, "AbCd"),
                   listed(second, "abcd")});

    struct Case {
        const char* what;
        PluginIdentifier given;
        PluginIdentifier answered;
        std::string printed;
    };
    // Only the vanished path with a known class is replaced, and the answer takes the cached
    // spelling "AbCd", not the "ABCD" that was asked for. In the other rows the identifier comes
    // back as given and nothing is printed.
    const Case cases[] = {
        {"an empty class id", PluginIdentifier::vst3("/gone/X.vst3", ""), PluginIdentifier::vst3("/gone/X.vst3", ""),
         ""},
        {"a path that exists", PluginIdentifier::vst3(second, "ABCD"), PluginIdentifier::vst3(second, "ABCD"), ""},
        {"a vanished path", PluginIdentifier::vst3("/gone/X.vst3", "ABCD"), PluginIdentifier::vst3(first, "AbCd"),
         "[plugin-load] resolved missing bundle path via classId: /gone/X.vst3 -> " + first + "\n"},
        {"no cached class of that id", PluginIdentifier::vst3("/gone/X.vst3", "abce"),
         PluginIdentifier::vst3("/gone/X.vst3", "abce"), ""},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(resolve_identifier_with_cache(c.given, cache), c.answered) << c.what;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.printed) << c.what;
    }
}

TEST(WriteBackProbedCapabilities, ChangesTheFirstExactRecordAndRewritesTheFileOnlyWhenItChanged) {
    const PluginCapabilities stored{.probed = true, .audio_input_buses = 1, .audio_output_buses = 1};
    const PluginCapabilities reported{.probed = true, .event_input_buses = 1, .audio_output_buses = 2};
    const TempFolder folder;
    const fs::path data = folder / "data";
    const fs::path cache_path = data / "plugin_cache.json";

    struct Case {
        const char* what;
        PluginIdentifier identifier;
        PluginCapabilities capabilities;
        bool memory_changed;
        bool file_changed;
    };
    // Capabilities not marked as probed are ignored even though their counts differ, and equal
    // ones cause no write. Unlike path resolution, the class id must match exactly here: "a" does
    // not find "A".
    const Case cases[] = {
        {"unprobed capabilities", PluginIdentifier::vst3("/a.vst3", "A"), {.audio_output_buses = 3}, false, false},
        {"equal to the stored ones", PluginIdentifier::vst3("/a.vst3", "A"), stored, false, false},
        {"new counts", PluginIdentifier::vst3("/a.vst3", "A"), reported, true, true},
        {"the class id in another case", PluginIdentifier::vst3("/a.vst3", "a"), reported, false, false},
    };
    for (const Case& c : cases) {
        plugin_runtime::PluginCacheState cache;
        // Two records share one identifier, which shows that the update stops at the first match.
        // The file saved below holds the same pair.
        cache.replace({listed("/a.vst3", "A", stored), listed("/a.vst3", "A")});
        plugin_catalog::PluginCacheFile file;
        file.entries.push_back({"/a.vst3", 1, 1, {listed("/a.vst3", "A", stored), listed("/a.vst3", "A")}, {}});
        ASSERT_TRUE(plugin_catalog::plugin_cache::save_atomic(cache_path, file).has_value());
        // The identity is taken after the save and before the call. Equal contents alone could not
        // show whether the file had been written again.
        const auto before = file_identity(cache_path);

        write_back_probed_capabilities(data, cache, c.identifier, c.capabilities);
        const auto list = cache.copy();
        EXPECT_EQ(list[0].capabilities, c.memory_changed ? c.capabilities : stored) << c.what;
        EXPECT_EQ(list[1].capabilities, PluginCapabilities{}) << c.what << ": only the first record";
        const auto saved = plugin_catalog::plugin_cache::load(cache_path);
        EXPECT_EQ(saved.entries[0].plugins[0].capabilities, c.file_changed ? c.capabilities : stored) << c.what;
        EXPECT_EQ(saved.entries[0].plugins[1].capabilities, PluginCapabilities{}) << c.what;
        if (!c.file_changed) {
            EXPECT_EQ(file_identity(cache_path), before) << c.what << ": the file was not rewritten";
        }
    }
}

TEST(WriteBackProbedCapabilities, AFailedSaveIsPrintedAndAMissingDataFolderEndsItSilently) {
    const PluginCapabilities reported{.probed = true, .audio_output_buses = 2};
    const TempFolder folder;
    const fs::path cache_path = folder / "plugin_cache.json";
    plugin_catalog::PluginCacheFile file;
    file.entries.push_back({"/a.vst3", 1, 1, {listed("/a.vst3", "A")}, {}});
    ASSERT_TRUE(plugin_catalog::plugin_cache::save_atomic(cache_path, file).has_value());
    // This must come after the save above, which needs the same temporary name.
    fs::create_directories(folder / "plugin_cache.json.tmp"); // the temporary file cannot be created

    plugin_runtime::PluginCacheState cache;
    cache.replace({listed("/a.vst3", "A")});
    ::testing::internal::CaptureStderr();
    write_back_probed_capabilities(folder.path(), cache, PluginIdentifier::vst3("/a.vst3", "A"), reported);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[plugin_cache] capability write-back failed: Is a directory (os error 21)\n");
    // The list in memory keeps the new capabilities although saving failed, so the two may differ
    // after such an error.
    EXPECT_EQ(cache.copy()[0].capabilities, reported);

    ::testing::internal::CaptureStderr();
    // Without a data folder there is no file to write, but the list is still updated: its record
    // goes from the earlier output count of 2 to probed with default counts.
    write_back_probed_capabilities(std::unexpected(std::string("no data folder")), cache,
                                   PluginIdentifier::vst3("/a.vst3", "A"), {.probed = true});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(cache.copy()[0].capabilities, PluginCapabilities{.probed = true});
}

} // namespace
} // namespace korvanel::ui::plugin_commands
