/*
 * Builds and runs the form that prepares a model comparison: contenders, prompt, shared
 * parameters, blind mode, cost estimate and budget. What a run needs lives in the workspace's
 * draft; the widgets edit a copy and hand it back, and the workspace's change signal then leads to
 * render(), which brings the widgets in line with the draft. Budget text, open sections and the
 * starting flag are view state, so code that changes them has to redraw the matching section
 * itself. Static helpers turn a draft or a preflight into texts and decisions, and the widget
 * methods show the results. Running goes from runDecision(), with a confirmation where the budget
 * calls for one, to start().
 */
#include "ZorvaUI/Arena/ArenaSetupView.hpp"

#include "ZorvaCore/Budget/TokenEstimator.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaDesign/Components/Dialogs.hpp"
#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaDesign/Components/FlowLayout.hpp"
#include "ZorvaDesign/Components/IconButton.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/ZorvaBackdrop.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Identity/OrbitActivity.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Arena/ArenaController.hpp"
#include "ZorvaUI/Arena/ArenaWorkspace.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Models/ModelPickerSheet.hpp"
#include "ZorvaUI/Models/ModelRow.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/LabDivider.hpp"
#include "ZorvaUI/Shared/LabTextArea.hpp"
#include "ZorvaUI/Shared/PageLayouts.hpp"
#include "ZorvaUI/Shared/ParameterEditor.hpp"
#include "ZorvaUI/Shared/ProviderLogo.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"
#include "ZorvaUI/Shell/ZorvaViewHelpers.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <utility>

namespace zorva::ui {
namespace {

constexpr double setupStars = 0.5;

// A button whose look is its children: the whole rectangle is clickable, the focus shows as a
// ring.
class ArenaSetupButton final : public QAbstractButton {
public:
    // Strong focus accepts both Tab and a click, and the ring in paintEvent() depends on that
    // focus. The radius serves the ring alone, so it should match the corners of the content
    // inside.
    explicit ArenaSetupButton(double radius, QWidget *parent = nullptr)
        : QAbstractButton(parent)
        , m_radius(radius) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }

    // Lets clicks on the children reach the button.
    void settle() {
        // The search covers the children that exist at this moment, at any depth. Call it after
        // the content has been added; a child added later would catch clicks itself until settle()
        // runs again.
        for (auto *child : findChildren<QWidget *>()) {
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
    }

protected:
    void paintEvent(QPaintEvent *) override {
        // Without focus nothing is painted here: the children draw the whole look.
        if (!hasFocus()) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
        painter.setPen(QPen(design::ZorvaColor::accentFill.resolve(scheme), 2));
        // The pen is 2 wide and centred on its path, so insetting the rectangle by 1 puts the
        // stroke between 0 and 2 pixels from the edge. Without the inset its outer half would be
        // clipped.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), m_radius, m_radius);
    }

private:
    double m_radius;
};

// The budget field: one line on a sunken rounded rectangle, digits at the trailing edge.
class ArenaBudgetField final : public QLineEdit {
public:
    // The native frame is off because paintEvent() draws the background. The text margins keep the
    // digits clear of the rounded corners, and applyColors() comes last to make the line edit's
    // own base transparent over that background.
    explicit ArenaBudgetField(QWidget *parent)
        : QLineEdit(parent) {
        setFrame(false);
        setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        setFont(design::ZorvaFont::metricSmall());
        setFixedWidth(84);
        setMinimumHeight(design::pixels(design::ZorvaSpace::hit));
        const int inset = design::pixels(design::ZorvaSpace::sm);
        setTextMargins(inset, 0, inset, 0);
        applyColors();
    }

protected:
    // The inner scope ends the first painter before the base class opens its own on the same
    // widget, since Qt allows one active painter per device. The order matters too: the rounded
    // background goes down first, then text and cursor over it.
    void paintEvent(QPaintEvent *event) override {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()), design::ZorvaRadius::sm, design::ZorvaRadius::sm);
            painter.fillPath(shape, design::ZorvaColor::surfaceSunken.resolve(scheme));
        }
        QLineEdit::paintEvent(event);
    }
    // A palette change may come from a new colour scheme, so the colours are resolved again.
    // applyColors() sets the palette itself, which can bring control back here; its early return
    // ends that loop.
    void changeEvent(QEvent *event) override {
        QLineEdit::changeEvent(event);
        if (event->type() == QEvent::PaletteChange) {
            applyColors();
        }
    }

private:
    void applyColors() {
        const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
        QPalette colors = palette();
        const QColor text = design::ZorvaColor::textPrimary.resolve(scheme);
        // Leaves when base and text already hold the wanted colours. This stops the recursion
        // through changeEvent(): the first pass sets the palette, the second finds nothing to
        // change.
        if (colors.color(QPalette::Base) == Qt::transparent &&
            colors.color(QPalette::Text) == text) {
            return;
        }
        colors.setColor(QPalette::Base, Qt::transparent);
        colors.setColor(QPalette::Text, text);
        colors.setColor(QPalette::PlaceholderText,
                        design::ZorvaColor::textTertiary.resolve(scheme));
        setPalette(colors);
    }
};

// A card whose column fills it: its wrapped texts then get the height they need at the card's
// width, not at their natural one.
design::ZorvaCard *setupCard(double padding, std::optional<design::DynamicColor> tint,
                             QWidget *parent) {
    auto *card = new design::ZorvaCard(padding, design::ZorvaRadius::lg, std::move(tint), parent);
    card->content()->setAlignment(Qt::Alignment());
    return card;
}

design::ZorvaText *wrapped(const QString &text, const QFont &font, design::DynamicColor color,
                           QWidget *parent) {
    // The limit of 0 lines is what lets the text wrap, where the single-line labels of the form
    // ask for 1.
    auto *shown = new design::ZorvaText(text, font, std::move(color), parent);
    shown->setMaxLines(0);
    return shown;
}

// A symbol beside a wrapping text: the warning and status lines.
QWidget *symbolLine(const QString &symbol, const QString &text, const QFont &font,
                    const design::DynamicColor &color, QWidget *parent) {
    auto *line = new QWidget(parent);
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(design::ZorvaSpace::xs));
    auto *image = new design::SymbolImage(symbol, 12, color, line);
    // Aligned to the top, the symbol stays beside the first line when the text wraps to several.
    row->addWidget(image, 0, Qt::AlignTop);
    row->addWidget(wrapped(text, font, color, line), 1);
    // The line as a whole carries the text for assistive technology, since the symbol's meaning is
    // visual.
    line->setAccessibleName(text);
    return line;
}

// Falls back to the raw model ID when the preflight row has no library entry for the contender, so
// a row still has a name to show and to speak.
QString competitorName(const ArenaPreflight::Row &row) {
    return QString::fromStdString(row.info ? row.info->displayName : row.ref.modelID);
}

} // namespace

// ---- What the form shows ----

