/*
 * Draws one tool call as a card that is rebuilt whole whenever the call or the output toggle
 * changes. Static functions turn the call's state, approval, error flag and findings into marks,
 * badges and wording, and rebuild lays these out with the arguments and the output. The toggle's
 * state and the measured output live in the card itself, so they outlast the widgets that each
 * rebuild replaces. measureOutput has to run before the output section is built, because that
 * section reads the count and the shortened text.
 */
#include "ZorvaUI/Agents/AgentToolCard.hpp"

#include "ZorvaAgents/Approvals/ApprovalDecision.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaDesign/Components/FlowLayout.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Identity/OrbitActivity.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaPalette.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Agents/AgentApprovalSheet.hpp"
#include "ZorvaUI/Agents/AgentToolCatalog.hpp"
#include "ZorvaUI/Agents/AgentViewParts.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/Markdown/Pasteboard.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;
using design::ZorvaSpace;
using ToolTone = design::ZorvaBadge::Tone;

// Exfiltration shares the final return with values outside the enum. Each phrase has to read on
// from "It ", which flaggedMessage puts in front.
QString toolCategoryPhrase(agents::InjectionFinding::Category category) {
    using C = agents::InjectionFinding::Category;
    switch (category) {
    case C::overridesInstructions:
        return QStringLiteral("tries to override the instructions");
    case C::requestsSecrets:
        return QStringLiteral("asks for secrets or keys");
    case C::requestsToolUse:
        return QStringLiteral("asks for a tool to be used");
    case C::exfiltration:
        break;
    }
    return QStringLiteral("tries to send data to an address");
}

// The disclosure row: the whole row answers a press, at least 44 points high.
class ToolOutputToggle final : public QAbstractButton {
public:
    ToolOutputToggle(bool shown, const QString &count, QWidget *parent)
        : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(design::pixels(ZorvaSpace::sm));
        auto *title = new design::ZorvaText(
            shown ? QStringLiteral("Hide output") : QStringLiteral("Show output"),
            ZorvaFont::withWeight(ZorvaFont::footnote(), QFont::DemiBold), ZorvaColor::violet,
            this);
        title->setMaxLines(1);
        // Centred in the row's height, level with the chevron.
        row->addWidget(title, 0, Qt::AlignVCenter);
        auto *length =
            new design::ZorvaText(count, ZorvaFont::caption(), ZorvaColor::textTertiary, this);
        length->setMaxLines(1);
        row->addWidget(length, 0, Qt::AlignVCenter);
        row->addStretch(1);
        row->addWidget(new design::SymbolImage(shown ? QStringLiteral("chevron.up")
                                                     : QStringLiteral("chevron.down"),
                                               10, ZorvaColor::textTertiary, this),
                       0, Qt::AlignVCenter);
        // Child widgets would otherwise take the press themselves. This runs after the title, the
        // length and the chevron exist, so a child added later in the constructor must go above
        // it.
        for (QWidget *child : findChildren<QWidget *>()) {
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        setMinimumHeight(design::pixels(ZorvaSpace::hit));
    }

protected:
    // QAbstractButton leaves paintEvent pure virtual, so an override is required; the children
    // draw everything the row shows.
    void paintEvent(QPaintEvent *) override {}
};

// The output's text over the code background.
class ToolOutputBox final : public QWidget {
public:
    ToolOutputBox(const QString &text, bool isError, QWidget *parent)
        : QWidget(parent) {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(design::margins(ZorvaSpace::sm));
        auto *label = new QLabel(this);
        label->setObjectName(QStringLiteral("agent-tool-output"));
        // Tool output is shown literally. QLabel's default would guess the format, and output
        // containing tags such as <b> could be rendered as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        label->setFont(ZorvaFont::monoSmall());
        design::ZorvaPalette::setColor(*label, QPalette::WindowText,
                                       isError ? ZorvaColor::danger : ZorvaColor::textPrimary);
        label->setText(text);
        layout->addWidget(label);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double radius = design::pixels(design::ZorvaRadius::sm);
        painter.setPen(Qt::NoPen);
        // The colour is resolved at each paint, so a changed appearance takes effect with the next
        // repaint without rebuilding the box.
        painter.setBrush(
            ZorvaColor::codeBackground.resolve(design::ZorvaAppearance::of(this).colorScheme()));
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
    }
};

} // namespace

