/*
 * Shows the exported files and copies them to a place the user picks. A save runs from the panel's
 * signal to `saveFile` or `saveInto`, which hold the target folder open, read each source fully
 * and put the copy in place by a rename. Helpers report failure by throwing `SaveError`, which
 * those two methods catch and turn into the message line; success also reveals the copies. When
 * the sheet is hidden by the program, it hands the names of its export folders to the sweeper,
 * once.
 */
#include "ZorvaUI/Shared/ShareSheet.hpp"

#include "ZorvaCore/Support/AtomicFile.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaPersistence/Support/FileDescriptor.hpp"
#include "ZorvaPersistence/Support/PrivateFolder.hpp"
#include "ZorvaUI/App/ExportSweeper.hpp"
#include "ZorvaUI/Shared/ShareServices.hpp"
#include "ZorvaUI/Shared/SymbolIcon.hpp"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <system_error>
#include <vector>

namespace zorva::ui {
namespace {

namespace fs = std::filesystem;

const QString savePrefix = QStringLiteral("The file could not be saved: ");

// A refusal whose text is shown after the prefix.
struct SaveError {
    QString description;
};

// Takes the error number as an argument, so callers must pass `errno` before another system call
// can change it. ENOENT, for instance, becomes the system's text for a missing file.
[[noreturn]] void failWith(int error) {
    throw SaveError{
        QString::fromStdString(std::error_code(error, std::system_category()).message())};
}

QString fileName(const fs::path &path) {
    return QString::fromStdString(path.filename().string());
}

// The exported file's bytes, read without following a link.
std::vector<std::uint8_t> contents(const fs::path &source) {
    // O_NOFOLLOW guards the last path component: if that is a symbolic link, the open fails and
    // the save is refused.
    const persistence::FileDescriptor fd(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        failWith(errno);
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before any data came, so it is simply tried again.
            if (errno == EINTR) {
                continue;
            }
            failWith(errno);
        }
        if (n == 0) {
            return bytes;
        }
        // Only the `n` bytes just read are valid in the buffer. A file of 70,000 bytes may arrive
        // as 65,536 and then 4,464, and the next read returns 0 and ends the loop.
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

// The folder the copies go into, held open so that nothing done to its path meanwhile
// redirects them.
int openFolder(const fs::path &folder) {
    // O_DIRECTORY makes the open fail when the path is not a folder. The raw descriptor belongs to
    // the caller, which wraps it straight away so that it is closed on every way out.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        failWith(errno);
    }
    return fd;
}

// Copies beside the target under a dot name, then renames it into place: over a file or a
// link (the link itself, never what it points to) when `replace`, else only where nothing is.
// False when `replace` is off and the name is taken.
bool copyInto(int folder, const std::string &name, const std::vector<std::uint8_t> &bytes,
              bool replace) {
    // For "notes.md" this gives ".notes.md.saving-" and a random UUID, so two saves of the same
    // name do not share a temporary file. Staying in the target's folder keeps the rename within
    // one directory.
    const std::string temporary = "." + name + ".saving-" + core::UUID::random().uuidString();
    try {
        // The file system error is translated here because the saving methods catch `SaveError`.
        core::writeFileAtomically(folder, temporary, bytes, 0600);
    } catch (const fs::filesystem_error &error) {
        throw SaveError{QString::fromStdString(error.code().message())};
    }
    // With RENAME_NOREPLACE the check for an existing name and the rename are one step in the
    // kernel, so a file that appears after the caller's own `exists` check is still not
    // overwritten.
    if (::renameat2(folder, temporary.c_str(), folder, name.c_str(),
                    replace ? 0U : RENAME_NOREPLACE) == 0) {
        return true;
    }
    // The error is kept first, as `unlinkat` may overwrite `errno` while it removes the temporary
    // file.
    const int error = errno;
    (void)::unlinkat(folder, temporary.c_str(), 0);
    // A taken name is an ordinary answer that lets the caller try another one; any other error
    // ends the save.
    if (!replace && error == EEXIST) {
        return false;
    }
    failWith(error);
}

// The entry itself is examined, so a link to a folder does not count as one and can be replaced. A
// failed lookup also gives false, leaving the later steps to report the error.
bool isFolder(int folder, const std::string &name) {
    struct stat info {};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(info.st_mode);
}

// Since links are not followed, a dangling link still counts as a taken name.
bool exists(int folder, const std::string &name) {
    struct stat info {};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// "notes.md" -> "notes 2.md", "notes" -> "notes 2".
std::string numbered(const fs::path &name, int counter) {
    // Only the last extension is split off: "a.tar.gz" with 3 becomes "a.tar 3.gz". A name such as
    // ".profile" has no extension by these rules and becomes ".profile 2".
    return name.stem().string() + " " + std::to_string(counter) + name.extension().string();
}

// A file name as shown: line breaks, controls and direction marks become U+FFFD, so a name
// from anywhere reads as one plain line in its own order.
QString shownName(QString name) {
    // `name` is a copy, so the real file name is untouched; the result is for display and must not
    // be used to find the file.
    for (QChar &c : name) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph) {
            c = QChar::ReplacementCharacter;
        }
    }
    return name;
}

QString startFolder() {
    // Qt returns an empty path when it cannot determine the location, in which case the home
    // folder is used.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return documents.isEmpty() ? QDir::homePath() : documents;
}

} // namespace

