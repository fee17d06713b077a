/*
 * Draws the explorer page: a choice row, a picker sheet and a body that is built again on each
 * model or facts change. Picks and the opening and closing of the sheet go to the controller,
 * whose `changed` signal comes back to `render` or to the sheet. `render` asks the controller for
 * the kind of body and, for a described model, `page` stacks the sections, which are filled from
 * the content functions. Since the body is rebuilt, no pointer to a widget inside it may be kept
 * across a render.
 */
#include "ZorvaUI/Lab/ModelExplorer/ModelExplorerView.hpp"

#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaDesign/Components/FlowLayout.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/TextButton.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Lab/ModelExplorer/LabSections.hpp"
#include "ZorvaUI/Lab/ModelExplorer/ModelExplorerController.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Models/ModelPickerSheet.hpp"
#include "ZorvaUI/Shared/ModelChoiceRow.hpp"
#include "ZorvaUI/Shared/OpenWebLink.hpp"
#include "ZorvaUI/Shared/PageLayouts.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace zorva::ui {
namespace {

constexpr double explorerPickerWidth = 620;
constexpr double explorerPickerHeight = 680;

// `undeclared` leaves the switch for the last return, which also gives values outside the
// enumerators a colour. With no default label, compilers can warn here when a verdict is added.
design::DynamicColor verdictColor(ExplorerVerdict verdict) {
    switch (verdict) {
    case ExplorerVerdict::yes:
        return design::ZorvaColor::success;
    case ExplorerVerdict::no:
        return design::ZorvaColor::danger;
    case ExplorerVerdict::undeclared:
        break;
    }
    return design::ZorvaColor::warning;
}

// A symbol and a short caption in one colour, the caption trailing.
QWidget *markedCaption(const QString &symbol, const QString &text, design::DynamicColor color,
                       QWidget *parent) {
    // Both parts are created with `mark` as their parent, so only `mark` needs an owner; callers
    // pass null when `probeLine` will adopt it.
    auto *mark = new QWidget(parent);
    auto *line = new QHBoxLayout(mark);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(design::pixels(design::ZorvaSpace::xs));
    line->addWidget(new design::SymbolImage(symbol, design::ZorvaSpace::iconSmall, color, mark));
    auto *caption = new design::ZorvaText(text, design::ZorvaFont::caption(), color, mark);
    caption->setMaxLines(1);
    line->addWidget(caption);
    return mark;
}

// A row at least 44 high: leading part, a flexible gap of at least 8, the trailing part; read as
// one element by its name.
QWidget *probeLine(QWidget *leading, QWidget *trailing, const QString &spoken, QWidget *parent) {
    auto *row = new QWidget(parent);
    row->setMinimumHeight(design::pixels(design::ZorvaSpace::hit));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(design::pixels(design::ZorvaSpace::sm));
    // The parts may come in without a parent, as the capability and probe rows pass them; from
    // here on the row owns them.
    leading->setParent(row);
    trailing->setParent(row);
    // Stretch 1 against 0 gives the spare width to the leading part, which pushes the trailing one
    // to the right edge.
    line->addWidget(leading, 1, Qt::AlignVCenter);
    line->addWidget(trailing, 0, Qt::AlignRight | Qt::AlignVCenter);
    row->setAccessibleName(spoken);
    row->setFocusPolicy(Qt::NoFocus);
    return row;
}

} // namespace

// `render` uses `m_choice` and `m_body`, and the `changed` handler uses `m_picker`, so all three
// are created before that connection and the first render. The controller comes earlier still,
// from the initialiser list, since the lambdas below call it.
ModelExplorerView::ModelExplorerView(AppModel &app, QWidget *parent)
    : LabPage(QStringLiteral("Model explorer"), parent)
    , m_app(app)
    , m_controller(new ModelExplorerController(app, this)) {
    setObjectName(QStringLiteral("explorer-page"));
    auto *choiceCard = sectionCard(this);
    m_choice = new ModelChoiceRow(app.library(), std::nullopt,
                                  QStringLiteral("Choose a model to inspect"), choiceCard);
    m_choice->setObjectName(QStringLiteral("explorer-model"));
    choiceCard->addContent(m_choice);
    addSection(choiceCard);
    connect(m_choice, &QAbstractButton::clicked, this,
            [this] { m_controller->setShowPicker(true); });

    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("explorer-body"));
    m_body = ui::column(body, 0);
    addSection(body);

    // The sheet is made by a function, so the model it is given is read when the sheet is built,
    // not when the page is.
    m_picker = new ZorvaSheetPresentation(
        this,
        [this]() -> QWidget * {
            return new ModelPickerSheet(
                m_app, m_controller->state().model, QStringLiteral("Inspect a model"),
                [this](const core::ModelRef &ref) { m_controller->choose(ref); });
        },
        explorerPickerWidth, explorerPickerHeight);
    // A sheet closed by other means than the flag must reset it; otherwise `showPicker` would stay
    // true and the next click on the choice row would change nothing. Reporting a value the
    // controller already holds emits nothing, so the two connections do not loop.
    connect(m_picker, &ZorvaSheetPresentation::presentedChanged, this,
            [this](bool presented) { m_controller->setShowPicker(presented); });

    // The flags are tested apart because opening or closing the sheet needs no new body. A facts
    // change does need one, as the same model may have gained a price or lost its metadata.
    connect(m_controller, &ModelExplorerController::changed, this, [this](ExplorerChanges what) {
        if (what.testFlag(ExplorerChange::picker)) {
            m_picker->setPresented(m_controller->state().showPicker);
        }
        if (what.testFlag(ExplorerChange::model) || what.testFlag(ExplorerChange::facts)) {
            render();
        }
    });
    // Nothing has been emitted yet, so the first body is drawn by a direct call, with no model
    // chosen.
    render();
}