std::optional<double> ArenaSetupView::parseBudget(std::string_view text) {
    // Reads the whole text as one finite number or gives nothing. A comma counts as a decimal
    // separator, so "0,10" gives 0.1 and "1,000" gives 1, while "1,000.5" becomes "1.000.5" and is
    // refused. The sign is kept: "-5" gives -5, and enteredBudget() is what rejects it. The copy
    // has to outlive the view taken of it below.
    std::string dotted(text);
    std::replace(dotted.begin(), dotted.end(), ',', '.');
    std::string_view digits = dotted;
    // An explicit plus sign, as a standard parser reads it; from_chars takes only a minus.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        // After one plus sign is removed, "+-5" would be left as "-5" and parse as a negative
        // number, so a second sign is refused here.
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
            return std::nullopt;
        }
    }
    // Catches both an empty field and a lone "+", whose sign was just removed.
    if (digits.empty()) {
        return std::nullopt;
    }
    double value = 0;
    // The general format takes plain and exponent notation, so "1e-2" gives 0.01. from_chars
    // ignores the locale and skips no blanks, which is why the comma is replaced beforehand and a
    // leading space makes the text invalid.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                              std::chars_format::general);
    // Three separate refusals: no number or one out of range, such as "1e400"; characters left
    // over, such as "5 usd", where parsing stops after the 5; and "inf" or "nan", which from_chars
    // accepts as numbers.
    if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> ArenaSetupView::enteredBudget(bool budgetOn, const QString &text) {
    // An empty result stands for two cases, the budget being off and the text being unusable.
    // Callers that must tell them apart also look at the toggle, as renderCost() does by hiding
    // the budget row.
    if (!budgetOn) {
        return std::nullopt;
    }
    const auto value = parseBudget(text.toStdString());
    // Zero and negative amounts count as no budget, so "0" shows the same status as an unreadable
    // text.
    if (!value || !(*value > 0)) {
        return std::nullopt;
    }
    return value;
}

QString ArenaSetupView::budgetText(double budgetUSD) {
    // The format keeps six significant digits and drops trailing zeros: 0.10 becomes "0.1" and 5.0
    // becomes "5". A large amount such as 1000000 becomes "1e+06", which parseBudget() reads as
    // well.
    return QString::fromStdString(fmt::format("{:g}", budgetUSD));
}

std::optional<QString> ArenaSetupView::blocker(bool noSelectableModel, const ArenaDraft &draft) {
    // The checks run in the order the user has to solve them, and the first that fails gives the
    // one reason shown. With no model to choose, asking for two contenders or a prompt would lead
    // nowhere.
    if (noSelectableModel) {
        return QStringLiteral("Add a model in the Models tab first.");
    }
    if (draft.competitors.size() < 2) {
        return QStringLiteral("Choose at least two models.");
    }
    // A prompt made of blanks alone counts as empty, in line with preflight(), which estimates the
    // trimmed text.
    if (core::text::trimmed(draft.prompt).empty()) {
        return QStringLiteral("Write the prompt to send.");
    }
    return std::nullopt;
}

QString ArenaSetupView::costLine(const ArenaPreflight::Row &row) {
    using Basis = core::CostEstimate::Basis;
    // Tested before the price, so an on-device model shows this text whatever amount its estimate
    // holds.
    if (row.estimate.basis == Basis::onDevice) {
        return QStringLiteral("On device");
    }
    // The second test protects the dereference below: an estimate can name a basis and still carry
    // no amount.
    if (row.estimate.basis == Basis::unavailable || !row.estimate.amountUSD) {
        return QStringLiteral("Price unknown");
    }
    return QStringLiteral("≤ ") +
           QString::fromStdString(core::CostEstimate::format(*row.estimate.amountUSD));
}

QString ArenaSetupView::totalLine(const ArenaPreflight &preflight) {
    // With a priced contender the total shows the known part, and a trailing " +" says that at
    // least one unpriced contender comes on top. With none priced the result is "Unknown" if a
    // price is missing, and "$0" if neither count has a row.
    if (preflight.pricedCount() >= 1) {
        return QStringLiteral("≈ ") +
               QString::fromStdString(core::CostEstimate::format(preflight.knownUpperBoundUSD())) +
               (preflight.unknownCount() >= 1 ? QStringLiteral(" +") : QString());
    }
    return preflight.unknownCount() >= 1 ? QStringLiteral("Unknown") : QStringLiteral("$0");
}

bool ArenaSetupView::asksToConfirm(const ArenaPreflight &preflight, std::optional<double> budget) {
    // Without a budget there is no question. With one, the known bound must exceed it strictly, or
    // a price must be missing. For a budget of 0.10, a bound of 0.12 asks, a bound of 0.10 does
    // not, and a bound of 0.02 with one unpriced model asks again.
    return budget && (*budget < preflight.knownUpperBoundUSD() || preflight.unknownCount() >= 1);
}

QString ArenaSetupView::confirmTitle(const ArenaPreflight &preflight,
                                     std::optional<double> budget) {
    if (!budget) {
        return QStringLiteral("Run this comparison?");
    }
    // When the bound is above the budget and prices are missing as well, the overrun gives the
    // title; confirmMessage() then mentions both.
    return *budget < preflight.knownUpperBoundUSD()
               ? QStringLiteral("This run could exceed your budget")
               : QStringLiteral("Part of the cost is unknown");
}

QString ArenaSetupView::confirmMessage(const ArenaPreflight &preflight,
                                       std::optional<double> budget) {
    if (!budget) {
        return {};
    }
    std::string message = fmt::format("Estimated upper bound: {}. Your budget per run: {}.",
                                      core::CostEstimate::format(preflight.knownUpperBoundUSD()),
                                      core::CostEstimate::format(*budget));
    if (const auto unknown = preflight.unknownCount(); unknown >= 1) {
        // The placeholder takes the plural ending and the verb together: 1 gives "1 model has no
        // known price" and 2 gives "2 models have no known price".
        message += fmt::format(" {} model{} no known price and cannot be checked against the "
                               "budget.",
                               unknown, unknown == 1 ? " has" : "s have");
    }
    return QString::fromStdString(message);
}

ArenaSetupView::BudgetStatus ArenaSetupView::budgetStatus(const ArenaPreflight &preflight,
                                                          std::optional<double> budget) {
    if (!budget) {
        // An absent budget is reported as invalid even when the toggle is off. That stays unseen,
        // because renderCost() hides the row that holds the status text.
        return BudgetStatus::invalid;
    }
    if (preflight.rows.empty()) {
        return BudgetStatus::none;
    }
    // Only the known bound is compared, and an equal amount counts as within. Missing prices do
    // not change this status; asksToConfirm() takes them into account separately.
    return *budget < preflight.knownUpperBoundUSD() ? BudgetStatus::above : BudgetStatus::within;
}

// Works on its own copy and returns it, so the contenders and blind mode carry over while prompt,
// system text, template identity and parameters come from the template.
ArenaDraft ArenaSetupView::templated(ArenaDraft draft,
                                     const persistence::PromptTemplateRecord &record,
                                     const ArenaTemplateSheet::Rendered &rendered) {
    draft.prompt = rendered.user;
    draft.system = rendered.system;
    draft.templateID = record.id;
    draft.templateName = record.name;
    // The draft's output limit has to be read before the template's parameters replace the whole
    // set. The template's own limit wins, then the earlier one, then the default: a template
    // without a limit applied to a draft with 800 leaves 800. The result therefore has a limit in
    // each case, which the cost bound builds on.
    const auto limit = draft.parameters.maxOutputTokens;
    draft.parameters = record.parameters;
    if (!draft.parameters.maxOutputTokens) {
        draft.parameters.maxOutputTokens = limit.value_or(ArenaDraft::defaultMaxOutputTokens);
    }
    return draft;
}

QString ArenaSetupView::unknownPriceLine(std::int64_t count) {
    return QString::fromStdString(
        fmt::format("{} model{} no known price, so the real total can be higher than this figure.",
                    count, count == 1 ? " has" : "s have"));
}

QString ArenaSetupView::upperBoundNote(std::int64_t promptTokens) {
    return QStringLiteral("Upper bound = about ") + formattedInteger(promptTokens) +
           QStringLiteral(" prompt tokens (estimated from the text) plus each model's full output "
                          "limit, at the published prices. Real cost is usually lower and is shown "
                          "after the run from the tokens the provider reports.");
}

QString ArenaSetupView::fitWarning(std::int64_t promptTokens) {
    return QStringLiteral("The prompt is estimated at ") + formattedTokens(promptTokens) +
           QStringLiteral(" and may not fit this model's window.");
}

// ---- The form ----

