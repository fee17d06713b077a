#pragma once

#include "ZorvaCore/Provider/ChatProvider.hpp"

namespace zorva::local {

class LocalEngine;
class ModelStore;

// The on-device engine as a chat provider: the installed models described from their cards and
// what the engine has loaded, every generation handed to the engine. Holds no state of its own
// and may be used from any thread; the engine outlives it.
class MLXProvider final : public core::ChatProvider {
public:
    explicit MLXProvider(LocalEngine &engine)
        : m_engine(&engine) {}

    [[nodiscard]] core::ProviderKind kind() const override { return core::ProviderKind::mlx; }
    [[nodiscard]] LocalEngine &engine() const noexcept { return *m_engine; }
    [[nodiscard]] const ModelStore &store() const;

    // One per complete installed model, in the store's order; never fails.
    [[nodiscard]] std::vector<core::ModelInfo> listModels(std::stop_token stop) const override;
    // Always ok, with the count of complete installed models.
    [[nodiscard]] core::ConnectionStatus verify(std::stop_token stop) const override;
    // The engine's generation for an on-device MLX model, read on the calling thread; any other
    // model fails at once. The engine generates on a thread of its own: a request stopped while
    // it waits for its turn keeps its place there without holding the caller.
    void stream(const core::GenerationRequest &request, const core::EventSink &sink,
                std::stop_token stop) const override;

private:
    LocalEngine *m_engine;
};

} // namespace zorva::local
