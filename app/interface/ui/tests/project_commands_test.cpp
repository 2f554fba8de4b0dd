// "default_project", "load_project" and "save_project" through the dispatcher
// of a running shell, against project files in a temporary folder.

#include "command_app.hpp"

#include "korvanel/persistence/ara_archive_capture.hpp"
#include "korvanel/persistence/project_files.hpp"
#include "korvanel/persistence/project_save_gate.hpp"
#include "korvanel/project/default_project.hpp"
#include "korvanel/project/project.hpp"

#include "daw/core/json_write.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace korvanel::ui {
namespace {

using testing::CommandApp;
using testing::json_text;
namespace json = daw::core::json;

// Registers the two states that save_project needs. The type argument on the second call files the
// capture under the interface, which is the name the command asks for, instead of under its
// concrete class; the tests with a capture of their own do the same.
void register_save_state(shell::AppBuilder& builder) {
    builder.manage(std::make_shared<persistence::ProjectSaveGate>());
    builder.manage<persistence::ProjectArchiveCapture>(std::make_shared<persistence::InactiveAraArchiveCapture>());
}

// Only the path is quoted and escaped here. project_json goes in as it is and must already be
// valid JSON, which lets callers send documents that a Project object could not hold, such as one
// with a note without its id.
std::string save_payload(const std::filesystem::path& path, const std::string& project_json) {
    return R"({"path":)" + json_text(path.string()) + R"(,"project":)" + project_json + "}";
}

std::string project_json(const project::Project& project) { return json::to_compact_json(project); }

// 8-4-4-4-12 lower-case hexadecimal digits, version 4, variant 10xx.
bool is_lower_case_v4(const std::string& id) {
    // The length is tested first because the two index reads depend on it. With groups of 8, 4, 4,
    // 4 and 12 and a dash between them, the version digit is at 8+1+4+1 = 14 and the variant digit
    // at 14+4+1 = 19.
    if (id.size() != 36 || id[14] != '4' || std::string_view("89ab").find(id[19]) == std::string_view::npos) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != '-' : std::string_view("0123456789abcdef").find(id[i]) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

TEST(ProjectCommands, DefaultProjectIsFreshEveryTime) {
    CommandApp app;
    const auto first = app.value("default_project");
    // Any payload: the command takes no arguments.
    const auto second = app.value("default_project", "[1, 2]");
    for (const auto* envelope : {&first, &second}) {
        EXPECT_TRUE(is_lower_case_v4((*envelope)["project"]["id"].get<std::string>())) << (*envelope)["project"]["id"];
        EXPECT_EQ((*envelope)["project"]["formatVersion"], 14);
        EXPECT_EQ((*envelope)["deviceRoutingPatch"].dump(),
                  R"({"inputPorts":{},"inputs":{},"outputPorts":{},"outputs":{}})");
        EXPECT_EQ((*envelope)["diagnostics"].dump(), "[]");
    }
    // Two calls in one running shell must not share an id, so the answer cannot be a project built
    // once and handed out again.
    EXPECT_NE(first["project"]["id"], second["project"]["id"]);
}

// A file holding values the engine cannot play opens, and the answer says
// what was repaired or stays silent.
TEST(ProjectCommands, LoadProjectAnswersTheDiagnosticsOfValuesTheEngineCannotPlay) {
    CommandApp app;
    auto project = project::Project::new_default();
    // One past the upper tempo limit of 960. The load replaces it with 120 and says so.
    project.model.bpm = 961.0F;
    project.model.tempo_map.clear();
    // Index 16 is one past the last return bus, 15. Unlike the tempo this is not repaired: the bus
    // stays in the loaded project and is only reported.
    project.model.return_buses.push_back({.id = "hall", .role = project::ReturnRole{16}});
    const auto path = app.scratch() / "fast.korvanel";
    // Written as plain text, not through save_project, so nothing on the saving side can touch the
    // values before the load sees them.
    testing::write_text(path, project_json(project));

    const auto loaded = app.value("load_project", R"({"path":)" + json_text(path.string()) + "}");
    EXPECT_EQ(loaded["project"]["bpm"], 120.0);
    EXPECT_EQ(loaded["project"]["returnBuses"].size(), 1u);
    EXPECT_EQ(loaded["diagnostics"],
              json::Value::parse(R"([{"code":"tempoOutOfRange","scope":"project","message":"project tempo 961 BPM is outside 1 to 960 )"
              R"(BPM; it is now 120 BPM"},{"code":"returnIndexOutOfRange","scope":"project","ownerId":"hall",)"
              R"("message":"return bus 'hall' has return index 16, past the last return bus 15; it and the sends )"
              R"(to it are not played"}])"));
}

