/*
 * Builds the preset sheet, a bar with Cancel and Save above a scrolling column of fields, and ties
 * it to its controller. The fields are filled from the controller's draft first and connected
 * afterwards, so filling them is not taken for an edit. From then on an edit runs from the widget
 * to a setter of the controller, whose changed signal makes the sheet work out again whether Save
 * is enabled. A successful save comes back as the saved signal, which dismisses the sheet.
 */
#include "ZorvaUI/Lab/PromptStudio/PresetEditorSheet.hpp"

#include "ZorvaDesign/Components/SheetButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Lab/PromptStudio/PresetEditorController.hpp"
#include "ZorvaUI/Lab/PromptStudio/PromptStudioField.hpp"
#include "ZorvaUI/Shared/LabTextArea.hpp"
#include "ZorvaUI/Shared/ParameterEditor.hpp"
#include "ZorvaUI/Shared/SheetChrome.hpp"

#include <QScrollArea>
#include <QVBoxLayout>

#include <utility>

namespace zorva::ui {
namespace {

design::ZorvaText *presetLabel(const QString &text, QWidget *parent) {
    return new design::ZorvaText(text, design::ZorvaFont::captionEmphasis(),
                                 design::ZorvaColor::textSecondary, parent);
}

} // namespace

// The controller gets no QObject parent because the unique_ptr owns it. As a member it is
// destroyed before the QWidget base deletes the child widgets.
PresetEditorSheet::PresetEditorSheet(AppModel &app, persistence::PresetRecord preset,
                                     QWidget *parent)
    : QWidget(parent)
    , m_controller(std::make_unique<PresetEditorController>(app, std::move(preset))) {
    setObjectName(QStringLiteral("preset-sheet"));
    auto *cancel = new design::SheetButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("preset-cancel"));
    auto *save = new design::SheetButton(QStringLiteral("Save"));
    save->setObjectName(QStringLiteral("preset-save"));
    m_save = save;
    auto *bar = new SheetBar(QStringLiteral("Preset"), cancel, save, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(bar);
    outer->addWidget(new Divider(design::ZorvaColor::stroke, this));
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, so the column only ever has to scroll vertically.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget;
    body->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(design::margins(design::ZorvaSpace::lg));
    column->setSpacing(design::pixels(design::ZorvaSpace::md));
    // A reference into the controller, not a copy; it is used only to fill the fields below,
    // before anything can change the draft.
    const auto &draft = m_controller->preset();
    column->addWidget(presetLabel(QStringLiteral("Name"), body));
    m_name = new PromptStudioField(QStringLiteral("Name"), design::ZorvaFont::body(), true, body);
    m_name->setObjectName(QStringLiteral("preset-name"));
    m_name->setAccessibleName(QStringLiteral("Name"));
    m_name->setText(QString::fromStdString(draft.name));
    column->addWidget(m_name);
    column->addWidget(presetLabel(QStringLiteral("System instructions"), body));
    m_system = new LabTextArea(QStringLiteral("System instructions"),
                               QStringLiteral("How the model should behave."), 140, false, body);
    m_system->setObjectName(QStringLiteral("preset-system"));
    // The helper reads the area's minimum height at the moment of the call, so that height has to
    // be set before this line.
    keepAtMinimumHeight(*m_system);
    m_system->setPlainText(QString::fromStdString(draft.system));
    column->addWidget(m_system);
    auto *card =
        new design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg, std::nullopt, body);
    m_parameters = new ParameterEditor(draft.parameters, true, 8192, card);
    m_parameters->setObjectName(QStringLiteral("preset-parameters"));
    card->addContent(m_parameters);
    column->addWidget(card);
    column->addWidget(new design::ZorvaText(
        QStringLiteral("A switched-off parameter uses the provider's default. Parameters a model "
                       "cannot accept are dropped when the preset is used, and you are told."),
        design::ZorvaFont::caption(), design::ZorvaColor::textTertiary, body));
    // Takes up spare height, so the fields stay together at the top of a tall sheet.
    column->addStretch(1);
    // The body was created without a parent; the scroll area takes ownership here, once the layout
    // is complete.
    scroll->setWidget(body);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);

    // Cancel does not go through the controller: an unsaved draft is not stored, but a save
    // already started still finishes in its job.
    connect(cancel, &QAbstractButton::clicked, this, [this] { dismissSheet(*this); });
    connect(save, &QAbstractButton::clicked, m_controller.get(), &PresetEditorController::save);
    connect(m_name, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_controller->setName(text.toStdString()); });
    // Return only ends the edit.
    connect(m_name, &QLineEdit::returnPressed, this, [this] { m_name->clearFocus(); });
    // This signal carries no text, so the whole text is read back each time. It can also fire for
    // a mere change of format, which the comparison in setSystem() absorbs.
    connect(m_system, &QPlainTextEdit::textChanged, this,
            [this] { m_controller->setSystem(m_system->toPlainText().toStdString()); });
    connect(m_parameters, &ParameterEditor::parametersChanged, this,
            [this](const core::GenerationParameters &parameters) {
                m_controller->setParameters(parameters);
            });
    // Listens to draft and saving changes alike, so one rule disables Save while a save runs or
    // the name is blank, and enables it again after a failure.
    connect(m_controller.get(), &PresetEditorController::changed, this,
            [this] { m_save->setEnabled(m_controller->savable()); });
    // A failed save does not emit saved(), so the sheet stays open with the draft intact.
    connect(m_controller.get(), &PresetEditorController::saved, this,
            [this] { dismissSheet(*this); });
    // Nothing has emitted changed yet, so the first state is set by hand: a new draft with an
    // empty name starts with Save disabled.
    m_save->setEnabled(m_controller->savable());
}

// Defined here because the unique_ptr needs the complete controller type to delete it, and the
// header only declares that type.
PresetEditorSheet::~PresetEditorSheet() = default;

void PresetEditorSheet::paintEvent(QPaintEvent *) {
    paintPage(*this, design::ZorvaColor::background);
}

void PresetEditorSheet::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // With this reason the line edit leaves its selection alone; a Tab or shortcut reason would
    // select the whole name, and the next key would replace it.
    m_name->setFocus(Qt::OtherFocusReason);
}

} // namespace zorva::ui
