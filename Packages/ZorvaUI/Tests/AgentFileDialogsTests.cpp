/*
 * Drives the save and open dialogs as a user would and checks what reaches the disk, the access
 * and the toasts. A save starts as a proposal made on another thread; AgentSaveDialogs shows a
 * dialog for it, the test accepts or rejects that dialog, and the blocked call ends with the
 * outcome. The open dialog goes the other way: the chosen files are granted to the access, and
 * refusals come back as toast text. Real widgets are used, so each step has to wait for the event
 * loop before its effect can be checked.
 */
#include "AgentFileTestSupport.hpp"
#include "LibraryTestSupport.hpp"
#include "ScopedEnvironment.hpp"
#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaUI/Agents/AgentFileAccess.hpp"
#include "ZorvaUI/Agents/AgentFileDialogs.hpp"
#include "ZorvaUI/Shared/Runner.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace zorva::ui {
namespace {
namespace agentFileDialogsTests {

namespace fs = std::filesystem;
using agents::FileWriteResult;
using agents::ToolError;
using testing::FileFolder;

// Each propose() adds one future to `results`, so outcome(0) belongs to a test's first proposal
// and outcome(1) to its second, however they end.
class AgentFileDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(600, 400);
        window.show();
    }

    // A proposal from the engine's thread, and its dialog once shown. The dialog shown before
    // is tracked, not remembered by address: a new dialog may take the place a closed one left.
    QFileDialog *propose(const std::string &name, const std::string &text) {
        const QPointer<QFileDialog> before = saveDialogs.shown();
        results.push_back(testing::onEngineThread(
            [service = service, name, text] { return service->proposeWrite(name, text, {}); }));
        // All three conditions are needed: the proposal can be in the state before its dialog
        // exists, and the dialog of the previous proposal may still be the one shown.
        EXPECT_TRUE(testing::untilAccessChanges(access, [&] {
            const auto &p = access.state().exportProposal;
            return p && p->fileName == name && saveDialogs.shown() != nullptr &&
                   saveDialogs.shown() != before;
        }));
        QFileDialog *dialog = saveDialogs.shown();
        if (dialog != nullptr) {
            dialog->setDirectory(QString::fromStdString(folder.path().string()));
        }
        return dialog;
    }
    // The proposal's result; one that does not come is ended so that nothing waits for it.
    FileWriteResult outcome(std::size_t index = 0) {
        const QFuture<FileWriteResult> &result = results.at(index);
        if (!testing::finishedInTime(result)) {
            ADD_FAILURE() << "the proposal did not end";
            // Releasing everything ends a waiting proposal as cancelled, so the result() call
            // below can return and the test fails instead of hanging.
            access.releaseAll();
        }
        return result.result();
    }
    // The question belongs to no member that the test can reach, so it is looked up by object name
    // among the top-level widgets. The visibility check passes over a box from an earlier question
    // that is closed but not yet deleted. Gives null after ten seconds.
    static QMessageBox *replaceQuestion() {
        QMessageBox *found = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (QWidget *widget : QApplication::topLevelWidgets()) {
                    if (auto *box = qobject_cast<QMessageBox *>(widget);
                        box && box->isVisible() &&
                        box->objectName() == QStringLiteral("agent-replace-confirmation")) {
                        found = box;
                    }
                }
                return found != nullptr;
            },
            10'000));
        return found;
    }
    // As the user does: the folder, then the name typed over the default one.
    static void choose(QFileDialog &dialog, const fs::path &path) {
        dialog.setDirectory(QString::fromStdString(path.parent_path().string()));
        auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(QString::fromStdString(path.filename().string()));
        // QFileDialog declares accept() protected, while QDialog's is public. Calling through the
        // base still runs the file dialog's own override, since the function is virtual.
        static_cast<QDialog &>(dialog).accept();
    }

    // The order of these members matters. The folder must exist before `home` takes its path, and
    // `window` and `access` before `saveDialogs`, which is built on both and is destroyed ahead of
    // them.
    FileFolder folder;
    // The save dialog starts in the home folder: a small private one, whatever this machine's is.
    persistence::testing::ScopedEnvironment home{{"HOME", folder.path().string()}};
    Runner runner{2};
    QWidget window;
    AgentFileAccess access{runner};
    AgentSaveDialogs saveDialogs{access, window};
    std::shared_ptr<const agents::FileAccessing> service = access.service();
    std::vector<QFuture<FileWriteResult>> results;
};

