// The Knowledge page in a window mapped on a virtual X server, on the real application model and
// a store file: opened from the Agents tab's button, three files imported through Qt's own file
// dialog with their paths typed, the progress followed to the toast and the document cards, a
// typed query's hits with one expanded, and a document deleted after its confirmation; a file of
// another kind typed among them, named with its reason.
#include "AppModelFixture.hpp"
#include "Screenshot.hpp"
#include "WindowTestSupport.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/ToastPill.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaUI/Knowledge/KnowledgeContent.hpp"
#include "ZorvaUI/Knowledge/KnowledgeController.hpp"
#include "ZorvaUI/Knowledge/KnowledgeDocumentList.hpp"
#include "ZorvaUI/Knowledge/KnowledgeImportError.hpp"
#include "ZorvaUI/Knowledge/KnowledgeScreen.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QScrollArea>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace knowledgeWindowTests {

using testing::awaitShown;
using testing::shownWidget;

// Deadlines for observable state; only a broken test reaches them.
constexpr int deadline = 20000;

struct Picked {
    std::string name;
    std::string text;
};

const std::vector<Picked> pickedFiles{
    {"notes.txt", "The grey heron waits at the edge of the pond until a fish comes by.\n"},
    {"guide.md", "# Birds of the marsh\n\nA heron nests in tall trees close to the water.\n"},
    {"tool.py", "def count_ducks(pond):\n    return len(pond.ducks)\n"},
};

class KnowledgeWindow : public testing::AppModelFixture {
protected:
    void SetUp() override {
        ::zorva::testing::pinScreenshotEnvironment();
        QApplication::setCursorFlashTime(0);
        // Qt's own dialog on any desktop, whatever platform theme it has.
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
        for (const auto &file : pickedFiles) {
            std::ofstream(folder.path() / file.name, std::ios::binary) << file.text;
        }
        toolbar = testing::showMainView(window, *model);
        ASSERT_NE(toolbar, nullptr);
    }
    void TearDown() override { QApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false); }

    // Scrolls the page to `point` of `widget`, then clicks there.
    static void click(QWidget *widget, QPoint point) {
        for (QWidget *up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
            if (auto *scroll = qobject_cast<QScrollArea *>(up)) {
                const QPoint at = widget->mapTo(scroll->widget(), point);
                scroll->ensureVisible(at.x(), at.y());
            }
        }
        QApplication::processEvents();
        QTest::mouseClick(widget, Qt::LeftButton, {}, point);
    }
    static void click(QWidget *widget) { click(widget, widget->rect().center()); }
    // Types `text` into the dialog's name field and presses Return there.
    static void typeAndReturn(QLineEdit &field, const QString &text) {
        QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(&field, text);
        ASSERT_EQ(field.text(), text);
        // Return goes to the dialog, not to a completion list open over the field.
        if (QCompleter *completer = field.completer(); completer != nullptr) {
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return !completer->popup()->isVisible(); }, deadline));
        }
        QTest::keyClick(&field, Qt::Key_Return);
    }
    // The Knowledge page from the Agents tab's button, once its controller has loaded.
    KnowledgeScreen *openPage() {
        click(awaitShown<QAbstractButton>(window, "sidebar-agents"));
        click(awaitShown<QAbstractButton>(window, "agents-knowledge"));
        auto *screen = awaitShown<KnowledgeScreen>(window, "knowledge-screen");
        EXPECT_NE(screen, nullptr);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return screen != nullptr && screen->model() != nullptr &&
                       screen->model()->state().isLoaded;
            },
            deadline));
        return screen;
    }
    // The importer opened by the page's button, the keyboard in its name field.
    QFileDialog *openImporter(KnowledgeScreen &screen) {
        click(awaitShown<QAbstractButton>(window, "knowledge-import"));
        QFileDialog *importer = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                importer = screen.content()->importer();
                return importer != nullptr && importer->isVisible();
            },
            deadline));
        if (importer == nullptr || !QTest::qWaitForWindowExposed(importer)) {
            ADD_FAILURE() << "the importer did not show";
            return nullptr;
        }
        auto *field = importer->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        EXPECT_NE(field, nullptr);
        if (field != nullptr) {
            QTest::mouseClick(field, Qt::LeftButton);
            EXPECT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, deadline));
        }
        return importer;
    }
    // The files' paths as the name field takes several.
    QString quotedPaths(const std::vector<std::string> &names) const {
        QString typed;
        for (const std::string &name : names) {
            typed += (typed.isEmpty() ? QString() : QStringLiteral(" ")) + QLatin1Char('"') +
                     QString::fromStdString((folder.path() / name).string()) + QLatin1Char('"');
        }
        return typed;
    }
    QString toastShown() {
        auto *pill = shownWidget<design::ToastPill>(window, QStringLiteral("toast-pill"));
        return pill != nullptr ? pill->text()->text() : QString();
    }
    // The document cards shown; the list is made again at each change of the documents.
    KnowledgeDocumentList *documents() {
        return shownWidget<KnowledgeDocumentList>(window, QStringLiteral("knowledge-documents"));
    }
    int documentCount() {
        KnowledgeDocumentList *list = documents();
        return list != nullptr ? list->documents().rowCount() : 0;
    }
    std::set<std::string> names() {
        std::set<std::string> shown;
        if (KnowledgeDocumentList *list = documents()) {
            const KnowledgeDocumentModel &model = list->documents();
            for (int row = 0; row < model.rowCount(); ++row) {
                shown.insert(model.item(model.index(row))->document.name);
            }
        }
        return shown;
    }

    persistence::testing::TemporaryDirectory folder;
    QMainWindow window;
    QToolBar *toolbar = nullptr;
};

