/*
 * Shows the compatibility, performance, validation, provenance and fact sections of the model
 * sheet. Each showEntry computes a plain content value from the entry, the report or the app's
 * on-device state, and returns early when changed() finds it equal to the one in m_shown. On a
 * difference a section either updates its widgets in place or builds a new body and swaps it in
 * through detailparts::replace. The links and the update button of the provenance card act on
 * their own copies of the address and the model ID, as that card can be replaced.
 */
#include "ZorvaUI/Models/Hub/LocalModelDetailSections.hpp"

#include "ZorvaDesign/Components/MetricTile.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/TextButton.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Operations/LocalModelOperations.hpp"
#include "ZorvaUI/LocalModels/Queries/LocalQueries.hpp"
#include "ZorvaUI/Models/Hub/LocalModelDetailParts.hpp"
#include "ZorvaUI/Models/Hub/MemoryBudgetBar.hpp"
#include "ZorvaUI/Models/Support/BulletList.hpp"
#include "ZorvaUI/Models/Support/CompatibilityLabel.hpp"
#include "ZorvaUI/Shared/FactRow.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/LabDivider.hpp"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace zorva::ui {

using design::ZorvaColor;
using design::ZorvaFont;

// Sets up the column that the sections below fill, without margins and with the same spacing
// between blocks in each.
DetailSection::DetailSection(AppModel &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_column(new QVBoxLayout(this)) {
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(design::pixels(design::ZorvaSpace::md));
}

// ---- compatibility ----

CompatibilitySection::CompatibilitySection(AppModel &app, QWidget *parent)
    : DetailSection(app, parent)
    , m_symbol(new design::SymbolImage(QString(), 17, ZorvaColor::success, this))
    , m_title(
          new design::ZorvaText(QString(), ZorvaFont::headline(), ZorvaColor::textPrimary, this))
    , m_headline(new design::ZorvaText(QString(), ZorvaFont::subheadline(),
                                       ZorvaColor::textSecondary, this))
    , m_bar(new MemoryBudgetBar(0, 0, this))
    , m_disclaimer(
          new design::ZorvaText(QString(), ZorvaFont::caption(), ZorvaColor::textTertiary, this)) {
    setObjectName(QStringLiteral("detail-compatibility"));
    auto *verdict = new QWidget(this);
    verdict->setObjectName(QStringLiteral("compatibility-verdict"));
    design::ZorvaAccessible::mark(verdict, design::ZorvaAccessible::Kind::element);
    auto *row = new QHBoxLayout(verdict);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(design::ZorvaSpace::sm));
    // The symbol is left out for assistive technology: showEntry puts the title and the headline
    // on the verdict widget as its name and value.
    design::ZorvaAccessible::mark(m_symbol, design::ZorvaAccessible::Kind::hidden);
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(design::pixels(design::ZorvaSpace::xxs));
    texts->addWidget(m_title);
    texts->addWidget(m_headline);
    row->addLayout(texts, 1);
    m_column->addWidget(verdict);
    m_column->addWidget(m_bar);
    m_disclaimer->setObjectName(QStringLiteral("compatibility-disclaimer"));
    m_column->addWidget(m_disclaimer);
}

