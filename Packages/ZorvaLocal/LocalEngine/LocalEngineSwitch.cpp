/*
 * Makes one model the only loaded one, or loads one ahead of need, with the engine's mutex
 * guarding the shared records. A switch settles any running generation, applies the install, heat
 * and memory checks, unloads the other models and then loads the target, throwing when a step
 * refuses. A preload evicts nothing and reports refusals and load failures as skipped outcomes.
 * Both open the lock while they look at the model folder and card, so what they read from
 * m_runtimes before that may have changed afterwards.
 */
#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"

#include <algorithm>

namespace zorva::local {

LoadedModelInfo LocalEngine::switchActive(const std::string &modelID, SwitchPolicy whileGenerating,
                                          bool force) {
    Lock lock(m_mutex);
    if (m_active) {
        if (whileGenerating == SwitchPolicy::refuseWhileGenerating) {
            throw LocalEngineError::generationInProgress(m_active->modelID);
        }
        cancelActiveGeneration(lock);
    }
    // The shortcut needs the target to be the sole loaded model. With A and B loaded, a switch to
    // A goes on, so that B is unloaded.
    if (const auto found = m_runtimes.find(modelID);
        found != m_runtimes.end() && m_runtimes.size() == 1) {
        return found->second.info;
    }
    std::optional<LocalModelCard> card;
    if (!m_runtimes.contains(modelID)) {
        lock.unlock();
        const bool installed = hasFolder(modelID);
        card = m_store.card(modelID);
        lock.lock();
        // Another thread may have loaded the model while the lock was open, so a loaded model
        // passes even if its folder was not found.
        if (!installed && !m_runtimes.contains(modelID)) {
            throw LocalEngineError::notInstalled(modelID);
        }
    }
    if (m_environment.thermal() == ThermalLevel::critical) {
        throw LocalEngineError::tooHot("The device is too hot to run a model. The model was "
                                       "unloaded; try again when it has cooled down.");
    }
    // The memory check concerns a model that still has to be loaded; one without a card skips it,
    // as does a forced switch.
    if (!m_runtimes.contains(modelID) && card && m_configuration.enforceMemoryVerdict && !force) {
        const auto fit = verdict(*card, m_configuration.defaultContextLength);
        if (fit.state == FitVerdict::State::tooLarge) {
            throw LocalEngineError::doesNotFit(modelID, fit.explanation());
        }
    }

    // The ids are copied because unload erases from m_runtimes and opens the lock, which would
    // break a loop over the map itself.
    std::vector<std::string> others;
    for (const auto &[id, entry] : m_runtimes) {
        if (id != modelID) {
            others.push_back(id);
        }
    }
    std::sort(others.begin(), others.end());
    m_switching = std::pair{others, modelID};
    publish();
    const auto finish = [&] {
        m_switching.reset();
        publish();
    };
    for (const auto &id : others) {
        // A generation can start on a waiting model while an earlier unload has the lock open. The
        // switch then gives up instead of cancelling it, and models already unloaded stay
        // unloaded.
        if (m_active && m_active->modelID == id) {
            finish();
            throw LocalEngineError::generationInProgress(id);
        }
        unload(lock, id);
    }
    try {
        const auto found = m_runtimes.find(modelID);
        auto info = found != m_runtimes.end() ? found->second.info : load(lock, modelID, force);
        finish();
        return info;
    } catch (const core::CancellationError &) {
        throw;
    } catch (...) {
        finish();
        throw;
    }
}

LocalEngine::PreloadOutcome LocalEngine::preload(const std::string &modelID) {
    Lock lock(m_mutex);
    if (m_runtimes.contains(modelID)) {
        return PreloadOutcome::alreadyLoaded();
    }
    if (m_active || m_queued > 0) {
        return PreloadOutcome::skipped("A generation is running.");
    }
    if (m_loading || m_loadGate.isBusy()) {
        return PreloadOutcome::skipped("Another model is loading.");
    }
    // A preload never makes room: with a maximum of 1 and one model loaded, 1 >= 1 skips it.
    if (static_cast<std::int64_t>(m_runtimes.size()) >= m_configuration.maxLoadedModels) {
        return PreloadOutcome::skipped("Another model is loaded.");
    }
    lock.unlock();
    const bool installed = hasFolder(modelID);
    const auto card = installed ? m_store.card(modelID) : std::nullopt;
    lock.lock();
    if (!installed || !card) {
        return PreloadOutcome::skipped("The model is not downloaded.");
    }
    // Stricter than a switch, which refuses only at critical heat.
    if (m_environment.thermal() > ThermalLevel::fair) {
        return PreloadOutcome::skipped("The device is warm.");
    }
    const auto fit = verdict(*card, m_configuration.defaultContextLength);
    if (fit.state != FitVerdict::State::comfortable) {
        return PreloadOutcome::skipped(
            "Memory is not comfortable for this model: " + fit.explanation() + ".");
    }
    try {
        return PreloadOutcome::loaded(load(lock, modelID, false));
    } catch (const core::CancellationError &) {
        return PreloadOutcome::skipped(core::ZorvaError::cancelled().message());
    } catch (...) {
        return PreloadOutcome::skipped(
            core::ZorvaError::wrapLocal(std::current_exception()).message());
    }
}

} // namespace zorva::local
