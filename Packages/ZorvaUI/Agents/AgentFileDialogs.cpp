/*
 * Shows the save dialog for the pending proposal of an AgentFileAccess, and the open dialog that
 * shares files with it. State changes arrive in follow(), which closes a dialog that no longer
 * fits and calls present() when one is due. The outcome goes back by the proposal's id: chosen()
 * saves, after asking when the name is taken, and cancel() ends the proposal. m_dialog and
 * m_shownID are cleared before the access is called, since that call may change the state and lead
 * back into follow().
 */
#include "ZorvaUI/Agents/AgentFileDialogs.hpp"

#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaAgents/Tools/DocumentTools.hpp"
#include "ZorvaDesign/Components/Dialogs.hpp"
#include "ZorvaUI/Agents/AgentFileAccess.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/FileDialogKinds.hpp"
#include "ZorvaUI/Shared/RefusedFiles.hpp"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include <filesystem>

namespace zorva::ui {
namespace {

// The proposed name when it is a plain file name, else none: it never picks the folder.
QString defaultSaveName(const std::string &proposed) {
    // validate() throws a ToolError for a name the write_file rule refuses. The empty result then
    // leaves the dialog without a default name, and the proposal still waits.
    try {
        return QString::fromStdString(agents::WriteFileTool::validate(proposed));
    } catch (const agents::ToolError &) {
        return {};
    }
}

std::filesystem::path localPath(const QString &path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

} // namespace

AgentSaveDialogs::AgentSaveDialogs(AgentFileAccess &access, QWidget &window)
    : QObject(&window)
    , m_access(access)
    , m_window(window) {
    // The mask drops changes to the shared files alone: fields 1 gives 1 & (2 | 4) = 0 and is
    // ignored, while 3 gives 2 and is followed.
    connect(&access, &AgentFileAccess::changed, this, [this](unsigned fields) {
        if ((fields & (AgentFileAccess::exportProposal | AgentFileAccess::isExporterPresented)) !=
            0) {
            follow();
        }
    });
    // A proposal may already be waiting, and its signal has gone by.
    follow();
}

void AgentSaveDialogs::follow() {
    const auto &state = m_access.state();
    const bool wanted = state.exportProposal && state.isExporterPresented;
    // The proposal's id is read only when `wanted` holds, so the optional is never empty there. A
    // newer proposal has another id: it closes the old dialog, and the block below presents its
    // own.
    if (m_dialog && (!wanted || m_shownID != state.exportProposal->id)) {
        // Its proposal ended elsewhere: close without reporting.
        QPointer<QFileDialog> old = std::exchange(m_dialog, nullptr);
        m_shownID.reset();
        // Without this, reject() would run cancel() for the old id and so end a proposal that is
        // still pending but no longer to be presented.
        old->disconnect(this);
        old->reject();
    }
    if (wanted && !m_dialog) {
        present();
    }
}

void AgentSaveDialogs::present() {
    const auto &proposal = *m_access.state().exportProposal;
    const core::UUID id = proposal.id;
    auto *dialog = new QFileDialog(&m_window, tr("Save File"));
    dialog->setObjectName(QStringLiteral("agent-save-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Replacing is asked below, with the file held open for the write.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->setDirectory(QDir::homePath());
    dialog->selectFile(defaultSaveName(proposal.fileName));
    connect(dialog, &QFileDialog::fileSelected, this,
            [this, id](const QString &path) { chosen(id, path); });
    connect(dialog, &QDialog::rejected, this, [this, id] { cancel(id); });
    m_dialog = dialog;
    m_shownID = id;
    dialog->open();
}

void AgentSaveDialogs::chosen(const core::UUID &id, const QString &path) {
    m_dialog = nullptr;
    m_shownID.reset();
    const auto target = localPath(path);
    std::error_code failed;
    // symlink_status() looks at the link itself, so a link whose target is gone still counts as
    // existing and is asked about.
    if (!std::filesystem::exists(std::filesystem::symlink_status(target, failed))) {
        m_access.saveExport(id, target);
        return;
    }
    QMessageBox *box = design::confirmAction(
        &m_window, tr("Replace \u201C%1\u201D?").arg(QFileInfo(path).fileName()),
        tr("A file with that name already exists in this folder. Replacing it overwrites its "
           "contents."),
        tr("Replace"), design::ConfirmKind::destructive,
        [this, id, target] { m_access.saveExport(id, target); });
    box->setObjectName(QStringLiteral("agent-replace-confirmation"));
    connect(box, &QMessageBox::finished, this, [this, box, id] {
        // The confirm button's save is the callback given above; any other end, including a box
        // closed with no button clicked, cancels. That works although m_shownID is already empty,
        // because cancel() checks the pending proposal by id.
        const QAbstractButton *button = box->clickedButton();
        if (button == nullptr || button->objectName() != QStringLiteral("confirm")) {
            cancel(id);
        }
    });
}

void AgentSaveDialogs::cancel(const core::UUID &id) {
    if (m_shownID == id) {
        m_dialog = nullptr;
        m_shownID.reset();
    }
    const auto &proposal = m_access.state().exportProposal;
    // finishExport() ends whichever proposal is pending, so the id is compared first; a newer
    // proposal is left alone.
    if (proposal && proposal->id == id) {
        m_access.finishExport(agents::FileWriteResult::cancelled());
    }
}

QFileDialog *openShareDialog(QWidget &window, AgentFileAccess &access,
                             std::function<void(const QString &)> refused) {
    auto *dialog = new QFileDialog(&window, QObject::tr("Share Files"));
    dialog->setObjectName(QStringLiteral("agent-share-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    // "Files: plain text, PDF, JSON, XML, comma-separated text, source code".
    QStringList kinds;
    for (const auto &filter : AgentFileReader::nameFilters()) {
        const QString title = QObject::tr(filter.title.c_str());
        // A title all in capitals is kept and the others are lowered: "PDF" stays, "Plain text"
        // becomes "plain text".
        kinds << (title == title.toUpper() ? title : title.toLower());
    }
    offerFileKinds(*dialog, QObject::tr("Files: %1").arg(kinds.join(QStringLiteral(", "))));
    // The window is the context, so the connection ends with it; `access` is held by reference and
    // must live as long as the dialog can be accepted.
    QObject::connect(dialog, &QFileDialog::filesSelected, &window,
                     [&window, &access, refused = std::move(refused)](const QStringList &files) {
                         std::vector<std::filesystem::path> paths;
                         for (const auto &file : files) {
                             paths.push_back(localPath(file));
                         }
                         afterFinish(access.grant(std::move(paths)), window,
                                     [refused](const std::vector<std::string> &messages) {
                                         if (messages.empty() || !refused) {
                                             return;
                                         }
                                         RefusedFiles report;
                                         for (const std::string &message : messages) {
                                             report.add(message);
                                         }
                                         refused(QString::fromStdString(report.text("shared")));
                                     });
                     });
    dialog->open();
    return dialog;
}

} // namespace zorva::ui
