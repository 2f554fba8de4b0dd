#pragma once
// Posts a job to the main thread every period and notes when each was due and
// when it ran, so a test sees whether the main thread was ever held. The jobs
// share the record, so a beat still queued when the heartbeat goes touches
// nothing freed.

#include "daw/audio_api/main_thread_dispatcher.hpp"
#include "daw/testing/eventually.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace korvanel::ui::plugin_commands::testing {

class MainThreadHeartbeat {
public:
    using Clock = std::chrono::steady_clock;
    struct Beat {
        Clock::time_point due;
        Clock::time_point ran;
    };

    MainThreadHeartbeat(daw::audio_api::MainThreadDispatcher& main_thread, Clock::duration period)
        : thread_([beats = beats_, &main_thread, period](std::stop_token stop) {
              for (auto due = Clock::now(); !stop.stop_requested(); due += period) {
                  std::this_thread::sleep_until(due);
                  auto beat = [beats, due] {
                      std::lock_guard lock(beats->mutex);
                      beats->ran.push_back({due, Clock::now()});
                  };
                  const bool posted = main_thread.dispatch(std::move(beat)).has_value();
                  std::lock_guard lock(beats->mutex);
                  beats->posted += posted ? 1 : 0;
              }
          }) {}

    // Every beat, once each one posted has run.
    std::vector<Beat> stop() {
        thread_.request_stop();
        thread_.join();
        EXPECT_TRUE(daw::testing::eventually([&] {
            std::lock_guard lock(beats_->mutex);
            return beats_->ran.size() == beats_->posted;
        })) << "every beat posted ran";
        std::lock_guard lock(beats_->mutex);
        return beats_->ran;
    }

    [[nodiscard]] static Clock::duration latest(const std::vector<Beat>& beats) {
        Clock::duration latest{};
        for (const Beat& beat : beats) latest = std::max(latest, beat.ran - beat.due);
        return latest;
    }
    [[nodiscard]] static Clock::duration longest_gap(const std::vector<Beat>& beats) {
        Clock::duration longest{};
        for (std::size_t i = 1; i < beats.size(); ++i) longest = std::max(longest, beats[i].ran - beats[i - 1].ran);
        return longest;
    }

private:
    struct Beats {
        std::mutex mutex;
        std::size_t posted = 0;
        std::vector<Beat> ran;
    };
    std::shared_ptr<Beats> beats_ = std::make_shared<Beats>();
    std::jthread thread_;
};

} // namespace korvanel::ui::plugin_commands::testing
