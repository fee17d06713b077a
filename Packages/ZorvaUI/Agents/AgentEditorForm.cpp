/*
 * Edits one agent profile as a long form. m_state holds the draft and the widgets mirror it: a
 * control's signal calls change, which edits m_state, and refresh then writes the state back to
 * the widgets. While refresh runs, m_refreshing makes change ignore the signals that this causes.
 * Sections are built once; the model, autonomy, host and time parts are rebuilt when their own
 * input differs. Saving and deleting finish later and may outlive the form, so their callbacks
 * hold the app and the screen. The owner calls attach to put Cancel and Save into the page stack.
 */
#include "ZorvaUI/Agents/AgentEditorForm.hpp"

#include "ZorvaAgents/ToolRuntime/ToolRisk.hpp"
#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaDesign/Components/Dialogs.hpp"
#include "ZorvaDesign/Components/FormSection.hpp"
#include "ZorvaDesign/Components/IconButton.hpp"
#include "ZorvaDesign/Components/SegmentedControl.hpp"
#include "ZorvaDesign/Components/Toast.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Agents/AgentApprovalSheet.hpp"
#include "ZorvaUI/Agents/AgentToolCatalog.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Models/ModelPickerSheet.hpp"
#include "ZorvaUI/Models/ProviderKeySheet/SheetForm.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/ContentButton.hpp"
#include "ZorvaUI/Shared/DiscardChanges.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/PageLayouts.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/ProviderLogo.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;
using design::ZorvaSpace;

constexpr double editorInstructionsHeight = 150;
constexpr double editorLogoSide = 34;
constexpr double editorToolSymbolWidth = 26;
constexpr double editorLineSymbol = 13;
// Both the smallest output limit and the step of its box, so the arrows move through multiples of
// it: 256, 512 and so on up to 16,384, which is 64 steps.
constexpr int editorOutputStep = 256;

QString editorDevice() {
    return toQString(core::DeviceName::noun);
}

// The results become parts of widget object names such as "agent-rule-readOnly", so changing a
// string here renames those widgets.
QString levelCaseName(agents::PermissionLevel level) {
    switch (level) {
    case agents::PermissionLevel::readOnly:
        return QStringLiteral("readOnly");
    case agents::PermissionLevel::sensitiveData:
        return QStringLiteral("sensitiveData");
    case agents::PermissionLevel::localModification:
        return QStringLiteral("localModification");
    case agents::PermissionLevel::externalNetwork:
        return QStringLiteral("externalNetwork");
    case agents::PermissionLevel::externalSideEffects:
        // Leaves the switch for the return below, which gives the function a result on every path.
        // With no default case, a compiler can still warn about a level added later.
        break;
    }
    return QStringLiteral("externalSideEffects");
}

// A symbol and a line of text in one colour: the form's messages and notes.
QWidget *editorSymbolLine(const QString &symbol, const QString &text, const QFont &font,
                          design::DynamicColor color, design::ZorvaText **label, QWidget *parent) {
    auto *line = new QWidget(parent);
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(ZorvaSpace::s6));
    row->addWidget(new design::SymbolImage(symbol, editorLineSymbol, color, line), 0, Qt::AlignTop);
    auto *words = new design::ZorvaText(text, font, color, line);
    row->addWidget(words, 1);
    // Optional output for a caller that changes the words later, as the host error does; others
    // pass null.
    if (label != nullptr) {
        *label = words;
    }
    // Set once from the first text. Whoever changes the label afterwards has to update this name
    // as well, as refresh does for the host error.
    line->setAccessibleName(text);
    return line;
}

// A stepper showing its value as a grouped count of tokens.
class EditorTokenStepper final : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    [[nodiscard]] QString textFromValue(int value) const override { return formattedTokens(value); }
    // Reverses the grouping by keeping only the digits: "4,096" becomes 4096. Text without a digit
    // gives 0, which the spin box raises to its minimum.
    [[nodiscard]] int valueFromText(const QString &text) const override {
        QString digits;
        for (const QChar c : text) {
            if (c.isDigit()) {
                digits.append(c);
            }
        }
        return digits.toInt();
    }
    // Accepts whatever is typed, since the separators would not pass as a plain number. The range
    // still holds, because the box clamps the parsed value when it sets it.
    [[nodiscard]] QValidator::State validate(QString &, int &) const override {
        return QValidator::Acceptable;
    }
};

// Call this before connecting valueChanged: a new box stands at 0, so a minimum of 1 moves its
// value and emits the signal. The accessible name comes from the prefix; with an empty prefix the
// caller must set one itself.
QSpinBox *editorStepper(QSpinBox *box, const QString &prefix, int minimum, int maximum,
                        const char *name) {
    box->setRange(minimum, maximum);
    box->setPrefix(prefix);
    box->setObjectName(QString::fromLatin1(name));
    box->setAccessibleName(prefix.trimmed());
    box->setFont(ZorvaFont::mono());
    return box;
}

// Moves the control into a new row and returns the row. To hide such a control with its title,
// hide the row, as refresh does for the token and cost limits.
QWidget *editorLabelled(const QString &title, QWidget *control, QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(design::pixels(ZorvaSpace::sm));
    layout->addWidget(new design::ZorvaText(title, ZorvaFont::body(), ZorvaColor::textPrimary, row),
                      1);
    // The control may arrive without a parent; from here on the row owns it.
    control->setParent(row);
    layout->addWidget(control);
    return row;
}

} // namespace

