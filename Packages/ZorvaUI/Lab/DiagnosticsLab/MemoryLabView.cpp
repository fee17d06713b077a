/*
 * Builds the memory page and keeps its widgets in step with the controller's state. User actions
 * go to the controller, whose changed signal leads back to render, which compares what is shown
 * with the state and touches only the differences. Because render also writes into input widgets,
 * their signals are blocked while it does so, or a state change would come back as a user action.
 * The edit sheet and the delete dialog open from state too, and closing them clears that state.
 * The table is followed only between a show and a hide event.
 */
#include "ZorvaUI/Lab/DiagnosticsLab/MemoryLabView.hpp"

#include "ZorvaDesign/Components/Dialogs.hpp"
#include "ZorvaDesign/Components/IconButton.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/SheetButton.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaPalette.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Lab/DiagnosticsLab/MemoryLabController.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/LabLoading.hpp"
#include "ZorvaUI/Shared/LabTextArea.hpp"
#include "ZorvaUI/Shared/SheetChrome.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <unordered_set>

namespace zorva::ui {
namespace {

constexpr int memoryFieldHeight = 64;
constexpr int memoryEditHeight = 160;

} // namespace

// The card of one memory; set again, it changes only what differs.
class MemoryRowCard final : public design::ZorvaCard {
public:
    // The card starts without a memory; setMemory must fill it before its controls do anything,
    // which is why each handler below checks m_memory.
    MemoryRowCard(MemoryLabController &controller, QWidget *parent)
        : design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg, std::nullopt, parent)
        , m_controller(controller) {
        setObjectName(QStringLiteral("memory-row"));
        content()->setSpacing(design::pixels(design::ZorvaSpace::sm));
        content()->setAlignment(Qt::Alignment());

        // Outside text: plain, every line of it, selectable.
        m_text = new QLabel(this);
        m_text->setObjectName(QStringLiteral("memory-row-text"));
        m_text->setTextFormat(Qt::PlainText);
        m_text->setWordWrap(true);
        m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_text->setFont(design::ZorvaFont::callout());
        // The label's preferred width is ignored, so a long memory wraps within the card instead
        // of widening the page.
        m_text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        addContent(m_text);

        m_saved = new design::ZorvaText(QString(), design::ZorvaFont::micro(),
                                        design::ZorvaColor::textTertiary, this);
        m_saved->setObjectName(QStringLiteral("memory-row-saved"));
        addContent(m_saved);

        auto *controls = new QWidget(this);
        auto *line = new QHBoxLayout(controls);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(design::pixels(design::ZorvaSpace::sm));
        m_toggle = new QCheckBox(controls);
        m_toggle->setObjectName(QStringLiteral("memory-toggle"));
        // The accessible name stays the same while the visible label switches between Enabled and
        // Disabled; the checked state tells the two apart.
        m_toggle->setAccessibleName(QStringLiteral("Use this memory"));
        m_toggle->setFont(design::ZorvaFont::subheadline());
        line->addWidget(m_toggle);
        line->addStretch();
        auto *edit = new design::IconButton(QStringLiteral("pencil"), QStringLiteral("Edit memory"),
                                            design::ZorvaColor::textSecondary, false, controls);
        edit->setObjectName(QStringLiteral("memory-edit"));
        auto *remove =
            new design::IconButton(QStringLiteral("trash"), QStringLiteral("Delete memory"),
                                   design::ZorvaColor::danger, false, controls);
        remove->setObjectName(QStringLiteral("memory-delete"));
        line->addWidget(edit);
        line->addWidget(remove);
        addContent(controls);

        // The controller may change the list and render within this call, which assigns a new
        // record to m_memory while setEnabled still refers to it. That holds because the record is
        // replaced in place under the same id, and the id is all that the write takes from it.
        QObject::connect(m_toggle, &QCheckBox::toggled, this, [this](bool on) {
            if (m_memory) {
                m_controller.setEnabled(*m_memory, on);
            }
        });
        QObject::connect(edit, &QAbstractButton::clicked, this, [this] {
            if (m_memory) {
                m_controller.edit(*m_memory);
            }
        });
        QObject::connect(remove, &QAbstractButton::clicked, this, [this] {
            if (m_memory) {
                m_controller.askToDelete(*m_memory);
            }
        });
    }

