/*
 * Reads the differing error shapes of vendors into one set of fields. The bytes are parsed as JSON
 * and the document is handed to the other parse(), which picks the object to read, gathers the
 * machine words and retry delay, and then looks for a plain message. A validation list is read
 * only when no such message was found. The small readers accept null and wrong types, so a step
 * that finds nothing leaves its field absent and the next one still runs.
 */
#include "ZorvaProviders/ProviderSupport/ProviderErrorBody.hpp"

#include "ZorvaCore/Support/Numbers.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zorva::providers {
namespace {

using core::JSONValue;

constexpr double maximumDelay = 86'400;
// Counts the entries looked at, not those used: a fifth entry is not reached even when the first
// four have no message.
constexpr std::size_t validationEntries = 4;

const std::string *nonEmptyText(const JSONValue *value) {
    if (value == nullptr) {
        return nullptr;
    }
    const auto *text = value->stringValue();
    return text != nullptr && !text->empty() ? text : nullptr;
}

const std::string *textOf(const JSONValue *value) {
    return value != nullptr ? value->stringValue() : nullptr;
}

// A text as it is, or an integer in decimal.
std::optional<std::string> word(const JSONValue *value, bool allowEmptyText) {
    if (value == nullptr) {
        return std::nullopt;
    }
    // Text is tried before the number, so a numeric text keeps its exact spelling.
    if (const auto *text = value->stringValue()) {
        if (allowEmptyText || !text->empty()) {
            return *text;
        }
        // An empty text ends here and is not tried as an integer.
        return std::nullopt;
    }
    if (const auto integer = value->intValue()) {
        return core::numbers::decimal(*integer);
    }
    return std::nullopt;
}

// The messages joined by "; ", and the first path element of the first used entry that has a path.
struct ValidationList {
    std::string lines;
    std::optional<std::string> param;
};

std::optional<ValidationList> readValidationList(const JSONValue *value) {
    const auto *entries = value != nullptr ? value->arrayValue() : nullptr;
    if (entries == nullptr || entries->empty()) {
        return std::nullopt;
    }
    ValidationList list;
    bool counted = false;
    const auto count = std::min(entries->size(), validationEntries);
    for (std::size_t i = 0; i < count; ++i) {
        const auto &entry = (*entries)[i];
        const auto *message = nonEmptyText(entry["msg"]);
        if (message == nullptr) {
            continue;
        }
        std::vector<std::string> path;
        if (const auto *location = entry["loc"]; location != nullptr && location->arrayValue()) {
            for (const auto &element : *location->arrayValue()) {
                std::optional<std::string> part;
                if (const auto *text = element.stringValue()) {
                    part = *text;
                } else if (element.kind() == JSONValue::Kind::number) {
                    if (const auto integer = element.intValue()) {
                        part = core::numbers::decimal(*integer);
                    }
                }
                // "body" says where the input was sent, not which parameter it was: ["body",
                // "messages", 0, "role"] becomes "messages.0.role", and the parameter is
                // "messages".
                if (part && *part != "body") {
                    path.push_back(std::move(*part));
                }
            }
        }
        std::string line;
        for (std::size_t p = 0; p < path.size(); ++p) {
            line += (p == 0 ? "" : ".") + path[p];
        }
        line = path.empty() ? *message : line + ": " + *message;
        if (!list.param && !path.empty()) {
            list.param = path.front();
        }
        list.lines += (counted ? "; " : "") + line;
        counted = true;
    }
    if (!counted) {
        return std::nullopt;
    }
    return list;
}

// A "retryDelay" such as "37s".
void readRetryDelay(const JSONValue *value, std::optional<double> &delay) {
    const auto *text = textOf(value);
    // Anything but a number followed by "s" leaves the delay of an earlier detail in place.
    if (text == nullptr || !text->ends_with('s')) {
        return;
    }
    const auto number =
        core::numbers::parseDouble(std::string_view(*text).substr(0, text->size() - 1));
    if (!number) {
        return;
    }
    // NaN needs its own case: std::clamp would return it unchanged, because comparisons with it
    // are false.
    if (std::isnan(*number)) {
        delay.reset();
        return;
    }
    // "-5s" gives 0 and "90000s" gives 86400. The last readable detail wins, as each call
    // overwrites the delay.
    delay = std::clamp(*number, 0.0, maximumDelay);
}

} // namespace

ProviderErrorBody ProviderErrorBody::parse(const JSONValue &document) {
    const JSONValue &d = document;
    const JSONValue *errorMember = d["error"];
    // Without an "error" member the document itself is read as the error object, and e and d are
    // then the same.
    const JSONValue &e = errorMember != nullptr ? *errorMember : d;

    ProviderErrorBody body;
    // For {"error": "Not found", "code": 7} the text is the message and the code stands beside it,
    // in the document. An empty code text is kept here, unlike in the list of words below.
    if (const auto *text = e.stringValue()) {
        body.code = word(d["code"], true);
        body.message = *text;
        return body;
    }

    std::vector<std::string> words;
    for (const char *key : {"code", "type", "status"}) {
        if (auto w = word(e[key], false)) {
            words.push_back(std::move(*w));
        }
    }
    if (const auto *metadata = e["metadata"]) {
        for (const char *key : {"error_type", "provider_code"}) {
            if (const auto *text = nonEmptyText((*metadata)[key])) {
                words.push_back(*text);
            }
        }
        if (const auto *reasons = (*metadata)["reasons"];
            reasons != nullptr && reasons->arrayValue() && !reasons->arrayValue()->empty()) {
            // One fixed word stands for the whole list; the reasons themselves are not carried
            // over.
            words.emplace_back("moderation");
        }
    }
    if (const auto *details = e["details"]; details != nullptr && details->arrayValue()) {
        for (const auto &detail : *details->arrayValue()) {
            if (const auto *reason = nonEmptyText(detail["reason"])) {
                words.push_back(*reason);
            }
            readRetryDelay(detail["retryDelay"], body.retryDelay);
        }
    }
    if (!words.empty()) {
        std::string joined;
        for (const auto &w : words) {
            // An empty `joined` marks the first word. This holds because no empty word is ever
            // added above.
            joined += (joined.empty() ? "" : " ") + w;
        }
        body.code = std::move(joined);
    }

    // The first text wins, even an empty one, which then also keeps the validation list from being
    // read.
    for (const JSONValue *candidate : {e["message"], d["message"], d["detail"]}) {
        if (const auto *text = textOf(candidate)) {
            body.message = *text;
            break;
        }
    }
    if (const auto *param = textOf(e["param"])) {
        body.param = *param;
    }

    if (!body.message) {
        const JSONValue *list = nullptr;
        const JSONValue *messageMember = e["message"];
        // The first member present is taken whatever its type; readValidationList() gives nothing
        // when it is not an array.
        for (const JSONValue *candidate :
             {messageMember != nullptr ? (*messageMember)["detail"] : nullptr, e["detail"],
              d["detail"]}) {
            if (candidate != nullptr) {
                list = candidate;
                break;
            }
        }
        if (auto validation = readValidationList(list)) {
            body.message = std::move(validation->lines);
            // A parameter the vendor named outright outranks one derived from a path.
            if (!body.param) {
                body.param = std::move(validation->param);
            }
        }
    }
    return body;
}

ProviderErrorBody ProviderErrorBody::parse(std::string_view bytes) {
    const auto document = JSONValue::parse(bytes);
    if (!document) {
        return {};
    }
    return parse(*document);
}

} // namespace zorva::providers
