#pragma once
// The ARA steps of creating an insert that the project binds to an ARA
// document: whether the binding bridges this creation, the instance from the
// ARA bridge host (or, without the engine's transport sink, from the plain
// host), the statuses of failed steps, and, once the effect is registered,
// the bridge's registration with its musical context and the opening of its
// transport gate. Every status goes through `publish_ara_bridge_status`;
// all but the one derived from the instantiation are degraded and
// recoverable. Run under the creation's locks, on its thread.

#include "korvanel/plugin_commands/plugin_instance_create.hpp"

#include "korvanel/ara_bridge/ara_bridge_control.hpp"
#include "korvanel/ara_bridge/ara_bridge_desired_plan.hpp"
#include "korvanel/ara_bridge/ara_bridge_status.hpp"
#include "korvanel/ara_bridge_registry/atomic_gated_transport_sink.hpp"

#include "daw/plugin_api/plugin_host.hpp"
#include "daw/plugin_api/plugin_instance.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvanel::ui::plugin_commands::ara_effect {

inline constexpr std::string_view kAraPlanMismatch =
    "ARA desired effect does not match the generic plugin reconcile request";

// What a bridged insert carries between its instantiation and its registration.
struct PreparedAraEffect {
    ara_bridge::AraBridgeDesiredPlan plan;
    ara_bridge::AraBridgeRuntimeStatus status; // published once the effect is registered
    // Only when the bridge host made a live bridge.
    std::shared_ptr<ara_bridge::AraBridgeControl> control;
    std::shared_ptr<ara_bridge_registry::AtomicGatedTransportSink> gate;
};

struct AraEffectInstance {
    std::unique_ptr<daw::plugin_api::PluginInstance> instance;
    PreparedAraEffect prepared;
};

// The binding's plan when it bridges this creation: an insert on the plan's
// bridge track of exactly the plan's class. A plan that names the instance
// but does not match publishes "invalidBinding" and answers none.
[[nodiscard]] std::optional<ara_bridge::AraBridgeDesiredPlan> bridging_plan(
    const PluginInstanceCreateServices& services, std::string_view instance_id, daw::core::AudioSourceId source_id,
    std::string_view slot, std::string_view track_id, const daw::plugin_api::PluginIdentifier& identifier);

// The instance of a bridged insert. Failures are published and answered as
// the command's error text.
[[nodiscard]] std::expected<AraEffectInstance, std::string> instantiate(const PluginInstanceCreateServices& services,
                                                                       daw::plugin_api::PluginHost& host,
                                                                       ara_bridge::AraBridgeDesiredPlan plan,
                                                                       std::uint32_t sample_rate);

// Publish the failure of the restore and activation, or of the engine enqueue.
void publish_lifecycle_failure(const PluginInstanceCreateServices& services, const PreparedAraEffect& prepared,
                               std::string_view error);
void publish_enqueue_failure(const PluginInstanceCreateServices& services, const PreparedAraEffect& prepared,
                             std::string_view error);

// After the effect is registered: the bridge's registration, its musical
// context and its gate, and the status. Nothing fails the command.
void finish_registration(const PluginInstanceCreateServices& services, PreparedAraEffect prepared,
                         daw::core::AudioSourceId source_id);

} // namespace korvanel::ui::plugin_commands::ara_effect
