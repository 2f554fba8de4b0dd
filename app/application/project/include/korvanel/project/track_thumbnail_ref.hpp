#pragma once
// A reference to a track's thumbnail image: the library it comes from and the
// file name in it. Stored as given; whoever resolves it must keep the name
// inside its library folder.

#include <string>

namespace korvanel::project {

struct TrackThumbnailRef {
    std::string source{};
    std::string filename{};

    bool operator==(const TrackThumbnailRef&) const = default;
};

} // namespace korvanel::project
