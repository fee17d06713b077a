/*
 * Builds the block of the model sheet that verifies, repairs and removes an installed model, and
 * the small card that offers to forget one. The widgets are made in the constructor; showEntry
 * then reads the verification, operation and download state of the model from the app's on-device
 * models, folds them into one content value and touches the widgets only when that value differs
 * from the last. Verify and repair act on the model ID that showEntry stored, while removing and
 * forgetting are passed on as signals.
 */
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Identity/OrbitActivity.hpp"
#include "ZorvaDesign/Motion/ZorvaMotion.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Operations/LocalModelOperations.hpp"
#include "ZorvaUI/Models/Hub/LocalModelDetailParts.hpp"
#include "ZorvaUI/Models/Hub/LocalModelDetailSections.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace zorva::ui {

using design::ZorvaColor;
using design::ZorvaFont;

// Creates the fixed widgets; the result notice is left to showEntry, which inserts it at the top
// of m_inner when there is one. From the top the column holds the progress row, the verify, repair
// and remove buttons, and the explanation.
MaintenanceSection::MaintenanceSection(AppModel &app, QWidget *parent)
    : DetailSection(app, parent) {
    setObjectName(QStringLiteral("detail-maintenance"));
    auto *card = new design::ZorvaCard;
    card->setParent(this);
    m_inner = card->content();
    m_inner->setSpacing(design::pixels(design::ZorvaSpace::md));

    m_progress = new QWidget(card);
    m_progress->setObjectName(QStringLiteral("detail-verify-progress"));
    design::ZorvaAccessible::mark(m_progress, design::ZorvaAccessible::Kind::element);
    auto *progressRow = new QHBoxLayout(m_progress);
    progressRow->setContentsMargins(0, 0, 0, 0);
    progressRow->setSpacing(design::pixels(design::ZorvaSpace::sm));
    progressRow->addWidget(new design::OrbitActivity(14, m_progress), 0, Qt::AlignVCenter);
    m_progressText = new design::ZorvaText(QString(), ZorvaFont::footnote(),
                                           ZorvaColor::textSecondary, m_progress);
    progressRow->addWidget(m_progressText, 1);
    m_progress->hide();
    m_inner->addWidget(m_progress);

    m_verify = new design::ZorvaButton(QStringLiteral("Verify files"),
                                       design::ZorvaSecondaryButtonStyle{false}, card);
    m_verify->setObjectName(QStringLiteral("detail-verify"));
    m_inner->addWidget(m_verify);
    m_repair = new design::ZorvaButton(QStringLiteral("Repair"),
                                       design::ZorvaPrimaryButtonStyle{false}, card);
    m_repair->setObjectName(QStringLiteral("detail-repair"));
    m_repair->hide();
    m_inner->addWidget(m_repair);
    auto *remove =
        new design::ZorvaButton(removeLabel(), design::ZorvaPrimaryButtonStyle{true}, card);
    remove->setObjectName(QStringLiteral("detail-remove"));
    m_inner->addWidget(remove);
    auto *explanation = new design::ZorvaText(
        QStringLiteral("Verifying re-computes the checksum of every file and changes nothing. "
                       "Repair downloads again only what is damaged or missing; a model in "
                       "memory is reloaded afterwards."),
        ZorvaFont::caption(), ZorvaColor::textTertiary, card);
    explanation->setObjectName(QStringLiteral("detail-maintenance-explanation"));
    m_inner->addWidget(explanation);
    m_column->addWidget(card);

    // The work belongs to the on-device state and its outcome to the application: closing the
    // sheet stops neither.
    connect(m_verify, &QAbstractButton::clicked, this, [this] {
        // m_modelID is empty until the first showEntry. The returned value is dropped here,
        // because showEntry reads the result from verifications().
        if (!m_modelID.empty()) {
            (void)m_app.local().verify(m_modelID);
        }
    });
    connect(m_repair, &QAbstractButton::clicked, this, [this] {
        if (m_modelID.empty()) {
            return;
        }
        // The continuation captures the application model and not this section, and uses it as its
        // context object, so a repair that ends after the sheet has closed can still raise its
        // error toast. A result without a failure shows nothing.
        AppModel *owner = &m_app;
        owner->local().repair(m_modelID).then(owner, [owner](const LocalResult &failure) {
            if (failure) {
                owner->setToast(design::Toast(QString::fromStdString(failure->message()),
                                              design::Toast::Kind::error));
            }
        });
    });
    connect(remove, &QAbstractButton::clicked, this, &MaintenanceSection::removeRequested);
}

