// Exported files and their share sheet on real folders: the private export base with its
// modes, saves through Qt's own dialogs, reveal and share reaching stand-in file manager and
// portal services on the test's private session bus, and what a closing sheet sweeps.
#include "DesktopServicesStandIn.hpp"
#include "ScopedEnvironment.hpp"
#include "TemporaryDirectory.hpp"
#include "UrlCatcher.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaUI/App/ExportSweeper.hpp"
#include "ZorvaUI/Shared/ExportedFile.hpp"
#include "ZorvaUI/Shared/ShareSheet.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace zorva::ui {
namespace {
namespace shareSheetTests {

namespace fs = std::filesystem;
using persistence::testing::ScopedEnvironment;
using persistence::testing::TemporaryDirectory;

// A file that cannot be opened reads as an empty string with no error. The tests compare against
// text that is not empty, so a missing file still fails them.
std::string read(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The stream is a temporary, so the text is flushed and the file closed before the function
// returns. An existing file is truncated.
void writeFile(const fs::path &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type bits: a regular file's 0100600 becomes 0600. If the call fails, the expectation records it
// and the zeroed struct gives 0.
mode_t modeOf(const fs::path &path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Looks at the entry itself without following links, so a link counts as present even when its
// target is gone. The error code overload keeps a missing path from throwing; an error other than
// "not found" counts as present.
bool present(const fs::path &path) {
    std::error_code ignored;
    return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

QUrl urlOf(const fs::path &path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

// pread takes its offset from the text gathered so far and leaves the descriptor's own position
// alone, so the result does not depend on where the sender left it. A 300-byte file is read as 256
// bytes at offset 0, 44 at 256, then 0, which ends the loop. A read error ends it too, returning
// what was read up to then.
std::string readDescriptor(const QDBusUnixFileDescriptor &fd) {
    std::string text;
    char buffer[256];
    ssize_t n = 0;
    while ((n = ::pread(fd.fileDescriptor(), buffer, sizeof buffer,
                        static_cast<off_t>(text.size()))) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

class ShareSheetTest : public ::testing::Test {
protected:
    ShareSheetTest() { QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open"); }
    ~ShareSheetTest() override {
        // Answers to this test's calls (a missing service's error included) arrive here.
        QTest::qWait(200);
        // Comes after the wait on purpose: a late error reply can still make the sheet open a URL,
        // and that must reach the catcher and not the desktop. It also has to happen before opener
        // is destroyed.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }

    // The sheet over the files, shown.
    std::unique_ptr<ShareSheet> sheetFor(const std::vector<ExportedFile> &files) {
        QVariantList items;
        for (const ExportedFile &file : files) {
            items.append(QVariant::fromValue(urlOf(file.url())));
        }
        // Each sheet gets one item that is no URL. Tests that count urls() therefore also check
        // that such items are left out: one file gives 1, no files give 0.
        items.append(QStringLiteral("not a URL"));
        auto sheet = std::make_unique<ShareSheet>(items);
        sheet->show();
        return sheet;
    }

    // Runs the save and accepts its panel with `choose`.
    static void saveThrough(ShareSheet &sheet, const std::function<void(QFileDialog &)> &choose) {
        // save() has to return with the panel still open, since the panel is fetched straight
        // afterwards. A failed assertion here leaves only this helper, and the calling test goes
        // on.
        sheet.save();
        QFileDialog *panel = sheet.panel();
        ASSERT_NE(panel, nullptr);
        // The tests drive the panel as a Qt widget, which a native dialog of the platform would
        // not allow.
        ASSERT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
        choose(*panel);
    }

    // Clicks Yes on the replace question the save panel asks.
    static void confirmReplace() {
        // Must be called before saveThrough. Accepting the panel blocks inside the question's own
        // event loop, so the click has to be queued already and runs from within that loop. The
        // timer fires once; if no message box is visible at that moment, nothing is clicked.
        QTimer::singleShot(0, [] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()) {
                    box->button(QMessageBox::Yes)->click();
                }
            }
        });
    }

    // Keeps the event loop running while it polls, which is what lets D-Bus replies arrive. It
    // returns as soon as the condition holds, or false after ten seconds.
    template <class F>
    static bool waitFor(F done) {
        return QTest::qWaitFor(done, 10'000);
    }

    // The folders come before environment, whose values are built from their paths. Destruction
    // runs the other way, so the variables stop pointing at the folders before those are removed.
    TemporaryDirectory runtime;
    TemporaryDirectory saved;
    TemporaryDirectory outside;
    TemporaryDirectory home;
    ScopedEnvironment environment{{"XDG_RUNTIME_DIR", runtime.path().string()},
                                  {"HOME", home.path().string()},
                                  {"XDG_CONFIG_HOME", (home / ".config").string()}};
    testing::UrlCatcher opener;
};

TEST_F(ShareSheetTest, WritesUnderThePrivateBaseWithCleanNames) {
    struct Case {
        std::string name;
        std::string ext;
        std::string file;
    };
    // Names keep ASCII letters, digits, spaces, "_" and "-", lose the spaces at both ends and are
    // cut at 60 characters; a name with nothing left becomes "export". In the fifth case the
    // accented letters, colon, slash and tab are dropped one by one, so the spaces on either side
    // of the slash both stay: "Rsum", two spaces, "plannotes".
    const std::vector<Case> cases{
        {"", "md", "export.md"},
        {"    ", "json", "export.json"},
        {"éè/:.", "csv", "export.csv"},
        {std::string(70, 'a'), "md", std::string(60, 'a') + ".md"},
        {"  Ré:sumé / plan\tnotes  ", "json", "Rsum  plannotes.json"},
        {"a_b-c 1", "md", "a_b-c 1.md"},
    };
    for (const Case &c : cases) {
        const ExportedFile file = ExportedFile::write("text of " + c.name, c.name, c.ext);
        const fs::path folder = file.url().parent_path();
        EXPECT_EQ(folder.parent_path(), runtime.path()) << c.name;
        const std::string folderName = folder.filename().string();
        // An assertion and not an expectation, because substr on the next line throws if the name
        // is shorter than the prefix.
        ASSERT_TRUE(folderName.starts_with(ExportSweeper::prefix));
        EXPECT_TRUE(core::UUID::parse(folderName.substr(ExportSweeper::prefix.size())));
        EXPECT_EQ(file.url().filename().string(), c.file) << c.name;
        EXPECT_EQ(read(file.url()), "text of " + c.name);
        // Both modes are exact: only the owner can enter the folder or read the file, whatever the
        // umask would have given.
        EXPECT_EQ(modeOf(folder), 0700U) << c.name;
        EXPECT_EQ(modeOf(file.url()), 0600U) << c.name;
        // The exported file is the folder's single entry, so writing it leaves no temporary file
        // beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }
    // Two exports of one name never share a folder.
    const ExportedFile first = ExportedFile::write("1", "same", "md");
    const ExportedFile second = ExportedFile::write("2", "same", "md");
    EXPECT_NE(first.url().parent_path(), second.url().parent_path());
    EXPECT_EQ(first.url().filename(), second.url().filename());
}

TEST_F(ShareSheetTest, AFolderThatCannotBeMadeFails) {
    // Overrides the fixture's runtime folder for this test. Both variables name a path that
    // becomes a regular file on the next step, so no folder can be created beneath either one.
    const ScopedEnvironment noRuntime{{"XDG_RUNTIME_DIR", (outside / "file").string()},
                                      {"XDG_CACHE_HOME", (outside / "file").string()}};
    writeFile(outside / "file", "not a folder");
    EXPECT_THROW((void)ExportedFile::write("text", "name", "md"), fs::filesystem_error);
    // The failed export must not have replaced or truncated what stood in its way.
    EXPECT_EQ(read(outside / "file"), "not a folder");
}

TEST_F(ShareSheetTest, ShowsItsFilesAndButtons) {
    const ExportedFile file = ExportedFile::write("x", "Report", "md");
    const auto one = sheetFor({file});
    EXPECT_EQ(one->width(), ShareSheet::sheetWidth);
    EXPECT_EQ(one->urls().size(), 1);
    // Only a single file gets the "Export ready" title; other counts, zero included, are spelled
    // out as "0 files ready" or "2 files ready".
    const auto title = [](const ShareSheet &sheet) {
        return sheet.findChild<design::ZorvaText *>(QStringLiteral("export-title"))->text();
    };
    EXPECT_EQ(title(*one), QStringLiteral("Export ready"));
    EXPECT_EQ(one->findChild<QLabel *>(QStringLiteral("export-file"))->text(),
              QStringLiteral("Report.md"));
    const auto none = sheetFor({});
    EXPECT_TRUE(none->urls().isEmpty());
    EXPECT_EQ(title(*none), QStringLiteral("0 files ready"));
    // With no files there is no name label at all, not an empty one.
    EXPECT_EQ(none->findChild<QLabel *>(QStringLiteral("export-file")), nullptr);
    const auto two = sheetFor({file, ExportedFile::write("y", "Other", "md")});
    EXPECT_EQ(title(*two), QStringLiteral("2 files ready"));
    auto *done = one->findChild<QPushButton *>(QStringLiteral("export-done"));
    ASSERT_NE(done, nullptr);
    EXPECT_TRUE(done->isDefault());
    EXPECT_NE(one->findChild<QAbstractButton *>(QStringLiteral("export-save")), nullptr);
    EXPECT_NE(one->findChild<QAbstractButton *>(QStringLiteral("export-share")), nullptr);
}

TEST_F(ShareSheetTest, SavesOneFileThroughThePanelAndRevealsIt) {
    // Has to be on the bus before the save, because the sheet asks the file manager to show the
    // result as soon as the copy is made. Without it the sheet would open the folder instead.
    const auto fileManager = testing::fileManagerStandIn();
    const ExportedFile file = ExportedFile::write("# Notes", "Notes", "md");
    const auto sheet = sheetFor({file});
    const fs::path target = saved / "Kept.md";
    saveThrough(*sheet, [&](QFileDialog &panel) {
        EXPECT_EQ(panel.acceptMode(), QFileDialog::AcceptSave);
        panel.selectFile(QString::fromStdString(target.string()));
        // QFileDialog makes accept() protected, while QDialog declares it public and virtual. The
        // cast reaches the dialog's own override, so its checks and signals run as they would for
        // a click.
        static_cast<QDialog &>(panel).accept();
    });
    // Needs no wait, since the copy is made while the panel is being accepted. The call to the
    // file manager crosses the bus and is waited for below.
    EXPECT_EQ(read(target), "# Notes");
    EXPECT_EQ(sheet->message(),
              QStringLiteral("Saved to %1.").arg(QString::fromStdString(saved.path().filename())));
    ASSERT_TRUE(waitFor([&] { return !fileManager->calls().empty(); }));
    const QDBusMessage &call = fileManager->calls().front();
    EXPECT_EQ(call.member(), QStringLiteral("ShowItems"));
    EXPECT_EQ(call.arguments().at(0).toStringList(),
              QStringList{urlOf(target).toString(QUrl::FullyEncoded)});
    // The exported file stays where it was.
    EXPECT_TRUE(present(file.url()));
}

TEST_F(ShareSheetTest, ReplacesAFileOrALinkButNeverAFolder) {
    const ExportedFile file = ExportedFile::write("new text", "Notes", "md");
    const auto sheet = sheetFor({file});

    writeFile(saved / "old.md", "old text");
    // The target exists, so the panel asks before replacing it, and the answer has to be queued
    // before the panel is accepted.
    confirmReplace();
    saveThrough(*sheet, [&](QFileDialog &panel) {
        panel.selectFile(QString::fromStdString((saved / "old.md").string()));
        static_cast<QDialog &>(panel).accept();
    });
    EXPECT_EQ(read(saved / "old.md"), "new text");
    // The old file got its mode from the umask; what replaces it must be readable and writable by
    // its owner alone.
    EXPECT_EQ(modeOf(saved / "old.md"), 0600U);

    // A link is replaced by the copy; what it pointed to stays as it was.
    writeFile(outside / "target.md", "elsewhere");
    // Writing through this link would change target.md, which lies outside the chosen folder. The
    // checks below look at both ends: link.md must now be a regular file, and target.md must keep
    // its text.
    fs::create_symlink(outside / "target.md", saved / "link.md");
    confirmReplace();
    saveThrough(*sheet, [&](QFileDialog &panel) {
        panel.selectFile(QString::fromStdString((saved / "link.md").string()));
        static_cast<QDialog &>(panel).accept();
    });
    EXPECT_FALSE(fs::is_symlink(saved / "link.md"));
    EXPECT_EQ(read(saved / "link.md"), "new text");
    EXPECT_EQ(read(outside / "target.md"), "elsewhere");

    // A folder at the chosen path (made after the panel looked) is refused and kept.
    fs::create_directory(saved / "folder.md");
    writeFile(saved / "folder.md" / "inside", "kept");
    saveThrough(*sheet, [&](QFileDialog &panel) {
        // Accepting the panel on a folder would not hand over the folder's path as a file to save.
        // Emitting the signal directly skips the panel's checks and gives the sheet a path it has
        // to refuse by itself.
        Q_EMIT panel.fileSelected(QString::fromStdString((saved / "folder.md").string()));
        panel.close();
    });
    EXPECT_EQ(sheet->message(), QStringLiteral("The file could not be saved: “folder.md” is a "
                                               "folder."));
    EXPECT_EQ(read(saved / "folder.md" / "inside"), "kept");
    // No half-written copy is left beside.
    for (const auto &entry : fs::directory_iterator(saved.path())) {
        // Runs after two saves that worked and one that was refused, so it covers what each of
        // them leaves behind. A name with a leading dot is taken as a temporary copy.
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    }
}

TEST_F(ShareSheetTest, AFolderThatCannotTakeTheCopyGivesTheSystemsWords) {
    const ExportedFile file = ExportedFile::write("text", "Notes", "md");
    const auto sheet = sheetFor({file});
    // Emits the chosen path directly, as the panel's own checks could stop these targets before
    // the sheet ever tried to write there.
    const auto chooseInPanel = [&](const fs::path &target) {
        saveThrough(*sheet, [&](QFileDialog &panel) {
            Q_EMIT panel.fileSelected(QString::fromStdString(target.string()));
            panel.close();
        });
    };
    // The system's words, in the machine's language.
    const auto systemsWords = [](int error) {
        return QStringLiteral("The file could not be saved: ") +
               QString::fromStdString(std::error_code(error, std::system_category()).message());
    };
    // The parent folder "gone" was never made, so the save fails with ENOENT.
    chooseInPanel(saved / "gone" / "Notes.md");
    EXPECT_EQ(sheet->message(), systemsWords(ENOENT));
    // Root can write to a folder whatever its mode, so the second half would prove nothing there.
    // The missing folder case has already been checked by this point.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "modes do not bind the superuser";
    }
    fs::create_directory(saved / "locked");
    // Read and execute without write: the folder can be listed and entered, but no file can be
    // created in it, which gives EACCES.
    fs::permissions(saved / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    chooseInPanel(saved / "locked" / "Notes.md");
    // The mode is put back before the checks, so the folder is an ordinary one again however they
    // turn out.
    fs::permissions(saved / "locked", fs::perms::owner_all);
    EXPECT_EQ(sheet->message(), systemsWords(EACCES));
    EXPECT_FALSE(present(saved / "locked" / "Notes.md"));
}

TEST_F(ShareSheetTest, SavesSeveralFilesIntoAFolderWithNumberedNames) {
    const auto fileManager = testing::fileManagerStandIn();
    const ExportedFile notes = ExportedFile::write("notes", "notes", "md");
    const ExportedFile other = ExportedFile::write("other", "other", "md");
    const auto sheet = sheetFor({notes, other});
    writeFile(saved / "notes.md", "already here");
    // Starts like the next free name but is not equal to it, so it must not use up the number 2.
    // The first file still becomes "notes 2.md".
    writeFile(saved / "notes 2.md.keep", "unrelated");
    saveThrough(*sheet, [&](QFileDialog &panel) {
        // With more than one file the panel asks for a folder and not a file name. The sheet picks
        // the names, so no replace question comes up and confirmReplace is not needed.
        EXPECT_EQ(panel.fileMode(), QFileDialog::Directory);
        EXPECT_EQ(panel.labelText(QFileDialog::Accept), QStringLiteral("Save Here"));
        panel.setDirectory(QString::fromStdString(saved.path().string()));
        static_cast<QDialog &>(panel).accept();
    });
    EXPECT_EQ(read(saved / "notes.md"), "already here");
    EXPECT_EQ(read(saved / "notes 2.md"), "notes");
    EXPECT_EQ(read(saved / "other.md"), "other");
    EXPECT_EQ(sheet->message(), QStringLiteral("Saved 2 files to %1.")
                                    .arg(QString::fromStdString(saved.path().filename())));
    ASSERT_TRUE(waitFor([&] { return !fileManager->calls().empty(); }));
    // One call carries both files in the sheet's order, under the names they were really saved
    // with. The URLs are fully encoded, so the space in "notes 2.md" travels as %20.
    EXPECT_EQ(fileManager->calls().front().arguments().at(0).toStringList(),
              (QStringList{urlOf(saved / "notes 2.md").toString(QUrl::FullyEncoded),
                           urlOf(saved / "other.md").toString(QUrl::FullyEncoded)}));

    // A third save of the same files numbers on.
    saveThrough(*sheet, [&](QFileDialog &panel) {
        panel.setDirectory(QString::fromStdString(saved.path().string()));
        static_cast<QDialog &>(panel).accept();
    });
    // Numbers are counted for each name separately. "notes.md" and "notes 2.md" are taken, which
    // gives 3, while only "other.md" is taken, which gives 2.
    EXPECT_EQ(read(saved / "notes 3.md"), "notes");
    EXPECT_EQ(read(saved / "other 2.md"), "other");
}

TEST_F(ShareSheetTest, NoFilesReportsZero) {
    // The sheet still holds the item that is no URL, and it must be neither saved nor counted.
    const auto sheet = sheetFor({});
    saveThrough(*sheet, [&](QFileDialog &panel) {
        EXPECT_EQ(panel.fileMode(), QFileDialog::Directory);
        panel.setDirectory(QString::fromStdString(saved.path().string()));
        static_cast<QDialog &>(panel).accept();
    });
    EXPECT_EQ(sheet->message(), QStringLiteral("Saved 0 files to %1.")
                                    .arg(QString::fromStdString(saved.path().filename())));
}

TEST_F(ShareSheetTest, CancellingThePanelDoesNothing) {
    const ExportedFile file = ExportedFile::write("text", "Notes", "md");
    const auto sheet = sheetFor({file});
    saveThrough(*sheet, [](QFileDialog &panel) { panel.reject(); });
    // Cancelling is not a failure, so the sheet stays without any message, not even an error.
    EXPECT_EQ(sheet->message(), std::nullopt);
    EXPECT_TRUE(fs::is_empty(saved.path()));
}

TEST_F(ShareSheetTest, WithoutAFileManagerTheFolderOpens) {
    const ExportedFile file = ExportedFile::write("text", "Notes", "md");
    const auto sheet = sheetFor({file});
    sheet->saveFile(saved / "Notes.md");
    ASSERT_TRUE(waitFor([&] { return !opener.opened.empty(); }));
    EXPECT_EQ(opener.opened.front(), urlOf(saved.path()));
}

TEST_F(ShareSheetTest, SharesThroughThePortal) {
    // Tells QtDBus how a list of descriptors is typed on the bus; the email call carries one under
    // "attachment_fds".
    qDBusRegisterMetaType<QList<QDBusUnixFileDescriptor>>();
    const auto portal = testing::portalStandIn();
    const ExportedFile file = ExportedFile::write("shared text", "Notes", "md");
    const auto sheet = sheetFor({file});
    sheet->findChild<QAction *>(QStringLiteral("export-share-open"))->trigger();
    ASSERT_TRUE(waitFor([&] { return portal->calls().size() == 1; }));
    // Held as a copy, so it stays independent of the list of calls, which grows when the email
    // request arrives.
    const QDBusMessage open = portal->calls().at(0);
    EXPECT_EQ(open.interface(), QStringLiteral("org.freedesktop.portal.OpenURI"));
    EXPECT_EQ(open.member(), QStringLiteral("OpenFile"));
    // The portal gets an open descriptor and not a path, so reading through it shows that the
    // right file was attached.
    EXPECT_EQ(readDescriptor(open.arguments().at(1).value<QDBusUnixFileDescriptor>()),
              "shared text");
    // A string, then the descriptor, then a dictionary of options. The email call below has no
    // descriptor of its own in the signature, because its files travel inside the options.
    EXPECT_EQ(open.signature(), QStringLiteral("sha{sv}"));
    EXPECT_EQ(qdbus_cast<QVariantMap>(open.arguments().at(2)).value(QStringLiteral("ask")),
              QVariant(true));

    sheet->findChild<QAction *>(QStringLiteral("export-share-email"))->trigger();
    ASSERT_TRUE(waitFor([&] { return portal->calls().size() == 2; }));
    const QDBusMessage email = portal->calls().at(1);
    EXPECT_EQ(email.interface(), QStringLiteral("org.freedesktop.portal.Email"));
    EXPECT_EQ(email.member(), QStringLiteral("ComposeEmail"));
    EXPECT_EQ(email.signature(), QStringLiteral("sa{sv}"));
    const QVariant attached =
        qdbus_cast<QVariantMap>(email.arguments().at(1)).value(QStringLiteral("attachment_fds"));
    // Unpacked in two steps: the first cast turns the options into a map, but the list inside is
    // still a raw D-Bus argument and needs a cast of its own.
    const auto fds = qdbus_cast<QList<QDBusUnixFileDescriptor>>(attached);
    ASSERT_EQ(fds.size(), 1);
    EXPECT_EQ(readDescriptor(fds.front()), "shared text");
    // Nothing signals that a fallback did not happen, so the test allows it a fixed time to show
    // up before checking that no URL was opened.
    QTest::qWait(100);
    EXPECT_TRUE(opener.opened.empty());
}

TEST_F(ShareSheetTest, WithoutAPortalTheFileOpensWithItsApplication) {
    const ExportedFile file = ExportedFile::write("text", "Notes", "md");
    const auto sheet = sheetFor({file});
    sheet->findChild<QAction *>(QStringLiteral("export-share-open"))->trigger();
    // Waiting for the first open before asking for the second keeps the two apart. Both give the
    // same URL, so only the count shows that each action fell back.
    ASSERT_TRUE(waitFor([&] { return opener.opened.size() == 1; }));
    sheet->findChild<QAction *>(QStringLiteral("export-share-email"))->trigger();
    ASSERT_TRUE(waitFor([&] { return opener.opened.size() == 2; }));
    EXPECT_EQ(opener.opened, (std::vector<QUrl>{urlOf(file.url()), urlOf(file.url())}));
}

TEST_F(ShareSheetTest, ClosingSweepsItsOwnFoldersAndUnheldOnes) {
    // Sets up one folder for each way an export can stand when a sheet closes: its own, one held
    // by another export, one nobody holds, one still being written, and a link that merely carries
    // the prefix. Only the held folders that are not the sheet's should survive.
    std::optional<ExportedFile> own = ExportedFile::write("own", "Own", "md");
    const ExportedFile later = ExportedFile::write("later", "Later", "md");
    const std::string leftover =
        std::string(ExportSweeper::prefix) + core::UUID::random().uuidString();
    // Made by hand, with no ExportedFile and no Hold behind it, like a folder left by a run that
    // has ended.
    fs::create_directory(runtime / leftover);
    writeFile(runtime / leftover / "old.md", "old");
    // One being written: its hold is taken before its folder exists.
    const std::string writing =
        std::string(ExportSweeper::prefix) + core::UUID::random().uuidString();
    const ExportSweeper::Hold writingHold(writing);
    fs::create_directory(runtime / writing);
    const std::string link = std::string(ExportSweeper::prefix) + "link";
    fs::create_directory(outside / "target");
    writeFile(outside / "target" / "kept", "kept");
    // The name has the prefix, so the sweep takes the link for an export. It must remove the link
    // alone and not follow it into the target folder.
    fs::create_directory_symlink(outside / "target", runtime / link);
    writeFile(saved / "copy.md", "copy");

    {
        auto sheet = sheetFor({*own});
        // After release() the unique_ptr no longer deletes the sheet, which now belongs with the
        // frame around it. The Done button is found through the frame for the same reason.
        ZorvaSheet frame(sheet.release(), nullptr, ShareSheet::sheetWidth, 300);
        frame.show();
        // Still held by the caller, and swept because it is this sheet's.
        frame.findChild<QPushButton *>(QStringLiteral("export-done"))->click();
        EXPECT_FALSE(frame.isVisible());
    }
    EXPECT_FALSE(present(own->url().parent_path()));
    EXPECT_TRUE(present(later.url()));
    EXPECT_FALSE(present(runtime / leftover));
    EXPECT_TRUE(present(runtime / writing));
    // present() does not follow links, so this shows that the link itself is gone, and the next
    // check shows that its target kept its contents.
    EXPECT_FALSE(present(runtime / link));
    EXPECT_EQ(read(outside / "target" / "kept"), "kept");
    EXPECT_EQ(read(saved / "copy.md"), "copy");

    // Start-up sweeps every export, held or not.
    ExportSweeper::sweep();
    // later and writingHold are both still alive here, and they are what kept these folders
    // through the closing sheet. The full sweep ignores holds, so it must not run while an export
    // is in use.
    EXPECT_FALSE(present(later.url().parent_path()));
    EXPECT_FALSE(present(runtime / writing));
}

} // namespace shareSheetTests
} // namespace
} // namespace zorva::ui
