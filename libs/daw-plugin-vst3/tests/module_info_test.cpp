/*
 * Module info text passes through stages that are tested in turn: cleaning removes line comments
 * and closing commas, reading turns the text into a factory vendor and classes or refuses it
 * whole, and describing turns the audio classes into plug-in infos. The last fixture covers
 * loading from a bundle on disk, where two places may hold the file and an unusable first one
 * gives way to the second. Those tests tell the files apart by the class id written into each.
 */
#include "daw/plugin_vst3/module_info.hpp"

#include "test_bundles.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace {

using daw::plugin_vst3::clean_module_info_text;
using daw::plugin_vst3::kModuleInfoMaxBytes;
using daw::plugin_vst3::load_module_info;
using daw::plugin_vst3::plugin_infos_from_module_info;
using daw::plugin_vst3::read_module_info_text;
using daw::plugin_vst3::testing::TempDir;
using daw::plugin_vst3::testing::write_file;

namespace fs = std::filesystem;

TEST(ModuleInfoCleaning, DropsLineCommentsAndClosingCommasOutsideStringsOnly) {
    // Each pair is an input and its exact result. In the first, the comment goes but its line
    // break stays, and the commas after 2 and after the inner bracket go because only white space
    // stands before the closing bracket or brace. Escapes decide where a string ends: after an
    // escaped quote the slashes are still text, after an escaped backslash and a quote they start
    // a comment.
    const std::pair<const char*, const char*> cases[] = {
        {"{\"a\": 1, // note\n \"b\": [1, 2,\n ],\n}", "{\"a\": 1, \n \"b\": [1, 2\n ]\n}"},
        // a comment between the comma and the brace keeps the comma
        {"{\"a\": 1,\n// note\n}", "{\"a\": 1,\n\n}"},
        {"{\"url\": \"https://example.invalid\"}", "{\"url\": \"https://example.invalid\"}"},
        {"{\"q\": \"say \\\"//not a comment\\\"\", // c\n\"b\": 2}",
         "{\"q\": \"say \\\"//not a comment\\\"\", \n\"b\": 2}"},
        {"{\"a\": \"x\\\\\", // c\n\"b\": 2}", "{\"a\": \"x\\\\\", \n\"b\": 2}"},
        {"{} // to the end", "{} "},
        {"{\"a\": 1 /x}", "{\"a\": 1 /x}"},
        {"[1,]", "[1]"},
        {"[1,", "[1,"},
        {"{\"a\": [1,\xC2\xA0]}", "{\"a\": [1\xC2\xA0]}"}, // U+00A0 counts as white space here
        {"[1, \"a\",]", "[1, \"a\"]"},
    };
    for (const auto& [input, cleaned] : cases) EXPECT_EQ(clean_module_info_text(input), cleaned) << input;
}

// Contains line comments, closing commas and a URL with two slashes, so it can be read only if
// cleaning happens first and leaves strings alone. The second class has just the two required
// keys, to show the defaults.
constexpr const char* kFullFile = R"({
  // written by hand
  "Name": "Example",
  "Version": "1.0",
  "Factory Info": {
    "Vendor": "Example Vendor", // the vendor
    "URL": "https://example.invalid",
  },
  "Classes": [
    {
      "CID": "00112233445566778899aabbccddeeff",
      "Category": "Audio Module Class",
      "Name": "Example Fx",
      "Vendor": "",
      "Version": "2.0",
      "Sub Categories": ["Fx", "Instrument",],
      "Snapshots": [{"Scale Factor": 1.0, "Path": "x.png"}],
    },
    {"CID": "FF", "Category": "Component Controller Class"},
  ],
  "Compatibility": [],
})";

