#pragma once

#include "ZorvaUI/Models/Hub/LocalModelDetailContent.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QAbstractButton;
class QLabel;
class QMessageBox;
class QScrollArea;
class QVBoxLayout;

namespace zorva::design {
class EmptyStateView;
class SectionTitle;
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;
class CompatibilityLabel;
class DetailSection;
class LocalModelDetailLifecycle;

// The sheet of one on-device model: its title bar with Done; the header, the lifecycle block
// and the sections of the model, or "Model not found" while the registry has no such model.
// Made once and kept in step with the on-device state; keeps no copy of the model.
class LocalModelDetailSheet final : public QWidget {
    Q_OBJECT

public:
    LocalModelDetailSheet(AppModel &app, std::string modelID, QWidget *parent = nullptr);

    [[nodiscard]] const std::string &modelID() const noexcept { return m_modelID; }
    [[nodiscard]] QString navigationTitle() const;
    [[nodiscard]] const DetailLayout &layoutContent() const noexcept { return m_layout; }
    [[nodiscard]] const DetailHeaderContent &headerContent() const noexcept { return m_header; }
    [[nodiscard]] QLabel *titleLabel() const { return m_title; }
    [[nodiscard]] QAbstractButton *doneButton() const { return m_done; }
    // The not-found state or the scrolling column, whichever shows.
    [[nodiscard]] QWidget *body() const;
    [[nodiscard]] LocalModelDetailLifecycle *lifecycle() const { return m_lifecycle; }
    // The Remove or Forget confirmation while one is open.
    [[nodiscard]] QMessageBox *confirmation() const;

    // Ask before removing the model's files, or before forgetting its imported card.
    void confirmRemove();
    void confirmForget();
    // Closes the sheet (its container, when it has one).
    void dismiss();

Q_SIGNALS:
    void dismissRequested();

private:
    void buildContent();
    [[nodiscard]] std::optional<local::DownloadStatus> ownStatus() const;
    void refresh();
    void showHeader(const local::LocalModelCard &card, const local::CompatibilityReport &report,
                    bool imported);
    QWidget *section(const QString &title, const std::optional<QString> &detail, QWidget *content,
                     const char *name, design::SectionTitle **heading = nullptr);
    // Asks `confirmation`, its box and buttons named after `name`; `confirmed` runs on yes.
    void ask(const DetailConfirmation &confirmation, const QString &name,
             std::function<void()> confirmed);
    void remove(const local::LocalModelCard &card);
    void forget(const local::LocalModelCard &card);

    AppModel &m_app;
    std::string m_modelID;
    DetailLayout m_layout;
    DetailHeaderContent m_header;
    // This model's download status as last shown.
    std::optional<local::DownloadStatus> m_status;

    QLabel *m_title;
    QAbstractButton *m_done;
    QVBoxLayout *m_frame;
    design::EmptyStateView *m_notFound;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_column = nullptr;

    QWidget *m_headerHolder = nullptr;
    QWidget *m_headerView = nullptr;
    CompatibilityLabel *m_compatibilityLabel = nullptr;
    LocalModelDetailLifecycle *m_lifecycle = nullptr;
    design::SectionTitle *m_compatibilityTitle = nullptr;
    design::SectionTitle *m_validationTitle = nullptr;
    std::vector<DetailSection *> m_sections;
    QWidget *m_maintenance = nullptr;
    DetailSection *m_forget = nullptr;
    QWidget *m_noteSection = nullptr;
    design::ZorvaText *m_note = nullptr;
    QPointer<QMessageBox> m_confirmation;
};

} // namespace zorva::ui
