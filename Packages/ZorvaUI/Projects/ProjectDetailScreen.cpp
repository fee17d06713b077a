/*
 * Builds the project editor as one scrolling form and keeps its widgets in step with the
 * controller's state. User input goes to the controller, either as a changed editing copy or as a
 * write; the controller answers with a signal carrying change flags, and render() updates the
 * parts those flags name. Sheets and dialogs follow the same loop: a button sets a flag in the
 * state, and rendering that flag opens the window. All sections must be built before the first
 * render, which touches widgets in each of them. Loading starts when the screen is first shown.
 */
#include "ZorvaUI/Projects/ProjectDetailScreen.hpp"

#include "ZorvaCore/Router/RoutingMode.hpp"
#include "ZorvaDesign/Components/Dialogs.hpp"
#include "ZorvaDesign/Components/FormSection.hpp"
#include "ZorvaDesign/Components/SheetButton.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Models/ModelPickerSheet.hpp"
#include "ZorvaUI/Projects/ProjectContent.hpp"
#include "ZorvaUI/Projects/ProjectDetailController.hpp"
#include "ZorvaUI/Projects/ProjectRow.hpp"
#include "ZorvaUI/Shared/SheetChrome.hpp"
#include "ZorvaUI/Shared/SymbolIcon.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace zorva::ui {

using design::ZorvaColor;
using design::ZorvaFont;
using design::ZorvaSpace;
using DetailChange = ProjectDetailController::Change;

