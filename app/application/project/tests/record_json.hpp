#pragma once
// Test support for the record readers and writers: read a record from JSON text
// and check one table of "input text -> compact output or error text" cases
// with one body, so that every case goes through the same read and write path.

#include "daw/core/json_parse.hpp"
#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

namespace korvanel::project::testing {

namespace json = daw::core::json;

inline constexpr json::ReadContext document{.mode = json::ReadMode::document};
inline constexpr json::ReadContext argument{.mode = json::ReadMode::argument};

template <typename T>
json::ReadResult<T> read_text(std::string_view text, const json::ReadContext& context = document) {
    auto value = json::parse(text);
    if (!value) return std::unexpected(value.error());
    return json::read<T>(*value, context);
}

// The pretty form with its layout removed (white space outside strings).
inline std::string without_layout(std::string_view pretty) {
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < pretty.size(); ++i) {
        const char c = pretty[i];
        if (in_string && c == '\\') {
            out += c;
            out += pretty[++i];
            continue;
        }
        if (c == '"') in_string = !in_string;
        if (in_string || (c != ' ' && c != '\n')) out += c;
    }
    return out;
}

struct Case {
    const char* input;
    // The compact form of the record read back, or the error text.
    const char* expected;
};

// Every case is read; an accepted record must also give the same tokens in the
// project-file form, and both forms must read back to a record that writes the
// same text again.
template <typename T>
void check_cases(std::span<const Case> cases, const json::ReadContext& context = document) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto record = read_text<T>(c.input, context);
        if (!record) {
            EXPECT_EQ(record.error().display(), c.expected);
            continue;
        }
        const std::string compact = json::to_compact_json(*record);
        EXPECT_EQ(compact, c.expected);

        json::InMemoryProjectDocumentWriter sink;
        ASSERT_TRUE(json::write_project_file(sink, *record).has_value());
        EXPECT_EQ(without_layout(sink.bytes()), compact);

        auto from_compact = read_text<T>(compact);
        auto from_pretty = read_text<T>(sink.bytes());
        ASSERT_TRUE(from_compact.has_value()) << from_compact.error().display();
        ASSERT_TRUE(from_pretty.has_value()) << from_pretty.error().display();
        EXPECT_EQ(json::to_compact_json(*from_compact), compact);
        EXPECT_TRUE(*from_compact == *from_pretty);
    }
}

} // namespace korvanel::project::testing
