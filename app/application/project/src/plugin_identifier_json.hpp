#pragma once
// The JSON form of a slot's plug-in identifier: {"format": "vst3", "path",
// "classId"}, tagged by "format" (which may stand anywhere; in a document also
// as its index). Kept behind these two functions until the plug-in layer offers
// its own reader and writer.

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"
#include "daw/plugin_api/plugin_identifier.hpp"

namespace korvanel::project {

namespace json = daw::core::json;

json::ReadResult<daw::plugin_api::PluginIdentifier> read_plugin_identifier(const json::Value& value,
                                                                           const json::ReadContext& context);
void write_plugin_identifier(json::JsonWriter& writer, const daw::plugin_api::PluginIdentifier& identifier);

} // namespace korvanel::project
