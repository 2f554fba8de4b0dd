/*
 * Checks how audio_file_repo turns a source word and a path into a file on disk, and how it looks
 * up a bare file name in the project. The fixture builds a real folder tree, and tables of cases
 * pair an input with either the path to expect or the refusal's text. A case that needs a root to
 * be absent changes a copy of the fixture's AudioRoots. Expected texts carry {root} until
 * with_root() puts in the temporary folder, which is known only when the test runs.
 */
#include "korvanel/audio_files/audio_file_repo.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "daw/audio_graph/testing/audio_file_fixtures.hpp"

namespace korvanel::audio_files {
namespace {

namespace fs = std::filesystem;
using daw::audio_graph::testing::TempFolder;

// A project folder, an application folder and a factory folder, with files
// placed so that every fallback is told apart:
//   project/audio: in_project.wav, shared.wav
//   app:           only_app.wav, shared.wav
//   factory:       factory.wav
class AudioFileRepo : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for every test, so folders or files that one test adds are
    // not seen by another.
    AudioFileRepo() {
        for (const char* folder : {"project/audio", "app", "factory"}) fs::create_directories(root.file(folder));
        for (const char* file : {"project/audio/in_project.wav", "project/audio/shared.wav", "app/only_app.wav",
                                 "app/shared.wav", "factory/factory.wav"}) {
            // One byte is enough, as the tests compare paths and never read the contents.
            std::ofstream(root.file(file)) << "x";
        }
        roots.app_audio_dir = root.file("app");
        roots.factory_audio_dir = root.file("factory");
        // This file is never written; only its parent folder exists. The lookups expected to
        // succeed therefore show that a project path need not name an existing file.
        roots.project_path = root.file("project/project.korvanel");
    }

    [[nodiscard]] std::string at(const std::string& relative) const { return root.file(relative).string(); }

