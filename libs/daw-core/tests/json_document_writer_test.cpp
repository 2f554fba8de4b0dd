/*
 * Checks how a project document is written into a sink with a byte limit. JsonWriter passes its
 * text to the sink in pieces, the sink takes or refuses each piece whole, and the first refusal
 * becomes the result of the entire write. Sizes exactly at the limit and one byte past it are
 * tried for the pretty form, the compact form and a single huge string.
 */
#include "daw/core/json_document_writer.hpp"
#include "daw/core/json_write.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

namespace json = daw::core::json;

TEST(BoundedDocumentWriter, TakesAWriteWholeOrNotAtAll) {
    json::InMemoryProjectDocumentWriter writer(10);
    EXPECT_EQ(writer.write("12345678").value(), 8u);
    // 8 bytes are held, so 3 more would make 11 and are refused, while the later 2 reach exactly
    // 10. Once full, only an empty write still succeeds.
    const auto refused = writer.write("abc");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "Project document exceeds maximum of 10 bytes");
    EXPECT_EQ(writer.bytes(), "12345678") << "a refused write leaves nothing behind";
    EXPECT_EQ(writer.write("ab").value(), 2u) << "a write that ends exactly at the limit succeeds";
    EXPECT_FALSE(writer.write("x").has_value());
    EXPECT_EQ(writer.write("").value(), 0u);
    EXPECT_EQ(writer.take_bytes(), "12345678ab");
}

TEST(BoundedDocumentWriter, DefaultLimitIs128MiB) {
    json::InMemoryProjectDocumentWriter writer;
    // 128 * 1024 * 1024 = 134217728.
    EXPECT_EQ(writer.max_bytes(), 134217728u);
    EXPECT_EQ(json::DocumentWriteError::exceeds_maximum(writer.max_bytes()).message,
              "Project document exceeds maximum of 134217728 bytes");
}

// Enough elements for the writer to hand its sink several chunks.
std::vector<std::string> many_names() {
    std::vector<std::string> names;
    for (int i = 0; i < 20000; ++i) names.push_back(std::to_string(i) + " track name");
    return names;
}

TEST(BoundedDocumentWriter, ProjectFileIsThePrettyFormUpToTheLimit) {
    const auto names = many_names();
    const std::string pretty = json::to_pretty_json(names);
    // Guards the premise of the test: a document that fitted into one chunk would not show a
    // refusal part way through.
    ASSERT_GT(pretty.size(), 200'000u);

    json::InMemoryProjectDocumentWriter exact(pretty.size());
    ASSERT_TRUE(json::write_project_file(exact, names).has_value());
    EXPECT_EQ(exact.bytes(), pretty);

    json::InMemoryProjectDocumentWriter short_by_one(pretty.size() - 1);
    const auto refused = json::write_project_file(short_by_one, names);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, json::DocumentWriteError::exceeds_maximum(pretty.size() - 1).message);
    EXPECT_EQ(json::DocumentWriteError::exceeds_maximum(17).message, "Project document exceeds maximum of 17 bytes");
    // Chunks accepted before the refusal stay in the sink, so what it holds is the beginning of
    // the pretty form, not nothing.
    EXPECT_LE(short_by_one.bytes().size(), short_by_one.max_bytes());
    EXPECT_EQ(pretty.compare(0, short_by_one.bytes().size(), short_by_one.bytes()), 0);
}

// The compact project-file form is the compact JSON under the same bound,
// and refuses a number no reader takes back as the pretty form does.
TEST(BoundedDocumentWriter, CompactProjectFileIsTheCompactFormUpToTheLimit) {
    const auto names = many_names();
    const std::string compact = json::to_compact_json(names);
    json::InMemoryProjectDocumentWriter exact(compact.size());
    ASSERT_TRUE(json::write_project_file(exact, names, json::JsonLayout::compact).has_value());
    EXPECT_EQ(exact.bytes(), compact);
    json::InMemoryProjectDocumentWriter short_by_one(compact.size() - 1);
    EXPECT_FALSE(json::write_project_file(short_by_one, names, json::JsonLayout::compact).has_value());

    // The default limit leaves ample room, so the refusal comes from the infinity at index 1 and
    // not from the size.
    json::InMemoryProjectDocumentWriter sink;
    const auto refused =
        json::write_project_file(sink, std::vector<double>{1.0, std::numeric_limits<double>::infinity()},
                                 json::JsonLayout::compact);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "Project document field `[1]` is not a finite number (inf)");
}

// A sink whose disk fills up: its own error ends the document unchanged and
// nothing more is offered to it.
class FailingSink final : public json::BoundedProjectDocumentWriter {
public:
    std::expected<std::size_t, json::DocumentWriteError> write(std::string_view bytes) override {
        // The first chunk is accepted and the second fails, so the error arises in the middle of a
        // document. Any further call would raise the count past 2 and show in the test below.
        if (++calls_ == 2) return std::unexpected(json::DocumentWriteError{"write /p/project.korvanel: No space left"});
        return bytes.size();
    }
    int calls_ = 0;
};

TEST(BoundedDocumentWriter, FirstSinkFailureEndsTheWriteUnchanged) {
    FailingSink sink;
    json::JsonWriter writer = json::JsonWriter::project_file(sink);
    writer.value(many_names());
    writer.value(1); // ignored after the failure; the writer does not stop the caller
    // The caller learns of the failure here; the value calls before it return normally even after
    // the sink has failed.
    const auto done = writer.finish();
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().message, "write /p/project.korvanel: No space left");
    EXPECT_EQ(sink.calls_, 2);
}

TEST(BoundedDocumentWriter, DocumentOfExactlyTheDefaultLimit) {
    // One string whose literal fills the 128 MiB exactly, then one byte more.
    const std::string exact(json::BoundedProjectDocumentWriter::default_max_bytes - 2, 'a');
    json::InMemoryProjectDocumentWriter at_limit;
    // The two bytes subtracted above are the quotes; the letter a needs no escape, so the literal
    // is as long as the text plus 2.
    ASSERT_TRUE(json::write_project_file(at_limit, exact).has_value());
    EXPECT_EQ(at_limit.bytes().size(), json::BoundedProjectDocumentWriter::default_max_bytes);

    json::InMemoryProjectDocumentWriter over;
    const auto refused = json::write_project_file(over, exact + "a");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "Project document exceeds maximum of 134217728 bytes");
    // Unlike the list of names, the string leaves nothing behind: no piece of it was accepted
    // before the limit was met.
    EXPECT_EQ(over.bytes().size(), 0u);
}

} // namespace