ArenaSetupView::ArenaSetupView(AppModel &app, ArenaWorkspace &workspace, OnRun onRun,
                               OnOpenLive onOpenLive, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_workspace(workspace)
    , m_onRun(std::move(onRun))
    , m_onOpenLive(std::move(onOpenLive)) {
    setObjectName(QStringLiteral("arena-setup"));
    design::zorvaBackdrop(this, setupStars);
    // The widgets must exist before the connections and the first render() below, which use them
    // without checking for null. The click handlers made in build() read m_picker and m_templates
    // when clicked, so those two can follow.
    build();

    // The sheet's content comes from a callback that returns a new picker. The chosen model goes
    // to add(), which decides whether it may join.
    m_picker = new ZorvaSheetPresentation(this, [this]() -> QWidget * {
        return new ModelPickerSheet(m_app, std::nullopt, QStringLiteral("Add a competitor"),
                                    [this](const core::ModelRef &ref) { add(ref); });
    });
    // Keeps the view state in step with the sheet, whichever way it opens or closes.
    connect(m_picker, &ZorvaSheetPresentation::presentedChanged, this,
            [this](bool presented) { m_view.showPicker = presented; });
    m_templates = new ZorvaSheetPresentation(this, [this]() -> QWidget * {
        return new ArenaTemplateSheet(m_app, [this](const persistence::PromptTemplateRecord &record,
                                                    const ArenaTemplateSheet::Rendered &rendered) {
            useTemplate(record, rendered);
        });
    });
    connect(m_templates, &ZorvaSheetPresentation::presentedChanged, this,
            [this](bool presented) { m_view.showTemplates = presented; });

    // Listens to the comparison that is live now. Qt drops the connection when its controller is
    // destroyed, and a signal from an earlier controller does no more than redraw the card,
    // because renderLive() reads the current one from the workspace.
    const auto followLive = [this] {
        if (const auto &live = m_workspace.live()) {
            connect(live.get(), &ArenaController::changed, this, [this](ArenaChange what, int) {
                // The live card shows the title and whether the comparison is running, so the
                // remaining kinds of change are left out.
                if (what == ArenaChange::session || what == ArenaChange::lanes ||
                    what == ArenaChange::lane) {
                    renderLive();
                }
            });
        }
    };
    followLive();
    connect(&m_workspace, &ArenaWorkspace::changed, this,
            [this, followLive](ArenaWorkspaceChange what) {
                if (what == ArenaWorkspaceChange::draft) {
                    render();
                } else if (what == ArenaWorkspaceChange::live) {
                    // A new live comparison is another object with its own signals, so it has to
                    // be followed before the card is drawn from it.
                    followLive();
                    renderLive();
                }
            });
    const ModelLibrary *library = &m_app.library();
    // Changes in the library can add or remove selectable models, prices and availability, so each
    // of these signals redraws the form from a fresh preflight.
    for (const auto signal :
         {&ModelLibrary::providersChanged, &ModelLibrary::endpointsChanged,
          &ModelLibrary::endpointModelsChanged, &ModelLibrary::localModelsChanged}) {
        connect(library, signal, this, &ArenaSetupView::render);
    }
    // The signals report later changes only; this call fills the form from the draft it opens
    // with.
    render();
}

ArenaSetupView::~ArenaSetupView() = default;

ArenaPreflight ArenaSetupView::preflight() const {
    const ArenaDraft &draft = m_workspace.draft();
    // Computed anew on each call from the current draft and library, with nothing cached. The
    // prompt is trimmed first, as in renderPrompt(), so the token count in the section title and
    // the estimate rest on the same text.
    return ArenaPreflight::make(std::string(core::text::trimmed(draft.prompt)), draft.system,
                                draft.parameters, draft.competitors, m_app.library());
}

std::optional<QString> ArenaSetupView::blocker() const {
    // Joins the static rule to the present library and draft. renderRun() uses it to show the
    // reason and runDecision() to check once more before running.
    return blocker(selectable(m_app.library()).empty(), m_workspace.draft());
}

std::optional<double> ArenaSetupView::enteredBudget() const {
    return enteredBudget(m_view.budgetOn, m_view.budgetText);
}

// Creates the widgets once, from top to bottom, leaving most texts empty and conditional parts
// undecided; the render methods fill them in and choose what is visible. Here come the scroll area
// and the live card, then one helper per section.
void ArenaSetupView::build() {
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("arena-setup-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport, so long texts wrap there; the horizontal
    // scroll bar can then stay off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(design::margins(design::ZorvaSpace::lg));
    m_column->setSpacing(design::pixels(design::ZorvaSpace::xl));

    // The live card.
    auto *liveButton = new ArenaSetupButton(design::ZorvaRadius::lg, content);
    liveButton->setObjectName(QStringLiteral("arena-open-live"));
    liveButton->setAccessibleDescription(QStringLiteral("Opens the answers"));
    auto *liveLayout = ui::column(liveButton, design::pixels(0));
    auto *card = setupCard(design::ZorvaSpace::lg, design::ZorvaColor::accentSoft, liveButton);
    liveLayout->addWidget(card);
    auto *liveRow = new QWidget(card);
    liveRow->setMinimumHeight(design::pixels(design::ZorvaSpace::hit));
    auto *row = new QHBoxLayout(liveRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(design::ZorvaSpace::md));
    m_liveActivity = new design::OrbitActivity(26, liveRow);
    m_liveIcon = new design::SymbolImage(QStringLiteral("rectangle.split.2x1.fill"), 20,
                                         design::ZorvaColor::violet, liveRow);
    row->addWidget(m_liveActivity);
    row->addWidget(m_liveIcon);
    auto *liveTexts = new QVBoxLayout;
    liveTexts->setSpacing(design::pixels(design::ZorvaSpace::xxs));
    m_liveTitle = new design::ZorvaText(QString(), design::ZorvaFont::bodyEmphasis(),
                                        design::ZorvaColor::textPrimary, liveRow);
    m_liveSubtitle = new design::ZorvaText(QString(), design::ZorvaFont::footnote(),
                                           design::ZorvaColor::textSecondary, liveRow);
    m_liveSubtitle->setMaxLines(1);
    liveTexts->addWidget(m_liveTitle);
    liveTexts->addWidget(m_liveSubtitle);
    row->addLayout(liveTexts, 1);
    row->addSpacing(design::pixels(design::ZorvaSpace::sm));
    row->addWidget(new design::SymbolImage(QStringLiteral("chevron.right"), 12,
                                           design::ZorvaColor::textTertiary, liveRow));
    card->addContent(liveRow);
    // Called once the card and its row are complete, because settle() reaches just the children
    // present by then.
    liveButton->settle();
    connect(liveButton, &QAbstractButton::clicked, this, [this] {
        if (m_onOpenLive) {
            m_onOpenLive();
        }
    });
    // Both members point at the same widget: renderLive() shows or hides it as the card and names
    // it for assistive technology as the button.
    m_liveButton = liveButton;
    m_liveCard = liveButton;
    m_column->addWidget(liveButton);

    m_column->addWidget(buildCompetitors());
    m_column->addWidget(buildPrompt());
    m_column->addWidget(buildParameters());
    m_column->addWidget(buildCost());
    m_column->addWidget(buildRun());
    m_column->addStretch();
    // The content gets its layout before it is handed over, as QScrollArea requires; a layout
    // added later would leave the content invisible.
    scroll->setWidget(content);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
}

QWidget *ArenaSetupView::buildCompetitors() {
    auto *section = new QWidget;
    auto *column = ui::column(section, design::pixels(design::ZorvaSpace::md));
    // The count is a starting text. renderCompetitors() replaces it with the draft's size and
    // competitorLimit.
    m_competitorsTitle =
        new design::SectionTitle(QStringLiteral("Competitors"), QStringLiteral("0 of 4"), section);
    column->addWidget(m_competitorsTitle);

    auto *open =
        new design::ZorvaButton(QStringLiteral("Open Models"), design::ZorvaPrimaryButtonStyle{});
    open->setObjectName(QStringLiteral("arena-open-models"));
    connect(open, &QAbstractButton::clicked, this, [this] {
        if (m_app.tab() != AppTab::models) {
            m_app.setTab(AppTab::models);
        }
    });
    auto *noModel = setupCard(design::ZorvaSpace::lg, std::nullopt, section);
    noModel->setObjectName(QStringLiteral("arena-no-model"));
    noModel->addContent(new design::EmptyStateView(
        QStringLiteral("square.stack.3d.up.slash"), QStringLiteral("No model yet"),
        QStringLiteral(
            "Download an on-device model or add a provider key, then come back to compare them."),
        open));
    m_noModel = noModel;
    column->addWidget(noModel);

    auto *rowsCard = setupCard(0, std::nullopt, section);
    rowsCard->setObjectName(QStringLiteral("arena-competitors"));
    auto *rowsHolder = new QWidget(rowsCard);
    m_rows = ui::column(rowsHolder, design::pixels(0));
    // The add row is the last item of the rows' layout for good. renderCompetitors() inserts the
    // contenders before it by index, so anything placed ahead of it here would shift them.
    auto *addRow = new ArenaSetupButton(design::ZorvaRadius::lg, rowsHolder);
    addRow->setObjectName(QStringLiteral("arena-add-model"));
    addRow->setMinimumHeight(52);
    auto *addLayout = new QHBoxLayout(addRow);
    addLayout->setContentsMargins(design::margins(design::ZorvaSpace::lg, 0));
    addLayout->setSpacing(design::pixels(design::ZorvaSpace::md));
    addLayout->addWidget(new design::SymbolImage(QStringLiteral("plus.circle.fill"), 20,
                                                 design::ZorvaColor::violet, addRow));
    m_addText =
        new design::ZorvaText(QStringLiteral("Add a model"), design::ZorvaFont::bodyEmphasis(),
                              design::ZorvaColor::textPrimary, addRow);
    addLayout->addWidget(m_addText, 0, Qt::AlignVCenter);
    addLayout->addStretch();
    // The symbol and text are in place by now, so both let clicks through to the row.
    addRow->settle();
    connect(addRow, &QAbstractButton::clicked, this, [this] {
        endEditing();
        m_picker->setPresented(true);
    });
    m_addRow = addRow;
    m_rows->addWidget(addRow);
    rowsCard->addContent(rowsHolder);
    m_competitorsCard = rowsCard;
    column->addWidget(rowsCard);

    auto *notice = new design::NoticeCard(
        design::NoticeCard::Kind::info, QStringLiteral("One on-device model per run"),
        QStringLiteral("TEVK Zorva keeps a single on-device model in memory. Two would have to be "
                       "loaded and unloaded in turn, which would distort every timing. Compare the "
                       "on-device model with cloud models, or run it against another on-device "
                       "model in a second comparison."),
        QStringLiteral("Got it"),
        [this] {
            // The flag is cleared along with the widget, since the next renderCompetitors() takes
            // the visibility from the flag and would otherwise bring the notice back.
            m_view.localNotice = false;
            m_notice->setVisible(false);
        },
        section);
    notice->setObjectName(QStringLiteral("arena-local-notice"));
    notice->setVisible(false);
    m_notice = notice;
    column->addWidget(notice);
    auto *explained =
        wrapped(QStringLiteral("Every model receives the same prompt, the same "
                               "instructions and the same parameters. A parameter a "
                               "model cannot accept is dropped for that model only, "
                               "and listed under its name."),
                design::ZorvaFont::caption(), design::ZorvaColor::textTertiary, section);
    // renderCompetitors() finds this text by its object name under the notice's parent and uses
    // the result unchecked, so the name and the shared parent have to stay as they are.
    explained->setObjectName(QStringLiteral("arena-competitors-explained"));
    column->addWidget(explained);
    return section;
}

QWidget *ArenaSetupView::buildPrompt() {
    auto *section = new QWidget;
    auto *column = ui::column(section, design::pixels(design::ZorvaSpace::md));
    // The empty detail is filled later: renderPrompt() writes the token estimate into it.
    m_promptTitle = new design::SectionTitle(QStringLiteral("Prompt"), QString(), section);
    column->addWidget(m_promptTitle);
    auto *card = setupCard(design::ZorvaSpace::lg, std::nullopt, section);
    auto *inside = new QWidget(card);
    auto *stack = ui::column(inside, design::pixels(design::ZorvaSpace::md));
    m_badgeRow = new QWidget(inside);
    auto *badgeLayout = new QHBoxLayout(m_badgeRow);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    badgeLayout->setSpacing(design::pixels(design::ZorvaSpace::sm));
    badgeLayout->addStretch();
    stack->addWidget(m_badgeRow);

    m_prompt =
        new LabTextArea(QStringLiteral("Prompt"), QStringLiteral("What should every model answer?"),
                        120, false, inside);
    m_prompt->setObjectName(QStringLiteral("arena-prompt"));
    stack->addWidget(m_prompt);
    // This signal also fires when renderPrompt() puts text into the editor. In that case the text
    // already equals the draft and nothing is written, which keeps editor and draft from answering
    // each other in a loop.
    connect(m_prompt, &QPlainTextEdit::textChanged, this, [this] {
        auto text = m_prompt->toPlainText().toStdString();
        if (text != m_workspace.draft().prompt) {
            auto draft = m_workspace.draft();
            draft.prompt = std::move(text);
            writeDraft(std::move(draft));
        }
    });

    m_systemHeading = new design::ZorvaText(QStringLiteral("System instructions"),
                                            design::ZorvaFont::captionEmphasis(),
                                            design::ZorvaColor::textSecondary, inside);
    stack->addWidget(m_systemHeading);
    m_system = new LabTextArea(QStringLiteral("System instructions"),
                               QStringLiteral("Optional. Sent to every model before the prompt."),
                               72, false, inside);
    m_system->setObjectName(QStringLiteral("arena-system"));
    stack->addWidget(m_system);
    // Follows the same rule as the prompt editor: a text equal to the draft's is an echo of a
    // redraw and is not written back.
    connect(m_system, &QPlainTextEdit::textChanged, this, [this] {
        auto text = m_system->toPlainText().toStdString();
        if (text != m_workspace.draft().system) {
            auto draft = m_workspace.draft();
            draft.system = std::move(text);
            writeDraft(std::move(draft));
        }
    });

    auto *buttons = new QWidget(inside);
    auto *flow = new design::FlowLayout(design::ZorvaSpace::sm, buttons);
    const auto button = [&](const QString &text, const QString &name) {
        auto *made =
            new design::ZorvaButton(text, design::ZorvaSecondaryButtonStyle{true}, buttons);
        made->setObjectName(name);
        flow->addWidget(made);
        return made;
    };
    m_addSystem = button(QStringLiteral("System prompt"), QStringLiteral("arena-add-system"));
    connect(m_addSystem, &QAbstractButton::clicked, this, [this] {
        // Opening the editor leaves the draft alone, so no signal redraws the section and it is
        // done by hand. The focus follows once the editor is visible.
        m_view.showSystem = true;
        renderPrompt();
        m_system->setFocus();
    });
    m_loadTemplate =
        button(QStringLiteral("Load a template"), QStringLiteral("arena-load-template"));
    connect(m_loadTemplate, &QAbstractButton::clicked, this, [this] {
        endEditing();
        m_templates->setPresented(true);
    });
    m_clear = button(QStringLiteral("Clear"), QStringLiteral("arena-clear-prompt"));
    connect(m_clear, &QAbstractButton::clicked, this, &ArenaSetupView::clear);
    stack->addWidget(buttons);
    card->addContent(inside);
    column->addWidget(card);
    return section;
}

QWidget *ArenaSetupView::buildParameters() {
    auto *section = new QWidget;
    auto *column = ui::column(section, design::pixels(design::ZorvaSpace::md));
    column->addWidget(
        new design::SectionTitle(QStringLiteral("Shared parameters"), std::nullopt, section));
    auto *card = setupCard(design::ZorvaSpace::lg, std::nullopt, section);
    auto *inside = new QWidget(card);
    auto *stack = ui::column(inside, design::pixels(design::ZorvaSpace::md));
    // Starts from the draft's parameters, so the first render() finds both sides equal and has
    // nothing to set.
    m_parameters =
        new ParameterEditor(m_workspace.draft().parameters, false, maxOutputCeiling, inside);
    m_parameters->setObjectName(QStringLiteral("arena-parameters"));
    connect(m_parameters, &ParameterEditor::parametersChanged, this,
            [this](const core::GenerationParameters &parameters) {
                // The whole parameter set replaces the draft's, while the other fields are carried
                // over from the current draft.
                auto draft = m_workspace.draft();
                draft.parameters = parameters;
                writeDraft(std::move(draft));
            });
    stack->addWidget(m_parameters);
    stack->addWidget(new LabDivider(inside));
    m_blind = new QCheckBox(QStringLiteral("Blind mode"), inside);
    m_blind->setObjectName(QStringLiteral("arena-blind"));
    m_blind->setFont(design::ZorvaFont::subheadline());
    const QString blindText =
        QStringLiteral("Answers are shown as Model A, B, C… in shuffled order, without logos, "
                       "until you pick the one you prefer or tap Reveal.");
    m_blind->setAccessibleDescription(blindText);
    // toggled also fires when code changes the box, which is why render() blocks its signals while
    // setting it.
    connect(m_blind, &QCheckBox::toggled, this, [this](bool on) {
        auto draft = m_workspace.draft();
        draft.blind = on;
        writeDraft(std::move(draft));
    });
    stack->addWidget(m_blind);
    stack->addWidget(wrapped(blindText, design::ZorvaFont::caption(),
                             design::ZorvaColor::textSecondary, inside));
    card->addContent(inside);
    column->addWidget(card);
    return section;
}

QWidget *ArenaSetupView::buildCost() {
    auto *section = new QWidget;
    auto *column = ui::column(section, design::pixels(design::ZorvaSpace::md));
    column->addWidget(new design::SectionTitle(QStringLiteral("Cost guard"),
                                               QStringLiteral("Estimate"), section));
    auto *card = setupCard(design::ZorvaSpace::lg, std::nullopt, section);
    auto *inside = new QWidget(card);
    auto *stack = ui::column(inside, design::pixels(design::ZorvaSpace::md));
    m_costEmpty =
        wrapped(QStringLiteral("Add models to see what a run could cost at most."),
                design::ZorvaFont::subheadline(), design::ZorvaColor::textSecondary, inside);
    stack->addWidget(m_costEmpty);

    m_costFigures = new QWidget(inside);
    auto *figures = ui::column(m_costFigures, design::pixels(design::ZorvaSpace::md));
    // The contenders' lines go first, before the divider.
    m_costLines = figures;
    figures->addWidget(new LabDivider(m_costFigures));
    auto *total = new QWidget(m_costFigures);
    total->setObjectName(QStringLiteral("arena-cost-total"));
    auto *totalRow = new QHBoxLayout(total);
    totalRow->setContentsMargins(0, 0, 0, 0);
    totalRow->addWidget(new design::ZorvaText(QStringLiteral("Estimated upper bound"),
                                              design::ZorvaFont::bodyEmphasis(),
                                              design::ZorvaColor::textPrimary, total));
    totalRow->addStretch();
    totalRow->addSpacing(design::pixels(design::ZorvaSpace::sm));
    m_total = new design::ZorvaText(QString(), design::ZorvaFont::metric(),
                                    design::ZorvaColor::textPrimary, total);
    m_total->setMaxLines(1);
    m_total->setMinimumScale(0.7);
    m_total->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    totalRow->addWidget(m_total);
    figures->addWidget(total);
    auto *unknown = new QWidget(m_costFigures);
    auto *unknownRow = new QHBoxLayout(unknown);
    unknownRow->setContentsMargins(0, 0, 0, 0);
    unknownRow->setSpacing(design::pixels(design::ZorvaSpace::xs));
    unknownRow->addWidget(new design::SymbolImage(QStringLiteral("questionmark.circle"), 12,
                                                  design::ZorvaColor::warning, unknown),
                          0, Qt::AlignTop);
    m_unknown =
        wrapped(QString(), design::ZorvaFont::caption(), design::ZorvaColor::warning, unknown);
    unknownRow->addWidget(m_unknown, 1);
    figures->addWidget(unknown);
    m_note = wrapped(QString(), design::ZorvaFont::caption(), design::ZorvaColor::textTertiary,
                     m_costFigures);
    figures->addWidget(m_note);
    stack->addWidget(m_costFigures);

    m_budgetToggle = new QCheckBox(QStringLiteral("Per-run budget"), inside);
    m_budgetToggle->setObjectName(QStringLiteral("arena-budget-toggle"));
    m_budgetToggle->setFont(design::ZorvaFont::subheadline());
    m_budgetToggle->setMinimumHeight(design::pixels(design::ZorvaSpace::hit));
    // clicked reports the user's action but not setChecked(), so renderCost() can set the box from
    // the view state without a save following from it.
    connect(m_budgetToggle, &QCheckBox::clicked, this, [this](bool on) {
        m_view.budgetOn = on;
        budgetEdited();
    });
    stack->addWidget(m_budgetToggle);

    m_budgetRow = new QWidget(inside);
    auto *budget = ui::column(m_budgetRow, design::pixels(design::ZorvaSpace::md));
    auto *fieldRow = new QHBoxLayout;
    fieldRow->setSpacing(design::pixels(design::ZorvaSpace::sm));
    fieldRow->addWidget(new design::ZorvaText(QStringLiteral("Ask before spending more than"),
                                              design::ZorvaFont::subheadline(),
                                              design::ZorvaColor::textSecondary, m_budgetRow));
    fieldRow->addStretch();
    fieldRow->addSpacing(design::pixels(design::ZorvaSpace::sm));
    fieldRow->addWidget(new design::ZorvaText(QStringLiteral("$"), design::ZorvaFont::metricSmall(),
                                              design::ZorvaColor::textSecondary, m_budgetRow));
    m_budgetField = new ArenaBudgetField(m_budgetRow);
    m_budgetField->setObjectName(QStringLiteral("arena-budget-field"));
    m_budgetField->setPlaceholderText(QStringLiteral("0.10"));
    m_budgetField->setAccessibleName(QStringLiteral("Budget per run in US dollars"));
    // textEdited is silent when code calls setText(). A loaded budget can therefore be displayed
    // without passing through budgetEdited() as if the user had typed it.
    connect(m_budgetField, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_view.budgetText = text;
        budgetEdited();
    });
    fieldRow->addWidget(m_budgetField);
    budget->addLayout(fieldRow);
    m_budgetStatus =
        wrapped(QString(), design::ZorvaFont::caption(), design::ZorvaColor::warning, m_budgetRow);
    m_budgetStatus->setObjectName(QStringLiteral("arena-budget-status"));
    budget->addWidget(m_budgetStatus);
    stack->addWidget(m_budgetRow);
    card->addContent(inside);
    column->addWidget(card);
    return section;
}

QWidget *ArenaSetupView::buildRun() {
    auto *section = new QWidget;
    auto *column = ui::column(section, design::pixels(design::ZorvaSpace::sm));
    m_run = new design::ZorvaButton(QStringLiteral("Run comparison"),
                                    design::ZorvaPrimaryButtonStyle{}, section);
    m_run->setObjectName(QStringLiteral("arena-run"));
    connect(m_run, &QAbstractButton::clicked, this, &ArenaSetupView::runDecision);
    column->addWidget(m_run);
    // The desktop's key for a form's main action, from anywhere in the setup.
    auto *runKey = new QAction(QStringLiteral("Run comparison"), this);
    runKey->setObjectName(QStringLiteral("arena-run-key"));
    // Qt treats the main Return key and the keypad's Enter as two keys, so both get the
    // combination with Ctrl.
    runKey->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    runKey->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(runKey);
    connect(runKey, &QAction::triggered, this, [this] {
        // The shortcut does not pass through the button, so the disabled state has to be honoured
        // here.
        if (m_run->isEnabled()) {
            runDecision();
        }
    });
    m_blocker = wrapped(QString(), design::ZorvaFont::footnote(), design::ZorvaColor::textSecondary,
                        section);
    m_blocker->setObjectName(QStringLiteral("arena-run-blocker"));
    m_blocker->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    column->addWidget(m_blocker);
    return section;
}

void ArenaSetupView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The stored budget is asked for when the form appears rather than when it is built. Later
    // show events cost nothing once a load has finished.
    loadBudget();
}