AgentEditorForm::AgentEditorForm(AgentsController &agents, agents::AgentProfile profile, bool isNew,
                                 AgentsScreen &path, QWidget *parent)
    : QWidget(parent)
    , m_agents(agents)
    , m_path(&path)
    , m_state(std::move(profile), isNew) {
    setObjectName(QStringLiteral("agent-editor-form"));
    // The stack shows the holder while the editor is on top; the form shows Cancel in it.
    m_leading = new QWidget(this);
    auto *leading = new QHBoxLayout(m_leading);
    leading->setContentsMargins(0, 0, 0, 0);
    m_cancel = sheetButton(QStringLiteral("Cancel"), {}, "agent-edit-cancel", m_leading);
    leading->addWidget(m_cancel);
    // Leaving goes through the discard question; the pop is handed over as the step to run
    // afterwards.
    connect(m_cancel.data(), &QAbstractButton::clicked, this,
            [this] { confirmDiscard([this] { pop(); }); });
    // Belongs to the form for now; attach passes it to the page stack together with the Cancel
    // holder.
    m_save = sheetButton(QStringLiteral("Save"), {}, "agent-save", this);
    connect(m_save.data(), &QAbstractButton::clicked, this, &AgentEditorForm::save);
    // The sheet is made by this function when it is presented, so it starts from the model the
    // draft has at that moment. A choice comes back through change like any other edit.
    m_picker = new ZorvaSheetPresentation(
        this,
        [this] {
            return new ModelPickerSheet(
                m_agents.app(), m_state.draft.model, QStringLiteral("Model for this agent"),
                [this](const core::ModelRef &ref) {
                    change([&ref](AgentEditorFormState &s) { s.draft.model = ref; });
                });
        },
        ZorvaSheet::defaultWidth, ZorvaSheet::defaultHeight);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("agent-editor-scroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    auto *sections = new QVBoxLayout(content);
    sections->setContentsMargins(design::margins(ZorvaSpace::lg));
    sections->setSpacing(design::pixels(ZorvaSpace::xl));
    sections->addWidget(identitySection());
    sections->addWidget(modelSection());
    sections->addWidget(planningSection());
    sections->addWidget(autonomySection());
    // Adds one section for each risk group of the catalogue. Each call also fills m_tools and
    // m_toolFooters, which refresh walks later.
    for (const auto &[risk, tools] : AgentToolCatalog::grouped()) {
        sections->addWidget(toolSection(risk, tools));
    }
    sections->addWidget(searchKeySection());
    sections->addWidget(hostsSection());
    sections->addWidget(delegationSection());
    sections->addWidget(budgetSection());
    // A new agent has not been stored, so there is nothing to delete.
    if (!m_state.isNew) {
        sections->addWidget(deleteSection());
    }
    sections->addStretch(1);
    m_scroll->setWidget(content);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);

    connect(&m_agents, &AgentsController::changed, this, [this](AgentsController::Changes changes) {
        // The saved search key is the one piece of controller state that refresh reads, so other
        // changes are ignored.
        if (changes.testFlag(AgentsController::Change::hasSearchKey)) {
            refresh();
        }
    });
    // Must follow the building of the sections: refresh writes to their widgets without checking
    // whether they exist.
    refresh();
}

AgentEditorForm::~AgentEditorForm() = default;

QWidget *AgentEditorForm::cancelButton() const noexcept {
    return m_cancel.data();
}

QWidget *AgentEditorForm::saveButton() const noexcept {
    return m_save.data();
}

// Refreshes again because the refresh in the constructor had no stack yet and so could not set
// whether the back button is hidden.
void AgentEditorForm::attach(PageStack &stack, QWidget *page) {
    m_stack = &stack;
    m_page = page;
    stack.setPageItems(page, m_leading.data(), m_save.data());
    refresh();
}

bool AgentEditorForm::showModelPicker() const {
    return m_picker->isPresented();
}

void AgentEditorForm::setShowModelPicker(bool show) {
    m_picker->setPresented(show);
}

ZorvaSheet *AgentEditorForm::modelPicker() const {
    return m_picker->sheet();
}

// The single way by which the controls alter m_state. The edit runs before this returns, which is
// why callers may capture locals by reference.
void AgentEditorForm::change(const std::function<void(AgentEditorFormState &)> &edit) {
    // refresh sets check boxes and spin boxes, and those emit the same signals as a user's action.
    // Without this guard each would call back in here, start another refresh and write widget
    // values over the draft.
    if (m_refreshing) {
        return;
    }
    edit(m_state);
    refresh();
}

// Name and instructions are put into their fields once, here. refresh does not write them back, so
// code that changes either in the draft later must update the field too.
QWidget *AgentEditorForm::identitySection() {
    auto *box = new QWidget;
    auto *column = ui::column(box, design::pixels(ZorvaSpace::xl));
    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("agent-name"));
    m_name->setPlaceholderText(QStringLiteral("Research assistant"));
    m_name->setAccessibleName(QStringLiteral("Agent name"));
    m_name->setText(toQString(m_state.draft.name));
    // textEdited reports typing but not setText, so filling the field in code does not count as an
    // edit.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString &text) {
        change([&text](AgentEditorFormState &s) { s.draft.name = text.toStdString(); });
    });
    column->addWidget(design::formSection(QStringLiteral("Name"), {m_name}, QString(), box));
    m_instructions = new QPlainTextEdit;
    m_instructions->setObjectName(QStringLiteral("agent-instructions"));
    m_instructions->setAccessibleName(QStringLiteral("Instructions"));
    // Tab goes on to the next field, as in every form.
    m_instructions->setTabChangesFocus(true);
    m_instructions->setFont(ZorvaFont::callout());
    m_instructions->setMinimumHeight(design::pixels(editorInstructionsHeight));
    m_instructions->setPlainText(toQString(m_state.draft.instructions));
    connect(m_instructions, &QPlainTextEdit::textChanged, this, [this] {
        const std::string text = m_instructions->toPlainText().toStdString();
        // QPlainTextEdit has no signal for user edits alone, and textChanged can also fire for
        // changes of format. Comparing with the draft leaves those out.
        if (text != m_state.draft.instructions) {
            change([&text](AgentEditorFormState &s) { s.draft.instructions = text; });
        }
    });
    column->addWidget(design::formSection(
        QStringLiteral("Instructions"), {m_instructions},
        QStringLiteral("Sent to the model at every step, before the rules the app adds about tools "
                       "and untrusted content. Leave empty for a general assistant."),
        box));
    return box;
}

// Returns an empty holder; refreshModel fills it during the refresh at the end of the constructor.
QWidget *AgentEditorForm::modelSection() {
    auto *holder = new QWidget;
    m_modelBox = ui::column(holder, 0);
    return holder;
}