void CompatibilitySection::showEntry(const local::ModelRegistry::Entry &,
                                     const local::CompatibilityReport &report) {
    // Kept from before the comparison, because the rows and the reasons are each checked against
    // their earlier values below.
    const std::optional<CompatibilityContent> before = m_shown;
    if (!changed(m_shown, compatibilityContent(report, userLocale()))) {
        return;
    }
    const CompatibilityContent &c = *m_shown;
    const auto presentation = CompatibilityLabel::presentation(c.compatibility);
    m_symbol->setSymbol(presentation.symbol);
    m_symbol->setColor(presentation.color);
    m_title->setText(presentation.title);
    m_headline->setText(c.headline);
    // Found by the object name given in the constructor, as no member points to this widget; the
    // two names have to change together.
    auto *verdict = findChild<QWidget *>(QStringLiteral("compatibility-verdict"));
    verdict->setAccessibleName(presentation.title);
    design::ZorvaAccessible::setValue(verdict, c.headline);
    m_bar->setFigures(c.need, c.budget);
    m_disclaimer->setText(c.disclaimer);
    if (!m_rows) {
        auto *rows = new QWidget(this);
        rows->setObjectName(QStringLiteral("compatibility-figures"));
        auto *column = new QVBoxLayout(rows);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(design::pixels(design::ZorvaSpace::md));
        m_facts = detailparts::factColumn(c.rows, rows);
        column->addWidget(m_facts);
        // The verdict is at 0, the bar at 1 and the disclaimer at 2, so inserting at 2 puts the
        // figures between bar and disclaimer and moves the disclaimer to 3. This happens once;
        // later changes go to the rows in place.
        detailparts::replace(m_column, m_rows, rows, 2);
    } else if (before->rows != c.rows) {
        // before has a value here: m_rows exists only after an earlier call that also filled
        // m_shown.
        detailparts::showFacts(*m_facts, c.rows);
    }
    // Unchanged reasons keep their widgets, so a change in the memory figures alone does not
    // rebuild the list. On the first call before is empty, and the block is built if there are
    // reasons.
    if (before && before->reasons == c.reasons) {
        return;
    }
    if (m_reasons) {
        m_rows->layout()->removeWidget(m_reasons);
        m_reasons->hide();
        m_reasons->deleteLater();
        m_reasons = nullptr;
    }
    // Without reasons the divider and the heading are left out as well, and m_reasons stays null
    // for the next call.
    if (c.reasons.isEmpty()) {
        return;
    }
    m_reasons = new QWidget(m_rows);
    auto *column = new QVBoxLayout(m_reasons);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(design::pixels(design::ZorvaSpace::md));
    column->addWidget(new LabDivider(m_reasons));
    column->addWidget(new design::ZorvaText(QStringLiteral("Why"), ZorvaFont::captionEmphasis(),
                                            ZorvaColor::textSecondary, m_reasons));
    auto *reasons = new BulletList(c.reasons, m_reasons);
    reasons->setObjectName(QStringLiteral("compatibility-reasons"));
    column->addWidget(reasons);
    m_rows->layout()->addWidget(m_reasons);
    m_reasons->show();
}

// ---- performance ----

PerformanceSection::PerformanceSection(AppModel &app, QWidget *parent)
    : DetailSection(app, parent) {
    setObjectName(QStringLiteral("detail-performance"));
}

void PerformanceSection::showEntry(const local::ModelRegistry::Entry &entry,
                                   const local::CompatibilityReport &) {
    const LocalModels &local = m_app.local();
    std::optional<local::ModelMeasurement> here;
    // Takes the first measurement that matches both this model and this device; one taken on
    // another device is passed over. Without a match, here stays empty and performanceContent gets
    // no measurement.
    for (const auto &m : local.measurements()) {
        if (m.modelID == entry.card.id && m.wasTaken(local.device())) {
            // Copied, so that replacing the machine name below leaves the stored measurement as it
            // was.
            here = m;
            // Taken on this machine: named as the interface names it to people.
            here->machine = local.deviceName();
            break;
        }
    }
    if (!changed(m_shown, performanceContent(entry.card, here))) {
        return;
    }
    // Both cards are made anew on a change, since a card's figures and line can come or go with
    // its content.
    auto *body = new QWidget(this);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(design::pixels(design::ZorvaSpace::md));
    column->addWidget(detailparts::measurementCard(m_shown->here, design::ZorvaBadge::Tone::accent,
                                                   QStringLiteral("performance-here"), body));
    column->addWidget(
        detailparts::measurementCard(m_shown->verification, design::ZorvaBadge::Tone::cyan,
                                     QStringLiteral("performance-verification"), body));
    detailparts::replace(m_column, m_body, body, 0);
}

// ---- validation ----

ValidationSection::ValidationSection(AppModel &app, QWidget *parent)
    : DetailSection(app, parent) {
    setObjectName(QStringLiteral("detail-validation"));
}