ModelExplorerView::~ModelExplorerView() {
    // Runs before the base class deletes the child objects: the members are still alive here, so a
    // picker callback that reaches `m_controller` finds it. Deleting a QObject also takes it out
    // of its parent's children, so it is not deleted twice.
    delete m_picker;
}

void ModelExplorerView::showEvent(QShowEvent *event) {
    LabPage::showEvent(event);
    // A default taken here emits `changed`, which runs `render` before the call returns. On later
    // showings a model already chosen is left as it is.
    m_controller->takeDefault();
}

void ModelExplorerView::render() {
    m_choice->setRef(m_controller->state().model);
    clear(m_body);
    QWidget *shown = nullptr;
    switch (m_controller->body()) {
    case ExplorerBody::page:
        // The description is a temporary that lives until `page` returns. The sections may read it
        // while they are built, but anything a later click needs must be copied, as the price link
        // does with its address. The dereference relies on `page` being reported only for a model
        // with a description.
        shown = page(*m_controller->info());
        break;
    case ExplorerBody::noMetadata:
        shown = new design::NoticeCard(
            design::NoticeCard::Kind::warning, QStringLiteral("No metadata for this model"),
            QStringLiteral("It is no longer in the list its provider returned. Refresh the "
                           "provider in Models."),
            std::nullopt, nullptr, this);
        shown->setObjectName(QStringLiteral("explorer-no-metadata"));
        break;
    case ExplorerBody::noModel: {
        auto *open = new design::ZorvaButton(QStringLiteral("Open Models"),
                                             design::ZorvaPrimaryButtonStyle{}, nullptr);
        open->setObjectName(QStringLiteral("explorer-open-models"));
        connect(open, &QAbstractButton::clicked, this, [this] { m_controller->openModels(); });
        shown = new design::EmptyStateView(
            QStringLiteral("square.stack.3d.up.slash"), QStringLiteral("No model yet"),
            QStringLiteral("Download an on-device model or add a provider key in Models, then "
                           "inspect it here."),
            open, this);
        shown->setObjectName(QStringLiteral("explorer-empty"));
        break;
    }
    case ExplorerBody::nothing:
        // Leaves the body empty; going on would pass a null `shown` to the layout.
        return;
    }
    m_body->addWidget(shown);
    // Qt does not at once show a child added to a parent that is already visible, as when a pick
    // redraws an open page.
    shown->show();
}

// The sections are created with the view or the container as parent; adding them to the layout
// moves them under `sections`, so deleting that one widget removes the whole page. The order of
// the calls is the order on screen.
QWidget *ModelExplorerView::page(const core::ModelInfo &model) {
    auto *sections = new QWidget(this);
    sections->setObjectName(QStringLiteral("explorer-sections"));
    QVBoxLayout *layout = ui::column(sections, design::pixels(design::ZorvaSpace::xl));
    layout->addWidget(identity(model));

    auto *limits = sectionCard(sections);
    addFacts(limits->content(), limitFacts(model), limits);
    layout->addWidget(titledSection(QStringLiteral("Limits"), std::nullopt, limits, sections));

    layout->addWidget(capabilitiesSection(model));
    layout->addWidget(compatibilitySection(model));
    layout->addWidget(parametersSection(model));
    layout->addWidget(pricingSection(model));
    if (auto card = m_controller->localCard()) {
        layout->addWidget(local(*card));
    }
    return sections;
}

