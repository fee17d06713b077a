#pragma once

#include "ZorvaUI/Lab/PromptStudio/TemplateVersionsController.hpp"

#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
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
    // The shown card of the version made again from the state.
    void replaceCard(const std::string &versionID);

    std::unique_ptr<TemplateVersionsController> m_controller;
    QVBoxLayout *m_column;
    QWidget *m_content = nullptr;
    // The cards shown, by version id, and the version whose card they show open.
    std::map<std::string, QWidget *> m_cards;
    std::optional<std::string> m_shownOpen;
};

} // namespace zorva::ui
