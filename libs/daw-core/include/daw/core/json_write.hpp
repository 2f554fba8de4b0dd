#pragma once
// Writing JSON straight from typed values, members in the order the caller
// writes them, in two layouts: compact (no white space) and pretty (one member
// or element per line, two spaces per level, `"key": value`, empty containers
// `{}` and `[]`, no newline after the last bracket). Floats use the shortest
// form at their own width (json_number_format.hpp); strings escape `"`, `\` and
// control characters and keep other text as UTF-8 (a byte sequence that is not
// UTF-8 is written as U+FFFD so the output always parses).
//
// A compact or pretty writer into a string cannot fail and writes a non-finite
// number as null. The project-file writer (pretty, or compact for a document
// whose indented form would not fit its sink) goes through a
// `BoundedProjectDocumentWriter` in chunks and fails: with the sink's error
// unchanged, or, for a non-finite number (which no reader takes back), with
// "Project document field `{path}` is not a finite number ({value})". After the
// first failure every further write is skipped; `finish` reports it.
// A record is written by its field table (json_fields.hpp) or declares
// `void write_json(json::JsonWriter&, const T&)` in its own namespace; a plain enumeration with `json_enum_names` is written as its name.
// One writer belongs to one thread.

#include "daw/core/json_document_writer.hpp"
#include "daw/core/json_read.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace daw::core::json {

// Appends `text` as a JSON string literal (quotes included).
void append_json_string(std::string& out, std::string_view text);

enum class JsonLayout : std::uint8_t { pretty, compact };

class JsonWriter {
public:
    [[nodiscard]] static JsonWriter compact(std::string& out);
    [[nodiscard]] static JsonWriter pretty(std::string& out);
    [[nodiscard]] static JsonWriter project_file(BoundedProjectDocumentWriter& sink,
                                                 JsonLayout layout = JsonLayout::pretty);

    // Not movable: the bounded writer points into its own chunk buffer. The
    // factories return the writer in place.
    JsonWriter(JsonWriter&&) = delete;
    JsonWriter& operator=(JsonWriter&&) = delete;
    ~JsonWriter() = default;

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The key of the next member of the open object; its value follows.
    void key(std::string_view key);

    void null();
    void boolean(bool value);
    void string(std::string_view text);
    void number(double value);
    void number(float value);
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    void integer(I value) {
        if constexpr (std::is_signed_v<I>) {
            signed_integer(static_cast<std::int64_t>(value));
        } else {
            unsigned_integer(static_cast<std::uint64_t>(value));
        }
    }

    // Any value: the built-in kinds of json_read.hpp (an absent optional as
    // null, a vector as an array, a text-keyed map as an object, a parsed
    // `Value` with its members in byte order of their keys and its numbers as
    // integers or doubles), a named enumeration as its name, a record through
    // its `write_json`.
    template <typename T>
    void value(const T& v);

    template <typename T>
    void field(std::string_view name, const T& v) {
        key(name);
        value(v);
    }
    // Leaves the member out when the value is absent.
    template <typename T>
    void field_if_present(std::string_view name, const std::optional<T>& v) {
        if (v) field(name, *v);
    }
    // Leaves the member out when the list or map is empty.
    template <typename C>
    void field_if_not_empty(std::string_view name, const C& container) {
        if (!container.empty()) field(name, container);
    }

    [[nodiscard]] bool failed() const noexcept { return error_.has_value(); }
    // Hands the last bytes to the sink; the first failure, or success.
    [[nodiscard]] std::expected<void, DocumentWriteError> finish();

private:
    enum class NonFinite { write_null, refuse };
    struct Frame {
        bool object;
        bool empty;
        std::uint32_t count;
        std::uint32_t key_start; // start of this level's key in key_path_
    };

    JsonWriter(std::string* out, BoundedProjectDocumentWriter* sink, bool pretty, NonFinite non_finite);

    void before_value();
    void open(bool object, char bracket);
    void close(bool object, char bracket);
    void tree(const Value& value);
    void signed_integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);
    void refuse_non_finite(std::string_view shown);
    [[nodiscard]] std::string field_path() const;
    void maybe_flush();
    void flush();

    std::string* out_;
    BoundedProjectDocumentWriter* sink_;
    std::string chunk_;
    bool pretty_;
    NonFinite non_finite_;
    bool after_key_ = false;
    std::vector<Frame> frames_;
    std::string key_path_;
    std::optional<DocumentWriteError> error_;
};

template <typename T>
void JsonWriter::value(const T& v) {
    if constexpr (std::is_same_v<T, Value>) {
        tree(v);
    } else if constexpr (std::is_same_v<T, bool>) {
        boolean(v);
    } else if constexpr (std::is_integral_v<T>) {
        integer(v);
    } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
        number(v);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        string(std::string_view(v));
    } else if constexpr (IsOptional<T>::value) {
        if (v) {
            value(*v);
        } else {
            null();
        }
    } else if constexpr (IsVector<T>::value) {
        begin_array();
        for (const auto& element : v) value(element);
        end_array();
    } else if constexpr (IsStringMap<T>::value) {
        begin_object();
        for (const auto& [name, member] : v) field(name, member);
        end_object();
    } else if constexpr (NamedEnum<T>) {
        static constexpr auto names = json_enum_names(Tag<T>{});
        string(names[static_cast<std::size_t>(v)]);
    } else if constexpr (DescribedRecord<T>) {
        static constexpr auto table = json_fields(Tag<T>{});
        write_record(table, *this, v);
    } else {
        write_json(*this, v);
    }
}

template <typename T>
[[nodiscard]] std::string to_compact_json(const T& v) {
    std::string out;
    JsonWriter writer = JsonWriter::compact(out);
    writer.value(v);
    (void)writer.finish();
    return out;
}

template <typename T>
[[nodiscard]] std::string to_pretty_json(const T& v) {
    std::string out;
    JsonWriter writer = JsonWriter::pretty(out);
    writer.value(v);
    (void)writer.finish();
    return out;
}

template <typename T>
[[nodiscard]] std::expected<void, DocumentWriteError> write_project_file(BoundedProjectDocumentWriter& sink,
                                                                         const T& v,
                                                                         JsonLayout layout = JsonLayout::pretty) {
    JsonWriter writer = JsonWriter::project_file(sink, layout);
    writer.value(v);
    return writer.finish();
}

} // namespace daw::core::json