TEST_F(AgentFileDialogsTest, SavesUnderTheChosenNameInTheChosenFolder) {
    QFileDialog *dialog = propose("draft.md", "# Draft\nline");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    // "fileNameEdit" is the object name of the name field inside Qt's own file dialog, so these
    // tests depend on that dialog being used and not the platform's.
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("draft.md"));
    choose(*dialog, folder.path() / "kept.md");
    EXPECT_EQ(outcome(), FileWriteResult::saved("kept.md"));
    EXPECT_EQ(folder.contents("kept.md"), "# Draft\nline");
    EXPECT_FALSE(access.state().isExporterPresented);
    EXPECT_EQ(saveDialogs.shown(), nullptr);
}

TEST_F(AgentFileDialogsTest, TheProposedNameNeverPicksTheFolder) {
    // propose() waits for a proposal with exactly this name, so the state keeps it unchanged. The
    // slashes are taken out only for the dialog's name field.
    QFileDialog *dialog = propose("../../escape.md", "x");
    ASSERT_NE(dialog, nullptr);
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    EXPECT_FALSE(name->text().contains(QLatin1Char('/')));
    EXPECT_EQ(dialog->directory().absolutePath(), QString::fromStdString(folder.path().string()));
    dialog->reject();
    EXPECT_EQ(outcome(), FileWriteResult::cancelled());
    // From the test folder, "../../escape.md" would lead to the folder two levels up, so that is
    // where a stray file is looked for.
    EXPECT_FALSE(fs::exists(folder.path().parent_path().parent_path() / "escape.md"));
}

TEST_F(AgentFileDialogsTest, DismissedOrFailedEndsTheProposal) {
    QFileDialog *dialog = propose("draft.md", "x");
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    EXPECT_EQ(outcome(0), FileWriteResult::cancelled());

    // The chosen folder went before the write.
    fs::create_directory(folder.path() / "gone");
    dialog = propose("draft.md", "x");
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(QString::fromStdString((folder.path() / "gone").string()));
    fs::remove(folder.path() / "gone");
    // The dialog is accepted with its default name while its folder no longer exists. The failed
    // write must reach the proposing call as a ToolError that result() throws, not as a cancelled
    // outcome.
    static_cast<QDialog *>(dialog)->accept();
    try {
        (void)outcome(1);
        ADD_FAILURE() << "saved into a removed folder";
    } catch (const ToolError &error) {
        EXPECT_EQ(error.message(), "The file could not be saved to the place you chose.");
    }
}

TEST_F(AgentFileDialogsTest, ReplacingAFileAsksFirst) {
    folder.write("old.md", "old text");
    QFileDialog *dialog = propose("old.md", "new text");
    ASSERT_NE(dialog, nullptr);
    choose(*dialog, folder.path() / "old.md");
    QMessageBox *question = replaceQuestion();
    ASSERT_NE(question, nullptr);
    // While the question is open the old text must still be on disk, so nothing may be written or
    // truncated before the answer.
    EXPECT_EQ(folder.contents("old.md"), "old text");
    // Declining to replace ends the whole proposal as cancelled and does not lead back to the save
    // dialog. That is why the second half of the test needs a new proposal.
    question->findChild<QPushButton *>(QStringLiteral("cancel"))->click();
    EXPECT_EQ(outcome(0), FileWriteResult::cancelled());
    EXPECT_EQ(folder.contents("old.md"), "old text");

    dialog = propose("old.md", "new text");
    ASSERT_NE(dialog, nullptr);
    choose(*dialog, folder.path() / "old.md");
    question = replaceQuestion();
    ASSERT_NE(question, nullptr);
    question->findChild<QPushButton *>(QStringLiteral("confirm"))->click();
    EXPECT_EQ(outcome(1), FileWriteResult::saved("old.md"));
    EXPECT_EQ(folder.contents("old.md"), "new text");
}