TEST(ProjectCommands, LoadProjectOpensWhatWasSavedAndRefusesWhatItCannot) {
    CommandApp app;
    const auto path = app.scratch() / "song.korvanel";
    auto project = project::Project::new_default();
    project.model.name = "Loaded";
    ASSERT_TRUE(persistence::save_project(path.string(), project).has_value());

    const auto loaded = app.value("load_project", R"({"path":)" + json_text(path.string()) + R"(,"inventory":null})");
    EXPECT_EQ(loaded["project"]["name"], "Loaded");
    EXPECT_EQ(loaded["project"]["id"], project.extras.id);

    // The document has nothing but its version, one above the supported 14, so the version must be
    // judged before any missing field is reported.
    testing::write_text(app.scratch() / "newer.korvanel", R"({"formatVersion":15})");
    const auto oversized = app.scratch() / "huge.korvanel";
    // resize_file needs an existing file, so the comma expression creates it empty first and then
    // yields its path. The size is 128 * 1024 * 1024 + 1 = 134217729 bytes, one more than allowed.
    // The added bytes are zeros and no JSON, so the size has to be checked before parsing.
    std::filesystem::resize_file((testing::write_text(oversized, ""), oversized), 134217729);
    // A regular file used as a folder in a path below, which gives error 20, where a name that is
    // simply absent gives error 2.
    testing::write_text(app.scratch() / "plain", "x");

    struct Case {
        std::string payload;
        std::string text;
    };
    // Every failure of the file or its document names the file.
    const auto named = [&](const std::filesystem::path& file, const std::string& why) {
        return "load project " + file.string() + ": " + why;
    };
    // The last two payloads fail while the arguments are read, before a file is involved, so their
    // texts carry no file name. A null inventory was accepted above; an empty object is not, since
    // a sequence is expected.
    const std::vector<Case> cases = {
        {R"({"path":)" + json_text((app.scratch() / "newer.korvanel").string()) + "}",
         named(app.scratch() / "newer.korvanel",
               "This project was created with a newer version of korvanel (file format v15, this build supports up "
               "to v14). Please update korvanel to open it.")},
        {R"({"path":)" + json_text(oversized.string()) + "}",
         named(oversized, "Project document is 134217729 bytes; maximum is 134217728 bytes")},
        {R"({"path":)" + json_text((app.scratch() / "missing.korvanel").string()) + "}",
         named(app.scratch() / "missing.korvanel", "No such file or directory (os error 2)")},
        {R"({"path":)" + json_text((app.scratch() / "plain" / "below.korvanel").string()) + "}",
         named(app.scratch() / "plain" / "below.korvanel", "Not a directory (os error 20)")},
        {R"({"path":)" + json_text(path.string()) + R"(,"inventory":{}})",
         "invalid args `inventory` for command `load_project`: invalid type: map, expected a sequence"},
        {"{}", "invalid args `path` for command `load_project`: command load_project missing required key path"},
    };
    for (const Case& c : cases) EXPECT_EQ(app.rejection("load_project", c.payload), c.text) << c.payload;
}

