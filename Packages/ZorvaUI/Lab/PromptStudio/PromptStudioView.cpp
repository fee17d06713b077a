/*
 * Builds the page that lists prompt templates and presets under one switch, and redraws it from
 * the controller's state. User actions go to the controller or open a dialog or sheet; the
 * controller answers with a changed signal whose flags tell render which parts to refresh. The
 * list is rebuilt whole instead of patched, so the handlers on its cards hold copies of the
 * records or ids they act on. Observation follows visibility: it starts when the page is shown and
 * stops when it is hidden or destroyed.
 */
#include "ZorvaUI/Lab/PromptStudio/PromptStudioView.hpp"

#include "ZorvaDesign/Components/Dialogs.hpp"
#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaDesign/Components/FlowLayout.hpp"
#include "ZorvaDesign/Components/IconButton.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/SegmentedControl.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Lab/PromptStudio/PresetEditorSheet.hpp"
#include "ZorvaUI/Shared/ContentButton.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/LabLoading.hpp"
#include "ZorvaUI/Shared/SymbolIcon.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QVBoxLayout>

#include <utility>

namespace zorva::ui {
namespace {

// A maxLines of 0 sets no limit, which presetCard uses for its names, while templateCard passes 2
// for its own.
design::ZorvaText *studioText(const QString &text, const QFont &font, design::DynamicColor color,
                              int maxLines, QWidget *parent) {
    auto *view = new design::ZorvaText(text, font, std::move(color), parent);
    if (maxLines > 0) {
        view->setMaxLines(maxLines);
    }
    return view;
}

// A flow of badges, none when `texts` is empty.
QWidget *badgeFlow(const std::vector<QString> &texts, design::ZorvaBadge::Tone tone,
                   QWidget *parent) {
    // The container is returned even when it holds no badge, so a caller that wants no empty
    // widget in its card has to test the list first, as templateCard does.
    auto *flow = new QWidget(parent);
    auto *layout = new design::FlowLayout(design::ZorvaSpace::xs, flow);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const auto &text : texts) {
        layout->addWidget(new design::ZorvaBadge(text, std::nullopt, tone, flow));
    }
    return flow;
}

// Wraps each bare name in double braces, so the name topic gives a badge reading {{topic}}, the
// form in which variables are written in a prompt.
std::vector<QString> bracedBadges(const std::vector<std::string> &names) {
    std::vector<QString> texts;
    texts.reserve(names.size());
    for (const auto &name : names) {
        texts.push_back(QStringLiteral("{{") + QString::fromStdString(name) + QStringLiteral("}}"));
    }
    return texts;
}

// Lets a press on a label, badge or card inside a button reach the button itself, whatever that
// child would do with the mouse. The search is recursive but finds just the widgets that exist at
// the time of the call, so it must run after the content is complete.
void makeTransparent(QWidget &content) {
    for (auto *child : content.findChildren<QWidget *>()) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

} // namespace

// Builds the lasting parts once (switch and add button, error host, list host), wires the signals
// and then draws the controller's initial state. Without an openContext the page itself takes that
// role, and then a creation that ends after the page has gone has no living context left.
PromptStudioView::PromptStudioView(AppModel &app, Open onOpen, QObject *openContext,
                                   QWidget *parent)
    : LabPage(QStringLiteral("Prompt studio"), parent)
    , m_app(app)
    , m_onOpen(std::move(onOpen))
    , m_openContext(openContext != nullptr ? openContext : this)
    , m_controller(std::make_unique<PromptStudioController>(app)) {
    setObjectName(QStringLiteral("prompt-studio"));
    auto *bar = new QWidget;
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->setSpacing(design::pixels(design::ZorvaSpace::md));
    std::vector<QString> titles;
    // The titles follow the order of promptStudioTabs(), which must keep presets at index 1,
    // because the switch handler and render both use that number for it.
    for (const auto tab : promptStudioTabs()) {
        titles.push_back(title(tab));
    }
    m_tabs = new design::SegmentedControl(titles, bar);
    m_tabs->setObjectName(QStringLiteral("prompt-studio-tab"));
    m_tabs->setAccessibleName(QStringLiteral("Section"));
    barRow->addWidget(m_tabs, 1);
    m_add = new design::ZorvaButton(QStringLiteral("New template"),
                                    design::ZorvaSecondaryButtonStyle{true}, bar);
    m_add->setObjectName(QStringLiteral("prompt-studio-add"));
    setSymbolIcon(*m_add, QStringLiteral("plus"));
    barRow->addWidget(m_add);
    addSection(bar);
    // The notice gets a host of its own so that render can hide the whole section when there is no
    // error.
    m_errorHost = new QWidget;
    m_errorLayout = new QVBoxLayout(m_errorHost);
    m_errorLayout->setContentsMargins(0, 0, 0, 0);
    addSection(m_errorHost);
    auto *listArea = new QWidget;
    m_listHost = new QVBoxLayout(listArea);
    m_listHost->setContentsMargins(0, 0, 0, 0);
    addSection(listArea);
    // The stretch takes up the spare height, so a short list stays at the top of the page.
    column()->addStretch(1);

    // Index 1 means presets and any other index templates; render applies the same mapping in
    // reverse when it sets the switch from the state.
    connect(m_tabs, &design::SegmentedControl::currentChanged, this, [this](int index) {
        m_controller->setTab(index == 1 ? Tab::presets : Tab::templates);
    });
    connect(m_add, &QAbstractButton::clicked, this, &PromptStudioView::add);
    connect(m_controller.get(), &PromptStudioController::changed, this, &PromptStudioView::render);
    // The first draw is made by hand because observation does not start until the page is shown.
    // With all four flags set, the labels, the error host and the list match the state from the
    // start.
    render(PromptStudioChange::tab | PromptStudioChange::templates | PromptStudioChange::presets |
           PromptStudioChange::error);
}

// Observation ends in the body, before the members are torn down, so the controller is not
// destroyed while still observing.
PromptStudioView::~PromptStudioView() {
    m_controller->stopObserving();
}

void PromptStudioView::showEvent(QShowEvent *event) {
    LabPage::showEvent(event);
    // A show event that arrives while observation is running must not start it a second time.
    if (!m_controller->isObserving()) {
        m_controller->observe();
    }
}

void PromptStudioView::hideEvent(QHideEvent *event) {
    LabPage::hideEvent(event);
    // Called without a check, and again by the destructor when a hidden page is destroyed, so
    // stopObserving has to accept a call when nothing is being observed.
    m_controller->stopObserving();
}

// Branches on the controller's tab, the same value render uses for the button's label, so label
// and action agree. A preset opens in the sheet as a draft, while a template is asked for its name
// first and written afterwards.
void PromptStudioView::add() {
    if (m_controller->state().tab == Tab::presets) {
        editPreset(newPresetDraft(core::now()));
    } else {
        askName();
    }
}

void PromptStudioView::askName() {
    // The dialog is still there when promptForText returns, which is why names can be set on it
    // below. The typed name comes back later through the callback and goes on to create.
    QDialog *dialog = design::promptForText(
        this, QStringLiteral("New template"),
        QStringLiteral("Give it a name. You can write the prompt next."), QString(),
        QStringLiteral("Create"), [this](const QString &name) { create(name.toStdString()); },
        design::PromptLook{QStringLiteral("Name"), true});
    dialog->setObjectName(QStringLiteral("prompt-studio-naming"));
    if (auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("prompt-field"))) {
        field->setAccessibleName(QStringLiteral("Name"));
    }
}

