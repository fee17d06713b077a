/*
 * Builds the editor page's widgets and keeps them in step with a controller that holds all the
 * state. What the user types goes from a widget's signal to a controller setter; the controller
 * answers with `changed` and a set of flags, and `render` refreshes just the parts those flags
 * touch. Until a record is there, a placeholder takes the place of the sections, which are built
 * once and reused from then on. Text shown by the page itself is written with the widget's signals
 * blocked, so it does not come back as an edit. Sheets and dialogs hand their results to the
 * controller too, not to the widgets.
 */
#include "ZorvaUI/Lab/PromptStudio/TemplateEditorView.hpp"

#include "ZorvaDesign/Components/BusyIndicator.hpp"
#include "ZorvaDesign/Components/Dialogs.hpp"
#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaDesign/Components/FlowLayout.hpp"
#include "ZorvaDesign/Components/KeptPlace.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunController.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunResultView.hpp"
#include "ZorvaUI/Lab/PromptStudio/PromptStudioField.hpp"
#include "ZorvaUI/Lab/PromptStudio/TemplateVersionsSheet.hpp"
#include "ZorvaUI/Models/ModelPickerSheet.hpp"
#include "ZorvaUI/Shared/ContentButton.hpp"
#include "ZorvaUI/Shared/DiscardChanges.hpp"
#include "ZorvaUI/Shared/LabActionRow.hpp"
#include "ZorvaUI/Shared/LabDivider.hpp"
#include "ZorvaUI/Shared/LabLoading.hpp"
#include "ZorvaUI/Shared/LabTextArea.hpp"
#include "ZorvaUI/Shared/ModelChoiceRow.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/ParameterEditor.hpp"
#include "ZorvaUI/Shared/SymbolIcon.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include <set>
#include <utility>