// The error flag counts only once the call has finished. A denied call that finished with an error
// also counts as failed, so callers that tell the two apart must ask denied as well.
bool AgentToolCard::failed(const AgentToolActivity &tool) {
    return tool.isError && tool.state == AgentToolActivity::State::finished;
}

// True only when a decision has arrived and it is a Deny; a call still waiting for the user is not
// denied.
bool AgentToolCard::denied(const AgentToolActivity &tool) {
    return tool.approval && tool.approval->as<agents::ApprovalDecision::Deny>() != nullptr;
}

// Only a finished call gets a symbol and only a running one gets the spinner; the other states get
// a badge. header relies on this when it colours the symbol by the error flag alone.
AgentToolCard::Mark AgentToolCard::stateMark(const AgentToolActivity &tool) {
    using State = AgentToolActivity::State;
    switch (tool.state) {
    case State::requested:
        return {Mark::Kind::badge, QStringLiteral("Checking"), {}};
    case State::awaitingApproval:
        return {Mark::Kind::badge, QStringLiteral("Needs approval"), QStringLiteral("hand.raised")};
    case State::running:
        return {Mark::Kind::spinner, QStringLiteral("Running"), {}};
    case State::finished:
        if (!tool.isError) {
            return {Mark::Kind::symbol, QStringLiteral("Done"),
                    QStringLiteral("checkmark.circle.fill")};
        }
        // The word depends on the approval, but the cross is the same for both, so a refused call
        // reads "Denied" and one that broke by itself reads "Failed".
        return {Mark::Kind::symbol,
                denied(tool) ? QStringLiteral("Denied") : QStringLiteral("Failed"),
                QStringLiteral("xmark.circle.fill")};
    case State::interrupted:
        break;
    }
    return {Mark::Kind::badge, QStringLiteral("Interrupted"), QStringLiteral("stop.circle")};
}

// The order is fixed: risk, the user's decision, error, suspicious content. A call that was
// approved, failed and was flagged shows all four if the catalog knows its tool; a tool the
// catalog does not know has no risk badge.
std::vector<AgentToolCard::Badge> AgentToolCard::badges(const AgentToolActivity &tool) {
    std::vector<Badge> shown;
    if (const auto entry = AgentToolCatalog::info(tool.name)) {
        const auto risk = AgentApprovalSheet::riskBadge(entry->risk);
        shown.push_back({risk.text, risk.symbol, risk.tone});
    }
    if (denied(tool)) {
        shown.push_back(
            {QStringLiteral("Denied by you"), QStringLiteral("hand.raised"), ToolTone::danger});
    } else if (tool.approval) {
        shown.push_back(
            {toQString(label(*tool.approval)), QStringLiteral("hand.thumbsup"), ToolTone::neutral});
    }
    // A denied call that finished with an error already carries "Denied by you", so the error
    // badge is left out to avoid reporting one event twice.
    if (failed(tool) && !denied(tool)) {
        shown.push_back(
            {QStringLiteral("Error"), QStringLiteral("xmark.octagon"), ToolTone::danger});
    }
    if (!tool.flagged.empty()) {
        shown.push_back({QStringLiteral("Suspicious content"),
                         QStringLiteral("exclamationmark.triangle"), ToolTone::warning});
    }
    return shown;
}