void ArenaSetupView::render() {
    // One preflight serves both the contenders and the cost, so the two sections show figures from
    // the same moment.
    const ArenaPreflight now = preflight();
    renderLive();
    renderCompetitors(now);
    renderPrompt();
    renderCost(now);
    renderRun();
    // Setting the editor only on a difference leaves it undisturbed while the user is the one
    // changing it, since the draft then holds its values already.
    if (m_parameters->parameters() != m_workspace.draft().parameters) {
        m_parameters->setParameters(m_workspace.draft().parameters);
    }
    if (m_blind->isChecked() != m_workspace.draft().blind) {
        // The box reports through toggled, so without the blocker this update would write the
        // draft from within a redraw.
        const QSignalBlocker quiet(m_blind);
        m_blind->setChecked(m_workspace.draft().blind);
    }
}

void ArenaSetupView::renderLive() {
    const auto &live = m_workspace.live();
    // A live controller alone is not enough: the card needs a session, whose title is read below
    // after this test.
    const bool shown = live && live->state().session.has_value();
    m_liveCard->setVisible(shown);
    if (!shown) {
        return;
    }
    const bool running = live->isRunning();
    m_liveActivity->setVisible(running);
    m_liveIcon->setVisible(!running);
    m_liveTitle->setText(running ? QStringLiteral("Comparison in progress")
                                 : QStringLiteral("Latest comparison"));
    const auto &title = live->state().session->title;
    m_liveSubtitle->setText(title.empty() ? QStringLiteral("Open the answers")
                                          : QString::fromStdString(title));
    // Built from the two labels after they are set, so the spoken name follows what the card
    // shows, such as "Latest comparison, Open the answers" for an untitled session.
    m_liveButton->setAccessibleName(m_liveTitle->text() + QStringLiteral(", ") +
                                    m_liveSubtitle->text());
}