TEST_F(KnowledgeWindow, ImportsThreeFilesSearchesExpandsAndDeletes) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    KnowledgeScreen *screen = openPage();
    ASSERT_NE(screen, nullptr);
    KnowledgeController &controller = *screen->model();
    ASSERT_NE(awaitShown(window, "knowledge-empty"), nullptr);

    // Every state the import goes through, as the page shows it once it has rendered it.
    std::vector<QString> progressShown;
    QObject::connect(&controller, &KnowledgeController::changed, screen, [&] {
        auto *card = screen->findChild<QWidget *>(QStringLiteral("knowledge-import-progress"));
        if (card == nullptr) {
            return;
        }
        QString shown;
        for (auto *text : card->findChildren<design::ZorvaText *>()) {
            shown += (shown.isEmpty() ? QString() : QStringLiteral(" | ")) + text->text();
        }
        if (progressShown.empty() || progressShown.back() != shown) {
            progressShown.push_back(shown);
        }
    });

    // The importer: Qt's dialog for several existing files, the three paths typed.
    QFileDialog *importer = openImporter(*screen);
    ASSERT_NE(importer, nullptr);
    EXPECT_EQ(importer->objectName(), QStringLiteral("knowledge-importer"));
    EXPECT_EQ(importer->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(importer->windowModality(), Qt::WindowModal);
    auto *field = importer->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    std::vector<std::string> picked;
    for (const auto &file : pickedFiles) {
        picked.push_back(file.name);
    }
    typeAndReturn(*field, quotedPaths(picked));

    // Each file read then indexed in turn, then the toast and the three cards.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return toastShown() == QStringLiteral("3 documents indexed"); }, deadline));
    ASSERT_FALSE(controller.state().progress.has_value());
    for (std::size_t i = 0; i < pickedFiles.size(); ++i) {
        const QString name = QString::fromStdString(pickedFiles[i].name);
        for (const char *stage : {"Reading", "Indexing"}) {
            const QString expected = QStringLiteral("%1 file %2 of 3 | %3")
                                         .arg(QLatin1String(stage), QString::number(i + 1), name);
            EXPECT_NE(std::find(progressShown.begin(), progressShown.end(), expected),
                      progressShown.end())
                << expected.toStdString();
        }
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return documentCount() == 3; }, deadline));
    EXPECT_EQ(names(), (std::set<std::string>{"notes.txt", "guide.md", "tool.py"}));
    EXPECT_EQ(shownWidget(window, QStringLiteral("knowledge-empty")), nullptr);
    EXPECT_EQ(shownWidget(window, QStringLiteral("knowledge-issue")), nullptr);

    // A typed query: after the pause, the two passages that hold the word. The window is
    // active again once the dialog has gone, as a window manager makes it.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto *search = awaitShown<QLineEdit>(window, "knowledge-search");
    ASSERT_NE(search, nullptr);
    click(search);
    ASSERT_TRUE(QTest::qWaitFor([&] { return search->hasFocus(); }, deadline));
    QTest::keyClicks(search, QStringLiteral("heron"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return controller.state().searchedQuery == "heron" &&
                   shownWidget(window, QStringLiteral("knowledge-hit-2")) != nullptr;
        },
        deadline));
    EXPECT_EQ(shownWidget(window, QStringLiteral("knowledge-hit-3")), nullptr);
    const auto hits = controller.state().hits;
    ASSERT_EQ(hits.size(), 2U);
    EXPECT_EQ((std::set<std::string>{hits[0].documentName, hits[1].documentName}),
              (std::set<std::string>{"notes.txt", "guide.md"}));
    EXPECT_NE(shownWidget(window, QStringLiteral("knowledge-hit-excerpt")), nullptr);
    EXPECT_EQ(shownWidget(window, QStringLiteral("knowledge-hit-passage")), nullptr);

    // The first hit expanded by a click: its whole passage.
    click(awaitShown<QWidget>(window, "knowledge-hit-1"));
    auto *passage = awaitShown<design::ZorvaText>(window, "knowledge-hit-passage");
    ASSERT_NE(passage, nullptr);
    EXPECT_EQ(passage->text(), QString::fromStdString(hits[0].chunk.text));
    EXPECT_TRUE(passage->text().contains(QStringLiteral("heron")));

    // The first hit's document deleted by its card's button, after the confirmation: gone from
    // the cards and from the hits.
    const std::string removed = hits[0].documentName;
    KnowledgeDocumentList *list = documents();
    ASSERT_NE(list, nullptr);
    QModelIndex row;
    for (int each = 0; each < list->documents().rowCount(); ++each) {
        const QModelIndex index = list->documents().index(each);
        if (list->documents().item(index)->document.name == removed) {
            row = index;
        }
    }
    ASSERT_TRUE(row.isValid());
    const QRect shown = list->visualRect(row);
    const QRect whole(shown.left(), shown.top(), list->viewport()->width(), shown.height());
    click(list->viewport(), KnowledgeDocumentDelegate::deleteRect(whole, row).center());
    QMessageBox *confirmation = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            confirmation = screen->content()->deleteConfirmation();
            return confirmation != nullptr && confirmation->isVisible();
        },
        deadline));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(confirmation));
    EXPECT_EQ(confirmation->text(),
              QStringLiteral("Delete \u201C%1\u201D?").arg(QString::fromStdString(removed)));
    auto *confirm =
        confirmation->findChild<QAbstractButton *>(QStringLiteral("knowledge-delete-confirm"));
    ASSERT_NE(confirm, nullptr);
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return toastShown().startsWith(QStringLiteral("Deleted.")); },
                                deadline));
    ASSERT_TRUE(QTest::qWaitFor([&] { return documentCount() == 2; }, deadline));
    EXPECT_EQ(names().count(removed), 0U);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return controller.state().hits.size() == 1 &&
                   shownWidget(window, QStringLiteral("knowledge-hit-2")) == nullptr;
        },
        deadline));
    EXPECT_NE(controller.state().hits.front().documentName, removed);
}

