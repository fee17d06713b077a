#pragma once

#include "ZorvaPersistence/Records/PromptTemplateRecord.hpp"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace zorva::persistence {
class ZorvaStore;
} // namespace zorva::persistence

namespace zorva::ui {

class Runner;
class RunnerScope;

struct ArenaTemplatesState {
    // Absent until a read succeeds.
    std::optional<std::vector<persistence::PromptTemplateRecord>> templates;
    // The message of the last failed read.
    std::optional<QString> error;
};

// What the template sheet reads of the store: every saved prompt template, on the runner.
class ArenaTemplates final : public QObject {
    Q_OBJECT

public:
    ArenaTemplates(std::shared_ptr<persistence::ZorvaStore> store, Runner &runner,
                   QObject *parent = nullptr);
    ~ArenaTemplates() override;

    [[nodiscard]] const ArenaTemplatesState &state() const noexcept { return m_state; }

    // Clears the error, then reads; the list keeps its value when the read fails.
    void load();

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<persistence::ZorvaStore> m_store;
    ArenaTemplatesState m_state;
    std::unique_ptr<RunnerScope> m_jobs;
};

} // namespace zorva::ui
