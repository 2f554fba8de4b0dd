#pragma once
// Test support: the running control application (see its header) and a
// request/answer helper.

#include "korvanel/control/testing/control_app.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvanel::control::testing {

// Sends one line and answers the next line that comes back.
inline std::string round_trip(ControlClient& client, const std::string& line) {
    EXPECT_TRUE(client.send_line(line));
    return client.read_line().value_or("<closed>");
}

} // namespace korvanel::control::testing
