// Writers of the saved window rectangles racing each other (a window's close
// on the main thread, the command on the command thread): every rectangle
// stored ends in the file, and a reader never finds a file cut short.

#include "korvanel/plugin_window/plugin_window_prefs.hpp"

#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using korvanel::plugin_window::PluginWindowPrefs;
using korvanel::plugin_window::PluginWindowPrefsStore;

TEST(PrefsWriters, ConcurrentSetsAllReachTheFileAndReadersSeeWholeDocuments) {
    constexpr int kWriters = 6;
    constexpr int kSets = 40;
    daw::testing::TemporaryFolder folder("plugin-window-prefs-race");
    const auto file = folder.path() / "plugin_window_prefs.json";
    PluginWindowPrefsStore store(file);
    store.set("seed", {0, 0, 10, 10});

    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    std::jthread reader([&] {
        while (writing.load()) {
            std::ifstream in(file, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (!nlohmann::json::accept(bytes)) ++torn;
        }
    });
    {
        std::vector<std::jthread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                for (int i = 0; i < kSets; ++i) {
                    store.set("w" + std::to_string(w) + "-" + std::to_string(i), {w, i, 100, 100});
                    (void)store.get("seed");
                }
            });
        }
    }
    writing = false;
    reader.join();
    EXPECT_EQ(torn.load(), 0);

    std::ifstream in(file, std::ios::binary);
    const auto parsed = nlohmann::json::parse(in);
    EXPECT_EQ(parsed["entries"].size(), static_cast<std::size_t>(kWriters * kSets + 1)) << "the last writer wrote them all";
    const PluginWindowPrefsStore reloaded(file);
    EXPECT_EQ(reloaded.get("w5-39"), (PluginWindowPrefs{5, 39, 100, 100}));
}

} // namespace