TEST(ProjectCommands, SaveProjectWritesAndEchoesTheProject) {
    CommandApp app(register_save_state);
    const auto sent = app.value("default_project")["project"];
    // The folders above the target do not exist yet.
    const auto path = app.scratch() / "new" / "deeper" / "song.korvanel";
    const auto saved = app.value("save_project", save_payload(path, sent.dump()));
    EXPECT_EQ(saved["project"], sent);
    EXPECT_EQ(saved["araArchiveDiagnostics"].dump(), "[]");
    // Read back from disk, not from the answer, so that an echo alone would not pass. Both sides
    // are compared as parsed values, which leaves the file's layout out of it.
    const auto reloaded = persistence::load_project(path.string());
    ASSERT_TRUE(reloaded.has_value()) << reloaded.error();
    EXPECT_EQ(*json::parse(json::to_compact_json(reloaded->project)), sent);
    // Nothing but the document is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(ProjectCommands, SaveProjectRefusesWithoutWriting) {
    CommandApp app(register_save_state);
    const auto path = app.scratch() / "song.korvanel";

    auto old = project::Project::new_default();
    // One version behind: the save refuses an old project instead of migrating it. The file check
    // after it has to come before the save below, which creates the file.
    old.extras.format_version = 13;
    EXPECT_EQ(app.rejection("save_project", save_payload(path, project_json(old))),
              "project must be migrated to format v14 before save (got v13)");
    EXPECT_FALSE(std::filesystem::exists(path));

    // Thirty-three enabled bindings are more than a capture may take; the file
    // saved before stays as it was.
    auto bound = project::Project::new_default();
    ASSERT_TRUE(persistence::save_project(path.string(), bound).has_value());
    const std::string before = testing::read_text(path);
    // The ids run from binding-00 to binding-32, padded to two digits so that text order equals
    // number order. The bindings are enabled by default, so the 33rd, binding-32, is the first
    // past the limit of 32 and the one the refusal names.
    for (int i = 0; i < 33; ++i) {
        project::AraExtensionBinding binding;
        binding.id = "binding-" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        bound.extras.ara_extension_bindings.push_back(binding);
    }
    EXPECT_EQ(app.rejection("save_project", save_payload(path, project_json(bound))),
              "Project was not saved because live ARA data could not be captured: binding-32 "
              "(BindingLimitExceeded): Project has more than 32 enabled ARA archive bindings");
    EXPECT_EQ(testing::read_text(path), before);

    struct Case {
        std::string payload;
        std::string text;
    };
    const std::vector<Case> cases = {
        {R"({"project":{}})", "invalid args `path` for command `save_project`: command save_project missing required key path"},
        {R"({"path":"/x","project":[]})",
         "invalid args `project` for command `save_project`: invalid type: sequence, expected struct Project"},
    };
    for (const Case& c : cases) EXPECT_EQ(app.rejection("save_project", c.payload), c.text) << c.payload;

    // One bad note among many is named by where it lies in the project.
    auto deep = json::parse(project_json(project::Project::new_default())).value();
    const json::Value note = {{"id", "n"}, {"pitch", 60}, {"velocity", 100}, {"startBeat", 0.0}, {"lengthBeats", 1.0}};
    // Three equal notes, of which the last then loses its id. Together with a first track that has
    // no clips, this puts the single fault at tracks[1].clips[0].notes[2], counted from zero.
    json::Value clip = {{"id", "c"}, {"startBeat", 0.0}, {"lengthBeats", 4.0}, {"notes", {note, note, note}}};
    clip["notes"][2].erase("id");
    deep["tracks"] = {{{"trackKind", "midi"}, {"id", "a"}, {"name", "A"}, {"color", "#fff"}},
                      {{"trackKind", "midi"}, {"id", "b"}, {"name", "B"}, {"color", "#fff"}, {"clips", {clip}}}};
    EXPECT_EQ(app.rejection("save_project", save_payload(path, deep.dump())),
              "invalid args `project` for command `save_project`: missing field `id` at tracks[1].clips[0].notes[2]");
    EXPECT_EQ(testing::read_text(path), before);

    // This shell has neither the gate nor the capture, and the capture is the one reported. bound
    // still has its 33 bindings, so the missing state is noticed before the binding limit.
    CommandApp without_gate;
    EXPECT_EQ(without_gate.rejection("save_project", save_payload(path, project_json(bound))),
              "invalid args `archiveCapture` for command `save_project`: registered state "
              "korvanel::persistence::ProjectArchiveCapture is missing");
}

// A binding that no runtime serves keeps its archive and does not stop the save.
TEST(ProjectCommands, SaveProjectReportsBindingsWithoutRuntime) {
    CommandApp app(register_save_state);
    auto project = project::Project::new_default();
    project::AraExtensionBinding binding;
    binding.id = "vocals";
    project.extras.ara_extension_bindings.push_back(binding);
    // push_back stored a copy, so the same object can be changed into a second binding. Being
    // disabled, it gets no diagnostic, and the answer lists vocals alone.
    binding.id = "off";
    binding.enabled = false;
    project.extras.ara_extension_bindings.push_back(binding);
    const auto saved = app.value("save_project", save_payload(app.scratch() / "a.korvanel", project_json(project)));
    EXPECT_EQ(saved["araArchiveDiagnostics"].dump(),
              R"([{"bindingId":"vocals","code":"runtimeUnavailable","message":"ARA bridge runtime is not active"}])");
}