void ArenaSetupView::renderCompetitors(const ArenaPreflight &preflight) {
    const ArenaDraft &draft = m_workspace.draft();
    m_competitorsTitle->detailText()->setText(QString::number(draft.competitors.size()) +
                                              QStringLiteral(" of ") +
                                              QString::number(competitorLimit));
    const bool noModel = selectable(m_app.library()).empty();
    m_noModel->setVisible(noModel);
    m_competitorsCard->setVisible(!noModel);
    // The notice needs two conditions: a card to refer to, and the flag that add() raises and the
    // notice's own button clears.
    m_notice->setVisible(!noModel && m_view.localNotice);
    m_notice->parentWidget()
        ->findChild<QWidget *>(QStringLiteral("arena-competitors-explained"))
        ->setVisible(!noModel);

    // A draft may hold as many contenders as the limit or, if it came from elsewhere, more; either
    // way the add row is disabled.
    const bool full = draft.competitors.size() >= static_cast<std::size_t>(competitorLimit);
    m_addRow->setEnabled(!full);
    m_addText->setText(draft.competitors.empty() ? QStringLiteral("Add a model")
                                                 : QStringLiteral("Add another model"));
    m_addText->setOpacity(full ? 0.4 : 1.0);
    // The button paints nothing but a focus ring, so its disabled look has to be given to its text
    // and symbols one by one.
    for (auto *image : m_addRow->findChildren<design::SymbolImage *>()) {
        image->setColorOpacity(full ? 0.4 : 1.0);
    }
    m_addRow->setAccessibleName(m_addText->text());

    // The rows show the estimate only through the fit warning: typing rebuilds nothing else.
    std::vector<ArenaPreflight::Row> shown = preflight.rows;
    // Blanks the figures a row does not display before comparing. If typing takes a fitting prompt
    // from 120 to 121 tokens, both versions compare equal and the rows stay. For a contender whose
    // window is too small the count is kept, because fitWarning() prints it and the row has to be
    // redrawn.
    for (auto &row : shown) {
        row.estimate = {};
        row.outputCap = 0;
        if (row.fits) {
            row.inputTokens = 0;
        }
    }
    // The flag lets the first call through whatever the list holds; from then on an unchanged list
    // ends the method here.
    if (m_rowsDrawn && shown == m_rowsShown) {
        return;
    }
    m_rowsDrawn = true;
    m_rowsShown = shown;
    for (auto *widget : m_rowWidgets) {
        // Later: the row's own remove button may be what led here.
        m_rows->removeWidget(widget);
        widget->hide();
        widget->deleteLater();
    }
    m_rowWidgets.clear();
    int at = 0;
    // Draws from the untouched preflight rows; the blanked copy serves the comparison only.
    for (const auto &row : preflight.rows) {
        auto *line = new QWidget;
        line->setObjectName(QStringLiteral("arena-competitor"));
        auto *column = new QVBoxLayout(line);
        column->setContentsMargins(design::margins(design::ZorvaSpace::lg, design::ZorvaSpace::xs,
                                                   design::ZorvaSpace::xs, design::ZorvaSpace::xs));
        column->setSpacing(design::pixels(design::ZorvaSpace::xs));
        auto *top = new QHBoxLayout;
        top->setSpacing(design::pixels(design::ZorvaSpace::sm));
        // A contender missing from the library has no details for a full row, so its logo and raw
        // model ID stand in. It can still be removed.
        if (row.info) {
            top->addWidget(new ModelRow(*row.info, std::nullopt, false, false, true, line), 1);
        } else {
            top->addWidget(new ProviderLogo(row.ref, std::nullopt, 30, line));
            auto *name = new design::ZorvaText(QString::fromStdString(row.ref.modelID),
                                               design::ZorvaFont::bodyEmphasis(),
                                               design::ZorvaColor::textPrimary, line);
            name->setMaxLines(1);
            top->addWidget(name, 1, Qt::AlignVCenter);
        }
        auto *removeButton = new design::IconButton(QStringLiteral("minus.circle"),
                                                    QStringLiteral("Remove ") + competitorName(row),
                                                    design::ZorvaColor::textTertiary, false, line);
        removeButton->setObjectName(QStringLiteral("arena-remove-competitor"));
        // The reference is captured by value, because the preflight it comes from is gone by the
        // time the button is clicked.
        connect(removeButton, &QAbstractButton::clicked, this,
                [this, ref = row.ref] { remove(ref); });
        top->addWidget(removeButton);
        column->addLayout(top);
        if (row.unavailable) {
            column->addWidget(symbolLine(QStringLiteral("exclamationmark.triangle.fill"),
                                         QString::fromStdString(row.unavailable->message()),
                                         design::ZorvaFont::caption(), design::ZorvaColor::danger,
                                         line));
        }
        if (!row.fits) {
            auto *warning = symbolLine(QStringLiteral("exclamationmark.triangle.fill"),
                                       fitWarning(row.inputTokens), design::ZorvaFont::caption(),
                                       design::ZorvaColor::warning, line);
            warning->setObjectName(QStringLiteral("arena-fit-warning"));
            column->addWidget(warning);
        }
        if (!row.notes.empty()) {
            auto *notes = new QWidget(line);
            notes->setObjectName(QStringLiteral("arena-competitor-notes"));
            auto *noteColumn = new QVBoxLayout(notes);
            noteColumn->setContentsMargins(0, 0, 0, design::pixels(design::ZorvaSpace::xs));
            noteColumn->setSpacing(design::pixels(design::ZorvaSpace::xxs));
            // Collects what assistive technology reads for the whole block: the heading and the
            // notes joined by commas, without the bullets drawn on screen.
            QStringList spoken{QStringLiteral("Incompatible with this model")};
            noteColumn->addWidget(new design::ZorvaText(spoken.front(), design::ZorvaFont::micro(),
                                                        design::ZorvaColor::warning, notes));
            for (const auto &note : row.notes) {
                const QString text = QStringLiteral("• ") + QString::fromStdString(note);
                noteColumn->addWidget(wrapped(text, design::ZorvaFont::caption(),
                                              design::ZorvaColor::textSecondary, notes));
                spoken.push_back(QString::fromStdString(note));
            }
            notes->setAccessibleName(spoken.join(QStringLiteral(", ")));
            column->addWidget(notes);
        }
        // Each contender takes two places, its row and a divider. Two contenders fill indexes 0 to
        // 3 and push the add row to 4, so it stays last.
        m_rows->insertWidget(at++, line);
        m_rowWidgets.push_back(line);
        auto *divider = new LabDivider;
        m_rows->insertWidget(at++, divider);
        m_rowWidgets.push_back(divider);
        // A child added to a parent that is already visible needs an explicit show(). It comes
        // after the insertion, which gives the widget its parent; shown before that, it would open
        // as a window of its own.
        line->show();
        divider->show();
    }
}