// The controller receives the context and the callback instead of the page, so opening the new
// template does not depend on this view still being there.
void PromptStudioView::create(const std::string &newName) {
    m_controller->create(newName, *m_openContext, m_onOpen);
}

// The QPointer turns null by itself when the sheet is destroyed, and qobject_cast passes null
// through, so "never opened" and "already gone" look the same to callers.
ZorvaSheet *PromptStudioView::presetSheet() const {
    return qobject_cast<ZorvaSheet *>(m_presetSheet.data());
}

void PromptStudioView::editPreset(const persistence::PresetRecord &preset) {
    // An earlier sheet is dismissed first because m_presetSheet can follow just one; without this
    // the older sheet would stay up untracked.
    if (auto *open = presetSheet()) {
        open->dismiss();
    }
    m_presetSheet = zorvaSheet(this, new PresetEditorSheet(m_app, preset));
}

// The callback holds a copy of the record: the list and the controller's records can be replaced
// while the question is open, and a reference into them would then dangle.
void PromptStudioView::confirmRemove(const persistence::PromptTemplateRecord &record) {
    design::confirmAction(
        this, QStringLiteral("Delete this template?"),
        QStringLiteral("Every saved version of “") + QString::fromStdString(record.name) +
            QStringLiteral("” is removed."),
        QStringLiteral("Delete with its history"), design::ConfirmKind::destructive,
        [controller = m_controller.get(), record] { controller->remove(record); },
        design::ConfirmLook{QStringLiteral("template-delete"), false});
}

