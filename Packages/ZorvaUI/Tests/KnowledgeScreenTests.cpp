/*
 * Drives the Knowledge page through the real application model and store, with the fixture's
 * model, store and data folder behind each test. A test seeds the store or writes files to pick,
 * shows the page, waits for its controller to report a loaded state, then acts on child widgets
 * found by object name. Imports, searches and deletions finish asynchronously, so results are
 * polled with qWaitFor before the widgets, the toast or the store are read. Where the page has to
 * catch up with its controller, pending events are processed first.
 */
#include "AppModelFixture.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaPersistence/Documents/DocumentStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Knowledge/KnowledgeContent.hpp"
#include "ZorvaUI/Knowledge/KnowledgeController.hpp"
#include "ZorvaUI/Knowledge/KnowledgeDocumentList.hpp"
#include "ZorvaUI/Knowledge/KnowledgeImportError.hpp"
#include "ZorvaUI/Knowledge/KnowledgeScreen.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace zorva::ui {
namespace {
namespace knowledgeScreenTests {

namespace fs = std::filesystem;

class KnowledgeScreenTest : public testing::AppModelFixture {
protected:
    // A timeout is recorded with EXPECT because ASSERT returns void and cannot be used in a
    // function with a result. The caller then still gets the page, loaded or not.
    std::unique_ptr<KnowledgeScreen> open() {
        auto screen = std::make_unique<KnowledgeScreen>(*model);
        screen->resize(800, 900);
        screen->show();
        // The controller does not exist until the page has appeared, so the pointer is tested
        // before its state.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return screen->model() && screen->model()->state().isLoaded; }, 30'000));
        QApplication::processEvents();
        return screen;
    }
    // Visibility is judged relative to root, so a widget in a collapsed or hidden section is
    // skipped even though it still exists. When several share a name, the first visible one in
    // child order wins.
    template <class W = QWidget>
    static W *shown(QWidget &root, const QString &name) {
        for (W *widget : root.findChildren<W *>(name)) {
            if (widget->isVisibleTo(&root)) {
                return widget;
            }
        }
        // Null covers both a missing widget and one that exists but is hidden, so a test for
        // absence holds in either case.
        return nullptr;
    }
    // The rows of the documents list shown; 0 when none shows.
    static int documentRows(QWidget &root) {
        auto *list = shown<KnowledgeDocumentList>(root, QStringLiteral("knowledge-documents"));
        return list != nullptr ? list->documents().rowCount() : 0;
    }
    // Writes a real file below the test's data folder and returns its path, ready to be handed
    // over as a picked file.
    fs::path file(const std::string &name, const std::string &content) {
        const fs::path path = data.path() / "picked" / name;
        fs::create_directories(path.parent_path());
        persistence::testing::writeFile(path, content);
        return path;
    }
    // The optional keeps "no toast yet" apart from a toast with empty text, which lets callers
    // wait on has_value().
    std::optional<QString> toastText() const {
        return model->toast() ? std::optional(model->toast()->text) : std::nullopt;
    }
    // The title is taken to be the first text found inside each visible card, so this depends on
    // the card creating its title before its other texts.
    static QStringList noticeTitles(QWidget &root) {
        QStringList titles;
        for (auto *notice :
             root.findChildren<design::NoticeCard *>(QStringLiteral("knowledge-issue"))) {
            if (notice->isVisibleTo(&root)) {
                titles << notice->findChildren<design::ZorvaText *>().front()->text();
            }
        }
        return titles;
    }
};

TEST_F(KnowledgeScreenTest, OpensWithItsControllerAndReloadsAtEachAppearance) {
    KnowledgeScreen screen(*model);
    // Construction alone makes no controller; until the page appears, a placeholder stands in its
    // place.
    EXPECT_EQ(screen.model(), nullptr);
    EXPECT_NE(screen.findChild<QWidget *>(QStringLiteral("knowledge-opening")), nullptr);
    screen.show();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return screen.model() && screen.model()->state().isLoaded; }));
    // Kept to compare after the second appearance: the same pointer shows that the page reloaded
    // its controller instead of making another.
    KnowledgeController *first = screen.model();
    EXPECT_EQ(screen.findChild<QWidget *>(QStringLiteral("knowledge-opening")), nullptr);
    // An empty base: no search section, the empty card, no totals.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return shown(screen, QStringLiteral("knowledge-empty")) != nullptr; }));
    EXPECT_EQ(shown(screen, QStringLiteral("knowledge-search-section")), nullptr);
    EXPECT_NE(shown(screen, QStringLiteral("knowledge-privacy")), nullptr);

    (void)persistence::addDocument(*store, "Added.txt", "text", "added elsewhere",
                                   persistence::Chunker(1200, 150), core::now());
    // The document went straight into the store, not through the page. Hiding and showing again
    // gives the second appearance, after which the controller must list it.
    screen.hide();
    screen.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->state().items.size() == 1; }));
    QApplication::processEvents();
    EXPECT_EQ(screen.model(), first);
    EXPECT_NE(shown(screen, QStringLiteral("knowledge-search-section")), nullptr);
    EXPECT_EQ(documentRows(screen), 1);
}

