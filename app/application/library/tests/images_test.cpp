// Images as data URLs, checked against coreutils' base64, their bounds and
// refusals, and track thumbnails: what a folder answers, the cap over one
// answer and its line, and the folder commands around them.

#include "korvanel/library/image_data_url.hpp"
#include "korvanel/library/library_folder_commands.hpp"
#include "korvanel/library/track_thumbnails.hpp"

#include "library_fixture.hpp"

#include "daw/testing/command_output.hpp"
#include "daw/testing/fifo_in_place.hpp"

namespace korvanel::library {
namespace {

namespace fs = std::filesystem;

using testing::write_file;

using Images = testing::LibraryFolders;

// What coreutils makes of the file, in one line.
std::string base64_of(const fs::path& file) {
    // The option -w 0 turns off the wrapping at 76 columns and the final line break, so the text
    // can be compared directly with the part after "base64,". The single quotes hold only for
    // paths without a quote of their own.
    std::string text = daw::testing::command_output("base64 -w 0 '" + file.string() + "'");
    return text;
}

// Bytes of every value, so each Base64 digit and both fill lengths occur.
std::string bytes_of(std::size_t size, unsigned seed = 7) {
    std::string bytes(size, '\0');
    // 131 is odd and so shares no factor with 256: any 256 bytes in a row hold each value once.
    // With seed 7 the bytes begin 7, 138, 13, the last from 269 & 0xFF.
    for (std::size_t index = 0; index < size; ++index) bytes[index] = static_cast<char>((index * 131 + seed) & 0xFF);
    return bytes;
}

std::vector<std::string> filenames_of(const std::vector<TrackThumbnail>& thumbnails) {
    std::vector<std::string> names;
    for (const auto& thumbnail : thumbnails) names.push_back(thumbnail.filename);
    return names;
}

// Checks two levels: read_image_data_url takes the type from a file's extension in either case,
// while image_data_url expects the extension in lower case already and refuses "PNG".
TEST_F(Images, DataUrlsCarryTheMediaTypeAndStandardBase64) {
    // The sizes cover each remainder by 3: 1 and 4 end in "==", 2 and 5 in "=", 0 and 3 without
    // fill. An empty file is accepted and gives only the prefix.
    for (const std::size_t size : {0, 1, 2, 3, 4, 5, 1000}) {
        const fs::path file = root_.path() / ("image-" + std::to_string(size) + ".PNG");
        write_file(file, bytes_of(size));
        EXPECT_EQ(read_image_data_url(file), "data:image/png;base64," + base64_of(file)) << size;
    }
    const struct {
        const char* extension;
        const char* type;
    } types[] = {{"png", "image/png"},   {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
                 {"gif", "image/gif"},   {"webp", "image/webp"}, {"svg", "image/svg+xml"}};
    for (const auto& t : types) {
        // The six bytes make eight digits without fill. The final "+" belongs to the standard
        // alphabet; the URL variant would have "-" there.
        EXPECT_EQ(image_data_url(t.extension, "<svg/>"), std::string("data:") + t.type + ";base64,PHN2Zy8+");
    }
    for (const char* other : {"tiff", "bmp", "", "PNG"}) {
        EXPECT_EQ(image_data_url(other, "x"), std::unexpected("unsupported image type: " + std::string(other)));
    }
}

TEST_F(Images, AnImageIsReadUpToTwentyMebibytesAndRefusedOtherwiseInOrder) {
    const fs::path limit = root_.path() / "limit.jpeg";
    // 20 * 1024 * 1024 is 20971520 bytes, and a file of exactly that size is still accepted. One
    // byte more is refused below.
    write_file(limit, bytes_of(kMaxImageFileBytes));
    EXPECT_EQ(read_image_data_url(limit), "data:image/jpeg;base64," + base64_of(limit));

    write_file(root_.path() / "above.png", bytes_of(kMaxImageFileBytes + 1));
    write_file(root_.path() / "scan.tiff", "II*");
    write_file(root_.path() / "noext", "png bytes");
    fs::create_directories(root_.path() / "folder.png");
    // Opening a FIFO for reading normally waits for a writer. That is why each read below runs
    // inside ends_promptly: a reader that waits would fail the test instead of hanging it.
    const daw::testing::FifoInPlace fifo(root_.path() / "pipe.png");
    fs::create_symlink(limit, root_.path() / "link.gif");
    // Folder and FIFO both carry an image extension, so only their file kind can refuse them. The
    // other rows are regular files with a bad size or extension, and one path that doesn't exist.
    const struct {
        fs::path path;
        std::string error;
    } refused[] = {
        {root_.path() / "above.png", "image too large (20971521 bytes; max 20971520)"},
        {root_.path() / "scan.tiff", "unsupported image type: tiff"},
        {root_.path() / "noext", "image path has no extension"},
        {root_.path() / "folder.png", "path is not a file"},
        {fifo.path(), "path is not a file"},
        {root_.path() / "missing.png", "No such file or directory (os error 2)"},
    };
    for (const auto& r : refused) {
        std::expected<std::string, std::string> read;
        EXPECT_TRUE(fifo.ends_promptly([&] { read = read_image_data_url(r.path); })) << r.path;
        EXPECT_EQ(read, std::unexpected(r.error)) << r.path;
    }
    // Links are followed, and the link's own name types the image.
    EXPECT_TRUE(read_image_data_url(root_.path() / "link.gif")->starts_with("data:image/gif;base64,"));
}

// Mixes three images that qualify with entries that each miss one condition. Those are passed over
// without an error, so one unusable file doesn't cost the folder its list.
TEST_F(Images, AThumbnailFolderAnswersItsSmallImagesInNameOrder) {
    const fs::path folder = data_ / "thumbnails" / "tracks";
    write_file(folder / "small.png", "small");
    write_file(folder / "B.jpg", "b image");
    write_file(folder / "a.GIF", "a image");
    // 9000000 bytes would pass read_image_data_url, whose bound is 20971520. Its absence from the
    // answer shows that thumbnails are held to a smaller size.
    write_file(folder / "big.png", bytes_of(9'000'000));
    write_file(folder / "notes.txt", "text");
    write_file(folder / ".hidden.png", "hidden");
    write_file(folder / "photo.tiff", "tiff");
    fs::create_directories(folder / "folder.png");
    // Unlike read_image_data_url, which follows links, the thumbnail list leaves a link out even
    // when it leads to an image that is itself listed.
    fs::create_symlink(folder / "small.png", folder / "link.png");
    const daw::testing::FifoInPlace fifo(folder / "pipe.png");

    ThumbnailBudget budget;
    std::vector<TrackThumbnail> thumbnails;
    EXPECT_TRUE(fifo.ends_promptly([&] { thumbnails = read_thumbnails(folder, "app", budget); }));
    // The order ignores case. By plain bytes "B.jpg" would come first, as "B" (42) is below "a"
    // (61).
    EXPECT_EQ(thumbnails, (std::vector<TrackThumbnail>{
                              {"app", "a.GIF", "data:image/gif;base64," + base64_of(folder / "a.GIF")},
                              {"app", "B.jpg", "data:image/jpeg;base64," + base64_of(folder / "B.jpg")},
                              {"app", "small.png", "data:image/png;base64," + base64_of(folder / "small.png")},
                          }));
    // Only answered images are charged to the budget; the entries passed over leave it unchanged.
    EXPECT_EQ(budget.answered, 3u);
    EXPECT_FALSE(budget.truncated);
    EXPECT_EQ(daw::core::json::to_compact_json(thumbnails.front()),
              R"({"source":"app","filename":"a.GIF","dataUrl":"data:image/gif;base64,YSBpbWFnZQ=="})");
    // A folder that doesn't exist counts as one without thumbnails and is no failure.
    EXPECT_TRUE(read_thumbnails(root_.path() / "missing", "app", budget).empty());
}

// The cap holds over one answer: both folders of the thumbnail list share it,
// and the line is written once, by the folder that meets it.
TEST_F(Images, OneAnswerHoldsAtMostTwoHundredFiftySixImages) {
    const fs::path factory = resources_ / "resources" / "thumbnails" / "tracks";
    const fs::path app = data_ / "thumbnails" / "tracks";
    // Starting at 1000 gives all names the same width, so name order equals number order. Without
    // it "f10.png" would sort before "f2.png".
    for (int index = 0; index < 300; ++index) write_file(factory / ("f" + std::to_string(1000 + index) + ".png"), "p");
    ThumbnailBudget budget;
    ::testing::internal::CaptureStderr();
    const auto one_folder = read_thumbnails(factory, "factory", budget);
    // The same budget is passed again. The captured text is compared as a whole after both calls,
    // so a second line from this one would fail the test.
    EXPECT_TRUE(read_thumbnails(factory, "factory", budget).empty()) << "the answer's cap is spent";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[thumbnails] list truncated at 256 images\n");
    ASSERT_EQ(one_folder.size(), kMaxThumbnailImages);
    EXPECT_EQ(one_folder.front().filename, "f1000.png");
    // The 256 places hold the numbers 1000 to 1255; 1256 to 1299 are dropped.
    EXPECT_EQ(one_folder.back().filename, "f1255.png") << "the first images by name are kept";

    fs::remove_all(factory);
    // Neither folder reaches the cap alone, but 200 and 100 together exceed it by 44. The list
    // must therefore carry the count from one folder to the next.
    for (int index = 0; index < 200; ++index) write_file(factory / ("f" + std::to_string(1000 + index) + ".png"), "p");
    for (int index = 0; index < 100; ++index) write_file(app / ("a" + std::to_string(1000 + index) + ".png"), "p");
    ::testing::internal::CaptureStderr();
    const auto listed = list_track_thumbnails(roots_);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[thumbnails] list truncated at 256 images\n");
    ASSERT_TRUE(listed.has_value()) << listed.error();
    ASSERT_EQ(listed->size(), kMaxThumbnailImages);
    // The factory folder's 200 images fill the places 0 to 199, which leaves 56 for the
    // application's. The two are appended and not merged by name, otherwise "a1000.png" would
    // stand first.
    EXPECT_EQ((*listed)[199].source, "factory");
    EXPECT_EQ((*listed)[200].source, "app");
    EXPECT_EQ((*listed)[200].filename, "a1000.png");

    // The byte cap: 3 images of 5 bytes fit in 16, the fourth does not.
    fs::remove_all(app);
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) write_file(app / name, "12345");
    // The image cap stays at 256, so only the byte cap can end this list. The images are charged
    // at their file size, 5 bytes each, and not at the longer Base64 length.
    ThumbnailBudget bytes{.images = 256, .image_bytes = 16};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(filenames_of(read_thumbnails(app, "app", bytes)), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
    // The line tells how many images were answered, here 3, and not the cap that was met.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[thumbnails] list truncated at 3 images\n");
}

TEST_F(Images, TheFolderCommandsNameCreateAndRegisterTheirFolders) {
    // Asking for the application's code folder also creates it, as the next check shows; the
    // factory counterparts below only give the path.
    EXPECT_EQ(app_libs_codes_dir(roots_), codes_.string());
    EXPECT_TRUE(fs::is_directory(codes_));
    EXPECT_EQ(app_track_thumbnails_dir(roots_), (data_ / "thumbnails" / "tracks").string());
    EXPECT_EQ(app_templates_dirs(roots_), (std::vector<std::string>{(data_ / "templates" / "projects").string(),
                                                                    (data_ / "templates" / "tracks").string()}));
    EXPECT_TRUE(fs::is_directory(data_ / "templates" / "tracks"));
    EXPECT_EQ(factory_libs_codes_dir(roots_), factory_codes_.string());
    EXPECT_EQ(factory_track_thumbnails_dir(roots_), (resources_ / "resources" / "thumbnails" / "tracks").string());
    EXPECT_FALSE(fs::exists(resources_)) << "factory folders are only named";

    const fs::path project = root_.path() / "song" / "song.json";
    EXPECT_EQ(project_libs_codes_dir(roots_, project.string()), (project.parent_path() / "libs" / "codes").string());
    // A bare file name has an empty parent, which is accepted and gives a relative folder. The
    // root "/" is refused.
    EXPECT_EQ(project_libs_codes_dir(roots_, "song.json"), "libs/codes");
    EXPECT_EQ(project_libs_codes_dir(roots_, "/"), std::unexpected(std::string("project path has no parent")));
    // The project folder isn't created by asking for its code folder. The registration checked
    // next therefore has to work for a path that doesn't exist yet.
    EXPECT_FALSE(fs::exists(project.parent_path()));
    EXPECT_TRUE(roots_.confine(project.parent_path() / "libs" / "codes" / "x.txt", LibraryAccess::write_file))
        << "the named folder is a library root now";

    // Folders the application cannot name answer its text; a data folder in
    // the way of creation answers the creation's.
    const LibraryRoots unnamed(shell::AppFolders{std::unexpected(std::string("no data folder")), root_.path(),
                                                 std::unexpected(std::string("no resource folder"))});
    EXPECT_EQ(app_libs_codes_dir(unnamed), std::unexpected(std::string("no data folder")));
    EXPECT_EQ(app_templates_dirs(unnamed), std::unexpected(std::string("no data folder")));
    EXPECT_EQ(factory_track_thumbnails_dir(unnamed), std::unexpected(std::string("no resource folder")));
    // Both folders are unnamed here, and the resource folder's text is the one answered.
    EXPECT_EQ(list_track_thumbnails(unnamed), std::unexpected(std::string("no resource folder")));
    write_file(root_.path() / "plain", "a file");
    // The data folder is a regular file, so nothing can be created below it. The missing factory
    // folder is no failure for the list, which leaves the application folder's error as the
    // answer.
    const LibraryRoots blocked(shell::AppFolders{root_.path() / "plain", root_.path(), resources_});
    EXPECT_EQ(app_libs_codes_dir(blocked), std::unexpected(std::string("Not a directory")));
    EXPECT_EQ(list_track_thumbnails(blocked), std::unexpected(std::string("Not a directory")));
}

} // namespace
} // namespace korvanel::library
