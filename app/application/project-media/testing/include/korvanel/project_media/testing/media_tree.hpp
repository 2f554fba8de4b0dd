#pragma once
// Media files and folder trees for tests: files written with given bytes
// (parents created), their SHA-256 by coreutils' sha256sum as the independent
// digest, a stock-taking of everything below a folder (links not followed,
// each with its kind, bytes or link target), a folder's names in the order
// the file system lists them, and projects whose audio clips use given
// references. Test support; one thread.

#include "korvanel/project/project.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::project_media::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The digest `sha256sum` prints for the file.
inline std::string sha256sum(const fs::path& path) {
    const std::string command = "sha256sum '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    char digest[65] = {};
    const std::size_t got = std::fread(digest, 1, 64, pipe);
    ::pclose(pipe);
    return std::string(digest, got);
}

// Every entry below `root` by its relative path: "dir", "file:{bytes}",
// "link:{target}" or "other".
inline std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(fs::symlink_status(root))) return tree;
    for (auto entry = fs::recursive_directory_iterator(root); entry != fs::recursive_directory_iterator(); ++entry) {
        const std::string name = entry->path().lexically_relative(root).string();
        const auto status = entry->symlink_status();
        if (fs::is_symlink(status)) {
            tree[name] = "link:" + fs::read_symlink(entry->path()).string();
        } else if (fs::is_directory(status)) {
            tree[name] = "dir";
        } else if (fs::is_regular_file(status)) {
            tree[name] = "file:" + read_file(entry->path());
        } else {
            tree[name] = "other";
        }
    }
    return tree;
}

// The names readdir gives, "." and ".." included, in its order.
inline std::vector<std::string> listing_order(const fs::path& folder) {
    std::vector<std::string> names;
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return names;
    while (const dirent* entry = ::readdir(listing)) names.emplace_back(entry->d_name);
    ::closedir(listing);
    return names;
}

inline project::AudioFileRef ref(std::string source, std::string path,
                                 std::optional<std::string> hash = std::nullopt) {
    return {std::move(source), std::move(path), std::move(hash)};
}

inline project::AudioClip clip_of(std::string id, project::AudioFileRef file) {
    project::AudioClip clip;
    clip.id = std::move(id);
    clip.length_beats = 4.0;
    clip.audio_file = std::move(file);
    return clip;
}

// A default project with one audio track "audio-1": each inner list of
// `arrangements` is one arrangement's clips on that track (the first list
// goes to the default main arrangement), `legacy` the track's own clips.
inline project::Project project_using(const std::vector<std::vector<project::AudioFileRef>>& arrangements,
                                      const std::vector<project::AudioFileRef>& legacy = {}) {
    auto project = project::Project::new_default();
    project::AudioTrack track;
    track.id = "audio-1";
    track.name = "Audio 1";
    int next_clip = 0;
    for (const auto& file : legacy) track.clips.push_back(clip_of("legacy-" + std::to_string(next_clip++), file));
    project.model.tracks.emplace_back(std::move(track));
    for (std::size_t index = 0; index < arrangements.size(); ++index) {
        if (index >= project.model.arrangements.size()) {
            auto& added = project.model.arrangements.emplace_back();
            added.id = "arrangement-" + std::to_string(index);
            added.name = "Arrangement " + std::to_string(index);
            added.kind = project::ArrangementKind::Scratch;
        }
        auto& entry = project.model.arrangements[index].clips_by_track.emplace_back();
        entry.track_id = "audio-1";
        for (const auto& file : arrangements[index]) {
            entry.audio_clips.push_back(clip_of("clip-" + std::to_string(next_clip++), file));
        }
    }
    return project;
}

// The references of every audio clip in visiting order, repeats included.
inline std::vector<project::AudioFileRef> clip_refs(const project::Project& project) {
    std::vector<project::AudioFileRef> refs;
    for (const auto& arrangement : project.model.arrangements) {
        for (const auto& entry : arrangement.clips_by_track) {
            for (const auto& clip : entry.audio_clips) refs.push_back(clip.audio_file);
        }
    }
    for (const auto& track : project.model.tracks) {
        if (const auto* audio = std::get_if<project::AudioTrack>(&track)) {
            for (const auto& clip : audio->clips) refs.push_back(clip.audio_file);
        }
    }
    return refs;
}

} // namespace korvanel::project_media::testing