    void setMemory(const persistence::MemoryRecord &memory, const std::string &locale) {
        // The whole record is compared, so a change to any of its fields refreshes the card, and
        // an equal one keeps the text selection.
        if (m_memory && *m_memory == memory) {
            return;
        }
        m_text->setText(QString::fromStdString(memory.text));
        design::ZorvaPalette::setColor(*m_text, QPalette::WindowText,
                                       memory.enabled ? design::ZorvaColor::textPrimary
                                                      : design::ZorvaColor::textTertiary);
        m_saved->setText(memorySavedLine(memory, locale));
        {
            // setChecked emits toggled when the value changes. Unblocked, a flag read from the
            // store would be sent back to it as a new write.
            const QSignalBlocker quiet(m_toggle);
            m_toggle->setChecked(memory.enabled);
        }
        m_toggle->setText(memoryToggleLabel(memory.enabled));
        m_memory = memory;
    }

    [[nodiscard]] const std::optional<persistence::MemoryRecord> &memory() const {
        return m_memory;
    }

private:
    MemoryLabController &m_controller;
    std::optional<persistence::MemoryRecord> m_memory;
    QLabel *m_text;
    design::ZorvaText *m_saved;
    QCheckBox *m_toggle;
};

MemoryLabView::MemoryLabView(AppModel &app, QWidget *parent)
    : LabPage(QStringLiteral("Memory"), parent)
    , m_controller(new MemoryLabController(app, this)) {
    // Sections appear in the order they are added: notice, add card, error, then loading, empty
    // line and list. The last three share one place, as render shows at most one of them.
    setObjectName(QStringLiteral("memory-page"));
    auto *notice = new design::NoticeCard(design::NoticeCard::Kind::info,
                                          QStringLiteral("When memories are used"), memoryNotice(),
                                          std::nullopt, nullptr, this);
    notice->setObjectName(QStringLiteral("memory-notice"));
    addSection(notice);
    addSection(addCard());

    // The slot is a permanent section, so an error card created later still lands between the add
    // card and the list.
    m_errorSlot = new QWidget(this);
    auto *errorLayout = new QVBoxLayout(m_errorSlot);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    addSection(m_errorSlot);

    m_loading = new LabLoading(QStringLiteral("Loading…"), this);
    m_loading->setObjectName(QStringLiteral("memory-loading"));
    addSection(m_loading);

    m_empty =
        new design::ZorvaText(QStringLiteral("No memory saved."), design::ZorvaFont::subheadline(),
                              design::ZorvaColor::textSecondary, this);
    m_empty->setObjectName(QStringLiteral("memory-empty"));
    m_empty->setAlignment(Qt::AlignHCenter);
    addSection(m_empty);

    m_list = new QWidget(this);
    m_list->setObjectName(QStringLiteral("memory-list"));
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(design::pixels(design::ZorvaSpace::xl));
    // The rows have a box and layout of their own. The title is inserted at index 0 of the outer
    // layout, and in a shared layout it would shift each row index that renderRows relies on.
    m_rowsBox = new QWidget(m_list);
    m_rows = new QVBoxLayout(m_rowsBox);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(design::pixels(design::ZorvaSpace::xl));
    m_listLayout->addWidget(m_rowsBox);
    addSection(m_list);

    m_editSheet = std::make_unique<ZorvaItemSheetPresentation<persistence::MemoryRecord>>(
        this, [this](const persistence::MemoryRecord &memory) { return editContent(memory); },
        ZorvaSheet::defaultWidth, ZorvaSheet::defaultHeight, nullptr,
        [this] { m_controller->endEditing(); });

    connect(m_controller, &MemoryLabController::changed, this, [this](MemoryChanges what) {
        // Passes on the item when editing begins, when its text changes and when it ends; an
        // absent item stands for no sheet.
        if (what.testFlag(MemoryChange::editing)) {
            m_editSheet->setItem(m_controller->state().editing);
        }
        // The deleting flag is also raised when the confirmation ends. Checking the state keeps
        // that second signal from opening another dialog.
        if (what.testFlag(MemoryChange::deleting) && m_controller->state().deleting) {
            askToDelete();
        }
        render();
    });
    // Sets the first look before any read: the loading sign is visible, and the add button is
    // disabled because the draft is empty.
    render();
}

// The controller is a child object and outlives this class's members. The sheet goes first, as its
// callback uses the controller, and observation stops before the card map that render works on is
// destroyed.
MemoryLabView::~MemoryLabView() {
    m_editSheet.reset();
    m_controller->stopObserving();
}