namespace zorva::ui {
namespace {

design::ZorvaText *editorLabel(const QString &text, QWidget *parent) {
    return new design::ZorvaText(text, design::ZorvaFont::captionEmphasis(),
                                 design::ZorvaColor::textSecondary, parent);
}

// Replaces a text area's text only when it differs, so typing keeps its cursor.
void showText(LabTextArea &area, const std::string &text) {
    // Typing has already put this text into the controller, so the two agree and the area is left
    // alone. When they differ, as after a restore, the text is replaced with signals blocked:
    // otherwise `textChanged` would call the controller's setter from within the render that the
    // controller set off.
    const QString shown = QString::fromStdString(text);
    if (area.toPlainText() != shown) {
        const QSignalBlocker quiet(area);
        area.setPlainText(shown);
    }
}

// The same rule for one-line fields: `setText` moves the cursor to the end, so writing back an
// equal text in the middle of an edit would throw the cursor out of place.
void showText(QLineEdit &field, const std::string &text) {
    const QString shown = QString::fromStdString(text);
    if (field.text() != shown) {
        const QSignalBlocker quiet(field);
        field.setText(shown);
    }
}

// Walks up the parents from the page, which is not tested itself, and takes the nearest stack.
// Null when the page stands outside a stack, so callers must check.
PageStack *enclosingStack(QWidget *page) {
    for (QWidget *up = page->parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (auto *stack = qobject_cast<PageStack *>(up)) {
            return stack;
        }
    }
    return nullptr;
}

} // namespace

// Sets up the bar and the placeholder without reading the template; `showEvent` starts that. The
// controller must exist before the connections and the first `render`, which both use it.
TemplateEditorView::TemplateEditorView(AppModel &app, std::string templateID, QWidget *parent)
    : LabPage(QStringLiteral("Template"), parent)
    , m_app(app)
    , m_controller(std::make_unique<TemplateEditorController>(app, std::move(templateID))) {
    setObjectName(QStringLiteral("template-editor"));
    auto *bar = new QWidget;
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->addStretch(1);
    auto *versions = new design::ZorvaButton(QStringLiteral("Version history"),
                                             design::ZorvaSecondaryButtonStyle{true}, bar);
    versions->setObjectName(QStringLiteral("template-versions"));
    setSymbolIcon(*versions, QStringLiteral("clock.arrow.circlepath"));
    // There is no history to open until a record has come; `render` sets this again on each
    // `record` or `missing` change.
    versions->setEnabled(false);
    m_versions = versions;
    barRow->addWidget(versions);
    addSection(bar);
    // The stretch closes the column behind the bar. The placeholder and the sections are later
    // inserted at index 1, which puts them between the two, so an item added ahead of the stretch
    // here would shift that place.
    column()->addStretch(1);
    connect(versions, &QAbstractButton::clicked, this, &TemplateEditorView::openVersions);
    connect(m_controller.get(), &TemplateEditorController::changed, this,
            &TemplateEditorView::render);
    connect(m_controller.get(), &TemplateEditorController::deleted, this, [this] {
        // Pops when this page is on top, since `pop` takes no page and would otherwise remove
        // whichever one lies above it.
        if (auto *stack = enclosingStack(this); stack != nullptr && stack->top() == this) {
            stack->pop();
        }
    });
    // Nothing has been emitted yet, so the first drawing is asked for by hand. With no record in
    // the state this puts up the loading placeholder and returns before the section widgets are
    // touched.
    render(TemplateEditorChange::missing | TemplateEditorChange::record);
}

// As a member, the controller is destroyed before the base class deletes the child widgets.
// Connections that have it as their receiver or context end at that moment, so a late widget
// signal does not run their lambdas.
TemplateEditorView::~TemplateEditorView() = default;

// Runs each time the page comes into view, for instance when a page above it is popped. Calling
// `load` again is fine because it reads the template once.
void TemplateEditorView::showEvent(QShowEvent *event) {
    LabPage::showEvent(event);
    m_controller->load();
}

LabTextArea *TemplateEditorView::valueField(const std::string &name) const {
    // Blocks outlive their names, so a field can be returned for a variable that has left the text
    // and whose block is hidden. Null means that no block was made for this name.
    const auto found = m_valueBlocks.find(name);
    return found == m_valueBlocks.end() ? nullptr : found->second->findChild<LabTextArea *>();
}

// Called on every field refresh, which includes keystrokes, so the title is compared first and the
// stack is told just when it really changes. An emptied name brings the word "Template" back.
void TemplateEditorView::retitle() {
    const auto &name = m_controller->state().name;
    const QString title = name.empty() ? QStringLiteral("Template") : QString::fromStdString(name);
    if (windowTitle() != title) {
        setWindowTitle(title);
        if (auto *stack = enclosingStack(this)) {
            stack->setTitle(this, title);
        }
    }
}

// The flags choose the work: `note` or `saving` refreshes the fields alone, `values` the value
// blocks alone, while `fields` runs the field, value and run steps, because the variable names and
// the run controls depend on the texts. A new flag has to be added to each condition whose widgets
// it affects.
void TemplateEditorView::render(TemplateEditorChanges changes) {
    const auto &state = m_controller->state();
    if (changes & (TemplateEditorChange::missing | TemplateEditorChange::record)) {
        m_versions->setEnabled(state.record.has_value());
        if (state.missing || !state.record) {
            // Deleting a null pointer does nothing, so the first pass needs no check. Deleting the
            // widget also takes it out of the column, which frees index 1 for the placeholder made
            // next.
            delete m_state;
            if (state.missing) {
                auto *missing =
                    new design::EmptyStateView(QStringLiteral("doc.questionmark"),
                                               QStringLiteral("This template no longer exists"),
                                               QStringLiteral("It may have been deleted."));
                missing->setObjectName(QStringLiteral("template-missing"));
                m_state = missing;
            } else {
                m_state = new LabLoading(QStringLiteral("Loading…"));
            }
            column()->insertWidget(1, m_state);
            m_state->show();
        } else if (m_sections == nullptr) {
            // The first record swaps the placeholder for the sections. The pointer is cleared so
            // that a later pass does not delete the same widget twice, and with `m_sections` set
            // by `build`, later records refresh the existing widgets instead of making new ones.
            delete m_state;
            m_state = nullptr;
            build();
        }
    }
    // The steps below use widgets that `build` creates, so they must wait for it. When the first
    // record arrives with `record` set, they go on in the same call to fill in the widgets just
    // built.
    if (m_sections == nullptr) {
        return;
    }
    if (changes & (TemplateEditorChange::record | TemplateEditorChange::fields |
                   TemplateEditorChange::note | TemplateEditorChange::saving)) {
        renderFields();
    }
    if (changes & (TemplateEditorChange::fields | TemplateEditorChange::values |
                   TemplateEditorChange::record)) {
        renderValues();
    }
    if (changes & TemplateEditorChange::model) {
        m_model->setRef(state.model);
    }
    if (changes & (TemplateEditorChange::model | TemplateEditorChange::fields |
                   TemplateEditorChange::run | TemplateEditorChange::record)) {
        renderRun();
    }
}

// Creates the three sections: editor, trial run and manage. Needs a record in the state, since the
// version title and the save label read it at once. The text fields start empty and are filled by
// `renderFields`; the signals are connected last, so nothing set during construction reaches the
// controller.
void TemplateEditorView::build() {
    const auto &state = m_controller->state();
    m_sections = new QWidget;
    auto *sections = new QVBoxLayout(m_sections);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(design::pixels(design::ZorvaSpace::xl));

    // The editor section.
    auto *editor = new QWidget(m_sections);
    auto *editorColumn = new QVBoxLayout(editor);
    editorColumn->setContentsMargins(0, 0, 0, 0);
    editorColumn->setSpacing(design::pixels(design::ZorvaSpace::sm));
    m_editorTitle = new design::SectionTitle(QStringLiteral("Template"),
                                             versionTitle(state.record->currentVersion), editor);
    editorColumn->addWidget(m_editorTitle);
    auto *card = new design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg,
                                       std::nullopt, editor);
    editorColumn->addWidget(card);
    card->addContent(editorLabel(QStringLiteral("Name"), card));
    m_name = new PromptStudioField(QStringLiteral("Name"), design::ZorvaFont::body(), true, card);
    m_name->setObjectName(QStringLiteral("template-name"));
    m_name->setAccessibleName(QStringLiteral("Name"));
    card->addContent(m_name);
    card->addContent(editorLabel(QStringLiteral("System instructions"), card));
    m_system = new LabTextArea(QStringLiteral("System instructions"),
                               QStringLiteral("Optional. You are a {{role}}…"), 80, false, card);
    m_system->setObjectName(QStringLiteral("template-system"));
    keepAtMinimumHeight(*m_system);
    card->addContent(m_system);
    card->addContent(editorLabel(QStringLiteral("User prompt"), card));
    m_user = new LabTextArea(QStringLiteral("User prompt template"),
                             QStringLiteral("Summarize {{text}} in {{count}} bullet points."), 130,
                             false, card);
    m_user->setObjectName(QStringLiteral("template-user"));
    keepAtMinimumHeight(*m_user);
    card->addContent(m_user);
    m_variables = new QWidget(card);
    m_variables->setObjectName(QStringLiteral("template-variables"));
    m_variables->setAccessibleName(QStringLiteral("Variables"));
    design::ZorvaAccessible::mark(m_variables, design::ZorvaAccessible::Kind::element);
    m_variableFlow = new design::FlowLayout(design::ZorvaSpace::xs, m_variables);
    m_variableFlow->setContentsMargins(0, 0, 0, 0);
    card->addContent(m_variables);
    // Stands in for the badges while the texts name no variable; `showVariables` shows one or the
    // other.
    m_noVariables =
        new design::ZorvaText(QStringLiteral("Write {{name}} anywhere to create a variable."),
                              design::ZorvaFont::caption(), design::ZorvaColor::textTertiary, card);
    card->addContent(m_noVariables);
    card->addContent(new LabDivider(card));
    m_parameters = new ParameterEditor(state.parameters, true, 8192, card);
    m_parameters->setObjectName(QStringLiteral("template-parameters"));
    card->addContent(m_parameters);
    m_saveRow = new QWidget(card);
    m_saveRow->setObjectName(QStringLiteral("template-save-row"));
    auto *saveRow = new QHBoxLayout(m_saveRow);
    saveRow->setContentsMargins(0, 0, 0, 0);
    saveRow->setSpacing(design::pixels(design::ZorvaSpace::sm));
    m_note = new PromptStudioField(QStringLiteral("What changed? (optional)"),
                                   design::ZorvaFont::callout(), false, m_saveRow);
    m_note->setObjectName(QStringLiteral("template-note"));
    m_note->setAccessibleName(QStringLiteral("Note for this version"));
    saveRow->addWidget(m_note, 1);
    m_save = new design::ZorvaButton(saveLabel(state.record->currentVersion),
                                     design::ZorvaPrimaryButtonStyle{}, m_saveRow);
    m_save->setObjectName(QStringLiteral("template-save"));
    saveRow->addWidget(m_save);
    card->addContent(m_saveRow);
    // A save hides the row while the user may be aiming below it. Hidden until the page is
    // dirty, so that its place is kept from the first time it shows.
    m_saveRow->hide();
    design::keepPlaceOnceShown(*m_saveRow);
    sections->addWidget(editor);

