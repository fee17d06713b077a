/*
 * Builds and drives the block of the on-device model sheet that downloads, loads, unloads and
 * opens a chat with one model. The constructor creates the widgets once; showEntry then stores the
 * entry and its report, and render combines them with the current on-device state and the last
 * failure into one LifecycleContent value. Widgets are touched only when that value differs from
 * the one already shown. Clicks read the stored entry or content, so they do nothing before the
 * first showEntry. Failures of load and make active become an inline notice through setFailure,
 * which renders again, while download, resume and chat failures become toasts.
 */
#include "ZorvaUI/Models/Hub/LocalModelDetailLifecycle.hpp"

#include "ZorvaDesign/Components/TextButton.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaProgressBar.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Operations/LocalModelOperations.hpp"
#include "ZorvaUI/Models/Hub/DetailNoticeSlot.hpp"
#include "ZorvaUI/Models/Hub/DownloadProgressView.hpp"
#include "ZorvaUI/Models/ProviderKeySheet/ProviderKeyPages.hpp"
#include "ZorvaUI/Models/ProviderKeySheet/SheetForm.hpp"
#include "ZorvaUI/Shared/OpenWebLink.hpp"
#include "ZorvaUI/Shared/PageLayouts.hpp"

#include <QHBoxLayout>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include <utility>

namespace zorva::ui {

namespace {

using design::Toast;
using design::ZorvaButton;
using design::ZorvaColor;
using design::ZorvaFont;
using design::ZorvaText;

ZorvaButton *compactButton(const QString &title, QWidget *parent) {
    return new ZorvaButton(title, design::ZorvaSecondaryButtonStyle{true}, parent);
}

ZorvaText *wrapping(const QString &text, const QFont &font, design::DynamicColor color,
                    QWidget *parent) {
    auto *out = new ZorvaText(text, font, color, parent);
    out->setMaxLines(0);
    return out;
}

// A LocalResult that holds a value is a failure and carries the message; an empty one means
// success and shows nothing.
void toastDetailFailure(AppModel &app, const LocalResult &result) {
    if (result) {
        ui::show(app, QString::fromStdString(result->message()), Toast::Kind::error);
    }
}

} // namespace

// The build steps must come before the addWidget calls, since they create the members added there.
// The order of those calls is the order on screen: the download card on top, then the three parts
// of which at most one shows.
LocalModelDetailLifecycle::LocalModelDetailLifecycle(AppModel &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app) {
    setObjectName(QStringLiteral("detail-lifecycle"));
    auto *layout = column(this, design::pixels(design::ZorvaSpace::md));
    buildDownloadCard();
    m_unsupported = new DetailNoticeSlot(this);
    buildOffer();
    buildInstalled();
    layout->addWidget(m_downloadCard);
    layout->addWidget(m_installed);
    layout->addWidget(m_unsupported);
    layout->addWidget(m_offer);
}

void LocalModelDetailLifecycle::buildDownloadCard() {
    m_downloadCard =
        new design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg, std::nullopt, this);
    m_downloadCard->setObjectName(QStringLiteral("detail-download-card"));
    m_downloadCard->content()->setSpacing(design::pixels(design::ZorvaSpace::md));
    // The default status is a placeholder; render puts in the real one before the card is first
    // shown.
    m_progress = new DownloadProgressView(local::DownloadStatus{}, m_downloadCard);
    m_downloadCard->addContent(m_progress);
    auto *row = new QWidget(m_downloadCard);
    auto *buttons = new QHBoxLayout(row);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(design::pixels(design::ZorvaSpace::sm));
    // This button changes role between pause, resume and retry, so its title here is provisional
    // and render sets both title and object name.
    m_downloadAction = compactButton(title(DownloadAction::pause), row);
    m_cancel = compactButton(QStringLiteral("Cancel"), row);
    m_cancel->setObjectName(QStringLiteral("detail-cancel"));
    buttons->addWidget(m_downloadAction);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    m_downloadCard->addContent(row);
    m_downloadCard->setVisible(false);
    connect(m_downloadAction, &QAbstractButton::clicked, this,
            &LocalModelDetailLifecycle::downloadCardAction);
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        // The entry is read at click time, so the button cancels the model shown now.
        if (m_entry) {
            // The status goes when the coordinator has cancelled, whether or not we are shown.
            (void)m_app.local().cancel(m_entry->card.id);
        }
    });
}