QWidget *MemoryLabView::addCard() {
    auto *card =
        new design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg, std::nullopt, this);
    card->setObjectName(QStringLiteral("memory-add-card"));
    card->content()->setSpacing(design::pixels(design::ZorvaSpace::md));
    card->content()->setAlignment(Qt::Alignment());
    m_field = new LabTextArea(
        QStringLiteral("New memory"),
        QStringLiteral("Something worth remembering, such as “I write in Canadian French”."),
        memoryFieldHeight, false, card);
    m_field->setObjectName(QStringLiteral("memory-field"));
    card->addContent(m_field);
    m_add = new design::ZorvaButton(QStringLiteral("Add memory"), design::ZorvaPrimaryButtonStyle{},
                                    card);
    m_add->setObjectName(QStringLiteral("memory-add"));
    card->addContent(m_add);
    connect(m_field, &QPlainTextEdit::textChanged, this,
            [this] { m_controller->setDraft(m_field->toPlainText()); });
    connect(m_add, &QAbstractButton::clicked, this, [this] {
        // Tests the text as add does, so the field gives up focus only when something will really
        // be stored.
        if (acceptedMemoryText(m_controller->state().draft)) {
            m_field->clearFocus();
            m_controller->add();
        }
    });
    return card;
}

// Builds the sheet's content without a parent and hands it to the caller. The text comes from
// state.editText, which edit has set by then.
QWidget *MemoryLabView::editContent(const persistence::MemoryRecord &memory) {
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("memory-edit-sheet"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *cancel = new design::SheetButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("memory-cancel"));
    auto *save = new design::SheetButton(QStringLiteral("Save"));
    save->setObjectName(QStringLiteral("memory-save"));
    column->addWidget(new SheetBar(QStringLiteral("Edit memory"), cancel, save, content));
    column->addWidget(new Divider(design::ZorvaColor::stroke, content));
    auto *scroll = new QScrollArea(content);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *inner = new QWidget(scroll);
    auto *innerColumn = new QVBoxLayout(inner);
    innerColumn->setContentsMargins(design::margins(design::ZorvaSpace::lg));
    auto *field =
        new LabTextArea(QStringLiteral("Memory"), QString(), memoryEditHeight, false, inner);
    field->setObjectName(QStringLiteral("memory-edit-field"));
    // Filled before textChanged is connected, so the starting text is not reported as an edit.
    field->setPlainText(m_controller->state().editText);
    innerColumn->addWidget(field);
    innerColumn->addStretch();
    scroll->setWidget(inner);
    column->addWidget(scroll, 1);

    // Save follows the same rule as adding: text of spaces only disables it. It runs once now for
    // the starting text and again after each change.
    const auto refresh = [save, field] {
        save->setEnabled(acceptedMemoryText(field->toPlainText()).has_value());
    };
    refresh();
    // The content widget is the context of these connections, so they end together with the sheet.
    connect(field, &QPlainTextEdit::textChanged, content, [this, field, refresh] {
        m_controller->setEditText(field->toPlainText());
        refresh();
    });
    connect(cancel, &QAbstractButton::clicked, content, [this] { m_controller->endEditing(); });
    // The memory is captured by value, because endEditing resets the record in the state. The
    // update is queued first, with the text as it stands in the state at the click.
    connect(save, &QAbstractButton::clicked, content, [this, memory] {
        m_controller->update(memory, m_controller->state().editText);
        m_controller->endEditing();
    });
    return content;
}

