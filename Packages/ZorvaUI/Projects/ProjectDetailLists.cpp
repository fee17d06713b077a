// The editor's three lists: the project's conversations, its documents with the unfiled ones to
// file, and its memories with the row that adds one.
#include "ZorvaDesign/Components/FormSection.hpp"
#include "ZorvaDesign/Components/SheetButton.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Projects/ProjectContent.hpp"
#include "ZorvaUI/Projects/ProjectDetailController.hpp"
#include "ZorvaUI/Projects/ProjectDetailScreen.hpp"
#include "ZorvaUI/Projects/ProjectRow.hpp"
#include "ZorvaUI/Projects/ProjectRowList.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/SymbolIcon.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace zorva::ui {

using design::ZorvaColor;
using design::ZorvaFont;
using design::ZorvaSpace;

namespace {

// A row of two lines: a primary one and a caption under it.
ProjectRow *twoLineProjectRow() {
    auto *row = new ProjectRow;
    auto *lines = new QVBoxLayout(row);
    lines->setContentsMargins(design::margins(ZorvaSpace::xs, ZorvaSpace::s6));
    lines->setSpacing(design::pixels(ZorvaSpace::xxs));
    // Created before the caption on purpose: showTwoLines() tells the two labels apart by creation
    // order alone, so another ZorvaText added ahead of them would shift both texts.
    auto *top = new design::ZorvaText({}, ZorvaFont::body(), ZorvaColor::textPrimary, row);
    top->setMaxLines(0);
    lines->addWidget(top);
    lines->addWidget(
        new design::ZorvaText({}, ZorvaFont::caption(), ZorvaColor::textSecondary, row));
    return row;
}

// Expects a row from twoLineProjectRow(). findChildren() lists the labels in creation order, so
// index 0 is the primary line and index 1 the caption; a row with fewer than two labels must not
// be passed. The primary text is also the accessible name, so assistive tools announce the row by
// its title.
void showTwoLines(ProjectRow &row, const QString &first, const QString &second) {
    const QList<design::ZorvaText *> lines = row.findChildren<design::ZorvaText *>();
    lines[0]->setText(first);
    lines[1]->setText(second);
    row.setAccessibleName(first);
}

} // namespace

std::vector<ProjectRow *> ProjectDetailScreen::conversationRows() const {
    return m_conversations->rows();
}

std::vector<ProjectRow *> ProjectDetailScreen::documentRows() const {
    return m_documents->rows();
}

std::vector<ProjectRow *> ProjectDetailScreen::memoryRows() const {
    return m_memories->rows();
}

// Runs in the constructor, before the first render(), so the list starts empty and
// renderConversations() fills it later. The future of newChat() is dropped because the outcome
// comes back through the controller's state and its callback.
QWidget *ProjectDetailScreen::buildConversationsSection() {
    m_newChat = new design::SheetButton(tr("New chat in this project"),
                                        QStringLiteral("square.and.pencil"));
    m_newChat->setObjectName(QStringLiteral("project-new-chat"));
    connect(m_newChat, &QAbstractButton::clicked, this, [this] { (void)m_controller->newChat(); });
    const ModelLibrary &library = m_app.library();
    // One loop can connect all four because the signals share a single member pointer type, which
    // the braced list needs to deduce its element type. A signal with another signature would need
    // its own connect().
    for (auto signal : {&ModelLibrary::providersChanged, &ModelLibrary::endpointsChanged,
                        &ModelLibrary::endpointModelsChanged, &ModelLibrary::localModelsChanged}) {
        connect(&library, signal, this, &ProjectDetailScreen::followSelectable);
    }
    // The signals report later changes only, so the button's first state is set here. The button
    // must already exist, as followSelectable() uses it without a check.
    followSelectable();
    m_conversations = new ProjectRowList;
    return design::formSection(tr("Conversations"), {m_newChat, m_conversations}, QString(), this);
}

// Works the answer out again from the whole library, whichever signal arrived, so the order of the
// signals does not matter. With nothing selectable the button is disabled, and it comes back as
// soon as one entry appears.
void ProjectDetailScreen::followSelectable() {
    m_newChat->setEnabled(!selectable(m_app.library()).empty());
}

