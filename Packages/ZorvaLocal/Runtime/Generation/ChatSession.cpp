#include "ZorvaLocal/Runtime/Generation/ChatSession.hpp"

#include "ZorvaCore/Support/Cancellation.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace zorva::local {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

ChatSession::ChatSession(Model &model)
    : m_model(model)
    , m_cache(model.makeCache()) {}

void ChatSession::reset() {
    m_cache = m_model.makeCache();
}

CompletionReport ChatSession::respond(std::span<const std::int32_t> prompt,
                                      const SamplingParameters &sampling,
                                      const GenerationLimits &limits,
                                      std::span<const std::int32_t> stopTokens,
                                      const std::function<void(std::int32_t)> &onToken,
                                      const std::stop_token &stop) {
    CompletionReport report;
    report.promptTokens = static_cast<std::int64_t>(prompt.size());
    const auto start = std::chrono::steady_clock::now();
    if (prompt.empty()) {
        return report;
    }
    // Reuse the longest common prefix; the last prompt token always runs again for its logits.
    const auto &cached = m_cache->tokens();
    const auto mismatch = std::mismatch(cached.begin(), cached.end(), prompt.begin(), prompt.end());
    const auto reused = m_cache->truncate(
        std::min(static_cast<std::size_t>(mismatch.first - cached.begin()), prompt.size() - 1));
    report.cachedPromptTokens = static_cast<std::int64_t>(reused);
    const std::int64_t maxContext =
        limits.maxContextTokens.value_or(std::numeric_limits<std::int64_t>::max());
    if (report.promptTokens >= maxContext) {
        report.stopCause = StopCause::contextLimit;
        return report;
    }
    const std::size_t batch = std::max<std::size_t>(limits.promptBatch, 1);
    Sampler sampler(sampling);
    try {
        for (std::size_t at = reused; at < prompt.size(); at += batch) {
            core::throwIfCancelled(stop);
            const std::size_t count = std::min(batch, prompt.size() - at);
            m_model.forward(prompt.subspan(at, count), *m_cache, m_logits, false, stop);
        }
        report.promptSeconds = secondsSince(start);
        const auto generationStart = std::chrono::steady_clock::now();
        bool first = true;
        for (;;) {
            core::throwIfCancelled(stop);
            const std::int32_t token = sampler.sample(m_logits, m_cache->tokens());
            if (std::find(stopTokens.begin(), stopTokens.end(), token) != stopTokens.end()) {
                report.stopCause = StopCause::endToken;
                break;
            }
            if (first) {
                first = false;
                report.timeToFirstToken = secondsSince(start);
            }
            ++report.generatedTokens;
            if (onToken) {
                onToken(token);
            }
            if (report.generatedTokens >= limits.maxTokens) {
                report.stopCause = StopCause::maxTokens;
                break;
            }
            if (report.promptTokens + report.generatedTokens >= maxContext) {
                report.stopCause = StopCause::contextLimit;
                break;
            }
            core::throwIfCancelled(stop);
            m_model.forward(std::span(&token, 1), *m_cache, m_logits, false, stop);
        }
        report.generationSeconds = secondsSince(generationStart);
    } catch (const core::CancellationError &) {
        report.stopCause = StopCause::cancelled;
        if (report.promptSeconds == 0) {
            report.promptSeconds = secondsSince(start);
        }
    }
    return report;
}

} // namespace zorva::local