TEST_F(AgentFileDialogsTest, ASecondProposalClosesTheShownDialogCancelled) {
    // A QPointer, because the dialog may be deleted as soon as the second proposal arrives. It
    // then turns null, and the wait below accepts either that or a hidden dialog.
    QPointer<QFileDialog> first = propose("one.md", "1");
    ASSERT_NE(first, nullptr);
    QFileDialog *second = propose("two.md", "2");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(outcome(0), FileWriteResult::cancelled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull() || !first->isVisible(); }, 10'000));
    auto *name = second->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    EXPECT_EQ(name->text(), QStringLiteral("two.md"));
    choose(*second, folder.path() / "two.md");
    EXPECT_EQ(outcome(1), FileWriteResult::saved("two.md"));
    EXPECT_FALSE(fs::exists(folder.path() / "one.md"));
}

TEST_F(AgentFileDialogsTest, TheOpenDialogListsEveryFileAndToastsEveryRefusal) {
    std::vector<QString> toasts;
    folder.write("a.txt", "alpha");
    folder.write("b.csv", "x,y");
    // What no reader takes: a word-processor file (a zip archive) and a picture.
    folder.write("report.docx", std::string("PK\x03\x04\x14\0\x06\0", 8) + "word/");
    folder.write("logo.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
    QFileDialog *dialog =
        openShareDialog(window, access, [&](const QString &text) { toasts.push_back(text); });
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    // One filter that reads as the kinds and hides no file.
    EXPECT_EQ(dialog->nameFilters(),
              QStringList{QStringLiteral(
                  "Files: plain text, PDF, JSON, XML, comma-separated text, source code (*)")});
    EXPECT_TRUE(dialog->testOption(QFileDialog::HideNameFilterDetails));
    dialog->setDirectory(QString::fromStdString(folder.path().string()));
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    // Several files are entered as quoted names separated by spaces, the form Qt's dialog uses for
    // a multiple selection. The refused files stand between the good ones to show that a refusal
    // does not end the batch.
    name->setText(QStringLiteral("\"a.txt\" \"report.docx\" \"b.csv\" \"logo.png\""));
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !toasts.empty(); }, 10'000));
    ASSERT_EQ(access.state().granted.size(), 2U);
    EXPECT_EQ(access.state().granted[0].name, "a.txt");
    EXPECT_EQ(access.state().granted[1].name, "b.csv");
    // Both refusals in one toast, each naming its file.
    const QString notText = QStringLiteral(
        "\u201D is not a text file. Only text, Markdown, source files and PDFs with a text "
        "layer can be read.");
    EXPECT_EQ(toasts, std::vector<QString>{QStringLiteral("Some files were not shared. \u201C") +
                                           QStringLiteral("report.docx") + notText +
                                           QStringLiteral(" \u201Clogo.png") + notText});

    std::vector<fs::path> more;
    // The two files already shared and these 18 make exactly 20, so the next one meets the limit.
    for (int i = 0; i < 18; ++i) {
        more.push_back(folder.write("m" + std::to_string(i) + ".txt", "m"));
    }
    (void)testing::await(access.grant(more));
    const auto extra = folder.write("extra.txt", "e");
    toasts.clear();
    dialog = openShareDialog(window, access, [&](const QString &text) { toasts.push_back(text); });
    dialog->setDirectory(QString::fromStdString(folder.path().string()));
    dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))
        ->setText(QString::fromStdString(extra.filename().string()));
    static_cast<QDialog *>(dialog)->accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !toasts.empty(); }, 10'000));
    // A single message is shown as it is, without the lead sentence that the two refusals above
    // were given.
    EXPECT_EQ(toasts.front(), QStringLiteral("Only 20 files can be shared with one run. Left "
                                             "out: \u201C"
                                             "extra.txt\u201D."));
}

} // namespace agentFileDialogsTests
} // namespace
} // namespace zorva::ui
