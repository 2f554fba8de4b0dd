#pragma once
// Test support for the command adapters: the application's routes in a
// running shell whose data folder is a fresh temporary folder (or a folder
// that cannot be resolved), with JSON answers parsed for comparison.

#include "dispatcher_app.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/testing/temporary_folder.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <iterator>
#include <string>

namespace korvanel::ui::testing {

inline shell::AppFolders folders_with_data(shell::FolderResult data) {
    shell::AppFolders folders;
    folders.data = std::move(data);
    return folders;
}

class CommandApp {
public:
    explicit CommandApp(const std::function<void(shell::AppBuilder&)>& adjust = {}, shell::TaskPoolOptions tasks = {})
        : app_({}, adjust, folders_with_data(folder_.path() / "data"), std::move(tasks)) {}
    // An application whose data folder cannot be resolved, with this text.
    CommandApp(const std::string& unresolved, const std::function<void(shell::AppBuilder&)>& adjust = {})
        : app_({}, adjust, folders_with_data(std::unexpected(unresolved))) {}

    [[nodiscard]] std::filesystem::path data() const { return folder_.path() / "data"; }
    [[nodiscard]] const std::filesystem::path& scratch() const { return folder_.path(); }
    [[nodiscard]] shell::AppHandle handle() const { return app_.handle(); }

    shell::CommandOutcome call(std::string name, std::string payload_json = "{}") {
        return app_.call(std::move(name), std::move(payload_json));
    }
    // The resolved answer as a value; a rejection fails the test.
    daw::core::json::Value value(std::string name, std::string payload_json = "{}") {
        const auto outcome = call(name, std::move(payload_json));
        EXPECT_TRUE(outcome.resolved) << name << ": " << outcome.json;
        auto parsed = daw::core::json::parse(outcome.json);
        EXPECT_TRUE(parsed.has_value()) << outcome.json;
        return parsed ? *parsed : daw::core::json::Value();
    }
    // The rejection's text; an answer fails the test.
    std::string rejection(std::string name, std::string payload_json = "{}") {
        const auto outcome = call(name, std::move(payload_json));
        EXPECT_FALSE(outcome.resolved) << name << ": " << outcome.json;
        auto parsed = daw::core::json::parse(outcome.json);
        return parsed && parsed->is_string() ? parsed->get<std::string>() : outcome.json;
    }

private:
    daw::testing::TemporaryFolder folder_{"korvanel-commands"};
    DispatcherApp app_;
};

// An object of the test as registered state; the object outlives the application.
template <typename T>
std::shared_ptr<T> borrowed(T& object) {
    return std::shared_ptr<T>(std::shared_ptr<void>(), &object);
}

// A JSON string literal of `text`.
inline std::string json_text(const std::string& text) { return daw::core::json::Value(text).dump(); }

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace korvanel::ui::testing
