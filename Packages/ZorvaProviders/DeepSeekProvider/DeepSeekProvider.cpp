/*
 * Adapts the shared chat-completions core to DeepSeek through two hooks that dialect() installs:
 * prepare edits the request body, and normalize rewrites a failure. The model list combines what
 * the service reports with the curated catalogue row of the same id, which is the one source of
 * prices here. Verification is a full listing whose size is reported, so it counts the same models
 * that listModels returns. The hooks and the converter are static and keep no state between calls.
 */
#include "ZorvaProviders/DeepSeekProvider/DeepSeekProvider.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaProviders/CuratedCatalog/CuratedCatalog.hpp"
#include "ZorvaProviders/ProviderSupport/ModelListing.hpp"
#include "ZorvaProviders/ProviderSupport/Secrets.hpp"

#include <algorithm>

namespace zorva::providers {
namespace {

using core::JSONValue;

// Plain range tests keep the answer independent of the locale. A space or a full stop is not a key
// character, so it ends a fragment in maskStarredFragments.
bool isKeyCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// Three or more "*" and up to eight key characters after them, as the vendor shows a key.
std::string maskStarredFragments(std::string_view message) {
    std::string out;
    std::size_t i = 0;
    while (i < message.size()) {
        if (message[i] != '*') {
            out += message[i++];
            continue;
        }
        std::size_t end = i;
        while (end < message.size() && message[end] == '*') {
            ++end;
        }
        // In "key ****ab12 is" the run has four stars and keyEnd moves over "ab12" to the space,
        // so stars and tail become one mask. In "**bold" the run is shorter than three, keyEnd
        // stays at end and the stars are copied as they are. The same happens to "*** " because no
        // key character follows.
        std::size_t keyEnd = end;
        while (end - i >= 3 && keyEnd < message.size() && keyEnd - end < 8 &&
               isKeyCharacter(message[keyEnd])) {
            ++keyEnd;
        }
        if (keyEnd > end) {
            out += Secrets::mask;
        } else {
            out.append(message.substr(i, end - i));
        }
        // Without a fragment keyEnd equals end, so the whole star run is passed in one step and
        // the loop moves forward in either case.
        i = keyEnd;
    }
    return out;
}

// Earlier turns count as well: a conversation that holds tool calls or tool results uses tools
// even when this request offers none.
bool usesTools(const core::GenerationRequest &request) {
    return !request.tools.empty() ||
           std::any_of(request.messages.begin(), request.messages.end(), [](const auto &message) {
               return !message.toolCalls.empty() || message.role == core::PromptMessage::Role::tool;
           });
}

} // namespace

const core::URL &DeepSeekProvider::defaultBaseURL() {
    static const core::URL url = core::URL::parse("https://api.deepseek.com").value();
    return url;
}

ChatCompletionsDialect DeepSeekProvider::dialect() {
    ChatCompletionsDialect dialect;
    dialect.reasoning = ChatCompletionsDialect::Reasoning::managed;
    dialect.replay = ChatCompletionsDialect::Replay::reasoningField("deepseek.reasoning_content",
                                                                    "reasoning_content");
    dialect.requestsUsage = true;
    dialect.maxTokensKey = "max_tokens";
    dialect.seedKey = "seed";
    dialect.prepare = &DeepSeekProvider::prepare;
    dialect.normalize = &DeepSeekProvider::normalize;
    return dialect;
}

// Edits the finished body in two independent steps: the thinking fields, then the replayed
// assistant turns. Without an effort in the request neither thinking field is written, which
// leaves the choice to the service.
void DeepSeekProvider::prepare(const core::GenerationRequest &request, JSONValue &body) {
    const auto effort = request.parameters.reasoning;
    if (effort) {
        const bool off = *effort == core::ReasoningEffort::off;
        body.set("thinking", JSONValue::object({{"type", off ? "disabled" : "enabled"}}));
        // The three levels are shifted upwards on the wire: low stays "low", medium becomes "high"
        // and high becomes "max". Off sends no level, since thinking is already disabled by its
        // own object.
        switch (*effort) {
        case core::ReasoningEffort::off:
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
    // Only an explicit off stops here. An absent effort compares unequal to off, so a tool
    // conversation that leaves the setting open still gets its assistant turns filled in.
    if (!usesTools(request) || effort == core::ReasoningEffort::off) {
        return;
    }
    const auto *messages = body["messages"];
    if (messages == nullptr || messages->arrayValue() == nullptr) {
        return;
    }
    // The array is edited as a copy and put back whole by the set below, which keeps the order and
    // number of the messages.
    auto updated = *messages->arrayValue();
    for (auto &message : updated) {
        const auto *object = message.objectValue();
        const auto *role = message["role"];
        // A turn that already has the member keeps it, whatever its value; the empty string is
        // added only where the member is absent.
        if (object != nullptr && !object->empty() && role != nullptr &&
            role->stringValue() != nullptr && *role->stringValue() == "assistant" &&
            message["reasoning_content"] == nullptr) {
            message.set("reasoning_content", "");
        }
    }
    body.set("messages", std::move(updated));
}

ProviderHTTP::Failure DeepSeekProvider::normalize(const ProviderHTTP::Failure &failure) {
    auto result = failure;
    // The text is compared in lower case, so the vendor's capitalisation does not matter. Both the
    // status and the phrase must match, which leaves other 400 answers as they are.
    if (failure.status == 400 && core::text::lowercased(failure.body.message.value_or(""))
                                         .find("supported api model names") != std::string::npos) {
        result.status = 404;
    }
    // Masking applies to each failure that carries a message, whatever its status.
    if (result.body.message) {
        result.body.message = maskStarredFragments(*result.body.message);
    }
    return result;
}

std::optional<core::ModelInfo> DeepSeekProvider::modelInfo(const JSONValue &entry,
                                                           core::Date fetchedAt) {
    using core::Capability;
    const auto id = ModelListing::text(&entry, "id");
    if (!id) {
        return std::nullopt;
    }
    // An entry without output modalities is taken to produce text and is kept; one that lists them
    // without "text" is dropped. Missing input modalities merely mean that vision is not added.
    const auto output =
        ModelListing::texts(&entry, "output_modalities").value_or(std::vector<std::string>{"text"});
    if (std::find(output.begin(), output.end(), "text") == output.end()) {
        return std::nullopt;
    }
    const auto input =
        ModelListing::texts(&entry, "input_modalities").value_or(std::vector<std::string>{});
    const auto row = CuratedCatalog::deepSeek(*id);

    auto info = ModelListing::listed(core::ProviderKind::deepSeek, *id, fetchedAt);
    // The row is the starting set, or plain text without one. The checks below only add to it, so
    // a live entry can extend the curated capabilities but not remove them.
    info.capabilities = row ? row->capabilities : CuratedCatalog::Capabilities{Capability::text};
    if (std::find(input.begin(), input.end(), "image") != input.end()) {
        info.capabilities.insert(Capability::vision);
    }
    if (const auto *levels =
            entry["effort"] != nullptr ? (*entry["effort"])["supported_levels"] : nullptr;
        levels != nullptr && levels->arrayValue() != nullptr && !levels->arrayValue()->empty()) {
        info.capabilities.insert(Capability::reasoning);
    }
    info.displayName = ModelListing::text(&entry, "name").value_or(*id);
    info.contextLength = ModelListing::integer(&entry, "context_window");
    info.maxOutputTokens = ModelListing::integer(&entry, "max_output_tokens");
    // A model without a curated row is still listed, but has no price.
    if (row) {
        info.pricing = CuratedCatalog::pricing(*row);
    }
    info.vendor = ModelListing::text(&entry, "owned_by").value_or("deepseek");
    return info;
}

DeepSeekProvider::DeepSeekProvider(std::shared_ptr<core::HTTPTransport> transport,
                                   KeyFunction apiKey,
                                   std::shared_ptr<core::DiagnosticsSink> diagnostics,
                                   core::URL baseURL)
    : KeyedVendorProvider(core::ProviderKind::deepSeek, std::move(transport), std::move(apiKey),
                          std::move(diagnostics), std::move(baseURL), dialect()) {}

std::vector<core::ModelInfo> DeepSeekProvider::listModels(std::stop_token stop) const {
    return keyedCore().listModels(&DeepSeekProvider::modelInfo, true, stop);
}

core::ConnectionStatus DeepSeekProvider::verify(std::stop_token stop) const {
    return ModelListing::accepted(listModels(stop).size(), " models available.");
}

} // namespace zorva::providers
