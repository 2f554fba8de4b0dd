// Relocation against probe children of the built `korvanel`: the three
// structured errors (and that they change nothing), the catalogue and the
// cache file after a success, a cache file that cannot be written, and the
// refusal to block the main thread.

#include "korvanel/plugin_commands/plugin_relocate.hpp"

#include "korvanel/plugin_catalog/bundle_signature.hpp"
#include "korvanel/plugin_catalog/plugin_cache.hpp"

#include "catalog_command_fixture.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/plugin_api/plugin_json.hpp"

namespace korvanel::ui::plugin_commands {
namespace {

using daw::plugin_api::PluginIdentifier;
using daw::plugin_api::PluginInfo;
using testing::copy_bundle;

// The class id doubles as the name and all other fields keep their defaults, so two calls with the
// same arguments compare equal. The tests rely on that to recognise untouched entries.
PluginInfo listed_plugin(const std::string& path, const std::string& class_id) {
    PluginInfo info;
    info.identifier = PluginIdentifier::vst3(path, class_id);
    info.name = class_id;
    return info;
}

// Upper case becomes lower case and the other way round.
std::string swapped_case(std::string text) {
    // Only ASCII letters change: "AB12cd" becomes "ab12CD". Text without letters comes back as it
    // was, so a caller that needs a different spelling has to check for one.
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Runs the command against real probe processes with a cache in memory and a cache file below the
// test's folder. Tests fill the cache, relocate, then compare the result, the memory and the file.
struct Relocate : testing::CatalogCommandTest {
    std::expected<PluginRelocateSuccess, PluginRelocateError> relocate(const std::string& new_path,
                                                                       const std::string& expected) {
        // The input goes through JSON, as an argument of the command would, so its field names are
        // exercised too. Serialising the two variable texts adds their quotes and escapes.
        const auto input = json::read<PluginRelocateInput>(
            *json::parse(R"({"trackId": "t1", "slotLabel": "Insert 1", "newPath": )" +
                         json::to_compact_json(new_path) + R"(, "expectedClassId": )" + json::to_compact_json(expected) +
                         "}"),
            json::ReadContext{json::ReadMode::argument});
        // An ASSERT would not compile here, because it returns without a value and this function
        // has to return one.
        EXPECT_TRUE(input.has_value());
        return plugin_relocate(context_, *cache_state_, *main_thread_, *input);
    }
    // The classes of a bundle as a probe reports them.
    std::vector<PluginInfo> classes_of(const std::filesystem::path& bundle) {
        auto probed = plugin_catalog::scan_bundle_isolated(bundle, nullptr, context_.probe);
        EXPECT_TRUE(probed.has_value());
        // A failed probe yields an empty list after the recorded failure, so callers check for
        // content before they index into it.
        return probed.value_or(std::vector<PluginInfo>{});
    }
};

TEST_F(Relocate, EachFailureIsOneStructuredErrorAndChangesNothing) {
    const auto crash = copy_bundle("Crash", folder_ / "elsewhere");
    const auto gain = copy_bundle("Gain", folder_ / "elsewhere");
    const std::vector<std::string> gain_ids = [&] {
        std::vector<std::string> ids;
        for (const auto& info : classes_of(gain)) ids.push_back(info.identifier.class_id);
        return ids;
    }();
    ASSERT_FALSE(gain_ids.empty());
    // The cached plug-in has the very class id that is asked for below, so a failure that still
    // replaced entries would be visible at the end.
    cache_state_->replace({listed_plugin("/old/Gain.vst3", gain_ids[0])});
    // Read after classes_of(), which runs a probe of its own.
    const int probes_before = probes_.count();

    const auto missing = relocate((folder_ / "nothing.vst3").string(), gain_ids[0]);
    ASSERT_FALSE(missing.has_value());
    // The path is pasted in without escaping, so the expected text holds only for folders whose
    // names need no JSON escapes. Keys are expected in alphabetical order.
    EXPECT_EQ(json::to_compact_json(missing.error()),
              R"({"path":")" + (folder_ / "nothing.vst3").string() + R"(","type":"notFound"})");
    EXPECT_EQ(probes_.count(), probes_before) << "no probe for a path with nothing there";

    const auto failed = relocate(crash.string(), gain_ids[0]);
    ASSERT_FALSE(failed.has_value());
    // std::get throws when another kind of error is held, which fails the test before the reason
    // is read.
    const auto& scan_failed = std::get<PluginRelocateError::ScanFailed>(failed.error().value);
    EXPECT_TRUE(scan_failed.reason.starts_with("audio io error: [plugin-scan-probe:")) << scan_failed.reason;
    EXPECT_EQ(json::to_compact_json(failed.error()), R"({"path":")" + crash.string() + R"(","reason":)" +
                                                         json::to_compact_json(scan_failed.reason) +
                                                         R"(,"type":"scanFailed"})");

    // The bundle is readable but lacks the class. The error lists every class id found, in the
    // probe's order, so the list from the earlier probe can be compared directly.
    const auto other = relocate(gain.string(), "0123456789ABCDEF0123456789ABCDEF");
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(json::to_compact_json(other.error()), R"({"expected":"0123456789ABCDEF0123456789ABCDEF","foundClassIds":)" +
                                                        json::to_compact_json(gain_ids) + R"(,"path":")" +
                                                        gain.string() + R"(","type":"classIdMismatch"})");

