#pragma once
// An ARA bridge host for tests: keeps every request and answers as scripted,
// by default a live bridge (a fake plug-in instance and a fake bridge
// control) with its archive restored. Any thread.

#include "korvanel/ara_bridge/ara_bridge_host.hpp"
#include "korvanel/ara_bridge/testing/fake_ara_bridge_control.hpp"

#include "daw/plugin_api/testing/fake_plugin.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace korvanel::ui::plugin_commands::testing {

class FakeAraBridgeHost final : public ara_bridge::AraBridgeHost {
public:
    using Answer = std::function<std::expected<ara_bridge::AraBridgeInstantiation, std::string>()>;

    // A live bridge whose control the test may keep.
    static ara_bridge::AraBridgeInstantiation bridged(std::shared_ptr<ara_bridge::testing::FakeAraBridgeControl> control) {
        ara_bridge::AraBridgeInstantiation made;
        made.instance = daw::plugin_api::testing::FakePlugin::make({.name = "AraFx"});
        made.control = std::move(control);
        made.restore = ara_bridge::AraArchiveRestoreClass::NoArchive;
        return made;
    }

    void answer_with(Answer answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    [[nodiscard]] std::vector<ara_bridge::AraBridgeHostRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // The control of the last default answer.
    [[nodiscard]] std::shared_ptr<ara_bridge::testing::FakeAraBridgeControl> last_control() const {
        std::lock_guard lock(mutex_);
        return last_control_;
    }

    std::expected<ara_bridge::AraBridgeInstantiation, std::string> instantiate(
        ara_bridge::AraBridgeHostRequest request) override {
        Answer answer;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(request));
            answer = answer_;
            if (!answer) last_control_ = std::make_shared<ara_bridge::testing::FakeAraBridgeControl>();
        }
        // Scripted answers may look at the requests.
        if (answer) return answer();
        return bridged(last_control());
    }

private:
    mutable std::mutex mutex_;
    Answer answer_;
    std::vector<ara_bridge::AraBridgeHostRequest> requests_;
    std::shared_ptr<ara_bridge::testing::FakeAraBridgeControl> last_control_;
};

} // namespace korvanel::ui::plugin_commands::testing
