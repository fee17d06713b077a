/*
 * Runs a list of prompts through the engine one at a time and gathers the metrics records of those
 * generations into one result. For each prompt, `run` builds a request, drains the event stream
 * and only then looks up the record with `metricsSince`. The load figures, device facts and token
 * total are filled in after the last prompt, so an error or a cancellation on the way yields no
 * partial result.
 */
#include "ZorvaLocal/LocalBenchmark/LocalBenchmark.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/RawValue.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"

#include <chrono>

namespace zorva::local {
namespace {

core::GenerationRequest benchmarkRequest(const std::string &modelID,
                                         const LocalBenchmark::Prompt &prompt,
                                         std::int64_t maxOutputTokens) {
    core::GenerationRequest request{.model = core::ModelRef(core::ProviderKind::mlx, modelID),
                                    .parameters = {}};
    request.system = prompt.system;
    request.messages.push_back(core::PromptMessage::user(prompt.text, prompt.images));
    // An absent effort and `off` both mean no reasoning, which gives temperature 0.0 and leaves
    // topP unset; medium gives 0.6 and 0.95.
    const bool reasons = prompt.reasoning && *prompt.reasoning != core::ReasoningEffort::off;
    request.parameters.temperature = reasons ? 0.6 : 0.0;
    if (reasons) {
        request.parameters.topP = 0.95;
    }
    request.parameters.maxOutputTokens = maxOutputTokens;
    request.parameters.reasoning = prompt.reasoning;
    request.parameters.seed = 7;
    return request;
}

} // namespace

std::int64_t LocalBenchmark::defaultMaxOutputTokens(PromptSet set) {
    switch (set) {
    case LocalBenchmark::PromptSet::reasoning:
        return 1024;
    case LocalBenchmark::PromptSet::coding:
        return 320;
    case LocalBenchmark::PromptSet::general:
    case LocalBenchmark::PromptSet::vision:
        break;
    }
    return 160;
}

// The default applies only when the limit is absent; a given value is used as it stands, even 0.
LocalBenchmark::LocalBenchmark(PromptSet set, std::optional<std::int64_t> maxOutputTokens)
    : prompts(promptsFor(set))
    , maxOutputTokens(maxOutputTokens.value_or(defaultMaxOutputTokens(set)))
    , promptSet(set) {}

LocalBenchmark::LocalBenchmark(std::vector<Prompt> prompts, std::int64_t maxOutputTokens)
    : prompts(std::move(prompts))
    , maxOutputTokens(maxOutputTokens) {
    // `this->` is needed here, because the parameter of the same name has already been moved from.
    if (this->prompts == standardPrompts()) {
        promptSet = PromptSet::general;
    }
}

std::optional<LocalGenerationMetrics>
LocalBenchmark::metricsSince(const LocalRuntimeMonitor &monitor, const std::string &modelID,
                             core::Date issuedAt) {
    const std::vector<LocalGenerationMetrics> history = monitor.history();
    // Searched from the back, so the last matching entry wins; it is the newest as long as the
    // history is in order of time.
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        if (it->modelID == modelID && it->startedAt >= issuedAt) {
            return *it;
        }
    }
    return std::nullopt;
}

LocalBenchmarkResult LocalBenchmark::run(const std::string &modelID, LocalEngine &engine,
                                         const std::optional<std::string> &revision, bool reload,
                                         const std::stop_token &stop) const {
    if (reload) {
        engine.unload(modelID);
    }
    const LoadedModelInfo info = engine.load(modelID, false);

    LocalBenchmarkResult result;
    result.modelID = modelID;
    result.thermalBefore = currentThermalLevel(roots);
    result.startedAt = core::now();
    // The duration comes from the steady clock, so a change of the system time cannot distort it.
    // It starts after the load and therefore leaves the load time out.
    const auto began = std::chrono::steady_clock::now();

    for (const Prompt &prompt : prompts) {
        core::throwIfCancelled(stop);
        // Taken before the request is issued, because `metricsSince` rejects records that started
        // earlier than this.
        const core::Date issuedAt = core::now();
        std::string answer;
        {
            // The enclosing block destroys the stream before the record is looked up.
            auto events = engine.generate(benchmarkRequest(modelID, prompt, maxOutputTokens));
            while (const auto event = events.next(stop)) {
                if (const auto *delta = event->as<core::StreamEvent::TextDelta>()) {
                    answer += delta->text;
                }
            }
        }
        const auto metrics = metricsSince(*engine.monitor(), modelID, issuedAt);
        if (!metrics) {
            throw core::ZorvaError::local("The runtime reported no metrics for this generation.");
        }
        result.samples.push_back(LocalBenchmarkResult::Sample::from(*metrics, prompt.id, answer));
    }

    result.device = DeviceFacts::current(roots);
    // The caller's revision comes first, then the one reported by the load, then the one on the
    // store's card; without any of them the field stays unset.
    if (revision) {
        result.modelRevision = revision;
    } else if (info.revision) {
        result.modelRevision = info.revision;
    } else if (const auto card = engine.store().card(modelID)) {
        result.modelRevision = card->revision;
    }
    result.thermalAfter = currentThermalLevel(roots);
    result.totalTime =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::int64_t tokens = 0;
    // A sample without a token count adds nothing: 120, absent and 80 give 200.
    for (const auto &sample : result.samples) {
        tokens += sample.outputTokens.value_or(0);
    }
    result.tokensGenerated = tokens;
    result.loadTime = info.loadTime;
    result.weightsMemoryBytes = info.weightsMemoryBytes;
    result.architecture = info.architecture;
    result.quantization = info.quantization;
    result.contextLength = info.contextLength;
    result.measuredOn = result.device.modelIdentifier;
    if (promptSet) {
        result.promptSet = std::string(core::rawValue(*promptSet));
    }
    return result;
}

} // namespace zorva::local