QWidget *ValidationSection::probe(const ProbeLine &line, QWidget *parent) {
    auto *row = new QWidget(parent);
    design::ZorvaAccessible::mark(row, design::ZorvaAccessible::Kind::element);
    row->setAccessibleName(line.label);
    design::ZorvaAccessible::setValue(row, line.outcome());
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(design::margins(0, design::ZorvaSpace::xs));
    layout->setSpacing(design::pixels(design::ZorvaSpace::sm));
    // result has three states: no value gives the tertiary tint, true the success tint and false
    // the danger tint. The colour of the outcome text below only separates missing from present,
    // so a failed probe has a danger-tinted symbol but secondary text.
    const design::DynamicColor tint = !line.result   ? ZorvaColor::textTertiary
                                      : *line.result ? ZorvaColor::success
                                                     : ZorvaColor::danger;
    auto *symbol = new design::SymbolImage(line.symbol(), 15, tint, row);
    design::ZorvaAccessible::mark(symbol, design::ZorvaAccessible::Kind::hidden);
    layout->addWidget(symbol);
    layout->addWidget(
        new design::ZorvaText(line.label, ZorvaFont::subheadline(), ZorvaColor::textPrimary, row),
        1);
    layout->addSpacing(design::pixels(design::ZorvaSpace::sm));
    auto *outcome = new design::ZorvaText(
        line.outcome(), ZorvaFont::caption(),
        line.result ? ZorvaColor::textSecondary : ZorvaColor::textTertiary, row);
    // The label takes the stretch, and the outcome is held to one line beside it.
    outcome->setMaxLines(1);
    outcome->setObjectName(QStringLiteral("probe-outcome"));
    layout->addWidget(outcome);
    return row;
}

void ValidationSection::showEntry(const local::ModelRegistry::Entry &entry,
                                  const local::CompatibilityReport &) {
    if (!changed(m_shown, validationContent(entry.card))) {
        return;
    }
    const ValidationContent &c = *m_shown;
    auto *body = new QWidget(this);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(design::pixels(design::ZorvaSpace::sm));
    // An empty probe list gets no widget, because even an empty one would take up the column's
    // spacing. Notes and sentence are likewise added only when present, each independently of the
    // other.
    if (!c.probes.empty()) {
        auto *probes = new QWidget(body);
        auto *list = new QVBoxLayout(probes);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(0);
        for (const ProbeLine &line : c.probes) {
            list->addWidget(probe(line, probes));
        }
        column->addWidget(probes);
    }
    if (c.notes) {
        column->addWidget(
            new design::ZorvaText(*c.notes, ZorvaFont::caption(), ZorvaColor::textTertiary, body));
    }
    if (c.sentence) {
        column->addWidget(new design::ZorvaText(*c.sentence, ZorvaFont::footnote(),
                                                ZorvaColor::textSecondary, body));
    }
    detailparts::replace(m_column, m_body, body, 0);
}

// ---- provenance ----

ProvenanceSection::ProvenanceSection(AppModel &app, QWidget *parent)
    : DetailSection(app, parent) {
    setObjectName(QStringLiteral("detail-provenance"));
}