    // The trial run.
    auto *trial = new QWidget(m_sections);
    auto *trialColumn = new QVBoxLayout(trial);
    trialColumn->setContentsMargins(0, 0, 0, 0);
    trialColumn->setSpacing(design::pixels(design::ZorvaSpace::sm));
    m_runTitle = new design::SectionTitle(QStringLiteral("Try it"),
                                          QStringLiteral("Uses the unsaved text"), trial);
    trialColumn->addWidget(m_runTitle);
    auto *runCard =
        new design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg, std::nullopt, trial);
    trialColumn->addWidget(runCard);
    auto *runBody = new QWidget(runCard);
    m_runCard = new QVBoxLayout(runBody);
    m_runCard->setContentsMargins(0, 0, 0, 0);
    m_runCard->setSpacing(design::pixels(design::ZorvaSpace::md));
    runCard->addContent(runBody);
    m_model =
        new ModelChoiceRow(m_app.library(), state.model, QStringLiteral("Choose a model"), runBody);
    m_model->setObjectName(QStringLiteral("template-model"));
    m_runCard->addWidget(m_model);
    m_valuesDivider = new LabDivider(runBody);
    m_runCard->addWidget(m_valuesDivider);
    // The value blocks get a layout of their own so that a block's index in it equals its name's
    // index in the list of variables. `showVariables` relies on this, so nothing else may be added
    // here.
    m_values = new QVBoxLayout;
    m_values->setContentsMargins(0, 0, 0, 0);
    m_values->setSpacing(design::pixels(design::ZorvaSpace::md));
    m_runCard->addLayout(m_values);
    m_warning = new QWidget(runBody);
    m_warning->setObjectName(QStringLiteral("template-unfilled"));
    auto *warningRow = new QHBoxLayout(m_warning);
    warningRow->setContentsMargins(0, 0, 0, 0);
    warningRow->setSpacing(design::pixels(design::ZorvaSpace::s6));
    warningRow->addWidget(new design::SymbolImage(QStringLiteral("exclamationmark.triangle.fill"),
                                                  design::ZorvaSpace::iconSmall,
                                                  design::ZorvaColor::warning, m_warning),
                          0, Qt::AlignTop);
    m_warningText = new design::ZorvaText(QString(), design::ZorvaFont::caption(),
                                          design::ZorvaColor::warning, m_warning);
    warningRow->addWidget(m_warningText, 1);
    m_runCard->addWidget(m_warning);
    // Holds the Run button with its hint, and is hidden as a whole during a run. The Stop button
    // is therefore placed beside this row and not inside it, where it would vanish with the row.
    m_runRow = new QWidget(runBody);
    auto *runRow = new QHBoxLayout(m_runRow);
    runRow->setContentsMargins(0, 0, 0, 0);
    runRow->setSpacing(design::pixels(design::ZorvaSpace::md));
    m_run =
        new design::ZorvaButton(QStringLiteral("Run"), design::ZorvaPrimaryButtonStyle{}, m_runRow);
    m_run->setObjectName(QStringLiteral("template-run"));
    setSymbolIcon(*m_run, QStringLiteral("play.fill"));
    runRow->addWidget(m_run);
    auto *hint = new design::ZorvaText(QStringLiteral("Choose a model to run the prompt."),
                                       design::ZorvaFont::caption(),
                                       design::ZorvaColor::textSecondary, m_runRow);
    m_hint = hint;
    runRow->addWidget(hint, 1);
    m_runCard->addWidget(m_runRow);
    m_stop = new design::ZorvaButton(QStringLiteral("Stop"), design::ZorvaSecondaryButtonStyle{},
                                     runBody);
    m_stop->setObjectName(QStringLiteral("template-stop"));
    setSymbolIcon(*m_stop, QStringLiteral("stop.fill"));
    m_runCard->addWidget(m_stop);
    // Must stay the last item added here: `renderRun` appends the result view to the end of this
    // layout at the first run, and the divider separates it from the controls.
    m_resultDivider = new LabDivider(runBody);
    m_runCard->addWidget(m_resultDivider);
    sections->addWidget(trial);

    // Manage.
    auto *manage = new design::ZorvaCard(0, design::ZorvaRadius::lg, std::nullopt, m_sections);
    auto *manageBody = new QWidget(manage);
    auto *manageColumn = new QVBoxLayout(manageBody);
    manageColumn->setContentsMargins(0, 0, 0, 0);
    manageColumn->setSpacing(0);
    // Makes a clickable row: a button with its title, detail and symbol laid out inside as child
    // widgets.
    const auto action = [manageBody](const QString &title, std::optional<QString> detail,
                                     const QString &symbol, design::DynamicColor tint,
                                     const QString &name) {
        auto *button = new ContentButton(manageBody);
        button->setObjectName(name);
        button->setAccessibleName(title);
        auto *layout = new QVBoxLayout(button);
        layout->setContentsMargins(design::margins(design::ZorvaSpace::lg, design::ZorvaSpace::sm));
        layout->addWidget(
            new LabActionRow(title, std::move(detail), symbol, std::move(tint), false, button));
        // The row's content covers the button and would receive the clicks in its place. Making
        // every descendant transparent to the mouse lets them through, so this has to come after
        // the content is added.
        for (auto *child : button->findChildren<QWidget *>()) {
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        return button;
    };
    auto *savePreset = action(QStringLiteral("Save as preset"),
                              QStringLiteral("Instructions and parameters, reusable in any chat"),
                              QStringLiteral("slider.horizontal.3"), design::ZorvaColor::violet,
                              QStringLiteral("template-save-preset"));
    manageColumn->addWidget(savePreset);
    manageColumn->addWidget(new LabDivider(manageBody));
    auto *remove = action(QStringLiteral("Delete template"), std::nullopt, QStringLiteral("trash"),
                          design::ZorvaColor::danger, QStringLiteral("template-delete"));
    manageColumn->addWidget(remove);
    manage->addContent(manageBody);
    sections->addWidget(manage);
    column()->insertWidget(1, m_sections);
    m_sections->show();

    // The edit connections below name the controller as context, so they end with it and the raw
    // pointer they capture is not used after it is gone.
    TemplateEditorController *controller = m_controller.get();
    connect(m_name, &QLineEdit::textChanged, controller,
            [controller](const QString &text) { controller->setName(text.toStdString()); });
    connect(m_system, &QPlainTextEdit::textChanged, controller,
            [this, controller] { controller->setSystem(m_system->toPlainText().toStdString()); });
    connect(m_user, &QPlainTextEdit::textChanged, controller,
            [this, controller] { controller->setUser(m_user->toPlainText().toStdString()); });
    connect(m_parameters, &ParameterEditor::parametersChanged, controller,
            [controller](const core::GenerationParameters &parameters) {
                controller->setParameters(parameters);
            });
    connect(m_note, &QLineEdit::textChanged, controller,
            [controller](const QString &text) { controller->setNote(text.toStdString()); });
    // Return in the note saves just as the button does.
    connect(m_note, &QLineEdit::returnPressed, controller, &TemplateEditorController::save);
    connect(m_save, &QAbstractButton::clicked, controller, &TemplateEditorController::save);
    connect(m_model, &QAbstractButton::clicked, this, &TemplateEditorView::openPicker);
    connect(m_run, &QAbstractButton::clicked, controller, &TemplateEditorController::start);
    connect(m_stop, &QAbstractButton::clicked, controller, &TemplateEditorController::stop);
    connect(savePreset, &QAbstractButton::clicked, this, &TemplateEditorView::askPresetName);
    connect(remove, &QAbstractButton::clicked, this, &TemplateEditorView::confirmDelete);
}

