/*
 * Exercises the bundle scan and the class description beneath it against small test plug-ins,
 * comparing the resulting PluginInfo values with the ids and texts those plug-ins are built with.
 * The scan tests share a fixture that supplies a call log, a temporary directory and a known state
 * of one environment variable, so a test can check both what was listed and which plug-in calls it
 * took. Between them they cover a scan answered without loading, one that loads but does not
 * probe, and one that probes each class. The last test skips the scan: it loads modules through
 * the process-wide cache and describes single classes by id.
 */
#include "daw/plugin_vst3/bundle_scan.hpp"
#include "daw/plugin_vst3/class_description.hpp"
#include "daw/plugin_vst3/module_cache.hpp"

#include "test_bundle_ids.h"
#include "test_bundles.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace abi = daw::plugin_vst3::abi;
using daw::plugin_api::PluginCapabilities;
using daw::plugin_api::PluginInfo;
using daw::plugin_vst3::scan_bundle;
using daw::plugin_vst3::testing::copy_bundle;
using daw::plugin_vst3::testing::PluginLog;
using daw::plugin_vst3::testing::TempDir;
using daw::plugin_vst3::testing::test_bundle;
using ::testing::Contains;
using ::testing::Not;

namespace fs = std::filesystem;

// Copies exactly 16 bytes and no terminator, so the argument must hold at least 16 characters; a
// shorter literal would be read past its end. The result has two hex digits per byte, 32 in all.
std::string hex_of(const char* sixteen_chars) {
    abi::Uid uid;
    std::memcpy(uid.bytes.data(), sixteen_chars, 16);
    return daw::plugin_vst3::tuid_to_hex(uid);
}

// Expected capabilities of a class whose buses were read: the second field, `probed`, is fixed to
// true. A class that was listed but not probed is compared with a default PluginCapabilities{}
// instead.
PluginCapabilities probed(std::uint16_t event_in, std::uint16_t event_out, std::uint16_t audio_in,
                          std::uint16_t audio_out, bool ara = false) {
    return {ara, true, event_in, event_out, audio_in, audio_out};
}

// Keeps DAW_VST3_DISABLE_MODULEINFO unset, or set, for one test.
class ModuleInfoSwitch {
public:
    // A null pointer and an empty string differ here: null removes the variable, while "" leaves
    // it set with an empty value.
    explicit ModuleInfoSwitch(const char* value) {
        if (value) ::setenv("DAW_VST3_DISABLE_MODULEINFO", value, 1);
        else ::unsetenv("DAW_VST3_DISABLE_MODULEINFO");
    }
    // Removes the variable rather than restoring an earlier value, so a value set outside the test
    // program does not survive the first use.
    ~ModuleInfoSwitch() { ::unsetenv("DAW_VST3_DISABLE_MODULEINFO"); }
};

class BundleScan : public ::testing::Test {
protected:
    PluginLog log;
    TempDir dir;
    // Unset before each test body runs, so module info is honoured unless the test declares a
    // switch of its own.
    ModuleInfoSwitch moduleinfo_enabled{nullptr};
};

TEST_F(BundleScan, DescribesAudioModuleClassesInFactoryOrderAndProbesTheirBuses) {
    const fs::path bundle = test_bundle("Catalog");
    auto infos = scan_bundle(bundle);
    ASSERT_TRUE(infos) << infos.error().display();
    const std::string path = bundle.string();
    // The category decides the instrument flag by whole parts between the bars:
    // "Fx|Instrument|Stereo" gives true, "Fx|Instrument Synth" gives false.
    const std::vector<PluginInfo> expected = {
        {daw::plugin_api::PluginIdentifier::vst3(path, hex_of(DTP_CATALOG_EFFECT_CID)), "Catalog Effect",
         "DTP Factory Vendor", "2.5.1", "Fx|Instrument|Stereo", true, probed(0, 2, 1, 65535)},
        {daw::plugin_api::PluginIdentifier::vst3(path, hex_of(DTP_CATALOG_ARA_CID)), "Catalog Ara", "DTP Class Vendor",
         "1.0.0", "Fx|Instrument Synth", false, probed(1, 0, 1, 1, true)},
        // initialize fails: listed, unprobed, the 64-byte name taken whole
        {daw::plugin_api::PluginIdentifier::vst3(path, hex_of(DTP_CATALOG_LONG_NAME_CID)),
         "Catalog Long Name That Fills All Sixty Four Bytes Of The Field!!", "DTP Class Vendor", "1.0.0", "Fx", false,
         PluginCapabilities{}},
    };
    // Compares whole vectors, so a changed order or an extra class fails as well as a wrong field.
    EXPECT_EQ(*infos, expected);
    // Each probe initialises and terminates one component and never activates it.
    EXPECT_EQ(log.count("initialize component host=DAW Plugin Host"), 2u);
    EXPECT_EQ(log.count("terminate component"), 2u);
    EXPECT_EQ(log.count("initialize failed"), 1u);
    EXPECT_THAT(log.calls(), Not(Contains("setActive 1")));
}

