#pragma once
// The engine worker as the plug-in commands name it; it lives beside the
// engine worker so the track teardown of the mixer commands shares it.

#include "korvanel/engine_worker/plugin_engine_worker.hpp"

namespace korvanel::ui::plugin_commands {

using engine_worker::EngineWorkerPort;
using engine_worker::PluginEngineWorker;

} // namespace korvanel::ui::plugin_commands
