/*
 * Connects the shared Chat Completions core to Moonshot by supplying addresses, a dialect and a
 * reader for model entries. Reasoning is marked as managed in the dialect, and prepare writes the
 * effort into the body itself. When a request is rejected, adjust removes one offending field and
 * reports whether the body changed. Listing turns entries into models through modelInfo, which
 * mixes what the entry says with the curated catalog, and verify reports the size of that listing.
 */
#include "ZorvaProviders/MoonshotProvider/MoonshotProvider.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaProviders/CuratedCatalog/CuratedCatalog.hpp"
#include "ZorvaProviders/ProviderSupport/ModelListing.hpp"

#include <algorithm>

namespace zorva::providers {

const core::URL &MoonshotProvider::defaultBaseURL() {
    static const core::URL url = core::URL::parse("https://api.moonshot.ai/v1").value();
    return url;
}

const core::URL &MoonshotProvider::chinaBaseURL() {
    static const core::URL url = core::URL::parse("https://api.moonshot.cn/v1").value();
    return url;
}

ChatCompletionsDialect MoonshotProvider::dialect() {
    ChatCompletionsDialect dialect;
    dialect.reasoning = ChatCompletionsDialect::Reasoning::managed;
    dialect.replay = ChatCompletionsDialect::Replay::reasoningField("moonshot.reasoning_content",
                                                                    "reasoning_content");
    dialect.maxTokensKey = "max_completion_tokens";
    dialect.seedKey = "seed";
    dialect.prepare = &MoonshotProvider::prepare;
    dialect.adjust = &MoonshotProvider::adjust;
    return dialect;
}

void MoonshotProvider::prepare(const core::GenerationRequest &request, core::JSONValue &body) {
    // No requested effort leaves the body untouched, which is different from off: off explicitly
    // sends a disabled thinking object.
    if (!request.parameters.reasoning) {
        return;
    }
    // The three levels stay distinct but shift upwards: low is sent as "low", medium as "high" and
    // high as "max". There is no default case, so a new effort value needs its own case here or
    // the body goes out without any reasoning field.
    switch (*request.parameters.reasoning) {
    case core::ReasoningEffort::off:
        body.set("thinking", core::JSONValue::object({{"type", "disabled"}}));
        break;
    case core::ReasoningEffort::low:
        body.set("reasoning_effort", "low");
        break;
    case core::ReasoningEffort::medium:
        body.set("reasoning_effort", "high");
        break;
    case core::ReasoningEffort::high:
        body.set("reasoning_effort", "max");
        break;
    }
}

bool MoonshotProvider::adjust(const ProviderHTTP::Failure &failure, core::JSONValue &body) {
    if (failure.status != 400) {
        return false;
    }
    const auto message = core::text::lowercased(failure.body.message.value_or(""));
    // A field is dropped only if the body has it and the message contains "invalid " followed by
    // its name. For example, "Invalid temperature: only 1 is allowed" removes temperature and
    // leaves top_p. Returning after one removal means that each true result makes the body
    // smaller, so repeated repairs of one body must come to an end.
    for (const std::string key : {"temperature", "top_p"}) {
        if (body[key] != nullptr && message.find("invalid " + key) != std::string::npos) {
            (void)body.remove(key);
            return true;
        }
    }
    // Removing this field also gives up the explicit request to turn thinking off. An effort sent
    // as "reasoning_effort" is not touched here.
    if (body["thinking"] != nullptr && message.find("thinking") != std::string::npos) {
        (void)body.remove("thinking");
        return true;
    }
    return false;
}

std::optional<core::ModelInfo> MoonshotProvider::modelInfo(const core::JSONValue &entry,
                                                           core::Date fetchedAt) {
    using core::Capability;
    const auto id = ModelListing::text(&entry, "id");
    if (!id) {
        return std::nullopt;
    }
    const auto *modalities = entry["modalities"];
    // An entry that gives no output list is taken to produce text and is kept, while a list such
    // as ["image"] drops it. The input list defaults to empty instead, so missing modalities never
    // add vision.
    const auto output =
        ModelListing::texts(modalities, "output").value_or(std::vector<std::string>{"text"});
    if (std::find(output.begin(), output.end(), "text") == output.end()) {
        return std::nullopt;
    }
    const auto input =
        ModelListing::texts(modalities, "input").value_or(std::vector<std::string>{});

    auto info = ModelListing::listed(core::ProviderKind::moonshot, *id, fetchedAt);
    info.capabilities = {Capability::text};
    if (ModelListing::isTrue(&entry, "supports_image_in") ||
        std::find(input.begin(), input.end(), "image") != input.end()) {
        info.capabilities.insert(Capability::vision);
    }
    if (ModelListing::isTrue(&entry, "supports_reasoning")) {
        info.capabilities.insert(Capability::reasoning);
    }
    // Tool support comes from the curated set of ids and not from the entry, so a newly listed
    // model gets it only once that set includes it.
    if (CuratedCatalog::moonshotToolModels().contains(*id)) {
        info.capabilities.insert(Capability::tools);
    }
    info.contextLength = ModelListing::integer(&entry, "context_length");
    // The nested "limit" object is consulted only when the top-level "context_length" gives no
    // integer.
    if (!info.contextLength) {
        info.contextLength = ModelListing::integer(entry["limit"], "context");
    }
    info.vendor = ModelListing::text(&entry, "owned_by").value_or("moonshot");
    return info;
}

MoonshotProvider::MoonshotProvider(std::shared_ptr<core::HTTPTransport> transport,
                                   KeyFunction apiKey,
                                   std::shared_ptr<core::DiagnosticsSink> diagnostics,
                                   core::URL baseURL)
    : KeyedVendorProvider(core::ProviderKind::moonshot, std::move(transport), std::move(apiKey),
                          std::move(diagnostics), std::move(baseURL), dialect()) {}

std::vector<core::ModelInfo> MoonshotProvider::listModels(std::stop_token stop) const {
    return keyedCore().listModels(&MoonshotProvider::modelInfo, true, stop);
}

core::ConnectionStatus MoonshotProvider::verify(std::stop_token stop) const {
    return ModelListing::accepted(listModels(stop).size(), " models available.");
}

} // namespace zorva::providers
