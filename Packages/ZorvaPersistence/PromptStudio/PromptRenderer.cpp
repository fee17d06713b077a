/*
 * Finds placeholders in prompt text with an ICU regular expression and either lists their names or
 * fills in values. Both public functions walk the text through `forEachPlaceholder`, which hands
 * each match to a callback as offsets and a view into the caller's text. An ICU failure ends the
 * walk without an error: the names found so far are returned, or the rest of the template is
 * copied as written.
 */
#include "ZorvaPersistence/PromptStudio/PromptRenderer.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <cstdint>
#include <memory>
#include <unordered_set>

namespace zorva::persistence::PromptRenderer {
namespace {

// Shared by every caller; ICU patterns may make matchers from several threads at once.
const icu::RegexPattern *placeholderPattern() {
    // Initialised once even when several threads arrive together. A failed compile is kept as null
    // and not tried again, so every later walk finds nothing.
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(R"(\{\{\s*([\p{L}\p{N}_][\p{L}\p{N}_.\-]*)\s*\}\})"), 0,
            status));
        return U_SUCCESS(status) ? std::move(compiled) : nullptr;
    }();
    return pattern.get();
}

// In "Hi {{ name }}!" `start` is 3, `end` is 13 and `name` views the four bytes from 6. The view
// is valid only while the scanned text lives.
struct Placeholder {
    // Byte offsets of the whole placeholder in the text.
    std::size_t start;
    std::size_t end;
    std::string_view name;
};

struct UTextClose {
    void operator()(UText *text) const { utext_close(text); }
};

// Calls `visit(const Placeholder &)` for each placeholder, left to right. The matcher reads
// the UTF-8 text in place, so its indices are byte offsets and no copy is made.
template <class F>
void forEachPlaceholder(std::string_view text, F &&visit) {
    const icu::RegexPattern *pattern = placeholderPattern();
    if (pattern == nullptr || text.empty()) {
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    // Declared before the matcher so that it is destroyed after it; the matcher reads from this
    // input.
    const std::unique_ptr<UText, UTextClose> input(
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status));
    const std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(status));
    // One check covers both calls above, since ICU functions do nothing when handed a status that
    // already failed.
    if (U_FAILURE(status)) {
        return;
    }
    matcher->reset(input.get());
    while (matcher->find(status) && U_SUCCESS(status)) {
        const auto start = matcher->start64(status);
        const auto end = matcher->end64(status);
        const auto nameStart = matcher->start64(1, status);
        const auto nameEnd = matcher->end64(1, status);
        if (U_FAILURE(status)) {
            return;
        }
        visit(Placeholder{static_cast<std::size_t>(start), static_cast<std::size_t>(end),
                          text.substr(static_cast<std::size_t>(nameStart),
                                      static_cast<std::size_t>(nameEnd - nameStart))});
    }
}

} // namespace

std::vector<std::string> variables(std::string_view text) {
    std::vector<std::string> names;
    // Holds views into `text`, which outlives the set; the returned names are copies.
    std::unordered_set<std::string_view> seen;
    forEachPlaceholder(text, [&](const Placeholder &placeholder) {
        if (seen.insert(placeholder.name).second) {
            names.emplace_back(placeholder.name);
        }
    });
    return names;
}

Result render(std::string_view templateText, const std::map<std::string, std::string> &values) {
    Result result;
    result.text.reserve(templateText.size());
    std::unordered_set<std::string_view> used;
    std::unordered_set<std::string_view> missing;
    std::size_t cursor = 0;
    std::string key;
    forEachPlaceholder(templateText, [&](const Placeholder &placeholder) {
        // Copies the literal text since the previous placeholder. With a = "{{b}}" and no b, "Hi
        // {{a}}, {{b}}" becomes "Hi {{b}}, {{b}}": the walk stays on the template, so the inserted
        // text is not expanded.
        result.text.append(templateText.substr(cursor, placeholder.start - cursor));
        key.assign(placeholder.name);
        if (const auto value = values.find(key); value != values.end()) {
            result.text += value->second;
            // Must view the map's own key: `key` is overwritten at the next placeholder.
            used.insert(value->first);
        } else {
            result.text.append(
                templateText.substr(placeholder.start, placeholder.end - placeholder.start));
            if (missing.insert(placeholder.name).second) {
                result.missing.emplace_back(placeholder.name);
            }
        }
        cursor = placeholder.end;
    });
    // The tail after the last placeholder, or the whole template when there was none.
    result.text.append(templateText.substr(cursor));
    // The map's keys come in byte order, which for UTF-8 is character-code order.
    for (const auto &entry : values) {
        if (!used.contains(entry.first)) {
            result.unused.push_back(entry.first);
        }
    }
    return result;
}

} // namespace zorva::persistence::PromptRenderer