// Copies the controller's state into the editor widgets, needing both the built sections and a
// record. After a keystroke nearly everything already matches and is left alone; after a restore
// the differing fields are replaced.
void TemplateEditorView::renderFields() {
    const auto &state = m_controller->state();
    showText(*m_name, state.name);
    showText(*m_system, state.system);
    showText(*m_user, state.user);
    showText(*m_note, state.note);
    // The same compare-first rule as for the texts, so a change made in the parameter editor is
    // not written back into it.
    if (!(m_parameters->parameters() == state.parameters)) {
        m_parameters->setParameters(state.parameters);
    }
    retitle();
    const bool dirty = m_controller->dirty();
    m_editorTitle->detailText()->setText(versionTitle(state.record->currentVersion));
    // One dirty test governs both the remark that the trial uses unsaved text and the save row, so
    // they appear and go together.
    m_runTitle->detailText()->setVisible(dirty);
    m_saveRow->setVisible(dirty);
    m_save->setText(saveLabel(state.record->currentVersion));
    m_save->setEnabled(!state.isSaving);
    // A screen reader hears that a save is in progress; the empty text clears this again when it
    // ends.
    m_save->setAccessibleDescription(state.isSaving ? QStringLiteral("Saving") : QString());
}

// Brings badges, value fields and the unfilled warning up to date. Changing an ordinary word
// leaves the list of names equal, so the badges and blocks stay untouched while the values and the
// warning are still refreshed.
void TemplateEditorView::renderValues() {
    const auto &state = m_controller->state();
    const auto names = m_controller->variables();
    // A keystroke that leaves the names as they were changes no badge and no block: rebuilding
    // them would lay the whole page out again.
    if (!m_shownNames || names != *m_shownNames) {
        // An absent list differs from an empty one: a template without variables must still pass
        // through here once, to hide the badge group and show the hint.
        showVariables(names);
    }
    for (const auto &name : names) {
        // `at` finds a block for each name because `showVariables` has made them for exactly this
        // list.
        if (auto *field = m_valueBlocks.at(name)->findChild<LabTextArea *>()) {
            // A variable without a stored value is shown as an empty field.
            const auto found = state.values.find(name);
            showText(*field, found == state.values.end() ? std::string() : found->second);
        }
    }
    m_valuesDivider->setVisible(!names.empty());
    const auto unfilled = m_controller->unfilled();
    m_warningText->setText(unfilledWarning(unfilled));
    m_warning->setVisible(!unfilled.empty());
}

