#pragma once
// Test helper for the table tests of checks that answer a value or an error
// text: `error` null means the result must hold a value, otherwise it must
// fail with exactly that text.

#include <gtest/gtest.h>

#include <expected>
#include <string>

template <typename T>
void expect_value_or_error_text(const std::expected<T, std::string>& result, const char* error) {
    if (error == nullptr) {
        EXPECT_TRUE(result.has_value()) << result.error();
    } else if (result.has_value()) {
        ADD_FAILURE() << "succeeded, expected the error: " << error;
    } else {
        EXPECT_EQ(result.error(), error);
    }
}
