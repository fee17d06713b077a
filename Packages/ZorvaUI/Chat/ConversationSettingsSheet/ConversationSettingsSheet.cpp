/*
 * Shows one conversation's settings as a scrolling form and stores them only on Done. m_settings
 * is the working copy: load() fills it from the chat's record, showSettings() puts it into the
 * controls, their handlers write single fields back, and refresh() derives ranges, labels and
 * visibility from it and the chat's model. save() applies a snapshot of it to the record through
 * the chat controller. The project and preset lists arrive later and enter through showLists().
 * Exports run apart from this and open a share sheet for the written file.
 */
#include "ZorvaUI/Chat/ConversationSettingsSheet/ConversationSettingsSheet.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Domain/Capability.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/RawValue.hpp"
#include "ZorvaDesign/Components/FormSection.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ConversationSettingsSheet/ChoiceListModel.hpp"
#include "ZorvaUI/Chat/ConversationSettingsSheet/StepSlider.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/ShareSheet.hpp"
#include "ZorvaUI/Shared/SymbolIcon.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <utility>

namespace zorva::ui {
namespace {

using design::labelledRow;
using design::sliderGroup;
using design::toggle;
using design::ZorvaColor;
using design::ZorvaFont;
using design::ZorvaText;

// Passes the length along, since a string_view need not end in a null character.
QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

QString twoDecimals(double value) {
    return QString::fromStdString(fmt::format("{:.2f}", value));
}

// The sliders hold their whole numbers as double; the cast drops any fraction before formatting.
QString tokens(double value) {
    return formattedTokens(static_cast<std::int64_t>(value));
}

// Takes the sentence by value because replace() changes it in place. A sentence without the
// placeholder comes back as it was.
QString deviceSentence(QString sentence) {
    return sentence.replace(QStringLiteral("{device}"), text(core::DeviceName::noun));
}

// Returns the widget with its own type, so that creating, naming and storing it fit in one
// expression.
template <class W>
W *named(W *widget, const char *name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// A row with a picker: the title on the leading side, the menu trailing.
QWidget *pickerRow(const QString &title, QComboBox *&combo, const char *name, QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ZorvaText(title, ZorvaFont::body(), ZorvaColor::textPrimary, row), 1);
    combo = named(new QComboBox(row), name);
    combo->setAccessibleName(title);
    layout->addWidget(combo);
    return row;
}

// Adds one item per enum case, in the order of the cases table, with the raw value as item data.
// selectedCase() relies on that order, so these pickers must not be sorted or given extra items.
template <class Enum>
void fillCases(QComboBox *combo, QString (*label)(Enum)) {
    for (const auto &[value, raw] : core::EnumTraits<Enum>::cases) {
        combo->addItem(label(value), text(raw));
    }
}

// Finds the item by its raw value. A value missing from the picker gives index -1, which clears
// the selection.
template <class Enum>
void selectCase(QComboBox *combo, Enum value) {
    combo->setCurrentIndex(combo->findData(text(core::rawValue(value))));
}

// Uses the picker's index directly as an index into the cases table. An item must be selected: -1
// would turn into a huge unsigned index.
template <class Enum>
Enum selectedCase(const QComboBox *combo) {
    return core::EnumTraits<Enum>::cases[static_cast<std::size_t>(combo->currentIndex())].first;
}

const QString manualFooter = QStringLiteral(
    "Other modes pick a model for each message from the ones you can use, and show the reason "
    "under each answer.");
// Holds the {device} placeholder, so it has to pass through deviceSentence() before it is shown;
// the manual footer has none and is shown as it is.
const QString routedFooter = QStringLiteral(
    "The reason for each choice is shown under the answer. A message is never moved from a "
    "model on this {device} to a cloud model because of a failure.");

} // namespace

ConversationSettingsSheet::ConversationSettingsSheet(ChatController &chat, AppModel &app,
                                                     QWidget *parent)
    : QWidget(parent)
    , m_chat(chat)
    , m_app(app) {
    setObjectName(QStringLiteral("conversation-settings"));
    // Has to come first, because the two calls below use the widgets it creates. They show the
    // default values of m_settings; the conversation's own values come with load() when the sheet
    // is first shown.
    build();
    showSettings();
    refresh();
}

ConversationSettingsSheet::~ConversationSettingsSheet() = default;

bool ConversationSettingsSheet::acceptsTemperature() const {
    // The ui:: prefix is needed: inside the class the plain name finds this member, which takes no
    // arguments, and hides the free function.
    return ui::acceptsTemperature(info(m_chat.library(), m_chat.conversation().model));
}

std::int64_t ConversationSettingsSheet::modelWindow() const {
    return ui::modelWindow(info(m_chat.library(), m_chat.conversation().model),
                           m_chat.conversation().model);
}

ShareSheet *ConversationSettingsSheet::shareSheet() const {
    // Null while no share sheet is open, and also when the sheet's content is of another type.
    return m_shareSheet ? qobject_cast<ShareSheet *>(m_shareSheet->content()) : nullptr;
}

// Creates the fixed bar and the scrolling form below it. No stored value is read here; the
// controls get their contents from showSettings(), showLists() and refresh().
void ConversationSettingsSheet::build() {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *bar = new QWidget(this);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(design::margins(design::ZorvaSpace::lg, design::ZorvaSpace::md));
    auto *cancel = named(new QPushButton(tr("Cancel"), bar), "conversation-settings-cancel");
    // Inside a dialog a push button is an auto-default button, and Enter in another control could
    // press it. Turning this off leaves Cancel and Done to a deliberate press.
    cancel->setAutoDefault(false);
    // Nothing needs undoing: the edits live only in m_settings until save() writes them.
    connect(cancel, &QPushButton::clicked, this, [this] { window()->close(); });
    auto *title =
        new ZorvaText(tr("Conversation"), ZorvaFont::headline(), ZorvaColor::textPrimary, bar);
    title->setMaxLines(1);
    title->setAlignment(Qt::AlignCenter);
    auto *doneButton = named(new QPushButton(tr("Done"), bar), "conversation-settings-done");
    doneButton->setAutoDefault(false);
    connect(doneButton, &QPushButton::clicked, this, &ConversationSettingsSheet::done);
    barLayout->addWidget(cancel);
    barLayout->addWidget(title, 1);
    barLayout->addWidget(doneButton);
    outer->addWidget(bar);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("conversation-settings-form"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *form = new QWidget(scroll);
    auto *formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(design::margins(design::ZorvaSpace::xl, design::ZorvaSpace::sm,
                                                   design::ZorvaSpace::xl, design::ZorvaSpace::xl));
    // Between the form's sections, a step above the large gap; no token is 18.
    constexpr int formSectionSpacing = 18;
    formLayout->setSpacing(formSectionSpacing);
    // The order of this list is the order on screen. The sections are created as children of the
    // sheet and move to the form here.
    for (QWidget *part :
         {instructionsSection(), routingSection(), projectSection(), generationSection(),
          contextSection(), memorySection(), openRouterSection(), exportSection()}) {
        part->setParent(form);
        formLayout->addWidget(part);
    }
    formLayout->addStretch(1);
    // Called once the form has its layout and sections, as QScrollArea asks for the layout to be
    // in place before the widget is set.
    scroll->setWidget(form);
    outer->addWidget(scroll, 1);
}

QWidget *ConversationSettingsSheet::instructionsSection() {
    m_system = named(new QPlainTextEdit(this), "conversation-system");
    m_system->setMinimumHeight(110);
    m_system->setFont(ZorvaFont::callout());
    m_system->setAccessibleName(tr("System instructions"));
    // Tab would otherwise insert a tab character and keep keyboard users inside the field.
    m_system->setTabChangesFocus(true);
    connect(m_system, &QPlainTextEdit::textChanged, this,
            [this] { m_settings.system = m_system->toPlainText().toStdString(); });

    m_presetMenu = named(new QToolButton(this), "conversation-presets");
    m_presetMenu->setText(tr("Use a preset"));
    setSymbolIcon(*m_presetMenu, QStringLiteral("text.badge.plus"));
    m_presetMenu->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_presetMenu->setPopupMode(QToolButton::InstantPopup);
    m_presetMenu->setFocusPolicy(Qt::StrongFocus);
    auto *menu = new QMenu(m_presetMenu);
    m_presetMenu->setMenu(menu);
    // A long preset list is made into actions only when the menu opens.
    connect(menu, &QMenu::aboutToShow, this, &ConversationSettingsSheet::fillPresetMenu);
    // Replaces the whole text, not just the selection. m_settings needs no separate write, because
    // setPlainText() emits textChanged and the handler above stores the new text.
    connect(menu, &QMenu::triggered, this,
            [this](QAction *action) { m_system->setPlainText(action->data().toString()); });
    return design::formSection(
        tr("Instructions"), {m_system, m_presetMenu},
        design::footnoteText(tr("Sent to the model at the start of every turn in this chat."),
                             this),
        this);
}

QWidget *ConversationSettingsSheet::routingSection() {
    QWidget *row = pickerRow(tr("Model choice"), m_routingMode, "routing-mode", this);
    // Filled before the handler is connected: adding the first item makes it current, and the
    // handler would then call refresh() while many of its widgets do not exist yet. The enum is
    // spelled out because it cannot be deduced from a lambda.
    fillCases<core::RoutingMode>(m_routingMode,
                                 [](core::RoutingMode mode) { return text(core::title(mode)); });
    connect(m_routingMode, &QComboBox::currentIndexChanged, this, [this] {
        m_settings.routingMode = selectedCase<core::RoutingMode>(m_routingMode);
        refresh();
    });
    // Both notes start empty; refresh() sets their text to suit the chosen mode.
    m_routingSummary = named(design::footnoteText({}, this), "routing-mode-summary");
    m_routingFooter = named(design::footnoteText({}, this), "routing-footer");
    return design::formSection(tr("Routing"), {row, m_routingSummary}, m_routingFooter, this);
}

QWidget *ConversationSettingsSheet::projectSection() {
    QWidget *row = pickerRow(tr("Project"), m_project, "conversation-project", this);
    // The picker reads its rows from this model rather than from items of its own, so showLists()
    // can swap all projects at once. The picker owns the model.
    m_projectChoices = new ChoiceListModel(m_project);
    m_project->setModel(m_projectChoices);
    connect(m_project, &QComboBox::currentIndexChanged, this, [this] {
        // currentData() reads the user role, where the model keeps the project id. The "None" row
        // has an empty id and becomes no project.
        const QString id = m_project->currentData().toString();
        m_settings.projectID =
            id.isEmpty() ? std::nullopt : std::optional<std::string>(id.toStdString());
    });
    m_projectSection = design::formSection(
        {}, {row},
        design::footnoteText(
            tr("A project adds its instructions, its memories and its documents to this "
               "conversation."),
            this),
        this);
    m_projectSection->setObjectName(QStringLiteral("conversation-project-section"));
    return m_projectSection;
}

QWidget *ConversationSettingsSheet::generationSection() {
    m_useTemperature = toggle(tr("Set temperature"), "temperature-switch", this);
    m_temperature = named(new StepSlider(0, 2, 0.05, this), "temperature-slider");
    m_temperature->setAccessibleName(tr("Temperature"));
    // labelledRow() hands back the value label through its second argument; refresh() later writes
    // the current number into it. The other slider rows work the same way.
    m_temperatureRow =
        sliderGroup(labelledRow(tr("Temperature"), m_temperatureValue, "temperature-value", this),
                    m_temperature, this);
    // Stands in for the temperature switch and slider; refresh() shows either this note or the
    // switch, depending on the model.
    auto *noTemperature = new QWidget(this);
    {
        auto *layout = new QHBoxLayout(noTemperature);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new design::SymbolImage(QStringLiteral("info.circle"), 13,
                                                  ZorvaColor::textSecondary, noTemperature));
        layout->addWidget(
            design::footnoteText(tr("This model does not accept a temperature."), noTemperature),
            1);
    }
    m_noTemperature = named(noTemperature, "temperature-unsupported");

    m_useMaxTokens = toggle(tr("Limit answer length"), "max-tokens-switch", this);
    // The upper end is only a starting value. refresh() replaces it with answerLengthLimit() for
    // the current model.
    m_maxTokens = named(new StepSlider(64, 8192, 64, this), "max-tokens-slider");
    m_maxTokens->setAccessibleName(tr("Maximum output tokens"));
    m_maxTokensRow =
        sliderGroup(labelledRow(tr("Maximum output"), m_maxTokensValue, "max-tokens-value", this),
                    m_maxTokens, this);

    m_reasoningRow = pickerRow(tr("Reasoning effort"), m_reasoning, "reasoning-effort", this);
    fillCases<core::ReasoningEffort>(
        m_reasoning, [](core::ReasoningEffort effort) { return text(core::title(effort)); });

    m_sampling = named(new QWidget(this), "advanced-sampling");
    {
        auto *layout = new QVBoxLayout(m_sampling);
        layout->setContentsMargins(0, 0, 0, 0);
        m_samplingToggle = named(new QToolButton(m_sampling), "advanced-sampling-toggle");
        m_samplingToggle->setText(tr("Advanced sampling"));
        m_samplingToggle->setCheckable(true);
        m_samplingToggle->setArrowType(Qt::RightArrow);
        m_samplingToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_samplingToggle->setAutoRaise(true);
        m_samplingToggle->setFocusPolicy(Qt::StrongFocus);
        m_samplingBody = new QWidget(m_sampling);
        auto *body = new QVBoxLayout(m_samplingBody);
        body->setContentsMargins(design::margins(design::ZorvaSpace::md, 0, 0, 0));
        m_useTopK = toggle(tr("Limit to the top-k tokens"), "sampling-topk", m_samplingBody);
        m_topK = named(new StepSlider(1, 200, 1, m_samplingBody), "topk-slider");
        m_topK->setAccessibleName(tr("Top-k"));
        m_topKRow = sliderGroup(labelledRow(tr("Top-k"), m_topKValue, "topk-value", m_samplingBody),
                                m_topK, m_samplingBody);
        m_useRepetition = toggle(tr("Penalise repetition"), "sampling-repetition", m_samplingBody);
        // Starts just above 1.0 because ConversationSettings::from() reads a stored 1.0 as
        // switched off; a penalty chosen here is therefore still on when the sheet is opened
        // again.
        m_repetition = named(new StepSlider(1.01, 2.0, 0.01, m_samplingBody), "repetition-slider");
        m_repetition->setAccessibleName(tr("Repetition penalty"));
        m_repetitionRow = sliderGroup(
            labelledRow(tr("Penalty"), m_repetitionValue, "repetition-value", m_samplingBody),
            m_repetition, m_samplingBody);
        m_useSeed = toggle(tr("Fixed seed"), "sampling-seed", m_samplingBody);
        m_seed = named(new QSpinBox(m_samplingBody), "seed-stepper");
        m_seed->setRange(0, 9999);
        m_seed->setPrefix(tr("Seed "));
        m_seed->setAccessibleName(tr("Seed"));
        for (QWidget *widget : std::initializer_list<QWidget *>{
                 m_useTopK, m_topKRow, m_useRepetition, m_repetitionRow, m_useSeed, m_seed}) {
            body->addWidget(widget);
        }
        // Folded at first. The arrow button alone opens and closes this body, while refresh()
        // shows or hides the whole group by provider, so the two do not disturb each other.
        m_samplingBody->setVisible(false);
        layout->addWidget(m_samplingToggle);
        layout->addWidget(m_samplingBody);
        connect(m_samplingToggle, &QToolButton::toggled, this, [this](bool open) {
            m_samplingToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            m_samplingBody->setVisible(open);
        });
    }

    // Ties a check box to one bool of m_settings through a member pointer. The inner lambda copies
    // the pointer, since the parameter is gone by the time the signal fires. refresh() follows
    // because the row below the switch appears or disappears with it.
    const auto onToggle = [this](QCheckBox *box, bool ConversationSettings::*field) {
        connect(box, &QCheckBox::toggled, this, [this, field](bool on) {
            m_settings.*field = on;
            refresh();
        });
    };
    // The same for a slider and a number; here refresh() is what updates the value label beside
    // it.
    const auto onSlide = [this](StepSlider *slider, double ConversationSettings::*field) {
        connect(slider, &StepSlider::stepValueChanged, this, [this, field](double value) {
            m_settings.*field = value;
            refresh();
        });
    };
    onToggle(m_useTemperature, &ConversationSettings::useTemperature);
    onToggle(m_useMaxTokens, &ConversationSettings::useMaxTokens);
    onToggle(m_useTopK, &ConversationSettings::useTopK);
    onToggle(m_useRepetition, &ConversationSettings::useRepetition);
    onToggle(m_useSeed, &ConversationSettings::useSeed);
    onSlide(m_temperature, &ConversationSettings::temperature);
    onSlide(m_maxTokens, &ConversationSettings::maxTokens);
    onSlide(m_topK, &ConversationSettings::topK);
    onSlide(m_repetition, &ConversationSettings::repetition);
    // No refresh() for the reasoning effort or the seed, as nothing else on the form depends on
    // their values.
    connect(m_reasoning, &QComboBox::currentIndexChanged, this,
            [this] { m_settings.reasoning = selectedCase<core::ReasoningEffort>(m_reasoning); });
    connect(m_seed, &QSpinBox::valueChanged, this, [this](int value) { m_settings.seed = value; });

    return design::formSection(
        tr("Generation"),
        {m_useTemperature, m_temperatureRow, m_noTemperature, m_useMaxTokens, m_maxTokensRow,
         m_reasoningRow, m_sampling},
        design::footnoteText(tr("Unset values use the provider's defaults. Controls the model "
                                "does not support are hidden."),
                             this),
        this);
}

QWidget *ConversationSettingsSheet::contextSection() {
    auto *window = labelledRow(tr("Model window"), m_modelWindowValue, "model-window", this);
    m_useCap = toggle(tr("Cap the context"), "cap-switch", this);
    // The range is provisional: refresh() raises the upper end to the model's window. 2048 is also
    // the least that capLimit() returns, so the range never ends below its start.
    m_cap = named(new StepSlider(1024, 2048, 512, this), "cap-slider");
    m_cap->setAccessibleName(tr("Context budget in tokens"));
    m_capRow = sliderGroup(labelledRow(tr("Budget"), m_capValue, "cap-value", this), m_cap, this);
    QWidget *strategyRow =
        pickerRow(tr("When it is full"), m_strategy, "truncation-strategy", this);
    fillCases<core::TruncationStrategy>(
        m_strategy, [](core::TruncationStrategy strategy) { return text(core::title(strategy)); });
    m_summarize = toggle(tr("Summarise what no longer fits"), "summarize-older-turns", this);
    auto *inUse = labelledRow(tr("In use now"), m_inUse, "context-in-use", this);

    connect(m_useCap, &QCheckBox::toggled, this, [this](bool on) {
        m_settings.useCap = on;
        refresh();
    });
    connect(m_cap, &StepSlider::stepValueChanged, this, [this](double value) {
        m_settings.cap = value;
        refresh();
    });
    // Needs refresh(), because the summarising switch is hidden under the strict strategy.
    connect(m_strategy, &QComboBox::currentIndexChanged, this, [this] {
        m_settings.strategy = selectedCase<core::TruncationStrategy>(m_strategy);
        refresh();
    });
    connect(m_summarize, &QCheckBox::toggled, this, [this](bool on) { m_settings.summarize = on; });
    return design::formSection(
        tr("Context"), {window, m_useCap, m_capRow, strategyRow, m_summarize, inUse},
        design::footnoteText(
            tr("Token counts before sending are estimates. A lower budget costs less on "
               "cloud models and uses less memory on device. With summarising on, the "
               "turns that no longer fit are replaced by a summary written by this "
               "conversation's model; the chat says when that happens and lets you read "
               "it."),
            this),
        this);
}

QWidget *ConversationSettingsSheet::memorySection() {
    m_memory = toggle(tr("Use saved memories"), "conversation-memory", this);
    connect(m_memory, &QCheckBox::toggled, this, [this](bool on) { m_settings.memory = on; });
    return design::formSection(
        {}, {m_memory},
        design::footnoteText(tr("When on, the memories you saved in Lab are added to the "
                                "instructions of this chat."),
                             this),
        this);
}

// The section is built for every conversation, but refresh() shows it only for an OpenRouter
// model, the same condition under which ConversationSettings::applyTo() writes its two values.
QWidget *ConversationSettingsSheet::openRouterSection() {
    m_denyDataCollection =
        toggle(tr("Only providers that do not keep prompts"), "openrouter-deny-data", this);
    m_allowFallbacks = toggle(tr("Allow fallback providers"), "openrouter-fallbacks", this);
    connect(m_denyDataCollection, &QCheckBox::toggled, this,
            [this](bool on) { m_settings.denyDataCollection = on; });
    connect(m_allowFallbacks, &QCheckBox::toggled, this,
            [this](bool on) { m_settings.allowFallbacks = on; });
    m_openRouterSection = design::formSection(
        tr("OpenRouter routing"), {m_denyDataCollection, m_allowFallbacks},
        design::footnoteText(
            tr("OpenRouter forwards your prompt to an upstream provider. The first option "
               "asks it to use only providers whose policy is not to retain or train on "
               "prompts."),
            this),
        this);
    m_openRouterSection->setObjectName(QStringLiteral("openrouter-section"));
    return m_openRouterSection;
}

QWidget *ConversationSettingsSheet::exportSection() {
    auto *markdown = named(new QPushButton(tr("Export as Markdown"), this), "export-markdown");
    setSymbolIcon(*markdown, QStringLiteral("doc.plaintext"));
    auto *json = named(new QPushButton(tr("Export as JSON"), this), "export-json");
    setSymbolIcon(*json, QStringLiteral("curlybraces"));
    for (QPushButton *button : {markdown, json}) {
        button->setAutoDefault(false);
    }
    // Both exports go through the chat controller and do not call save(), so edits still pending
    // in m_settings are not handed to them.
    connect(markdown, &QPushButton::clicked, this,
            [this] { exportConversation(persistence::ExportFormat::markdown); });
    connect(json, &QPushButton::clicked, this,
            [this] { exportConversation(persistence::ExportFormat::json); });
    return design::formSection(tr("Export"), {markdown, json}, nullptr, this);
}

// Copies m_settings into the controls, the opposite direction to the handlers. The answer-length
// and budget sliders are missing here because refresh(), reached through showLists(), sets them
// once their ranges are known.
void ConversationSettingsSheet::showSettings() {
    const ConversationSettings &s = m_settings;
    // Held until the function returns. Without them each setter would run its handler, writing the
    // control's value back into m_settings and calling refresh() while the form is half filled.
    const QSignalBlocker blockers[] = {QSignalBlocker(m_system),
                                       QSignalBlocker(m_routingMode),
                                       QSignalBlocker(m_project),
                                       QSignalBlocker(m_useTemperature),
                                       QSignalBlocker(m_useMaxTokens),
                                       QSignalBlocker(m_reasoning),
                                       QSignalBlocker(m_useTopK),
                                       QSignalBlocker(m_useRepetition),
                                       QSignalBlocker(m_useSeed),
                                       QSignalBlocker(m_seed),
                                       QSignalBlocker(m_useCap),
                                       QSignalBlocker(m_strategy),
                                       QSignalBlocker(m_summarize),
                                       QSignalBlocker(m_memory),
                                       QSignalBlocker(m_denyDataCollection),
                                       QSignalBlocker(m_allowFallbacks)};
    m_system->setPlainText(QString::fromStdString(s.system));
    selectCase(m_routingMode, s.routingMode);
    m_useTemperature->setChecked(s.useTemperature);
    m_useMaxTokens->setChecked(s.useMaxTokens);
    selectCase(m_reasoning, s.reasoning);
    m_useTopK->setChecked(s.useTopK);
    m_useRepetition->setChecked(s.useRepetition);
    m_useSeed->setChecked(s.useSeed);
    // The box holds 0...9999 only. A stored seed of 123456 shows as 9999, but with signals blocked
    // m_settings keeps 123456, and saving without touching the box keeps it too.
    m_seed->setValue(static_cast<int>(std::clamp<std::int64_t>(s.seed, 0, 9999)));
    m_useCap->setChecked(s.useCap);
    selectCase(m_strategy, s.strategy);
    m_summarize->setChecked(s.summarize);
    m_memory->setChecked(s.memory);
    m_denyDataCollection->setChecked(s.denyDataCollection);
    m_allowFallbacks->setChecked(s.allowFallbacks);
    m_temperature->setStepValue(s.temperature);
    m_topK->setStepValue(s.topK);
    m_repetition->setStepValue(s.repetition);
    showLists();
}

// Puts the current project list into the picker and selects the conversation's project. Runs with
// empty lists at first and again when load() has received them.
void ConversationSettingsSheet::showLists() {
    // Marks the menu as out of date; fillPresetMenu() rebuilds it when it is next opened.
    m_presetMenuFilled = false;
    // Replacing the rows resets the picker's current index. Unblocked, that would run its handler
    // and overwrite m_settings.projectID before it is looked up below.
    const QSignalBlocker blocker(m_project);
    std::vector<ChoiceListModel::Choice> projects;
    projects.reserve(m_projects.size() + 1);
    // Kept at row 0, because the selection below falls back to index 0.
    projects.push_back({tr("None"), QString()});
    for (const persistence::ProjectSummary &summary : m_projects) {
        projects.push_back({QString::fromStdString(summary.project.name),
                            QString::fromStdString(summary.project.id)});
    }
    m_projectChoices->setChoices(std::move(projects));
    // findData() gives -1 when the project is not in the list, as before the lists arrive. The
    // picker then shows "None", while m_settings keeps the id, so a save still writes it.
    const int current = m_settings.projectID
                            ? m_project->findData(QString::fromStdString(*m_settings.projectID))
                            : 0;
    m_project->setCurrentIndex(std::max(current, 0));
    refresh();
}

void ConversationSettingsSheet::fillPresetMenu() {
    // Sets the flag and tests its old value in one step, so opening the menu again without new
    // lists costs nothing.
    if (std::exchange(m_presetMenuFilled, true)) {
        return;
    }
    QMenu *menu = m_presetMenu->menu();
    // Removes the actions of an earlier list, which would otherwise stay beside the new ones.
    menu->clear();
    for (const persistence::PresetRecord &preset : m_presets) {
        menu->addAction(QString::fromStdString(preset.name))
            ->setData(QString::fromStdString(preset.system));
    }
}

// Brings everything that depends on other values up to date: labels, slider ranges and which rows
// are shown. It may be called at any time after build(). Hiding a row does not change its value in
// m_settings.
void ConversationSettingsSheet::refresh() {
    const ConversationSettings &s = m_settings;
    const core::ModelRef &model = m_chat.conversation().model;
    // Looked up once and shared by the checks below. It is empty when the library does not know
    // the model, and the helpers then use their fallbacks.
    const std::optional<core::ModelInfo> described = info(m_chat.library(), model);
    const bool temperature = ui::acceptsTemperature(described);
    const std::int64_t window = ui::modelWindow(described, model);

    m_presetMenu->setVisible(!m_presets.empty());
    m_routingSummary->setText(deviceSentence(text(core::summary(s.routingMode))));
    m_routingFooter->setText(
        s.routingMode == core::RoutingMode::manual ? manualFooter : deviceSentence(routedFooter));
    // Hidden while there are no projects to choose from, which includes the time before the lists
    // arrive.
    m_projectSection->setVisible(!m_projects.empty());

    m_useTemperature->setVisible(temperature);
    // Needs both conditions: the switch may still be on from the record although the model takes
    // no temperature.
    m_temperatureRow->setVisible(temperature && s.useTemperature);
    m_noTemperature->setVisible(!temperature);
    m_temperatureValue->setText(twoDecimals(s.temperature));
    m_temperature->setAccessibleDescription(twoDecimals(s.temperature));

    // Range before value, so the value is placed on the scale of the current model. With no known
    // maximum the slider runs from 64 to 8192.
    m_maxTokens->setRange(64, static_cast<double>(answerLengthLimit(described)));
    m_maxTokens->setStepValue(s.maxTokens);
    m_maxTokensRow->setVisible(s.useMaxTokens);
    m_maxTokensValue->setText(tokens(s.maxTokens));

    // Shown only when the model is known and lists reasoning among its capabilities; an unknown
    // model counts as having none.
    m_reasoningRow->setVisible(described &&
                               described->capabilities.contains(core::Capability::reasoning));
    // Matches ConversationSettings::applyTo(), which writes top-k, penalty and seed only for this
    // provider.
    m_sampling->setVisible(model.provider == core::ProviderKind::mlx);
    m_topKRow->setVisible(s.useTopK);
    m_topKValue->setText(QString::number(static_cast<qint64>(s.topK)));
    m_topK->setAccessibleDescription(m_topKValue->text());
    m_repetitionRow->setVisible(s.useRepetition);
    m_repetitionValue->setText(twoDecimals(s.repetition));
    m_repetition->setAccessibleDescription(m_repetitionValue->text());
    m_seed->setVisible(s.useSeed);

    // Without a known context length the label names the assumed one, 4096 for a local model or
    // 32000 for a cloud one, so it is not taken for a fact about the model.
    m_modelWindowValue->setText(described && described->contextLength
                                    ? tokens(static_cast<double>(window))
                                    : tr("Unknown, assuming %1").arg(formattedInteger(window)));
    // Range before value here too. An assumed cloud window of 32000 gives a slider from 1024 to
    // 32000.
    m_cap->setRange(1024, static_cast<double>(capLimit(window)));
    m_cap->setStepValue(s.cap);
    m_capRow->setVisible(s.useCap);
    m_capValue->setText(tokens(s.cap));
    m_summarize->setVisible(s.strategy != core::TruncationStrategy::strict);
    // Describes the chat as it is now, not the edited budget: a fraction of 0.427 shows as 43.
    m_inUse->setText(
        QStringLiteral("≈ %1%").arg(QString::number(percent(m_chat.contextFraction()))));

    m_openRouterSection->setVisible(model.provider == core::ProviderKind::openRouter);
}

void ConversationSettingsSheet::showEvent(QShowEvent *event) {
    // Every showing reaches load(), but only the first one has an effect, so hiding and showing
    // the sheet again keeps the edits made so far.
    QWidget::showEvent(event);
    (void)load();
}

// Fills the form in two steps: the conversation's own values at once, the project and preset lists
// when they arrive. The returned future finishes after the second step.
QFuture<void> ConversationSettingsSheet::load() {
    // A later call returns a ready future without reading the record again, which would discard
    // the edits.
    if (std::exchange(m_loaded, true)) {
        return Completion<void>::ready();
    }
    // Every field at once, before the lists are awaited, so nothing edited meanwhile is
    // overwritten.
    m_settings = ConversationSettings::from(m_chat.conversation(), modelWindow());
    showSettings();

    // The callback keeps a copy that completes the same future as the one returned below.
    const Completion<void> finished;
    afterFinish(m_chat.settingsLists(), *this,
                [this, finished](ChatController::SettingsLists lists) {
                    m_presets = std::move(lists.presets);
                    m_projects = std::move(lists.projects);
                    // Not showSettings(): setting the instructions again would move the cursor and
                    // drop the undo history of someone already typing.
                    showLists();
                    finished.finish();
                });
    return finished.future();
}

// Writes the working copy to the stored record and yields whether that succeeded. It does not
// close the sheet; done() does that.
QFuture<bool> ConversationSettingsSheet::save() {
    // These three are taken by value before the update starts, so an edit or a change of model
    // made while it runs cannot mix into this save.
    const ConversationSettings settings = m_settings;
    const core::ProviderKind kind = m_chat.conversation().model.provider;
    const bool temperature = acceptsTemperature();
    const Completion<bool> finished;
    afterFinish(
        m_chat.update([settings, kind, temperature](persistence::ConversationRecord &record) {
            settings.applyTo(record, kind, temperature);
        }),
        *this, [this, finished](const std::optional<core::ZorvaError> &failure) {
            // A set value means the update failed. The user gets the message as a toast, and false
            // keeps the sheet open with its edits for another try.
            if (failure) {
                m_app.setToast(design::Toast(QString::fromStdString(failure->message()),
                                             design::Toast::Kind::error));
                finished.finish(false);
                return;
            }
            m_chat.setProject(std::nullopt);
            // Success is reported only after the reload has finished, so the sheet does not close
            // before that.
            m_chat.reload().then([finished] { finished.finish(true); });
        });
    return finished.future();
}

void ConversationSettingsSheet::done() {
    // Closes only after a successful save. The sheet stays open while the save runs, and after a
    // failed one.
    afterFinish(save(), *this, [this](bool stored) {
        if (stored) {
            window()->close();
        }
    });
}

void ConversationSettingsSheet::exportConversation(persistence::ExportFormat format) {
    // The callback takes the future itself rather than its value, so that an error from the export
    // can be caught here.
    afterFinish(m_chat.exportConversation(format), *this, [this](QFuture<ExportedFile> written) {
        try {
            // Rethrows an exception stored in the future. The catch turns any kind of it into a
            // ZorvaError, whose message goes into the toast.
            written.waitForFinished();
        } catch (...) {
            m_app.setToast(design::Toast(
                QString::fromStdString(core::ZorvaError::wrap(std::current_exception()).message()),
                design::Toast::Kind::error));
            return;
        }
        // A cancelled export can finish without an exception and without a result; reading
        // result() would then be invalid, so nothing is shown.
        if (written.resultCount() > 0) {
            setExportDocument(written.result());
        }
    });
}

// Makes the file the current export document and opens a share sheet for it. An empty value only
// closes the open sheet and clears the document.
void ConversationSettingsSheet::setExportDocument(std::optional<ExportedFile> file) {
    if (m_shareSheet) {
        // A later export replaces the shown one.
        m_shareSheet->close();
    }
    m_exportDocument = std::move(file);
    // Sent for clearing as well as for setting, and before the new share sheet exists, so a
    // listener must not expect shareSheet() to return it yet.
    Q_EMIT exportDocumentChanged();
    if (!m_exportDocument) {
        return;
    }
    // decodeName() turns the path's bytes into a QString with the platform's file name encoding,
    // so names outside ASCII survive on the way to the file URL.
    auto *share = new ShareSheet(
        {
            QVariant::fromValue(
                QUrl::fromLocalFile(QFile::decodeName(m_exportDocument->url().c_str()))),
        },
        nullptr);
    // A copy for the callback below, because m_exportDocument may hold another file, or none, when
    // the callback runs.
    const ExportedFile shown = *m_exportDocument;
    m_shareSheet = zorvaSheet(
        this, share,
        [this, shown] {
            // Clears the document only if it is still the one this sheet was opened for. If a
            // newer export has replaced it, the callback of the old sheet must not remove the new
            // document.
            if (m_exportDocument == shown) {
                m_exportDocument.reset();
                Q_EMIT exportDocumentChanged();
            }
        },
        ShareSheet::sheetWidth, share->sizeHint().height());
}

} // namespace zorva::ui