// Reuses what exists for names that stay. The names must be distinct, as badges and blocks are
// both keyed by name.
void TemplateEditorView::showVariables(const std::vector<std::string> &names) {
    m_shownNames = names;
    // The badges, each made once for its name and kept while the name stays.
    while (auto *item = m_variableFlow->takeAt(0)) {
        // This frees the layout's item and not the badge it holds; the badges stay reachable
        // through `m_badges`.
        delete item;
    }
    std::map<std::string, design::ZorvaBadge *> badges;
    QStringList joined;
    for (const auto &name : names) {
        // Taking a kept badge out of the old map leaves there just the ones whose names are gone.
        // Going from a, b to b, c: b is extracted and reused, c is made new, and a remains behind
        // to be deleted below.
        auto kept = m_badges.extract(name);
        design::ZorvaBadge *badge =
            kept ? kept.mapped()
                 : new design::ZorvaBadge(
                       QStringLiteral("{{") + QString::fromStdString(name) + QStringLiteral("}}"),
                       std::nullopt, design::ZorvaBadge::Tone::accent, m_variables);
        m_variableFlow->addWidget(badge);
        badges.emplace(name, badge);
        joined << QString::fromStdString(name);
    }
    for (auto &[name, badge] : m_badges) {
        delete badge;
    }
    m_badges = std::move(badges);
    // Gives a screen reader the whole group as one value, such as "text, count".
    design::ZorvaAccessible::setValue(m_variables, joined.join(QStringLiteral(", ")));
    m_variables->setVisible(!names.empty());
    m_noVariables->setVisible(names.empty());

    // The value fields, one per name, kept while the name comes and goes; a block is moved only
    // when its place changes.
    std::set<QWidget *> wanted;
    for (const auto &name : names) {
        // The reference points into the map, so a block made here is stored at once. For a new
        // name `operator[]` inserts null, which is what the test looks for.
        QWidget *&block = m_valueBlocks[name];
        if (block == nullptr) {
            block = valueBlock(name);
        }
        wanted.insert(block);
    }
    // Blocks of names no longer in the text leave the layout but are not deleted, so they can
    // return as they were if the name is typed again. `removeWidget` does not hide a widget, hence
    // the separate `hide`; without it the block would stay painted where it was.
    for (auto &[name, block] : m_valueBlocks) {
        if (!wanted.contains(block) && m_values->indexOf(block) >= 0) {
            m_values->removeWidget(block);
            block->hide();
        }
    }
    // Runs after the removals, so the layout holds no strangers and indexes can be compared
    // directly. From a, b, c to a, c: b is already out, c now sits at 1 and is not moved. From a,
    // b to b, a: b is found at 1 instead of 0 and moved to the front, which leaves a at 1, its
    // right place.
    for (int index = 0; index < static_cast<int>(names.size()); ++index) {
        QWidget *block = m_valueBlocks.at(names[static_cast<std::size_t>(index)]);
        // A new or returning block is not in the layout, so `indexOf` gives -1, the removal does
        // nothing and the block is inserted at its place.
        if (m_values->indexOf(block) != index) {
            m_values->removeWidget(block);
            m_values->insertWidget(index, block);
        }
        // Undoes the explicit `hide` of a block that comes back; a widget hidden that way does not
        // reappear just by being put into a layout.
        block->show();
    }
}