    TempFolder root;
    AudioRoots roots;
};

// Found and Refused are separate types so that the variant in a case also says which outcome is
// expected.
struct Found {
    std::string path; // relative to the temporary root unless absolute
};
struct Refused {
    std::string text; // "{root}" stands for the temporary root
};

// Each search starts again from the beginning, so `root` must not contain "{root}" itself or the
// loop would not end. The 6 is the length of that marker.
std::string with_root(std::string text, const std::string& root) {
    for (std::size_t at = text.find("{root}"); at != std::string::npos; at = text.find("{root}")) {
        text.replace(at, 6, root);
    }
    return text;
}

TEST_F(AudioFileRepo, ResolvesEachSourceWithItsFallbacks) {
    // Each value but All takes away or replaces one root, so a refusal can be traced to that root.
    enum class Roots { All, NoApp, NoFactory, NoProject, RootProject };
    struct Case {
        const char* what;
        std::string source;
        // A std::string rather than a C string, because one case holds a NUL in the middle: its
        // length of 18 counts 16 characters, the NUL and the x.
        std::string path;
        Roots given;
        std::variant<Found, Refused> expected;
    };
    const std::string project_file = at("project/audio/in_project.wav");
    // The system follows "bounces/.." only if bounces exists. With it in place,
    // "bounces/../../project/audio/in_project.wav" leads from the app folder to a real file, so
    // the refusal expected there is about leaving the folder and not about a missing file.
    fs::create_directories(root.file("app/bounces"));
    // shared.wav lies in both the app and the project folder and so shows their order: an absolute
    // path that is gone gives the app copy, and the project copy once the app root is absent.
    // Names that lie in one folder only show whether a fallback was taken at all.
    const std::vector<Case> cases = {
        {"project file", "project", "in_project.wav", Roots::All, Found{"project/audio/in_project.wav"}},
        {"project never looks in the app folder", "project", "only_app.wav", Roots::All,
         Refused{"audio file not found in project: {root}/project/audio/only_app.wav"}},
        {"an empty project path is the audio folder", "project", "", Roots::All, Found{"project/audio/"}},
        {"unsaved project", "project", "in_project.wav", Roots::NoProject, Refused{"project not saved yet"}},
        {"project at the root", "project", "in_project.wav", Roots::RootProject,
         Refused{"project path has no parent"}},
        {"app file", "app", "only_app.wav", Roots::All, Found{"app/only_app.wav"}},
        {"app falls back to the project's copy", "app", "in_project.wav", Roots::All,
         Found{"project/audio/in_project.wav"}},
        {"app falls back by the last component", "app", "recordings/in_project.wav", Roots::All,
         Found{"project/audio/in_project.wav"}},
        {"app missing everywhere names the app candidate", "app", "missing.wav", Roots::All,
         Refused{"audio file not found in app dir: {root}/app/missing.wav"}},
        {"no app folder means no fallback", "app", "in_project.wav", Roots::NoApp,
         Refused{"app audio dir unavailable"}},
        {"factory file", "factory", "factory.wav", Roots::All, Found{"factory/factory.wav"}},
        {"factory missing", "factory", "gone.wav", Roots::All,
         Refused{"factory audio file missing: {root}/factory/gone.wav"}},
        {"no factory folder", "factory", "factory.wav", Roots::NoFactory, Refused{"factory audio dir unavailable"}},
        {"absolute file as it is", "absolute", at("app/./only_app.wav"), Roots::All, Found{at("app/./only_app.wav")}},
        {"absolute deleted, found in the project", "absolute", "/gone/folder/in_project.wav", Roots::All,
         Found{"project/audio/in_project.wav"}},
        {"absolute deleted, the app folder wins", "absolute", "/gone/folder/shared.wav", Roots::All,
         Found{"app/shared.wav"}},
        {"absolute deleted, without an app folder", "absolute", "/gone/folder/shared.wav", Roots::NoApp,
         Found{"project/audio/shared.wav"}},
        {"absolute missing names the reference", "absolute", "/gone/folder/missing.wav", Roots::All,
         Refused{"absolute audio file not found: /gone/folder/missing.wav"}},
        {"absolute without a last component", "absolute", "/gone/..", Roots::All,
         Refused{"absolute audio file not found: /gone/.."}},
        {"source words are case-sensitive", "Project", "in_project.wav", Roots::All,
         Refused{"unknown AudioFileRef.source: Project"}},
        // Nothing depends on the working folder, and no relative path climbs
        // out of the folder its source names.
        {"a relative absolute path", "absolute", "in_project.wav", Roots::All,
         Refused{"audio file path must be absolute: in_project.wav"}},
        {"a path with a NUL", "absolute", std::string("/gone/shared.wav\0x", 18), Roots::All,
         Refused{"audio file path contains a NUL character: /gone/shared.wav\\0x"}},
        {"an app path climbing out", "app", "bounces/../../project/audio/in_project.wav", Roots::All,
         Refused{"audio file path leaves its folder: bounces/../../project/audio/in_project.wav"}},
        {"an app path starting above", "app", "../app/only_app.wav", Roots::All,
         Refused{"audio file path leaves its folder: ../app/only_app.wav"}},
        {"a project path climbing out", "project", "drums/../../../app/only_app.wav", Roots::All,
         Refused{"audio file path leaves its folder: drums/../../../app/only_app.wav"}},
        {"a factory path climbing out", "factory", "../app/only_app.wav", Roots::All,
         Refused{"audio file path leaves its folder: ../app/only_app.wav"}},
        {"a path that climbs back inside", "app", "bounces/../only_app.wav", Roots::All, Found{"app/bounces/../only_app.wav"}},
        // An absolute path would replace the folder it is joined to.
        {"an absolute project path", "project", project_file, Roots::All,
         Refused{"audio file path leaves its folder: {root}/project/audio/in_project.wav"}},
        {"an absolute app path", "app", at("app/only_app.wav"), Roots::All,
         Refused{"audio file path leaves its folder: {root}/app/only_app.wav"}},
        {"an absolute app path elsewhere", "app", at("factory/factory.wav"), Roots::All,
         Refused{"audio file path leaves its folder: {root}/factory/factory.wav"}},
        {"an absolute factory path", "factory", at("factory/factory.wav"), Roots::All,
         Refused{"audio file path leaves its folder: {root}/factory/factory.wav"}},
        {"the root as an app path", "app", "/", Roots::All, Refused{"audio file path leaves its folder: /"}},
        {"doubled separators stay absolute", "project", "//" + project_file, Roots::All,
         Refused{"audio file path leaves its folder: //{root}/project/audio/in_project.wav"}},
    };
    // Relies on root.file("") ending in a separator, which parent_path() strips, so that
    // "{root}/app" expands with a single slash.
    const std::string root_text = root.file("").parent_path().string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that a root removed here is back for the next one.
        AudioRoots given = roots;
        if (c.given == Roots::NoApp) given.app_audio_dir.reset();
        if (c.given == Roots::NoFactory) given.factory_audio_dir.reset();
        if (c.given == Roots::NoProject) given.project_path.reset();
        // std::filesystem gives "/" as the parent of "/", so an empty parent_path() is not what
        // marks this case.
        if (c.given == Roots::RootProject) given.project_path = "/";
        const auto resolved = audio_file_repo::resolve({c.source, c.path, std::nullopt}, given);
        if (const auto* found = std::get_if<Found>(&c.expected)) {
            // ASSERT leaves the whole test at the first failure, which keeps the lines below from
            // reading a result that holds no value. The cases after it are then not run.
            ASSERT_TRUE(resolved) << resolved.error().display();
            // Paths made with at() already include the root; the others are placed under it here.
            const fs::path expected = fs::path(found->path).is_absolute() ? fs::path(found->path) : root.file(found->path);
            // Compares the characters, since path equality goes by components and would take
            // "app//x" and "app/x" as the same.
            EXPECT_EQ(resolved->native(), expected.native());
        } else {
            ASSERT_FALSE(resolved) << resolved->string();
            EXPECT_EQ(resolved.error(), daw::audio_api::AudioError::io_error(with_root(std::get<Refused>(c.expected).text, root_text)));
            // Pins the prefix that display() puts before the detail, which comparing two error
            // values would not show.
            EXPECT_EQ(resolved.error().display(),
                      "audio io error: " + with_root(std::get<Refused>(c.expected).text, root_text));
        }
    }
}