// Creates the offer with an empty button title and caption; render fills them from the
// DownloadOffer, together with the object name of the download button.
void LocalModelDetailLifecycle::buildOffer() {
    m_offer = new QWidget(this);
    m_offer->setObjectName(QStringLiteral("detail-download-offer"));
    auto *layout = column(m_offer, design::pixels(design::ZorvaSpace::md));
    m_licence = new DetailNoticeSlot(m_offer);
    QFont linkFont = ZorvaFont::subheadline();
    linkFont.setWeight(QFont::DemiBold);
    m_licenceLink = new design::TextButton(QStringLiteral("Read the licence"), linkFont,
                                           ZorvaColor::violet, m_offer);
    m_licenceLink->setObjectName(QStringLiteral("detail-licence-link"));
    m_download = new ZorvaButton(QString(), design::ZorvaPrimaryButtonStyle{false}, m_offer);
    m_caption = wrapping(QString(), ZorvaFont::caption(), ZorvaColor::warning, m_offer);
    m_caption->setObjectName(QStringLiteral("detail-download-caption"));
    layout->addWidget(m_licence);
    layout->addWidget(m_licenceLink, 0, Qt::AlignLeft);
    layout->addWidget(m_download, 0, Qt::AlignLeft);
    layout->addWidget(m_caption);
    m_offer->setVisible(false);
    connect(m_licenceLink, &QAbstractButton::clicked, this, [this] {
        // The address comes from the content last rendered, and both optionals are checked before
        // they are dereferenced.
        if (m_content.offer && m_content.offer->licenceLink) {
            (void)openWebLink(*m_content.offer->licenceLink);
        }
    });
    connect(m_download, &QAbstractButton::clicked, this, &LocalModelDetailLifecycle::startDownload);
}

