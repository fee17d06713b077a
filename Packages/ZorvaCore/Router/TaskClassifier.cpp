/*
 * Sorts a request into a task kind by plain substring search. Tools and images settle the matter
 * before the text is looked at; otherwise the text is normalised once, counted against four word
 * lists, and passed through a fixed series of tests in which the first match wins. The order of
 * those tests is therefore part of the result, and chat is what remains.
 */
#include "ZorvaCore/Router/TaskClassifier.hpp"

#include "ZorvaCore/Support/Text.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace zorva::core::TaskClassifier {
namespace {

// Entries with a trailing space need it; the search ignores word boundaries.
constexpr std::array<std::string_view, 21> codingEntries{
    "```", "func ",     "def ",        "class ",  "import ",    "#include",   "SELECT ",
    "</",  "=>",        "stack trace", "compile", "refactor",   "unit test",  "regex",
    "bug", "exception", "swift",       "python",  "javascript", "typescript", "sql",
};
// Some entries are stems: "optimi" finds both "optimise" and "optimize".
constexpr std::array<std::string_view, 18> reasoningEntries{
    "prove",       "proof",   "step by step", "derive",   "theorem",  "why does",
    "explain why", "compare", "trade-off",    "tradeoff", "analyse",  "analyze",
    "evaluate",    "optimi",  "plan ",        "strategy", "démontre", "pourquoi",
};
constexpr std::array<std::string_view, 8> summarizationEntries{
    "summar", "tl;dr", "résume", "resume this", "shorten", "in one sentence", "key points", "recap",
};
constexpr std::array<std::string_view, 8> extractionEntries{
    "extract", "as json", "in json", "as a table", "csv", "fields", "schema", "parse this",
};

constexpr std::size_t longCodingRequestCharacters = 400;

// Entries in the same form as the searched text: lower case, composed.
template <std::size_t N>
std::vector<std::string> prepared(const std::array<std::string_view, N> &entries) {
    std::vector<std::string> out;
    out.reserve(N);
    for (const auto entry : entries) {
        // Without this, an entry listed in capitals such as "SELECT " could never match, because
        // the searched text is already lower case.
        out.push_back(text::nfc(text::lowercased(entry)));
    }
    return out;
}

struct WordLists {
    std::vector<std::string> coding = prepared(codingEntries);
    std::vector<std::string> reasoning = prepared(reasoningEntries);
    std::vector<std::string> summarization = prepared(summarizationEntries);
    std::vector<std::string> extraction = prepared(extractionEntries);
};

// Built on the first call and shared afterwards; initialisation of a local static is thread-safe,
// and the lists are const.
const WordLists &wordLists() {
    static const WordLists lists;
    return lists;
}

// How many entries occur at least once.
std::size_t occurring(const std::vector<std::string> &entries, std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [text](const std::string &entry) {
            // Repeats do not add up: "python" written five times counts once, while "typescript
            // sql" counts two.
            return text.find(entry) != std::string_view::npos;
        }));
}

} // namespace

TaskKind classify(std::string_view text, HasImages hasImages, HasTools hasTools) {
    // Tested before images, so a request with both is agent work.
    if (hasTools == HasTools::yes) {
        return TaskKind::agent;
    }
    if (hasImages == HasImages::yes) {
        return TaskKind::vision;
    }
    // Composed form, so that accented entries match however the text spells its accents.
    const std::string lowered = text::nfc(text::lowercased(text));
    const WordLists &lists = wordLists();
    const std::size_t coding = occurring(lists.coding, lowered);
    const std::size_t reasoning = occurring(lists.reasoning, lowered);
    const std::size_t summarization = occurring(lists.summarization, lowered);
    const std::size_t extraction = occurring(lists.extraction, lowered);

    // The first coding entry, the code fence, is enough on its own and must stay at the front of
    // its list. Otherwise two different entries are needed: "why does this python regex fail"
    // finds "python" and "regex" and is coding, although "why does" is a reasoning entry.
    if (coding >= 2 || lowered.find(lists.coding.front()) != std::string::npos) {
        return TaskKind::coding;
    }
    // A tie goes to extraction: "recap this csv" scores one on each side and becomes extraction,
    // while "recap the key points as csv" scores two to one for summarization and falls through.
    if (extraction >= 1 && extraction >= summarization) {
        return TaskKind::extraction;
    }
    if (summarization >= 1) {
        return TaskKind::summarization;
    }
    if (reasoning >= 1) {
        return TaskKind::reasoning;
    }
    // A lone coding word counts only in a long text: at exactly 400 characters the request is
    // still chat, at 401 it is coding.
    if (coding == 1 && text::characterCount(lowered) > longCodingRequestCharacters) {
        return TaskKind::coding;
    }
    return TaskKind::chat;
}

} // namespace zorva::core::TaskClassifier