// The controller is a child of the screen and is destroyed with it, which is when its last save of
// the name and instructions starts. Both callbacks are moved into it; the screen keeps no copy.
ProjectDetailScreen::ProjectDetailScreen(AppModel &app, std::string projectID,
                                         std::function<void()> onOpenConversation,
                                         std::function<void()> onDeleted, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_controller(new ProjectDetailController(
          app, std::move(projectID), std::move(onOpenConversation), std::move(onDeleted), this))
    , m_title(tr("Project")) {
    setObjectName(QStringLiteral("project-detail"));
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("project-form-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto *page = new QWidget;
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(design::margins(ZorvaSpace::page, ZorvaSpace::sm));
    m_form = new QWidget(page);
    m_form->setObjectName(QStringLiteral("project-form"));
    auto *sections = new QVBoxLayout(m_form);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(design::pixels(ZorvaSpace::xl));
    // The order of this list is the order on the page. The builders run from left to right and
    // create the member widgets that render() later uses without null checks, so a builder may not
    // be left out on its own.
    for (QWidget *section : {buildNameSection(), buildInstructionsSection(), buildModelSection(),
                             buildConversationsSection(), buildDocumentsSection(),
                             buildMemoriesSection(), buildDeleteSection()}) {
        sections->addWidget(section);
    }
    // The form is a separate widget inside the page so that render() can hide it until a project
    // has been read, while the page itself stays. The stretch after it keeps a short form at the
    // top.
    pageLayout->addWidget(m_form);
    pageLayout->addStretch();
    scroll->setWidget(page);
    // The sheet's background shows through.
    page->setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    // The lambda reads the project's default model when it is called, not when the screen is
    // built, so the sheet starts from the value then stored. Without a project it passes no model.
    m_picker = new ZorvaSheetPresentation(this, [this] {
        const auto &project = m_controller->state().project;
        return new ModelPickerSheet(m_app, project ? project->defaultModel : std::nullopt,
                                    tr("Default model"), [this](const core::ModelRef &model) {
                                        (void)m_controller->update(settingDefaultModel(model));
                                    });
    });
    m_picker->setParent(this);
    // The sheet can close without the controller asking for it. Putting the flag back to false
    // keeps the state true to the screen, and makes the next press on the model row a change from
    // false to true again.
    connect(m_picker, &ZorvaSheetPresentation::presentedChanged, this, [this](bool presented) {
        if (!presented) {
            m_controller->setShowModelPicker(false);
        }
    });

    connect(m_controller, &ProjectDetailController::changed, this,
            [this](ProjectDetailController::Changes changes) { render(changes.toInt()); });
    // All bits are set, so each flag test in render() passes and every part takes its starting
    // look. No project is loaded yet, so this hides the form.
    render(~0);
}

ProjectDetailScreen::~ProjectDetailScreen() = default;

QString ProjectDetailScreen::title() const {
    return m_title;
}

QMessageBox *ProjectDetailScreen::deleteConfirmation() const {
    return m_confirmation;
}

ZorvaSheet *ProjectDetailScreen::modelPicker() const {
    return m_picker->sheet();
}

std::vector<QAbstractButton *> ProjectDetailScreen::symbolButtons() const {
    const QList<QAbstractButton *> buttons = m_symbols->buttons();
    return {buttons.begin(), buttons.end()};
}

// Loads on the first show only. Show events come again when the screen is hidden and shown or its
// window is restored, and the flag keeps those from reading the store anew.
void ProjectDetailScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (!m_appeared) {
        m_appeared = true;
        (void)m_controller->load();
    }
}

void ProjectDetailScreen::paintEvent(QPaintEvent * /*event*/) {
    paintPage(*this, ZorvaColor::background);
}

QWidget *ProjectDetailScreen::buildNameSection() {
    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("project-name"));
    m_name->setPlaceholderText(tr("Project name"));
    m_name->setAccessibleName(tr("Project name"));
    // textEdited reports typing only, so setText() in render() does not come back here as an edit.
    connect(m_name, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_controller->setName(text.toStdString()); });

    auto *picker = new QWidget;
    picker->setObjectName(QStringLiteral("project-symbol"));
    auto *row = new QHBoxLayout(picker);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(ZorvaSpace::xs));
    auto *label = new QLabel(tr("Symbol"), picker);
    row->addWidget(label);
    row->addStretch();
    m_symbols = new QButtonGroup(this);
    m_symbols->setExclusive(true);
    // Each handler captures a view, not a copy, of the symbol's name, so the text behind
    // projectSymbols must outlive the buttons.
    for (std::string_view symbol : projectSymbols) {
        const QString name = toQString(symbol);
        auto *choice = new QToolButton(picker);
        choice->setObjectName(QStringLiteral("project-symbol-") + name);
        choice->setCheckable(true);
        choice->setAutoRaise(true);
        // Doubles as the button's key: renderProject() compares it with the stored symbol to
        // decide which button is checked. A translated or friendlier name here would break that
        // match.
        choice->setAccessibleName(name);
        choice->setToolTip(name);
        setSymbolIcon(*choice, name);
        m_symbols->addButton(choice);
        row->addWidget(choice);
        connect(choice, &QAbstractButton::clicked, this, [this, symbol] {
            (void)m_controller->update(settingSymbol(std::string(symbol)));
            // The picker shows the stored symbol until the write returns the new one.
            renderProject();
        });
    }
    return design::formSection(tr("Name"), {m_name, picker}, QString(), this);
}

QWidget *ProjectDetailScreen::buildInstructionsSection() {
    m_instructions = new QPlainTextEdit;
    m_instructions->setObjectName(QStringLiteral("project-instructions"));
    m_instructions->setAccessibleName(tr("Project instructions"));
    m_instructions->setFont(ZorvaFont::callout());
    m_instructions->setMinimumHeight(design::pixels(instructionsHeight));
    // Tab moves on to the next control, so keyboard users can leave the field; a tab character
    // cannot be typed into it.
    m_instructions->setTabChangesFocus(true);
    // Unlike textEdited on a line edit, textChanged also fires when render() sets the text. That
    // call hands the controller the text it already has, and the comparison in render() stops the
    // round from repeating.
    connect(m_instructions, &QPlainTextEdit::textChanged, this,
            [this] { m_controller->setInstructions(m_instructions->toPlainText().toStdString()); });
    return design::formSection(
        tr("Instructions"), {m_instructions},
        tr("Added before each conversation's own instructions, for every conversation of this "
           "project."),
        this);
}