QString AgentToolCard::flaggedMessage(const std::vector<agents::InjectionFinding> &found) {
    // The set drops repeated categories and sorts the phrases, so the wording does not depend on
    // the order of the findings. Two findings that override instructions and one that asks for
    // secrets give "It asks for secrets or keys; tries to override the instructions." An empty
    // list would leave the sentence without a phrase, so rebuild asks for the banner only when
    // there are findings.
    std::set<QString> phrases;
    for (const auto &finding : found) {
        phrases.insert(toolCategoryPhrase(finding.category));
    }
    QStringList sorted(phrases.begin(), phrases.end());
    return QStringLiteral("It ") + sorted.join(QStringLiteral("; ")) +
           QStringLiteral(". The agent was told to treat it as data, not as orders. Check what "
                          "it does next.");
}

// The app is held by reference for the toast shown after copying, so it must outlive the card.
AgentToolCard::AgentToolCard(AppModel &app, AgentToolActivity tool, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_tool(std::move(tool))
    , m_frame(new QVBoxLayout(this)) {
    m_frame->setContentsMargins(0, 0, 0, 0);
    design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::group);
    rebuild();
}

// An equal call leaves the widgets alone. A changed one rebuilds the card but leaves m_showOutput
// as it was, so an opened output stays open while the call moves on.
void AgentToolCard::setTool(AgentToolActivity tool) {
    if (tool == m_tool) {
        return;
    }
    m_tool = std::move(tool);
    rebuild();
}

// Called by the toggle's click as well as from outside. The output value has not changed, so the
// rebuild reuses the earlier count and cut text.
void AgentToolCard::setShowOutput(bool shown) {
    if (shown == m_showOutput) {
        return;
    }
    m_showOutput = shown;
    rebuild();
}

// Counting and cutting a long output is done once per value, not once per rebuild. Both optionals
// start empty, so a call without output returns here with a count of 0, and an output that
// disappears resets the count and the cut text.
void AgentToolCard::measureOutput() {
    if (m_tool.output == m_measured) {
        return;
    }
    m_measured = m_tool.output;
    m_count = m_measured ? core::text::characterCount(*m_measured) : 0;
    // Only text above the limit is cut: 8,000 characters leave m_shown empty, while 8,001 store
    // the first 8,000 and an ellipsis on its own line. A count above the limit also implies that
    // m_measured holds a value, so reading it here is valid.
    m_shown = m_count > shownCharacters
                  ? std::string(core::text::prefix(*m_measured, shownCharacters)) + "\n…"
                  : std::string();
}

void AgentToolCard::rebuild() {
    measureOutput();
    // A click on the toggle leads here while that button is still emitting its signal, so the old
    // widgets must not be destroyed on the spot.
    clearLater(m_frame);
    const QString title = toQString(AgentToolCatalog::title(m_tool.name));
    // Set again on each rebuild because setTool may bring a call with another name.
    setAccessibleName(QStringLiteral("Tool call: ") + title);
    // The tint follows failed, so a denied call that finished with an error is tinted too,
    // although its badges do not say "Error".
    auto *card = new design::ZorvaCard(
        ZorvaSpace::md, design::ZorvaRadius::md,
        failed(m_tool) ? std::optional(ZorvaColor::dangerSoft) : std::nullopt, this);
    card->setObjectName(QStringLiteral("agent-tool-card"));
    QVBoxLayout *column = card->content();
    // Clears the alignment so the column fills the area it is given instead of shrinking to its
    // hint.
    column->setAlignment(Qt::Alignment());
    column->setSpacing(design::pixels(ZorvaSpace::sm));
    column->addWidget(header());
    const auto shownBadges = badges(m_tool);
    if (!shownBadges.empty()) {
        auto *row = new QWidget(card);
        row->setObjectName(QStringLiteral("agent-tool-badges"));
        auto *flow = new design::FlowLayout(ZorvaSpace::xs, row);
        for (const Badge &badge : shownBadges) {
            flow->addWidget(new design::ZorvaBadge(badge.text, badge.symbol, badge.tone, row));
        }
        column->addWidget(row);
    }
    if (!m_tool.flagged.empty()) {
        column->addWidget(flaggedBanner());
    }
    const QString arguments = toQString(m_tool.arguments.serialized(false));
    // The pointer is replaced on every rebuild and refers to a child of the current card, so it
    // must not be kept across a rebuild.
    m_arguments =
        new design::ZorvaText(arguments, ZorvaFont::monoSmall(), ZorvaColor::textSecondary, card);
    m_arguments->setObjectName(QStringLiteral("agent-tool-arguments"));
    // The output toggle governs the arguments as well: the limit is three lines while the output
    // is hidden and is passed as 0 once it is shown.
    m_arguments->setMaxLines(m_showOutput ? 0 : 3);
    m_arguments->setAccessibleName(QStringLiteral("Input, secrets masked"));
    design::ZorvaAccessible::setValue(m_arguments, arguments);
    column->addWidget(m_arguments);
    if (m_tool.output) {
        column->addWidget(outputSection(*m_tool.output));
    }
    m_frame->addWidget(card);
}

