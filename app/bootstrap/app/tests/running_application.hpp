#pragma once
// The application as `run` builds it, run in the test process on a thread
// whose role is "main", with empty folders and the audio of a fake back end
// (by default one stereo output whose stream runs on its own thread). Test
// support.

#include "korvanel/bootstrap/exit_callback.hpp"
#include "korvanel/bootstrap/run.hpp"

#include "korvanel/audio_engine/testing/fake_engine_start.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/core/thread_name.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace korvanel::bootstrap::testing {

inline shell::AppSettings test_settings() {
    shell::AppSettings settings;
    settings.folders = shell::AppFolders{};
    return settings;
}

// A fake with one default output at 48000 Hz whose callbacks run on a thread.
inline std::shared_ptr<daw::audio_device::FakeAudioBackend> running_fake_output() {
    auto backend = audio_engine::testing::fake_backend_with_output();
    backend->set_output_driver(daw::audio_device::FakeOutputDriver::Thread);
    return backend;
}

// Every back end asked for is `fake` itself.
inline audio_engine::AudioBackendFactory fake_backends(std::shared_ptr<daw::audio_device::FakeAudioBackend> fake) {
    return [fake = std::move(fake)]()
               -> std::expected<std::shared_ptr<daw::audio_device::AudioBackend>, daw::audio_api::AudioError> {
        return fake;
    };
}

class RunningApplication {
public:
    // `adjust` may change the builder before the application is built.
    // `folders` replaces the empty folders.
    explicit RunningApplication(std::function<void(shell::AppBuilder&)> adjust = {},
                                std::shared_ptr<daw::audio_device::FakeAudioBackend> audio = running_fake_output(),
                                std::optional<shell::AppFolders> folders = std::nullopt)
        : audio_(std::move(audio)) {
        shell::AppSettings settings = test_settings();
        if (folders) settings.folders = std::move(folders);
        auto builder = make_app_builder(std::move(settings), fake_backends(audio_));
        if (adjust) adjust(builder);
        app_.emplace(std::move(builder).build(shell::AppContext{}));
        std::promise<void> ready;
        auto ready_future = ready.get_future();
        main_ = std::jthread([this, ready = std::move(ready)]() mutable {
            daw::core::set_current_thread_role("main");
            exit_code_.set_value(app_->run([&ready](const shell::AppHandle& app, shell::RunEvent event) {
                if (event == shell::RunEvent::Ready) ready.set_value();
                on_run_event(app, event);
            }));
        });
        ready_future.wait();
    }
    ~RunningApplication() { quit_and_wait(); }

    [[nodiscard]] shell::AppHandle handle() const { return app_->handle(); }
    [[nodiscard]] daw::audio_device::FakeAudioBackend& audio() const { return *audio_; }

    // Invokes a command and waits for its outcome.
    [[nodiscard]] shell::CommandOutcome call(const std::string& name, const std::string& payload) const {
        std::promise<shell::CommandOutcome> answer;
        handle().invoke(name, shell::JsonPayload{payload},
                        [&](shell::CommandOutcome outcome) { answer.set_value(std::move(outcome)); });
        return answer.get_future().get();
    }
    // The project "default_project" answers, as JSON text.
    [[nodiscard]] std::string default_project_json() const {
        return (*daw::core::json::parse(call("default_project", "{}").json))["project"].dump();
    }

    // Quits and answers the exit code once everything has stopped.
    int quit_and_wait() {
        if (!main_.joinable()) return code_;
        handle().quit();
        code_ = exit_code_.get_future().get();
        main_.join();
        return code_;
    }

private:
    std::shared_ptr<daw::audio_device::FakeAudioBackend> audio_;
    std::optional<shell::App> app_;
    std::promise<int> exit_code_;
    int code_ = -1;
    std::jthread main_;
};

} // namespace korvanel::bootstrap::testing