ShareSheet::ShareSheet(const QVariantList &items, QWidget *parent)
    : QWidget(parent)
    , m_messageText(new design::ZorvaText({}, design::ZorvaFont::footnote(),
                                          design::ZorvaColor::textSecondary, this)) {
    setObjectName(QStringLiteral("share-sheet"));
    for (const QVariant &item : items) {
        // The exact type is tested because `toUrl` would also convert a string; such items are
        // left out, as are remote URLs.
        if (item.metaType() == QMetaType::fromType<QUrl>() && item.toUrl().isLocalFile()) {
            m_urls.append(item.toUrl());
        }
    }
    setFixedWidth(sheetWidth);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(design::margins(design::ZorvaSpace::xl));
    layout->setSpacing(design::pixels(design::ZorvaSpace::lg));

    // The count is taken after filtering: three items of which one is a web address give "2 files
    // ready".
    const QString title = m_urls.size() == 1
                              ? tr("Export ready")
                              : tr("%1 files ready").arg(QString::number(m_urls.size()));
    auto *heading = new design::ZorvaText(title, design::ZorvaFont::title(),
                                          design::ZorvaColor::textPrimary, this);
    heading->setObjectName(QStringLiteral("export-title"));
    layout->addWidget(heading);

    auto *files = new QVBoxLayout;
    files->setSpacing(design::pixels(design::ZorvaSpace::xs));
    for (const QUrl &url : m_urls) {
        auto *row = new QHBoxLayout;
        row->setSpacing(design::pixels(design::ZorvaSpace::s6));
        auto *symbol = new design::SymbolImage(QStringLiteral("doc"), 14,
                                               design::ZorvaColor::textSecondary, this);
        auto *name = new QLabel(this);
        // Without this, QLabel could take a file name containing tags for rich text.
        name->setTextFormat(Qt::PlainText);
        name->setFont(design::ZorvaFont::subheadline());
        name->setObjectName(QStringLiteral("export-file"));
        const QString full = shownName(QFileInfo(url.toLocalFile()).fileName());
        // The font has to be set before it is measured here. Names get 460 - 70 = 390 pixels, and
        // eliding in the middle keeps the start and the extension visible; the tooltip and
        // accessible name carry the full text.
        name->setText(
            QFontMetrics(name->font()).elidedText(full, Qt::ElideMiddle, sheetWidth - 70));
        name->setToolTip(full);
        name->setAccessibleName(full);
        row->addWidget(symbol);
        row->addWidget(name, 1);
        files->addLayout(row);
    }
    layout->addLayout(files);

    m_messageText->setObjectName(QStringLiteral("export-message"));
    // Stays hidden until `setMessage` has an outcome to show.
    m_messageText->setVisible(false);
    layout->addWidget(m_messageText);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(design::pixels(design::ZorvaSpace::md));
    auto *saveButton = new QPushButton(tr("Save…"), this);
    saveButton->setObjectName(QStringLiteral("export-save"));
    // In a dialog an auto-default button takes over Enter when it gets the focus; switching that
    // off leaves Enter elsewhere to Done.
    saveButton->setAutoDefault(false);
    auto *saveShortcut = new QShortcut(QKeySequence::Save, this);
    connect(saveShortcut, &QShortcut::activated, this, &ShareSheet::save);
    connect(saveButton, &QPushButton::clicked, this, &ShareSheet::save);

    auto *share = new QToolButton(this);
    share->setObjectName(QStringLiteral("export-share"));
    share->setText(tr("Share"));
    setSymbolIcon(*share, QStringLiteral("square.and.arrow.up"));
    share->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The button has no action of its own, so a press opens the menu directly.
    share->setPopupMode(QToolButton::InstantPopup);
    share->setFocusPolicy(Qt::StrongFocus);
    auto *menu = new QMenu(share);
    menu->setObjectName(QStringLiteral("export-share-menu"));
    QAction *openWith = menu->addAction(tr("Open With…"));
    openWith->setObjectName(QStringLiteral("export-share-open"));
    QAction *email = menu->addAction(tr("Email…"));
    email->setObjectName(QStringLiteral("export-share-email"));
    connect(openWith, &QAction::triggered, this, [this] { ShareServices::openWith(m_urls); });
    connect(email, &QAction::triggered, this, [this] { ShareServices::email(m_urls); });
    share->setMenu(menu);

    auto *done = new QPushButton(tr("Done"), this);
    done->setObjectName(QStringLiteral("export-done"));
    done->setDefault(true);
    // Closes the whole window around the sheet; the hide that follows reaches `hideEvent` and
    // starts the sweep.
    connect(done, &QPushButton::clicked, this, [this] { window()->close(); });

    buttons->addWidget(saveButton);
    buttons->addWidget(share);
    buttons->addStretch(1);
    buttons->addWidget(done);
    layout->addLayout(buttons);
}

