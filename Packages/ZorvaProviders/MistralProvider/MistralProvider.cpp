/*
 * Connects the shared Chat Completions core to Mistral by supplying an address, a dialect and a
 * reader for model entries. The dialect carries two hooks for rejected requests: normalize
 * rewrites the failure, and EffortFallback::adjust rewrites the body. Listing passes the entries
 * through modelInfo, which drops those not flagged for chat, and verify runs that same listing and
 * reports its size.
 */
#include "ZorvaProviders/MistralProvider/MistralProvider.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaProviders/ProviderSupport/ModelListing.hpp"

namespace zorva::providers {

const core::URL &MistralProvider::defaultBaseURL() {
    static const core::URL url = core::URL::parse("https://api.mistral.ai/v1").value();
    return url;
}

ChatCompletionsDialect MistralProvider::dialect() {
    ChatCompletionsDialect dialect;
    dialect.reasoning = ChatCompletionsDialect::Reasoning::effortFieldWithNone;
    dialect.replay = ChatCompletionsDialect::Replay::thinkingChunks("mistral.thinking");
    dialect.maxTokensKey = "max_tokens";
    dialect.seedKey = "random_seed";
    dialect.adjust = &EffortFallback::adjust;
    dialect.normalize = &MistralProvider::normalize;
    return dialect;
}

ProviderHTTP::Failure MistralProvider::normalize(const ProviderHTTP::Failure &failure) {
    auto result = failure;
    // The code is lowercased and searched as a substring, so "Invalid_Model_X" matches as well as
    // "invalid_model". A missing code becomes an empty string, which cannot match and leaves the
    // status at 400. The other fields of the failure keep their values either way.
    if (failure.status == 400 &&
        core::text::lowercased(failure.body.code.value_or("")).find("invalid_model") !=
            std::string::npos) {
        result.status = 404;
    }
    return result;
}

std::optional<core::ModelInfo> MistralProvider::modelInfo(const core::JSONValue &entry,
                                                          core::Date fetchedAt) {
    using core::Capability;
    const auto id = ModelListing::text(&entry, "id");
    const auto *capabilities = entry["capabilities"];
    if (!id || !ModelListing::isTrue(capabilities, "completion_chat")) {
        return std::nullopt;
    }
    auto info = ModelListing::listed(core::ProviderKind::mistral, *id, fetchedAt);
    info.capabilities = {Capability::text};
    // The flags are independent of each other and add to text: function_calling and vision true,
    // with the other two false, give text, tools and vision.
    for (const auto &[flag, capability] :
         {std::pair{"function_calling", Capability::tools}, std::pair{"vision", Capability::vision},
          std::pair{"reasoning", Capability::reasoning},
          std::pair{"audio", Capability::audioInput}}) {
        if (ModelListing::isTrue(capabilities, flag)) {
            info.capabilities.insert(capability);
        }
    }
    info.summary = ModelListing::summary(entry["description"]);
    info.contextLength = ModelListing::integer(&entry, "max_context_length");
    // An entry without an owner is still given a vendor, mistralai.
    info.vendor = ModelListing::text(&entry, "owned_by").value_or("mistralai");
    return info;
}

MistralProvider::MistralProvider(std::shared_ptr<core::HTTPTransport> transport, KeyFunction apiKey,
                                 std::shared_ptr<core::DiagnosticsSink> diagnostics,
                                 core::URL baseURL)
    : KeyedVendorProvider(core::ProviderKind::mistral, std::move(transport), std::move(apiKey),
                          std::move(diagnostics), std::move(baseURL), dialect()) {}

std::vector<core::ModelInfo> MistralProvider::listModels(std::stop_token stop) const {
    return keyedCore().listModels(&MistralProvider::modelInfo, true, stop);
}

core::ConnectionStatus MistralProvider::verify(std::stop_token stop) const {
    return ModelListing::accepted(listModels(stop).size(), " chat models available.");
}

} // namespace zorva::providers
