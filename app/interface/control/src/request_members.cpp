#include "request_members.hpp"

#include "daw/core/json_parse.hpp"

#include <algorithm>
#include <exception>

namespace korvanel::control {
namespace {

namespace json = daw::core::json;

// Takes the parser's events and keeps nothing but the keys of the objects
// still open, to find one given twice; stops where the toolkit's parser would
// fail (nesting too deep, a parse error) or keep only the last of two values.
class LineCheck {
public:
    using number_integer_t = json::Value::number_integer_t;
    using number_unsigned_t = json::Value::number_unsigned_t;
    using number_float_t = json::Value::number_float_t;
    using string_t = json::Value::string_t;
    using binary_t = json::Value::binary_t;

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(number_integer_t) { return true; }
    bool number_unsigned(number_unsigned_t) { return true; }
    bool number_float(number_float_t, const string_t&) { return true; }
    bool string(string_t&) { return true; }
    bool binary(binary_t&) { return false; } // never produced by JSON text

    bool start_object(std::size_t) {
        if (depth_ == 0) root_is_object_ = true;
        return open();
    }
    bool start_array(std::size_t) { return open(); }
    bool end_object() {
        std::vector<std::string>& keys = keys_[--depth_];
        std::sort(keys.begin(), keys.end());
        return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
    }
    bool end_array() {
        --depth_;
        return true;
    }
    bool key(string_t& name) {
        keys_[depth_ - 1].push_back(std::move(name));
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    [[nodiscard]] bool root_is_object() const { return root_is_object_; }

private:
    bool open() {
        if (depth_ >= json::max_nesting_depth) return false;
        if (keys_.size() <= depth_) keys_.resize(depth_ + 1);
        keys_[depth_++].clear();
        return true;
    }

    std::size_t depth_ = 0;
    bool root_is_object_ = false;
    std::vector<std::vector<std::string>> keys_; // one list per open container, kept for reuse
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t at) {
    while (at < text.size() && is_space(text[at])) ++at;
    return at;
}

// Past the string that opens at `at`.
std::size_t skip_string(std::string_view text, std::size_t at) {
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\') {
            ++at;
        } else if (text[at] == '"') {
            return at + 1;
        }
    }
    return text.size();
}

// Past the value that starts at `at`, in text the parser has taken.
std::size_t skip_value(std::string_view text, std::size_t at) {
    if (text[at] == '"') return skip_string(text, at);
    if (text[at] != '{' && text[at] != '[') {
        while (at < text.size() && !is_space(text[at]) && text[at] != ',' && text[at] != '}' && text[at] != ']') ++at;
        return at;
    }
    std::size_t depth = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"') {
            at = skip_string(text, at);
            continue;
        }
        ++at;
        if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            break;
        }
    }
    return at;
}

} // namespace

std::optional<std::vector<RequestMember>> request_members(std::string_view line) {
    LineCheck check;
    try {
        if (!json::Value::sax_parse(line.begin(), line.end(), &check) || !check.root_is_object()) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The line is a well-formed object: its members are cut at the brackets
    // and quotes alone.
    std::vector<RequestMember> members;
    std::size_t at = line.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    at = skip_space(line, skip_space(line, at) + 1); // past "{"
    while (at < line.size() && line[at] == '"') {
        const std::size_t key_end = skip_string(line, at);
        const std::string_view key = line.substr(at, key_end - at);
        std::string name = key.find('\\') == std::string_view::npos
                               ? std::string(key.substr(1, key.size() - 2))
                               : json::parse(key)->get<std::string>();
        const std::size_t value_start = skip_space(line, skip_space(line, key_end) + 1); // past ":"
        const std::size_t value_end = skip_value(line, value_start);
        members.push_back({std::move(name), line.substr(value_start, value_end - value_start)});
        at = skip_space(line, value_end);
        if (at < line.size() && line[at] == ',') at = skip_space(line, at + 1);
    }
    return members;
}

} // namespace korvanel::control
