// The autosave commands through the dispatcher, over generations written by
// the real store in the application's data folder.

#include "command_app.hpp"

#include "korvanel/persistence/autosave_store.hpp"
#include "korvanel/recovery/autosave_settings.hpp"
#include "korvanel/ui/autosave_commands.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace korvanel::ui {
namespace {

using testing::CommandApp;
using testing::json_text;

// Writes autosave generations with the store into the folder that the commands resolve, then
// configures, lists, loads, marks and discards them by command. The main test follows one project
// through that life, where each step depends on the files left by the step before. Others check
// that settings are clamped or left alone, that loading falls back to an older generation, and
// which text a failing folder gives. Interval and retention live outside the app, so the fixture
// puts the defaults back when a test ends.
class AutosaveCommands : public ::testing::Test {
protected:
    ~AutosaveCommands() override {
        recovery::configure_autosave(recovery::default_autosave_interval_secs, recovery::default_autosave_retention);
    }

    std::filesystem::path write_generation(const project::Project& project) {
        // Asked from the app rather than spelled out, so that the generation lands where the
        // commands look.
        const auto folder = autosave_dir(app_.handle());
        EXPECT_TRUE(folder.has_value());
        auto written = persistence::FsAutosaveStore().write_generation(*folder, project.extras.id, project, 5, nullptr);
        // The streamed error is evaluated only when the check fails, so error() is not reached on
        // a successful write.
        EXPECT_TRUE(written.has_value()) << written.error();
        return written ? *written : std::filesystem::path();
    }

    static std::string id_payload(const project::Project& project) {
        return R"({"projectId":)" + json_text(project.extras.id) + "}";
    }

    CommandApp app_;
};

TEST_F(AutosaveCommands, ConfigureClampsAndStoresBothOrNeither) {
    struct Case {
        std::string payload;
        std::uint64_t interval;
        std::uint64_t retention;
    };
    // The interval is held within 10 to 600 seconds and the retention within 1 to 20: 0 becomes 10
    // and 1, 25 becomes 20, 601 becomes 600. The pair 11 and 3 lies inside and is kept.
    const std::vector<Case> cases = {
        {R"({"intervalSeconds":0,"retention":0})", 10, 1},   {R"({"intervalSeconds":5,"retention":25})", 10, 20},
        {R"({"intervalSeconds":11,"retention":3})", 11, 3},  {R"({"intervalSeconds":601,"retention":20})", 600, 20},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app_.value("autosave_configure", c.payload).dump(), "null");
        EXPECT_EQ(recovery::autosave_interval_secs(), c.interval) << c.payload;
        EXPECT_EQ(recovery::autosave_retention(), c.retention) << c.payload;
    }
    // Neither value is left by a case above, so finding 42 and 7 again proves that the refused
    // calls stored nothing.
    recovery::configure_autosave(42, 7);
    EXPECT_EQ(app_.rejection("autosave_configure", R"({"intervalSeconds":-1,"retention":5})"),
              "invalid args `intervalSeconds` for command `autosave_configure`: invalid value: integer `-1`, expected "
              "u64");
    // The interval of 30 is valid here. If it were stored before the retention is read, the check
    // for 42 below would fail.
    EXPECT_EQ(app_.rejection("autosave_configure", R"({"intervalSeconds":30,"retention":2.5})"),
              "invalid args `retention` for command `autosave_configure`: invalid type: floating point `2.5`, "
              "expected u64");
    EXPECT_EQ(recovery::autosave_interval_secs(), 42u);
    EXPECT_EQ(recovery::autosave_retention(), 7u);
}

TEST_F(AutosaveCommands, ListLoadMarkAndDiscard) {
    // An empty folder, created on the first call.
    EXPECT_EQ(app_.value("list_autosaves").dump(), "[]");
    EXPECT_TRUE(std::filesystem::is_directory(app_.data() / "autosave"));

    auto project = project::Project::new_default();
    project.model.name = "Draft";
    write_generation(project);
    const auto listed = app_.value("list_autosaves");
    // Ends the test if the list is empty, as the next lines index its first element.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["projectId"], project.extras.id);
    EXPECT_EQ(listed[0]["projectName"], "Draft");
    EXPECT_EQ(listed[0]["generationCount"], 1);

    // Absent and null inventories are the same.
    const auto loaded = app_.value("load_autosave", id_payload(project));
    EXPECT_EQ(loaded["project"]["name"], "Draft");
    const std::string with_null = R"({"projectId":)" + json_text(project.extras.id) + R"(,"inventory":null})";
    EXPECT_EQ(app_.value("load_autosave", with_null), loaded);

    // Right after a clean shutdown nothing is recoverable.
    EXPECT_EQ(app_.value("autosave_mark_clean_shutdown", id_payload(project)).dump(), "null");
    // After the mark the same payload that loaded before is answered as not found, and the listing
    // leaves the project out as well.
    EXPECT_EQ(app_.rejection("load_autosave", id_payload(project)), "autosave not found for " + project.extras.id);
    EXPECT_EQ(app_.value("list_autosaves").dump(), "[]");

    EXPECT_EQ(app_.value("discard_autosave", id_payload(project)).dump(), "null");
    // Nothing of the project, nor of its clean shutdown mark, may stay behind in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(app_.data() / "autosave"));
    // Nothing left to discard is not an error.
    EXPECT_EQ(app_.value("discard_autosave", id_payload(project)).dump(), "null");
}

TEST_F(AutosaveCommands, ACorruptNewestGenerationIsSkipped) {
    auto project = project::Project::new_default();
    project.model.name = "older";
    write_generation(project);
    // Puts the two writes into different milliseconds, so that which generation is newer does not
    // hang on a tie.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    project.model.name = "newer";
    const auto newest = write_generation(project);
    // Overwrites the second generation under its own name, so it is still present but cannot be
    // decoded.
    testing::write_text(newest, "{ not a project");

    ::testing::internal::CaptureStderr();
    const auto loaded = app_.value("load_autosave", id_payload(project));
    // Ends the capture before the expectations, so that their own output is not swallowed. The
    // warning is the one sign of the skipped generation, since the load itself succeeds.
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded["project"]["name"], "older");
    EXPECT_NE(printed.find("[autosave] decode failed for " + newest.string() + ": "), std::string::npos) << printed;
}

TEST(AutosaveFolder, FailuresAreTheResolversOrTheSystemsText) {
    // The text passed here is what resolving the data folder fails with, and the commands hand it
    // on unchanged.
    CommandApp unresolved("no data folder");
    EXPECT_EQ(unresolved.rejection("list_autosaves"), "no data folder");
    EXPECT_EQ(unresolved.rejection("discard_autosave", R"({"projectId":"p"})"), "no data folder");

    // The data folder lies below a regular file.
    const daw::testing::TemporaryFolder scratch("korvanel-autosave");
    testing::write_text(scratch.path() / "file", "x");
    // "file" is a regular file, so no folder can be made beneath it. The system answers ENOTDIR,
    // which is 20 on Linux and macOS.
    testing::DispatcherApp below({}, {}, testing::folders_with_data(scratch.path() / "file" / "data"));
    const auto outcome = below.call("list_autosaves", "{}");
    EXPECT_FALSE(outcome.resolved);
    EXPECT_EQ(outcome.json, "\"Not a directory (os error 20)\"");
}

} // namespace
} // namespace korvanel::ui