// Builds the whole section again: the model button, an availability problem, a warning about tools
// and the footer on where data goes.
void AgentEditorForm::refreshModel() {
    const agents::AgentProfile &draft = m_state.draft;
    // The visible plan counts as tool use too, so a draft with planning on and no tool ticked
    // still gets the check of the model's tool support.
    const bool usesTools = !draft.allowedTools.empty() || draft.planningEnabled;
    // refresh runs for each typed character. Without this test the button would be replaced every
    // time, losing its focus and pressed state.
    if (m_modelShown && m_modelShown->first == draft.model && m_modelShown->second == usesTools) {
        return;
    }
    m_modelShown = std::pair{draft.model, usesTools};
    ui::clear(m_modelBox);
    const ModelLibrary &library = m_agents.app().library();
    // Empty for a model the library does not know. The title then falls back to the model ID and
    // the logo gets no vendor.
    const auto described = info(library, draft.model);
    const bool local = core::isLocal(draft.model.provider);

    auto *button = new ContentButton;
    button->setObjectName(QStringLiteral("agent-model"));
    button->setAccessibleDescription(QStringLiteral("Chooses another model"));
    auto *row = new QHBoxLayout(button);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(ZorvaSpace::md));
    row->addWidget(new ProviderLogo(draft.model, described ? described->vendor : std::nullopt,
                                    editorLogoSide, button));
    auto *texts = new QWidget(button);
    auto *lines = ui::column(texts, design::pixels(ZorvaSpace::xxs));
    const QString title = toQString(described ? described->displayName : draft.model.modelID);
    auto *titleText =
        new design::ZorvaText(title, ZorvaFont::bodyEmphasis(), ZorvaColor::textPrimary, texts);
    titleText->setMaxLines(1);
    titleText->setObjectName(QStringLiteral("agent-model-title"));
    lines->addWidget(titleText);
    QString where;
    if (local) {
        where = QStringLiteral("On this ") + editorDevice();
    } else {
        where = toQString(providerName(library, draft.model));
    }
    auto *whereText =
        new design::ZorvaText(where, ZorvaFont::caption(), ZorvaColor::textSecondary, texts);
    whereText->setMaxLines(1);
    whereText->setObjectName(QStringLiteral("agent-model-where"));
    lines->addWidget(whereText);
    row->addWidget(texts, 1);
    row->addSpacing(design::pixels(ZorvaSpace::sm));
    auto *changeText = new design::ZorvaText(
        QStringLiteral("Change"), ZorvaFont::withWeight(ZorvaFont::subheadline(), QFont::DemiBold),
        ZorvaColor::violet, button);
    row->addWidget(changeText);
    button->setAccessibleName(title + QStringLiteral(", ") + where);
    button->setMinimumHeight(design::pixels(ZorvaSpace::hit));
    connect(button, &QAbstractButton::clicked, this, [this] { setShowModelPicker(true); });

    // The button is always the first row; the problem and the warning follow it when they apply.
    QList<QWidget *> rows{button};
    if (const auto problem = availability(library, draft.model)) {
        QWidget *line =
            editorSymbolLine(QStringLiteral("xmark.octagon.fill"), toQString(problem->message()),
                             ZorvaFont::footnote(), ZorvaColor::danger, nullptr, nullptr);
        line->setObjectName(QStringLiteral("agent-model-availability"));
        rows.append(line);
    }
    if (usesTools) {
        std::optional<QString> warning;
        // Three cases: an unknown model cannot be checked, a known one without the tools
        // capability gets the stronger warning, and a known one with it gets none.
        if (!described) {
            warning = QStringLiteral("This model's capabilities are not known, so tool support "
                                     "could not be checked.");
        } else if (!described->capabilities.contains(core::Capability::tools)) {
            warning = QStringLiteral("This model does not declare tool support. It may ignore the "
                                     "tools or the provider may reject the request; pick a model "
                                     "with the Tools badge.");
        }
        if (warning) {
            QWidget *line =
                editorSymbolLine(QStringLiteral("exclamationmark.triangle.fill"), *warning,
                                 ZorvaFont::footnote(), ZorvaColor::warning, nullptr, nullptr);
            line->setObjectName(QStringLiteral("agent-model-tool-warning"));
            rows.append(line);
        }
    }
    // Tells the user what leaves the device, so its two wordings must follow the same local test
    // as the line under the title.
    const QString footer =
        local
            ? QStringLiteral("On-device model: the goal, tool results and answers stay on this ") +
                  editorDevice() + QStringLiteral(".")
            : QStringLiteral("Cloud model: the goal and everything the tools return are sent to ") +
                  toQString(providerName(library, draft.model)) +
                  QStringLiteral(" under its terms.");
    QWidget *section = design::formSection(QStringLiteral("Model"), rows, footer, nullptr);
    section->setObjectName(QStringLiteral("agent-model-section"));
    m_modelBox->addWidget(section);
}

QWidget *AgentEditorForm::planningSection() {
    m_planning = design::toggle(QStringLiteral("Keep a visible plan"), "agent-planning", nullptr);
    // toggled also fires when refresh sets the box, and change drops that call because
    // m_refreshing is set.
    connect(m_planning, &QCheckBox::toggled, this, [this](bool on) {
        change([on](AgentEditorFormState &s) { s.draft.planningEnabled = on; });
    });
    return design::formSection(
        QString(), {m_planning},
        QStringLiteral("Gives the agent a built-in way to write its plan and tick steps off as it "
                       "goes. It touches nothing on your ") +
            editorDevice() + QStringLiteral(" and never needs approval."),
        nullptr);
}