    // A bundle that probes well but offers no classes counts as a mismatch with an empty list, not
    // as a failed scan.
    const auto empty = relocate(NO_CLASSES_BUNDLE, "abc");
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(json::to_compact_json(empty.error()), R"({"expected":"abc","foundClassIds":[],"path":")" +
                                                        std::string(NO_CLASSES_BUNDLE) + R"(","type":"classIdMismatch"})");

    EXPECT_EQ(cache_state_->copy(), (std::vector<PluginInfo>{listed_plugin("/old/Gain.vst3", gain_ids[0])}));
    // No cache file existed before, so its absence shows that no failure path wrote one.
    EXPECT_FALSE(std::filesystem::exists(cache_path()));
}

TEST_F(Relocate, TheMatchedClassReplacesEveryBundleThatOfferedItInMemoryAndInTheFile) {
    const auto catalog = copy_bundle("Catalog", folder_ / "new place");
    const std::vector<PluginInfo> probed = classes_of(catalog);
    // Two classes are needed to tell the two stores apart: memory receives only the matched class,
    // while the file's entry lists all of the bundle's classes.
    ASSERT_GE(probed.size(), 2u);
    const std::string class_id = probed[0].identifier.class_id;
    const std::string other_case = swapped_case(class_id);
    ASSERT_NE(other_case, class_id);

    // The class is listed twice under different paths, once in each letter case. Both must go,
    // which shows that class ids are compared without regard to case.
    cache_state_->replace({listed_plugin("/old/Catalog.vst3", class_id), listed_plugin("/keep/Other.vst3", "OTHER"),
                           listed_plugin("/older/Catalog.vst3", other_case)});
    plugin_catalog::PluginCacheFile file;
    file.scanned_at_iso = "2026-01-31T12:00:00+00:00";
    // The first entry also offers "X", which goes with it, because the file is pruned by whole
    // bundles. The third has no classes, so it can match nothing and must stay.
    file.entries = {
        {"/old/Catalog.vst3", 1, 1, {listed_plugin("/old/Catalog.vst3", class_id), listed_plugin("/old/Catalog.vst3", "X")}, {}},
        {"/keep/Other.vst3", 2, 2, {listed_plugin("/keep/Other.vst3", "OTHER")}, std::nullopt},
        {"/failed/Catalog.vst3", 3, 3, {}, "a stored failure"},
        {"/older/Catalog.vst3", 4, 4, {listed_plugin("/older/Catalog.vst3", other_case)}, std::nullopt},
    };
    ASSERT_TRUE(plugin_catalog::plugin_cache::save_atomic(cache_path(), file).has_value());

    // Asks with the swapped spelling, while the result must carry the spelling the probe reported.
    const auto moved = relocate(catalog.string(), other_case);
    ASSERT_TRUE(moved.has_value()) << json::to_compact_json(moved.error());
    EXPECT_EQ(moved->plugin_info, probed[0]) << "the probe's letter case";
    EXPECT_EQ(json::to_compact_json(*moved), R"({"newIdentifier":)" + json::to_compact_json(probed[0].identifier) +
                                                 R"(,"pluginInfo":)" + json::to_compact_json(probed[0]) + "}");

    // Unrelated entries keep their place and the relocated class is appended after them.
    EXPECT_EQ(cache_state_->copy(), (std::vector<PluginInfo>{listed_plugin("/keep/Other.vst3", "OTHER"), probed[0]}));
    const auto saved = plugin_catalog::plugin_cache::load(cache_path());
    // Four entries lose the two that offered the class and gain the new bundle, which makes three.
    ASSERT_EQ(saved.entries.size(), 3u);
    EXPECT_EQ(saved.entries[0], file.entries[1]);
    EXPECT_EQ(saved.entries[1], file.entries[2]) << "entries without classes stay";
    const auto signature = plugin_catalog::bundle_signature(catalog);
    ASSERT_TRUE(signature.has_value());
    // The new entry carries the bundle's current time and size, computed here from the same copy,
    // and no stored error.
    EXPECT_EQ(saved.entries[2], (plugin_catalog::PluginCacheBundleEntry{catalog.string(), signature->mtime_ms,
                                                                        signature->size_bytes, probed, std::nullopt}));
    // Relocating one bundle is not a full scan, so the time of the last scan must not move.
    EXPECT_EQ(saved.scanned_at_iso, file.scanned_at_iso);
}