TEST(ModuleInfoReading, ReadsTheFactoryVendorAndClassesWithDefaults) {
    auto info = read_module_info_text(kFullFile);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->factory_info.vendor, "Example Vendor");
    ASSERT_EQ(info->classes.size(), 2u);
    const auto& fx = info->classes[0];
    EXPECT_EQ(fx.cid, "00112233445566778899aabbccddeeff");
    EXPECT_EQ(fx.category, "Audio Module Class");
    EXPECT_EQ(fx.name, "Example Fx");
    // An empty vendor stays empty at this stage; the factory's vendor is put in when descriptions
    // are made.
    EXPECT_EQ(fx.vendor, "");
    EXPECT_EQ(fx.version, "2.0");
    EXPECT_EQ(fx.sub_categories, (std::vector<std::string>{"Fx", "Instrument"}));
    const auto& controller = info->classes[1];
    // A missing name and a missing list of sub categories read as empty, while a missing class id
    // or category refuses the text.
    EXPECT_EQ(controller.name, "");
    EXPECT_TRUE(controller.sub_categories.empty());

    auto without_factory = read_module_info_text(R"({"Classes": [{"CID": "A", "Category": "C"}]})");
    ASSERT_TRUE(without_factory);
    EXPECT_EQ(without_factory->factory_info.vendor, "");
}

TEST(ModuleInfoReading, AnyFlawMakesTheTextUnusable) {
    // Each text has a flaw that refuses it as a whole, with no partial result. Repeated keys count
    // even inside an object that is otherwise ignored, an optional key must still have the right
    // type (null is refused), and block comments are not removed as line comments are. The class
    // list must be present and not empty.
    const char* cases[] = {
        R"({"Classes": [{"CID": "A", "Category": "C", "Name": "x", "Name": "y"}]})",
        R"({"Classes": [{"CID": "A", "Category": "C"}], "Classes": [{"CID": "B", "Category": "C"}]})",
        R"({"Other": {"k": 1, "k": 2}, "Classes": [{"CID": "A", "Category": "C"}]})",
        R"({"Classes": [{"Category": "C"}]})",
        R"({"Classes": [{"CID": "A"}]})",
        R"({"Classes": [{"CID": 12, "Category": "C"}]})",
        R"({"Classes": [{"CID": "A", "Category": "C", "Name": null}]})",
        R"({"Classes": [{"CID": "A", "Category": "C", "Sub Categories": "Fx"}]})",
        R"({"Classes": [{"CID": "A", "Category": "C", "Sub Categories": ["Fx", 1]}]})",
        R"({"Classes": {"CID": "A", "Category": "C"}})",
        R"({"Classes": ["A"]})",
        R"({"Factory Info": "Vendor", "Classes": [{"CID": "A", "Category": "C"}]})",
        R"({"Factory Info": {"Vendor": 3}, "Classes": [{"CID": "A", "Category": "C"}]})",
        R"({"Classes": [{"CID": "A", "Category": "C"}]} trailing)",
        R"({"Classes": [{"CID": "A", /* block */ "Category": "C"}]})",
        R"({"Classes": []})",
        R"({"Name": "no classes"})",
        R"([{"CID": "A", "Category": "C"}])",
        "",
    };
    for (const char* text : cases) EXPECT_FALSE(read_module_info_text(text)) << text;
    // White space after the closing brace is accepted, unlike the trailing word above.
    EXPECT_TRUE(read_module_info_text("{\"Classes\": [{\"CID\": \"A\", \"Category\": \"C\"}]} \t\r\n"));
}

TEST(ModuleInfoDescriptions, DescribeAudioModulesOnlyWithTheFilesVendorAndAraNames) {
    auto info = read_module_info_text(R"({
      "Factory Info": {"Vendor": "Maker"},
      "Classes": [
        {"CID": "abcdef0123456789abcdef0123456789", "Category": "Audio Module Class", "Name": "Fx",
         "Sub Categories": ["Fx", "Instrument"], "Version": "3.1"},
        {"CID": "xyz", "Category": "Audio Module Class|Extra", "Name": "Ara Fx", "Vendor": "Own"},
        {"CID": "11", "Category": "Component Controller Class", "Name": "Fx Controller"},
        {"CID": "22", "Category": "ARA Main Factory Class", "Name": "Ara Fx"},
        {"CID": "33", "Category": "ara main factory class", "Name": "Fx"}
      ]})");
    ASSERT_TRUE(info);
    // Two of the five classes are described: the controller and the two factory classes are left
    // out, while extra text after a bar in the category does not exclude a class.
    const auto infos = plugin_infos_from_module_info(*info, "/plug-ins/Example.vst3");
    ASSERT_EQ(infos.size(), 2u);
    // The class id is upper-cased, the missing vendor is taken from the factory, the sub
    // categories are joined with a bar, and Instrument among them sets the instrument flag.
    EXPECT_EQ(infos[0], (daw::plugin_api::PluginInfo{
                            daw::plugin_api::PluginIdentifier::vst3("/plug-ins/Example.vst3",
                                                                    "ABCDEF0123456789ABCDEF0123456789"),
                            "Fx", "Maker", "3.1", "Fx|Instrument", true, daw::plugin_api::PluginCapabilities{}}));
    EXPECT_EQ(infos[1].identifier.class_id, "XYZ") << "upper-cased, length not checked";
    EXPECT_EQ(infos[1].vendor, "Own");
    EXPECT_EQ(infos[1].category, "");
    EXPECT_FALSE(infos[1].is_instrument);
    // Set because a class of the ARA factory category bears the same name, Ara Fx. The lower-case
    // category of class 33 gives Fx no such flag.
    EXPECT_TRUE(infos[1].capabilities.ara);
    EXPECT_FALSE(infos[0].capabilities.ara) << "the ARA category is matched exactly";
}

