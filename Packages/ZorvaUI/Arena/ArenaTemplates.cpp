/*
 * Reads the saved prompt templates in a runner job and keeps the outcome, a list or an error text,
 * in one state that listeners look at after changed().
 */
#include "ZorvaUI/Arena/ArenaTemplates.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaPersistence/PromptStudio/PromptStudioStore.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <utility>

namespace zorva::ui {

ArenaTemplates::ArenaTemplates(std::shared_ptr<persistence::ZorvaStore> store, Runner &runner,
                               QObject *parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_jobs(std::make_unique<RunnerScope>(*this, runner)) {}

ArenaTemplates::~ArenaTemplates() = default;

void ArenaTemplates::load() {
    if (m_state.error) {
        m_state.error.reset();
        Q_EMIT changed();
    }
    // The job copies the shared pointer, so the store stays alive for as long as the read needs
    // it.
    m_jobs->run<std::vector<persistence::PromptTemplateRecord>>(
        [store = m_store](std::stop_token) { return persistence::templates(*store); },
        [this](JobResult<std::vector<persistence::PromptTemplateRecord>> &result) {
            try {
                // get() throws what the read threw before the assignment happens, so a failed
                // reload leaves the earlier list in place.
                m_state.templates = std::move(result.get());
            } catch (...) {
                m_state.error = QString::fromStdString(
                    core::ZorvaError::wrap(std::current_exception()).message());
            }
            Q_EMIT changed();
        });
}

} // namespace zorva::ui