// Texts with spaces, quotes, backslashes and escapes, numbers of every form,
// a version-1 archive and one kept as its JSON value.
project::Project awkward_project(bool with_archives) {
    auto project = project::Project::new_default();
    project.model.name = "  \"Song\" \\ in C: {a, b} \\";
    // A float with no exact binary form, so its shortest digits depend on it being written as a
    // float and not as a double.
    project.model.bpm = 97.3F;
    // The tab, the line break and the control byte must be escaped in JSON; the bytes after them
    // are UTF-8 characters of two and four bytes.
    auto track = project::default_midi_track("m 1", "Tab\there, line\nbreak \x01 \xC3\xA9 \xF0\x9F\x8E\xB5", "#fff", 0);
    project::MidiClip clip;
    clip.id = "c \"1\"";
    clip.length_beats = 1e21;
    // Zero, a fraction with no exact binary form, a large value with an exact one, and values
    // small enough to be written with an exponent.
    for (const double beat : {0.0, 0.1, 1e-7, 123456789.125, 2.5e-300}) {
        project::MidiNote note;
        note.id = "n " + std::to_string(clip.notes.size());
        note.pitch = 60;
        note.velocity = 100;
        note.start_beat = beat;
        note.length_beats = 1.0 / 3.0;
        clip.notes.push_back(std::move(note));
    }
    track.clips.push_back(std::move(clip));
    project.model.tracks.push_back(std::move(track));
    // Without archives the project gets no bindings here, so a capture has nothing to report on;
    // with them it gets two, both enabled.
    if (!with_archives) return project;
    project::AraExtensionBinding binding;
    binding.id = "vocals";
    project::AraDocumentArchive archive;
    archive.factory_id = "factory \"x\"";
    archive.plugin_name = "Tune \\ Pro";
    archive.byte_length = 3;
    archive.data_base64 = "QUJD";
    // A member the archive type has no field of its own for; it has to survive reading and
    // writing.
    archive.other_members["later key"] = "kept  as  is";
    binding.document_archive = archive;
    project.extras.ara_extension_bindings.push_back(binding);
    binding.id = "drums";
    binding.document_archive = json::parse(R"({"z": [1, 2.50, "a \" b"], "a": {"nested  key": null}})").value();
    project.extras.ara_extension_bindings.push_back(binding);
    return project;
}

// What the capture port hands back for `sent` as the command reads it.
persistence::AraArchiveCaptureResult captured_as_sent(persistence::ProjectArchiveCapture& capture,
                                                      const project::Project& sent) {
    // Passes through JSON text and the project reader, as a sent project does, so whatever reading
    // changes is changed on the expected side too.
    auto read = project::read_project_from_content(json::parse(project_json(sent)).value());
    EXPECT_TRUE(read.has_value()) << read.error();
    return capture.capture(std::move(*read), persistence::manual_save_capture_policy());
}

std::string response_json(const persistence::AraArchiveCaptureResult& captured) {
    // The answer is compared with this as text, so the order of the two members and the lack of
    // spaces matter.
    return R"({"project":)" + json::to_compact_json(captured.project) + R"(,"araArchiveDiagnostics":)" +
           json::to_compact_json(captured.diagnostics) + "}";
}

// The answer is the compact JSON of the project as written, byte for byte,
// and the file holds that project.
TEST(ProjectCommands, SaveProjectAnswersTheWrittenProjectInItsCompactForm) {
    CommandApp app(register_save_state);
    persistence::InactiveAraArchiveCapture inactive;
    for (const bool with_archives : {false, true}) {
        const auto sent = awkward_project(with_archives);
        const auto path = app.scratch() / "answered.korvanel";
        const auto outcome = app.call("save_project", save_payload(path, project_json(sent)));
        ASSERT_TRUE(outcome.resolved) << outcome.json;
        const auto captured = captured_as_sent(inactive, sent);
        EXPECT_EQ(captured.diagnostics.size(), with_archives ? 2u : 0u);
        EXPECT_EQ(outcome.json, response_json(captured)) << "with archives: " << with_archives;
        EXPECT_EQ(json::parse(testing::read_text(path)), json::parse(outcome.json)->at("project"));
    }
}

