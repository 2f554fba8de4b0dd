// The playback requests the fake ARA plug-in's own thread sends through the
// playback controller it was handed at open reach the session's callback on
// that thread, whole and in order.

#include "ara_fake.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace daw::plugin_vst3::testing;
using ::testing::ElementsAreArray;

TEST(AraShimPlayback, TheFakesOwnThreadReachesTheCallbackInOrder) {
    using Request = PlaybackRecorder::Request;
    std::vector<Request> expected{{DAW_PLUGIN_VST3_ARA_REQUEST_START_PLAYBACK, 0.0, 0.0}};
    for (int i = 0; i < 10; ++i) {
        expected.push_back({DAW_PLUGIN_VST3_ARA_REQUEST_SET_PLAYBACK_POSITION, 0.25 * i - 0.5, 0.0});
    }
    expected.push_back({DAW_PLUGIN_VST3_ARA_REQUEST_SET_CYCLE_RANGE, 4.0, 8.0});
    expected.push_back({DAW_PLUGIN_VST3_ARA_REQUEST_ENABLE_CYCLE, 1.0, 0.0});
    expected.push_back({DAW_PLUGIN_VST3_ARA_REQUEST_STOP_PLAYBACK, 0.0, 0.0});

    DtpAraScript script{};
    for (const auto& request : expected) {
        script.playback_requests[script.playback_request_count++] = {request.kind, request.first, request.second};
    }
    // The fake passes enable as the ARABool 2; the host turns any true into 1.0.
    script.playback_requests[12].first = 2.0;

    AraCompanion ara("Ara");
    ara.configure(script);
    PlaybackRecorder recorder;
    auto opened = open_probe(ara.component(), recorder);
    ASSERT_EQ(opened.report.status, DAW_PLUGIN_VST3_ARA_STATUS_READY_TO_BIND);
    EXPECT_THAT(recorder.wait_for(expected.size()), ElementsAreArray(expected));
    // Destroying the controller joins the plug-in thread.
    EXPECT_EQ(opened.session.close(), 0);
    EXPECT_EQ(ara.count("plug-in thread fired 14 requests"), 1u);
    EXPECT_EQ(recorder.requests().size(), expected.size());
}

} // namespace