TEST_F(BundleScan, WithoutFactory2TheVersionAndCategoryAreEmpty) {
    auto infos = scan_bundle(test_bundle("CatalogFactory1"));
    ASSERT_TRUE(infos);
    // Must stop the test on a mismatch, because front() and [1] below rely on the size.
    ASSERT_EQ(infos->size(), 3u);
    const PluginInfo& effect = infos->front();
    EXPECT_EQ(effect.name, "Catalog Effect");
    EXPECT_EQ(effect.vendor, "DTP Factory Vendor");
    EXPECT_EQ(effect.version, "");
    EXPECT_EQ(effect.category, "");
    // The same class is an instrument in the Catalog bundle; with no category to read, the flag
    // falls back to false. The ARA capability checked next does not depend on the category.
    EXPECT_FALSE(effect.is_instrument);
    EXPECT_TRUE((*infos)[1].capabilities.ara);

    for (const char* bundle : {"NoVendor", "NoVendorFactory1"}) {
        auto plain = scan_bundle(test_bundle(bundle));
        ASSERT_TRUE(plain);
        ASSERT_EQ(plain->size(), 1u);
        EXPECT_EQ(plain->front().vendor, "") << bundle;
    }
}

// A factory may describe its classes only through IPluginFactory3's wide
// records, or give 8-bit records too whose texts it narrowed; either way the
// wide record's texts are listed. It may need the host context it is given
// before anything else.
TEST_F(BundleScan, ClassesWithWideRecordsAreListedWithTheirWideTexts) {
    for (const char* built : {"Unicode", "LossyNarrow"}) {
        const std::string copy = std::string("Wide") + built;
        const fs::path bundle = copy_bundle(built, dir.path(), copy); // a fresh load: the entry runs again
        // Drops the calls of the previous bundle, so the count of exactly one setHostContext below
        // holds for each pass.
        log.clear();
        auto infos = scan_bundle(bundle);
        ASSERT_TRUE(infos) << infos.error().display();
        const std::vector<PluginInfo> expected = {
            {daw::plugin_api::PluginIdentifier::vst3(bundle.string(), hex_of(DTP_GAIN_COMPONENT_CID)),
             DTP_WIDE_GAIN_NAME, DTP_WIDE_GAIN_VENDOR, "3.1.4", "Fx|Dynamics", false, probed(1, 0, 1, 1)},
        };
        EXPECT_EQ(*infos, expected) << built << ": the controller class is no audio module";
        const auto calls = log.calls();
        const auto handed = std::find(calls.begin(), calls.end(), "setHostContext host=DAW Plugin Host");
        ASSERT_NE(handed, calls.end()) << built;
        const auto first_probe = std::find_if(
            calls.begin(), calls.end(), [](const std::string& call) { return call.starts_with("createInstance "); });
        // Both iterators point into the one vector `calls`, so the comparison is of call
        // positions: the context has to arrive before the first instance is created.
        EXPECT_LT(handed, first_probe) << built;
        EXPECT_EQ(log.count("setHostContext host=DAW Plugin Host"), 1u) << built;
    }
}

TEST_F(BundleScan, TheIdentifierCarriesThePathExactlyAsGiven) {
    fs::create_directory_symlink(test_bundle("Gain"), dir / "Alias.vst3");
    // Joining with "." does not normalise the path, and Alias.vst3 is a symlink. Resolving either
    // during the scan would change the identifier and fail the comparison.
    const fs::path given = dir / "." / "Alias.vst3";
    auto infos = scan_bundle(given);
    ASSERT_TRUE(infos);
    ASSERT_EQ(infos->size(), 1u) << "the controller class is not an audio module";
    EXPECT_EQ(infos->front().identifier,
              daw::plugin_api::PluginIdentifier::vst3(given.string(), hex_of(DTP_GAIN_COMPONENT_CID)));
    EXPECT_EQ(infos->front().capabilities, probed(1, 0, 1, 1));
}

TEST_F(BundleScan, MoreThanThirtyTwoModuleInfoClassesSettleTheScanWithoutLoading) {
    const fs::path bundle = copy_bundle("Many33", dir.path(), "Many33");
    auto infos = scan_bundle(bundle);
    ASSERT_TRUE(infos);
    ASSERT_EQ(infos->size(), 33u);
    const PluginInfo& first = infos->front();
    EXPECT_EQ(first.identifier.class_id, hex_of("DTP-Many-Class00")) << "the file's lower-case id, upper-cased";
    EXPECT_EQ(first.name, "Many 00");
    EXPECT_EQ(first.vendor, "DTP Module Vendor");
    EXPECT_EQ(first.category, "Fx");
    EXPECT_FALSE(first.capabilities.probed);
    EXPECT_TRUE(log.calls().empty()) << "the library was never opened";
}

