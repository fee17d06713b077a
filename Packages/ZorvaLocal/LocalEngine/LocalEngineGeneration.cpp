/*
 * Runs one answer from request to finished stream. generate starts a task and returns the stream
 * at once; run, on that task, waits for the single generation slot, checks heat, limits and the
 * model, then calls the runtime with the engine unlocked. Events go straight to the stream, while
 * a watcher copies the chunk count into the shared state at intervals. Once the slot is taken,
 * each way out must release it, through end or the final catch.
 */
#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"

#include <cmath>

namespace zorva::local {

// The text and reasoning chunks one generation has streamed, shared by the runtime's event
// callback and the engine's watcher.
struct LocalEngine::ChunkCounter {
    // Guards count and first. It is separate from the engine's lock, so counting a chunk does not
    // wait for the engine.
    std::mutex mutex;
    std::int64_t count = 0;
    std::optional<core::Date> first;

    void note() {
        const std::lock_guard lock(mutex);
        ++count;
        if (!first) {
            first = core::now();
        }
    }
};

namespace {

// Seconds between the watcher's looks. Forty chunks inside one interval lead to one publish, not
// forty.
constexpr double watcherInterval = 0.25;

} // namespace

core::AsyncStream<core::StreamEvent> LocalEngine::generate(core::GenerationRequest request) {
    auto [stream, continuation] = core::AsyncStream<core::StreamEvent>::makeStream();
    auto task = m_tasks.start([this, request = std::move(request),
                               continuation = continuation](std::stop_token stop) mutable {
        run(std::move(request), continuation, stop);
    });
    // Dropping the stream only asks the generation to stop; it never waits for it.
    continuation.onTermination([task]() mutable { task.request_stop(); });
    // The caller does not have the stream yet, so this stop did not come from dropping it. Failing
    // the stream here keeps the caller from waiting on a stopped task.
    if (task.stop_requested()) {
        continuation.fail(std::make_exception_ptr(core::ZorvaError::cancelled()));
    }
    // stream is a structured binding, which a return does not move by itself.
    return std::move(stream);
}

void LocalEngine::run(core::GenerationRequest request,
                      const core::StreamContinuation<core::StreamEvent> &continuation,
                      const std::stop_token &stop) {
    Lock lock(m_mutex);
    // Taken before waiting, so that interruptQueued can tell waiting requests from later ones.
    // With ticket 4, an interruption stores 4 and raises m_epoch to 5: this request is refused
    // below, while one arriving afterwards takes ticket 5 and passes.
    const auto ticket = m_epoch;
    bool waited = false;
    try {
        waited = acquire(lock);
    } catch (const core::CancellationError &) {
        // The slot was not obtained, so it is not released here.
        continuation.fail(std::make_exception_ptr(core::ZorvaError::cancelled()));
        return;
    }
    bool started = false;
    // Closes the stream first, then frees the slot; an empty error means a normal finish. Each
    // call must be the last step of run, as a second release would free a slot that is no longer
    // ours.
    const auto end = [&](const std::optional<core::ZorvaError> &error) {
        if (error) {
            continuation.fail(std::make_exception_ptr(*error));
        } else {
            continuation.finish();
        }
        release();
        // A request that waited and ends without starting leaves the count it was part of.
        if (waited && !started) {
            publish();
        }
    };

    try {
        // Waiting for the slot does not watch `stop`, so a request whose stream was dropped keeps
        // its place and ends here at its turn.
        if (stop.stop_requested()) {
            end(core::ZorvaError::cancelled());
            return;
        }
        if (m_epoch != ticket && m_interruption && m_interruption->first >= ticket) {
            end(core::ZorvaError::local("This answer was not started: " + m_interruption->second +
                                        ". Send the message again when you are ready."));
            return;
        }
        const auto thermal = m_thermalGovernor.decision(m_environment.thermal());
        if (!thermal.allowsNewGeneration) {
            automaticUnload(lock, "device too hot");
            end(core::ZorvaError::local(
                thermal.warning.value_or("The device is too hot to run a model.")));
            return;
        }
        auto parameters = request.parameters;
        currentLimits().apply(parameters);
        if (thermal.maxTokensFactor < 1 || thermal.contextFactor < 1) {
            // Never above what the request and the profile already allow.
            const auto limited = thermal.limit(parameters.maxOutputTokens, std::nullopt).first;
            if (limited) {
                parameters.maxOutputTokens = parameters.maxOutputTokens
                                                 ? std::min(*parameters.maxOutputTokens, *limited)
                                                 : *limited;
            }
        }

        const auto &modelID = request.model.modelID;
        if (!m_runtimes.contains(modelID)) {
            if (!m_configuration.autoLoad) {
                end(core::ZorvaError::local("“" + modelID + "” is not loaded."));
                return;
            }
            try {
                (void)load(lock, modelID, false);
            } catch (const core::CancellationError &) {
                // Left to the outer handler, which releases the slot; other load failures become
                // this answer's error.
                throw;
            } catch (...) {
                end(core::ZorvaError::wrapLocal(std::current_exception()));
                return;
            }
            // A joined load can return after the entry is gone again, and m_runtimes.at below
            // would then throw.
            if (!m_runtimes.contains(modelID)) {
                end(core::ZorvaError::local("“" + modelID +
                                            "” was unloaded before the answer could start. Try "
                                            "again."));
                return;
            }
        }
        if (stop.stop_requested()) {
            end(core::ZorvaError::cancelled());
            return;
        }

        const auto decision =
            decideContext(modelID,
                          parameters.contextLength ? parameters.contextLength
                                                   : m_configuration.defaultContextLength,
                          thermal);
        parameters.contextLength = decision.effective;
        m_lastContextDecision = decision;

        ActiveGeneration generation;
        generation.modelID = modelID;
        generation.sessionKey = request.sessionKey;
        generation.startedAt = core::now();
        const auto generationID = generation.id;
        cancelIdleUnload();
        m_active = generation;
        move(modelID, ModelLifecycleState::generating());
        started = true;
        const auto counter = std::make_shared<ChunkCounter>();

        // One stop for both causes: cancelActiveGeneration uses the copy in m_activeWork, which
        // shares its state, and the callback passes on a dropped stream. If that stop came
        // already, the callback runs at once in its constructor.
        std::stop_source work;
        m_activeWork = work;
        const std::stop_callback consumerGone(stop, [work]() mutable { work.request_stop(); });
        // Our own reference, so the runtime outlives its entry should that be removed while the
        // lock is open.
        const auto runtime = m_runtimes.at(modelID).runtime;
        publish();

        auto watcher = m_tasks.start([this, counter, generationID](const std::stop_token &watch) {
            for (;;) {
                core::sleepFor(watcherInterval, watch);
                std::int64_t count = 0;
                std::optional<core::Date> first;
                {
                    const std::lock_guard guard(counter->mutex);
                    count = counter->count;
                    first = counter->first;
                }
                const std::lock_guard engine(m_mutex);
                // The stop is requested under this same lock, so a watcher that gets the lock late
                // sees it and leaves the state alone.
                if (watch.stop_requested()) {
                    return;
                }
                if (m_active && m_active->id == generationID && m_active->streamedChunks != count) {
                    m_active->streamedChunks = count;
                    m_active->firstTokenAt = first;
                    publish();
                }
            }
        });

        request.parameters = parameters;
        // The watcher and cancelActiveGeneration need the lock while the runtime works.
        lock.unlock();
        const LocalModelRuntime::Emit emit = [&continuation,
                                              &counter](const core::StreamEvent &event) {
            const auto kind = event.kind();
            if (kind == core::StreamEvent::Kind::textDelta ||
                kind == core::StreamEvent::Kind::reasoningSummaryDelta) {
                counter->note();
            }
            continuation.yield(event);
        };
        auto result = runtime->perform(request, emit, work.get_token());
        lock.lock();

        watcher.request_stop();
        m_active.reset();
        m_activeWork.reset();
        // Looked up anew, since the map may have changed while the lock was open.
        const auto entry = m_runtimes.find(modelID);
        if (entry != m_runtimes.end()) {
            move(modelID, ModelLifecycleState::ready());
        }
        scheduleIdleUnload();
        if (entry != m_runtimes.end()) {
            entry->second.lastUsed = core::now();
        }
        m_changed.notify_all();

        result.metrics.requestedContextLength = decision.requested;
        // Without a decided length, the loaded model's own length is reported; if the model is
        // gone too, none.
        result.metrics.effectiveContextLength = decision.effective ? decision.effective
                                                : entry != m_runtimes.end()
                                                    ? entry->second.info.contextLength
                                                    : std::nullopt;
        result.metrics.contextReduction = decision.reason;
        m_monitor->record(result.metrics);
        publish();
        end(result.error);
    } catch (const core::CancellationError &) {
        // The engine is going away.
        continuation.fail(std::make_exception_ptr(core::ZorvaError::cancelled()));
        release();
    }
}

} // namespace zorva::local
