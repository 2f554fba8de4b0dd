#pragma once
// The application's ARA bridge host as registered state: created once at
// start-up and handed to plug-in instance creation. Immutable after start-up;
// the host itself is called from command threads.

#include "korvanel/ara_bridge/ara_bridge_host.hpp"

#include <memory>
#include <utility>

namespace korvanel::ara_bridge {

class AraBridgeHostState {
public:
    explicit AraBridgeHostState(std::shared_ptr<AraBridgeHost> host) noexcept : host_(std::move(host)) {}

    [[nodiscard]] AraBridgeHost& host() const noexcept { return *host_; }
    [[nodiscard]] const std::shared_ptr<AraBridgeHost>& shared_host() const noexcept { return host_; }

private:
    std::shared_ptr<AraBridgeHost> host_;
};

} // namespace korvanel::ara_bridge