void MaintenanceSection::showEntry(const local::ModelRegistry::Entry &entry,
                                   const local::CompatibilityReport &) {
    const LocalModels &local = m_app.local();
    const std::string &id = entry.card.id;
    // Stored before the early return below, so the buttons act on the entry shown last even when
    // its content equals that of the previous one.
    m_modelID = id;
    std::optional<local::InstalledVerification> verification;
    if (const auto found = local.verifications().find(id); found != local.verifications().end()) {
        verification = found->second;
    }
    const auto operation = local.operations().find(id);
    const bool verifying = operation != local.operations().end() &&
                           operation->second == LocalModelOperation::verifying;
    const auto status = local.statuses().find(id);
    const bool downloading = status != local.statuses().end() && status->second.phase.isActive();
    // Copied before changed() updates m_shown, because the notice is compared with the earlier one
    // further down. It is empty on the first call.
    const std::optional<MaintenanceContent> before = m_shown;
    if (!changed(m_shown, maintenanceContent(entry.card, verification, verifying, downloading))) {
        return;
    }
    const MaintenanceContent &c = *m_shown;
    // The notice card is rebuilt only when its own content differs, or the appear animation would
    // run again whenever the progress changes. If verifying turns from false to true while the
    // notice stays equal, only the lines after this block run.
    if (!before || before->notice != c.notice) {
        if (c.notice) {
            auto *notice = new design::NoticeCard(
                c.notice->intact ? design::NoticeCard::Kind::success
                                 : design::NoticeCard::Kind::error,
                c.notice->title, c.notice->message, std::nullopt, nullptr, this);
            notice->setObjectName(QStringLiteral("verify-result"));
            // Index 0 counts only when no notice is up yet; a later one takes the place of the
            // old. The animation starts after this call, since replace() is what shows the card.
            detailparts::replace(m_inner, m_notice, notice, 0);
            design::animateAppear(*notice, design::Edge::bottom, true);
        } else if (m_notice) {
            m_inner->removeWidget(m_notice);
            m_notice->hide();
            m_notice->deleteLater();
            m_notice = nullptr;
        }
    }
    m_progressText->setText(c.progress.value_or(QString()));
    m_progress->setAccessibleName(c.progress.value_or(QString()));
    m_progress->setVisible(c.progress.has_value());
    m_verify->setEnabled(c.verifyEnabled);
    m_repair->setVisible(c.repairShown);
}

// ---- forget ----

ForgetCard::ForgetCard(AppModel &app, QWidget *parent)
    : DetailSection(app, parent) {
    setObjectName(QStringLiteral("detail-forget-card"));
    auto *forget = new design::ZorvaButton(QStringLiteral("Forget this model"),
                                           design::ZorvaSecondaryButtonStyle{false}, this);
    forget->setObjectName(QStringLiteral("detail-forget"));
    m_column->addWidget(forget);
    connect(forget, &QAbstractButton::clicked, this, &ForgetCard::forgetRequested);
}

// Nothing in this card depends on the entry, so the update that the section interface asks for has
// no work to do.
void ForgetCard::showEntry(const local::ModelRegistry::Entry &,
                           const local::CompatibilityReport &) {}

} // namespace zorva::ui
