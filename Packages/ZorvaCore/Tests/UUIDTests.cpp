/*
 * Checks that random UUIDs are distinct and well formed, and that printing and parsing undo each
 * other apart from letter case.
 */
#include "ZorvaCore/Support/UUID.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace zorva::core {
namespace {
namespace uUIDTests {

TEST(UUID, RandomIdentifiersAreVersion4InUpperCase) {
    std::unordered_set<UUID> seen;
    for (int i = 0; i < 1000; ++i) {
        const UUID id = UUID::random();
        const std::string text = id.uuidString();
        ASSERT_EQ(text.size(), 36u);
        // Index 14 opens the third group and holds the version; index 19 opens the fourth, where
        // the variant bits 10 leave only 8, 9, A or B.
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
        EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
        EXPECT_TRUE(seen.insert(id).second);
    }
}

TEST(UUID, ParsesEitherCaseAndRefusesOtherText) {
    const auto id = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(UUID::parse(id->uuidString()), id);
    // Empty text, missing hyphens, 35 or 37 characters and the non-hex G are refused.
    for (const char *bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF"}) {
        EXPECT_EQ(UUID::parse(bad), std::nullopt) << bad;
    }
}

} // namespace uUIDTests
} // namespace
} // namespace zorva::core
