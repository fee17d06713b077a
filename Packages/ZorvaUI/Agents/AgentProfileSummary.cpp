/*
 * Fills a card with what a user should know about an agent profile: its model and where it runs,
 * its tools, and any warning or cloud note. setProfile keeps a copy of the profile and calls
 * build, which clears the card and creates its contents anew; refresh repeats that with the kept
 * copy. The static text functions take the library and profile as arguments and hold no state, so
 * they also work without a card. What they say depends on the library as well as the profile.
 */
#include "ZorvaUI/Agents/AgentProfileSummary.hpp"

#include "ZorvaAgents/AgentModel/AgentProfile.hpp"
#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaDesign/Components/FlowLayout.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Agents/AgentApprovalSheet.hpp"
#include "ZorvaUI/Agents/AgentToolCatalog.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/ProviderLogo.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;
using design::ZorvaSpace;

design::ZorvaText *summaryText(const QString &text, const QFont &font, design::DynamicColor color,
                               QWidget *parent, int maxLines = 0) {
    auto *label = new design::ZorvaText(text, font, color, parent);
    label->setMaxLines(maxLines);
    return label;
}

} // namespace

// The card stays empty until the first setProfile.
AgentProfileSummary::AgentProfileSummary(const ModelLibrary &library, QWidget *parent)
    : design::ZorvaCard(defaultPadding, defaultRadius, std::nullopt, parent)
    , m_library(library) {
    content()->setAlignment(Qt::Alignment());
}

QString AgentProfileSummary::placeText(const ModelLibrary &library,
                                       const agents::AgentProfile &profile) {
    // The provider alone decides: a local one names this device, any other is named through the
    // library.
    if (core::isLocal(profile.model.provider)) {
        return QStringLiteral("On this ") + toQString(core::DeviceName::noun);
    }
    return toQString(providerName(library, profile.model));
}

std::optional<QString> AgentProfileSummary::toolWarning(const ModelLibrary &library,
                                                        const agents::AgentProfile &profile) {
    // Planning counts like a tool here: a profile with no allowed tools but planning on is still
    // checked against the model's capabilities.
    if (profile.allowedTools.empty() && !profile.planningEnabled) {
        return std::nullopt;
    }
    const auto described = info(library, profile.model);
    // A model the library cannot describe gets its own wording, since missing information is not
    // the same as missing tool support.
    if (!described) {
        return QStringLiteral(
            "This model's capabilities are not known, so tool support could not be checked.");
    }
    if (described->capabilities.count(core::Capability::tools) == 0) {
        return QStringLiteral(
            "This model does not declare tool support. It may ignore the tools or the provider "
            "may reject the request; pick a model with the Tools badge.");
    }
    return std::nullopt;
}

// Present exactly when the provider is not local, whether or not the profile has tools.
std::optional<QString> AgentProfileSummary::cloudNote(const ModelLibrary &library,
                                                      const agents::AgentProfile &profile) {
    if (core::isLocal(profile.model.provider)) {
        return std::nullopt;
    }
    return QStringLiteral("Cloud model: the goal and everything the tools return are sent to ") +
           toQString(providerName(library, profile.model)) + QLatin1Char('.');
}

// Defined here, where AgentProfile is a complete type, as the unique_ptr to it needs for deletion.
AgentProfileSummary::~AgentProfileSummary() = default;

void AgentProfileSummary::setProfile(const agents::AgentProfile &profile) {
    // Only the profile is compared. When the library has changed, for example by learning a
    // model's capabilities, the same profile changes nothing here and refresh is the call to use.
    if (m_shown && *m_shown == profile) {
        return;
    }
    m_shown = std::make_unique<agents::AgentProfile>(profile);
    build(profile);
}

void AgentProfileSummary::refresh() {
    // Does nothing before a profile has been set. Passing the kept copy by reference works because
    // build leaves m_shown alone.
    if (m_shown) {
        build(*m_shown);
    }
}

