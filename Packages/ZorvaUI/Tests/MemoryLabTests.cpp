/*
 * Drives the memory page through its real widgets and looks for the effect in the widgets, in the
 * controller's state and in the store. Records are put in the store with save() before open()
 * builds the page, and each test waits for the list to arrive before it touches a row. Widgets are
 * found by object name and rows by their text, so the tests depend on both. A check straight after
 * a click demands an immediate change; what passes through the store is awaited.
 */
#include "AppModelFixture.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Memories/MemoryStore.hpp"
#include "ZorvaUI/Lab/DiagnosticsLab/MemoryLabController.hpp"
#include "ZorvaUI/Lab/DiagnosticsLab/MemoryLabView.hpp"
#include "ZorvaUI/Shared/LabTextArea.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zorva::ui::testing {
namespace {
namespace memoryLabTests {

// Runs the event loop while it polls, so replies that come back through events can arrive. It
// returns as soon as the condition holds; the 30 seconds are spent in full only when the condition
// does not come true, and the result is then false.
bool waitUntil(const std::function<bool()> &condition) {
    return QTest::qWaitFor(condition, 30'000);
}

class MemoryLabTest : public AppModelFixture {
protected:
    // Writes straight to the store, past the page. The origin follows from the conversation
    // argument: with an id the record counts as coming from a conversation, without one as written
    // by the user.
    persistence::MemoryRecord save(const std::string &text, bool enabled = true,
                                   std::optional<std::string> conversation = std::nullopt) {
        return persistence::addMemory(*store, text, conversation,
                                      enabled ? persistence::MemoryEnabled::yes
                                              : persistence::MemoryEnabled::no,
                                      conversation ? persistence::MemoryOrigin::conversation
                                                   : persistence::MemoryOrigin::user,
                                      std::nullopt, std::nullopt, core::now());
    }

    // The page has to be shown, because shows() asks isVisible(), which is false for a child while
    // its window is hidden.
    void open() {
        page = std::make_unique<MemoryLabView>(*model);
        page->resize(700, 1200);
        page->show();
    }

    // A missing widget and a hidden one both give false, so a false result does not tell whether
    // the name exists.
    [[nodiscard]] bool shows(const char *name) const {
        auto *widget = page->findChild<QWidget *>(QString::fromUtf8(name));
        return widget != nullptr && widget->isVisible();
    }
    // A list that has not been read yet also counts as 0. Waiting for 0 would therefore succeed
    // too early, and the tests wait for the memory-empty widget instead when they expect no rows.
    [[nodiscard]] std::size_t shownCount() const {
        const auto &memories = page->controller().state().memories;
        return memories ? memories->size() : 0;
    }
    // The row card of a memory text.
    [[nodiscard]] QWidget *row(const QString &text) const {
        // The text must match in full and the first match wins, so a test needs distinct texts for
        // its rows. The result is null when no row has the text, which the tests use to wait for a
        // row to appear.
        for (auto *label : page->findChildren<QLabel *>(QStringLiteral("memory-row-text"))) {
            if (label->text() == text) {
                return label->parentWidget();
            }
        }
        return nullptr;
    }
    [[nodiscard]] QCheckBox *toggle(const QString &text) const {
        QWidget *card = row(text);
        return card ? card->findChild<QCheckBox *>(QStringLiteral("memory-toggle")) : nullptr;
    }
    [[nodiscard]] QString savedDetail() const {
        auto *title = page->findChild<QWidget *>(QStringLiteral("memory-saved"));
        return title ? title->accessibleDescription() : QString();
    }

    std::unique_ptr<MemoryLabView> page;
};

TEST_F(MemoryLabTest, AddingTrimsTheDraftAndTheListShowsItFirst) {
    open();
    ASSERT_TRUE(waitUntil([&] { return shows("memory-empty"); }));
    auto *field = page->findChild<LabTextArea *>(QStringLiteral("memory-field"));
    auto *add = page->findChild<QAbstractButton *>(QStringLiteral("memory-add"));
    field->setPlainText(QStringLiteral("  \n  "));
    EXPECT_FALSE(add->isEnabled());
    field->setPlainText(QStringLiteral("\n  I write in Canadian French.  \n"));
    ASSERT_TRUE(add->isEnabled());
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_TRUE(field->toPlainText().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return shownCount() == 1; }));
    const auto stored = persistence::memories(*store, persistence::EnabledOnly::no);
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored[0].text, "I write in Canadian French.");
    EXPECT_EQ(stored[0].origin, persistence::MemoryOrigin::user);
    EXPECT_EQ(savedDetail(), QStringLiteral("1 of 1 enabled"));
    QWidget *card = row(QStringLiteral("I write in Canadian French."));
    ASSERT_NE(card, nullptr);
    const QString saved =
        card->findChild<design::ZorvaText *>(QStringLiteral("memory-row-saved"))->text();
    EXPECT_TRUE(saved.startsWith(QStringLiteral("Saved ")));
    // A record of user origin ends without the conversation note that the next test expects on one
    // saved with a conversation id.
    EXPECT_FALSE(saved.contains(QStringLiteral("from a conversation")));
}

