/*
 * Loads real test bundles and checks the result, the error text and the calls the plug-in logged.
 * Some tests go through the module cache, which finds an already loaded bundle again by its
 * resolved location and keeps it loaded; others open a library directly, so that dropping it
 * unloads it at once. The expected sequence is entry function, GetPluginFactory, release of the
 * factory, then exit. Bundles are mostly copied to a temporary directory under a name of their
 * own, so each test starts with a module that is not loaded yet.
 */
#include "daw/plugin_vst3/module_cache.hpp"

#include "dyn_lib.hpp"
#include "test_bundles.hpp"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace {

using daw::plugin_vst3::LoadedVst3Library;
using daw::plugin_vst3::Vst3ModuleCache;
using daw::plugin_vst3::testing::copy_bundle;
using daw::plugin_vst3::testing::PluginLog;
using daw::plugin_vst3::testing::TempDir;
using daw::plugin_vst3::testing::test_bundle;
using daw::plugin_vst3::testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace fs = std::filesystem;

class BundleLoading : public ::testing::Test {
protected:
    PluginLog log;
    TempDir dir;
};

TEST_F(BundleLoading, ABundleLoadsOnceAlsoThroughASymbolicLinkAndARelativePath) {
    // The process-wide cache keeps modules loaded beyond this test, so a fresh copy is needed for
    // the log to show the first load.
    const fs::path bundle = copy_bundle("Plain", dir.path(), "Once");
    fs::create_directory_symlink(bundle, dir / "Link.vst3");
    const fs::path relative = dir / "sub" / ".." / "Once.vst3";
    // The folder must exist for "sub/.." to resolve in the file system; otherwise the third load
    // would fail instead of finding the same bundle.
    fs::create_directory(dir / "sub");

    Vst3ModuleCache& cache = *daw::plugin_vst3::process_module_cache();
    auto first = cache.load(bundle);
    ASSERT_TRUE(first) << first.error().display();
    auto through_link = cache.load(dir / "Link.vst3");
    auto through_relative = cache.load(relative);
    ASSERT_TRUE(through_link && through_relative);

    // Equal pointers show that one library object is shared by all three paths, and the single
    // entry call shows that the other two loads did not run the plug-in's setup again.
    EXPECT_EQ(first->get(), through_link->get());
    EXPECT_EQ(first->get(), through_relative->get());
    EXPECT_EQ(log.count("entry handle"), 1u);
    EXPECT_EQ(log.count("GetPluginFactory"), 1u);
    EXPECT_EQ(log.count("exit"), 0u) << "a cached module stays loaded";
}

// Dropping a library releases the factory before the exit function runs, and
// the exit function runs only when an entry function did.
TEST_F(BundleLoading, DroppingALibraryReleasesTheFactoryThenCallsExitOnce) {
    struct Case {
        const char* bundle;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"Plain", {"entry handle", "GetPluginFactory", "factory released", "exit"}},
        {"MacEntry", {"entry handle", "GetPluginFactory", "factory released", "exit"}},
        {"NoEntry", {"GetPluginFactory", "factory released"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundle);
        PluginLog case_log;
        TempDir case_dir;
        {
            // The library lives only in this inner block, so its destructor has finished before
            // the log is compared. Opening it without the cache matters, as a cached module would
            // stay loaded and log no exit.
            auto library = LoadedVst3Library::open(copy_bundle(c.bundle, case_dir.path(), "Dropped"));
            ASSERT_TRUE(library) << library.error();
            EXPECT_EQ(library->factory().countClasses(), 1);
        }
        EXPECT_EQ(case_log.calls(), c.calls);
    }
}

TEST_F(BundleLoading, TheLibraryNeedNotBeNamedAfterTheBundle) {
    auto library = LoadedVst3Library::open(test_bundle("Renamed"));
    ASSERT_TRUE(library) << library.error();
    EXPECT_EQ(library->factory().countClasses(), 1);
}

// Each row fails at a later step of loading, and the log shows how far it came. When the factory
// symbol is missing or returns null, the entry function has already succeeded, so exit must still
// be called to balance it.
TEST_F(BundleLoading, EveryLoaderFailureNamesItsStep) {
    const fs::path empty = dir / "Empty.vst3";
    // Contents exists here but has no platform folder. The message is the same as for a bundle
    // that does not exist at all.
    fs::create_directories(empty / "Contents" / "Resources");
    const fs::path broken = dir / "Broken.vst3";
    write_file(broken / "Contents" / "x86_64-linux" / "Broken.so", "not a shared library");
    const fs::path no_factory = copy_bundle("NoFactory", dir.path(), "NoFactory");
    const fs::path null_factory = copy_bundle("NullFactory", dir.path(), "NullFactory");

    struct Case {
        fs::path bundle;
        std::string text;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {empty, "VST3 bundle binary not found inside " + empty.string() + ": expected Contents/x86_64-linux/<name>.so",
         {}},
        {dir / "Missing.vst3",
         "VST3 bundle binary not found inside " + (dir / "Missing.vst3").string() +
             ": expected Contents/x86_64-linux/<name>.so",
         {}},
        {no_factory, "VST3 bundle missing GetPluginFactory symbol: " + no_factory.string(), {"entry handle", "exit"}},
        {null_factory, "GetPluginFactory returned null for " + null_factory.string(),
         {"entry handle", "GetPluginFactory null", "exit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundle.string());
        PluginLog case_log;
        // A cache of its own for each row keeps the result independent of the other rows and of
        // the process-wide cache.
        Vst3ModuleCache cache;
        auto loaded = cache.load(c.bundle);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), daw::audio_api::AudioError::io_error(c.text));
        EXPECT_EQ(case_log.calls(), c.calls);
    }

    Vst3ModuleCache cache;
    auto not_a_library = cache.load(broken);
    ASSERT_FALSE(not_a_library);
    // The loader's own text follows, naming the file again.
    const std::string library = (broken / "Contents" / "x86_64-linux" / "Broken.so").string();
    EXPECT_THAT(not_a_library.error().display(),
                StartsWith("audio io error: dlopen failed for " + library + ": " + library + ": "));
}

// A false return means that the plug-in did not start, so neither GetPluginFactory nor exit may
// follow. The failure is not remembered either: two attempts log the entry function twice.
TEST_F(BundleLoading, AFalseEntryFunctionFailsWithoutExitAndTheNextAttemptLoadsAgain) {
    const fs::path bundle = copy_bundle("EntryFalse", dir.path(), "EntryFalse");
    Vst3ModuleCache& cache = *daw::plugin_vst3::process_module_cache();
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto loaded = cache.load(bundle);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().display(), "audio io error: VST3 bundleEntry returned false for " + bundle.string());
    }
    EXPECT_THAT(log.calls(), ElementsAre("entry handle", "entry handle"));
}

TEST(DynamicLoader, APathWithANulByteIsRefusedBeforeLoading) {
    using namespace std::string_literals;
    // The s suffix keeps the bytes after the NUL; a plain C string would end at "/tmp/a" and ask
    // for another file. Those six characters take positions 0 to 5, which puts the NUL at position
    // 6 in the message.
    auto opened = daw::plugin_vst3::dyn_lib::open("/tmp/a\0b.so"s);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "path contains nul: nul byte found in provided data at position: 6");
    // A well-formed path does reach the system loader, whose error names the file.
    auto missing = daw::plugin_vst3::dyn_lib::open("/nonexistent/library.so");
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error(), HasSubstr("/nonexistent/library.so"));
}

} // namespace