TEST_F(KnowledgeScreenTest, ImportsShowProgressIssuesAndAToast) {
    auto screen = open();
    KnowledgeContent &content = *screen->content();
    // Progress is gone by the time the toast shows, so it has to be caught while the import runs
    // and remembered here.
    bool sawProgress = false;
    QObject::connect(screen->model(), &KnowledgeController::changed, [&] {
        // Once true it stays true and the lookups are skipped. The progress card and the disabled
        // import button must be seen in the same change.
        sawProgress = sawProgress ||
                      (screen->findChild<QWidget *>(QStringLiteral("knowledge-import-progress")) &&
                       !shown(*screen, QStringLiteral("knowledge-import-toolbar"))->isEnabled());
    });
    // A folder among the picks is the one entry that cannot be imported: three paths go in, two
    // documents and one notice come out.
    fs::create_directories(data.path() / "picked" / "folder");
    // The paths are passed in as the importer's result, so no file dialog opens.
    content.handleImporterResult(std::vector<fs::path>{file("one.txt", "rivers and lakes"),
                                                       file("two.md", "# Mountains"),
                                                       data.path() / "picked" / "folder"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return toastText().has_value(); }, 30'000));
    EXPECT_EQ(*toastText(), QStringLiteral("2 documents indexed"));
    QApplication::processEvents();
    EXPECT_TRUE(sawProgress);
    EXPECT_EQ(shown(*screen, QStringLiteral("knowledge-import-progress")), nullptr);
    EXPECT_NE(shown(*screen, QStringLiteral("knowledge-import")), nullptr);
    EXPECT_EQ(noticeTitles(*screen),
              QStringList{QStringLiteral("\u201Cfolder\u201D was not imported")});
    EXPECT_EQ(documentRows(*screen), 2);

    auto *dismiss = shown<QAbstractButton>(*screen, QStringLiteral("knowledge-issues-dismiss"));
    ASSERT_NE(dismiss, nullptr);
    dismiss->click();
    QApplication::processEvents();
    EXPECT_TRUE(noticeTitles(*screen).isEmpty());

    // An importer that fails says so.
    content.handleImporterResult(std::make_exception_ptr(std::runtime_error("no portal")));
    // The error toast is read straight after the call, without waiting, so a failed importer must
    // be reported synchronously. It also has to replace the toast left by the import above.
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::error);
}

TEST_F(KnowledgeScreenTest, SearchesAfterTypingAndExpandsAHit) {
    (void)persistence::addDocument(*store, "Rivers.txt", "text",
                                   "The river Café runs by the old mill.",
                                   persistence::Chunker(1200, 150), core::now());
    auto screen = open();
    auto *field = shown<QLineEdit>(*screen, QStringLiteral("knowledge-search"));
    ASSERT_NE(field, nullptr);
    // The stored text has "Café", so a hit for "cafe" requires matching that ignores both case and
    // accent.
    QTest::keyClicks(field, QStringLiteral("cafe"));
    EXPECT_EQ(screen->model()->state().query, "cafe");
    // The query follows each key at once, while the search itself waits for this timer to run out.
    EXPECT_TRUE(screen->content()->searchTimer()->isActive());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shown(*screen, QStringLiteral("knowledge-hit-1")); }, 30'000));
    auto *hit = shown<QAbstractButton>(*screen, QStringLiteral("knowledge-hit-1"));
    EXPECT_NE(shown(*hit, QStringLiteral("knowledge-hit-excerpt")), nullptr);
    hit->click();
    QApplication::processEvents();
    // Looked up again after the click, so that the checks read whichever widget carries the name
    // once the page has updated.
    hit = shown<QAbstractButton>(*screen, QStringLiteral("knowledge-hit-1"));
    ASSERT_NE(hit, nullptr);
    auto *passage = shown<design::ZorvaText>(*hit, QStringLiteral("knowledge-hit-passage"));
    ASSERT_NE(passage, nullptr);
    EXPECT_EQ(passage->text(), QStringLiteral("The river Café runs by the old mill."));

    // A query that finds nothing names itself.
    field->clear();
    // Key clicks add to the text already there, hence the clear; otherwise the query would be
    // "cafezebra".
    QTest::keyClicks(field, QStringLiteral("zebra"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shown(*screen, QStringLiteral("knowledge-search-empty")); }, 30'000));
    EXPECT_EQ(
        shown<design::ZorvaText>(*screen, QStringLiteral("knowledge-search-empty"))->text(),
        QStringLiteral("No passage matches \u201Czebra\u201D. An agent would be told the same."));
    // Clearing empties the field at once and the result after the wait.
    shown<QAbstractButton>(*screen, QStringLiteral("knowledge-search-clear"))->click();
    EXPECT_TRUE(field->text().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !shown(*screen, QStringLiteral("knowledge-search-empty")); }, 30'000));
}