TEST_F(BundleScan, AnEmptyDisableValueLoadsTheModuleAndThirtyThreeClassesStayUnprobed) {
    // Overrides the fixture's unset variable until the end of this test; being set at all is what
    // counts, even with an empty value.
    ModuleInfoSwitch disabled("");
    const fs::path bundle = copy_bundle("Many33", dir.path(), "Many33");
    auto infos = scan_bundle(bundle);
    ASSERT_TRUE(infos);
    ASSERT_EQ(infos->size(), 33u);
    EXPECT_EQ(infos->front().vendor, "DTP Class Vendor") << "read from the factory";
    EXPECT_FALSE(infos->front().capabilities.probed);
    EXPECT_EQ(log.count("entry handle"), 1u);
    // The module was loaded once, yet 33 classes are over the limit of 32, so no component is
    // initialised.
    EXPECT_EQ(log.count("initialize component host=DAW Plugin Host"), 0u);
}

TEST_F(BundleScan, ThirtyTwoModuleInfoClassesLoadTheModuleAndProbeEachClass) {
    const fs::path bundle = copy_bundle("Many32", dir.path(), "Many32");
    auto infos = scan_bundle(bundle);
    ASSERT_TRUE(infos);
    ASSERT_EQ(infos->size(), 32u);
    // Checking the last class together with 32 initialisations shows that probing does not stop
    // short at the limit.
    EXPECT_EQ(infos->back().capabilities, probed(1, 0, 1, 1));
    EXPECT_EQ(log.count("entry handle"), 1u);
    EXPECT_EQ(log.count("initialize component host=DAW Plugin Host"), 32u);
}

TEST_F(BundleScan, ALoadFailureIsPassedOnUnchanged) {
    auto infos = scan_bundle(dir / "Missing.vst3");
    ASSERT_FALSE(infos);
    EXPECT_EQ(infos.error(), daw::audio_api::AudioError::io_error(
                                 "VST3 bundle binary not found inside " + (dir / "Missing.vst3").string() +
                                 ": expected Contents/x86_64-linux/<name>.so"));
}

TEST(PluginInfoFromFactory, DescribesTheWantedClassWhateverItsCategory) {
    auto module = daw::plugin_vst3::process_module_cache()->load(test_bundle("Catalog"));
    ASSERT_TRUE(module);
    // Held to the end of the test, covering the calls made on this module's factory.
    auto lock = (*module)->lock_operations();
    abi::IPluginFactory& factory = (*module)->factory();
    const fs::path path = test_bundle("Catalog");
    auto wanted = [](const char* cid) {
        abi::Uid uid;
        std::memcpy(uid.bytes.data(), cid, 16);
        return uid;
    };

    auto effect = daw::plugin_vst3::build_plugin_info(factory, wanted(DTP_CATALOG_EFFECT_CID), path);
    ASSERT_TRUE(effect);
    const auto identifier = daw::plugin_api::PluginIdentifier::vst3(path.string(), hex_of(DTP_CATALOG_EFFECT_CID));
    // Unlike a scan, describing a class does not probe it, so the capabilities stay at their
    // defaults.
    EXPECT_EQ(*effect, (PluginInfo{identifier, "Catalog Effect", "DTP Factory Vendor", "2.5.1", "Fx|Instrument|Stereo",
                                   true, PluginCapabilities{}}));

    // Asking by the ARA factory's own class id still succeeds, although a scan leaves that class
    // out of its list.
    auto ara_factory = daw::plugin_vst3::build_plugin_info(factory, wanted(DTP_CATALOG_ARA_FACTORY_CID), path);
    ASSERT_TRUE(ara_factory);
    EXPECT_EQ(ara_factory->name, "Catalog Ara");
    EXPECT_TRUE(ara_factory->capabilities.ara);

    // A record the plug-in left zeroed has an all-zero id and empty texts.
    auto zeroed = daw::plugin_vst3::build_plugin_info(factory, abi::Uid{}, path);
    ASSERT_TRUE(zeroed);
    EXPECT_EQ(zeroed->name, "");
    EXPECT_EQ(zeroed->category, "");
    // Sixteen zero bytes become 32 zero digits.
    EXPECT_EQ(zeroed->identifier.class_id, std::string(32, '0'));

    EXPECT_FALSE(daw::plugin_vst3::build_plugin_info(factory, wanted(DTP_CATALOG_BROKEN_CID), path))
        << "its info call fails";
    // An id of exactly 16 characters that matches no class gives an empty result.
    EXPECT_FALSE(daw::plugin_vst3::build_plugin_info(factory, wanted("NoSuchClass00000"), path));

    auto plain = daw::plugin_vst3::process_module_cache()->load(test_bundle("CatalogFactory1"));
    ASSERT_TRUE(plain);
    auto plain_effect =
        daw::plugin_vst3::build_plugin_info((*plain)->factory(), wanted(DTP_CATALOG_EFFECT_CID), path);
    ASSERT_TRUE(plain_effect);
    EXPECT_EQ(plain_effect->version, "");
    EXPECT_EQ(plain_effect->category, "");
    EXPECT_FALSE(plain_effect->is_instrument);
}

} // namespace