// Lays out the preset control, the summary and a fold-out list of rules. The preset control itself
// is left to refreshAutonomy, because its number of segments depends on the draft.
QWidget *AgentEditorForm::autonomySection() {
    m_autonomyHolder = new QWidget;
    // Installs the layout on the holder; refreshAutonomy reaches it again through layout(), so the
    // returned pointer is not needed.
    static_cast<void>(ui::column(m_autonomyHolder, 0));
    m_summary = new design::ZorvaText({}, ZorvaFont::footnote(), ZorvaColor::textSecondary);
    m_summary->setObjectName(QStringLiteral("agent-autonomy-summary"));
    auto *disclosure = new QToolButton;
    disclosure->setObjectName(QStringLiteral("agent-rules-toggle"));
    disclosure->setText(QStringLiteral("Rule for each kind of action"));
    disclosure->setCheckable(true);
    disclosure->setChecked(false);
    disclosure->setArrowType(Qt::RightArrow);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setAutoRaise(true);
    auto *rules = new QWidget;
    rules->setObjectName(QStringLiteral("agent-rules"));
    auto *rulesColumn = ui::column(rules, design::pixels(ZorvaSpace::sm));
    // Read-only actions are left out, so their rule has no picker here.
    for (const auto level :
         {agents::PermissionLevel::sensitiveData, agents::PermissionLevel::localModification,
          agents::PermissionLevel::externalNetwork, agents::PermissionLevel::externalSideEffects}) {
        auto *picker = new QComboBox;
        picker->setObjectName(QStringLiteral("agent-rule-") + levelCaseName(level));
        for (const auto rule : {agents::ApprovalRule::allow, agents::ApprovalRule::askOncePerRun,
                                agents::ApprovalRule::askEveryTime, agents::ApprovalRule::alwaysAsk,
                                agents::ApprovalRule::never}) {
            // The rule travels as item data, and both the handler below and refreshAutonomy look
            // it up by that value. The items can therefore be put in another order without
            // changing their meaning.
            picker->addItem(toQString(agents::title(rule)), static_cast<int>(rule));
        }
        const QString title = toQString(agents::title(level));
        picker->setAccessibleName(title);
        // activated fires for a user's choice but not for setCurrentIndex, so a refresh does not
        // come through here.
        connect(picker, &QComboBox::activated, this, [this, level, picker](int index) {
            const auto rule = static_cast<agents::ApprovalRule>(picker->itemData(index).toInt());
            change([level, rule](AgentEditorFormState &s) { s.setRule(level, rule); });
        });
        rulesColumn->addWidget(editorLabelled(title, picker, rules));
        m_rules.emplace_back(level, picker);
    }
    // Hidden to match the unchecked button. Whether the list is open lives in these widgets alone
    // and is not part of m_state, so opening it does not make the form dirty.
    rules->hide();
    connect(disclosure, &QToolButton::toggled, rules, [rules, disclosure](bool open) {
        rules->setVisible(open);
        disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    return design::formSection(
        QStringLiteral("Autonomy"), {m_autonomyHolder, m_summary, disclosure, rules},
        QStringLiteral("These rules are enforced by the app, not by the model. Whatever the "
                       "autonomy, a call that looks like it carries your data away, or that "
                       "follows suspicious content, is always shown to you."),
        nullptr);
}

void AgentEditorForm::refreshAutonomy() {
    const agents::AutonomyProfile &autonomy = m_state.draft.autonomy;
    const auto presets = agents::AutonomyProfile::selectable();
    const bool custom = autonomy.kind() == agents::AutonomyProfile::Kind::custom;
    // One segment for each preset, plus a last one named "Custom" while the draft matches that
    // kind. With three presets that would be 3 or 4 segments.
    const int wanted = static_cast<int>(presets.size()) + (custom ? 1 : 0);
    // The titles are given at construction, so a different number of segments calls for a new
    // control. In other cases the existing one is kept and only its selection moves.
    if (m_autonomy == nullptr || m_autonomy->count() != wanted) {
        std::vector<QString> titles;
        for (const auto &preset : presets) {
            titles.push_back(toQString(preset.title()));
        }
        if (custom) {
            titles.push_back(QStringLiteral("Custom"));
        }
        if (m_autonomy != nullptr) {
            // The old control can be the sender of the signal that led here: choosing a preset
            // while "Custom" is shown removes that segment. It must therefore survive until its
            // handler returns.
            ui::discard(m_autonomy);
        }
        m_autonomy = new design::SegmentedControl(titles, m_autonomyHolder);
        m_autonomy->setObjectName(QStringLiteral("agent-autonomy"));
        m_autonomy->setAccessibleName(QStringLiteral("Autonomy"));
        m_autonomyHolder->layout()->addWidget(m_autonomy);
        connect(m_autonomy, &design::SegmentedControl::currentChanged, this, [this](int index) {
            const auto choices = agents::AutonomyProfile::selectable();
            // The "Custom" segment has the index just past the presets. Pressing it changes
            // nothing, since there is no stored profile behind it to switch to.
            if (index < static_cast<int>(choices.size())) {
                change([&choices, index](AgentEditorFormState &s) {
                    s.draft.autonomy = choices[static_cast<std::size_t>(index)];
                });
            }
        });
    }
    // Starts on the index of "Custom" and moves to a preset if one equals the draft's autonomy.
    int current = static_cast<int>(presets.size());
    for (std::size_t i = 0; i < presets.size(); ++i) {
        if (presets[i] == autonomy) {
            current = static_cast<int>(i);
        }
    }
    m_autonomy->setCurrent(current);
    m_summary->setText(toQString(autonomy.summary()));
    // The pickers show the rules in force under a preset as well as under a custom mix, so a user
    // sees what each preset means.
    for (const auto &[level, picker] : m_rules) {
        picker->setCurrentIndex(picker->findData(static_cast<int>(autonomy.rule(level))));
    }
    // Each footer states the rule for its group's default permission, and so changes with the
    // preset or with a single picker.
    for (const auto &[risk, footer] : m_toolFooters) {
        footer->setText(
            AgentEditorFormState::ruleText(autonomy.rule(agents::defaultPermission(risk)), risk));
    }
}

// Builds the heading, the tool rows and the footer of one risk group. Ticks and footer text are
// left out here, as they depend on the draft and are set by refresh.
QWidget *AgentEditorForm::toolSection(agents::ToolRisk risk,
                                      const std::vector<AgentToolInfo> &tools) {
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("agent-tools-") +
                       levelCaseName(agents::defaultPermission(risk)));
    auto *column = ui::column(box, design::pixels(ZorvaSpace::s6));
    const AgentApprovalSheet::RiskBadge badge = AgentApprovalSheet::riskBadge(risk);
    column->addWidget(editorSymbolLine(badge.symbol, badge.text, ZorvaFont::captionEmphasis(),
                                       ZorvaColor::textSecondary, nullptr, box));
    QList<QWidget *> rows;
    for (const AgentToolInfo &tool : tools) {
        auto *row = new QWidget;
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(design::pixels(ZorvaSpace::md));
        auto *symbol = new design::SymbolImage(toQString(tool.symbol), ZorvaSpace::iconSmall,
                                               ZorvaColor::violet, row);
        symbol->setFixedWidth(design::pixels(editorToolSymbolWidth));
        line->addWidget(symbol, 0, Qt::AlignTop);
        auto *texts = new QWidget(row);
        auto *words = ui::column(texts, design::pixels(ZorvaSpace::xxs));
        words->addWidget(new design::ZorvaText(toQString(tool.title), ZorvaFont::body(),
                                               ZorvaColor::textPrimary, texts));
        words->addWidget(new design::ZorvaText(toQString(tool.touches), ZorvaFont::caption(),
                                               ZorvaColor::textSecondary, texts));
        line->addWidget(texts, 1);
        auto *check = new QCheckBox(row);
        check->setObjectName(QStringLiteral("agent-tool-") + toQString(tool.name));
        check->setAccessibleName(toQString(tool.title));
        // Makes the box reachable by Tab and by click, whatever focus policy the platform style
        // gives buttons.
        check->setFocusPolicy(Qt::StrongFocus);
        line->addWidget(check, 0, Qt::AlignTop);
        // The name is copied because the tool reference need not outlive this call, while the box
        // can be ticked at any later time.
        connect(check, &QCheckBox::toggled, this, [this, name = tool.name](bool on) {
            change([&name, on](AgentEditorFormState &s) { s.setToolBinding(name, on); });
        });
        m_tools.emplace_back(tool.name, check);
        rows.append(row);
    }
    // Left empty and remembered with its risk, so that refreshAutonomy can write the text.
    auto *footer = design::footnoteText({}, nullptr);
    footer->setObjectName(QStringLiteral("agent-tools-footer-") +
                          levelCaseName(agents::defaultPermission(risk)));
    m_toolFooters.emplace_back(risk, footer);
    column->addWidget(design::formSection(QString(), rows, footer, box));
    return box;
}

// Builds both faces of the section, one for a saved key and one for entering a key. refresh shows
// one of them, depending on whether the controller reports a key.
QWidget *AgentEditorForm::searchKeySection() {
    m_keySaved = new QWidget;
    auto *saved = ui::column(m_keySaved, design::pixels(ZorvaSpace::sm));
    saved->addWidget(
        editorSymbolLine(QStringLiteral("checkmark.seal"),
                         QStringLiteral("A Tavily key is saved on this ") + editorDevice(),
                         ZorvaFont::body(), ZorvaColor::success, nullptr, m_keySaved));
    QPushButton *remove =
        sheetButton(QStringLiteral("Remove the key"), {}, "agent-search-key-remove", m_keySaved);
    remove->setProperty("destructive", true);
    saved->addWidget(remove, 0, Qt::AlignLeft);
    connect(remove, &QAbstractButton::clicked, this, [this] {
        // A failure leaves the key in place; the state read afterwards shows it.
        afterFinish(m_agents.setSearchKey(std::nullopt), *this, [](QFuture<void>) {});
    });

    m_keyEntry = new QWidget;
    auto *entry = new QHBoxLayout(m_keyEntry);
    entry->setContentsMargins(0, 0, 0, 0);
    entry->setSpacing(design::pixels(ZorvaSpace::sm));
    m_keyField = new SecureKeyField(m_keyEntry);
    m_keyField->setObjectName(QStringLiteral("agent-search-key"));
    m_keyField->setPlaceholderText(QStringLiteral("Tavily API key"));
    m_keyField->setAccessibleName(QStringLiteral("Tavily API key"));
    entry->addWidget(m_keyField, 1);
    m_keySave = sheetButton(QStringLiteral("Save key"), {}, "agent-search-key-save", m_keyEntry);
    entry->addWidget(m_keySave);
    // Calls refresh directly because the typed key is not part of m_state. It serves to update the
    // "Save key" button and cannot make the form dirty. textChanged also covers changes made in
    // code.
    connect(m_keyField, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(m_keySave, &QAbstractButton::clicked, this, &AgentEditorForm::saveKey);

    // Read from the default web options, so the footer names the host that is configured there
    // rather than a second copy of it.
    const std::string host = AgentWebOptions().searchHost;
    m_keySection = design::formSection(
        QStringLiteral("Web search key"), {m_keySaved, m_keyEntry},
        QStringLiteral("Web search uses Tavily with your own key, kept in this ") + editorDevice() +
            QStringLiteral("'s keyring. Each query is sent to ") + toQString(host) +
            QStringLiteral("; nothing else is."),
        nullptr);
    m_keySection->setObjectName(QStringLiteral("agent-search-key-section"));
    return m_keySection;
}

// Stores the key at once and apart from the profile: cancelling the form afterwards does not undo
// it. The app is the context, so a failure is reported even if the form has closed by then.
void AgentEditorForm::saveKey() {
    const QString key = m_keyField->takeKey();
    AppModel *app = &m_agents.app();
    afterFinish(m_agents.setSearchKey(key.toStdString()), *app, [app](QFuture<void> done) {
        try {
            // The future has already finished; this call is here to rethrow the exception it may
            // hold. Success needs no message, because the controller's change signal switches the
            // section to its saved face.
            done.waitForFinished();
        } catch (...) {
            ui::show(*app, toQString(core::ZorvaError::wrap(std::current_exception()).message()),
                     design::Toast::Kind::error);
        }
    });
}

QWidget *AgentEditorForm::hostsSection() {
    auto *rowsHolder = new QWidget;
    m_hostRows = ui::column(rowsHolder, design::pixels(ZorvaSpace::xs));
    auto *entry = new QWidget;
    auto *line = new QHBoxLayout(entry);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(design::pixels(ZorvaSpace::sm));
    m_hostField = new QLineEdit(entry);
    m_hostField->setObjectName(QStringLiteral("agent-host-field"));
    m_hostField->setPlaceholderText(toQString(AgentEditorFormState::sampleHost));
    m_hostField->setAccessibleName(QStringLiteral("Website to pre-approve"));
    m_hostField->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    line->addWidget(m_hostField, 1);
    m_hostAdd = sheetButton(QStringLiteral("Add"), {}, "agent-host-add", entry);
    m_hostAdd->setMinimumSize(design::pixels(ZorvaSpace::hit), design::pixels(ZorvaSpace::hit));
    line->addWidget(m_hostAdd);
    // The state holds the typed host, so adding works from newHost and not from the field.
    connect(m_hostField, &QLineEdit::textEdited, this, [this](const QString &text) {
        change([&text](AgentEditorFormState &s) { s.newHost = text; });
    });
    // Shared by the Enter key and the Add button. Enter does not depend on whether the button is
    // enabled, so addHost can also be called with a blank entry.
    const auto add = [this] {
        const agents::WebHostPolicy policy;
        change([&policy](AgentEditorFormState &s) { s.addHost(policy); });
    };
    connect(m_hostField, &QLineEdit::returnPressed, this, add);
    connect(m_hostAdd, &QAbstractButton::clicked, this, add);
    // Built with no words; refresh supplies the text, the accessible name and the visibility from
    // hostError.
    m_hostError = editorSymbolLine(QStringLiteral("xmark.octagon.fill"), {}, ZorvaFont::footnote(),
                                   ZorvaColor::danger, &m_hostErrorText, nullptr);
    m_hostError->setObjectName(QStringLiteral("agent-host-error"));
    m_hostsSection = design::formSection(
        QStringLiteral("Pre-approved websites"), {rowsHolder, entry, m_hostError},
        QStringLiteral("Pages on these exact hosts are fetched without asking. Every other website "
                       "asks you each time, and an address that seems to carry your data always "
                       "asks. Leave the list empty to be asked for everything."),
        nullptr);
    m_hostsSection->setObjectName(QStringLiteral("agent-hosts-section"));
    return m_hostsSection;
}

// Rebuilds the rows when the list differs from the one last shown. Typing in the entry field also
// triggers refresh, and this test keeps the rows in place meanwhile.
void AgentEditorForm::refreshHosts() {
    const std::vector<std::string> &hosts = m_state.draft.preApprovedWebHosts;
    if (hosts == m_hostsShown) {
        return;
    }
    m_hostsShown = hosts;
    ui::clear(m_hostRows);
    for (const std::string &host : hosts) {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("agent-host-") + toQString(host));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(design::pixels(ZorvaSpace::sm));
        auto *text =
            new design::ZorvaText(toQString(host), ZorvaFont::mono(), ZorvaColor::textPrimary, row);
        text->setMaxLines(1);
        line->addWidget(text, 1);
        auto *remove = new design::IconButton(QStringLiteral("minus.circle.fill"),
                                              QStringLiteral("Remove ") + toQString(host),
                                              ZorvaColor::danger, false, row);
        line->addWidget(remove);
        // The host is copied into the handler because the loop variable refers into the draft's
        // own list, which the removal changes.
        connect(remove, &QAbstractButton::clicked, this,
                [this, host] { change([&host](AgentEditorFormState &s) { s.removeHost(host); }); });
        m_hostRows->addWidget(row);
    }
}

// The two steppers stay in the form while sub-agents are off, but refresh hides them. Their values
// remain in the draft and show again when the switch is turned on.
QWidget *AgentEditorForm::delegationSection() {
    m_delegation = design::toggle(QStringLiteral("Allow sub-agents"), "agent-delegation", nullptr);
    connect(m_delegation, &QCheckBox::toggled, this, [this](bool on) {
        change([on](AgentEditorFormState &s) { s.draft.delegation.enabled = on; });
    });
    m_parallel = editorStepper(new QSpinBox, QStringLiteral("At the same time: "), 1, 4,
                               "agent-delegation-parallel");
    // Connected after editorStepper has set the range, so the move from 0 to the minimum does not
    // reach the draft.
    connect(m_parallel, &QSpinBox::valueChanged, this, [this](int value) {
        change([value](AgentEditorFormState &s) { s.draft.delegation.maxParallel = value; });
    });
    m_delegateSteps = editorStepper(new QSpinBox, QStringLiteral("Steps each: up to "), 1, 20,
                                    "agent-delegation-steps");
    connect(m_delegateSteps, &QSpinBox::valueChanged, this, [this](int value) {
        change(
            [value](AgentEditorFormState &s) { s.draft.delegation.maxStepsPerDelegate = value; });
    });
    return design::formSection(
        QStringLiteral("Sub-agents"), {m_delegation, m_parallel, m_delegateSteps},
        QStringLiteral("Lets the agent hand independent pieces of a task to specialised sub-agents "
                       "(research, analysis, verification\u2026). They use this agent's tools at "
                       "most, ask you through the same approvals, share what is left of its "
                       "budgets, and cannot start sub-agents of their own."),
        nullptr);
}

QWidget *AgentEditorForm::budgetSection() {
    m_steps = editorStepper(new QSpinBox, {}, 1, 50, "agent-budget-steps");
    // These boxes have no prefix, which leaves the accessible name empty after editorStepper, so
    // it is set here.
    m_steps->setAccessibleName(QStringLiteral("Steps"));
    connect(m_steps, &QSpinBox::valueChanged, this, [this](int value) {
        change([value](AgentEditorFormState &s) { s.draft.budgets.maxSteps = value; });
    });
    // Unlike the steps, the tool calls may be set to 0; the budget meter then leaves out the share
    // for that tile.
    m_toolCalls = editorStepper(new QSpinBox, {}, 0, 100, "agent-budget-tool-calls");
    m_toolCalls->setAccessibleName(QStringLiteral("Tool calls"));
    connect(m_toolCalls, &QSpinBox::valueChanged, this, [this](int value) {
        change([value](AgentEditorFormState &s) { s.draft.budgets.maxToolCalls = value; });
    });
    m_output =
        editorStepper(new EditorTokenStepper, {}, editorOutputStep, 16384, "agent-budget-output");
    m_output->setSingleStep(editorOutputStep);
    m_output->setAccessibleName(QStringLiteral("Output per step"));
    connect(m_output, &QSpinBox::valueChanged, this, [this](int value) {
        // Goes through the state's setter and not a draft field; refresh reads the figure back
        // through outputTokens().
        change([value](AgentEditorFormState &s) { s.setOutputTokens(value); });
    });

    m_limitTokens =
        design::toggle(QStringLiteral("Limit total tokens"), "agent-budget-tokens-toggle", nullptr);
    connect(m_limitTokens, &QCheckBox::toggled, this,
            [this](bool on) { change([on](AgentEditorFormState &s) { s.limitTokens = on; }); });
    m_tokens = new QLineEdit;
    m_tokens->setObjectName(QStringLiteral("agent-budget-tokens"));
    m_tokens->setPlaceholderText(QStringLiteral("200000"));
    m_tokens->setAccessibleName(QStringLiteral("Total token limit"));
    m_tokens->setAlignment(Qt::AlignRight);
    m_tokens->setFont(ZorvaFont::mono());
    // The typed text is kept as it is, so an unfinished or invalid entry stays in the field.
    // tokenLimit() decides whether it counts as a number, and refresh shows the error when it does
    // not.
    connect(m_tokens, &QLineEdit::textEdited, this, [this](const QString &text) {
        change([&text](AgentEditorFormState &s) { s.tokenText = text; });
    });
    m_tokenRow = editorLabelled(QStringLiteral("Total tokens"), m_tokens, nullptr);
    // The wording is fixed, so refresh changes nothing but its visibility. The minimum named here
    // has to agree with what tokenLimit() accepts.
    m_tokenError = editorSymbolLine(QStringLiteral("xmark.octagon.fill"),
                                    QStringLiteral("Enter a whole number of at least 1,000."),
                                    ZorvaFont::footnote(), ZorvaColor::danger, nullptr, nullptr);
    m_tokenError->setObjectName(QStringLiteral("agent-budget-tokens-error"));

    m_limitCost = design::toggle(QStringLiteral("Limit cost"), "agent-budget-cost-toggle", nullptr);
    connect(m_limitCost, &QCheckBox::toggled, this,
            [this](bool on) { change([on](AgentEditorFormState &s) { s.limitCost = on; }); });
    m_cost = new QLineEdit;
    m_cost->setObjectName(QStringLiteral("agent-budget-cost"));
    m_cost->setPlaceholderText(QStringLiteral("0.50"));
    m_cost->setAccessibleName(QStringLiteral("Cost limit in US dollars"));
    m_cost->setAlignment(Qt::AlignRight);
    m_cost->setFont(ZorvaFont::mono());
    // Works like the token limit: the raw text goes into the state and costLimit judges it.
    connect(m_cost, &QLineEdit::textEdited, this, [this](const QString &text) {
        change([&text](AgentEditorFormState &s) { s.costText = text; });
    });
    m_costRow = editorLabelled(QStringLiteral("Cost limit (USD)"), m_cost, nullptr);
    m_costError = editorSymbolLine(QStringLiteral("xmark.octagon.fill"),
                                   QStringLiteral("Enter an amount above zero."),
                                   ZorvaFont::footnote(), ZorvaColor::danger, nullptr, nullptr);
    m_costError->setObjectName(QStringLiteral("agent-budget-cost-error"));

    m_time = new QComboBox;
    m_time->setObjectName(QStringLiteral("agent-budget-time"));
    m_time->setAccessibleName(QStringLiteral("Time limit"));
    connect(m_time, &QComboBox::activated, this, [this](int index) {
        const QVariant data = m_time->itemData(index);
        const std::optional<double> value =
            data.isValid() ? std::optional(data.toDouble()) : std::nullopt;
        change([value](AgentEditorFormState &s) { s.draft.budgets.wallClockLimit = value; });
    });
    return design::formSection(
        QStringLiteral("Limits"),
        {editorLabelled(QStringLiteral("Steps"), m_steps, nullptr),
         editorLabelled(QStringLiteral("Tool calls"), m_toolCalls, nullptr),
         editorLabelled(QStringLiteral("Output per step"), m_output, nullptr), m_limitTokens,
         m_tokenRow, m_tokenError, m_limitCost, m_costRow, m_costError,
         editorLabelled(QStringLiteral("Time limit"), m_time, nullptr)},
        QStringLiteral("Limits are enforced by the app, not by the model. Tokens are counted when "
                       "the model reports them. The cost limit works when the cost is known "
                       "(reported by the provider, or usage \u00D7 published price); when it is "
                       "not, the run says so instead of guessing. On-device models cost nothing."),
        nullptr);
}

// Fills the list from the fixed choices, adds the stored limit if it is not among them, and puts
// "No limit" at the end.
void AgentEditorForm::refreshTimeChoices() {
    const std::optional<double> stored = m_state.draft.budgets.wallClockLimit;
    // The built flag makes sure of the first fill, which is needed even when the agent has no time
    // limit and there is no stored value to tell apart.
    if (m_timeBuilt && m_timeShown == stored) {
        return;
    }
    m_timeBuilt = true;
    m_timeShown = stored;
    m_time->clear();
    for (const double seconds : AgentEditorFormState::timeChoices) {
        m_time->addItem(toQString(AgentFormat::minutes(seconds)), seconds);
    }
    const auto &choices = AgentEditorFormState::timeChoices;
    // Keeps an unusual limit visible instead of showing a neighbouring choice. If 420 seconds were
    // not a fixed choice, it would get its own entry; once the user picks another, the next
    // rebuild leaves it out.
    if (stored && std::find(std::begin(choices), std::end(choices), *stored) == std::end(choices)) {
        m_time->addItem(toQString(AgentFormat::minutes(*stored)), *stored);
    }
    m_time->addItem(QStringLiteral("No limit"), QVariant());
    // Relies on "No limit" being the last entry. A stored value is found because it is either a
    // fixed choice or was added just above.
    m_time->setCurrentIndex(stored ? m_time->findData(*stored) : m_time->count() - 1);
}

QWidget *AgentEditorForm::deleteSection() {
    QPushButton *button = sheetButton(QStringLiteral("Delete agent"), {}, "agent-delete", nullptr);
    button->setProperty("destructive", true);
    connect(button, &QAbstractButton::clicked, this, [this] {
        design::confirmAction(
            this,
            QStringLiteral("Delete \u201C") + toQString(m_state.original.name) +
                QStringLiteral("\u201D?"),
            QStringLiteral("Its past runs stay in the history."), QStringLiteral("Delete agent"),
            design::ConfirmKind::destructive, [this] { deleteAgent(); },
            design::ConfirmLook{QStringLiteral("agent-editor-delete")});
    });
    return design::formSection(QString(), {button},
                               QStringLiteral("Its past runs stay in the history."), nullptr);
}

void AgentEditorForm::confirmDiscard(std::function<void()> leave) {
    askToDiscardChanges(this, QStringLiteral("agent-discard"), std::move(leave));
}

// Writes the state to the widgets and sets which of them are visible and enabled. It is called for
// every edit, so each step must be cheap or do nothing when its value is unchanged.
void AgentEditorForm::refresh() {
    // Stays set until the last line. A return in between would leave it on, and change would then
    // ignore all further input.
    m_refreshing = true;
    const AgentEditorFormState &s = m_state;
    const agents::AgentProfile &draft = s.draft;
    const bool dirty = s.isDirty();
    // Cancel and Save are handed to the page stack and may be gone before the form, hence the null
    // checks.
    if (m_cancel) {
        m_cancel->setVisible(dirty);
    }
    if (m_save) {
        m_save->setEnabled(s.canSave());
    }
    if (m_stack != nullptr && m_page != nullptr) {
        // Cancel appears exactly when the back button is hidden, so an edited draft is left
        // through the question about discarding changes.
        m_stack->setBackHidden(m_page, dirty);
    }
    refreshModel();
    m_planning->setChecked(draft.planningEnabled);
    refreshAutonomy();
    for (const auto &[name, check] : m_tools) {
        check->setChecked(s.toolBinding(name));
    }
    const bool hasKey = m_agents.state().hasSearchKey;
    // The key matters to web search alone, so the section follows that tool's box.
    m_keySection->setVisible(s.toolBinding("web_search"));
    m_keySaved->setVisible(hasKey);
    m_keyEntry->setVisible(!hasKey);
    // Eight characters after trimming is the least that enables the button: a key of seven, or one
    // padded to eight with spaces, does not.
    m_keySave->setEnabled(m_keyField->text().trimmed().size() >= 8);
    // Hiding the section does not clear the hosts; they stay in the draft and return when the tool
    // is ticked again.
    m_hostsSection->setVisible(s.toolBinding("web_fetch"));
    refreshHosts();
    // Calling setText while the user types would move the cursor to the end and drop the undo
    // history, so the field is written only when it differs, such as after addHost has changed
    // newHost.
    if (m_hostField->text() != s.newHost) {
        m_hostField->setText(s.newHost);
    }
    m_hostAdd->setEnabled(!s.newHost.trimmed().isEmpty());
    m_hostError->setVisible(s.hostError.has_value());
    m_hostErrorText->setText(s.hostError.value_or(QString()));
    m_hostError->setAccessibleName(s.hostError.value_or(QString()));
    m_delegation->setChecked(draft.delegation.enabled);
    m_parallel->setVisible(draft.delegation.enabled);
    m_delegateSteps->setVisible(draft.delegation.enabled);
    // The box clamps a value outside its range, here 1 to 4. As change is blocked, the clamped
    // number is not written back, so opening a profile does not alter it.
    m_parallel->setValue(static_cast<int>(draft.delegation.maxParallel));
    m_delegateSteps->setValue(static_cast<int>(draft.delegation.maxStepsPerDelegate));
    m_steps->setValue(static_cast<int>(draft.budgets.maxSteps));
    m_toolCalls->setValue(static_cast<int>(draft.budgets.maxToolCalls));
    m_output->setValue(static_cast<int>(s.outputTokens()));
    m_limitTokens->setChecked(s.limitTokens);
    m_tokenRow->setVisible(s.limitTokens);
    if (m_tokens->text() != s.tokenText) {
        m_tokens->setText(s.tokenText);
    }
    // The error needs the limit to be on as well; text left in a hidden field does not raise it.
    m_tokenError->setVisible(s.limitTokens && !s.tokenLimit());
    m_limitCost->setChecked(s.limitCost);
    m_costRow->setVisible(s.limitCost);
    if (m_cost->text() != s.costText) {
        m_cost->setText(s.costText);
    }
    m_costError->setVisible(s.limitCost && !AgentEditorFormState::costLimit(s.costText));
    refreshTimeChoices();
    m_refreshing = false;
}

void AgentEditorForm::save() {
    // Tests again what the button's enabled state already reflects, since a call from elsewhere
    // would not pass through the button. The profile is resolved before isSaving is set.
    const auto profile = m_state.resolved();
    if (!profile || !m_state.canSave()) {
        return;
    }
    // Going through change also refreshes the form, so Save and Cancel are worked out again with
    // the flag set.
    change([](AgentEditorFormState &s) { s.isSaving = true; });
    AppModel *app = &m_agents.app();
    const bool isNew = m_state.isNew;
    // The toast and the path outlive the form; the form clears its flag only while it lives.
    afterFinish(
        m_agents.save(*profile), *app,
        [app, isNew, form = QPointer<AgentEditorForm>(this), path = m_path](QFuture<void> done) {
            // Waiting on the finished future rethrows a failure. The form then stays open with its
            // edits and a cleared flag, so the user can try again; the page is popped on success
            // alone.
            try {
                done.waitForFinished();
            } catch (...) {
                ui::show(*app,
                         toQString(core::ZorvaError::wrap(std::current_exception()).message()),
                         design::Toast::Kind::error);
                if (form) {
                    form->change([](AgentEditorFormState &s) { s.isSaving = false; });
                }
                return;
            }
            ui::show(*app, isNew ? QStringLiteral("Agent created") : QStringLiteral("Agent saved"),
                     design::Toast::Kind::success);
            if (form) {
                form->change([](AgentEditorFormState &s) { s.isSaving = false; });
            }
            if (path) {
                path->pop();
            }
        });
}

// Works on the profile as it was opened, so unsaved edits play no part. The id is copied because
// the form may be gone when the deletion ends.
void AgentEditorForm::deleteAgent() {
    AppModel *app = &m_agents.app();
    const std::string id = m_state.original.id;
    afterFinish(m_agents.deleteProfile(m_state.original), *app,
                [app, id, path = m_path](QFuture<void> done) {
                    try {
                        done.waitForFinished();
                    } catch (...) {
                        ui::show(
                            *app,
                            toQString(core::ZorvaError::wrap(std::current_exception()).message()),
                            design::Toast::Kind::error);
                        return;
                    }
                    if (path) {
                        // Closes by id rather than popping one page, since the path may have
                        // changed while the deletion ran. After a failure nothing is closed.
                        path->closeRoutesOf(id);
                    }
                });
}

// Does nothing if the screen is gone or its path is already empty, which can happen when the page
// was closed while the question was open.
void AgentEditorForm::pop() {
    if (m_path && !m_path->path().empty()) {
        m_path->pop();
    }
}

} // namespace zorva::ui
