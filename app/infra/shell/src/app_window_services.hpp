#pragma once
// The services an application gives its window shell, over its own handle.
// Internal to the shell.

#include "korvanel/shell/window_services.hpp"

namespace korvanel::shell {

struct AppCore;

class AppWindowServices final : public WindowServices {
public:
    explicit AppWindowServices(AppCore& core) noexcept : core_(core) {}

    void invoke(std::string name, CommandPayload payload, ReplySink reply) override;
    void menu_item_clicked(std::string_view item_id) override;
    void quit() override;
    [[nodiscard]] std::unique_ptr<WindowEvents> subscribe_events(std::size_t capacity, EventsReady ready) override;

private:
    AppCore& core_;
};

} // namespace korvanel::shell