TEST_F(Relocate, ACacheFileThatCannotBeWrittenIsReportedAndTheRelocationStillSucceeds) {
    const auto gain = copy_bundle("Gain", folder_ / "new place");
    const std::string class_id = classes_of(gain).at(0).identifier.class_id;
    // With a plain file in the folder's place, the cache path below it cannot be created. The
    // system reports ENOTDIR, number 20 on Linux and macOS.
    testing::write_text(folder_ / "data", "a file where the data folder should be");
    ::testing::internal::CaptureStderr();
    const auto moved = relocate(gain.string(), class_id);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[plugin_relocate] cache update failed (relocate itself succeeded): Not a directory (os error 20)\n");
    ASSERT_TRUE(moved.has_value());
    // The catalogue in memory is updated even though the file could not be written, so the two
    // differ from here on.
    EXPECT_EQ(cache_state_->copy().size(), 1u);

    // The second way to fail: no data folder is known at all. The stored reason is printed
    // unchanged after the same prefix.
    context_.data_dir = std::unexpected(std::string("no data folder"));
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(relocate(gain.string(), class_id).has_value());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[plugin_relocate] cache update failed (relocate itself succeeded): no data folder\n");
}

TEST_F(Relocate, ReadsItsFourRequiredTexts) {
    const auto read = [](const std::string& text) {
        return json::read<PluginRelocateInput>(*json::parse(text), json::ReadContext{json::ReadMode::argument});
    };
    EXPECT_EQ(read(R"({"trackId": "t", "slotLabel": "s", "newPath": "/p", "expectedClassId": "c"})"),
              (PluginRelocateInput{"t", "s", "/p", "c"}));
    // Leaves out the last field only, and the message has to name it.
    EXPECT_EQ(read(R"({"trackId": "t", "slotLabel": "s", "newPath": "/p"})").error().message,
              "missing field `expectedClassId`");
}

TEST(RelocateOnTheMainThread, StopsTheProcess) {
    const daw::audio_api::testing::ManualMainThreadDispatcher main_thread; // this thread is its main thread
    plugin_runtime::PluginCacheState cache;
    // The death test runs the call in a child process, so the stop does not end the test run. The
    // message must match as well, so dying for another reason, such as the empty context, would
    // not pass.
    EXPECT_DEATH((void)plugin_relocate({}, cache, main_thread, {"t", "s", "/p", "c"}),
                 "plugin_relocate called on the main thread");
}

} // namespace
} // namespace korvanel::ui::plugin_commands