// Creates the card for a downloaded model: state line, running operation, the two notices, the
// chat button and the lifecycle buttons. The chat button is always part of the card, while the
// three lifecycle buttons are shown and hidden by render.
void LocalModelDetailLifecycle::buildInstalled() {
    m_installed =
        new design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg, std::nullopt, this);
    m_installed->setObjectName(QStringLiteral("detail-installed"));
    m_installed->content()->setSpacing(design::pixels(design::ZorvaSpace::md));

    auto *state = new QWidget(m_installed);
    // render looks this widget up by the same name to set its accessible name, and dereferences
    // the result directly, so the two strings must change together.
    state->setObjectName(QStringLiteral("detail-state"));
    auto *stateRow = new QHBoxLayout(state);
    stateRow->setContentsMargins(0, 0, 0, 0);
    stateRow->setSpacing(design::pixels(design::ZorvaSpace::sm));
    m_stateSymbol =
        new design::SymbolImage(QStringLiteral("internaldrive"), 20, ZorvaColor::success, state);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(design::pixels(design::ZorvaSpace::xxs));
    m_stateTitle =
        new ZorvaText(QString(), ZorvaFont::bodyEmphasis(), ZorvaColor::textPrimary, state);
    m_stateTitle->setObjectName(QStringLiteral("detail-state-title"));
    m_memoryLine = wrapping(QString(), ZorvaFont::caption(), ZorvaColor::textSecondary, state);
    m_memoryLine->setObjectName(QStringLiteral("detail-memory-line"));
    texts->addWidget(m_stateTitle);
    texts->addWidget(m_memoryLine);
    stateRow->addWidget(m_stateSymbol, 0, Qt::AlignVCenter);
    stateRow->addLayout(texts, 1);
    m_installed->addContent(state);

    m_operation = new QWidget(m_installed);
    m_operation->setObjectName(QStringLiteral("detail-operation"));
    auto *operation = column(m_operation, design::pixels(design::ZorvaSpace::sm));
    // The bar and the busy row below it are separate: an operation without a reported fraction
    // shows only the busy indicator and its label.
    m_loadProgress = new design::ZorvaProgressBar(0, m_operation);
    m_loadProgress->setObjectName(QStringLiteral("detail-load-progress"));
    auto *labelRow = new QHBoxLayout;
    labelRow->setSpacing(design::pixels(design::ZorvaSpace::sm));
    m_operationLabel =
        new ZorvaText(QString(), ZorvaFont::footnote(), ZorvaColor::textSecondary, m_operation);
    labelRow->addWidget(
        busyIndicator("detail-operation-busy", QStringLiteral("Working"), m_operation));
    labelRow->addWidget(m_operationLabel, 1);
    operation->addWidget(m_loadProgress);
    operation->addLayout(labelRow);
    m_installed->addContent(m_operation);

    m_failureNotice = new DetailNoticeSlot(m_installed);
    m_contextNotice = new DetailNoticeSlot(m_installed);
    m_installed->addContent(m_failureNotice);
    m_installed->addContent(m_contextNotice);

    auto *chat = new ZorvaButton(QStringLiteral("Chat with this model"),
                                 design::ZorvaPrimaryButtonStyle{false}, m_installed);
    chat->setObjectName(QStringLiteral("detail-chat"));
    m_installed->addContent(chat);
    connect(chat, &QAbstractButton::clicked, this, &LocalModelDetailLifecycle::openChat);

    m_buttonRow = new QWidget(m_installed);
    m_buttonRow->setObjectName(QStringLiteral("detail-lifecycle-row"));
    auto *row = new QHBoxLayout(m_buttonRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(design::ZorvaSpace::sm));
    m_makeActive = compactButton(title(LifecycleButton::makeActive), m_buttonRow);
    m_load = compactButton(title(LifecycleButton::load), m_buttonRow);
    m_unload = compactButton(title(LifecycleButton::unload), m_buttonRow);
    // The ui:: prefix is needed because an unqualified objectName inside this class would find
    // QObject::objectName() and hide the free function. title has no such clash.
    m_makeActive->setObjectName(ui::objectName(LifecycleButton::makeActive));
    m_load->setObjectName(ui::objectName(LifecycleButton::load));
    m_unload->setObjectName(ui::objectName(LifecycleButton::unload));
    row->addWidget(m_makeActive);
    row->addWidget(m_load);
    row->addWidget(m_unload);
    row->addStretch(1);
    m_installed->addContent(m_buttonRow);

    auto *explanation = wrapping(
        QStringLiteral("\u201CMake active\u201D unloads the other models first, then loads this "
                       "one. \u201CLoad\u201D keeps what is already in memory when there is room."),
        ZorvaFont::caption(), ZorvaColor::textTertiary, m_installed);
    explanation->setObjectName(QStringLiteral("detail-lifecycle-explanation"));
    m_installed->addContent(explanation);
    m_installed->setVisible(false);

    connect(m_load, &QAbstractButton::clicked, this, [this] {
        if (!m_entry) {
            return;
        }
        // An earlier failure is cleared first, so its notice does not stay up while the new
        // attempt runs.
        setFailure(std::nullopt);
        // With this as the context, the continuation runs on this widget's thread and is dropped
        // if the widget is destroyed first. Success needs no action here, as the failure is
        // already cleared.
        m_app.local().load(m_entry->card.id, false).then(this, [this](const LocalResult &result) {
            if (result) {
                setFailure(LocalLifecycleFailure::other(result->message()));
            }
        });
    });
    connect(m_makeActive, &QAbstractButton::clicked, this, [this] {
        if (m_entry) {
            setFailure(std::nullopt);
            // The second argument is false here and true when the same call is made from the
            // failure notice in render.
            run(m_app.local().makeActive(m_entry->card.id, false));
        }
    });
    connect(m_unload, &QAbstractButton::clicked, this, [this] {
        if (m_entry) {
            setFailure(std::nullopt);
            (void)m_app.local().unload(m_entry->card.id);
        }
    });
}

