#pragma once
// A reference to a media file: the folder kind it is relative to ("project",
// "app", "factory", "absolute" are the ones the resolver knows; any text is
// kept), the path, and the file's optional SHA-256 digest. Nothing is resolved
// or checked here.

#include <optional>
#include <string>

namespace korvanel::project {

struct AudioFileRef {
    std::string source{};
    std::string path{};
    std::optional<std::string> hash{};

    bool operator==(const AudioFileRef&) const = default;
};

} // namespace korvanel::project
