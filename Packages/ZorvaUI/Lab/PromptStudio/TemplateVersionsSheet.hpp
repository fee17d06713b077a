#pragma once

#include "ZorvaUI/Lab/PromptStudio/TemplateVersionsController.hpp"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

class QVBoxLayout;

namespace zorva::ui {

class AppModel;

// The saved versions of one template, newest first, each an expandable card; an old one can be
// restored as the newest, handed back through `onRestore` while `restoreContext` lives.
class TemplateVersionsSheet final : public QWidget {
    Q_OBJECT

public:
    using OnRestore = TemplateVersionsController::OnRestore;

    TemplateVersionsSheet(AppModel &app, std::string templateID, std::int64_t current,
                          OnRestore onRestore, QObject *restoreContext = nullptr,
                          QWidget *parent = nullptr);
    ~TemplateVersionsSheet() override;

    [[nodiscard]] TemplateVersionsController &controller() const noexcept { return *m_controller; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void render(TemplateVersionsChanges changes);
    QWidget *card(const persistence::PromptTemplateVersionRecord &version);

    std::unique_ptr<TemplateVersionsController> m_controller;
    QVBoxLayout *m_column;
    QWidget *m_content = nullptr;
};

} // namespace zorva::ui
