// Which file a request of the window's scheme names: only regular files inside
// the asset folder, whatever the path's escapes, dots and links say.

#include "korvanel/shell_gtk/resource_path.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace korvanel::shell_gtk {
namespace {

namespace fs = std::filesystem;

// Builds a served folder "ui" with a secret file beside it, plus three links: one to a file
// outside, one to a file inside, and one to the parent folder.
class AssetFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        root_ = fs::temp_directory_path() / ("korvanel-assets-" + std::to_string(::getpid()));
        // Clears what an earlier process with the same id may have left behind, as creating the
        // links would fail if they already existed.
        fs::remove_all(root_);
        fs::create_directories(ui() / "sub");
        std::ofstream(root_ / "secret.txt") << "secret";
        std::ofstream(ui() / "index.html") << "<p>index</p>";
        std::ofstream(ui() / "sub" / "app.js") << "1";
        std::ofstream(ui() / "two words.css") << "";
        fs::create_symlink(root_ / "secret.txt", ui() / "out.txt");
        fs::create_symlink(ui() / "sub" / "app.js", ui() / "in.js");
        fs::create_symlink(root_, ui() / "up");
    }
    // Links are removed as links and not followed, so "up" does not lead the removal round in a
    // circle.
    void TearDown() override { fs::remove_all(root_); }
    [[nodiscard]] fs::path ui() const { return root_ / "ui"; }

    fs::path root_;
};

TEST_F(AssetFolder, OnlyRegularFilesInsideTheFolderAreServed) {
    struct Case {
        const char* path;
        std::optional<const char*> file; // below the folder
    };
    // Escapes are decoded before the path is judged: "/%73ub/app.js" finds sub/app.js, while
    // "/..%2fsecret.txt" counts as "../secret.txt" and is refused. A malformed or cut escape and
    // an encoded zero byte are refused too.
    const Case cases[] = {
        {"/index.html", "index.html"},
        {"/", "index.html"},
        {"/sub/app.js", "sub/app.js"},
        {"/sub/./app.js", "sub/app.js"},
        {"/sub/../index.html", "index.html"},
        {"/two%20words.css", "two words.css"},
        {"/%73ub/app.js", "sub/app.js"},
        {"/in.js", "sub/app.js"},           // a link that stays inside
        {"/out.txt", std::nullopt},         // a link that leads out
        {"/up/secret.txt", std::nullopt},   // through a linked folder out
        {"/../secret.txt", std::nullopt},
        {"/..%2fsecret.txt", std::nullopt},
        {"/%2e%2e/secret.txt", std::nullopt},
        {"/sub/..%2F..%2Fsecret.txt", std::nullopt},
        {"/%2f" "etc/passwd", std::nullopt}, // an absolute name once decoded
        {"//etc/passwd", std::nullopt},
        {"/sub", std::nullopt},             // a folder
        {"/missing.html", std::nullopt},
        {"/index.html%00.png", std::nullopt},
        {"/bad%zzescape", std::nullopt},
        {"/cut%2", std::nullopt},
        {"index.html", std::nullopt},       // not a path
    };
    // Found paths come back with their links resolved, and the temporary folder may itself be
    // reached through a link, so the expected root has to be canonical as well.
    const fs::path root = fs::canonical(ui());
    for (const Case& c : cases) {
        const auto found = resolve_resource(ui(), c.path, "index.html");
        if (c.file) {
            EXPECT_EQ(found, std::optional<fs::path>(root / *c.file)) << c.path;
        } else {
            // A file that was wrongly served is named in the message beside the path that reached
            // it.
            EXPECT_EQ(found, std::nullopt) << c.path << " -> " << found.value_or("");
        }
    }
}

TEST_F(AssetFolder, AMissingFolderServesNothing) {
    EXPECT_EQ(resolve_resource(root_ / "none", "/index.html", "index.html"), std::nullopt);
}

// With the start page present there is nothing to say. Once it is removed, both "/" and its own
// name get the line, while another missing page still gets nothing.
TEST_F(AssetFolder, OnlyAMissingStartPageGetsTheLineNamingTheFolder) {
    EXPECT_EQ(missing_start_page(ui(), "/", "index.html"), std::nullopt);
    fs::remove(ui() / "index.html");
    for (const char* path : {"/", "/index.html"}) {
        const auto page = missing_start_page(ui(), path, "index.html");
        ASSERT_TRUE(page.has_value()) << path;
        EXPECT_NE(page->find(ui().string()), std::string::npos) << *page;
        // Exactly one line break, so the text stays a single line.
        EXPECT_EQ(std::count(page->begin(), page->end(), '\n'), 1);
    }
    EXPECT_EQ(missing_start_page(ui(), "/other.html", "index.html"), std::nullopt);
}

TEST(ResourceContentType, ByExtensionIgnoringCase) {
    EXPECT_EQ(resource_content_type("a/index.HTML"), "text/html");
    EXPECT_EQ(resource_content_type("app.mjs"), "text/javascript");
    EXPECT_EQ(resource_content_type("x.wasm"), "application/wasm");
    // A name without an extension falls back to the generic binary type.
    EXPECT_EQ(resource_content_type("noextension"), "application/octet-stream");
}

} // namespace
} // namespace korvanel::shell_gtk
