#pragma once
// Restart services for tests: every call is appended to one shared journal in
// the order made, a window batch journals its commit (or its restore when
// dropped uncommitted), `on_commit` lets a test look at the world at the
// moment the windows close, and `retirement_failure` makes the preparation
// fail as while another retirement runs.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "korvanel/audio_engine/engine_restart.hpp"

namespace korvanel::audio_engine::testing {

class CallJournal {
public:
    void note(std::string call) {
        const std::scoped_lock lock(mutex_);
        calls_.push_back(std::move(call));
    }
    [[nodiscard]] std::vector<std::string> calls() const {
        const std::scoped_lock lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

class RecordingWindowBatch final : public WindowRetirementBatch {
public:
    RecordingWindowBatch(std::shared_ptr<CallJournal> journal, std::function<void()> on_commit)
        : journal_(std::move(journal)), on_commit_(std::move(on_commit)) {}
    ~RecordingWindowBatch() override {
        if (!committed_) journal_->note("windows restored");
    }
    void commit_on_main_thread() override {
        committed_ = true;
        if (on_commit_) on_commit_();
        journal_->note("windows committed");
    }

private:
    std::shared_ptr<CallJournal> journal_;
    std::function<void()> on_commit_;
    bool committed_ = false;
};

class RecordingRestartServices final : public RestartServices {
public:
    explicit RecordingRestartServices(std::shared_ptr<CallJournal> journal = std::make_shared<CallJournal>())
        : journal_(std::move(journal)) {}

    [[nodiscard]] std::expected<std::unique_ptr<WindowRetirementBatch>, daw::audio_api::AudioError>
    prepare_window_retirement() override {
        if (retirement_failure) return std::unexpected(*retirement_failure);
        journal_->note("windows prepared");
        return std::make_unique<RecordingWindowBatch>(journal_, on_commit);
    }
    [[nodiscard]] std::vector<LivePluginInstance> live_instances() const override { return live; }
    void clear_parameter_registry() override { journal_->note("parameters cleared"); }
    void clear_latency_registry() override { journal_->note("latencies cleared"); }
    void clear_instance_entries() override { journal_->note("instance entries cleared"); }
    void clear_effect_chains() override { journal_->note("effect chains cleared"); }
    void clear_midi_processor_chains() override { journal_->note("midi processor chains cleared"); }
    [[nodiscard]] std::unique_lock<std::mutex> lock_instance_operations() override {
        journal_->note("operations locked");
        return std::unique_lock(operations_);
    }
    void send_empty_delay_compensation() override { journal_->note("empty delay table sent"); }

    [[nodiscard]] const std::shared_ptr<CallJournal>& journal() const noexcept { return journal_; }

    std::function<void()> on_commit; // given to the batches prepared afterwards
    std::vector<LivePluginInstance> live; // what `live_instances` answers
    std::optional<daw::audio_api::AudioError> retirement_failure;

private:
    std::shared_ptr<CallJournal> journal_;
    std::mutex operations_;
};

} // namespace korvanel::audio_engine::testing
