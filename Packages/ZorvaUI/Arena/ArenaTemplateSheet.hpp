#pragma once

#include "ZorvaPersistence/PromptStudio/PromptRenderer.hpp"
#include "ZorvaPersistence/Records/PromptTemplateRecord.hpp"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace zorva::design {
class SheetButton;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;
class ArenaTemplates;

// The sheet that fills the arena's prompt from a saved template: the list of templates, then
// a field per variable with the rendered prompt shown live. `onUse` gets the template and its
// texts, and the sheet closes right after; closing it any other way uses nothing.
class ArenaTemplateSheet final : public QWidget {
    Q_OBJECT

public:
    // The texts a chosen template yields, as they are to be used.
    struct Rendered {
        std::string system;
        std::string user;
        friend bool operator==(const Rendered &, const Rendered &) = default;
    };
    using OnUse = std::function<void(const persistence::PromptTemplateRecord &, const Rendered &)>;

    enum class Shown { loading, failed, empty, listing, filling };

    // The variable form of a template for the values typed so far.
    struct Form {
        persistence::PromptRenderer::Result system;
        persistence::PromptRenderer::Result user;
        // The names still without a value, each once, ascending.
        std::vector<std::string> unfilled;
    };

    ArenaTemplateSheet(AppModel &app, OnUse onUse, QWidget *parent = nullptr);
    ~ArenaTemplateSheet() override;

    // What the sheet shows, by the first case that holds.
    [[nodiscard]] Shown shown() const;
    [[nodiscard]] const std::optional<persistence::PromptTemplateRecord> &chosen() const noexcept {
        return m_chosen;
    }
    [[nodiscard]] const std::map<std::string, std::string> &values() const noexcept {
        return m_values;
    }
    [[nodiscard]] QWidget *shownContent() const { return m_content; }

    // Reads the templates (again, for "Try again").
    void load();
    // Hands over a template without variables at once, else shows its variable form.
    void choose(const persistence::PromptTemplateRecord &chosen);
    // A value typed for a variable; the empty text removes it.
    void setValue(const std::string &name, const std::string &value);

    [[nodiscard]] static Form form(const persistence::PromptTemplateRecord &record,
                                   const std::map<std::string, std::string> &values);
    // "{{a}}  {{b}}", or absent without variables.
    [[nodiscard]] static std::optional<QString>
    variableLine(const persistence::PromptTemplateRecord &record);
    [[nodiscard]] static QString unfilledMessage(const std::vector<std::string> &unfilled);

private:
    void render();
    // Builds the variable form of the chosen template.
    void fill(const persistence::PromptTemplateRecord &record);
    void showForm();
    void use(const persistence::PromptTemplateRecord &record, Rendered rendered);
    void replaceContent(QWidget *content);

    AppModel &m_app;
    OnUse m_onUse;
    std::unique_ptr<ArenaTemplates> m_templates;
    std::optional<persistence::PromptTemplateRecord> m_chosen;
    std::map<std::string, std::string> m_values;
    QLabel *m_title;
    design::SheetButton *m_leading;
    QVBoxLayout *m_body;
    QWidget *m_content = nullptr;
    // The variable form's live parts.
    QWidget *m_preview = nullptr;
    QWidget *m_notice = nullptr;
    QWidget *m_use = nullptr;
    QVBoxLayout *m_formColumn = nullptr;
    bool m_used = false;
};

} // namespace zorva::ui