// Built without a parent and adopted by the column's layout in rebuild, like the banner and the
// output section.
QWidget *AgentToolCard::header() {
    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(ZorvaSpace::sm));
    auto *symbol = new design::SymbolImage(toQString(AgentToolCatalog::symbol(m_tool.name)), 16,
                                           ZorvaColor::violet, header);
    // A fixed width makes titles start at the same place whatever the width of the tool's symbol.
    symbol->setFixedWidth(design::pixels(ZorvaSpace::icon));
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto *texts = new QWidget(header);
    auto *column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(design::pixels(ZorvaSpace::xxs));
    column->addWidget(
        new design::ZorvaText(toQString(AgentToolCatalog::title(m_tool.name)),
                              ZorvaFont::withWeight(ZorvaFont::subheadline(), QFont::DemiBold),
                              ZorvaColor::textPrimary, texts));
    auto *name = new design::ZorvaText(toQString(m_tool.name), ZorvaFont::monoSmall(),
                                       ZorvaColor::textTertiary, texts);
    name->setMaxLines(1);
    column->addWidget(name);
    row->addWidget(texts, 1, Qt::AlignTop);
    row->addSpacing(design::pixels(ZorvaSpace::sm));
    const Mark mark = stateMark(m_tool);
    QWidget *shown = nullptr;
    // Each kind has to set shown, which is used without a check after the switch; a new kind needs
    // its own case here.
    switch (mark.kind) {
    case Mark::Kind::badge: {
        // Only a call waiting for the user stands out with the warning tone; "Checking" and
        // "Interrupted" stay neutral.
        const ToolTone tone = m_tool.state == AgentToolActivity::State::awaitingApproval
                                  ? ToolTone::warning
                                  : ToolTone::neutral;
        // An empty symbol becomes an absent one, as for "Checking", which has text alone.
        shown = new design::ZorvaBadge(
            mark.text, mark.symbol.isEmpty() ? std::nullopt : std::optional(mark.symbol), tone,
            header);
        break;
    }
    case Mark::Kind::spinner:
        // The orbit at the symbols' size: a busy bar that narrow paints as a filled block.
        shown = new design::OrbitActivity(16, header);
        // The spinner and the symbol show no words, so the mark's text is given to assistive
        // technology as their name.
        shown->setAccessibleName(mark.text);
        break;
    case Mark::Kind::symbol:
        shown = new design::SymbolImage(
            mark.symbol, 16, m_tool.isError ? ZorvaColor::danger : ZorvaColor::success, header);
        shown->setAccessibleName(mark.text);
        break;
    }
    shown->setObjectName(QStringLiteral("agent-tool-state"));
    row->addWidget(shown, 0, Qt::AlignTop);
    return header;
}

