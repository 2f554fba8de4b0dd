#pragma once
// The members of a request line, each value as the text the line holds it,
// found without building the tree of the values: a payload that carries a
// whole project reaches its command as the bytes it came in and is parsed once,
// there. One pass checks the line as the JSON toolkit's parser would; a line it
// does not take whole gives nothing, and the caller parses it to say why. So
// does a line holding a key twice in any one object, whose parsed tree keeps
// the last value where the text holds both. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::control {

struct RequestMember {
    std::string key;        // decoded
    std::string_view value; // JSON text, a view into the line
};

// The members of the JSON object `line`, in the order of the line; nothing
// unless `line` is an object the parser takes with no key repeated in it.
[[nodiscard]] std::optional<std::vector<RequestMember>> request_members(std::string_view line);

} // namespace korvanel::control