// Shows that folders in the given path are ignored: "/anywhere/else/shared.wav" is looked up as
// shared.wav, and the project's copy is expected although the app folder has one too.
TEST_F(AudioFileRepo, BasenameSearchLooksOnlyInTheProjectAudioFolder) {
    struct Case {
        const char* path;
        bool has_project;
        std::variant<Found, Refused> expected;
    };
    // The paths without a basename are tried with a project present, so the refusal can only be
    // about the name. An empty filename() is not the whole test for that, as std::filesystem
    // returns ".." for "..".
    const Case cases[] = {
        {"/anywhere/else/shared.wav", true, Found{"project/audio/shared.wav"}},
        {"only_app.wav", true, Refused{"basename not found in project: {root}/project/audio/only_app.wav"}},
        {"in_project.wav", false, Refused{"no project path"}},
        {"..", true, Refused{"no basename"}},
        {"/", true, Refused{"no basename"}},
        {"", true, Refused{"no basename"}},
    };
    const std::string root_text = root.file("").parent_path().string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        AudioRoots given = roots;
        if (!c.has_project) given.project_path.reset();
        const auto found = audio_file_repo::resolve_basename_in_project(c.path, given);
        if (const auto* expected = std::get_if<Found>(&c.expected)) {
            ASSERT_TRUE(found) << found.error().display();
            EXPECT_EQ(*found, root.file(expected->path));
        } else {
            ASSERT_FALSE(found);
            // detail() is the text without the "audio io error: " prefix.
            EXPECT_EQ(found.error().detail(), with_root(std::get<Refused>(c.expected).text, root_text));
        }
    }
}

// Paths are shown with invalid UTF-8 replaced, so an error text is always valid text.
TEST_F(AudioFileRepo, ShowsPathsInTheirDisplayForm) {
    // The byte E9 opens a three-byte UTF-8 sequence that 's' cannot continue, so it alone is
    // replaced, by U+FFFD (EF BF BD), and "st.wav" stays.
    const auto resolved = audio_file_repo::resolve({"absolute", "/gone/t\xE9st.wav", std::nullopt}, roots);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().detail(), "absolute audio file not found: /gone/t\xEF\xBF\xBDst.wav");
}

} // namespace
} // namespace korvanel::audio_files