QWidget *TemplateEditorView::valueBlock(const std::string &name) {
    // Made without a parent: the caller inserts it into the values layout, which gives it one and
    // so ties its lifetime to the page.
    auto *block = new QWidget;
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(design::pixels(design::ZorvaSpace::xs));
    layout->addWidget(new design::ZorvaText(QString::fromStdString(name),
                                            design::ZorvaFont::captionEmphasis(),
                                            design::ZorvaColor::textSecondary, block));
    auto *field = new LabTextArea(QStringLiteral("Value of ") + QString::fromStdString(name),
                                  QStringLiteral("Value"), 48, false, block);
    // All value fields share this object name, so a particular one has to be found through its
    // block, as `valueField` does.
    field->setObjectName(QStringLiteral("template-value"));
    keepAtMinimumHeight(*field);
    layout->addWidget(field);
    // The name is captured by copy, since the block and its connection outlast the list it came
    // from.
    connect(field, &QPlainTextEdit::textChanged, m_controller.get(), [this, field, name] {
        m_controller->setValue(name, field->toPlainText().toStdString());
    });
    return block;
}

// Sets the trial controls from the run's phase. Idle shows the Run row alone, running shows Stop
// with the result, and any other phase shows the Run row with the result of the last run.
void TemplateEditorView::renderRun() {
    const auto &state = m_controller->state();
    m_runTitle->detailText()->setVisible(m_controller->dirty());
    LabRunController *run = m_controller->run();
    // The run controller appears with the first run, so the result view is made on the first pass
    // that finds one. Testing `m_result` also keeps the connection below from being made twice.
    if (run != nullptr && m_result == nullptr) {
        m_result = new LabRunResultView(m_app, *run, true, false);
        m_result->setObjectName(QStringLiteral("template-result"));
        m_runCard->addWidget(m_result);
        connect(run, &LabRunController::changed, this, [this](LabRunChanges what) {
            // The phase is all this method reads from the run, so other changes, which may come
            // often during a run, need no pass here.
            if (what & LabRunChange::phase) {
                renderRun();
            }
        });
    }
    // No controller yet counts as idle, so a page that has not run anything needs no case of its
    // own.
    const auto phase = run != nullptr ? run->state().phase : LabRunPhase::idle;
    const bool running = phase == LabRunPhase::running;
    m_stop->setVisible(running);
    m_runRow->setVisible(!running);
    m_run->setEnabled(canRun(state));
    m_hint->setVisible(!state.model.has_value());
    const bool showsResult = phase != LabRunPhase::idle;
    m_resultDivider->setVisible(showsResult);
    if (m_result != nullptr) {
        m_result->setVisible(showsResult);
    }
}

