/*
 * Turns the command line into StartOptions, and those options into the folders the application
 * uses. The parser reads the arguments from left to right and stops at the first mistake with a
 * text for the user; it prints nothing itself. The folder lookup then asks the options first and
 * the environment second.
 */
#include "korvanel/bootstrap/start_options.hpp"

#include <array>
#include <cstdlib>
#include <system_error>

namespace korvanel::bootstrap {

// When options repeat or oppose each other, the last one wins: `--window --headless` ends with
// `window` false.
std::expected<StartOptions, std::string> parse_start_options(std::span<const std::string_view> arguments) {
    StartOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        std::optional<std::string_view> attached;
        // Splits at the first equals sign only: `--data-dir=/a=b` gives the name `--data-dir` and
        // the value `/a=b`.
        if (const auto equals = argument.find('='); argument.starts_with("--") && equals != std::string_view::npos) {
            attached = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
        }
        // Refuses an attached value, so `--help=1` is an error and not a yes.
        const auto flag = [&](bool& target, bool value) -> std::expected<void, std::string> {
            if (attached) return std::unexpected("option `" + std::string(argument) + "` takes no value");
            target = value;
            return {};
        };
        const auto value = [&]() -> std::expected<std::string, std::string> {
            if (attached) return std::string(*attached);
            if (i + 1 == arguments.size()) return std::unexpected("option `" + std::string(argument) + "` needs a value");
            // Advances the loop's own index, so the argument used as a value is not read again as
            // an option.
            return std::string(arguments[++i]);
        };
        std::expected<void, std::string> taken;
        if (argument == "--headless") {
            taken = flag(options.window, false);
        } else if (argument == "--window") {
            taken = flag(options.window, true);
        } else if (argument == "--no-mcp") {
            taken = flag(options.mcp, false);
        } else if (argument == "--mcp-write") {
            taken = flag(options.mcp_write, true);
        } else if (argument == "--help") {
            taken = flag(options.help, true);
        } else if (argument == "--data-dir" || argument == "--cache-dir" || argument == "--resource-dir" ||
                   argument == "--control-socket") {
            auto given = value();
            if (!given) return std::unexpected(std::move(given.error()));
            // Catches `--data-dir=` as well as an empty separate argument, with the same text as a
            // missing value.
            if (given->empty()) return std::unexpected("option `" + std::string(argument) + "` needs a value");
            if (argument == "--data-dir") options.data_dir = std::move(*given);
            if (argument == "--cache-dir") options.cache_dir = std::move(*given);
            if (argument == "--resource-dir") options.resource_dir = std::move(*given);
            if (argument == "--control-socket") options.control_socket = std::filesystem::path(std::move(*given));
        } else if (argument.starts_with("-")) {
            return std::unexpected("unknown option `" + std::string(argument) + "`");
        } else {
            return std::unexpected("unexpected argument `" + std::string(argument) + "`");
        }
        if (!taken) return std::unexpected(std::move(taken.error()));
    }
    // Checked after the loop, so the order of the two options does not matter.
    if (!options.mcp && options.mcp_write) return std::unexpected("`--no-mcp` and `--mcp-write` contradict each other");
    return options;
}

shell::AppFolders folders_for(const StartOptions& options) {
    const std::array<std::pair<std::string_view, const std::optional<std::string>*>, 3> overrides{{
        {"KORVANEL_DATA_DIR", &options.data_dir},
        {"KORVANEL_CACHE_DIR", &options.cache_dir},
        {"KORVANEL_RESOURCE_DIR", &options.resource_dir},
    }};
    std::error_code error;
    // If the link cannot be read, `error` is set and the resolver gets an empty path instead.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return shell::AppFolders::resolve(
        [&](std::string_view name) -> std::optional<std::string> {
            for (const auto& [variable, option] : overrides) {
                // The first star follows the table's pointer, the second opens the optional.
                if (name == variable && option->has_value()) return **option;
            }
            // Copied into a string because getenv needs a terminating null, which a string_view
            // does not promise.
            const char* found = std::getenv(std::string(name).c_str());
            if (found == nullptr) return std::nullopt;
            return std::string(found);
        },
        error ? std::filesystem::path() : executable);
}

} // namespace korvanel::bootstrap
