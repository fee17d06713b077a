#include "ZorvaCore/Support/Check.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace zorva::core {
namespace {
namespace checkTests {

std::optional<int> half(int even) {
    ZORVA_CHECK(even % 2 == 0, return std::nullopt);
    return even / 2;
}

// A soft check reports and takes the safe way; a kept invariant costs nothing else.
TEST(Check, ABrokenSoftCheckReportsAndRecovers) {
    EXPECT_EQ(half(8), std::optional(4));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(half(7), std::nullopt);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("invariant broken: even % 2 == 0"), std::string::npos) << said;
    EXPECT_NE(said.find("CheckTests.cpp:"), std::string::npos) << said;
}

TEST(CheckDeathTest, ABrokenHardCheckAborts) {
    const auto broken = [](int rows) { ZORVA_VERIFY(rows > 0); };
    broken(1);
    EXPECT_DEATH(broken(0), "invariant broken: rows > 0");
}

} // namespace checkTests
} // namespace
} // namespace zorva::core