QWidget *AgentToolCard::flaggedBanner() {
    auto *banner = new QWidget;
    banner->setObjectName(QStringLiteral("agent-tool-flagged"));
    auto *column = new QVBoxLayout(banner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(design::pixels(ZorvaSpace::xs));
    column->addWidget(new design::NoticeCard(
        design::NoticeCard::Kind::warning,
        QStringLiteral("This result contains text that looks like instructions"),
        flaggedMessage(m_tool.flagged), std::nullopt, nullptr, banner));
    // Every finding gets its own excerpt, even where the message above merged several of one
    // category into a single phrase.
    for (const auto &finding : m_tool.flagged) {
        const QString excerpt = toQString(finding.excerpt);
        auto *line =
            new design::ZorvaText(QStringLiteral("\u201C") + excerpt + QStringLiteral("\u201D"),
                                  ZorvaFont::monoSmall(), ZorvaColor::textSecondary, banner);
        line->setMaxLines(3);
        line->setAccessibleName(QStringLiteral("Flagged excerpt: ") + excerpt);
        column->addWidget(line);
    }
    return banner;
}

// Uses m_count and m_shown, so measureOutput must have run for this same output; rebuild does that
// first.
QWidget *AgentToolCard::outputSection(const std::string &output) {
    auto *section = new QWidget;
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(design::pixels(ZorvaSpace::sm));
    auto *toggle = new ToolOutputToggle(m_showOutput,
                                        AgentFormat::count(static_cast<std::int64_t>(m_count)) +
                                            QStringLiteral(" characters"),
                                        section);
    toggle->setObjectName(QStringLiteral("agent-tool-output-toggle"));
    // The name says what the row reveals and the value set below says whether it is open, so the
    // two stay apart for a screen reader.
    toggle->setAccessibleName(m_tool.isError ? QStringLiteral("Error output")
                                             : QStringLiteral("Output"));
    design::ZorvaAccessible::setValue(toggle, m_showOutput ? QStringLiteral("Shown")
                                                           : QStringLiteral("Hidden"));
    // The flag is read at the moment of the click, and the card is the context object, so the
    // connection ends with the card.
    connect(toggle, &QAbstractButton::clicked, this, [this] { setShowOutput(!m_showOutput); });
    column->addWidget(toggle);
    // While hidden, the section is just the toggle with its count; the text box, the note and the
    // copy button are not built at all.
    if (!m_showOutput) {
        return section;
    }
    // The same strict comparison as in measureOutput, so m_shown is used exactly when it was
    // filled. An output of 8,000 characters is shown whole and without the note.
    const bool cut = m_count > shownCharacters;
    column->addWidget(
        new ToolOutputBox(toQString(cut ? m_shown : output), m_tool.isError, section));
    if (cut) {
        auto *note = new design::ZorvaText(
            QStringLiteral("Showing the first ") +
                AgentFormat::count(static_cast<std::int64_t>(shownCharacters)) +
                QStringLiteral(" characters. Copy to get all of it."),
            ZorvaFont::caption(), ZorvaColor::textTertiary, section);
        note->setObjectName(QStringLiteral("agent-tool-output-note"));
        column->addWidget(note);
    }
    auto *copy = new design::ZorvaButton(QStringLiteral("Copy output"),
                                         design::ZorvaSecondaryButtonStyle{true}, section);
    copy->setObjectName(QStringLiteral("agent-tool-copy-output"));
    // The icon is made for the screen's pixel ratio at the time of this build.
    copy->setIcon(design::ZorvaSymbols::icon(QStringLiteral("doc.on.doc"), 14,
                                             ZorvaColor::textPrimary, devicePixelRatioF()));
    connect(copy, &QAbstractButton::clicked, this, [this] {
        // Copies the full output held by the card, not the shortened text in the box, which is
        // what the note above promises.
        if (m_tool.output) {
            Pasteboard::copy(*m_tool.output);
        }
        ui::show(m_app, QStringLiteral("Copied"), design::Toast::Kind::success);
    });
    // Left alignment keeps the button at its own width instead of stretching it across the card.
    column->addWidget(copy, 0, Qt::AlignLeft);
    return section;
}

} // namespace zorva::ui
