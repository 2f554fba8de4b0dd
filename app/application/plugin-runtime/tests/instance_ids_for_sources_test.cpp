/*
 * Checks how a list of audio sources is turned into pairs of source and instance id. The answer
 * follows the order of the list and holds one pair per source, with no id where nothing is known.
 * A window entry wins over a parameter entry for the same source, and the removed instance fills
 * in for the source it names.
 */
#include "korvanel/plugin_runtime/instance_ids_for_sources.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace korvanel::plugin_runtime;

TEST(InstanceIdsForSources, WindowEntryFirstThenParameterEntryThenTheRemovedInstance) {
    korvanel::plugin_window::PluginWindowRegistry windows;
    PluginParamRegistry params;
    const AudioSourceId both{1}, window_only{2}, params_only{3}, removed{4}, nothing{5};
    windows.register_entry(both, "window-name", "t", nullptr);
    windows.register_entry(window_only, "window-only", "t", nullptr);
    params.register_instance(both, "param-name", std::make_shared<daw::plugin_api::PluginParamStore>(0), {}, nullptr);
    params.register_instance(params_only, "param-only", std::make_shared<daw::plugin_api::PluginParamStore>(0), {},
                             nullptr);

    // This order differs from the order of registration, so the result matches only if it follows
    // the list. Index 1 is the removed source, which the two later checks read.
    const std::vector<AudioSourceId> sources{nothing, removed, params_only, window_only, both};
    const std::vector<SourceInstanceId> expected{{nothing, std::nullopt},
                                                 {removed, "removed-name"},
                                                 {params_only, "param-only"},
                                                 {window_only, "window-only"},
                                                 {both, "window-name"}};
    EXPECT_EQ(instance_ids_for_sources(sources, windows, params, RemovedInstance{removed, "removed-name"}), expected);

    // Creation passes no removed instance; a removed instance of another source is not used.
    EXPECT_EQ(instance_ids_for_sources(sources, windows, params)[1], SourceInstanceId(removed, std::nullopt));
    EXPECT_EQ(instance_ids_for_sources(sources, windows, params, RemovedInstance{nothing, "x"})[1],
              SourceInstanceId(removed, std::nullopt));
}

} // namespace