class ModuleInfoFile : public ::testing::Test {
protected:
    // Must stay the first member: the paths below are initialised from it in declaration order.
    TempDir dir;
    fs::path bundle = dir / "Example.vst3";
    fs::path resources = bundle / "Contents" / "Resources" / "moduleinfo.json";
    fs::path contents = bundle / "Contents" / "moduleinfo.json";

    static std::string file_naming(const std::string& cid) {
        return R"({"Classes": [{"CID": ")" + cid + R"(", "Category": "Audio Module Class"}]})";
    }
    // The first class id tells which file was used, and no value means neither was usable. A
    // loaded info has at least one class, since an empty list is refused.
    std::optional<std::string> loaded_cid() const {
        auto info = load_module_info(bundle);
        if (!info) return std::nullopt;
        return info->classes.at(0).cid;
    }
};

TEST_F(ModuleInfoFile, PrefersResourcesAndFallsBackToContentsWhenResourcesIsUnusable) {
    // Neither file exists yet. From here each write changes one file, so a change in the id shows
    // the effect of that file.
    EXPECT_EQ(loaded_cid(), std::nullopt);
    write_file(contents, file_naming("CONTENTS"));
    EXPECT_EQ(loaded_cid(), "CONTENTS");
    write_file(resources, file_naming("RESOURCES"));
    EXPECT_EQ(loaded_cid(), "RESOURCES");
    // Valid JSON, but without classes it is unusable, so the loader goes on to the second place
    // instead of giving up.
    write_file(resources, R"({"Classes": []})");
    EXPECT_EQ(loaded_cid(), "CONTENTS");
    write_file(resources, "{\"Classes\": [{\"CID\": \"\xff\", \"Category\": \"C\"}]}");
    EXPECT_EQ(loaded_cid(), "CONTENTS") << "not UTF-8";
}

TEST_F(ModuleInfoFile, ReadsOnlyRegularFilesOfAtMostTwoMebibytes) {
    write_file(contents, file_naming("CONTENTS"));
    std::string at_limit = file_naming("AT-LIMIT");
    // Pads with spaces after the closing brace, which the reader accepts, so only the size is
    // under test.
    at_limit.append(kModuleInfoMaxBytes - at_limit.size(), ' ');
    write_file(resources, at_limit);
    EXPECT_EQ(loaded_cid(), "AT-LIMIT");

    write_file(resources, at_limit + ' ');
    EXPECT_EQ(loaded_cid(), "CONTENTS") << "one byte over the limit";

    // The path has to be freed each time, as a folder, a pipe and a link take the place of the
    // file in turn.
    fs::remove(resources);
    fs::create_directories(resources);
    EXPECT_EQ(loaded_cid(), "CONTENTS") << "a folder";
    fs::remove(resources);
    // Opening a pipe that has no writer normally blocks, so a loader that did not check the file
    // type first could hang here.
    ASSERT_EQ(::mkfifo(resources.c_str(), 0600), 0);
    EXPECT_EQ(loaded_cid(), "CONTENTS") << "a pipe is never read";
    fs::remove(resources);
    // Lies outside the bundle, so its id can be reached only by following the link.
    write_file(dir / "elsewhere.json", file_naming("LINKED"));
    fs::create_symlink(dir / "elsewhere.json", resources);
    EXPECT_EQ(loaded_cid(), "LINKED") << "a link to a regular file reads it";
}

} // namespace
