/*
 * Shows one on-device model, looked up by its ID, and acts on requests to remove or forget it. The
 * constructor builds every lasting widget once, and after that signals from the local models and
 * the lifecycle block lead to refresh, which reads the registry again and hands the entry and its
 * compatibility report down to the header, lifecycle block and sections. The sections only emit
 * requests; the sheet asks for confirmation and starts the operation. Its result comes back
 * through the same signals, or as a toast or the closing of the sheet.
 */
#include "ZorvaUI/Models/Hub/LocalModelDetailSheet.hpp"

#include "ZorvaDesign/Components/Dialogs.hpp"
#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaDesign/Components/FlowLayout.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Operations/LocalModelOperations.hpp"
#include "ZorvaUI/LocalModels/Queries/LocalQueries.hpp"
#include "ZorvaUI/Models/Hub/DetailNoticeSlot.hpp"
#include "ZorvaUI/Models/Hub/LocalModelDetailLifecycle.hpp"
#include "ZorvaUI/Models/Hub/LocalModelDetailSections.hpp"
#include "ZorvaUI/Models/Support/CompatibilityLabel.hpp"
#include "ZorvaUI/Shared/ProviderLogo.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <utility>

namespace zorva::ui {

namespace {

using design::Toast;
using design::ZorvaColor;
using design::ZorvaFont;

// Flat, and never pressed by Return from a field.
QPushButton *makeDone(QWidget *parent) {
    auto *done = new QPushButton(QStringLiteral("Done"), parent);
    done->setFlat(true);
    done->setAutoDefault(false);
    return done;
}

} // namespace

// The not-found view reads m_modelID, not the parameter, which has been moved from by then; this
// works because m_modelID is declared before m_notFound and so is initialised first. The layout
// computed there, with no entry and no report, serves only for its message. The real layout comes
// from the refresh at the end.
LocalModelDetailSheet::LocalModelDetailSheet(AppModel &app, std::string modelID, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_modelID(std::move(modelID))
    , m_title(new QLabel(this))
    , m_done(makeDone(this))
    , m_frame(new QVBoxLayout(this))
    , m_notFound(new design::EmptyStateView(
          QStringLiteral("questionmark.square.dashed"), QStringLiteral("Model not found"),
          detailLayout(m_modelID, nullptr, nullptr, false).notFoundMessage, nullptr, this)) {
    setObjectName(QStringLiteral("model-detail"));
    m_title->setObjectName(QStringLiteral("detail-title"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(ZorvaFont::headline());
    m_title->setAlignment(Qt::AlignCenter);
    m_done->setObjectName(QStringLiteral("detail-done"));
    m_notFound->setObjectName(QStringLiteral("detail-not-found"));
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(design::margins(design::ZorvaSpace::lg, design::ZorvaSpace::s10));
    // An empty space as wide as Done on the left balances the button on the right, so the title is
    // centred in the whole bar and not just in the room left over.
    bar->addSpacing(m_done->sizeHint().width());
    bar->addWidget(m_title, 1);
    bar->addWidget(m_done);
    m_frame->setContentsMargins(0, 0, 0, 0);
    m_frame->setSpacing(0);
    m_frame->addLayout(bar);
    // The scroll area is added later with the same stretch. Since refresh shows one and hides the
    // other, whichever is visible takes all the height under the bar.
    m_frame->addWidget(m_notFound, 1);
    // Must come before the connections and the first refresh: it creates m_lifecycle, which is
    // connected below, and the widgets that refresh writes to without checking for null.
    buildContent();
    connect(m_done, &QAbstractButton::clicked, this, &LocalModelDetailSheet::dismiss);

    // The one path of updates: the sections follow nothing themselves.
    LocalModels &local = m_app.local();
    // The list holds pointers to member functions of one type, so a signal with a different
    // signature cannot join it and needs its own connect.
    for (const auto changed : {&LocalModels::registryChanged, &LocalModels::reportsChanged,
                               &LocalModels::snapshotChanged, &LocalModels::operationsChanged,
                               &LocalModels::verificationsChanged, &LocalModels::updatesChanged,
                               &LocalModels::installedChanged, &LocalModels::importedChanged,
                               &LocalModels::measurementsChanged}) {
        connect(&local, changed, this, &LocalModelDetailSheet::refresh);
    }
    // Other models' downloads change nothing here.
    connect(&local, &LocalModels::statusesChanged, this, [this] {
        if (ownStatus() != m_status) {
            refresh();
        }
    });
    connect(m_lifecycle, &LocalModelDetailLifecycle::failureChanged, this,
            &LocalModelDetailSheet::refresh);
    // Once a chat has been opened from the lifecycle block, the sheet gets out of its way.
    connect(m_lifecycle, &LocalModelDetailLifecycle::chatOpened, this,
            &LocalModelDetailSheet::dismiss);
    refresh();
}

QString LocalModelDetailSheet::navigationTitle() const {
    return m_layout.title;
}

// The pointer is a QPointer, so it turns null by itself when the box is destroyed, and callers
// then get null.
QMessageBox *LocalModelDetailSheet::confirmation() const {
    return m_confirmation.data();
}

QWidget *LocalModelDetailSheet::body() const {
    return m_layout.found ? static_cast<QWidget *>(m_scroll) : m_notFound;
}

// Wraps content in a new widget that takes its place under the same parent, with a heading above
// it. Content therefore needs a parent already, and the caller adds the returned wrapper to a
// layout. Hiding the wrapper hides heading and content together. A caller that must change the
// heading later passes `heading` to receive it.
QWidget *LocalModelDetailSheet::section(const QString &title, const std::optional<QString> &detail,
                                        QWidget *content, const char *name,
                                        design::SectionTitle **heading) {
    auto *out = new QWidget(content->parentWidget());
    out->setObjectName(QString::fromLatin1(name));
    auto *column = new QVBoxLayout(out);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(design::pixels(design::ZorvaSpace::md));
    auto *sectionTitle = new design::SectionTitle(title, detail, out);
    column->addWidget(sectionTitle);
    content->setParent(out);
    column->addWidget(content);
    if (heading) {
        *heading = sectionTitle;
    }
    return out;
}

// Creates the scrolling column and its widgets, still without any model data. The order of the
// addWidget calls on m_column is the order on screen.
void LocalModelDetailSheet::buildContent() {
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("detail-scroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *inner = new QWidget(m_scroll);
    inner->setObjectName(QStringLiteral("detail-column"));
    m_column = new QVBoxLayout(inner);
    m_column->setContentsMargins(design::margins(design::ZorvaSpace::lg));
    m_column->setSpacing(design::pixels(design::ZorvaSpace::xl));

    // The holder keeps the header's place at the top of the column while showHeader deletes and
    // replaces the widget inside it.
    m_headerHolder = new QWidget(inner);
    auto *holder = new QVBoxLayout(m_headerHolder);
    holder->setContentsMargins(0, 0, 0, 0);
    m_lifecycle = new LocalModelDetailLifecycle(m_app, inner);

    auto *compatibility = new CompatibilitySection(m_app, inner);
    auto *performance = new PerformanceSection(m_app, inner);
    auto *validation = new ValidationSection(m_app, inner);
    auto *provenance = new ProvenanceSection(m_app, inner);
    auto *facts = new FactsSection(m_app, inner);
    auto *maintenance = new MaintenanceSection(m_app, inner);
    auto *forget = new ForgetCard(m_app, inner);
    // The list refresh walks to pass on the entry and report. A new section has to be added here
    // as well as to the column, or it stays without data.
    m_sections = {compatibility, performance, validation, provenance, facts, maintenance, forget};
    m_forget = forget;

    m_column->addWidget(m_headerHolder);
    m_column->addWidget(m_lifecycle);
    // The detail starts as an empty string instead of nullopt, and the heading is kept, because
    // refresh writes the detail text on each pass. The validation section below does the same.
    m_column->addWidget(section(QStringLiteral("Compatibility"), QString(), compatibility,
                                "detail-section-compatibility", &m_compatibilityTitle));
    m_column->addWidget(section(QStringLiteral("Performance"), std::nullopt, performance,
                                "detail-section-performance"));
    m_column->addWidget(section(QStringLiteral("What was checked"), QString(), validation,
                                "detail-section-validation", &m_validationTitle));
    m_column->addWidget(section(QStringLiteral("Licence and provenance"), std::nullopt, provenance,
                                "detail-section-provenance"));
    m_column->addWidget(
        section(QStringLiteral("Model"), std::nullopt, facts, "detail-section-facts"));
    // The wrapper is kept, not the inner section, so that refresh hides the heading along with the
    // content.
    m_maintenance = section(QStringLiteral("Maintenance"), std::nullopt, maintenance,
                            "detail-section-maintenance");
    m_column->addWidget(m_maintenance);
    m_column->addWidget(m_forget);

    auto *noteCard =
        new design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg, std::nullopt, inner);
    m_note = new design::ZorvaText(QString(), ZorvaFont::footnote(), ZorvaColor::textSecondary,
                                   noteCard);
    m_note->setObjectName(QStringLiteral("detail-note-text"));
    noteCard->addContent(m_note);
    // The card is wrapped like a section, so a model without a note shows neither the card nor its
    // heading.
    m_noteSection =
        section(QStringLiteral("Catalogue note"), std::nullopt, noteCard, "detail-note");
    m_column->addWidget(m_noteSection);
    // Takes up spare height, so a short column stays packed at the top.
    m_column->addStretch(1);
    m_scroll->setWidget(inner);
    m_frame->addWidget(m_scroll, 1);

    // Both widgets only ask; the removal or forgetting starts after the user has confirmed it in
    // the sheet's own box.
    connect(maintenance, &MaintenanceSection::removeRequested, this,
            &LocalModelDetailSheet::confirmRemove);
    connect(forget, &ForgetCard::forgetRequested, this, &LocalModelDetailSheet::confirmForget);
}

std::optional<local::DownloadStatus> LocalModelDetailSheet::ownStatus() const {
    return downloadStatus(m_app.local(), m_modelID);
}

// Brings the whole sheet in step with the registry. It can run many times in a row, so it changes
// widgets in place, and a model that appears or vanishes merely switches between the column and
// the not-found view.
void LocalModelDetailSheet::refresh() {
    // Stored before the early return below, so the next statusesChanged is compared with the
    // status of this pass even when the model is not found.
    m_status = ownStatus();
    const LocalModels &local = m_app.local();
    const local::ModelRegistry::Entry *found = local.registry().entry(m_modelID);
    // A copy: a section's work may change the registry under the pointer.
    const std::optional<local::ModelRegistry::Entry> entry =
        found ? std::optional(*found) : std::nullopt;
    const bool imported = isImported(local, m_modelID);
    std::optional<local::CompatibilityReport> shownReport;
    // The report exists exactly when the entry does, which is why it can be dereferenced after the
    // check for a missing entry.
    if (entry) {
        shownReport = report(local, entry->card);
    }
    m_layout = detailLayout(m_modelID, entry ? &*entry : nullptr,
                            shownReport ? &*shownReport : nullptr, imported);
    if (m_title->text() != m_layout.title) {
        m_title->setText(m_layout.title);
    }
    m_notFound->setVisible(!m_layout.found);
    m_scroll->setVisible(m_layout.found);
    // Without an entry there is nothing to pass on. Header and sections keep their last content,
    // and the next refresh that finds the model overwrites it.
    if (!entry) {
        return;
    }
    const local::CompatibilityReport &rep = *shownReport;
    showHeader(entry->card, rep, imported);
    // Lifecycle block and sections get the same copied entry and the same report, so they agree
    // with each other within one pass.
    m_lifecycle->showEntry(*entry, rep);
    m_compatibilityTitle->detailText()->setText(m_layout.compatibilityDetail);
    m_validationTitle->detailText()->setText(m_layout.validationDetail);
    for (DetailSection *shown : m_sections) {
        shown->showEntry(*entry, rep);
    }
    m_maintenance->setVisible(m_layout.showsMaintenance);
    m_forget->setVisible(m_layout.showsForget);
    m_note->setText(m_layout.note.value_or(QString()));
    m_noteSection->setVisible(m_layout.note.has_value());
}

// Rebuilds the header only when its content differs from what is shown. The report is not part of
// that content, so a change in the report alone updates just the compatibility label and leaves
// the other widgets in place.
void LocalModelDetailSheet::showHeader(const local::LocalModelCard &card,
                                       const local::CompatibilityReport &report, bool imported) {
    // The ui:: is needed because the member function headerContent() would otherwise hide the free
    // function.
    DetailHeaderContent content = ui::headerContent(card, imported);
    if (m_headerView && content == m_header) {
        if (m_compatibilityLabel->report() != report) {
            m_compatibilityLabel->setReport(report);
        }
        return;
    }
    m_header = std::move(content);
    // On the first call this is null and the delete does nothing. Later it also destroys the old
    // compatibility label, a child of the view, so m_compatibilityLabel must be set again before
    // it is next used.
    delete m_headerView;

    auto *out = new QWidget(m_headerHolder);
    out->setObjectName(QStringLiteral("detail-header"));
    auto *column = new QVBoxLayout(out);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(design::pixels(design::ZorvaSpace::md));

    auto *row = new QHBoxLayout;
    row->setSpacing(design::pixels(design::ZorvaSpace::md));
    row->addWidget(
        new ProviderLogo(core::ModelRef(core::ProviderKind::mlx, card.id), card.publisher, 52, out),
        0, Qt::AlignTop);
    auto *names = new QVBoxLayout;
    names->setSpacing(design::pixels(design::ZorvaSpace::xs));
    auto *name =
        new design::ZorvaText(m_header.name, ZorvaFont::title(), ZorvaColor::textPrimary, out);
    name->setObjectName(QStringLiteral("detail-name"));
    auto *publisher = new design::ZorvaText(m_header.publisher, ZorvaFont::subheadline(),
                                            ZorvaColor::textSecondary, out);
    publisher->setObjectName(QStringLiteral("detail-publisher"));
    m_compatibilityLabel = new CompatibilityLabel(report, out);
    names->addWidget(name);
    names->addWidget(publisher);
    names->addWidget(m_compatibilityLabel);
    row->addLayout(names, 1);
    column->addLayout(row);

    // The row is left out when empty, as an empty widget would still add the column's spacing.
    if (!m_header.badges.empty()) {
        auto *badges = new QWidget(out);
        badges->setObjectName(QStringLiteral("detail-badges"));
        auto *flow = new design::FlowLayout(4, badges);
        for (const DetailBadge &badge : m_header.badges) {
            auto *shown = new design::ZorvaBadge(badge.text, badge.symbol, badge.tone, badges);
            if (!badge.name.isEmpty()) {
                shown->setObjectName(badge.name);
            }
            flow->addWidget(shown);
        }
        column->addWidget(badges);
    }
    if (m_header.statusNotice) {
        auto *notice = new DetailNoticeSlot(out);
        notice->setNotice(m_header.statusNotice);
        column->addWidget(notice);
    }
    m_headerView = out;
    m_headerHolder->layout()->addWidget(out);
}

void LocalModelDetailSheet::ask(const DetailConfirmation &confirmation, const QString &name,
                                std::function<void()> confirmed) {
    // Keeping the box lets confirmRemove and confirmForget see that a question is open. Its name
    // is built from the prefix, so "remove" gives "detail-remove".
    m_confirmation =
        design::confirmAction(this, confirmation.title, confirmation.message, confirmation.confirm,
                              design::ConfirmKind::destructive, std::move(confirmed),
                              {.name = QStringLiteral("detail-") + name, .warning = true});
}

// Does nothing if the model has left the registry, or while either confirmation is open, so a
// second click cannot stack another box.
void LocalModelDetailSheet::confirmRemove() {
    const auto *entry = m_app.local().registry().entry(m_modelID);
    if (!entry || m_confirmation) {
        return;
    }
    // Copied because the registry may change while the box is open, which could leave the entry
    // pointer invalid by the time the user answers.
    const local::LocalModelCard card = entry->card;
    ask(removeConfirmation(card), QStringLiteral("remove"), [this, card] { remove(card); });
}

void LocalModelDetailSheet::confirmForget() {
    const auto *entry = m_app.local().registry().entry(m_modelID);
    if (!entry || m_confirmation) {
        return;
    }
    const local::LocalModelCard card = entry->card;
    ask(forgetConfirmation(card), QStringLiteral("forget"), [this, card] { forget(card); });
}

// The continuation is tied to the app model and captures no pointer to the sheet, so the toast can
// still appear if the user closes the sheet during the deletion.
void LocalModelDetailSheet::remove(const local::LocalModelCard &card) {
    AppModel *app = &m_app;
    m_app.local().remove(card.id).then(app, [app, card](std::int64_t freed) {
        // A deletion that failed frees nothing and leaves the model installed.
        if (isInstalled(app->local(), card.id)) {
            // Qualified because QWidget::show would otherwise be found first.
            ui::show(*app, notDeletedText(card), Toast::Kind::error);
            return;
        }
        ui::show(*app, removedText(freed), Toast::Kind::success);
    });
}

// Here the continuation belongs to the sheet, since closing the sheet is all it does.
void LocalModelDetailSheet::forget(const local::LocalModelCard &card) {
    m_app.local().removeImported(card.id).then(this, [this] { dismiss(); });
}

// The signal goes out first, and its handlers must leave the sheet alive because the code goes on
// to use it. An enclosing ZorvaSheet is preferred, then the surrounding window. A sheet that is
// itself the window only emits the signal.
void LocalModelDetailSheet::dismiss() {
    Q_EMIT dismissRequested();
    if (ZorvaSheet *sheet = ZorvaSheet::enclosing(this)) {
        sheet->dismiss();
    } else if (window() != this) {
        window()->close();
    }
}

} // namespace zorva::ui