// The guarded pointer turns null when the sheet is destroyed, and the cast passes that null on, so
// a closed and deleted sheet reads as none.
ZorvaSheet *TemplateEditorView::sheet() const {
    return qobject_cast<ZorvaSheet *>(m_sheet.data());
}

void TemplateEditorView::openVersions() {
    const auto &record = m_controller->state().record;
    // The button is disabled without a record, but this method is public and can be called
    // directly.
    if (!record) {
        return;
    }
    TemplateEditorController *controller = m_controller.get();
    m_sheet = zorvaSheet(this, new TemplateVersionsSheet(
                                   m_app, m_controller->templateID(), record->currentVersion,
                                   [controller](const persistence::PromptTemplateRecord &restored) {
                                       // A restored version goes to the controller in whole; the
                                       // fields follow through `render`, not from here.
                                       controller->apply(restored);
                                   },
                                   controller));
}

// The choice row is not changed here: it follows when the controller reports `model`.
void TemplateEditorView::openPicker() {
    TemplateEditorController *controller = m_controller.get();
    m_sheet = zorvaSheet(this, new ModelPickerSheet(m_app, m_controller->state().model,
                                                    QStringLiteral("Choose a model"),
                                                    [controller](const core::ModelRef &model) {
                                                        controller->pick(model);
                                                    }));
}

