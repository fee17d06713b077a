#pragma once

#include "ZorvaLocal/Runtime/Generation/Sampler.hpp"
#include "ZorvaLocal/Runtime/Model/KVCache.hpp"
#include "ZorvaLocal/Runtime/Model/Model.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>

namespace zorva::local {

// Why a generation ended.
enum class StopCause { endToken, maxTokens, contextLimit, cancelled };

// The figures of one generation.
struct CompletionReport {
    std::int64_t promptTokens = 0;
    std::int64_t cachedPromptTokens = 0;
    std::int64_t generatedTokens = 0;
    double promptSeconds = 0;     // processing the uncached part of the prompt
    double generationSeconds = 0; // from the end of the prompt to the end
    std::optional<double> timeToFirstToken;
    StopCause stopCause = StopCause::endToken;
};

struct GenerationLimits {
    std::int64_t maxTokens = 1024;
    std::optional<std::int64_t> maxContextTokens; // prompt plus output
    std::size_t promptBatch = 256;                // prompt tokens per forward pass
};

// One conversation's state in the model: its key-value cache survives between turns, so a
// prompt that extends the previous turn only processes what is new.
class ChatSession {
public:
    explicit ChatSession(Model &model);

    // Generates after `prompt` (the whole conversation's tokens) until a stop token (not
    // passed on), a limit or cancellation; `onToken` receives each generated token. Negative
    // prompt tokens take their rows from `inputs` (images' features), which also places the
    // prompt's tokens; no pass splits one of its blocks.
    // Cancellation is seen between layers and between tokens and ends the turn with
    // StopCause::cancelled; the cache then holds what was fully processed.
    CompletionReport respond(std::span<const std::int32_t> prompt,
                             const SamplingParameters &sampling, const GenerationLimits &limits,
                             std::span<const std::int32_t> stopTokens,
                             const std::function<void(std::int32_t)> &onToken,
                             const std::stop_token &stop,
                             const Model::PromptInputs *inputs = nullptr);

    // The figures of the latest respond() as far as it went, also when it was cancelled or
    // failed: what it read and generated, and the time it took; absent before the first.
    [[nodiscard]] const std::optional<CompletionReport> &lastReport() const noexcept {
        return m_lastReport;
    }

    [[nodiscard]] std::size_t cachedTokens() const noexcept { return m_cache->length(); }
    [[nodiscard]] const KVCache &cache() const noexcept { return *m_cache; }
    void reset();

private:
    Model &m_model;
    std::unique_ptr<KVCache> m_cache;
    std::vector<float> m_logits;
    std::optional<CompletionReport> m_lastReport;
};

} // namespace zorva::local
