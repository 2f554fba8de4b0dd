#pragma once
// The plug-in instances that follow the project's musical context, and the
// last process timeline handed to them. A new timeline reaches the sinks only
// when its tempo or time-signature content differs from the last one, floats
// compared exactly (a NaN never equals anything, so it always counts as a
// change); the cycle range and the revision are not compared. Engine worker
// thread only; sink failures are ignored.

#include "daw/plugin_api/plugin_musical_context_sink.hpp"
#include "daw/transport/process_timeline.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace korvanel::engine_worker {

// True when tempo points, their seconds, signature points or bar starts differ.
[[nodiscard]] bool musical_content_changed(const daw::transport::ProcessTimeline& a,
                                           const daw::transport::ProcessTimeline& b) noexcept;

class PluginMusicalContextRegistry {
public:
    using Timeline = std::shared_ptr<const daw::transport::ProcessTimeline>;

    // Empty, the last timeline the default one.
    PluginMusicalContextRegistry();

    // The timeline becomes the last one and goes to the new sink at once; a
    // sink already under `instance_id` is replaced.
    void register_sink(std::uint64_t instance_id, std::shared_ptr<daw::plugin_api::PluginMusicalContextSink> sink,
                       Timeline timeline);
    // An id not registered is ignored.
    void unregister_sink(std::uint64_t instance_id);
    // Becomes the last timeline; reaches every sink when its content changed.
    void publish(Timeline timeline);

    [[nodiscard]] const Timeline& last_published() const noexcept { return last_published_; }
    [[nodiscard]] std::size_t size() const noexcept { return sinks_.size(); }

private:
    std::unordered_map<std::uint64_t, std::shared_ptr<daw::plugin_api::PluginMusicalContextSink>> sinks_;
    Timeline last_published_;
};

} // namespace korvanel::engine_worker