QWidget *ProjectDetailScreen::buildModelSection() {
    m_model = new ProjectRow;
    m_model->setObjectName(QStringLiteral("project-model"));
    m_model->setAccessibleName(tr("Default model"));
    {
        auto *line = new QHBoxLayout(m_model);
        line->setContentsMargins(design::margins(ZorvaSpace::xs, 0));
        line->addWidget(new design::ZorvaText(tr("Default model"), ZorvaFont::body(),
                                              ZorvaColor::textPrimary, m_model));
        line->addStretch();
        m_modelValue =
            new design::ZorvaText({}, ZorvaFont::body(), ZorvaColor::textSecondary, m_model);
        m_modelValue->setObjectName(QStringLiteral("project-model-value"));
        line->addWidget(m_modelValue);
    }
    // Only sets a flag; the sheet opens when render() sees the flag in the state.
    connect(m_model, &QAbstractButton::clicked, this,
            [this] { m_controller->setShowModelPicker(true); });

    m_resetModel = new design::SheetButton(tr("Use the app's default"));
    m_resetModel->setObjectName(QStringLiteral("project-model-reset"));
    // An empty model clears the project's own choice. Once the write returns the new record,
    // renderProject() hides this button.
    connect(m_resetModel, &QAbstractButton::clicked, this,
            [this] { (void)m_controller->update(settingDefaultModel(std::nullopt)); });

    auto *routingRow = new QWidget;
    {
        auto *line = new QHBoxLayout(routingRow);
        line->setContentsMargins(design::margins(ZorvaSpace::xs, 0));
        auto *label = new QLabel(tr("Model choice"), routingRow);
        m_routing = new QComboBox(routingRow);
        m_routing->setObjectName(QStringLiteral("project-routing"));
        m_routing->setAccessibleName(tr("Model choice"));
        label->setBuddy(m_routing);
        // Items are added in the order of projectRoutingChoices, so a row number in the box is
        // also an index into that table. Both the handler below and renderRouting() rely on this.
        for (const auto &choice : projectRoutingChoices) {
            m_routing->addItem(routingChoiceTitle(choice));
        }
        line->addWidget(label);
        line->addStretch();
        line->addWidget(m_routing);
        // activated fires for the user's choice and not for setCurrentIndex(), so showing a stored
        // mode does not write it back.
        connect(m_routing, &QComboBox::activated, this, [this](int index) {
            // The sign is tested before the cast, as a negative index would turn into a huge
            // unsigned number.
            if (index >= 0 && static_cast<std::size_t>(index) < projectRoutingChoices.size()) {
                (void)m_controller->chooseRoutingMode(
                    projectRoutingChoices[static_cast<std::size_t>(index)]);
            }
        });
    }
    m_summary = new design::ZorvaText({}, ZorvaFont::footnote(), ZorvaColor::textSecondary);
    m_summary->setObjectName(QStringLiteral("project-routing-summary"));
    m_summary->setMaxLines(0);
    return design::formSection(tr("Model"), {m_model, m_resetModel, routingRow, m_summary},
                               routingNote(), this);
}

// A press deletes nothing yet: it sets the flag that makes render() ask for confirmation, and the
// deletion starts from that dialog.
QWidget *ProjectDetailScreen::buildDeleteSection() {
    auto *button = new design::SheetButton(tr("Delete project"));
    button->setObjectName(QStringLiteral("project-delete"));
    button->setProperty("destructive", true);
    m_delete = button;
    connect(m_delete, &QAbstractButton::clicked, this,
            [this] { m_controller->setConfirmDelete(true); });
    return design::formSection(
        QString(), {m_delete},
        tr("Its conversations and documents are kept and leave the project. Its memories are "
           "deleted."),
        this);
}

