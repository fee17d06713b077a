/*
 * Exercises the request log page with a real store behind it: rows are written through persistence
 * or the application's sink, and the page must notice the commits on its own. Tests open the page,
 * wait until the expected widgets or controller state appear, then click chips or the clear
 * button. Results are checked on three sides: the widgets, the controller's state and the rows
 * left in the store. The rest covers masked keys, a clear that fails on a locked database and a
 * page that is hidden while the log changes.
 */
#include "AppModelFixture.hpp"
#include "ZorvaPersistence/RequestLog/RequestLogStore.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaUI/App/StoreDiagnosticsSink.hpp"
#include "ZorvaUI/Lab/DiagnosticsLab/DiagnosticsLabController.hpp"
#include "ZorvaUI/Lab/DiagnosticsLab/DiagnosticsLabView.hpp"
#include "ZorvaUI/Shared/FactRow.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zorva::ui::testing {
namespace {
namespace diagnosticsLabTests {

// A key as a vendor sends it back: the log must keep it masked.
const std::string leakedKey = "sk-proj-AbCdEfGhIjKlMnOpQrStUvWx0123456789";

// Runs the event loop while it polls, so store notifications can be delivered. Returns false once
// 30 seconds have passed.
bool waitUntil(const std::function<bool()> &condition) {
    return QTest::qWaitFor(condition, 30'000);
}

// Leaves opening the page to each test, because some need rows in the log before the first read
// and others need them to arrive later.
class DiagnosticsLabTest : public AppModelFixture {
protected:
    // Writes a row straight into the store, without the sink. It is stamped with the current time,
    // so rows recorded later are also the newer ones.
    void record(core::ProviderKind provider, std::optional<std::int64_t> status,
                std::optional<std::string> errorTitle = std::nullopt) {
        core::RequestDiagnostic row;
        row.id = core::UUID::random();
        row.provider = provider;
        row.modelID = "model-" + std::string(core::id(provider));
        row.startedAt = core::now();
        row.httpStatus = status;
        row.timeToHeaders = 0.25;
        row.errorTitle = std::move(errorTitle);
        persistence::recordDiagnostic(*store, row);
    }

    // True only when the widget exists and is really on screen, so a page that has not created it
    // and one that hides it give the same answer.
    [[nodiscard]] bool shows(const char *name) const {
        auto *widget = page->findChild<QWidget *>(QString::fromUtf8(name));
        return widget != nullptr && widget->isVisible();
    }
    // Asks for visibility relative to the page, so cards that a filter has hidden are left out
    // while the state of the window itself does not matter.
    [[nodiscard]] QList<QWidget *> visibleCards() const {
        QList<QWidget *> cards;
        for (auto *card : page->findChildren<QWidget *>(QStringLiteral("diagnostics-row"))) {
            if (card->isVisibleTo(page.get())) {
                cards.push_back(card);
            }
        }
        return cards;
    }
    // Counts the rows the controller has loaded, whatever the filter. Before the first read there
    // are none, and this gives 0.
    [[nodiscard]] std::size_t rows() const {
        const auto &items = page->controller().state().items;
        return items ? items->size() : 0;
    }
    // Matches the button's visible text, not its spoken label, so "All" is found whatever its
    // count is. Hidden chips are skipped.
    [[nodiscard]] QAbstractButton *chip(const QString &text) const {
        for (auto *button :
             page->findChildren<QAbstractButton *>(QStringLiteral("diagnostics-chip"))) {
            if (button->text() == text && button->isVisibleTo(page.get())) {
                return button;
            }
        }
        return nullptr;
    }
    // Every text and accessible text the page holds.
    [[nodiscard]] QString allText() const {
        // Hidden widgets are included on purpose: a key must not survive in a label or a spoken
        // name that merely happens to be out of sight.
        QString all;
        for (auto *widget : page->findChildren<QWidget *>()) {
            all += widget->accessibleName() + QLatin1Char('\n');
            if (auto *label = qobject_cast<QLabel *>(widget)) {
                all += label->text() + QLatin1Char('\n');
            }
        }
        return all;
    }

    void open() {
        page = std::make_unique<DiagnosticsLabView>(*model);
        page->resize(700, 1200);
        page->show();
    }

    std::unique_ptr<DiagnosticsLabView> page;
};

TEST_F(DiagnosticsLabTest, TheLogLoadsFollowsCommitsAndKeepsKeysMasked) {
    open();
    // Holds right after open(), because the read's result can only be delivered once the event
    // loop runs in the wait below.
    EXPECT_TRUE(shows("diagnostics-loading"));
    ASSERT_TRUE(waitUntil([&] { return shows("diagnostics-empty"); }));
    // With an empty log there is nothing to narrow and nothing to clear, so the chips are hidden
    // and the button is disabled.
    EXPECT_FALSE(shows("diagnostics-filter"));
    EXPECT_FALSE(
        page->findChild<QAbstractButton *>(QStringLiteral("diagnostics-clear"))->isEnabled());

    // Through the application's own sink, as a provider adapter reports a response.
    requestLog->httpResponse(core::ProviderKind::openAI, "gpt-test", 200, leakedKey, 0.2, 1);
    // No reload is requested: the card must appear because the page follows commits to the store.
    ASSERT_TRUE(waitUntil([&] { return visibleCards().size() == 1; }));
    // Remembered so that the test can check below that an update reuses this widget and does not
    // rebuild the list.
    QWidget *first = visibleCards().front();
    // The key now sits in the middle of an error title, whereas before it was passed to the sink
    // as the request ID. Both ways into the log must mask it.
    record(core::ProviderKind::anthropic, 401, "Unauthorized: " + leakedKey + " was rejected");
    ASSERT_TRUE(waitUntil([&] { return visibleCards().size() == 2; }));
    // Newest first, and the older card is the same widget, updated in place.
    EXPECT_EQ(visibleCards().size(), 2);
    EXPECT_TRUE(
        page->findChild<QAbstractButton *>(QStringLiteral("diagnostics-clear"))->isEnabled());
    EXPECT_TRUE(page->findChildren<QWidget *>(QStringLiteral("diagnostics-row")).contains(first));
    EXPECT_TRUE(shows("diagnostics-filter"));

    const QString text = allText();
    EXPECT_FALSE(text.contains(QString::fromStdString(leakedKey)));
    // The key's absence alone could also mean that the text was dropped, so the mask itself has to
    // be visible.
    EXPECT_TRUE(text.contains(QStringLiteral("•••")));
    const auto facts = page->findChildren<FactRow *>(QStringLiteral("diagnostics-row-request"));
    for (auto *fact : facts) {
        // Request IDs come from outside. As plain text, any markup in them is shown literally and
        // not rendered.
        EXPECT_EQ(fact->valueLabel()->textFormat(), Qt::PlainText);
    }
}

TEST_F(DiagnosticsLabTest, ChipsNarrowTheListAndOnlyAllClearsTheFilter) {
    record(core::ProviderKind::anthropic, 200);
    record(core::ProviderKind::openAI, 429);
    record(core::ProviderKind::anthropic, 503);
    open();
    // Waits for both the state and the cards, because the clicks below act on the widgets.
    ASSERT_TRUE(waitUntil([&] { return rows() == 3 && visibleCards().size() == 3; }));
    ASSERT_NE(chip(QStringLiteral("All")), nullptr);
    EXPECT_EQ(chip(QStringLiteral("All"))->accessibleName(), QStringLiteral("All, 3 requests"));
    EXPECT_EQ(chip(QStringLiteral("OpenAI"))->accessibleName(),
              QStringLiteral("OpenAI, 1 request"));

    QTest::mouseClick(chip(QStringLiteral("Anthropic")), Qt::LeftButton);
    EXPECT_EQ(page->controller().state().filter, core::ProviderKind::anthropic);
    // Two of the three rows are Anthropic's. No wait is needed, as filtering works on rows that
    // are already loaded.
    EXPECT_EQ(visibleCards().size(), 2);
    EXPECT_TRUE(chip(QStringLiteral("Anthropic"))->isChecked());
    EXPECT_FALSE(chip(QStringLiteral("All"))->isChecked());
    // A second click on the selected chip must not switch it off, as an ordinary checkable button
    // would do.
    QTest::mouseClick(chip(QStringLiteral("Anthropic")), Qt::LeftButton);
    EXPECT_TRUE(chip(QStringLiteral("Anthropic"))->isChecked());
    EXPECT_EQ(page->controller().state().filter, core::ProviderKind::anthropic);

    // "All" is the way back: it removes the filter and the three cards return.
    QTest::mouseClick(chip(QStringLiteral("All")), Qt::LeftButton);
    EXPECT_EQ(page->controller().state().filter, std::nullopt);
    EXPECT_EQ(visibleCards().size(), 3);
}

TEST_F(DiagnosticsLabTest, ClearingAsksFirstThenCountsTheRowsAndResetsTheFilter) {
    record(core::ProviderKind::openAI, 200);
    record(core::ProviderKind::mistral, 404);
    open();
    ASSERT_TRUE(waitUntil([&] { return rows() == 2; }));
    // A filter is set so that the test can show that clearing removes it, and that it does not
    // limit what gets cleared.
    page->controller().setFilter(core::ProviderKind::mistral);
    auto *clear = page->findChild<QAbstractButton *>(QStringLiteral("diagnostics-clear"));

    // Cancel keeps the log.
    QTest::mouseClick(clear, Qt::LeftButton);
    // The dialog can be looked up right after the click, so opening it must not block the test in
    // an event loop of its own.
    auto *box = page->findChild<QMessageBox *>(QStringLiteral("diagnostics-clear-confirmation"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Clear the diagnostics log?"));
    EXPECT_TRUE(page->controller().state().confirmClear);
    box->findChild<QAbstractButton *>(QStringLiteral("diagnostics-clear-cancel"))->click();
    ASSERT_TRUE(waitUntil([&] { return !page->controller().state().confirmClear; }));
    // Read from the store and not from the page, to prove that cancelling deleted nothing.
    EXPECT_EQ(persistence::diagnostics(*store, 10).size(), 2U);

    QTest::mouseClick(clear, Qt::LeftButton);
    // Looked up again for the second round, because the pointer to the cancelled dialog may no
    // longer be valid.
    box = page->findChild<QMessageBox *>(QStringLiteral("diagnostics-clear-confirmation"));
    ASSERT_NE(box, nullptr);
    box->findChild<QAbstractButton *>(QStringLiteral("diagnostics-clear-confirm"))->click();
    ASSERT_TRUE(waitUntil([&] { return model->toast().has_value(); }));
    // The filter showed only the Mistral row, yet both rows are counted: the whole log is cleared.
    EXPECT_EQ(model->toast()->text, QStringLiteral("2 entries cleared"));
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::success);
    EXPECT_EQ(page->controller().state().filter, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return shows("diagnostics-empty"); }));
    EXPECT_TRUE(persistence::diagnostics(*store, 10).empty());
}

TEST_F(DiagnosticsLabTest, AClearThatFindsTheStoreHeldFailsWithItsToastAndKeepsTheRows) {
    record(core::ProviderKind::openAI, 200);
    open();
    ASSERT_TRUE(waitUntil([&] { return rows() == 1; }));
    {
        // Another connection holds the write lock past the store's busy timeout.
        persistence::Database other(AppModel::databaseURL().string(),
                                    persistence::OpenMode::readWriteCreate, {});
        // Takes the write lock at once and keeps it until the toast has appeared, so the clear
        // cannot succeed in the meantime.
        other.execute("BEGIN IMMEDIATE");
        // Calls the controller directly and so skips the confirmation, which is not what this test
        // is about.
        page->controller().clear();
        ASSERT_TRUE(waitUntil([&] { return model->toast().has_value(); }));
        other.execute("COMMIT");
    }
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::error);
    EXPECT_FALSE(model->toast()->text.isEmpty());
    // The row must still be in the store and on the page: a failed clear may not empty the list
    // ahead of time.
    EXPECT_EQ(persistence::diagnostics(*store, 10).size(), 1U);
    EXPECT_EQ(visibleCards().size(), 1);
}

TEST_F(DiagnosticsLabTest, HidingThePageStopsFollowingTheLog) {
    open();
    ASSERT_TRUE(waitUntil([&] { return shows("diagnostics-empty"); }));
    page->hide();
    // Observation stops within hide() itself, so the row recorded next arrives while nobody is
    // listening.
    EXPECT_FALSE(page->controller().isObserving());
    record(core::ProviderKind::openAI, 200);
    page->show();
    EXPECT_TRUE(page->controller().isObserving());
    // The row was committed while the page was hidden, so showing it again must read the log
    // afresh and not only wait for new commits.
    ASSERT_TRUE(waitUntil([&] { return visibleCards().size() == 1; }));
}

} // namespace diagnosticsLabTests
} // namespace
} // namespace zorva::ui::testing
