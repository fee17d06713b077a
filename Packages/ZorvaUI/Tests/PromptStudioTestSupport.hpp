/*
 * Puts a scripted chat provider behind the application model, so that trial runs need no network.
 * A test writes to the shared StudioWire, and the provider reads it when a stream begins and
 * reports back through it. StudioWireHolder supplies the resolver that hands out such providers,
 * and offerStudioModels makes their models selectable. Test and stream may be on different
 * threads, so the wire's fields are used under its mutex.
 */
#pragma once

// The prompt studio's trial runs against a provider in the test: what each run sent, an answer
// held until released or stopped, or a failure; and the two models the library offers for it.
#include "ZorvaCore/Provider/ChatProvider.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zorva::ui::testing {

struct StudioWire {
    std::mutex mutex;
    // The `_any` form is needed because only it offers a wait that also takes a stop token.
    std::condition_variable_any changed;
    std::vector<core::GenerationRequest> requests;
    // `hold` is the test's request to pause, `held` the provider's report that it has paused, and
    // `open` the permission to go on. Nothing here resets `held` or `open`, so both stay true for
    // later streams on the same wire.
    bool hold = false;
    bool held = false;
    bool open = false;
    // Thrown after the first words instead of the rest of the answer.
    std::optional<core::ZorvaError> failure;

    // The flag changes under the lock, so a stream about to wait cannot miss it. The notification
    // follows the unlock, so a woken stream need not wait for the mutex.
    void release() {
        {
            const std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    bool isHeld() {
        const std::lock_guard lock(mutex);
        return held;
    }
};

class StudioProvider final : public core::ChatProvider {
public:
    explicit StudioProvider(std::shared_ptr<StudioWire> wire)
        : m_wire(std::move(wire)) {}

    [[nodiscard]] core::ProviderKind kind() const override { return core::ProviderKind::openAI; }
    [[nodiscard]] std::vector<core::ModelInfo> listModels(std::stop_token) const override {
        return {};
    }
    [[nodiscard]] core::ConnectionStatus verify(std::stop_token) const override {
        return core::ConnectionStatus{.ok = true, .detail = "ok", .checkedAt = core::now()};
    }
    void stream(const core::GenerationRequest &request, const core::EventSink &sink,
                std::stop_token stop) const override {
        using namespace std::chrono_literals;
        // The settings are copied under the lock and used after it. The sink is thus called
        // without the mutex, and changes made during a stream affect only the next one.
        bool hold = false;
        std::optional<core::ZorvaError> failure;
        {
            const std::lock_guard lock(m_wire->mutex);
            m_wire->requests.push_back(request);
            hold = m_wire->hold;
            failure = m_wire->failure;
        }
        (void)sink.yield(core::StreamEvent::textDelta("Hel"));
        if (failure) {
            // A failure takes precedence over a hold: with both set, the stream throws and never
            // reports itself held.
            throw *failure;
        }
        if (hold) {
            std::unique_lock lock(m_wire->mutex);
            m_wire->held = true;
            m_wire->changed.notify_all();
            // The wait returns the value of `open`, which is false after a stop request and after
            // 60 seconds alike. Both end as a cancellation, so a forgotten stream does not block
            // for good.
            if (!m_wire->changed.wait_for(lock, stop, 60s, [&] { return m_wire->open; })) {
                throw core::CancellationError();
            }
        }
        (void)sink.yield(core::StreamEvent::textDelta("lo"));
        core::TokenUsage usage;
        usage.inputTokens = 10;
        usage.outputTokens = 2;
        (void)sink.yield(core::StreamEvent::usage(usage));
        (void)sink.yield(core::StreamEvent::messageCompleted(core::StopReason::endOfTurn));
    }

private:
    std::shared_ptr<StudioWire> m_wire;
};

// Made before the fixture's application model, which takes its resolver.
struct StudioWireHolder {
    std::shared_ptr<StudioWire> wire = std::make_shared<StudioWire>();

    [[nodiscard]] core::InferenceOrchestrator::Resolve studioResolve() const {
        // The lambda captures its own shared pointer, so the wire lives as long as the resolver or
        // a provider needs it, even after the holder is gone.
        return [wire = wire](const core::ModelRef &,
                             std::stop_token) -> std::shared_ptr<const core::ChatProvider> {
            // Each resolve makes a new provider. They all share one wire, so requests from
            // successive runs collect in the same list.
            return std::make_shared<StudioProvider>(wire);
        };
    }
};

inline core::ModelInfo studioModel(const std::string &id) {
    return core::ModelInfo{.ref = core::ModelRef(core::ProviderKind::openAI, id),
                           .displayName = id,
                           .contextLength = 128'000,
                           .maxOutputTokens = std::nullopt,
                           .source = core::MetadataSource::unknown(),
                           .pricing = std::nullopt};
}

// The provider keyed (or not) with the models "first" and "second".
inline void offerStudioModels(AppModel &app, bool hasKey) {
    LibraryAccess::updateProvider(app.library(), core::ProviderKind::openAI,
                                  [&](ProviderState &state) {
                                      // Without a key the models are still listed, which lets a
                                      // test tell a missing key apart from a missing model.
                                      state.hasKey = hasKey;
                                      state.models = {studioModel("first"), studioModel("second")};
                                  });
}

} // namespace zorva::ui::testing
