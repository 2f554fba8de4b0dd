/*
 * Parses JSON text into a Value tree through nlohmann's SAX interface, which leaves nesting depth,
 * repeated keys and error wording to this code. parse hands a TreeBuilder to the library, whose
 * events place each value in the innermost open container. A callback that returns false stops the
 * parse, with the reason left in error_ for parse to return. Line and column are worked out by
 * rescanning the text only once something has failed.
 */
#include "daw/core/json_parse.hpp"

#include <optional>
#include <string>
#include <vector>

namespace daw::core::json {

namespace {

// Line (from 1) and column (bytes into the line, from 1; 0 before the first
// byte) of the byte at `offset`, the last one the parser read.
std::string position_text(std::string_view text, std::size_t consumed) {
    // A count past the end is clamped so that the scan stays inside the text.
    if (consumed > text.size()) consumed = text.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i + 1 < consumed; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    const std::size_t column = consumed - line_start;
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The parser's reason, in the wording used throughout the system's JSON errors.
std::string describe_parse_failure(const nlohmann::detail::exception& failure) {
    // The reasons are recognised by the library's message wording, so a change in that wording
    // ends up in a more general reason below. The order matters: specific phrases come before
    // those they contain, as "while parsing object key" does "while parsing object".
    const std::string_view what = failure.what();
    // This id is the library's out_of_range error for a number too large to represent.
    if (failure.id == 406) return "number out of range";
    const auto in = [&](std::string_view context) { return contains(what, context); };
    // Tested ahead of the container checks, because a message about input running out also names
    // the container being parsed.
    if (in(" - unexpected end of input")) {
        if (in("while parsing object")) return "EOF while parsing an object";
        if (in("while parsing array")) return "EOF while parsing a list";
        return "EOF while parsing a value";
    }
    if (in("missing closing quote")) return "EOF while parsing a string";
    if (in("control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
    if (in("ill-formed UTF-8")) return "invalid unicode code point";
    if (in("must be followed by U+DC00")) return "lone leading surrogate in hex escape";
    if (in("must follow U+D800")) return "invalid unicode code point";
    if (in("forbidden character after backslash") || in("must be followed by 4 hex digits")) return "invalid escape";
    if (in("invalid number")) return "invalid number";
    if (in("; expected end of input")) return "trailing characters";
    // An empty object is accepted before a key is looked for, so a closing brace here follows a
    // comma, as in {"a":1,}.
    if (in("while parsing object key - unexpected '}'")) return "trailing comma";
    if (in("while parsing object key")) return "key must be a string";
    if (in("while parsing object separator")) return "expected `:`";
    if (in("while parsing object")) return "expected `,` or `}`";
    if (in("while parsing array")) return "expected `,` or `]`";
    return "expected value";
}

// The offset just past the bracket that opens nesting level max_nesting_depth + 1.
std::size_t too_deep_offset(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Skips the escaped character, so an escaped quote does not end the string.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_nesting_depth) return i + 1;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return text.size();
}

// Builds the tree from the parser's events; keeps a repeated key's last value
// or stops at it.
class TreeBuilder {
public:
    using number_integer_t = Value::number_integer_t;
    using number_unsigned_t = Value::number_unsigned_t;
    using number_float_t = Value::number_float_t;
    using string_t = Value::string_t;
    using binary_t = Value::binary_t;

    TreeBuilder(std::string_view text, DuplicateKeys duplicates) : text_(text), duplicates_(duplicates) {
        open_.reserve(32);
    }

    // put returns the address of the stored value, which is not null, so these scalar events let
    // the parse continue.
    bool null() { return put(Value(nullptr)) != nullptr; }
    bool boolean(bool value) { return put(Value(value)) != nullptr; }
    bool number_integer(number_integer_t value) { return put(Value(value)) != nullptr; }
    bool number_unsigned(number_unsigned_t value) { return put(Value(value)) != nullptr; }
    bool number_float(number_float_t value, const string_t&) { return put(Value(value)) != nullptr; }
    bool string(string_t& value) { return put(Value(std::move(value))) != nullptr; }
    bool binary(binary_t&) { return false; } // never produced by JSON text

    bool start_object(std::size_t) { return open(Value::object()); }
    bool start_array(std::size_t) { return open(Value::array()); }
    bool end_object() {
        open_.pop_back();
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }

    bool key(string_t& name) {
        auto& members = open_.back()->get_ref<Value::object_t&>();
        // try_emplace leaves an existing member in place and reports it, so a repeated key is
        // found without a second lookup.
        auto [slot, inserted] = members.try_emplace(std::move(name));
        if (!inserted) {
            if (duplicates_ == DuplicateKeys::refuse) {
                error_ = JsonError::duplicate_field(slot->first);
                return false;
            }
            slot->second = nullptr;
        }
        // The next value event fills this slot. With duplicates allowed, {"a":1,"a":2} reuses the
        // slot and ends with 2.
        member_ = &slot->second;
        return true;
    }

    bool parse_error(std::size_t consumed, const std::string&, const nlohmann::detail::exception& failure) {
        error_ = JsonError{describe_parse_failure(failure) + position_text(text_, consumed)};
        return false;
    }

    [[nodiscard]] std::optional<JsonError>& error() { return error_; }
    [[nodiscard]] Value& root() { return root_; }

private:
    // Stores the value at the current place and returns its address there, which open needs to
    // fill a container in place.
    Value* put(Value&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Value& container = *open_.back();
        if (container.is_array()) {
            auto& elements = container.get_ref<Value::array_t&>();
            // Growing the array can move its earlier elements, but those are already complete and
            // no pointer to them remains in open_.
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *member_ = std::move(value);
        // Relies on key having set member_ just before, as the parser reports a key ahead of each
        // member's value.
        return member_;
    }

    bool open(Value&& container) {
        // Checked before pushing, so exactly max_nesting_depth containers may be open at once and
        // the next one is refused.
        if (open_.size() >= max_nesting_depth) {
            error_ = JsonError{"recursion limit exceeded" + position_text(text_, too_deep_offset(text_))};
            return false;
        }
        open_.push_back(put(std::move(container)));
        return true;
    }

    std::string_view text_;
    DuplicateKeys duplicates_;
    Value root_;
    // The open containers, outermost first. They point into the tree under root_, so root_ must
    // stay where it is until parsing ends.
    std::vector<Value*> open_;
    Value* member_ = nullptr;
    std::optional<JsonError> error_;
};

} // namespace

std::expected<Value, JsonError> parse(std::string_view text, ParseOptions options) {
    TreeBuilder builder(text, options.duplicate_keys);
    bool parsed = false;
    try {
        parsed = Value::sax_parse(text.begin(), text.end(), &builder);
    } catch (const std::exception& failure) {
        // Turns a standard exception, such as a failed allocation, into an error result, so
        // callers have one failure path.
        return std::unexpected(JsonError{std::string("JSON parse failed: ") + failure.what()});
    }
    if (!parsed || builder.error()) {
        if (builder.error()) return std::unexpected(std::move(*builder.error()));
        return std::unexpected(JsonError{"expected value" + position_text(text, 0)});
    }
    // error and root return references, so the move is what avoids copying the whole tree.
    return std::move(builder.root());
}

} // namespace daw::core::json
