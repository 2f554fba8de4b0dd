// Autosave file-name parsing on any folder listing: the input's lines are file
// names (those a file system cannot hold are dropped), made as empty files in
// a folder of their own; the first line is also the project key asked for.
// Every project listed has a key the store accepts, and every generation path
// of a key is one of the files, named for that key, with no file twice. The
// start-up sweep of left temporaries removes nothing but generation temporaries.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz_check.hpp"
#include "korvanel/persistence/autosave_store.hpp"
#include "scratch_folder.hpp"

namespace {

bool storable(std::string_view name) {
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

void check_generations(const std::filesystem::path& folder, const std::string& key, const std::set<std::string>& names) {
    const auto paths = korvanel::persistence::generation_paths(folder, key);
    if (!korvanel::persistence::check_autosave_key(key)) {
        FUZZ_CHECK(!paths);
        return;
    }
    FUZZ_CHECK(paths);
    std::set<std::string> seen;
    for (const auto& path : *paths) {
        const std::string name = path.filename().string();
        FUZZ_CHECK(names.contains(name));
        FUZZ_CHECK(name.starts_with(key));
        FUZZ_CHECK(seen.insert(name).second);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScratchFolder scratch("korvanel-autosave-fuzz");
    const std::filesystem::path folder = scratch.path() / "autosaves";
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    std::filesystem::create_directory(folder, error);

    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    while (!rest.empty() && lines.size() < 64) {
        const auto end = rest.find('\n');
        lines.emplace_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    std::set<std::string> names;
    for (const auto& line : lines) {
        if (storable(line) && names.insert(line).second) std::ofstream(folder / line).put('x');
    }
    if (!lines.empty()) check_generations(folder, lines.front(), names);

    const auto listed = korvanel::persistence::list_autosaves(folder);
    FUZZ_CHECK(listed);
    for (const auto& entry : *listed) {
        FUZZ_CHECK(korvanel::persistence::check_autosave_key(entry.project_id));
        check_generations(folder, entry.project_id, names);
    }
    korvanel::persistence::remove_left_autosave_temporaries(folder);
    for (const auto& name : names) {
        if (!std::filesystem::exists(std::filesystem::symlink_status(folder / name))) {
            FUZZ_CHECK(name.find(".korvanel.autosave.tmp") != std::string::npos);
        }
    }
    return 0;
}
