// Listing and searching real folders: the bounds, the order (folders first,
// Unicode lower case through ICU), hidden names, links and the entries'
// fields and JSON form.

#include "korvanel/library/folder_listing.hpp"

#include "library_fixture.hpp"

#include <algorithm>
#include <set>

namespace korvanel::library {
namespace {

namespace fs = std::filesystem;

using project_media::testing::listing_order;
using testing::write_file;

using FolderListing = testing::LibraryFolders;

// Keeps the entries' order, so comparing its result checks the sorting as well as which names are
// present.
std::vector<std::string> names_of(const std::vector<FsEntry>& entries) {
    std::vector<std::string> names;
    for (const FsEntry& entry : entries) names.push_back(entry.name);
    return names;
}

// Builds one folder holding each kind of name the listing treats differently, then checks the
// whole order first and single entries after it. The link sorts among the files although it points
// to a folder, and the three names with a leading dot are missing from the answer.
TEST_F(FolderListing, ListsFoldersFirstInUnicodeLowerCaseOrderWithoutHiddenNames) {
    const fs::path folder = root_.path() / "list";
    for (const char* name : {"b.txt", "Äpfel.txt", "apple.TXT", "Σημείωση.md", "ζήτα.md", "archive.tar.GZ", "noext",
                             "trailing.", ".hidden", ".hidden.png"}) {
        write_file(folder / name, "12345");
    }
    for (const char* name : {"Zeta", "alpha", "Äther", ".git"}) fs::create_directories(folder / name);
    fs::create_symlink(folder / "alpha", folder / "link-to-folder");
    // The byte FF can't occur in UTF-8. The file exists under that raw name, while the listing
    // answers it with U+FFFD (EF BF BD) in place of the byte.
    write_file(folder / std::string("bad-\xff.txt"), "x");

    const auto listed = list_dir(folder);
    ASSERT_TRUE(listed.has_value()) << listed.error();
    // "ä" (C3 A4) sorts after ASCII, "ζ" (CE B6) before "σ" (CF 83), as bytes.
    EXPECT_EQ(names_of(*listed),
              (std::vector<std::string>{"alpha", "Zeta", "Äther", "apple.TXT", "archive.tar.GZ", "b.txt",
                                        "bad-\xEF\xBF\xBD.txt", "link-to-folder", "noext", "trailing.", "Äpfel.txt",
                                        "ζήτα.md", "Σημείωση.md"}));

    // Looks an entry up by the name as answered, so the file with the raw FF byte has to be asked
    // for by its replaced name. The name must be in the list, since the iterator is dereferenced
    // directly.
    const auto find = [&](std::string_view name) {
        return *std::find_if(listed->begin(), listed->end(), [&](const FsEntry& entry) { return entry.name == name; });
    };
    EXPECT_EQ(find("alpha"), (FsEntry{"alpha", (folder / "alpha").string(), true, 0, std::nullopt}));
    // The extension is what follows the last dot, in lower case: "archive.tar.GZ" gives "gz",
    // while name and path keep their case. The size 5 is the length of "12345".
    EXPECT_EQ(find("archive.tar.GZ"), (FsEntry{"archive.tar.GZ", (folder / "archive.tar.GZ").string(), false, 5, "gz"}));
    EXPECT_EQ(find("Σημείωση.md").ext, "md");
    EXPECT_EQ(find("noext").ext, std::nullopt);
    // A final dot gives an empty extension, which stays distinct from the absent one of "noext".
    EXPECT_EQ(find("trailing.").ext, "");
    const FsEntry link = find("link-to-folder");
    EXPECT_FALSE(link.is_dir) << "a link is never a folder here";
    // The size of a symbolic link is the length of the target path it stores, so neither the
    // folder's size nor the 0 given for folders appears here.
    EXPECT_EQ(link.size, (folder / "alpha").string().size()) << "the link's own size";
    // The path carries the replacement too, so it differs from the path the file was created
    // under.
    EXPECT_EQ(find("bad-\xEF\xBF\xBD.txt").path, (folder / "bad-\xEF\xBF\xBD.txt").string());

    EXPECT_EQ(daw::core::json::to_compact_json(find("alpha")),
              R"({"name":"alpha","path":")" + (folder / "alpha").string() + R"(","isDir":true,"size":0,"ext":null})");
}

TEST_F(FolderListing, AnswersTheFirstFiveThousandListedEntriesSorted) {
    const fs::path folder = root_.path() / "big";
    fs::create_directories(folder);
    // The 6000 visible files exceed the cap by 1000. The 50 hidden ones must not use up any of the
    // 5000 places.
    for (int index = 0; index < 6000; ++index) write_file(folder / ("take-" + std::to_string(index) + ".wav"), "");
    for (int index = 0; index < 50; ++index) write_file(folder / (".cache-" + std::to_string(index)), "");

    const auto listed = list_dir(folder);
    ASSERT_TRUE(listed.has_value()) << listed.error();
    ASSERT_EQ(listed->size(), kMaxListedEntries);
    std::vector<std::string> expected;
    // The cap is applied in the order of listing_order and the sort comes afterwards. Sorting
    // first would expect the 5000 smallest names instead of the first 5000 met.
    for (const std::string& name : listing_order(folder)) {
        if (name.front() != '.' && expected.size() < kMaxListedEntries) expected.push_back(name);
    }
    // A plain byte sort is enough because the names are lower-case ASCII files: "take-1.wav" comes
    // before "take-10.wav", as "." (2E) is below "0" (30).
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_of(*listed), expected);
}

TEST_F(FolderListing, AFolderThatCannotBeListedFailsWithTheSystemText) {
    write_file(root_.path() / "file", "x");
    EXPECT_EQ(list_dir(root_.path() / "missing"), std::unexpected(std::string("No such file or directory (os error 2)")));
    EXPECT_EQ(list_dir(root_.path() / "file"), std::unexpected(std::string("Not a directory (os error 20)")));
}

TEST_F(FolderListing, SearchMatchesTrimmedLowerCaseNamesAndStaysOutOfHiddenFoldersAndLinks) {
    const fs::path drums = root_.path() / "drums";
    write_file(drums / "Kick.wav", "kick");
    write_file(drums / "sub" / "deeper" / "KICK-2.WAV", "kick two");
    write_file(drums / "snare.wav", "snare");
    write_file(drums / ".hidden" / "kick.wav", "hidden");
    write_file(drums / ".kick", "hidden file");
    fs::create_directories(drums / "kick loops");
    write_file(root_.path() / "elsewhere" / "kick-outside.wav", "outside");
    // Following this link would add "kick-outside.wav" to the matches. The link to Kick.wav has a
    // matching name of its own and is left out as well.
    fs::create_symlink(root_.path() / "elsewhere", drums / "linked");
    fs::create_symlink(drums / "Kick.wav", drums / "kick-link.wav");
    write_file(root_.path() / "äpfel" / "ÄPFEL-Kick.wav", "umlaut");

    // The missing root stands in the middle, so a match from the last root shows that the search
    // carries on past it.
    const std::vector<fs::path> roots{drums, root_.path() / "missing", root_.path() / "äpfel"};
    const auto found = search_paths(roots, " \t KiCk\u00a0\n");
    // Matches from all roots are sorted as one list, folders first. "kick-2.wav" precedes
    // "kick.wav" because "-" (2D) is below "." (2E).
    EXPECT_EQ(names_of(found), (std::vector<std::string>{"kick loops", "KICK-2.WAV", "Kick.wav", "ÄPFEL-Kick.wav"}));
    EXPECT_EQ(found[1], (FsEntry{"KICK-2.WAV", (drums / "sub" / "deeper" / "KICK-2.WAV").string(), false, 8, "wav"}));
    EXPECT_EQ(found[0].size, 0u);

    // The third root's own name matches this query too, yet only the file inside it is answered.
    EXPECT_EQ(names_of(search_paths(roots, "ÄPFEL")), (std::vector<std::string>{"ÄPFEL-Kick.wav"}))
        << "the query is lowered by Unicode rules too";
    // U+2003 is a Unicode space, so this query is empty after trimming. An empty query answers
    // nothing, although every name contains the empty text.
    EXPECT_TRUE(search_paths(roots, " \u2003 ").empty());
    EXPECT_TRUE(search_paths(roots, "").empty());
}

TEST_F(FolderListing, SearchAnswersAtMostTwoHundredAndReadsAtMostTenThousandEntries) {
    const fs::path many = root_.path() / "many";
    for (int index = 0; index < 250; ++index) write_file(many / ("match-" + std::to_string(index)), "");
    const auto found = search_paths({many}, "match");
    EXPECT_EQ(found.size(), kMaxSearchMatches);
    const std::vector<std::string> names = names_of(found);
    // A set drops repeated names, so its size shows that the 200 matches are 200 different files
    // of the 250.
    const std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), kMaxSearchMatches);

    // Ten thousand entries in the first root use up the reading before the
    // second root is reached; in the other order the match is found.
    const fs::path filler = root_.path() / "filler";
    fs::create_directories(filler);
    for (std::size_t index = 0; index < kMaxSearchedEntries; ++index) {
        write_file(filler / ("f" + std::to_string(index)), "");
    }
    const fs::path late = root_.path() / "late";
    write_file(late / "wanted.txt", "");
    EXPECT_TRUE(search_paths({filler, late}, "wanted").empty());
    EXPECT_EQ(search_paths({late, filler}, "wanted").size(), 1u);
}

} // namespace
} // namespace korvanel::library