void AgentProfileSummary::build(const agents::AgentProfile &profile) {
    QVBoxLayout *column = content();
    while (QLayoutItem *item = column->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // deleteLater waits for the event loop, so the old widget is hidden at once to keep it
            // from showing among the new ones. Until it is gone it is still a child of the card,
            // and a lookup by object name can find the old widget as well as its replacement.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    column->setSpacing(design::pixels(ZorvaSpace::md));
    const auto described = info(m_library, profile.model);

    auto *modelRow = new QWidget(this);
    modelRow->setObjectName(QStringLiteral("agent-summary-model"));
    auto *row = new QHBoxLayout(modelRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(ZorvaSpace::md));
    // Without a library entry the logo gets no vendor and has only the model reference to go by.
    row->addWidget(new ProviderLogo(profile.model,
                                    described ? described->vendor : std::optional<std::string>(),
                                    38, modelRow));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(design::pixels(ZorvaSpace::xxs));
    // An unknown model is shown by its raw model ID, so the row is not left without a name.
    const QString name = toQString(described ? described->displayName : profile.model.modelID);
    const QString place = placeText(m_library, profile);
    texts->addWidget(
        summaryText(name, ZorvaFont::bodyEmphasis(), ZorvaColor::textPrimary, modelRow, 2));
    texts->addWidget(summaryText(place, ZorvaFont::caption(), ZorvaColor::textSecondary, modelRow));
    row->addLayout(texts, 1);
    // Joins both lines into one name for assistive technology, the model first and then its place.
    modelRow->setAccessibleName(name + QStringLiteral(", ") + place);
    column->addWidget(modelRow);

    // This is the exact opposite of the early return in toolWarning, so the "No tools" sentence
    // below does not appear together with a tool warning.
    if (!profile.allowedTools.empty() || profile.planningEnabled) {
        auto *badges = new QWidget(this);
        badges->setObjectName(QStringLiteral("agent-summary-tools"));
        auto *flow = new design::FlowLayout(6, badges);
        flow->setContentsMargins(0, 0, 0, 0);
        if (profile.planningEnabled) {
            flow->addWidget(new design::ZorvaBadge(QStringLiteral("Plan"),
                                                   QStringLiteral("list.bullet.clipboard"),
                                                   design::ZorvaBadge::Tone::accent, badges));
        }
        for (const std::string &tool : profile.allowedTools) {
            // A tool the catalogue does not know still gets a badge, in the neutral tone. For a
            // known one the tone comes from the approval sheet's riskBadge, so a risk has the same
            // tone in both places.
            const auto entry = AgentToolCatalog::info(tool);
            auto *badge = new design::ZorvaBadge(
                toQString(AgentToolCatalog::title(tool)),
                toQString(AgentToolCatalog::symbol(tool)),
                entry ? AgentApprovalSheet::riskBadge(entry->risk).tone
                      : design::ZorvaBadge::Tone::neutral,
                badges);
            // The object name is the tool's identifier, not the displayed title, so a badge can be
            // found whatever its wording.
            badge->setObjectName(toQString(tool));
            flow->addWidget(badge);
        }
        column->addWidget(badges);
    } else {
        column->addWidget(summaryText(
            QStringLiteral("No tools: this agent answers from the model alone."),
            ZorvaFont::footnote(), ZorvaColor::textSecondary, this));
    }

    // An absent warning adds no widget, so it leaves no gap in the column either.
    if (const auto warning = toolWarning(m_library, profile)) {
        auto *line = new QWidget(this);
        line->setObjectName(QStringLiteral("agent-summary-tool-warning"));
        auto *warningRow = new QHBoxLayout(line);
        warningRow->setContentsMargins(0, 0, 0, 0);
        warningRow->setSpacing(design::pixels(ZorvaSpace::s6));
        auto *symbol = new QLabel(line);
        // The pixmap is drawn for the colour scheme and pixel ratio of this moment and does not
        // follow later changes. Setting an equal profile returns early, so only refresh or a
        // different profile draws it again.
        symbol->setPixmap(design::ZorvaSymbols::pixmap(
            QStringLiteral("exclamationmark.triangle.fill"), 14,
            ZorvaColor::warning.resolve(design::ZorvaAppearance::of(this).colorScheme()),
            devicePixelRatioF()));
        // Aligned to the top so the symbol stays beside the first line when the warning wraps.
        warningRow->addWidget(symbol, 0, Qt::AlignTop);
        warningRow->addWidget(
            summaryText(*warning, ZorvaFont::footnote(), ZorvaColor::warning, line), 1);
        column->addWidget(line);
    }
    // Added last, so the note on where data goes closes the card; a local model has none.
    if (const auto note = cloudNote(m_library, profile)) {
        auto *cloud = summaryText(*note, ZorvaFont::caption(), ZorvaColor::textTertiary, this);
        cloud->setObjectName(QStringLiteral("agent-summary-cloud"));
        column->addWidget(cloud);
    }
}

} // namespace zorva::ui
