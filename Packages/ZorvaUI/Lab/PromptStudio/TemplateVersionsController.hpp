#pragma once

// The saved versions of one template, newest first, with the one open card and the restore
// that copies an old version back as the newest. The restore runs on the application's jobs:
// it hands its record to `onRestore` while `restoreContext` lives and toasts whatever happened
// to the sheet meanwhile.

#include "ZorvaUI/Lab/PromptStudio/PromptStudioModel.hpp"

#include <QFlags>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <string>

namespace zorva::ui {

class AppModel;

enum class TemplateVersionsChange { versions = 1, error = 2, open = 4, restoring = 8 };
Q_DECLARE_FLAGS(TemplateVersionsChanges, TemplateVersionsChange)
Q_DECLARE_OPERATORS_FOR_FLAGS(TemplateVersionsChanges)

class TemplateVersionsController final : public QObject {
    Q_OBJECT

public:
    using OnRestore = std::function<void(const persistence::PromptTemplateRecord &)>;

    TemplateVersionsController(AppModel &app, std::string templateID, std::int64_t current,
                               OnRestore onRestore, QObject *restoreContext,
                               QObject *parent = nullptr);

    [[nodiscard]] const TemplateVersionsState &state() const noexcept { return m_state; }
    [[nodiscard]] std::int64_t current() const noexcept { return m_current; }
    [[nodiscard]] AppModel &app() const noexcept { return m_app; }

    // Clears the error and reads the history; what was loaded stays until it answers.
    void load();
    // Opens the card, or closes it when it is the open one.
    void toggle(const std::string &versionID);
    void restore(const persistence::PromptTemplateVersionRecord &version);

Q_SIGNALS:
    void changed(zorva::ui::TemplateVersionsChanges what);
    // A restore succeeded: the sheet closes.
    void restored();

private:
    AppModel &m_app;
    std::string m_templateID;
    std::int64_t m_current;
    OnRestore m_onRestore;
    QPointer<QObject> m_restoreContext;
    TemplateVersionsState m_state;
};

} // namespace zorva::ui
