#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Death tests fork from threaded test programs; re-executing the binary is the safe style.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