// Writes a fresh archive into the copy it captures and reports the last good one used.
class RewritingCapture final : public persistence::ProjectArchiveCapture {
public:
    persistence::AraArchiveCaptureResult capture(project::Project copy,
                                                 const persistence::AraArchiveCapturePolicy&) override {
        copy.model.name += " (captured)";
        project::AraDocumentArchive fresh;
        fresh.data_base64 = "RlJFU0g=";
        fresh.byte_length = 5;
        // at(0) throws on a project without bindings, so this capture fits only projects such as
        // awkward_project(true), whose first binding is the vocals named in the diagnostic.
        copy.extras.ara_extension_bindings.at(0).document_archive = fresh;
        return {std::move(copy), {{"vocals", persistence::AraArchiveCaptureDiagnosticCode::LastGoodUsed, "kept"}}};
    }
};

TEST(ProjectCommands, SaveProjectAnswersTheCapturedCopyNotTheProjectSent) {
    auto capture = std::make_shared<RewritingCapture>();
    CommandApp app([&](shell::AppBuilder& builder) {
        builder.manage(std::make_shared<persistence::ProjectSaveGate>());
        builder.manage<persistence::ProjectArchiveCapture>(capture);
    });
    const auto sent = awkward_project(true);
    const auto path = app.scratch() / "captured.korvanel";
    const auto outcome = app.call("save_project", save_payload(path, project_json(sent)));
    ASSERT_TRUE(outcome.resolved) << outcome.json;
    // Captures again from the project sent, not from the answer, so the suffix is added once on
    // both sides and the texts can match.
    const auto captured = captured_as_sent(*capture, sent);
    EXPECT_EQ(captured.project.model.name, sent.model.name + " (captured)");
    EXPECT_EQ(outcome.json, response_json(captured));
    EXPECT_EQ(json::parse(testing::read_text(path)), json::parse(outcome.json)->at("project"));
}

// A capture port that fails by an exception: the save answers, nothing is written.
class ThrowingCapture final : public persistence::ProjectArchiveCapture {
public:
    persistence::AraArchiveCaptureResult capture(project::Project,
                                                 const persistence::AraArchiveCapturePolicy&) override {
        throw std::runtime_error("capture port broke");
    }
};

TEST(ProjectCommands, ASaveThatEndsByAnExceptionIsAnswered) {
    CommandApp app([](shell::AppBuilder& builder) {
        builder.manage(std::make_shared<persistence::ProjectSaveGate>());
        builder.manage<persistence::ProjectArchiveCapture>(std::make_shared<ThrowingCapture>());
    });
    const auto path = app.scratch() / "song.korvanel";
    // The exception's text reaches the caller behind a fixed prefix, so the capture's failure ends
    // as a rejection and not as a call left without an answer.
    EXPECT_EQ(app.rejection("save_project", save_payload(path, project_json(project::Project::new_default()))),
              "Project save worker failed: capture port broke");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ProjectCommands, SavesStartedTogetherEachAnswerTheirOwnProject) {
    CommandApp app(register_save_state);
    constexpr int saves = 6;
    std::vector<project::Project> projects;
    for (int i = 0; i < saves; ++i) {
        projects.push_back(project::Project::new_default());
        projects.back().model.name = "take " + std::to_string(i);
    }
    // Sized before the threads start, so each one writes its own element and the vector never
    // moves while they run; no lock is needed.
    std::vector<shell::CommandOutcome> outcomes(saves);
    {
        // The jthreads join when this block ends, so every outcome is written before it is read
        // below.
        std::vector<std::jthread> callers;
        for (int i = 0; i < saves; ++i) {
            callers.emplace_back([&, i] {
                // Every save goes to the same file, one after the other.
                outcomes[i] = app.call("save_project", save_payload(app.scratch() / "same.korvanel",
                                                                      project_json(projects[i])));
            });
        }
    }
    for (int i = 0; i < saves; ++i) {
        ASSERT_TRUE(outcomes[i].resolved) << outcomes[i].json;
        EXPECT_EQ(json::parse(outcomes[i].json)->at("project")["name"], "take " + std::to_string(i));
    }
    const auto last = persistence::load_project((app.scratch() / "same.korvanel").string());
    ASSERT_TRUE(last.has_value()) << last.error();
    // Which save comes last is not fixed, so only the common prefix of the names is checked. A
    // successful load shows that the file holds one whole project.
    EXPECT_EQ(last->project.model.name.substr(0, 5), "take ");
}

} // namespace
} // namespace korvanel::ui