QWidget *ProjectDetailScreen::buildDocumentsSection() {
    m_documents = new ProjectRowList;
    m_addDocument = new QToolButton;
    m_addDocument->setObjectName(QStringLiteral("project-add-document"));
    m_addDocument->setText(tr("Add a document from Knowledge"));
    m_addDocument->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_addDocument->setAutoRaise(true);
    // The button has no click handler of its own: a press opens the menu at once, and filing
    // happens through the menu's items.
    m_addDocument->setPopupMode(QToolButton::InstantPopup);
    setSymbolIcon(*m_addDocument, QStringLiteral("plus"));
    // The button is the menu's parent and so deletes it; setMenu() alone would not take ownership.
    m_documentsMenu = new QMenu(m_addDocument);
    m_documentsMenu->setObjectName(QStringLiteral("project-documents-menu"));
    m_addDocument->setMenu(m_documentsMenu);
    // Filled as it opens: thousands of unfiled documents cost nothing until then.
    connect(m_documentsMenu, &QMenu::aboutToShow, this, &ProjectDetailScreen::fillDocumentsMenu);
    // Starts with the wording for no documents at all; renderDocuments() replaces it from the
    // state.
    m_documentsFooter = design::footnoteText(documentsFooter(false), nullptr);
    m_documentsFooter->setObjectName(QStringLiteral("project-documents-footer"));
    return design::formSection(tr("Documents"), {m_documents, m_addDocument}, m_documentsFooter,
                               this);
}

// Rebuilds the menu from the state at each opening. Clearing first deletes the items the menu
// owns, along with their connections; otherwise a second opening would list each document twice.
void ProjectDetailScreen::fillDocumentsMenu() {
    m_documentsMenu->clear();
    for (const persistence::DocumentRecord &document : m_controller->state().unfiledDocuments) {
        QAction *item = m_documentsMenu->addAction(toQString(document.name));
        // The id is copied into the handler, since the list of unfiled documents may be replaced
        // while the menu is open.
        connect(item, &QAction::triggered, this,
                [this, id = document.id] { (void)m_controller->fileDocument(id); });
    }
}

QWidget *ProjectDetailScreen::buildMemoriesSection() {
    m_memories = new ProjectRowList;
    auto *add = new QWidget;
    auto *line = new QHBoxLayout(add);
    line->setContentsMargins(0, 0, 0, 0);
    m_memoryField = new QLineEdit(add);
    m_memoryField->setObjectName(QStringLiteral("project-memory-field"));
    m_memoryField->setPlaceholderText(tr("Something to remember in this project"));
    m_memoryField->setAccessibleName(tr("Something to remember in this project"));
    // textEdited fires for the user's typing but not for setText(), so render() can empty or
    // restore the field without calling back into the controller.
    connect(m_memoryField, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_controller->setNewMemory(text.toStdString()); });
    auto *button = new design::SheetButton(tr("Add"), std::nullopt, add);
    button->setObjectName(QStringLiteral("project-memory-add"));
    m_addMemory = button;
    // Matches the empty field; render() then enables the button from canAddMemory() whenever the
    // new memory's text changes.
    m_addMemory->setEnabled(false);
    connect(m_addMemory, &QAbstractButton::clicked, this,
            [this] { (void)m_controller->addMemory(); });
    line->addWidget(m_memoryField, 1);
    line->addWidget(m_addMemory);
    return design::formSection(tr("Memories"), {m_memories, add},
                               tr("Notes given to the model in this project's conversations only. "
                                  "They are notes you decided to keep, not verified facts."),
                               this);
}