void ProvenanceSection::showEntry(const local::ModelRegistry::Entry &entry,
                                  const local::CompatibilityReport &) {
    const LocalModels &local = m_app.local();
    const std::string &id = entry.card.id;
    // The lookups below use find(), so a model without a known update or status keeps the defaults
    // of ProvenanceInputs.
    ProvenanceInputs inputs;
    inputs.imported = isImported(local, id);
    if (const auto found = local.updates().find(id); found != local.updates().end()) {
        inputs.update = found->second;
    }
    if (const auto found = local.statuses().find(id); found != local.statuses().end()) {
        inputs.downloading = found->second.phase.isActive();
    }
    inputs.mirrorHost = local.sourceSettings().officialMirrorHost;
    inputs.hubWebAddress = local.sourceSettings().hubWebAddress;
    const std::optional<ProvenanceContent> before = m_shown;
    if (!changed(m_shown, provenanceContent(entry, inputs))) {
        return;
    }
    const ProvenanceContent &c = *m_shown;
    // New facts under the same links and offer change only the rows.
    if (before && before->note == c.note && before->licence == c.licence &&
        before->repository == c.repository && before->update == c.update) {
        // m_facts points into the card now shown: before has a value only after a call that built
        // one.
        detailparts::showFacts(*m_facts, c.rows);
        return;
    }
    auto *card = new design::ZorvaCard;
    card->setParent(this);
    card->content()->setSpacing(design::pixels(design::ZorvaSpace::sm));
    // m_facts is moved to the new column before the old card goes, as the old column is deleted
    // along with its card.
    m_facts = detailparts::factColumn(c.rows, card);
    card->addContent(m_facts);
    if (c.note) {
        card->addContent(
            new design::ZorvaText(*c.note, ZorvaFont::caption(), ZorvaColor::textSecondary, card));
    }
    auto *links = new QWidget(card);
    auto *linkRow = new QHBoxLayout(links);
    linkRow->setContentsMargins(0, 0, 0, 0);
    linkRow->setSpacing(design::pixels(design::ZorvaSpace::lg));
    const QFont linkFont = ZorvaFont::withWeight(ZorvaFont::subheadline(), QFont::DemiBold);
    // The lambda borrows the row and the font by reference, as it is used only within this call,
    // while the click handler keeps its own copy of the address. With the link as context, the
    // connection ends when the link is deleted.
    const auto addLink = [&](const QString &title, const QString &name, const QUrl &url) {
        auto *link = new design::TextButton(title, linkFont, ZorvaColor::violet, links);
        link->setObjectName(name);
        link->setToolTip(url.toString());
        connect(link, &QAbstractButton::clicked, link, [url] {
            // Checked again: the address came from outside.
            if (webLink(url.toString())) {
                QDesktopServices::openUrl(url);
            }
        });
        linkRow->addWidget(link);
    };
    if (c.licence) {
        addLink(QStringLiteral("Licence"), QStringLiteral("detail-licence-link"), *c.licence);
    }
    if (c.repository) {
        addLink(QStringLiteral("Repository"), QStringLiteral("detail-repository-link"),
                *c.repository);
    }
    linkRow->addStretch(1);
    // The row keeps this minimum height even when there is neither a licence nor a repository
    // link.
    links->setMinimumHeight(44);
    card->addContent(links);
    if (c.update) {
        auto *notice = new design::NoticeCard(design::NoticeCard::Kind::info,
                                              QStringLiteral("Update available"), c.update->summary,
                                              std::nullopt, nullptr, card);
        notice->setObjectName(QStringLiteral("detail-update-notice"));
        card->addContent(notice);
        auto *button = new design::ZorvaButton(c.update->label,
                                               design::ZorvaSecondaryButtonStyle{false}, card);
        button->setObjectName(QStringLiteral("detail-update"));
        // Set only when the card is built, so a change of enabled has to make the two update
        // offers compare unequal in the test above.
        button->setEnabled(c.update->enabled);
        AppModel *app = &m_app;
        // id is a reference into entry, but the capture by value copies the string, so the handler
        // does not depend on the entry after this call. The application model is the context of
        // the continuation, so an error still reaches the toast when this card has been replaced
        // meanwhile.
        connect(button, &QAbstractButton::clicked, button, [app, id] {
            app->local().update(id).then(app, [app](const LocalResult &failure) {
                if (failure) {
                    app->setToast(design::Toast(QString::fromStdString(failure->message()),
                                                design::Toast::Kind::error));
                }
            });
        });
        card->addContent(button);
    }
    detailparts::replace(m_column, m_body, card, 0);
}

// ---- facts ----

FactsSection::FactsSection(AppModel &app, QWidget *parent)
    : DetailSection(app, parent) {
    setObjectName(QStringLiteral("detail-facts"));
}

void FactsSection::showEntry(const local::ModelRegistry::Entry &entry,
                             const local::CompatibilityReport &) {
    if (!changed(m_shown, factsContent(entry.card, userLocale()))) {
        return;
    }
    // The card is built on the first change only; afterwards the column takes new facts in place,
    // growing or shrinking as needed. m_facts stays valid because the body is not replaced again.
    if (m_facts) {
        detailparts::showFacts(*m_facts, *m_shown);
        return;
    }
    auto *card = new design::ZorvaCard;
    card->setParent(this);
    m_facts = detailparts::factColumn(*m_shown, card);
    card->addContent(m_facts);
    detailparts::replace(m_column, m_body, card, 0);
}

} // namespace zorva::ui