// The record type selects the overload here and again in the controller's remove, so the two kinds
// share a name but keep their own wording and effect.
void PromptStudioView::confirmRemove(const persistence::PresetRecord &record) {
    design::confirmAction(
        this, QStringLiteral("Delete this preset?"),
        QStringLiteral("Conversations that already used it keep their own copy of the "
                       "instructions."),
        QStringLiteral("Delete"), design::ConfirmKind::destructive,
        [controller = m_controller.get(), record] { controller->remove(record); },
        design::ConfirmLook{QStringLiteral("preset-delete"), false});
}

// The flags say only where to look; the values are read from the state at the time of the call.
void PromptStudioView::render(PromptStudioChanges changes) {
    const auto &state = m_controller->state();
    if (changes & PromptStudioChange::tab) {
        const bool presets = state.tab == Tab::presets;
        m_tabs->setCurrent(presets ? 1 : 0);
        m_add->setText(presets ? QStringLiteral("New preset") : QStringLiteral("New template"));
    }
    if (changes & PromptStudioChange::error) {
        // takeAt detaches the layout item but destroys nothing, so the widget and the item are
        // each deleted. It returns null once the layout is empty, which ends the loop.
        while (auto *item = m_errorLayout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        if (state.error) {
            auto *notice = new design::NoticeCard(
                design::NoticeCard::Kind::error,
                QStringLiteral("The prompt studio could not be read"), *state.error,
                QStringLiteral("Try again"), [this] { m_controller->load(); });
            notice->setObjectName(QStringLiteral("prompt-studio-error"));
            m_errorLayout->addWidget(notice);
            // A child added to a parent that is already on screen does not become visible at once,
            // so it is shown explicitly.
            notice->show();
        }
        m_errorHost->setVisible(state.error.has_value());
    }
    const bool presets = state.tab == Tab::presets;
    // The list is rebuilt when the tab switches, when the records of the shown tab change, or when
    // the error changes while those records are still absent, since the loading row depends on the
    // error. For example, a templates change while presets are shown rebuilds nothing; switching
    // back raises the tab flag, and the new templates are drawn then.
    if ((changes & PromptStudioChange::tab) ||
        (changes & (presets ? PromptStudioChange::presets : PromptStudioChange::templates)) ||
        ((changes & PromptStudioChange::error) &&
         !(presets ? state.presets.has_value() : state.templates.has_value()))) {
        renderList();
    }
}

// Replaces the list widget with one of four contents: loading, empty presets, empty templates, or
// cards. An absent optional means not loaded yet, whereas a present but empty vector means loaded
// with nothing in it.
void PromptStudioView::renderList() {
    const auto &state = m_controller->state();
    // Deleting null is harmless on the first call. Later it destroys the old cards with their
    // connections, and Qt takes a destroyed widget out of its layout, so m_listHost holds one list
    // at a time.
    delete m_list;
    m_list = new QWidget;
    m_list->setObjectName(QStringLiteral("prompt-studio-list"));
    auto *layout = new QVBoxLayout(m_list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(design::pixels(design::ZorvaSpace::md));
    const bool presets = state.tab == Tab::presets;
    const bool loaded = presets ? state.presets.has_value() : state.templates.has_value();
    if (!loaded) {
        // Once an error is set, the notice above explains the absence, and a loading row would
        // wrongly promise that a read is still going on.
        if (!state.error) {
            layout->addWidget(new LabLoading(QStringLiteral("Loading…"), m_list));
        }
    } else if (presets && state.presets->empty()) {
        auto *create = new design::ZorvaButton(QStringLiteral("Create a preset"),
                                               design::ZorvaPrimaryButtonStyle{});
        create->setObjectName(QStringLiteral("preset-create"));
        // The draft is made inside the handler so that it carries the time of the click and not
        // the time the list was drawn.
        connect(create, &QAbstractButton::clicked, this,
                [this] { editPreset(newPresetDraft(core::now())); });
        auto *empty = new design::EmptyStateView(
            QStringLiteral("slider.horizontal.3"), QStringLiteral("No preset yet"),
            QStringLiteral("A preset is a set of system instructions with generation parameters. "
                           "Saved presets are offered in every conversation's settings."),
            create, m_list);
        empty->setObjectName(QStringLiteral("prompt-studio-empty"));
        layout->addWidget(empty);
    } else if (!presets && state.templates->empty()) {
        auto *create = new design::ZorvaButton(QStringLiteral("Create a template"),
                                               design::ZorvaPrimaryButtonStyle{});
        create->setObjectName(QStringLiteral("prompt-studio-create"));
        connect(create, &QAbstractButton::clicked, this, &PromptStudioView::askName);
        auto *empty = new design::EmptyStateView(
            QStringLiteral("text.badge.star"), QStringLiteral("No template yet"),
            QStringLiteral("A template is a prompt with {{variables}} you fill in each time. "
                           "Every save keeps a version you can return to."),
            create, m_list);
        empty->setObjectName(QStringLiteral("prompt-studio-empty"));
        layout->addWidget(empty);
    } else if (presets) {
        // Cards appear in the order the state holds the records; no sorting happens here.
        for (const auto &preset : *state.presets) {
            layout->addWidget(presetCard(preset));
        }
    } else {
        for (const auto &record : *state.templates) {
            layout->addWidget(templateCard(record));
        }
    }
    m_listHost->addWidget(m_list);
    m_list->show();
}

// The whole card is a single button that opens the template, so deletion is offered in its context
// menu instead of by a second control.
QWidget *PromptStudioView::templateCard(const persistence::PromptTemplateRecord &record) {
    auto *button = new ContentButton;
    button->setObjectName(QStringLiteral("template-row"));
    // The fallback serves both the visible title and the accessible name, so an unnamed template
    // is not announced as blank.
    const QString name = record.name.empty() ? QStringLiteral("Untitled template")
                                             : QString::fromStdString(record.name);
    button->setAccessibleName(name);
    auto *outer = new QVBoxLayout(button);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg,
                                       std::nullopt, button);
    outer->addWidget(card);
    auto *line = new QWidget(card);
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(design::ZorvaSpace::sm));
    row->addWidget(
        studioText(name, design::ZorvaFont::headline(), design::ZorvaColor::textPrimary, 2, line),
        1);
    // The title takes the free width through its stretch of 1, while the badge keeps its own size
    // and stays level with the first line when the title wraps to two.
    row->addWidget(new design::ZorvaBadge(versionBadge(record.currentVersion),
                                          QStringLiteral("clock.arrow.circlepath"),
                                          design::ZorvaBadge::Tone::neutral, line),
                   0, Qt::AlignTop);
    card->addContent(line);
    card->addContent(
        studioText(record.userTemplate.empty() ? QStringLiteral("No prompt written yet.")
                                               : QString::fromStdString(record.userTemplate),
                   design::ZorvaFont::footnote(), design::ZorvaColor::textSecondary, 3, card));
    // Variables are gathered from the system text and the prompt together. With none, no flow is
    // added, so the card gets no empty row.
    if (const auto names = templateVariables(record.system, record.userTemplate); !names.empty()) {
        card->addContent(badgeFlow(bracedBadges(names), design::ZorvaBadge::Tone::accent, card));
    }
    card->addContent(
        studioText(QStringLiteral("Edited ") +
                       QString::fromStdString(formatDate(record.updatedAt, userLocale())),
                   design::ZorvaFont::micro(), design::ZorvaColor::textTertiary, 1, card));
    // Has to follow the last addContent, or widgets added later would keep taking mouse events.
    makeTransparent(*button);
    // Opening needs just the id, so only that is copied. The test matters because calling an empty
    // std::function throws.
    connect(button, &QAbstractButton::clicked, this, [this, id = record.id] {
        if (m_onOpen) {
            m_onOpen(id);
        }
    });
    // With this policy Qt emits customContextMenuRequested instead of calling the widget's own
    // context menu handler.
    button->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(button, &QWidget::customContextMenuRequested, this,
            [this, button, record](const QPoint &at) {
                QMenu menu(button);
                QAction *remove = menu.addAction(QStringLiteral("Delete"));
                remove->setObjectName(QStringLiteral("template-row-delete"));
                // The pixel ratio is read when the menu opens, so the icon is made for the screen
                // the button is on at that moment.
                remove->setIcon(design::ZorvaSymbols::icon(
                    QStringLiteral("trash"), design::ZorvaSpace::iconSmall,
                    design::ZorvaColor::danger, button->devicePixelRatioF()));
                connect(remove, &QAction::triggered, this,
                        [this, record] { confirmRemove(record); });
                // The position arrives in the button's coordinates but exec expects global ones.
                // exec returns after the menu closes, so the menu can live on the stack.
                menu.exec(button->mapToGlobal(at));
            });
    return button;
}

