/*
 * Presents the on-device engine's models to the app and passes generations on to it. Listing joins
 * two sources, the store's installed models and the engine's snapshot of what is loaded, while
 * verify needs the store alone.
 */
#include "ZorvaLocal/Providers/MLXProvider.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"

namespace zorva::local {

const ModelStore &MLXProvider::store() const {
    return m_engine->store();
}

std::vector<core::ModelInfo> MLXProvider::listModels(std::stop_token) const {
    // Taken once before the loop, so all installed models are compared with the same loaded state.
    const auto loaded = m_engine->snapshot().loaded;
    std::vector<core::ModelInfo> models;
    for (const auto &installed : store().installed()) {
        auto info = installed.card.modelInfo(core::MetadataSource::runtime());
        for (const auto &model : loaded) {
            if (model.modelID != installed.id()) {
                continue;
            }
            const auto capabilities = model.capabilities();
            // Loading can add capabilities to those on the card but removes none; the card's
            // context length is replaced only when the loaded model reports one.
            info.capabilities.insert(capabilities.begin(), capabilities.end());
            if (model.contextLength) {
                info.contextLength = model.contextLength;
            }
            break;
        }
        models.push_back(std::move(info));
    }
    return models;
}

core::ConnectionStatus MLXProvider::verify(std::stop_token) const {
    const auto count = static_cast<std::int64_t>(store().installed().size());
    core::ConnectionStatus status;
    status.ok = true;
    // A count of 1 reads "1 model on this device.", and 2 reads "2 models on this device."
    status.detail = count == 0 ? "MLX is available. No model is downloaded yet."
                               : "MLX is available. " + core::numbers::decimal(count) + " model" +
                                     (count == 1 ? "" : "s") + " on this device.";
    status.modelCount = count;
    status.checkedAt = core::now();
    return status;
}

void MLXProvider::stream(const core::GenerationRequest &request, const core::EventSink &sink,
                         std::stop_token stop) const {
    // Checked before the engine is called, so a misdirected request never starts a generation.
    if (request.model.provider != core::ProviderKind::mlx) {
        throw core::ZorvaError::invalidRequest("This request is not for an on-device MLX model.");
    }
    auto events = m_engine->generate(request);
    core::forwardEvents(events, sink, stop);
}

} // namespace zorva::local
