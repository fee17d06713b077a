/*
 * Checks the functions that turn memory records and the lab's state into what is displayed:
 * cleaned input text, count and date lines, labels, and the choice of body. They are called
 * directly with small hand-made records, without any widget or storage.
 */
#include "ZorvaUI/Lab/DiagnosticsLab/MemoryLabContent.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace zorva::ui::testing {
namespace {
namespace memoryLabContentTests {

persistence::MemoryRecord memory(bool enabled, std::optional<std::string> conversation = {}) {
    persistence::MemoryRecord record;
    record.id = "m";
    record.text = "text";
    record.enabled = enabled;
    record.createdAt = core::Date(std::chrono::seconds(1'767'625'445)); // 2026-01-05 15:04:05
    record.sourceConversationID = std::move(conversation);
    return record;
}

// Whitespace goes from both ends only, so inner blank lines survive; text with nothing else left
// is refused with nullopt. The 5,000-character case shows that long text is not shortened.
TEST(MemoryLabContent, TextsAreAcceptedTrimmedAndNeverCut) {
    struct Case {
        QString text;
        std::optional<QString> accepted;
    };
    const QString longText = QString(5'000, QLatin1Char('x'));
    const Case cases[] = {
        {QString(), std::nullopt},
        {QStringLiteral("  \n\t \n"), std::nullopt},
        {QStringLiteral("\n  I write in Canadian French. \n\n"),
         QStringLiteral("I write in Canadian French.")},
        {QStringLiteral("two\n\nlines"), QStringLiteral("two\n\nlines")},
        {QStringLiteral(" שלום עולם "), QStringLiteral("שלום עולם")},
        {longText, longText},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(acceptedMemoryText(c.text), c.accepted) << c.text.toStdString();
    }
}

TEST(MemoryLabContent, CountsLinesAndBodies) {
    EXPECT_EQ(enabledDetail({memory(true), memory(false), memory(true)}).toStdString(),
              "2 of 3 enabled");
    EXPECT_EQ(enabledDetail({memory(false)}).toStdString(), "0 of 1 enabled");
    // Locale and time zone are passed in, so the result does not depend on the machine. The space
    // before PM is U+202F, a narrow no-break space, and a plain space would not match.
    EXPECT_EQ(memorySavedLine(memory(true), "en_US", "UTC").toStdString(),
              "Saved Jan 5, 2026, 3:04\u202FPM");
    EXPECT_EQ(memorySavedLine(memory(true, "C-1"), "en_US", "UTC").toStdString(),
              "Saved Jan 5, 2026, 3:04\u202FPM · from a conversation");
    EXPECT_EQ(memoryToggleLabel(true).toStdString(), "Enabled");
    EXPECT_EQ(memoryToggleLabel(false).toStdString(), "Disabled");
    EXPECT_TRUE(memoryNotice().contains(QStringLiteral("never leave this computer.")));

    MemoryLabState state;
    EXPECT_EQ(memoryBody(state), MemoryBody::loading);
    state.error = QStringLiteral("database is locked");
    EXPECT_EQ(memoryBody(state), MemoryBody::nothing);
    // The list now exists but is empty, and the error is still set: once memories are present,
    // they decide the body and the error no longer does.
    state.memories.emplace();
    EXPECT_EQ(memoryBody(state), MemoryBody::empty);
    state.memories->push_back(memory(true));
    EXPECT_EQ(memoryBody(state), MemoryBody::list);
}

} // namespace memoryLabContentTests
} // namespace
} // namespace zorva::ui::testing