// Passes the outcome on as it is: an empty result clears the failure and a value shows it. It is
// dropped if this widget is destroyed before the operation ends.
void LocalModelDetailLifecycle::run(QFuture<std::optional<LocalLifecycleFailure>> operation) {
    operation.then(
        this, [this](const std::optional<LocalLifecycleFailure> &result) { setFailure(result); });
}

// An equal value returns early, which spares a render and a signal, for example when a success
// reports no failure and none was stored. Otherwise the member is set before render, which reads
// it, and listeners of failureChanged find the block already updated.
void LocalModelDetailLifecycle::setFailure(std::optional<LocalLifecycleFailure> failure) {
    if (failure == m_failure) {
        return;
    }
    m_failure = std::move(failure);
    render();
    Q_EMIT failureChanged();
}

// Acts on the action last rendered, so a click does what the button's title says even if the
// download state has moved on since. Resume and retry both take the resume path.
void LocalModelDetailLifecycle::downloadCardAction() {
    if (!m_entry || !m_content.downloadAction) {
        return;
    }
    const std::string id = m_entry->card.id;
    if (*m_content.downloadAction == DownloadAction::pause) {
        (void)m_app.local().pause(id);
        return;
    }
    // The app is the context and the only capture, so a failure is still reported if the sheet has
    // been closed in the meantime.
    AppModel *app = &m_app;
    m_app.local().resume(id).then(
        app, [app](const LocalResult &result) { toastDetailFailure(*app, result); });
}

void LocalModelDetailLifecycle::startDownload() {
    if (!m_entry) {
        return;
    }
    // As with resume, the continuation is tied to the app and not to this widget, because a
    // download can outlast the sheet.
    AppModel *app = &m_app;
    m_app.local().download(m_entry->card).then(app, [app](const LocalResult &result) {
        toastDetailFailure(*app, result);
    });
}

void LocalModelDetailLifecycle::openChat() {
    if (!m_entry) {
        return;
    }
    AppModel *app = &m_app;
    // The continuation belongs to the app and may run after this widget is gone; the guarded
    // pointer is then null.
    QPointer<LocalModelDetailLifecycle> self(this);
    newConversation(m_app, core::ModelRef(core::ProviderKind::mlx, m_entry->card.id), std::string(),
                    std::nullopt)
        .then(app, [app, self](ChatController *chat) {
            if (!chat) {
                // Nothing was opened: the sheet stays, with the reason.
                ui::show(*app, chatFailedText(), Toast::Kind::error);
                return;
            }
            // If the sheet was closed meanwhile, the new conversation stays and only the signal is
            // skipped.
            if (self) {
                Q_EMIT self->chatOpened();
            }
        });
}

// Renders even when entry and report are unchanged, because the on-device state is read inside
// render and may have changed on its own.
void LocalModelDetailLifecycle::showEntry(const local::ModelRegistry::Entry &entry,
                                          const local::CompatibilityReport &report) {
    if (!m_entry || !(*m_entry == entry)) {
        m_entry = entry;
    }
    if (!m_report || !(*m_report == report)) {
        m_report = report;
    }
    render();
}

