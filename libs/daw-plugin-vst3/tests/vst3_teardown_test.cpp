/*
 * Checks the order of calls a plug-in sees when its instance is torn down, either by destroy() or
 * by dropping the instance. The test bundles log their calls, a filter keeps the teardown ones,
 * and the result is compared with an exact sequence. A table covers the plug-in shapes, active and
 * inactive instances, and steps that fail. A failing step must not cut the sequence short, and the
 * first error is the one reported.
 */
#include "daw/plugin_vst3/vst3_instance.hpp"

#include "test_bundle_ids.h"
#include "test_bundles.hpp"
#include "test_instances.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using daw::plugin_api::PluginIdentifier;
using namespace daw::plugin_vst3::testing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The lifecycle calls among everything a test bundle logs.
std::vector<std::string> lifecycle_calls(const PluginLog& log) {
    // Entries match whole log strings, so a teardown call missing from this set is dropped
    // unnoticed. Order and repeats are kept, which lets a step that runs twice fail the
    // comparison.
    static const std::set<std::string> lifecycle{
        "setProcessing 0",      "setActive 0",           "setComponentHandler null", "disconnect component",
        "disconnect controller", "terminate controller", "terminate component"};
    std::vector<std::string> calls;
    for (auto& call : log.calls()) {
        if (lifecycle.contains(call)) calls.push_back(call);
    }
    return calls;
}

// One plug-in shape and the outcome of destroying it; `calls` is the full expected sequence, also
// when `error` is set.
struct TeardownCase {
    const char* what;
    PluginIdentifier identifier;
    bool activate;
    std::vector<std::string> calls;
    std::string error; // empty for success
};

TEST(Teardown, RunsEveryStepInOrderOnceAndReportsTheFirstFailure) {
    const std::vector<std::string> separate{"setComponentHandler null", "disconnect component", "disconnect controller",
                                            "terminate controller", "terminate component"};
    // An active instance is first stopped, processing before activation, and then goes through the
    // same steps as an inactive one.
    std::vector<std::string> active_separate{"setProcessing 0", "setActive 0"};
    active_separate.insert(active_separate.end(), separate.begin(), separate.end());
    // A single object serving as component and controller has no connection to undo and is
    // terminated once. Where both terminates fail, the controller's error is expected because it
    // is terminated first.
    const TeardownCase cases[] = {
        {"separate controller, active", gain_class(), true, active_separate, ""},
        {"separate controller, inactive", gain_class(), false, separate, ""},
        {"single object", synth_class(), true,
         {"setProcessing 0", "setActive 0", "setComponentHandler null", "terminate component"}, ""},
        {"no controller", plain_class(), false, {"terminate component"}, ""},
        {"deactivation fails first", gain_class("FailDeactivate"), true, active_separate,
         "DeactivateFailed: VST3 IComponent::setActive(false) failed (tresult=1)"},
        {"both terminates fail", gain_class("FailTerminate"), false, separate,
         "DestroyFailed: VST3 separate IEditController::terminate failed (tresult=1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the instance, so the log is still there when the instance goes away. A
        // failed ASSERT below leaves the whole test, skipping the remaining cases.
        PluginLog log;
        auto instance = make_instance(c.identifier);
        ASSERT_TRUE(instance);
        if (c.activate) {
            ASSERT_TRUE(instance->activate(48000, 128));
        }
        auto destroyed = instance->destroy();
        if (c.error.empty()) {
            EXPECT_TRUE(destroyed);
        } else {
            ASSERT_FALSE(destroyed);
            EXPECT_EQ(destroyed.error().display(), c.error);
        }
        // These hold after a failed destroy as well: the instance counts as destroyed whatever the
        // plug-in answered.
        EXPECT_TRUE(instance->is_destroyed());
        EXPECT_FALSE(instance->is_active());
        EXPECT_FALSE(instance->has_controller());
        EXPECT_THAT(lifecycle_calls(log), ElementsAreArray(c.calls));

        // Idempotent, also when the instance is dropped afterwards.
        const std::size_t logged = log.calls().size();
        // The second call succeeds even where the first reported an error, since no step is run
        // again.
        EXPECT_TRUE(instance->destroy());
        instance.reset();
        const auto after = log.calls();
        for (std::size_t i = logged; i < after.size(); ++i) {
            EXPECT_THAT(after[i], ::testing::StartsWith("free ")) << "no plug-in call after destroy";
        }
    }
}

TEST(Teardown, DroppingAnInstanceDestroysIt) {
    PluginLog log;
    auto instance = make_instance(gain_class());
    ASSERT_TRUE(instance);
    ASSERT_TRUE(instance->activate(48000, 128));
    instance.reset();
    EXPECT_THAT(lifecycle_calls(log), ElementsAre("setProcessing 0", "setActive 0", "setComponentHandler null",
                                                  "disconnect component", "disconnect controller",
                                                  "terminate controller", "terminate component"));
    // Dropping the instance must also release both plug-in objects, each exactly once.
    EXPECT_EQ(log.count("free component"), 1u);
    EXPECT_EQ(log.count("free controller"), 1u);
}

} // namespace
