#include "ZorvaLocal/HubDiscovery/HubPatterns.hpp"

#include "ZorvaCore/Support/Check.hpp"

#include <unicode/regex.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace zorva::local::hubpatterns {
namespace {

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

const icu::RegexPattern &compiled(Pattern pattern) {
    static std::once_flag once;
    static std::array<std::unique_ptr<icu::RegexPattern>, 3> table;
    std::call_once(once, [] {
        constexpr std::array<std::string_view, 3> sources{
            // No "<" inside the brackets: each start scans only up to the next one, so a header
            // of unclosed brackets takes linear time, not quadratic.
            R"(<([^<>]+)>;\s*rel="next")", R"(t=(\d+))",
            R"((?<![0-9a-z])(\d{1,2})[-_ ]?bit(?![a-z]))"};
        for (std::size_t i = 0; i < sources.size(); ++i) {
            UParseError where{};
            UErrorCode status = U_ZERO_ERROR;
            table[i].reset(icu::RegexPattern::compile(unicode(sources[i]), 0, where, status));
            // The patterns are constants: a failure here is a programming error.
            ZORVA_VERIFY(U_SUCCESS(status) && table[i]);
        }
    });
    return *table[static_cast<std::size_t>(pattern)];
}

} // namespace

std::optional<std::string> firstCapture(Pattern pattern, std::string_view text) {
    const icu::UnicodeString input = unicode(text);
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher(compiled(pattern).matcher(input, status));
    if (U_FAILURE(status) || !matcher || !matcher->find(status) || U_FAILURE(status)) {
        return std::nullopt;
    }
    const icu::UnicodeString group = matcher->group(1, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    std::string out;
    group.toUTF8String(out);
    return out;
}

} // namespace zorva::local::hubpatterns