void ArenaSetupView::renderPrompt() {
    const ArenaDraft &draft = m_workspace.draft();
    const auto trimmed = core::text::trimmed(draft.prompt);
    // The title shows an estimate of the trimmed prompt, or nothing when only blanks are left.
    m_promptTitle->detailText()->setText(
        trimmed.empty()
            ? QString()
            : QStringLiteral("≈ ") + formattedTokens(core::TokenEstimator::estimate(trimmed)));

    const QString badgeName =
        draft.templateName ? QString::fromStdString(*draft.templateName) : QString();
    auto *badge = m_badgeRow->findChild<design::ZorvaBadge *>();
    const QString badgeText = QStringLiteral("From template: ") + badgeName;
    // The badge is kept while its text still fits and made anew otherwise, so typing does not
    // rebuild it. Deleting is harmless when there is none, because delete accepts a null pointer.
    if (!draft.templateName) {
        delete badge;
    } else if (badge == nullptr || badge->text() != badgeText) {
        delete badge;
        auto *made = new design::ZorvaBadge(badgeText, QStringLiteral("doc.text"),
                                            design::ZorvaBadge::Tone::accent, m_badgeRow);
        made->setObjectName(QStringLiteral("arena-template-badge"));
        // Index 0 puts the badge before the stretch added in buildPrompt(), which keeps it at the
        // leading edge.
        static_cast<QHBoxLayout *>(m_badgeRow->layout())->insertWidget(0, made);
        made->show();
    }
    m_badgeRow->setVisible(draft.templateName.has_value());

    // Only a change made elsewhere (a template, Clear, a reuse) is written into the editors.
    const auto sync = [](LabTextArea *editor, const std::string &text) {
        const QString wanted = QString::fromStdString(text);
        // While the user types, draft and editor agree and the text is left alone. Setting it each
        // time would throw away the cursor position and the undo history.
        if (editor->toPlainText() != wanted) {
            editor->setPlainText(wanted);
        }
    };
    sync(m_prompt, draft.prompt);
    sync(m_system, draft.system);
    // Non-empty instructions show their editor whatever the flag says, so text that will be sent
    // to the models is not hidden from the user.
    const bool systemShown = m_view.showSystem || !draft.system.empty();
    m_systemHeading->setVisible(systemShown);
    m_system->setVisible(systemShown);
    m_addSystem->setVisible(!systemShown);
    m_clear->setVisible(!draft.prompt.empty() || !draft.system.empty());
}

