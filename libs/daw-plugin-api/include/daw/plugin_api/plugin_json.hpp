#pragma once
// The one JSON form of plug-in identifiers, infos, capabilities and parameter
// records, used by the plug-in cache, the probe envelope, project slots and
// command results. Writers emit keys in declaration order and leave default
// capabilities out; readers take the object or the array form, skip unknown
// keys, refuse null and fail with the first error. A repeated key is refused
// when the text is parsed with `DuplicateKeys::refuse`. Pure functions.

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"
#include "daw/plugin_api/plugin_identifier.hpp"
#include "daw/plugin_api/plugin_info.hpp"

namespace daw::plugin_api {

namespace json = core::json;

// {"format": "vst3", "path", "classId"}
void write_json(json::JsonWriter& writer, const PluginIdentifier& identifier);
// "ara" and "probed" only when true, each bus count only when not 0.
void write_json(json::JsonWriter& writer, const PluginCapabilities& capabilities);
// "capabilities" only when they are not the defaults.
void write_json(json::JsonWriter& writer, const PluginInfo& info);
// {"paramId", "name", "unit", "defaultNormalized", "stepCount", "canAutomate"}
void write_json(json::JsonWriter& writer, const PluginParamMeta& param);

[[nodiscard]] json::ReadResult<PluginIdentifier> read_json(json::Tag<PluginIdentifier>, const json::Value& value,
                                                           const json::ReadContext& context);
[[nodiscard]] json::ReadResult<PluginCapabilities> read_json(json::Tag<PluginCapabilities>, const json::Value& value,
                                                             const json::ReadContext& context);
[[nodiscard]] json::ReadResult<PluginInfo> read_json(json::Tag<PluginInfo>, const json::Value& value,
                                                     const json::ReadContext& context);

} // namespace daw::plugin_api
