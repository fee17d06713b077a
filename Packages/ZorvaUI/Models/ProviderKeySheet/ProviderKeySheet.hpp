#pragma once

#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Provider/ConnectionStatus.hpp"
#include "ZorvaUI/ModelLibrary/ProviderState.hpp"

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QPushButton;
class QProgressBar;

namespace zorva::design {
class SymbolImage;
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;
class SecureKeyField;

// Enters, tests, replaces and removes the API key of one cloud provider. The key goes straight
// to the model library, which stores and checks it; the sheet shows the provider's state (the
// key only in its masked form) and the outcome of the last save or test made here. Return in
// the sheet presses nothing.
class ProviderKeySheet final : public QWidget {
    Q_OBJECT

public:
    ProviderKeySheet(core::ProviderKind kind, AppModel &app, QWidget *parent = nullptr);

    [[nodiscard]] core::ProviderKind kind() const noexcept { return m_kind; }
    [[nodiscard]] bool working() const noexcept { return m_working; }
    [[nodiscard]] const std::optional<core::ConnectionStatus> &result() const noexcept {
        return m_result;
    }
    // Why the last save stored nothing, shown in the result's place.
    [[nodiscard]] const std::optional<QString> &storeFailure() const noexcept {
        return m_storeFailure;
    }
    // The remove confirmation while it is shown.
    [[nodiscard]] QMessageBox *confirmation() const { return m_confirmation; }

    // What the sheet's buttons do.
    void save();
    void test();
    void paste();
    void confirmRemove();
    void remove();

protected:
    void showEvent(QShowEvent *event) override;

private:
    [[nodiscard]] ProviderState state() const;
    void build();
    // Every text and visibility from the state, the field and the outcome.
    void refresh();
    void setWorking(bool working);

    core::ProviderKind m_kind;
    AppModel &m_app;
    bool m_working = false;
    std::optional<core::ConnectionStatus> m_result;
    std::optional<QString> m_storeFailure;
    bool m_shown = false;

    design::ZorvaText *m_keyLine = nullptr;
    SecureKeyField *m_key = nullptr;
    QPushButton *m_save = nullptr;
    QProgressBar *m_progress = nullptr;
    QWidget *m_resultSection = nullptr;
    design::SymbolImage *m_resultSymbol = nullptr;
    design::ZorvaText *m_resultTitle = nullptr;
    design::ZorvaText *m_resultDetail = nullptr;
    QWidget *m_modelCountRow = nullptr;
    design::ZorvaText *m_modelCount = nullptr;
    QWidget *m_creditRow = nullptr;
    design::ZorvaText *m_credit = nullptr;
    QWidget *m_keyActions = nullptr;
    QPushButton *m_test = nullptr;
    QPointer<QMessageBox> m_confirmation;
};

} // namespace zorva::ui