QWidget *ModelExplorerView::identity(const core::ModelInfo &model) {
    auto *card = sectionCard(this);
    card->setObjectName(QStringLiteral("explorer-identity"));
    auto *badges = new QWidget(card);
    auto *line = new QHBoxLayout(badges);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(design::pixels(design::ZorvaSpace::sm));
    auto *source = badge(sourceBadge(model.source), badges);
    source->setObjectName(QStringLiteral("explorer-source-badge"));
    auto *usable = badge(availabilityBadge(m_controller->availability()), badges);
    usable->setObjectName(QStringLiteral("explorer-availability"));
    line->addWidget(source);
    line->addWidget(usable);
    line->addStretch();
    card->addContent(badges);
    card->content()->addSpacing(design::pixels(design::ZorvaSpace::sm));
    auto *sentence = selectableText(sourceDetail(model.source), design::ZorvaFont::caption(),
                                    design::ZorvaColor::textSecondary, card);
    sentence->setObjectName(QStringLiteral("explorer-source"));
    card->addContent(sentence);
    card->content()->addSpacing(design::pixels(design::ZorvaSpace::sm));
    addFacts(card->content(), identityFacts(model, m_controller->runsAt()), card);
    // A summary can be missing, or present but empty; both cases skip the spacing too, so no gap
    // is left at the end of the card.
    if (model.summary && !model.summary->empty()) {
        card->content()->addSpacing(design::pixels(design::ZorvaSpace::sm));
        auto *summary =
            selectableText(QString::fromStdString(*model.summary), design::ZorvaFont::footnote(),
                           design::ZorvaColor::textSecondary, card);
        summary->setObjectName(QStringLiteral("explorer-summary"));
        card->addContent(summary);
    }
    return titledSection(QStringLiteral("Identity"), std::nullopt, card, this);
}

QWidget *ModelExplorerView::capabilitiesSection(const core::ModelInfo &model) {
    auto *card = sectionCard(this);
    card->setObjectName(QStringLiteral("explorer-capabilities"));
    for (const CapabilityRow &row : capabilities(model)) {
        // Created without a parent, since the row that will hold it does not exist until
        // `probeLine` makes it.
        auto *leading = new QWidget;
        auto *line = new QHBoxLayout(leading);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(design::pixels(design::ZorvaSpace::sm));
        auto *symbol = new design::SymbolImage(
            row.symbol, design::ZorvaSpace::iconSmall,
            row.declared ? design::ZorvaColor::violet : design::ZorvaColor::textTertiary, leading);
        // The symbol is given the small size but a slot of the larger icon width, so the names
        // start at the same place whatever the symbol's own width.
        symbol->setFixedWidth(design::pixels(design::ZorvaSpace::icon));
        line->addWidget(symbol);
        auto *name = new design::ZorvaText(row.text, design::ZorvaFont::subheadline(),
                                           row.declared ? design::ZorvaColor::textPrimary
                                                        : design::ZorvaColor::textTertiary,
                                           leading);
        name->setMaxLines(1);
        line->addWidget(name, 1);
        // The state is given in words as well as in colour, and the same words end the spoken
        // name: a row with the text X that is not declared is read as "X, Not declared".
        const QString state =
            row.declared ? QStringLiteral("Declared") : QStringLiteral("Not declared");
        QWidget *mark = markedCaption(
            row.declared ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("minus.circle"),
            state, row.declared ? design::ZorvaColor::success : design::ZorvaColor::textTertiary,
            nullptr);
        card->addContent(probeLine(leading, mark, row.text + QStringLiteral(", ") + state, card));
    }
    if (auto note = capabilitiesNote(model)) {
        card->content()->addSpacing(design::pixels(design::ZorvaSpace::sm));
        card->addContent(
            wrappedText(*note, design::ZorvaFont::caption(), design::ZorvaColor::warning, card));
    }
    return titledSection(QStringLiteral("Capabilities"),
                         QString::fromStdString(model.source.label()), card, this);
}

QWidget *ModelExplorerView::compatibilitySection(const core::ModelInfo &model) {
    auto *card = sectionCard(this);
    for (const ProbeRow &row : compatibility(model)) {
        auto *label = new design::ZorvaText(row.label, design::ZorvaFont::subheadline(),
                                            design::ZorvaColor::textPrimary, nullptr);
        label->setMaxLines(1);
        // Kept in a variable because the visible caption and the spoken name must say the same.
        const QString verdict = verdictLabel(row.verdict);
        QWidget *mark =
            markedCaption(verdictSymbol(row.verdict), verdict, verdictColor(row.verdict), nullptr);
        QWidget *line = probeLine(label, mark, row.label + QStringLiteral(", ") + verdict, card);
        line->setObjectName(QStringLiteral("explorer-probe-row"));
        card->addContent(line);
    }
    card->content()->addSpacing(design::pixels(design::ZorvaSpace::sm));
    card->addContent(wrappedText(compatibilityNote(model), design::ZorvaFont::caption(),
                                 design::ZorvaColor::textTertiary, card));
    QWidget *section = titledSection(QStringLiteral("Compatibility check"),
                                     QStringLiteral("What a request may contain"), card, this);
    section->setObjectName(QStringLiteral("explorer-compatibility"));
    return section;
}

