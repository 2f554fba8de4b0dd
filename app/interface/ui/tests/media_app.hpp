#pragma once
// Test support for the library, media, clip and analysis commands: the
// application's routes in a running shell whose data, cache and resource
// folders lie in a fresh temporary folder (any of them can be made
// unresolvable), with the library roots registered over those folders, and
// stereo audio files written by libsndfile.

#include "dispatcher_app.hpp"

#include "korvanel/library/library_roots.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::ui::testing {

struct MediaFolders {
    bool data = true;
    bool cache = true;
    bool resources = true;
};

class MediaApp {
public:
    explicit MediaApp(MediaFolders which = {}, const std::function<void(shell::AppBuilder&)>& adjust = {},
                      shell::TaskPoolOptions tasks = {})
        : folders_(folders_of(which)),
          app_(
              {},
              [this, adjust](shell::AppBuilder& builder) {
                  builder.manage(std::make_shared<library::LibraryRoots>(folders_));
                  if (adjust) adjust(builder);
              },
              folders_, std::move(tasks)) {}

    [[nodiscard]] std::filesystem::path root() const { return folder_.path(); }
    [[nodiscard]] std::filesystem::path data() const { return root() / "data"; }
    [[nodiscard]] std::filesystem::path cache() const { return root() / "cache"; }
    [[nodiscard]] std::filesystem::path resources() const { return root() / "resources"; }
    [[nodiscard]] shell::AppHandle handle() const { return app_.handle(); }

    shell::CommandOutcome call(std::string name, std::string payload_json = "{}") {
        return app_.call(std::move(name), std::move(payload_json));
    }
    // The call's answer, waited for by the caller.
    std::future<shell::CommandOutcome> invoke(std::string name, std::string payload_json) {
        auto answer = std::make_shared<std::promise<shell::CommandOutcome>>();
        auto future = answer->get_future();
        handle().invoke(std::move(name), shell::CommandPayload(shell::JsonPayload{std::move(payload_json)}),
                        [answer](shell::CommandOutcome outcome) { answer->set_value(std::move(outcome)); });
        return future;
    }
    // The resolved answer as a value; a rejection fails the test.
    daw::core::json::Value value(const std::string& name, std::string payload_json = "{}") {
        const auto outcome = call(name, std::move(payload_json));
        EXPECT_TRUE(outcome.resolved) << name << ": " << outcome.json;
        auto parsed = daw::core::json::parse(outcome.json);
        EXPECT_TRUE(parsed.has_value()) << outcome.json;
        return parsed ? *parsed : daw::core::json::Value();
    }
    // The rejection's text (or its JSON when it is not a text); an answer fails the test.
    std::string rejection(const std::string& name, std::string payload_json = "{}") {
        const auto outcome = call(name, std::move(payload_json));
        EXPECT_FALSE(outcome.resolved) << name << ": " << outcome.json;
        auto parsed = daw::core::json::parse(outcome.json);
        return parsed && parsed->is_string() ? parsed->get<std::string>() : outcome.json;
    }

private:
    shell::AppFolders folders_of(MediaFolders which) const {
        const auto named = [](bool resolved, std::filesystem::path path) -> shell::FolderResult {
            if (!resolved) return std::unexpected("folder unavailable in this test");
            return path;
        };
        return {named(which.data, data()), named(which.cache, cache()), named(which.resources, resources())};
    }

    daw::testing::TemporaryFolder folder_{"korvanel-media"}; // first: the others lie in it
    shell::AppFolders folders_;
    DispatcherApp app_;
};

// A JSON string literal of `text`.
inline std::string quoted(const std::filesystem::path& path) { return daw::core::json::Value(path.string()).dump(); }

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void put_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A stereo file of `frames` frames written in blocks, each frame's samples
// from `sample(frame, channel)`, full scale at ±1.
inline void write_stereo(const std::filesystem::path& path, int format, int rate, std::uint64_t frames,
                         const std::function<double(std::uint64_t, int)>& sample) {
    std::filesystem::create_directories(path.parent_path());
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<double> block;
    for (std::uint64_t first = 0; first < frames; first += 65536) {
        const std::uint64_t count = std::min<std::uint64_t>(65536, frames - first);
        block.resize(2 * count);
        for (std::uint64_t i = 0; i < count; ++i) {
            block[2 * i] = sample(first + i, 0);
            block[2 * i + 1] = sample(first + i, 1);
        }
        sf_writef_double(file, block.data(), static_cast<sf_count_t>(count));
    }
    sf_close(file);
}

// Clicks: silence with a short decaying 1 kHz burst every `period` frames from `first`.
inline std::function<double(std::uint64_t, int)> clicks(std::uint64_t first, std::uint64_t period) {
    return [first, period](std::uint64_t frame, int) {
        if (frame < first) return 0.0;
        const auto into = double((frame - first) % period);
        return into < 960.0 ? 0.9 * std::exp(-into / 200.0) * std::sin(into * 0.1309) : 0.0;
    };
}

} // namespace korvanel::ui::testing
