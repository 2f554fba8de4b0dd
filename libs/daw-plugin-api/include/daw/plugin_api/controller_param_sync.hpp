#pragma once
// The way parameter values the host gave a plug-in's processing side (and
// those the processing side reported back) reach the plug-in's own editing
// side, for formats where the two are apart. The instance marks changes from
// any thread, the audio thread included; a control thread calls `post_changes`
// at its own rate, which hands the newest value of each changed parameter over
// on the thread the format demands. Never blocks on the plug-in.

namespace daw::plugin_api {

class ControllerParamSync {
public:
    virtual ~ControllerParamSync() = default;
    // Control thread. Does nothing when nothing changed or a hand-over is still under way.
    virtual void post_changes() = 0;
};

} // namespace daw::plugin_api
