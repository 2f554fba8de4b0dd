#pragma once
// Test support: the command lines of a section of the repository's README (its
// first indented block), and one bash that runs them one after another as a
// reader would type them, from a folder where `build/release/bin` holds the
// executables under test, so a line sees what earlier lines set. One test
// thread.

#include "spawned_process.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace korvanel::bootstrap::testing {

// The lines of the first block indented by four spaces after the heading
// `## <section>`, without the indent; empty when there is none.
inline std::vector<std::string> readme_block(const std::string& section) {
    std::ifstream readme(std::string(KORVANEL_SOURCE_DIR) + "/README.md");
    std::vector<std::string> lines;
    std::string line;
    bool in_section = false;
    while (std::getline(readme, line)) {
        if (line.starts_with("## ")) {
            if (!lines.empty()) break;
            in_section = line == "## " + section;
        } else if (in_section && line.starts_with("    ")) {
            lines.push_back(line.substr(4));
        } else if (!lines.empty()) {
            break;
        }
    }
    return lines;
}

// The command a `korvanel-ctl` line runs: "call NAME" gives NAME, "events …"
// gives "events", "commands" gives "commands"; empty for other lines.
inline std::string ctl_command(const std::string& line) {
    const std::string ctl = "korvanel-ctl ";
    const auto at = line.find(ctl);
    if (at == std::string::npos) return {};
    std::string rest = line.substr(at + ctl.size());
    const std::string word = rest.substr(0, rest.find(' '));
    if (word != "call") return word;
    rest = rest.substr(word.size() + 1);
    return rest.substr(0, rest.find_first_of(" >"));
}

struct ShellStep {
    int exit_code = -1;
    std::string out;
    std::string err;
};

class ReadmeShell {
public:
    // `folder` gets `build/release/bin` pointing at the executables' folder.
    ReadmeShell(const std::filesystem::path& folder, const std::vector<std::string>& environment)
        : bash_({"/bin/bash", "--noprofile", "--norc"}, environment, SpawnedProcess::Input::Written) {
        std::filesystem::create_directories(folder / "build" / "release");
        std::filesystem::create_directory_symlink(std::filesystem::path(KORVANEL_CTL_EXECUTABLE).parent_path(),
                                                  folder / "build" / "release" / "bin");
        run("cd '" + folder.string() + "'");
    }

    // Runs one line and answers its exit code and what it wrote; exit code -1
    // when bash did not finish it within `timeout_ms`.
    ShellStep run(const std::string& line, int timeout_ms = 60000) {
        const std::string marker = "@@korvanel-step-" + std::to_string(++steps_) + "@@";
        // After the line: "\n<exit code> <marker>\n" on standard output, "\n<marker>\n" on standard error.
        bash_.write_input(line + "\nprintf '\\n%d %s\\n' \"$?\" '" + marker + "'; printf '\\n%s\\n' '" + marker +
                          "' >&2\n");
        ShellStep step;
        const std::string out_mark = " " + marker + "\n";
        const std::string err_mark = "\n" + marker + "\n";
        if (!bash_.read_until(out_mark, false, timeout_ms) || !bash_.read_until(err_mark, true, timeout_ms)) return step;
        const std::string& out = bash_.out_so_far();
        const auto mark_at = out.find(out_mark, out_seen_);
        const auto code_at = out.rfind('\n', mark_at);
        step.exit_code = std::stoi(out.substr(code_at + 1, mark_at - code_at - 1));
        step.out = out.substr(out_seen_, code_at - out_seen_);
        out_seen_ = mark_at + out_mark.size();
        const std::string& err = bash_.err_so_far();
        const auto err_at = err.find(err_mark, err_seen_);
        step.err = err.substr(err_seen_, err_at - err_seen_);
        err_seen_ = err_at + err_mark.size();
        return step;
    }

private:
    SpawnedProcess bash_;
    int steps_ = 0;
    std::size_t out_seen_ = 0;
    std::size_t err_seen_ = 0;
};

} // namespace korvanel::bootstrap::testing
