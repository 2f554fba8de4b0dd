/*
 * Keeps plug-in instances supplied with the current process timeline. A sink gets the timeline
 * when it registers, and after that publish submits a new one to all sinks when its tempo or time
 * signature content differs from last_published_.
 */
#include "korvanel/engine_worker/plugin_musical_context_registry.hpp"

#include <algorithm>
#include <span>

namespace korvanel::engine_worker {

namespace {

// Element-wise with ==, so a NaN anywhere reads as a difference.
template <typename T>
bool same_items(std::span<const T> a, std::span<const T> b) noexcept {
    return std::ranges::equal(a, b);
}

bool same_tempo_points(std::span<const daw::transport::TempoPoint> a,
                       std::span<const daw::transport::TempoPoint> b) noexcept {
    return std::ranges::equal(a, b, [](const auto& x, const auto& y) {
        return x.beat == y.beat && x.bpm == y.bpm && x.curve == y.curve;
    });
}

} // namespace

// Compares content, not pointers, so a rebuilt but equal timeline counts as unchanged. The derived
// point seconds and bar starts are compared along with the points they belong to.
bool musical_content_changed(const daw::transport::ProcessTimeline& a,
                             const daw::transport::ProcessTimeline& b) noexcept {
    const auto& ta = a.tempo_map();
    const auto& tb = b.tempo_map();
    const auto& sa = a.time_signatures();
    const auto& sb = b.time_signatures();
    return !same_tempo_points(ta.points(), tb.points()) || !same_items(ta.point_seconds(), tb.point_seconds()) ||
           !same_items(sa.points(), sb.points()) || !same_items(sa.bar_start_beats(), sb.bar_start_beats());
}

// Starts with a default timeline instead of null, because publish dereferences last_published_ on
// its first call.
PluginMusicalContextRegistry::PluginMusicalContextRegistry()
    : last_published_(std::make_shared<const daw::transport::ProcessTimeline>()) {}

void PluginMusicalContextRegistry::register_sink(std::uint64_t instance_id,
                                                 std::shared_ptr<daw::plugin_api::PluginMusicalContextSink> sink,
                                                 Timeline timeline) {
    // The new sink is served right here, since publish stays silent until the content changes.
    // Registering an id again replaces its earlier sink.
    last_published_ = std::move(timeline);
    (void)sink->submit_process_timeline(last_published_);
    sinks_.insert_or_assign(instance_id, std::move(sink));
}

void PluginMusicalContextRegistry::unregister_sink(std::uint64_t instance_id) { sinks_.erase(instance_id); }

void PluginMusicalContextRegistry::publish(Timeline timeline) {
    // Has to run before last_published_ is overwritten, and the given timeline must not be null.
    const bool changed = musical_content_changed(*last_published_, *timeline);
    last_published_ = std::move(timeline);
    if (!changed) return;
    for (const auto& [id, sink] : sinks_) (void)sink->submit_process_timeline(last_published_);
}

} // namespace korvanel::engine_worker