TEST_F(MemoryLabTest, TheToggleFlipsAtOnceAndIsStored) {
    const auto kept = save("kept");
    save("on");
    const auto chat = persistence::createConversation(
        *store, "chat", core::ModelRef(core::ProviderKind::openAI, "gpt"), "", {}, std::nullopt,
        core::TruncationStrategy::dropOldest, true, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, core::now());
    save("from a chat", false, chat.id);
    open();
    ASSERT_TRUE(waitUntil([&] { return shownCount() == 3; }));
    // kept and on are enabled, from a chat was saved disabled: 2 of 3.
    EXPECT_EQ(savedDetail(), QStringLiteral("2 of 3 enabled"));
    EXPECT_TRUE(row(QStringLiteral("from a chat"))
                    ->findChild<design::ZorvaText *>(QStringLiteral("memory-row-saved"))
                    ->text()
                    .endsWith(QStringLiteral(" · from a conversation")));
    EXPECT_EQ(toggle(QStringLiteral("from a chat"))->text(), QStringLiteral("Disabled"));

    QCheckBox *keptToggle = toggle(QStringLiteral("kept"));
    ASSERT_NE(keptToggle, nullptr);
    EXPECT_EQ(keptToggle->text(), QStringLiteral("Enabled"));
    EXPECT_EQ(keptToggle->accessibleName(), QStringLiteral("Use this memory"));
    // No event loop runs between the click and the next two checks, so the label and the count,
    // from 2 to 1, must change inside the click.
    keptToggle->click();
    // Before the store answers.
    EXPECT_EQ(keptToggle->text(), QStringLiteral("Disabled"));
    EXPECT_EQ(savedDetail(), QStringLiteral("1 of 3 enabled"));
    // The stored record is found by id. If it were gone the condition would stay false and the
    // wait would fail, so a lost record is not taken for a disabled one.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto &memory : persistence::memories(*store, persistence::EnabledOnly::no)) {
            if (memory.id == kept.id) {
                return !memory.enabled;
            }
        }
        return false;
    }));
    EXPECT_FALSE(model->toast().has_value());
}

// Deleted elsewhere before the toggle reaches the store: nothing commits, so no read would
// follow; the page reads again itself and drops the flag it flipped.
TEST_F(MemoryLabTest, AFailedToggleReadsTheListAgainWithItsError) {
    const auto memory = save("deleted elsewhere");
    open();
    ASSERT_TRUE(waitUntil([&] { return shownCount() == 1; }));
    // The page must not hear of the deletion below, or the row could leave the list before it is
    // clicked.
    page->controller().stopObserving();
    persistence::deleteMemory(*store, memory.id);
    toggle(QStringLiteral("deleted elsewhere"))->click();
    EXPECT_EQ(savedDetail(), QStringLiteral("0 of 1 enabled"));
    ASSERT_TRUE(waitUntil([&] { return model->toast().has_value(); }));
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::error);
    EXPECT_EQ(model->toast()->text, QStringLiteral("This item no longer exists."));
    ASSERT_TRUE(waitUntil([&] { return shows("memory-empty"); }));
}

