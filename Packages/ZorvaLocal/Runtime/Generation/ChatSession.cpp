/*
 * Runs one turn of generation over a key-value cache kept between turns. respond() cuts the cache
 * back to the part it shares with the new prompt, runs the rest of the prompt in batches, then
 * samples, hands out and runs one token at a time until an end token, a limit or a stop. m_cache,
 * m_logits and m_lastReport carry over from call to call, so calls must not overlap.
 */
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

CompletionReport
ChatSession::respond(std::span<const std::int32_t> prompt, const SamplingParameters &sampling,
                     const GenerationLimits &limits, std::span<const std::int32_t> stopTokens,
                     const std::function<void(std::int32_t)> &onToken, const std::stop_token &stop,
                     const Model::PromptInputs *inputs) {
    // Kept in place, so that a turn cut short by a failure still tells what it processed.
    CompletionReport &report = m_lastReport.emplace();
    report.promptTokens = static_cast<std::int64_t>(prompt.size());
    const auto start = std::chrono::steady_clock::now();
    // Leaves before prompt.size() - 1 below could wrap around.
    if (prompt.empty()) {
        return report;
    }
    // Reuse the longest common prefix; the last prompt token always runs again for its logits.
    const auto &cached = m_cache->tokens();
    // With 5 8 9 2 in the cache and the prompt 5 8 9 7 1, three tokens are kept; a prompt of five
    // that matches in full keeps four.
    const auto mismatch = std::mismatch(cached.begin(), cached.end(), prompt.begin(), prompt.end());
    std::size_t keep =
        std::min(static_cast<std::size_t>(mismatch.first - cached.begin()), prompt.size() - 1);
    // A block runs in one pass, so one cut short runs again whole.
    const auto *blocks = inputs != nullptr ? &inputs->blocks : nullptr;
    // Finds the block that a cut at this position would split; for a block from 4 to 10, position
    // 7 does, while 4 and 10 do not.
    const auto blockAround =
        [blocks](std::size_t at) -> const std::pair<std::size_t, std::size_t> * {
        if (blocks != nullptr) {
            for (const auto &block : *blocks) {
                if (block.first < at && at < block.second) {
                    return &block;
                }
            }
        }
        return nullptr;
    };
    if (const auto *block = blockAround(keep)) {
        keep = block->first;
    }
    const auto reused = m_cache->truncate(keep);
    report.cachedPromptTokens = static_cast<std::int64_t>(reused);
    const std::int64_t maxContext =
        limits.maxContextTokens.value_or(std::numeric_limits<std::int64_t>::max());
    if (report.promptTokens >= maxContext) {
        report.stopCause = StopCause::contextLimit;
        return report;
    }
    // A batch of zero would keep the loop below from advancing.
    const std::size_t batch = std::max<std::size_t>(limits.promptBatch, 1);
    Sampler sampler(sampling);
    std::optional<std::chrono::steady_clock::time_point> generationStart;
    // A turn cut short counts its generation time up to the cut.
    const auto cutShort = [&] {
        if (report.promptSeconds == 0) {
            report.promptSeconds = secondsSince(start);
        }
        if (generationStart) {
            report.generationSeconds = secondsSince(*generationStart);
        }
    };
    try {
        for (std::size_t at = reused, count = 0; at < prompt.size(); at += count) {
            core::throwIfCancelled(stop);
            count = std::min(batch, prompt.size() - at);
            // With batches of 4 and a block from 6 to 12, the passes are 0 to 4, 4 to 6 and 6 to
            // 12, the last one longer than a batch.
            if (const auto *block = blockAround(at + count)) {
                // The pass ends before the block, or with it when the block starts the pass.
                count = block->first > at ? block->first - at : block->second - at;
            }
            m_model.forward(prompt.subspan(at, count), *m_cache, m_logits, false, stop, inputs);
        }
        report.promptSeconds = secondsSince(start);
        generationStart = std::chrono::steady_clock::now();
        bool first = true;
        for (;;) {
            core::throwIfCancelled(stop);
            const std::int32_t token = sampler.sample(m_logits, m_cache->tokens());
            // An end token is neither counted nor handed to onToken nor run through the model.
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
            // The token that reaches a limit has been handed out but is not run, so the cache ends
            // one token short of the answer.
            if (report.generatedTokens >= limits.maxTokens) {
                report.stopCause = StopCause::maxTokens;
                break;
            }
            if (report.promptTokens + report.generatedTokens >= maxContext) {
                report.stopCause = StopCause::contextLimit;
                break;
            }
            // onToken may have asked for the stop, so this saves a pass whose result nobody would
            // use.
            core::throwIfCancelled(stop);
            m_model.forward(std::span(&token, 1), *m_cache, m_logits, false, stop);
        }
        report.generationSeconds = secondsSince(*generationStart);
    } catch (const core::CancellationError &) {
        // A stop is an ordinary end and returns the report; other errors go on to the caller, who
        // finds the figures in lastReport().
        report.stopCause = StopCause::cancelled;
        cutShort();
    } catch (...) {
        cutShort();
        throw;
    }
    return report;
}

} // namespace zorva::local
