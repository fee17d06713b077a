// Where no Secret Service answers (scripts/without-secret-service): removing the keys fails at
// its listing with the keyring's error, having removed nothing.
#include "AppTestSupport.hpp"
#include "ZorvaUI/Lab/SettingsLab/DataDeletion.hpp"

#include <QTest>

#include <gtest/gtest.h>

namespace zorva::ui {
namespace {
namespace dataControlsNoKeyringTests {

class DataControlsNoKeyring : public testing::AppFolder {};

TEST_F(DataControlsNoKeyring, RemovingTheKeysSaysWhyNothingWent) {
    auto model = booted();
    ASSERT_TRUE(model);
    QFuture<KeyDeletion> keys = deleteKeys(*model);
    ASSERT_TRUE(QTest::qWaitFor([&] { return keys.isFinished(); }, 60'000));
    try {
        keys.waitForFinished();
        ADD_FAILURE() << "the accounts cannot be listed";
    } catch (const std::exception &error) {
        EXPECT_NE(std::string(error.what()), "");
    }
}

} // namespace dataControlsNoKeyringTests
} // namespace
} // namespace zorva::ui
