#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLineEdit;
class QMenu;
class QMessageBox;
class QPlainTextEdit;
class QToolButton;

namespace zorva::design {
class ZorvaText;
}

namespace zorva::ui {

class AppModel;
class ProjectDetailController;
class ProjectRow;
class ProjectRowList;
class ZorvaSheet;
class ZorvaSheetPresentation;

// The editor of one project, a page of the projects sheet: name and symbol, instructions,
// default model and routing mode, its conversations, documents and memories, and its deletion.
// One form, empty until the project has been read; it renders its controller's state, and the
// controller saves the name and instructions as the editor goes.
class ProjectDetailScreen final : public QWidget {
    Q_OBJECT

public:
    // The instructions editor's least height, in points.
    static constexpr double instructionsHeight = 120;

    ProjectDetailScreen(AppModel &app, std::string projectID,
                        std::function<void()> onOpenConversation, std::function<void()> onDeleted,
                        QWidget *parent = nullptr);
    ~ProjectDetailScreen() override;

    [[nodiscard]] ProjectDetailController &controller() const noexcept { return *m_controller; }
    // The project's stored name, or "Project" before it has been read.
    [[nodiscard]] QString title() const;
    // The sections, hidden until the project has been read.
    [[nodiscard]] QWidget *form() const noexcept { return m_form; }
    [[nodiscard]] QLineEdit *nameField() const noexcept { return m_name; }
    [[nodiscard]] QPlainTextEdit *instructionsEditor() const noexcept { return m_instructions; }
    // In the order of the choices.
    [[nodiscard]] std::vector<QAbstractButton *> symbolButtons() const;
    [[nodiscard]] ProjectRow *modelButton() const noexcept { return m_model; }
    [[nodiscard]] design::ZorvaText *modelValue() const noexcept { return m_modelValue; }
    [[nodiscard]] QAbstractButton *resetModelButton() const noexcept { return m_resetModel; }
    [[nodiscard]] QComboBox *routingPicker() const noexcept { return m_routing; }
    [[nodiscard]] design::ZorvaText *routingSummary() const noexcept { return m_summary; }
    [[nodiscard]] QAbstractButton *newChatButton() const noexcept { return m_newChat; }
    // The rows made so far (those in view and half a view ahead), in list order.
    [[nodiscard]] std::vector<ProjectRow *> conversationRows() const;
    [[nodiscard]] std::vector<ProjectRow *> documentRows() const;
    [[nodiscard]] std::vector<ProjectRow *> memoryRows() const;
    [[nodiscard]] QToolButton *documentsMenuButton() const noexcept { return m_addDocument; }
    // The menu of the unfiled documents, filled from the state.
    [[nodiscard]] QMenu *documentsMenu() const noexcept { return m_documentsMenu; }
    [[nodiscard]] design::ZorvaText *documentsFooterText() const noexcept {
        return m_documentsFooter;
    }
    [[nodiscard]] QLineEdit *memoryField() const noexcept { return m_memoryField; }
    [[nodiscard]] QAbstractButton *addMemoryButton() const noexcept { return m_addMemory; }
    [[nodiscard]] QAbstractButton *deleteButton() const noexcept { return m_delete; }
    [[nodiscard]] ZorvaSheet *modelPicker() const;
    [[nodiscard]] QMessageBox *deleteConfirmation() const;

Q_SIGNALS:
    void titleChanged(const QString &title);

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *buildNameSection();
    QWidget *buildInstructionsSection();
    QWidget *buildModelSection();
    QWidget *buildConversationsSection();
    QWidget *buildDocumentsSection();
    QWidget *buildMemoriesSection();
    QWidget *buildDeleteSection();
    void render(int changes);
    void renderProject();
    void renderRouting();
    void renderConversations();
    void renderDocuments();
    void renderMemories();
    void fillDocumentsMenu();
    void followSelectable();
    void showConfirmation();

    AppModel &m_app;
    ProjectDetailController *m_controller;
    bool m_appeared = false;
    QString m_title;

    QWidget *m_form = nullptr;
    QLineEdit *m_name = nullptr;
    QButtonGroup *m_symbols = nullptr;
    QPlainTextEdit *m_instructions = nullptr;
    ProjectRow *m_model = nullptr;
    design::ZorvaText *m_modelValue = nullptr;
    QAbstractButton *m_resetModel = nullptr;
    QComboBox *m_routing = nullptr;
    design::ZorvaText *m_summary = nullptr;
    QAbstractButton *m_newChat = nullptr;
    ProjectRowList *m_conversations = nullptr;
    ProjectRowList *m_documents = nullptr;
    QToolButton *m_addDocument = nullptr;
    QMenu *m_documentsMenu = nullptr;
    design::ZorvaText *m_documentsFooter = nullptr;
    ProjectRowList *m_memories = nullptr;
    QLineEdit *m_memoryField = nullptr;
    QAbstractButton *m_addMemory = nullptr;
    QAbstractButton *m_delete = nullptr;
    ZorvaSheetPresentation *m_picker = nullptr;
    QPointer<QMessageBox> m_confirmation;
};

} // namespace zorva::ui