TEST_F(KnowledgeScreenTest, DeletesAfterConfirmation) {
    (void)persistence::addDocument(*store, "Report.pdf", "pdf", "some words to delete",
                                   persistence::Chunker(1200, 150), core::now());
    auto screen = open();
    auto *list = shown<KnowledgeDocumentList>(*screen, QStringLiteral("knowledge-documents"));
    ASSERT_NE(list, nullptr);
    const QModelIndex first = list->documents().index(0);
    EXPECT_EQ(first.data(KnowledgeDocumentModel::identifierRole).toString(),
              QStringLiteral("knowledge-document"));
    // A click beside the delete button asks nothing; Delete on the focused list asks as the
    // button does.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(first).topLeft() + QPoint(20, 20));
    EXPECT_EQ(screen->content()->deleteConfirmation(), nullptr);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Delete);
    // Checked right after the key press with no wait, so the confirmation must open without
    // blocking: a dialog running its own event loop would keep keyClick from returning.
    ASSERT_NE(screen->content()->deleteConfirmation(), nullptr);
    EXPECT_EQ(screen->content()->deleteConfirmation()->text(),
              QStringLiteral("Delete \u201CReport.pdf\u201D?"));
    screen->content()->deleteConfirmation()->reject();
    // The page must let go of the rejected dialog first, so that the one found after the next
    // click is surely a new one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->content()->deleteConfirmation(); }));
    EXPECT_EQ(persistence::documents(*store).size(), 1);

    // The delegate computes where the delete button lies within the row, and the click goes to
    // that spot in the viewport. A change to the button's geometry therefore carries over to the
    // test.
    QTest::mouseClick(
        list->viewport(), Qt::LeftButton, {},
        KnowledgeDocumentDelegate::deleteRect(list->visualRect(first), first).center());
    QMessageBox *confirmation = screen->content()->deleteConfirmation();
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->text(), QStringLiteral("Delete \u201CReport.pdf\u201D?"));
    auto *confirm =
        confirmation->findChild<QAbstractButton *>(QStringLiteral("knowledge-delete-confirm"));
    ASSERT_NE(confirm, nullptr);
    confirm->click();
    // Deletion runs on after the click, so the store is read only once the toast has announced the
    // result.
    ASSERT_TRUE(QTest::qWaitFor([&] { return toastText().has_value(); }, 30'000));
    EXPECT_TRUE(toastText()->startsWith(QStringLiteral("Deleted.")));
    EXPECT_TRUE(persistence::documents(*store).empty());
    QApplication::processEvents();
    EXPECT_NE(shown(*screen, QStringLiteral("knowledge-empty")), nullptr);
}

// A page closed during an import leaves the import to end and its toast to show.
TEST_F(KnowledgeScreenTest, ClosedDuringAnImport) {
    auto screen = open();
    screen->content()->handleImporterResult(
        std::vector<fs::path>{file("a.txt", "first"), file("b.txt", "second")});
    // Taken while the page still exists to ask for it. It turns null when the controller is
    // destroyed, which is how the test sees the controller's end.
    const QPointer<KnowledgeController> controller(screen->model());
    // No events are processed between starting the import and destroying the page, so the page
    // goes while the import is still under way.
    screen.reset();
    // Both must come true: the toast shows that the import finished without its page, and the null
    // pointer that the controller did not linger afterwards.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return toastText().has_value() && controller.isNull(); }, 30'000));
    EXPECT_EQ(*toastText(), QStringLiteral("2 documents indexed"));
    EXPECT_EQ(persistence::documents(*store).size(), 2U);
}

} // namespace knowledgeScreenTests
} // namespace
} // namespace zorva::ui
