/*
 * Rewrites the status or body of two kinds of Gemini failure and returns the rest unchanged,
 * working on its own copy.
 */
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaProviders/GeminiProvider/GeminiProvider.hpp"

namespace zorva::providers {

ProviderHTTP::Failure GeminiProvider::normalize(ProviderHTTP::Failure failure) {
    const std::string message = core::text::lowercased(failure.body.message.value_or(""));
    const auto mentions = [&](std::string_view part) {
        return message.find(part) != std::string::npos;
    };
    if (failure.status == 400 &&
        (failure.body.code.value_or("").find("API_KEY_INVALID") != std::string::npos ||
         mentions("api key not valid") || mentions("api key expired"))) {
        // The key test comes first and needs a 400. The quota branch also needs a retry delay, so
        // a billing 429 without one keeps its message.
        failure.status = 401;
    } else if (failure.status == 429 && failure.retryAfter &&
               (mentions("billing") || mentions("credit"))) {
        failure.body.code = "RESOURCE_EXHAUSTED";
        failure.body.message.reset();
    }
    return failure;
}

} // namespace zorva::providers