QWidget *ModelExplorerView::parametersSection(const core::ModelInfo &model) {
    const ParametersContent content = parameters(model);
    auto *card = sectionCard(this);
    card->setObjectName(QStringLiteral("explorer-parameters"));
    // The card shows either the sentence or the names with their footnote, never both.
    if (content.sentence) {
        card->addContent(wrappedText(*content.sentence, design::ZorvaFont::subheadline(),
                                     design::ZorvaColor::textSecondary, card));
    } else {
        auto *names = new QWidget(card);
        auto *flow = new design::FlowLayout(design::ZorvaSpace::xs, names);
        for (const QString &name : content.names) {
            flow->addWidget(badge({name, std::nullopt, design::ZorvaBadge::Tone::neutral}, names));
        }
        card->addContent(names);
        card->content()->addSpacing(design::pixels(design::ZorvaSpace::sm));
        // An absent footnote becomes an empty text here instead of a dereference of an empty
        // optional.
        card->addContent(wrappedText(content.footnote.value_or(QString()),
                                     design::ZorvaFont::micro(), design::ZorvaColor::textTertiary,
                                     card));
    }
    return titledSection(QStringLiteral("Supported parameters"), content.detail, card, this);
}

QWidget *ModelExplorerView::pricingSection(const core::ModelInfo &model) {
    const PricingContent content = pricing(model);
    auto *card = sectionCard(this);
    card->setObjectName(QStringLiteral("explorer-pricing"));
    // The sentence stands in for the rows, the link and the footnote together, so an on-device
    // model shows one text and no price source.
    if (content.sentence) {
        card->addContent(wrappedText(*content.sentence, design::ZorvaFont::subheadline(),
                                     design::ZorvaColor::textSecondary, card));
    } else {
        addFacts(card->content(), content.rows, card);
        if (content.link) {
            auto *link = new QWidget(card);
            link->setMinimumHeight(design::pixels(design::ZorvaSpace::hit));
            auto *line = new QHBoxLayout(link);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(design::pixels(design::ZorvaSpace::xs));
            auto *open = new design::TextButton(
                QStringLiteral("Price source"),
                design::ZorvaFont::withWeight(design::ZorvaFont::footnote(), QFont::DemiBold),
                design::ZorvaColor::violet, link);
            open->setObjectName(QStringLiteral("explorer-price-source"));
            // The button's text does not say where it leads, so assistive technology gets the
            // address as the description.
            open->setAccessibleDescription(content.link->toString());
            line->addWidget(open);
            line->addWidget(new design::SymbolImage(QStringLiteral("arrow.up.right.square"),
                                                    design::ZorvaSpace::iconSmall,
                                                    design::ZorvaColor::violet, link));
            line->addStretch();
            // The address is copied into the lambda, because `content` is gone once this method
            // returns, before any click can arrive.
            connect(open, &QAbstractButton::clicked, this,
                    [url = *content.link] { openWebLink(url); });
            card->addContent(link);
        }
        card->addContent(wrappedText(content.footnote.value_or(QString()),
                                     design::ZorvaFont::caption(), design::ZorvaColor::textTertiary,
                                     card));
    }
    return titledSection(QStringLiteral("Pricing"), content.detail, card, this);
}

QWidget *ModelExplorerView::local(const local::LocalModelCard &card) {
    auto *box = sectionCard(this);
    box->setObjectName(QStringLiteral("explorer-local"));
    // The size is looked up for this card at each build; a card that is not installed passes an
    // empty optional, and the section is shown all the same.
    addFacts(box->content(), localFacts(card, m_controller->bytesOnDisk(card)), box);
    box->content()->addSpacing(design::pixels(design::ZorvaSpace::sm));
    auto *fit = wrappedText(m_controller->fitExplanation(card), design::ZorvaFont::caption(),
                            design::ZorvaColor::textSecondary, box);
    fit->setObjectName(QStringLiteral("explorer-fit"));
    box->addContent(fit);
    return titledSection(QStringLiteral("On-device details"), std::nullopt, box, this);
}

} // namespace zorva::ui
