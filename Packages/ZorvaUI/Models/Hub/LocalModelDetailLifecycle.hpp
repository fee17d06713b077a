#pragma once

#include "ZorvaUI/Models/Hub/LocalModelDetailContent.hpp"
#include "ZorvaUI/Shared/HeldFocus.hpp"

#include <QFuture>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QProgressBar;

namespace zorva::design {
class SymbolImage;
class ZorvaCard;
class ZorvaProgressBar;
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;
class DetailNoticeSlot;
class DownloadProgressView;

// The lifecycle block of the model sheet: the download card, then the installed controls, the
// unsupported notice or the download offer. Made once; `showEntry` renders the content of the
// entry, its report and the on-device state, touching only what changed. Keeps the last
// lifecycle failure, which lives as long as the block.
class LocalModelDetailLifecycle final : public QWidget {
    Q_OBJECT

public:
    explicit LocalModelDetailLifecycle(AppModel &app, QWidget *parent = nullptr);

    void showEntry(const local::ModelRegistry::Entry &entry,
                   const local::CompatibilityReport &report);
    [[nodiscard]] const LifecycleContent &content() const noexcept { return m_content; }
    [[nodiscard]] const std::optional<LocalLifecycleFailure> &failure() const noexcept {
        return m_failure;
    }
    // Stores the operation's result as the failure when it ends (nothing clears it), unless
    // the block has gone by then.
    void run(QFuture<std::optional<LocalLifecycleFailure>> operation);

    [[nodiscard]] DownloadProgressView *progress() const { return m_progress; }

Q_SIGNALS:
    void failureChanged();
    // A chat with the model was opened: the sheet closes.
    void chatOpened();

private:
    void setFailure(std::optional<LocalLifecycleFailure> failure);
    void render();
    void buildDownloadCard();
    void buildOffer();
    void buildInstalled();

    void downloadCardAction();
    void startDownload();
    void openChat();

    AppModel &m_app;
    std::optional<local::ModelRegistry::Entry> m_entry;
    std::optional<local::CompatibilityReport> m_report;
    std::optional<LocalLifecycleFailure> m_failure;
    LifecycleContent m_content;
    bool m_rendered = false;

    design::ZorvaCard *m_downloadCard = nullptr;
    DownloadProgressView *m_progress = nullptr;
    QAbstractButton *m_downloadAction = nullptr;
    QAbstractButton *m_cancel = nullptr;

    DetailNoticeSlot *m_unsupported = nullptr;

    QWidget *m_offer = nullptr;
    DetailNoticeSlot *m_licence = nullptr;
    QAbstractButton *m_licenceLink = nullptr;
    QAbstractButton *m_download = nullptr;
    design::ZorvaText *m_caption = nullptr;

    design::ZorvaCard *m_installed = nullptr;
    design::SymbolImage *m_stateSymbol = nullptr;
    design::ZorvaText *m_stateTitle = nullptr;
    design::ZorvaText *m_memoryLine = nullptr;
    QWidget *m_operation = nullptr;
    design::ZorvaProgressBar *m_loadProgress = nullptr;
    design::ZorvaText *m_operationLabel = nullptr;
    DetailNoticeSlot *m_failureNotice = nullptr;
    DetailNoticeSlot *m_contextNotice = nullptr;
    QWidget *m_buttonRow = nullptr;
    QAbstractButton *m_makeActive = nullptr;
    QAbstractButton *m_load = nullptr;
    QAbstractButton *m_unload = nullptr;
    // The focus of a lifecycle button that goes away or off stays in its place.
    HeldFocus m_focus{*this};
};

} // namespace zorva::ui