void MemoryLabView::render() {
    const MemoryLabState &state = m_controller->state();
    // While the user types, field and draft are already equal, and skipping the write keeps the
    // cursor in place. They differ when the controller changed the draft: after adding "tea" the
    // draft is empty, so the field is emptied too.
    if (m_field->toPlainText() != state.draft) {
        const QSignalBlocker quiet(m_field);
        m_field->setPlainText(state.draft);
    }
    m_add->setEnabled(acceptedMemoryText(state.draft).has_value());
    // A new message gets a new card, while the same message leaves the shown one alone. Deleting
    // the old card also takes it out of the slot's layout.
    if (state.error && (m_error == nullptr || m_error->messageText() == nullptr ||
                        m_error->messageText()->text() != *state.error)) {
        delete m_error;
        m_error = new design::NoticeCard(design::NoticeCard::Kind::error,
                                         QStringLiteral("Memories could not be read"), *state.error,
                                         std::nullopt, nullptr, m_errorSlot);
        m_error->setObjectName(QStringLiteral("memory-error"));
        m_errorSlot->layout()->addWidget(m_error);
    } else if (!state.error && m_error != nullptr) {
        delete m_error;
        // The pointer must be cleared, since the slot's visibility and the next render both depend
        // on it.
        m_error = nullptr;
    }
    m_errorSlot->setVisible(m_error != nullptr);
    const MemoryBody body = memoryBody(state);
    m_loading->setVisible(body == MemoryBody::loading);
    m_empty->setVisible(body == MemoryBody::empty);
    m_list->setVisible(body == MemoryBody::list);
    if (body == MemoryBody::list) {
        const QString detail = enabledDetail(*state.memories);
        // The accessible description doubles as the record of the count last shown. When the third
        // of three memories is enabled, "2 of 3 enabled" no longer matches "3 of 3 enabled" and
        // the title is replaced.
        if (m_saved == nullptr || m_saved->accessibleDescription() != detail) {
            delete m_saved;
            m_saved = new design::SectionTitle(QStringLiteral("Saved"), detail, m_list);
            m_saved->setObjectName(QStringLiteral("memory-saved"));
            m_saved->setAccessibleDescription(detail);
            m_listLayout->insertWidget(0, m_saved);
        }
    }
    renderRows();
}

// Works in three passes: create or update a card for each memory, delete the cards whose memory is
// gone, then put the rest in order. With no list in the state, all cards are deleted.
void MemoryLabView::renderRows() {
    const auto &memories = m_controller->state().memories;
    const std::string locale = userLocale();
    std::vector<std::string> order;
    std::unordered_set<std::string> kept;
    if (memories) {
        order.reserve(memories->size());
        for (const auto &memory : *memories) {
            // Each id gets one card. A repeated id is skipped, so the first record wins and the
            // order holds no card twice.
            if (!kept.insert(memory.id).second) {
                continue;
            }
            auto found = m_cards.find(memory.id);
            if (found == m_cards.end()) {
                found =
                    m_cards.emplace(memory.id, new MemoryRowCard(*m_controller, m_rowsBox)).first;
            }
            found->second->setMemory(memory, locale);
            order.push_back(memory.id);
        }
    }
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (!kept.contains(it->first)) {
            delete it->second;
            // erase returns the next entry, so the loop advances only in the other branch. A
            // deleted card leaves the layout at once, and the indexes used below have no gaps.
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }
    if (order != m_order) {
        // After each step the positions up to index are right. With cards A and B shown and C new
        // at the top, C is at -1 and goes in at 0; A and B move to 1 and 2, where they belong, and
        // are not touched.
        for (std::size_t index = 0; index < order.size(); ++index) {
            MemoryRowCard *card = m_cards.at(order[index]);
            const int at = m_rows->indexOf(card);
            if (at != static_cast<int>(index)) {
                if (at >= 0) {
                    m_rows->removeWidget(card);
                }
                m_rows->insertWidget(static_cast<int>(index), card);
                card->show();
            }
        }
        // Moved only now, because the loop above still reads it.
        m_order = std::move(order);
    }
}

void MemoryLabView::askToDelete() {
    // A copy, since the state may be cleared before the dialog's action runs.
    const auto memory = *m_controller->state().deleting;
    auto *box = design::confirmAction(
        this, QStringLiteral("Delete this memory?"), QString(), QStringLiteral("Delete"),
        design::ConfirmKind::destructive, [this, memory] { m_controller->delete_(memory); },
        design::ConfirmLook{.name = QStringLiteral("memory-delete"), .warning = false});
    // Tied to the end of the box and not to a button, so the pending deletion is cleared whichever
    // way the dialog goes away.
    connect(static_cast<QObject *>(box), &QObject::destroyed, this,
            [this] { m_controller->endDeleting(); });
}

void MemoryLabView::showEvent(QShowEvent *event) {
    LabPage::showEvent(event);
    // A show event during a running observation leaves it alone; calling observe again would drop
    // it and start over.
    if (!m_controller->isObserving()) {
        m_controller->observe();
    }
}

void MemoryLabView::hideEvent(QHideEvent *event) {
    LabPage::hideEvent(event);
    // Only the reading stops. Cards and state remain for the next show, and writes already queued
    // belong to the app's jobs and carry on.
    m_controller->stopObserving();
}

} // namespace zorva::ui
