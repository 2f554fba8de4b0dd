/*
 * Checks how facts about a plug-in's classes are read: id bytes become hex text, a category string
 * becomes an instrument flag, and a fixed-width character field becomes valid UTF-8. These are
 * pure conversions compared with literal values. The last test loads test bundles through the
 * process-wide module cache and asks their factories for the ARA main factory names, so it needs
 * those bundles on disk.
 */
#include "daw/plugin_vst3/class_description.hpp"

#include "daw/plugin_vst3/abi/component.hpp"
#include "daw/plugin_vst3/module_cache.hpp"
#include "test_bundles.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace {

namespace abi = daw::plugin_vst3::abi;
using daw::plugin_vst3::category_is_instrument;
using daw::plugin_vst3::cstr_array_to_string;
using daw::plugin_vst3::tuid_to_hex;
using daw::plugin_vst3::testing::test_bundle;

TEST(ClassIdHex, WritesEveryByteInMemoryOrderAsTwoUpperCaseDigits) {
    abi::Uid counting;
    std::iota(counting.bytes.begin(), counting.bytes.end(), std::uint8_t{0});
    EXPECT_EQ(tuid_to_hex(counting), "000102030405060708090A0B0C0D0E0F");
    abi::Uid single{};
    single.bytes[15] = 0x0A;
    EXPECT_EQ(tuid_to_hex(single), "0000000000000000000000000000000A");
    // Interface ids keep their documented word order byte for byte: no COM
    // swapping of the first half on Linux.
    EXPECT_EQ(tuid_to_hex(abi::IComponent::iid), "E831FF31F2D54301928EBBEE25697802");
    EXPECT_EQ(tuid_to_hex(abi::FUnknown::iid), "0000000000000000C000000000000046");
}

TEST(InstrumentCategory, NeedsAWholePieceEqualToInstrumentInAnyCase) {
    // The text is split at '|' and a piece has to match as a whole, spaces included:
    // "Fx|Instrument Synth" fails on its second piece, while the empty piece in "Fx||instrument"
    // does no harm.
    const std::pair<const char*, bool> cases[] = {
        {"Instrument|Synth", true}, {"Fx|Instrument", true},      {"INSTRUMENT", true},
        {"Fx|Instrument|Stereo", true}, {"Fx|Instrument Synth", false}, {" Instrument", false},
        {"Instruments", false},     {"", false},                   {"Fx||instrument", true},
    };
    for (const auto& [category, instrument] : cases) {
        EXPECT_EQ(category_is_instrument(category), instrument) << category;
    }
}

TEST(FixedWidthText, StopsAtTheFirstZeroOrTakesTheWholeFieldAndRepairsUtf8) {
    // There is no terminator here, so the length has to come from the array's type: four
    // characters and not one more.
    const char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(cstr_array_to_string(full), "abcd");
    const char cut[6] = {'a', 'b', '\0', 'x', 'y', '\0'};
    EXPECT_EQ(cstr_array_to_string(cut), "ab");
    const char empty[3] = {'\0', 'x', 'y'};
    EXPECT_EQ(cstr_array_to_string(empty), "");
    const char bad[4] = {'a', '\xff', 'b', '\0'};
    // 0xFF never occurs in UTF-8, so it turns into U+FFFD, the bytes EF BF BD. The literal is
    // split because a b right after \xBD would be read as another hex digit.
    EXPECT_EQ(cstr_array_to_string(bad), "a\xEF\xBF\xBD" "b");
}

TEST(AraMainFactoryNames, AreTheNamesOfClassesOfExactlyThatCategory) {
    for (const char* bundle : {"Catalog", "CatalogFactory1"}) {
        auto module = daw::plugin_vst3::process_module_cache()->load(test_bundle(bundle));
        ASSERT_TRUE(module) << module.error().display();
        auto lock = (*module)->lock_operations();
        EXPECT_EQ(daw::plugin_vst3::collect_ara_main_factory_names((*module)->factory()),
                  std::set<std::string>{"Catalog Ara"})
            << bundle;
    }
    // A factory with no class of that category gives an empty set, not an error.
    auto gain = daw::plugin_vst3::process_module_cache()->load(test_bundle("Gain"));
    ASSERT_TRUE(gain);
    EXPECT_TRUE(daw::plugin_vst3::collect_ara_main_factory_names((*gain)->factory()).empty());
}

} // namespace
