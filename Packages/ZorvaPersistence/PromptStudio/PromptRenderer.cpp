#include "ZorvaPersistence/PromptStudio/PromptRenderer.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace zorva::persistence::PromptRenderer {
namespace {

// Shared by every caller; ICU patterns may make matchers from several threads at once.
const icu::RegexPattern *placeholderPattern() {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(R"(\{\{\s*([\p{L}\p{N}_][\p{L}\p{N}_.\-]*)\s*\}\})"), 0,
            status));
        return U_SUCCESS(status) ? std::move(compiled) : nullptr;
    }();
    return pattern.get();
}

} // namespace

std::vector<std::string> variables(std::string_view text) {
    std::vector<std::string> names;
    const icu::RegexPattern *pattern = placeholderPattern();
    if (pattern == nullptr || text.size() > static_cast<std::size_t>(INT32_MAX)) {
        return names;
    }
    // The matcher keeps a reference to its input, which must outlive it.
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status)) {
        return names;
    }
    while (matcher->find(status) && U_SUCCESS(status)) {
        std::string name;
        matcher->group(1, status).toUTF8String(name);
        if (U_FAILURE(status)) {
            break;
        }
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

} // namespace zorva::persistence::PromptRenderer
