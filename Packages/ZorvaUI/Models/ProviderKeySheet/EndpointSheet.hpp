#pragma once

#include "ZorvaUI/Models/ProviderKeySheet/EndpointDraft.hpp"
#include "ZorvaUI/Shared/LeaveGuard.hpp"

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace zorva::design {
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;
class SecureKeyField;

// Creates, edits and deletes one custom endpoint. It edits its own copy of the draft: nothing
// reaches the library before Save, and Cancel drops the edits. A stored key is never read back;
// the key field only says whether one is on file. Return in the sheet presses nothing. Each
// opening starts afresh, so with unsaved input Escape and the window's close button ask first.
class EndpointSheet final : public QWidget, public LeaveGuard {
    Q_OBJECT

public:
    EndpointSheet(EndpointDraft draft, AppModel &app, QWidget *parent = nullptr);

    [[nodiscard]] const EndpointDraft &draft() const noexcept { return m_draft; }
    [[nodiscard]] const std::optional<QString> &problem() const noexcept { return m_problem; }
    [[nodiscard]] bool working() const noexcept { return m_working; }
    // Whether the keyring holds a key for the endpoint, as last asked.
    [[nodiscard]] bool keyOnFile() const noexcept { return m_keyOnFile; }
    // The plain-HTTP confirmation while it is shown.
    [[nodiscard]] QMessageBox *confirmation() const { return m_confirmation; }

    // Edits not saved: the draft differs from the one opened or last stored, or a key or a
    // header is typed.
    [[nodiscard]] bool hasUnsavedInput() const;
    [[nodiscard]] bool mayLeave(std::function<void()> leave) override;

    // What the sheet's controls do.
    void save();
    void addHeader();
    void removeHeader(const std::string &name);
    void setAllowInsecure(bool allow);
    void deleteEndpoint();

private:
    void build();
    void refresh();
    void showHeaders();
    void askKeyOnFile();
    void saved();

    AppModel &m_app;
    EndpointDraft m_draft;
    // The draft as opened, then as last stored.
    EndpointDraft m_stored;
    std::optional<QString> m_problem;
    bool m_working = false;
    bool m_keyOnFile = false;

    design::ZorvaText *m_title = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_url = nullptr;
    QLineEdit *m_defaultModel = nullptr;
    design::ZorvaText *m_keyLabel = nullptr;
    SecureKeyField *m_key = nullptr;
    QCheckBox *m_insecure = nullptr;
    QVBoxLayout *m_headerRows = nullptr;
    QLineEdit *m_headerName = nullptr;
    QLineEdit *m_headerValue = nullptr;
    QPushButton *m_addHeader = nullptr;
    QWidget *m_problemSection = nullptr;
    design::ZorvaText *m_problemText = nullptr;
    QWidget *m_deleteSection = nullptr;
    QPushButton *m_save = nullptr;
    QProgressBar *m_progress = nullptr;
    QPointer<QMessageBox> m_confirmation;
};

} // namespace zorva::ui