void TemplateEditorView::askPresetName() {
    QDialog *dialog = design::promptForText(
        this, QStringLiteral("Save as preset"),
        QStringLiteral("The system instructions and the parameters of this template become a "
                       "preset you can apply in any conversation."),
        QString::fromStdString(m_controller->state().name), QStringLiteral("Save"),
        [controller = m_controller.get()](const QString &name) {
            controller->savePreset(name.toStdString());
        },
        design::PromptLook{QStringLiteral("Preset name"), true});
    dialog->setObjectName(QStringLiteral("template-preset-naming"));
    // The dialog's field is looked up by its object name; if none is found, the dialog works on
    // without the accessible name.
    if (auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("prompt-field"))) {
        field->setAccessibleName(QStringLiteral("Preset name"));
    }
}

// True lets the caller leave at once. False means that the page stays for now and `leave` has been
// handed to the question, so the caller must not go on by itself.
bool TemplateEditorView::mayLeave(std::function<void()> leave) {
    if (!m_controller->dirty()) {
        return true;
    }
    askToDiscardChanges(this, QStringLiteral("template-discard"), std::move(leave));
    return false;
}

// Confirming just asks the controller to delete. The page is left later, when `deleted` arrives at
// the handler set up in the constructor, so it stays open until the store has really removed the
// template.
void TemplateEditorView::confirmDelete() {
    design::confirmAction(
        this, QStringLiteral("Delete this template?"), QString(),
        QStringLiteral("Delete with its history"), design::ConfirmKind::destructive,
        [controller = m_controller.get()] { controller->delete_(); },
        design::ConfirmLook{QStringLiteral("template-delete"), false});
}

} // namespace zorva::ui