// Describes the rows to the list through a count, a key, a maker and a refresher. The callbacks
// refer to the controller's own vector, not a copy, so an index is meaningful only for the
// vector's present contents.
void ProjectDetailScreen::renderConversations() {
    const auto &conversations = m_controller->state().conversations;
    const std::string locale = userLocale();
    const auto show = [&conversations, locale](ProjectRow &row, std::size_t index) {
        showTwoLines(row, conversationRowTitle(conversations[index]),
                     toQString(formatDate(conversations[index].updatedAt, locale)));
    };
    m_conversations->setItems(ProjectRowList::Items{
        .count = conversations.size(),
        .key = [&conversations](std::size_t index) { return conversations[index].id; },
        .make =
            [this, &conversations, show](std::size_t index) {
                // A reference into the vector, good for this call only. The handlers below capture
                // it by value and so hold their own string, which stays valid after the state is
                // replaced.
                const std::string &id = conversations[index].id;
                ProjectRow *row = twoLineProjectRow();
                row->setObjectName(QStringLiteral("project-conversation-") + toQString(id));
                // Looks the conversation up by id at the moment of the click, so the record passed
                // on is the current one and not the one the row was made from. If it has left the
                // list meanwhile, the click does nothing.
                connect(row, &QAbstractButton::clicked, this, [this, id] {
                    for (const auto &conversation : m_controller->state().conversations) {
                        if (conversation.id == id) {
                            (void)m_controller->openConversation(conversation);
                            // Leaves the loop at once, because opening may publish a new state and
                            // replace the vector being walked.
                            return;
                        }
                    }
                });
                row->setActions({{tr("Remove from project"), false,
                                  [this, id] { (void)m_controller->removeConversation(id); }}});
                // A new row is filled by the same function that refreshes an old one, so the two
                // cannot drift apart.
                show(*row, index);
                return row;
            },
        .refresh = show,
    });
}

// Serves two state fields, the project's documents and the unfiled ones, because the add button
// and the footer depend on the second as well.
void ProjectDetailScreen::renderDocuments() {
    const auto &state = m_controller->state();
    const auto &documents = state.documents;
    const auto show = [&documents](ProjectRow &row, std::size_t index) {
        const QString name = toQString(documents[index].name);
        row.setAccessibleName(name);
        // Finds the label by type, so the name must stay the row's first ZorvaText.
        row.findChild<design::ZorvaText *>()->setText(name);
    };
    m_documents->setItems(ProjectRowList::Items{
        .count = documents.size(),
        .key = [&documents](std::size_t index) { return documents[index].id; },
        .make =
            [this, &documents, show](std::size_t index) {
                const std::string &id = documents[index].id;
                auto *row = new ProjectRow;
                row->setObjectName(QStringLiteral("project-document-") + toQString(id));
                auto *line = new QHBoxLayout(row);
                line->setContentsMargins(design::margins(ZorvaSpace::xs, ZorvaSpace::s6));
                line->setSpacing(design::pixels(ZorvaSpace::sm));
                line->addWidget(new design::SymbolImage(QStringLiteral("doc.text"),
                                                        ZorvaSpace::iconSmall,
                                                        ZorvaColor::textSecondary, row));
                line->addWidget(
                    new design::ZorvaText({}, ZorvaFont::body(), ZorvaColor::textPrimary, row), 1);
                row->setActions({{tr("Remove from project"), false,
                                  [this, id] { (void)m_controller->removeDocument(id); }}});
                // Must come after the label is added to the row: show() looks it up and would find
                // nothing earlier.
                show(*row, index);
                return row;
            },
        .refresh = show,
    });
    m_addDocument->setVisible(!state.unfiledDocuments.empty());
    // With no filed documents and three unfiled ones the argument is true and the add button
    // shows; with none of either it is false and the button is hidden.
    m_documentsFooter->setText(
        documentsFooter(!state.documents.empty() || !state.unfiledDocuments.empty()));
}

// These rows get no click handler; deleting is their one action. Disabled memories are in the
// state's list too, so they also get a row here.
void ProjectDetailScreen::renderMemories() {
    const auto &memories = m_controller->state().memories;
    const auto show = [&memories](ProjectRow &row, std::size_t index) {
        showTwoLines(row, toQString(memories[index].text),
                     memoryOriginLine(memories[index].origin));
    };
    m_memories->setItems(ProjectRowList::Items{
        .count = memories.size(),
        .key = [&memories](std::size_t index) { return memories[index].id; },
        .make =
            [this, &memories, show](std::size_t index) {
                const std::string &id = memories[index].id;
                ProjectRow *row = twoLineProjectRow();
                row->setObjectName(QStringLiteral("project-memory-") + toQString(id));
                // The handler keeps its own copy of the id, as the memory list is read again after
                // the delete.
                row->setActions(
                    {{tr("Delete"), true, [this, id] { (void)m_controller->deleteMemory(id); }}});
                show(*row, index);
                return row;
            },
        .refresh = show,
    });
}

} // namespace zorva::ui