void ArenaSetupView::renderCost(const ArenaPreflight &preflight) {
    // Without contenders the figures are hidden and left as they were. This also protects the use
    // of the first row further down, which needs at least one.
    const bool rows = !preflight.rows.empty();
    m_costEmpty->setVisible(!rows);
    m_costFigures->setVisible(rows);
    if (rows) {
        // The lines are reused and only their number is adjusted, since the costs can change with
        // each keystroke. A stored pair points at two labels of one line, so deleting their parent
        // removes both.
        while (m_costRows.size() > preflight.rows.size()) {
            m_costRows.back().first->parentWidget()->deleteLater();
            m_costRows.pop_back();
        }
        while (m_costRows.size() < preflight.rows.size()) {
            auto *line = new QWidget;
            line->setObjectName(QStringLiteral("arena-cost-line"));
            auto *row = new QHBoxLayout(line);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(design::pixels(design::ZorvaSpace::sm));
            auto *name = new design::ZorvaText(QString(), design::ZorvaFont::subheadline(),
                                               design::ZorvaColor::textPrimary, line);
            name->setMaxLines(1);
            row->addWidget(name, 1);
            row->addSpacing(design::pixels(design::ZorvaSpace::sm));
            auto *cost = new design::ZorvaText(QString(), design::ZorvaFont::metricSmall(),
                                               design::ZorvaColor::textPrimary, line);
            cost->setMaxLines(1);
            row->addWidget(cost);
            // Goes after the existing lines and before the divider: with two lines present the new
            // one gets index 2. The insertion also gives the line its parent, so show() has to
            // follow it.
            m_costLines->insertWidget(static_cast<int>(m_costRows.size()), line);
            line->show();
            m_costRows.emplace_back(name, cost);
        }
        for (std::size_t i = 0; i < preflight.rows.size(); ++i) {
            const auto &row = preflight.rows[i];
            // The pairs hold pointers, so this copy still refers to the labels on screen.
            auto [name, cost] = m_costRows[i];
            name->setText(competitorName(row));
            cost->setText(costLine(row));
            cost->setColor(row.estimate.basis == core::CostEstimate::Basis::unavailable
                               ? design::ZorvaColor::warning
                               : design::ZorvaColor::textPrimary);
            name->parentWidget()->setAccessibleName(name->text() + QStringLiteral(", ") +
                                                    cost->text());
        }
        m_total->setText(totalLine(preflight));
        m_total->parentWidget()->setAccessibleName(QStringLiteral("Estimated upper bound, ") +
                                                   m_total->text());
        const auto unknown = preflight.unknownCount();
        // The parent holds the symbol and the text, so hiding it takes both away.
        m_unknown->parentWidget()->setVisible(unknown >= 1);
        if (unknown >= 1) {
            m_unknown->setText(unknownPriceLine(unknown));
        }
        // The note gives a single prompt size for the whole run and takes it from the first
        // contender.
        m_note->setText(upperBoundNote(preflight.rows.front().inputTokens));
    }

    // The view state leads and the widgets follow. Comparing first keeps the cursor in place while
    // the user types, as the handler has stored the new text before this runs.
    if (m_budgetToggle->isChecked() != m_view.budgetOn) {
        m_budgetToggle->setChecked(m_view.budgetOn);
    }
    if (m_budgetField->text() != m_view.budgetText) {
        m_budgetField->setText(m_view.budgetText);
    }
    m_budgetRow->setVisible(m_view.budgetOn);
    // The status is worked out even with the budget off. It then comes out as invalid, but its
    // label lies in the row hidden just above.
    switch (budgetStatus(preflight, enteredBudget())) {
    case BudgetStatus::none:
        m_budgetStatus->setVisible(false);
        break;
    case BudgetStatus::above:
        m_budgetStatus->setVisible(true);
        m_budgetStatus->setText(
            QStringLiteral("The estimate is above your budget: you will be asked to confirm."));
        m_budgetStatus->setColor(design::ZorvaColor::warning);
        break;
    case BudgetStatus::within:
        m_budgetStatus->setVisible(true);
        m_budgetStatus->setText(QStringLiteral("The estimate is within your budget."));
        m_budgetStatus->setColor(design::ZorvaColor::success);
        break;
    case BudgetStatus::invalid:
        m_budgetStatus->setVisible(true);
        m_budgetStatus->setText(QStringLiteral("Enter an amount greater than zero."));
        m_budgetStatus->setColor(design::ZorvaColor::warning);
        break;
    }
}