// Here the card itself is not a button: it holds an edit button and a delete button side by side,
// so pressing the trash icon does not also open the editor.
QWidget *PromptStudioView::presetCard(const persistence::PresetRecord &preset) {
    auto *card = new design::ZorvaCard(0, design::ZorvaRadius::lg, std::nullopt);
    card->setObjectName(QStringLiteral("preset-row"));
    auto *row = new QWidget(card);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    auto *edit = new ContentButton(row);
    edit->setObjectName(QStringLiteral("preset-edit"));
    const QString name = preset.name.empty() ? QStringLiteral("Untitled preset")
                                             : QString::fromStdString(preset.name);
    edit->setAccessibleName(name);
    design::ZorvaAccessible::setHint(edit, QStringLiteral("Edits the preset"));
    auto *content = new QVBoxLayout(edit);
    // The card is made with no padding and the edit button carries it instead, so a press near the
    // card's edge still counts as a press on edit.
    content->setContentsMargins(design::margins(design::ZorvaSpace::lg));
    content->setSpacing(design::pixels(design::ZorvaSpace::xs));
    content->addWidget(
        studioText(name, design::ZorvaFont::headline(), design::ZorvaColor::textPrimary, 0, edit));
    content->addWidget(studioText(preset.system.empty() ? QStringLiteral("No instructions.")
                                                        : QString::fromStdString(preset.system),
                                  design::ZorvaFont::footnote(), design::ZorvaColor::textSecondary,
                                  3, edit));
    content->addWidget(
        badgeFlow(presetBadges(preset.parameters), design::ZorvaBadge::Tone::neutral, edit));
    // Reaches only what lies inside edit; the delete button is a sibling and keeps its own mouse
    // events.
    makeTransparent(*edit);
    // The preset is copied because this card can outlive the controller's record it was drawn
    // from.
    connect(edit, &QAbstractButton::clicked, this, [this, preset] { editPreset(preset); });
    rowLayout->addWidget(edit, 1);
    auto *remove = new design::IconButton(QStringLiteral("trash"),
                                          QStringLiteral("Delete preset ") +
                                              QString::fromStdString(preset.name),
                                          design::ZorvaColor::textTertiary, false, row);
    remove->setObjectName(QStringLiteral("preset-delete"));
    connect(remove, &QAbstractButton::clicked, this, [this, preset] { confirmRemove(preset); });
    // The stretch below the button holds it in the top corner however tall the instructions make
    // the card.
    auto *removeHost = new QVBoxLayout;
    removeHost->setContentsMargins(0, design::pixels(design::ZorvaSpace::xs),
                                   design::pixels(design::ZorvaSpace::xs), 0);
    removeHost->addWidget(remove);
    removeHost->addStretch(1);
    rowLayout->addLayout(removeHost);
    card->addContent(row);
    return card;
}

} // namespace zorva::ui