// Computes the whole block as a value, compares it with the one shown and then updates the
// widgets. Does nothing until both entry and report are set.
void LocalModelDetailLifecycle::render() {
    if (!m_entry || !m_report) {
        return;
    }
    LifecycleContent content = lifecycleContent(
        *m_entry, *m_report, lifecycleState(m_app.local(), m_entry->card.id), m_failure);
    // The flag makes the first pass go through even if the new content equals the
    // default-constructed m_content.
    if (m_rendered && content == m_content) {
        return;
    }
    m_rendered = true;
    // Stored before the widgets are updated, since the click handlers read m_content and must
    // match what is displayed.
    m_content = std::move(content);
    const LifecycleContent &c = m_content;

    if (c.download && c.downloadAction) {
        // Some other part of the content may be what changed, so an equal status is not set again.
        if (!(m_progress->status() == *c.download)) {
            m_progress->setStatus(*c.download);
        }
        m_downloadAction->setText(title(*c.downloadAction));
        m_downloadAction->setObjectName(ui::objectName(*c.downloadAction));
    }
    m_downloadCard->setVisible(c.download.has_value());

    m_unsupported->setNotice(c.unsupported);

    // Without an offer the old texts stay in place, hidden along with their parent.
    if (c.offer) {
        m_licence->setNotice(c.offer->licence);
        m_licenceLink->setVisible(c.offer->licenceLink.has_value());
        m_download->setText(c.offer->buttonTitle);
        m_download->setObjectName(c.offer->buttonName);
        m_caption->setText(c.offer->caption.value_or(QString()));
        m_caption->setVisible(c.offer->caption.has_value());
    }
    m_offer->setVisible(c.offer.has_value());

    if (c.installed) {
        const InstalledControls &i = *c.installed;
        m_stateSymbol->setSymbol(i.stateSymbol);
        m_stateSymbol->setColor(i.loaded ? ZorvaColor::violet : ZorvaColor::success);
        m_stateTitle->setText(i.stateTitle);
        m_memoryLine->setText(i.memoryLine);
        // Joins both lines into one accessible name, so a title of "In memory" reads as "In
        // memory, " followed by the memory line.
        m_installed->findChild<QWidget *>(QStringLiteral("detail-state"))
            ->setAccessibleName(i.stateTitle + QStringLiteral(", ") + i.memoryLine);
        m_operation->setVisible(i.operationLabel.has_value());
        m_operationLabel->setText(i.operationLabel.value_or(QString()));
        m_operation->setAccessibleName(i.operationLabel.value_or(QString()));
        m_loadProgress->setVisible(i.loadFraction.has_value());
        m_loadProgress->setFraction(i.loadFraction.value_or(0));
        QPointer<LocalModelDetailLifecycle> self(this);
        // The notice's action clears the failure, which renders again, and then repeats make
        // active with true as the second argument. The outcome comes back through run like that of
        // the button.
        m_failureNotice->setNotice(i.failure, [self] {
            if (!self || !self->m_entry) {
                return;
            }
            self->setFailure(std::nullopt);
            self->run(self->m_app.local().makeActive(self->m_entry->card.id, true));
        });
        m_contextNotice->setNotice(i.context);
        const auto has = [&i](LifecycleButton button) {
            return std::find(i.buttons.begin(), i.buttons.end(), button) != i.buttons.end();
        };
        const std::vector<std::pair<QAbstractButton *, LifecycleButton>> kinds{
            {m_makeActive, LifecycleButton::makeActive},
            {m_load, LifecycleButton::load},
            {m_unload, LifecycleButton::unload}};
        // Must run before the visibility changes below, because Qt moves the focus off a widget
        // that gets hidden or disabled. The predicate tells whether a button stays usable: if the
        // new buttons hold only unload, it is false for m_load and true for m_unload, and while
        // buttonsEnabled is false it is false for all three.
        QAbstractButton *focused =
            m_focus.take({m_makeActive, m_load, m_unload}, [&](QAbstractButton *button) {
                return i.buttonsEnabled &&
                       std::any_of(kinds.begin(), kinds.end(), [&](const auto &kind) {
                           return kind.first == button && has(kind.second);
                       });
            });
        m_makeActive->setVisible(has(LifecycleButton::makeActive));
        m_load->setVisible(has(LifecycleButton::load));
        m_unload->setVisible(has(LifecycleButton::unload));
        // Disabling the row disables its three buttons together; the chat button lies outside it
        // and is not affected.
        m_buttonRow->setEnabled(i.buttonsEnabled);
        // Load and Unload take each other's place; Make active gives way to them.
        m_focus.keep(focused, {focused,
                               focused == m_load     ? m_unload
                               : focused == m_unload ? m_load
                                                     : nullptr,
                               m_load, m_unload});
    } else {
        // Empties both notices when the model is not installed, so no old failure or its action is
        // left in the hidden card.
        m_failureNotice->setNotice(std::nullopt);
        m_contextNotice->setNotice(std::nullopt);
    }
    // Visibility is set last, so the card appears with its contents already filled in.
    m_installed->setVisible(c.installed.has_value());
}

} // namespace zorva::ui