void ArenaSetupView::renderRun() {
    const auto reason = blocker();
    // The button needs both a complete draft and no start under way. The reason text depends on
    // the draft alone, so it does not appear merely because a run is starting.
    m_run->setEnabled(!reason && !m_view.isStarting);
    m_run->setText(m_view.isStarting ? QStringLiteral("Starting…")
                                     : QStringLiteral("Run comparison"));
    m_blocker->setVisible(reason.has_value());
    m_blocker->setText(reason.value_or(QString()));
}

// The way edits made in this form reach the workspace. Nothing is redrawn here: that follows from
// the workspace's draft change, which the constructor ties to render().
void ArenaSetupView::writeDraft(ArenaDraft draft) {
    m_workspace.setDraft(std::move(draft));
}

void ArenaSetupView::endEditing() {
    zorvaEndEditing();
}

// Decides between running at once and asking first. The estimate and the budget are read now, at
// the moment of the decision, and the same two values give the dialog its title and message.
void ArenaSetupView::runDecision() {
    endEditing();
    // Checked again although the button is disabled in these cases, so the rule holds for each way
    // of getting here.
    if (blocker() || m_view.isStarting) {
        return;
    }
    const ArenaPreflight now = preflight();
    const auto budget = enteredBudget();
    if (!asksToConfirm(now, budget)) {
        start();
        return;
    }
    m_view.confirmRun = true;
    // The dialog does not hold up this method. Confirming calls start(), which has its own guard
    // against a second start; closing it in another way leaves the draft as it is.
    m_confirmation = design::confirmAction(
        this, confirmTitle(now, budget), confirmMessage(now, budget), QStringLiteral("Run anyway"),
        design::ConfirmKind::plain, [this] { start(); },
        design::ConfirmLook{.name = QStringLiteral("arena-run"), .warning = false});
    // finished comes for acceptance and rejection alike, so the flag is cleared in both cases.
    connect(m_confirmation, &QDialog::finished, this, [this] { m_view.confirmRun = false; });
}

void ArenaSetupView::start() {
    // Protects against a second run while the first is still being set up, for instance when a
    // confirmation is answered after another start.
    if (m_view.isStarting) {
        return;
    }
    // The flag is set before the callback is called, and the button redrawn, so that a run
    // requested from within the callback meets the guard above.
    m_view.isStarting = true;
    renderRun();
    // Without a callback a finished completion takes its place, so the code below resets the flag
    // the same way in both cases.
    QFuture<void> running = m_onRun ? m_onRun() : Completion<void>::ready();
    afterFinish(running, *this, [this](QFuture<void>) {
        m_view.isStarting = false;
        renderRun();
    });
}

void ArenaSetupView::add(const core::ModelRef &ref) {
    const ArenaDraft &draft = m_workspace.draft();
    // A repeated choice is answered first, even when the list is full, because it gets a message
    // of its own while the limit ends quietly.
    if (std::find(draft.competitors.begin(), draft.competitors.end(), ref) !=
        draft.competitors.end()) {
        m_app.setToast(design::Toast(QStringLiteral("That model is already in the comparison."),
                                     design::Toast::Kind::info));
        return;
    }
    if (draft.competitors.size() >= static_cast<std::size_t>(competitorLimit)) {
        return;
    }
    const auto isMLX = [](const core::ModelRef &model) {
        return model.provider == core::ProviderKind::mlx;
    };
    // At most one contender may run on the device. A second one leaves the draft unchanged and
    // raises the notice; the flag makes later redraws keep it. As the draft does not change, no
    // signal arrives and the notice is shown directly.
    if (isMLX(ref) && std::any_of(draft.competitors.begin(), draft.competitors.end(), isMLX)) {
        m_view.localNotice = true;
        m_notice->setVisible(true);
        return;
    }
    // The draft above is a reference into the workspace, so the addition is made to a copy and
    // handed over whole.
    auto changed = draft;
    changed.competitors.push_back(ref);
    writeDraft(std::move(changed));
}

void ArenaSetupView::remove(const core::ModelRef &ref) {
    auto draft = m_workspace.draft();
    // Erases every entry equal to the reference and does nothing if there is none.
    std::erase(draft.competitors, ref);
    writeDraft(std::move(draft));
}

void ArenaSetupView::clear() {
    // One local copy collects the changes, so each write also contains those before it.
    // Contenders, parameters and blind mode stay as they are.
    auto draft = m_workspace.draft();
    draft.prompt.clear();
    writeDraft(draft);
    draft.system.clear();
    writeDraft(draft);
    draft.templateID.reset();
    writeDraft(draft);
    draft.templateName.reset();
    writeDraft(draft);
    // The editor can close now because the system text is empty. The flag is view state changed
    // after the last write, so the section has to be redrawn by hand.
    m_view.showSystem = false;
    renderPrompt();
}

void ArenaSetupView::useTemplate(const persistence::PromptTemplateRecord &record,
                                 const ArenaTemplateSheet::Rendered &rendered) {
    // The new draft keeps the present contenders and takes its texts and parameters from the
    // template, as templated() combines them.
    writeDraft(templated(m_workspace.draft(), record, rendered));
    if (!rendered.system.empty()) {
        // The filled editor would be visible anyway. The flag keeps it open when the user later
        // deletes the last character, where it would otherwise vanish during editing.
        m_view.showSystem = true;
    }
    renderPrompt();
}

void ArenaSetupView::loadBudget() {
    if (m_view.budgetLoaded) {
        return;
    }
    afterFinish(m_workspace.loadBudget(), *this, [this](std::optional<double> stored) {
        // The form can be shown again before the first load has answered, which starts another.
        // The first answer is taken and later ones stop here, so they cannot replace what the user
        // has typed since.
        if (m_view.budgetLoaded) {
            return;
        }
        // Shown, not saved back: only the user's own changes are stored.
        if (stored && *stored > 0) {
            m_view.budgetText = budgetText(*stored);
            m_view.budgetOn = true;
        }
        // Set even when nothing was stored, since from here on saveBudget() may write.
        m_view.budgetLoaded = true;
        renderCost(preflight());
        renderRun();
    });
}

void ArenaSetupView::budgetEdited() {
    // The budget is not part of the draft, so no signal follows an edit. Only the cost section
    // depends on it, hence this single redraw.
    renderCost(preflight());
    saveBudget();
}

void ArenaSetupView::saveBudget() {
    // Until the stored value has been read, the form's budget is merely its starting state; saving
    // that could replace the user's stored amount.
    if (!m_view.budgetLoaded) {
        return;
    }
    // Passes an empty value when the budget is off or the text is no amount above zero, so a
    // half-typed entry such as "0." is handed over as no budget.
    m_workspace.saveBudget(enteredBudget());
}

} // namespace zorva::ui
