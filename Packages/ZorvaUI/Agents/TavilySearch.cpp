/*
 * Runs one web search as a blocking HTTPS POST and turns the answer into results. Each search
 * reads the key afresh, builds the request, has the host's addresses checked, sends to those
 * addresses and then sorts the outcome by status. Failures leave as a ToolError with readable
 * text, in which the key is masked wherever a transport message is quoted; a cancellation keeps
 * its own error type.
 */
#include "ZorvaUI/Agents/TavilySearch.hpp"

#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Errors/Redactor.hpp"
#include "ZorvaCore/Errors/URLError.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Transport/URLRequest.hpp"
#include "ZorvaUI/Agents/WebSearchAnswer.hpp"

#include <utility>

namespace zorva::ui {
namespace {

using agents::ToolError;
using agents::WebSearchResult;

constexpr std::string_view searchMask = "\u2022\u2022\u2022";

// Every occurrence of `key` in `text` replaced by the mask.
std::string maskedKey(std::string text, std::string_view key) {
    // An empty key would be found at every position, and since each hit makes the text longer the
    // loop would never end.
    if (key.empty()) {
        return text;
    }
    // The search resumes behind the mask just written, so replaced text is not scanned again.
    for (auto at = text.find(key); at != std::string::npos;
         at = text.find(key, at + searchMask.size())) {
        text.replace(at, key.size(), searchMask);
    }
    return text;
}

// "could not be reached": the failure's user message, redacted, the key masked on top.
ToolError unreachable(const core::ZorvaError &failure, std::string_view key) {
    return ToolError("The search service could not be reached: " +
                         maskedKey(core::Redactor::redact(failure.message()), key),
                     true);
}

} // namespace

TavilySearch::TavilySearch(KeyProvider key, AgentWebOptions options)
    : m_key(std::move(key))
    , m_options(std::move(options)) {}

std::vector<WebSearchResult> TavilySearch::search(const std::string &query, std::int64_t limit,
                                                  std::stop_token stop) const {
    const std::optional<std::string> stored = m_key();
    // A missing key and one of blanks alone both end up empty here, and a key pasted with blanks
    // around it still works.
    const std::string key(core::text::trimmed(stored.value_or("")));
    if (key.empty()) {
        throw ToolError("Web search has no key. Add a Tavily key in the agent's settings.");
    }

    const auto url = core::URL::parse("https://" + m_options.searchHost + "/search");
    if (!url) {
        throw unreachable(core::ZorvaError::network("The search service's address is not valid."),
                          key);
    }
    core::URLRequest request(*url);
    request.httpMethod = "POST";
    request.timeoutInterval = timeout;
    request.setValue("application/json", "Content-Type");
    request.setValue("Bearer " + key, "Authorization");
    // `limit` goes out as given, so its range is up to the caller.
    request.httpBody = core::JSONValue::object({{"query", query},
                                                {"max_results", limit},
                                                {"search_depth", "basic"},
                                                {"include_answer", false}})
                           .data();

    std::optional<core::HTTPData> answer;
    try {
        const auto addresses = m_options.network.checkedAddresses(*url);
        // A stop that arrives during the address check is caught before anything is sent; the
        // error thrown here passes through the ZorvaError handler below unchanged.
        if (stop.stop_requested()) {
            throw core::ZorvaError::cancelled();
        }
        answer = m_options.network.send(std::move(request), addresses, timeout, stop);
    } catch (const AgentNetwork::Refused &refused) {
        // Nothing was sent: the key never left.
        throw unreachable(
            refused.reason() == AgentNetwork::Refused::Reason::unresolved
                ? core::ZorvaError::wrap(
                      core::URLError(core::URLError::Code::cannotFindHost, "not found"))
                : core::ZorvaError::network("Its address is a private or local network address."),
            key);
    } catch (const core::ZorvaError &error) {
        // A cancellation must not be reported as an unreachable service, so it is rethrown as it
        // is.
        if (error.errorCase() == core::ZorvaError::Case::cancelled) {
            throw;
        }
        throw unreachable(error, key);
    } catch (const std::exception &error) {
        // A foreign exception may prove to be a cancellation only once wrapped, hence the same
        // test again.
        const core::ZorvaError wrapped = core::ZorvaError::wrap(error);
        if (wrapped.errorCase() == core::ZorvaError::Case::cancelled) {
            throw wrapped;
        }
        throw unreachable(wrapped, key);
    }

    // Every handler above throws, so `answer` holds a value from here on.
    const auto status = answer->response.statusCode();
    if (status < 200 || status > 299) {
        if (status == 401 || status == 403) {
            throw ToolError("The search service rejected the key. Check the Tavily key in the "
                            "agent's settings.");
        }
        if (status == 429) {
            throw ToolError("The search service is rate limiting this key. Try again later or "
                            "search less often.");
        }
        // The flag separates server failures from the rest: 503 passes true, 404 or an unfollowed
        // 302 passes false.
        throw ToolError("The search service answered HTTP " + std::to_string(status) + ".",
                        status >= 500);
    }
    // Reading the body happens outside the try, so an error from it is not reworded as a failure
    // to reach the service.
    return WebSearchAnswer::results(answer->data);
}

} // namespace zorva::ui