TEST_F(MemoryLabTest, EditingSavesTheTrimmedTextAndCancelWritesNothing) {
    const auto memory = save("old text");
    open();
    ASSERT_TRUE(waitUntil([&] { return row(QStringLiteral("old text")) != nullptr; }));
    row(QStringLiteral("old text"))
        ->findChild<QAbstractButton *>(QStringLiteral("memory-edit"))
        ->click();
    ZorvaSheet *sheet = page->editSheet().sheet();
    ASSERT_NE(sheet, nullptr);
    auto *field = sheet->findChild<LabTextArea *>(QStringLiteral("memory-edit-field"));
    auto *saveButton = sheet->findChild<QAbstractButton *>(QStringLiteral("memory-save"));
    EXPECT_EQ(field->toPlainText(), QStringLiteral("old text"));
    field->setPlainText(QStringLiteral("   \n"));
    EXPECT_FALSE(saveButton->isEnabled());
    sheet->findChild<QAbstractButton *>(QStringLiteral("memory-cancel"))->click();
    // The editing state ends with the click, while the sheet goes away later. The wait below keeps
    // the second part from picking up the old sheet.
    EXPECT_FALSE(page->controller().state().editing.has_value());
    ASSERT_TRUE(waitUntil([&] { return page->editSheet().sheet() == nullptr; }));

    row(QStringLiteral("old text"))
        ->findChild<QAbstractButton *>(QStringLiteral("memory-edit"))
        ->click();
    sheet = page->editSheet().sheet();
    ASSERT_NE(sheet, nullptr);
    sheet->findChild<LabTextArea *>(QStringLiteral("memory-edit-field"))
        ->setPlainText(QStringLiteral("  new text \n"));
    sheet->findChild<QAbstractButton *>(QStringLiteral("memory-save"))->click();
    ASSERT_TRUE(waitUntil([&] { return row(QStringLiteral("new text")) != nullptr; }));
    // One record was saved, so front() is the edited one. The same id shows that the edit changed
    // the record in place and did not add a new one.
    EXPECT_EQ(persistence::memories(*store, persistence::EnabledOnly::no).front().text, "new text");
    EXPECT_EQ(persistence::memories(*store, persistence::EnabledOnly::no).front().id, memory.id);
}

TEST_F(MemoryLabTest, DeletingAsksFirstAndSaysSo) {
    save("to delete");
    open();
    ASSERT_TRUE(waitUntil([&] { return row(QStringLiteral("to delete")) != nullptr; }));
    // The row is looked up again for each press. The box is searched for right after the click, so
    // the question must open without blocking: click() has to return while it is still on screen.
    const auto press = [&] {
        row(QStringLiteral("to delete"))
            ->findChild<QAbstractButton *>(QStringLiteral("memory-delete"))
            ->click();
        return page->findChild<QMessageBox *>(QStringLiteral("memory-delete-confirmation"));
    };
    QMessageBox *box = press();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Delete this memory?"));
    box->findChild<QAbstractButton *>(QStringLiteral("memory-delete-cancel"))->click();
    ASSERT_TRUE(waitUntil([&] { return !page->controller().state().deleting.has_value(); }));
    EXPECT_EQ(persistence::memories(*store, persistence::EnabledOnly::no).size(), 1U);

    box = press();
    ASSERT_NE(box, nullptr);
    box->findChild<QAbstractButton *>(QStringLiteral("memory-delete-confirm"))->click();
    ASSERT_TRUE(waitUntil([&] { return model->toast().has_value(); }));
    EXPECT_EQ(model->toast()->text, QStringLiteral("Memory deleted"));
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::success);
    ASSERT_TRUE(waitUntil([&] { return shows("memory-empty"); }));
}

} // namespace memoryLabTests
} // namespace
} // namespace zorva::ui::testing
