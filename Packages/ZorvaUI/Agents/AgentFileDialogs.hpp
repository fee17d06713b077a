#pragma once

#include "ZorvaCore/Support/UUID.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

namespace zorva::ui {

class AgentFileAccess;

// The save dialog of the file access's pending proposal, shown window-modal over `window` while
// the proposal waits: the proposed name is only its default name, in a folder the user picks.
// Replacing an existing file asks first. Saved, failed and dismissed end the proposal; a newer
// proposal, or one ended elsewhere, closes the dialog shown.
class AgentSaveDialogs final : public QObject {
    Q_OBJECT

public:
    AgentSaveDialogs(AgentFileAccess &access, QWidget &window);

    // The dialog shown, if any.
    [[nodiscard]] QFileDialog *shown() const { return m_dialog; }

private:
    void follow();
    void present();
    void chosen(const core::UUID &id, const QString &path);
    void cancel(const core::UUID &id);

    AgentFileAccess &m_access;
    QWidget &m_window;
    QPointer<QFileDialog> m_dialog;
    std::optional<core::UUID> m_shownID;
};

// The run page's open dialog: several files at once, filtered by the readable types, handed to
// `access.grant`; `refused` gets the first refusal, for the caller's toast. Window-modal over
// `window`; deletes itself on closing.
QFileDialog *openShareDialog(QWidget &window, AgentFileAccess &access,
                             std::function<void(const QString &)> refused);

} // namespace zorva::ui
