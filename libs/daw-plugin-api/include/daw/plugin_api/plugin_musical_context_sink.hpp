#pragma once
// Where the engine runtime sends each new process timeline for a plug-in that
// follows the project's musical context (tempo, signatures, cycle). Shared and
// called from the thread that observes the change; fails with the display text
// of the plug-in side's error.

#include <expected>
#include <memory>
#include <string>

namespace daw::transport {
class ProcessTimeline;
}

namespace daw::plugin_api {

class PluginMusicalContextSink {
public:
    virtual ~PluginMusicalContextSink() = default;
    virtual std::expected<void, std::string>
    submit_process_timeline(std::shared_ptr<const transport::ProcessTimeline> timeline) = 0;
};

} // namespace daw::plugin_api
