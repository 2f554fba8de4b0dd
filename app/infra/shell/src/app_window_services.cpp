/*
 * Carries a window shell's requests into the application core. Commands and menu clicks go through
 * a temporary handle, so they take the same path as calls made on any other handle. Event
 * subscriptions are wrapped so that the shell sees only the virtual interface.
 */
#include "app_window_services.hpp"

#include "app_core.hpp"

namespace korvanel::shell {
namespace {

// The core owns its window shell, so the services never outlive it: a handle
// that does not own the core is enough.
AppHandle unowned_handle(AppCore& core) { return AppHandle(std::shared_ptr<AppCore>(std::shared_ptr<void>(), &core)); }

// Holds the only strong reference made here; the hub keeps a weak one, so destroying this object
// ends the subscription.
class SubscribedEvents final : public WindowEvents {
public:
    explicit SubscribedEvents(std::shared_ptr<EventSubscription> subscription) : subscription_(std::move(subscription)) {}
    std::optional<Event> try_next() override { return subscription_->try_next(); }
    std::uint64_t dropped() const override { return subscription_->dropped(); }

private:
    std::shared_ptr<EventSubscription> subscription_;
};

} // namespace

void AppWindowServices::invoke(std::string name, CommandPayload payload, ReplySink reply) {
    unowned_handle(core_).invoke(std::move(name), std::move(payload), std::move(reply));
}

void AppWindowServices::menu_item_clicked(std::string_view item_id) { unowned_handle(core_).menu_item_clicked(item_id); }

void AppWindowServices::quit() { core_.loop->quit(); }

std::unique_ptr<WindowEvents> AppWindowServices::subscribe_events(std::size_t capacity, EventsReady ready) {
    // Without a prefix list the subscription gets every event.
    auto subscription = core_.events.subscribe(capacity, std::nullopt, std::move(ready));
    return std::make_unique<SubscribedEvents>(std::move(subscription));
}

} // namespace korvanel::shell