// Takes the flags as an integer so that the constructor can pass all bits at once. The flags say
// only what changed; the values are read from the controller's present state.
void ProjectDetailScreen::render(int changes) {
    const auto &state = m_controller->state();
    const auto changed = [changes](DetailChange change) {
        return (changes & static_cast<int>(change)) != 0;
    };
    if (changed(DetailChange::project)) {
        m_form->setVisible(state.project.has_value());
        renderProject();
    }
    // Typing "ab" sets the state to "ab" and comes back here with the field already equal, so it
    // is left alone. Setting the text regardless would throw the cursor to the end at each
    // keystroke.
    if (changed(DetailChange::name) && m_name->text().toStdString() != state.name) {
        m_name->setText(toQString(state.name));
    }
    if (changed(DetailChange::instructions) &&
        m_instructions->toPlainText().toStdString() != state.instructions) {
        m_instructions->setPlainText(toQString(state.instructions));
    }
    if (changed(DetailChange::routingMode)) {
        renderRouting();
    }
    if (changed(DetailChange::conversations)) {
        renderConversations();
    }
    if (changed(DetailChange::documents) || changed(DetailChange::unfiledDocuments)) {
        renderDocuments();
    }
    if (changed(DetailChange::memories)) {
        renderMemories();
    }
    if (changed(DetailChange::newMemory)) {
        // The texts differ when the controller changes the field itself, for instance when adding
        // a memory empties it or a refused text is put back.
        if (m_memoryField->text().toStdString() != state.newMemory) {
            m_memoryField->setText(toQString(state.newMemory));
        }
        // Outside the comparison above, because after typing the texts are equal but the button
        // may still have to change.
        m_addMemory->setEnabled(canAddMemory(state.newMemory));
    }
    if (changed(DetailChange::showModelPicker)) {
        m_picker->setPresented(state.showModelPicker);
    }
    // Opens at most one dialog, however often the flag is reported. A flag going back to false
    // needs no work here, since it is the closing dialog that resets it.
    if (changed(DetailChange::confirmDelete) && state.confirmDelete && !m_confirmation) {
        showConfirmation();
    }
}

// Uses the project as stored, not the editing copies, so the title follows a saved name and not
// each keystroke.
void ProjectDetailScreen::renderProject() {
    const auto &project = m_controller->state().project;
    const QString title = project ? toQString(project->name) : tr("Project");
    // The signal goes out for a real change only; a write that leaves the name alone does not
    // announce the title again.
    if (title != m_title) {
        m_title = title;
        Q_EMIT titleChanged(m_title);
    }
    if (!project) {
        return;
    }
    m_modelValue->setText(defaultModelValue(m_app.library(), *project));
    m_resetModel->setVisible(project->defaultModel.has_value());
    // A stored symbol outside the choices selects none.
    m_symbols->setExclusive(false);
    // Qt keeps the checked button of an exclusive group checked when asked to uncheck it, hence
    // the switch around this loop. setChecked() does not emit clicked, so no write starts here.
    for (QAbstractButton *choice : m_symbols->buttons()) {
        choice->setChecked(choice->accessibleName() == toQString(project->symbol));
    }
    m_symbols->setExclusive(true);
}

void ProjectDetailScreen::renderRouting() {
    const auto &mode = m_controller->state().routingMode;
    // A mode the picker does not offer (manual) selects none.
    int selected = -1;
    for (std::size_t index = 0; index < projectRoutingChoices.size(); ++index) {
        // Both sides may be empty: an absent mode matches only a choice that is empty as well.
        if (projectRoutingChoices[index] == mode) {
            selected = static_cast<int>(index);
        }
    }
    // An index of -1 clears the box's selection.
    m_routing->setCurrentIndex(selected);
    m_summary->setVisible(mode.has_value());
    m_summary->setText(mode ? toQString(core::summary(*mode)) : QString());
}

void ProjectDetailScreen::showConfirmation() {
    m_confirmation = design::confirmAction(
        this, deleteProjectTitle(m_controller->state().project),
        tr("Conversations and documents are kept."), tr("Delete project"),
        design::ConfirmKind::destructive, [this] { (void)m_controller->deleteProject(); },
        design::ConfirmLook{.name = QStringLiteral("project-delete"), .warning = false});
    // finished arrives whichever way the dialog ends, so cancelling resets things just as
    // confirming does. The pointer is cleared before the flag, because resetting the flag can run
    // render() at once, and a pointer left set would keep a later dialog from opening.
    connect(m_confirmation, &QMessageBox::finished, this, [this] {
        m_confirmation = nullptr;
        m_controller->setConfirmDelete(false);
    });
}

} // namespace zorva::ui