void ShareSheet::save() {
    // The shortcut can fire again while a panel is up. `m_panel` is a QPointer and the panel
    // deletes itself on close, so it turns null by itself and the next save can start.
    if (m_panel != nullptr) {
        return;
    }
    m_panel = new QFileDialog(this);
    m_panel->setObjectName(QStringLiteral("export-panel"));
    m_panel->setOption(QFileDialog::DontUseNativeDialog);
    m_panel->setAttribute(Qt::WA_DeleteOnClose);
    m_panel->setDirectory(startFolder());
    // One file gets a name the user can edit; several keep their own names, so only a folder is
    // asked for.
    if (m_urls.size() == 1) {
        m_panel->setAcceptMode(QFileDialog::AcceptSave);
        m_panel->setFileMode(QFileDialog::AnyFile);
        m_panel->selectFile(QFileInfo(m_urls.front().toLocalFile()).fileName());
        connect(m_panel, &QFileDialog::fileSelected, this,
                [this](const QString &file) { saveFile(QFile::encodeName(file).toStdString()); });
    } else {
        m_panel->setAcceptMode(QFileDialog::AcceptOpen);
        m_panel->setFileMode(QFileDialog::Directory);
        m_panel->setOption(QFileDialog::ShowDirsOnly);
        m_panel->setLabelText(QFileDialog::Accept, tr("Save Here"));
        connect(m_panel, &QFileDialog::fileSelected, this, [this](const QString &folder) {
            saveInto(QFile::encodeName(folder).toStdString());
        });
    }
    // Returns without waiting for the user. The copying hangs on `fileSelected`, so a cancelled
    // panel leaves the files and the last message as they were.
    m_panel->open();
}

