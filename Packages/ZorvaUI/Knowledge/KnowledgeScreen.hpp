#pragma once

#include <QWidget>

namespace zorva::ui {

class AppModel;
class KnowledgeContent;
class KnowledgeController;

// The page of the user's imported documents that agents may search: a placeholder until its
// controller exists (made the first time the page shows, over the application's store), then
// the page's body. Every appearance reloads the controller. When the page goes, its controller
// stays until its import or deletion ends.
class KnowledgeScreen final : public QWidget {
    Q_OBJECT

public:
    explicit KnowledgeScreen(AppModel &app, QWidget *parent = nullptr);
    ~KnowledgeScreen() override;

    [[nodiscard]] static QString navigationTitle() { return QStringLiteral("Knowledge"); }

    // Absent until the page has first shown.
    [[nodiscard]] KnowledgeController *model() const { return m_model; }
    [[nodiscard]] KnowledgeContent *content() const { return m_content; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    AppModel &m_app;
    QWidget *m_placeholder;
    KnowledgeController *m_model = nullptr;
    KnowledgeContent *m_content = nullptr;
};

} // namespace zorva::ui
