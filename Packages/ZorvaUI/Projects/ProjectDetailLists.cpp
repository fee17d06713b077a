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
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/SymbolIcon.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace zorva::ui {

using design::ZorvaColor;
using design::ZorvaFont;
using design::ZorvaSpace;

namespace {

QVBoxLayout *projectRowsLayout(QWidget &holder) {
    auto *rows = new QVBoxLayout(&holder);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    return rows;
}

void clearProjectRows(QVBoxLayout &rows) {
    while (QLayoutItem *item = rows.takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

std::vector<ProjectRow *> projectRowsOf(const QVBoxLayout &rows) {
    std::vector<ProjectRow *> found;
    for (int index = 0; index < rows.count(); ++index) {
        if (auto *row = qobject_cast<ProjectRow *>(rows.itemAt(index)->widget())) {
            found.push_back(row);
        }
    }
    return found;
}

// A row of two lines: a primary one and a caption under it.
ProjectRow *twoLineProjectRow(const QString &first, const QString &second) {
    auto *row = new ProjectRow;
    auto *lines = new QVBoxLayout(row);
    lines->setContentsMargins(design::margins(ZorvaSpace::xs, ZorvaSpace::s6));
    lines->setSpacing(design::pixels(ZorvaSpace::xxs));
    auto *top = new design::ZorvaText(first, ZorvaFont::body(), ZorvaColor::textPrimary, row);
    top->setMaxLines(0);
    lines->addWidget(top);
    lines->addWidget(
        new design::ZorvaText(second, ZorvaFont::caption(), ZorvaColor::textSecondary, row));
    row->setAccessibleName(first);
    return row;
}

} // namespace

std::vector<ProjectRow *> ProjectDetailScreen::conversationRows() const {
    return projectRowsOf(*m_conversations);
}

std::vector<ProjectRow *> ProjectDetailScreen::documentRows() const {
    return projectRowsOf(*m_documents);
}

std::vector<ProjectRow *> ProjectDetailScreen::memoryRows() const {
    return projectRowsOf(*m_memories);
}

QWidget *ProjectDetailScreen::buildConversationsSection() {
    m_newChat = new design::SheetButton(tr("New chat in this project"),
                                        QStringLiteral("square.and.pencil"));
    m_newChat->setObjectName(QStringLiteral("project-new-chat"));
    connect(m_newChat, &QAbstractButton::clicked, this, [this] { (void)m_controller->newChat(); });
    const ModelLibrary &library = m_app.library();
    for (auto signal : {&ModelLibrary::providersChanged, &ModelLibrary::endpointsChanged,
                        &ModelLibrary::endpointModelsChanged, &ModelLibrary::localModelsChanged}) {
        connect(&library, signal, this, &ProjectDetailScreen::followSelectable);
    }
    followSelectable();
    auto *rows = new QWidget;
    m_conversations = projectRowsLayout(*rows);
    return design::formSection(tr("Conversations"), {m_newChat, rows}, QString(), this);
}

void ProjectDetailScreen::followSelectable() {
    m_newChat->setEnabled(!selectable(m_app.library()).empty());
}

QWidget *ProjectDetailScreen::buildDocumentsSection() {
    auto *rows = new QWidget;
    m_documents = projectRowsLayout(*rows);
    m_addDocument = new QToolButton;
    m_addDocument->setObjectName(QStringLiteral("project-add-document"));
    m_addDocument->setText(tr("Add a document from Knowledge"));
    m_addDocument->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_addDocument->setAutoRaise(true);
    m_addDocument->setPopupMode(QToolButton::InstantPopup);
    setSymbolIcon(*m_addDocument, QStringLiteral("plus"));
    m_documentsMenu = new QMenu(m_addDocument);
    m_documentsMenu->setObjectName(QStringLiteral("project-documents-menu"));
    m_addDocument->setMenu(m_documentsMenu);
    // Filled as it opens: thousands of unfiled documents cost nothing until then.
    connect(m_documentsMenu, &QMenu::aboutToShow, this, &ProjectDetailScreen::fillDocumentsMenu);
    m_documentsFooter = design::footnoteText(documentsFooter(false), nullptr);
    m_documentsFooter->setObjectName(QStringLiteral("project-documents-footer"));
    return design::formSection(tr("Documents"), {rows, m_addDocument}, m_documentsFooter, this);
}

void ProjectDetailScreen::fillDocumentsMenu() {
    m_documentsMenu->clear();
    for (const persistence::DocumentRecord &document : m_controller->state().unfiledDocuments) {
        QAction *item = m_documentsMenu->addAction(toQString(document.name));
        connect(item, &QAction::triggered, this,
                [this, id = document.id] { (void)m_controller->fileDocument(id); });
    }
}

QWidget *ProjectDetailScreen::buildMemoriesSection() {
    auto *rows = new QWidget;
    m_memories = projectRowsLayout(*rows);
    auto *add = new QWidget;
    auto *line = new QHBoxLayout(add);
    line->setContentsMargins(0, 0, 0, 0);
    m_memoryField = new QLineEdit(add);
    m_memoryField->setObjectName(QStringLiteral("project-memory-field"));
    m_memoryField->setPlaceholderText(tr("Something to remember in this project"));
    m_memoryField->setAccessibleName(tr("Something to remember in this project"));
    connect(m_memoryField, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_controller->setNewMemory(text.toStdString()); });
    auto *button = new design::SheetButton(tr("Add"), std::nullopt, add);
    button->setObjectName(QStringLiteral("project-memory-add"));
    m_addMemory = button;
    m_addMemory->setEnabled(false);
    connect(m_addMemory, &QAbstractButton::clicked, this,
            [this] { (void)m_controller->addMemory(); });
    line->addWidget(m_memoryField, 1);
    line->addWidget(m_addMemory);
    return design::formSection(tr("Memories"), {rows, add},
                               tr("Notes given to the model in this project's conversations only. "
                                  "They are notes you decided to keep, not verified facts."),
                               this);
}

void ProjectDetailScreen::renderConversations() {
    clearProjectRows(*m_conversations);
    const std::string locale = QLocale().name().toStdString();
    for (const persistence::ConversationRecord &conversation :
         m_controller->state().conversations) {
        ProjectRow *row = twoLineProjectRow(conversationRowTitle(conversation),
                                            toQString(formatDate(conversation.updatedAt, locale)));
        row->setObjectName(QStringLiteral("project-conversation-") + toQString(conversation.id));
        connect(row, &QAbstractButton::clicked, this,
                [this, conversation] { (void)m_controller->openConversation(conversation); });
        row->setActions({{tr("Remove from project"), false, [this, id = conversation.id] {
                              (void)m_controller->removeConversation(id);
                          }}});
        m_conversations->addWidget(row);
    }
}

void ProjectDetailScreen::renderDocuments() {
    const auto &state = m_controller->state();
    clearProjectRows(*m_documents);
    for (const persistence::DocumentRecord &document : state.documents) {
        auto *row = new ProjectRow;
        row->setObjectName(QStringLiteral("project-document-") + toQString(document.id));
        row->setAccessibleName(toQString(document.name));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(design::margins(ZorvaSpace::xs, ZorvaSpace::s6));
        line->setSpacing(design::pixels(ZorvaSpace::sm));
        line->addWidget(new design::SymbolImage(QStringLiteral("doc.text"), ZorvaSpace::iconSmall,
                                                ZorvaColor::textSecondary, row));
        auto *name = new design::ZorvaText(toQString(document.name), ZorvaFont::body(),
                                           ZorvaColor::textPrimary, row);
        line->addWidget(name, 1);
        row->setActions({{tr("Remove from project"), false,
                          [this, id = document.id] { (void)m_controller->removeDocument(id); }}});
        m_documents->addWidget(row);
    }
    m_addDocument->setVisible(!state.unfiledDocuments.empty());
    m_documentsFooter->setText(
        documentsFooter(!state.documents.empty() || !state.unfiledDocuments.empty()));
}

void ProjectDetailScreen::renderMemories() {
    clearProjectRows(*m_memories);
    for (const persistence::MemoryRecord &memory : m_controller->state().memories) {
        ProjectRow *row =
            twoLineProjectRow(toQString(memory.text), memoryOriginLine(memory.origin));
        row->setObjectName(QStringLiteral("project-memory-") + toQString(memory.id));
        row->setActions({{tr("Delete"), true,
                          [this, id = memory.id] { (void)m_controller->deleteMemory(id); }}});
        m_memories->addWidget(row);
    }
}

} // namespace zorva::ui