// Saves under exactly the chosen name and replaces a file already there. The source is read
// completely before anything is written, so an unreadable source leaves the target as it was.
void ShareSheet::saveFile(const fs::path &target) {
    // A path that ends in a slash has an empty file name and gives nothing to write to.
    if (m_urls.size() != 1 || target.filename().empty()) {
        return;
    }
    try {
        const fs::path source = QFile::encodeName(m_urls.front().toLocalFile()).toStdString();
        const fs::path folderPath = target.parent_path();
        const persistence::FileDescriptor folder(openFolder(folderPath));
        const std::string name = target.filename().string();
        // A file cannot be renamed over a folder; checking first gives a message that names the
        // folder instead of a bare system error.
        if (isFolder(folder.get(), name)) {
            throw SaveError{tr("“%1” is a folder.").arg(fileName(target))};
        }
        (void)copyInto(folder.get(), name, contents(source), true);
        // Reached only when the copy is in place: with `replace` on, `copyInto` either returns
        // true or throws.
        setMessage(tr("Saved to %1.").arg(fileName(folderPath)));
        ShareServices::reveal({QUrl::fromLocalFile(QFile::decodeName(target.c_str()))});
    } catch (const SaveError &error) {
        setMessage(savePrefix + error.description);
    }
}

// Copies the files one after another without replacing anything. The first failure ends the loop:
// copies already made stay in the folder, the message tells the error, and nothing is revealed.
void ShareSheet::saveInto(const fs::path &folderPath) {
    QList<QUrl> copies;
    try {
        const persistence::FileDescriptor folder(openFolder(folderPath));
        for (const QUrl &url : m_urls) {
            const fs::path source = QFile::encodeName(url.toLocalFile()).toStdString();
            // Read once per file, outside the naming loop, so that trying further names does not
            // read the source again.
            const std::vector<std::uint8_t> bytes = contents(source);
            std::string name = source.filename().string();
            // `exists` spares writing a temporary file for a name known to be taken, while
            // `copyInto` has the final say. If "notes.md" and "notes 2.md" are there, the counter
            // goes 2, 3 and the copy becomes "notes 3.md". Each try numbers the source's name, not
            // the previous try, which would give "notes 2 3.md".
            for (int counter = 2;
                 exists(folder.get(), name) || !copyInto(folder.get(), name, bytes, false);
                 ++counter) {
                name = numbered(source.filename(), counter);
            }
            copies.append(QUrl::fromLocalFile(QFile::decodeName((folderPath / name).c_str())));
        }
        setMessage(
            tr("Saved %1 files to %2.").arg(QString::number(copies.size()), fileName(folderPath)));
        ShareServices::reveal(copies);
    } catch (const SaveError &error) {
        setMessage(savePrefix + error.description);
    }
}

// The label is set before the text is moved into the member, and the signal comes last so that its
// receivers read the new value from `message()`.
void ShareSheet::setMessage(QString message) {
    m_messageText->setText(message);
    m_messageText->setVisible(true);
    m_message = std::move(message);
    Q_EMIT messageChanged();
}

void ShareSheet::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, for example on minimising. The sheet may
    // come back then and still needs its files, so only a hide by the program sweeps.
    if (!event->spontaneous()) {
        sweepOnce();
    }
}

void ShareSheet::sweepOnce() {
    // Sets the flag and tests its old value in one go, so every hide after the first finds it true
    // and returns.
    if (std::exchange(m_swept, true)) {
        return;
    }
    // Without a root no folder can be attributed to this sheet, and the sweeper gets an empty
    // list.
    const std::optional<fs::path> root = persistence::privateTemporaryRoot();
    std::vector<std::string> folders;
    // The export folder of each item is the root's entry it lies in, however deep.
    for (const QUrl &url : m_urls) {
        const fs::path item = fs::path(QFile::encodeName(url.toLocalFile()).toStdString());
        if (!root) {
            break;
        }
        // Purely a comparison of paths, with no disk access. With the root "/tmp/r",
        // "/tmp/r/a/b.md" gives "a/b.md" and names the folder "a". "/tmp/r/b.md" has one part and
        // lies in no export folder, and "/tmp/x/b.md" starts with ".."; both are left out, so
        // nothing outside the root is named.
        const fs::path relative = item.lexically_relative(*root);
        if (std::distance(relative.begin(), relative.end()) >= 2 && *relative.begin() != ".." &&
            *relative.begin() != ".") {
            folders.push_back(relative.begin()->string());
        }
    }
    ExportSweeper::sweepClosing(folders);
}

} // namespace zorva::ui