TEST_F(KnowledgeWindow, AFileOfAnotherKindInThePickIsNamedWithItsReason) {
    // A word-processor file (a zip archive) among the three.
    std::ofstream(folder.path() / "report.docx", std::ios::binary)
        << std::string("PK\x03\x04\x14\0\x06\0", 8) << "word/document.xml";
    KnowledgeScreen *screen = openPage();
    ASSERT_NE(screen, nullptr);
    QFileDialog *importer = openImporter(*screen);
    ASSERT_NE(importer, nullptr);
    // Its one filter reads as kinds and hides no file.
    EXPECT_EQ(importer->nameFilters(),
              QStringList{QStringLiteral("Documents: PDF, text, Markdown, source code (*)")});
    EXPECT_TRUE(importer->testOption(QFileDialog::HideNameFilterDetails));
    auto *field = importer->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    typeAndReturn(*field, quotedPaths({"notes.txt", "report.docx", "guide.md", "tool.py"}));

    // The three indexed, and the fourth named with its reason.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return toastShown() == QStringLiteral("3 documents indexed"); }, deadline));
    ASSERT_TRUE(QTest::qWaitFor([&] { return documentCount() == 3; }, deadline));
    auto *issue = awaitShown<design::NoticeCard>(window, "knowledge-issue");
    ASSERT_NE(issue, nullptr);
    QStringList shown;
    for (auto *text : issue->findChildren<design::ZorvaText *>()) {
        shown << text->text();
    }
    EXPECT_TRUE(shown.contains(QStringLiteral("\u201Creport.docx\u201D was not imported")))
        << shown.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(shown.contains(QString::fromLatin1(
        KnowledgeImportError::sentence(KnowledgeImportError::Case::unsupported))))
        << shown.join(QStringLiteral(" | ")).toStdString();
}

} // namespace knowledgeWindowTests
} // namespace
} // namespace zorva::ui
