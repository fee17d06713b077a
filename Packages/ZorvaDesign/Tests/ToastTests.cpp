/*
 * Pins down how toasts compare: a new one gets its own identifier, a copy keeps it, and equality
 * looks at more than that.
 */
#include "ZorvaDesign/Components/Toast.hpp"

#include <gtest/gtest.h>

namespace zorva::design {
namespace {
namespace toastTests {

TEST(Toast, EveryToastIsNewAndKeepsItsIdentifierThroughChanges) {
    const Toast first(QStringLiteral("Saved"), Toast::Kind::success);
    const Toast second(QStringLiteral("Saved"), Toast::Kind::success);
    EXPECT_NE(first, second);
    EXPECT_NE(first.id(), second.id());
    EXPECT_FALSE(first.id().isNull());

    Toast changed = first;
    EXPECT_EQ(changed, first);
    changed.text = QStringLiteral("Saved again");
    changed.kind = Toast::Kind::error;
    EXPECT_EQ(changed.id(), first.id());
    // The identifiers match while text and kind differ, so equality covers the content too.
    EXPECT_NE(changed, first);
}

} // namespace toastTests
} // namespace
} // namespace zorva::design
