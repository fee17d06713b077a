#pragma once

#include "ZorvaLocal/CompatibilityEngine/CompatibilityReport.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"

#include <QWidget>

#include <string>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace zorva::ui {

class LocalModels;

// The sheet of one on-device model: its title bar with Done, and the model's header, or the
// "Model not found" state while the registry has no such model. Follows the registry.
class LocalModelDetailSheet final : public QWidget {
    Q_OBJECT

public:
    LocalModelDetailSheet(LocalModels &local, std::string modelID, QWidget *parent = nullptr);

    [[nodiscard]] const std::string &modelID() const noexcept { return m_modelID; }
    [[nodiscard]] QString navigationTitle() const;
    [[nodiscard]] QLabel *titleLabel() const { return m_title; }
    [[nodiscard]] QAbstractButton *doneButton() const { return m_done; }
    [[nodiscard]] QWidget *body() const { return m_body; }

    // The header: logo, name, publisher, compatibility, badges and status notice.
    [[nodiscard]] static QWidget *header(const LocalModels &local,
                                         const local::LocalModelCard &card,
                                         const local::CompatibilityReport &report, QWidget *parent);

Q_SIGNALS:
    void dismissRequested();

private:
    void rebuild();

    LocalModels &m_local;
    std::string m_modelID;
    QLabel *m_title;
    QAbstractButton *m_done;
    QVBoxLayout *m_frame;
    QWidget *m_body = nullptr;
};

} // namespace zorva::ui
