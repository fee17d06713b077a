#pragma once

#include "ZorvaUI/Models/Hub/HubRepositoryController.hpp"

#include <QString>
#include <QWidget>

#include <string>

class QAbstractButton;
class QVBoxLayout;

namespace zorva::ui {

class AppModel;
class DownloadProgressView;

// The page of one Hub repository: what the inspection found, the files a download would take,
// the verdict on this computer and the control that adds the repository as an experimental
// model. It inspects when shown while nothing has loaded yet, and stops that inspection when
// hidden.
class HubRepositoryScreen final : public QWidget {
    Q_OBJECT

public:
    HubRepositoryScreen(AppModel &app, std::string repo, QWidget *parent = nullptr);
    ~HubRepositoryScreen() override;

    // The last non-empty piece of `repo` split at "/", else `repo` itself.
    [[nodiscard]] static QString navigationTitle(const std::string &repo);
    [[nodiscard]] const std::string &repo() const noexcept { return m_repo; }
    [[nodiscard]] HubRepositoryController &controller() const { return *m_controller; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void load(bool fromShow);
    void showPhase();
    void updateAddControls();
    void add(const local::LocalModelCard &card);
    QWidget *loadingRow(QWidget *parent);
    QWidget *page(const HubRepositoryController::Loaded &loaded, QWidget *parent);
    QWidget *verdict(const HubRepositoryController::Loaded &loaded, QWidget *parent);
    QWidget *addControls(const local::LocalModelCard &card,
                         const local::CompatibilityReport &report, QWidget *parent);

    AppModel &m_app;
    std::string m_repo;
    HubRepositoryController *m_controller;
    QVBoxLayout *m_column;
    QWidget *m_content = nullptr;
    // Whether the running inspection is the one the page started when shown.
    bool m_loadFromShow = false;

    // The add controls of the loaded page, updated in place.
    struct Controls {
        QWidget *installed = nullptr;
        QWidget *progress = nullptr;
        DownloadProgressView *progressView = nullptr;
        QWidget *notForDevice = nullptr;
        QAbstractButton *add = nullptr;
    } m_controls;
    std::optional<local::LocalModelCard> m_card;
    std::optional<local::CompatibilityReport> m_report;
};

} // namespace zorva::ui
