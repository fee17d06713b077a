// The built-in prompt sets and the fenced-block checks of their answers.
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaLocal/LocalBenchmark/LocalBenchmark.hpp"
#include "ZorvaLocal/VisionPreprocessor/VisionTestImages.hpp"

#include <algorithm>
#include <initializer_list>

namespace zorva::local {
namespace {

using Prompt = LocalBenchmark::Prompt;

// The text comes before the optional parts here, so that a plain prompt needs only an id and a
// text. The initialiser below is positional and has to follow the field order of `Prompt`, where
// `system` precedes `text`; its empty braces are the images.
Prompt textPrompt(std::string id, std::string text, std::optional<std::string> system = {},
                  std::optional<core::ReasoningEffort> reasoning = {},
                  std::optional<std::string> codeLanguage = {}) {
    return Prompt{std::move(id),        std::move(system),      std::move(text), {},
                  std::move(reasoning), std::move(codeLanguage)};
}

std::string summarizeText() {
    static constexpr std::string_view passage =
        "Local language models run entirely on the device, so prompts never leave it. They trade "
        "raw capability for privacy, availability without a network, and predictable cost. Their "
        "speed depends on memory bandwidth and on how many tokens are already in the context. ";
    std::string text = "Summarize the following in three bullet points:\n\n";
    // Six copies make this prompt much longer than the others in its set. The passage ends in a
    // space, so the copies do not run together.
    for (int i = 0; i < 6; ++i) {
        text += passage;
    }
    return text;
}

// Without spaces and tabs at either end.
std::string_view trimmedSpacesAndTabs(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    // A blank line has no first character to keep, and `substr` would throw if given npos as its
    // start.
    if (first == std::string_view::npos) {
        return {};
    }
    // For two spaces, "js" and a tab, the first kept index is 2 and the last is 3, so the length
    // is 3 - 2 + 1 = 2.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Calls `visit` with every line of the text (split at each line feed, empty lines kept), each
// trimmed of spaces and tabs, until it returns false.
template <class Visit>
void forEachTrimmedLine(std::string_view text, Visit &&visit) {
    std::size_t start = 0;
    // An empty text gives one empty line, and "a" with a line feed after it gives "a" and then an
    // empty line. `start` never exceeds the text's size, so `substr` stays within its
    // precondition.
    for (;;) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line =
            end == std::string_view::npos ? text.substr(start) : text.substr(start, end - start);
        // The visitor runs before the end test, so the last line is visited even without a line
        // feed after it.
        if (!visit(trimmedSpacesAndTabs(line)) || end == std::string_view::npos) {
            return;
        }
        start = end + 1;
    }
}

// Opening and closing fences both pass, as do lines with more than three backticks.
bool isFence(std::string_view trimmedLine) {
    return trimmedLine.starts_with("```");
}

// The tags are in lower case, so a tag from an answer has to be lowercased before it is compared.
// The aliases work one way: asking for "javascript" accepts "ts", but asking for "ts" accepts only
// "ts".
std::vector<std::string> acceptedTags(std::string_view language) {
    std::string name = core::text::lowercased(language);
    if (name == "javascript") {
        return {"javascript", "js", "jsx", "typescript", "ts"};
    }
    if (name == "python") {
        return {"python", "py", "python3"};
    }
    return {std::move(name)};
}

} // namespace

// The constructor for custom lists compares against this list, so changing a prompt here also
// changes which lists count as the general set.
const std::vector<Prompt> &LocalBenchmark::standardPrompts() {
    static const std::vector<Prompt> prompts{
        textPrompt("short-answer", "Explain in two sentences why the sky is blue."),
        textPrompt(
            "list",
            "List five practical tips for taking better photos with a phone, one line each."),
        textPrompt("summarize", summarizeText(), "You are a concise assistant."),
        textPrompt("reasoning", "A train leaves at 9:40 and arrives at 11:05. How long is the "
                                "trip? Answer with the duration only."),
    };
    return prompts;
}

const std::vector<Prompt> &LocalBenchmark::reasoningPrompts() {
    // The lambda runs once, on the first call, and gives every entry the same medium effort. That
    // effort makes `benchmarkRequest` choose its reasoning temperature and topP.
    static const std::vector<Prompt> prompts = [] {
        std::vector<Prompt> out;
        for (auto [id, text] : std::initializer_list<std::pair<const char *, const char *>>{
                 {"arithmetic",
                  "A shop sells pens at 3 for 2 dollars. How much do 18 pens cost? Give the final "
                  "amount."},
                 {"logic", "Anna is taller than Ben. Ben is taller than Chloe. Dan is shorter than "
                           "Chloe. Who is the shortest? Answer with the name."},
                 {"sequence",
                  "What is the next number in the sequence 2, 6, 12, 20, 30? Answer with the "
                  "number."},
                 {"units", "A car travels 150 km in 2 hours 30 minutes. What is its average speed "
                           "in km/h? Answer with the number."}}) {
            out.push_back(textPrompt(id, text, std::nullopt, core::ReasoningEffort::medium));
        }
        return out;
    }();
    return prompts;
}

const std::vector<Prompt> &LocalBenchmark::codingPrompts() {
    // The last argument of each prompt agrees with the fence tag its text asks for, so change both
    // together. The Python sample fails on an empty list because that is the bug the answer has to
    // explain.
    static const std::vector<Prompt> prompts{
        textPrompt("swift-function",
                   "Write a Swift function `isPalindrome(_ s: String) -> Bool` that ignores case "
                   "and non-alphanumeric characters. Reply with the code in a ```swift fenced "
                   "block.",
                   std::nullopt, std::nullopt, "swift"),
        textPrompt("python-bug",
                   "Explain the bug in this Python code and give the corrected version in a "
                   "```python fenced block.\n\n```python\ndef average(values):\n    total = 0\n    "
                   "for v in values:\n        total += v\n    return total / "
                   "len(values)\n\nprint(average([]))\n```",
                   std::nullopt, std::nullopt, "python"),
        textPrompt(
            "javascript-refactor",
            "Refactor this JavaScript to use `async`/`await` instead of promise chains. "
            "Reply with the code in a ```javascript fenced block.\n\n```javascript\nfunction "
            "loadUser(id) {\n  return fetch('/api/users/' + id)\n    .then(function (res) "
            "{ return res.json(); })\n    .then(function (user) { return "
            "fetch('/api/teams/' + user.teamId); })\n    .then(function (res) { return "
            "res.json(); });\n}\n```",
            std::nullopt, std::nullopt, "javascript"),
    };
    return prompts;
}

LocalBenchmark::TestImages LocalBenchmark::TestImages::standard() {
    // The functions follow the field order colour, chart, text page. Nothing is drawn until
    // `visionPrompts` calls them, so a caller can pass its own set of functions instead.
    return {[] { return VisionTestImages::solid(VisionTestImages::red, 384); },
            [] { return VisionTestImages::chart(768, 512); },
            [] { return VisionTestImages::textPage(768, 512); }};
}

std::vector<Prompt> LocalBenchmark::visionPrompts() {
    return visionPrompts(TestImages::standard());
}

std::vector<Prompt> LocalBenchmark::visionPrompts(const TestImages &images) {
    // Drawn once and used by both the "chart" and the "describe" prompt; if it cannot be drawn,
    // both are left out and only "colour" and "text" can remain.
    const auto chart = images.chart();
    const std::pair<std::optional<std::vector<std::uint8_t>>, Prompt> drawn[] = {
        {images.colour(),
         textPrompt("colour", "What colour fills this image? Answer with one word.")},
        {chart, textPrompt("chart", "This is a bar chart. What is the value written above bar C? "
                                    "Answer with the number.")},
        {images.textPage(),
         textPrompt("text", "Read the text in this image and write it out exactly.")},
        {chart, textPrompt("describe", "Describe this image in two sentences.")},
    };
    std::vector<Prompt> out;
    for (const auto &[png, prompt] : drawn) {
        if (png) {
            // The array's elements are const, so the prompt is copied before the image is attached
            // to it.
            Prompt withImage = prompt;
            withImage.images.push_back(core::ImageInput{*png, "image/png"});
            out.push_back(std::move(withImage));
        }
    }
    return out;
}

// Returns by value, so the shared lists are copied and a caller may change what it gets. The
// vision set is handled after the switch, which leaves no path without a result.
std::vector<Prompt> LocalBenchmark::promptsFor(PromptSet set) {
    switch (set) {
    case PromptSet::general:
        return standardPrompts();
    case PromptSet::reasoning:
        return reasoningPrompts();
    case PromptSet::coding:
        return codingPrompts();
    case PromptSet::vision:
        break;
    }
    return visionPrompts();
}

std::string_view title(LocalBenchmark::PromptSet set) {
    switch (set) {
    case LocalBenchmark::PromptSet::general:
        return "General";
    case LocalBenchmark::PromptSet::reasoning:
        return "Reasoning";
    case LocalBenchmark::PromptSet::coding:
        return "Coding";
    case LocalBenchmark::PromptSet::vision:
        break;
    }
    return "Vision";
}

bool LocalBenchmark::containsAnyFencedBlock(std::string_view text) {
    bool found = false;
    // The walk stops at the first fence, so a later line cannot reset `found`. An opening fence
    // alone is enough, whatever its tag.
    forEachTrimmedLine(text, [&](std::string_view line) {
        found = isFence(line);
        return !found;
    });
    return found;
}

// Fence lines alternate between opening and closing a block, and the tag is judged only on the
// opening one. For "javascript", a "```js" line sets `matched`, and the next fence line turns that
// into `found` and ends the walk. A block with another tag is passed over, and the search goes on
// after its closing fence.
bool LocalBenchmark::containsFencedBlock(std::string_view text, std::string_view language) {
    const std::vector<std::string> accepted = acceptedTags(language);
    bool inside = false;
    bool matched = false;
    bool found = false;
    forEachTrimmedLine(text, [&](std::string_view line) {
        if (!isFence(line)) {
            return true;
        }
        if (inside) {
            // A closing fence; whatever follows its backticks does not count.
            inside = false;
            found = found || matched;
            matched = false;
        } else {
            // `isFence` guarantees at least three characters, so `substr(3)` is valid. The whole
            // rest of the line has to equal a tag: "``` JS" matches as "js", but "```js example"
            // does not.
            const std::string tag = core::text::lowercased(trimmedSpacesAndTabs(line.substr(3)));
            matched = std::find(accepted.begin(), accepted.end(), tag) != accepted.end();
            inside = true;
        }
        return !found;
    });
    // Covers an answer that ends, for instance at its output limit, before the closing fence of a
    // matching block.
    return found || (inside && matched);
}

} // namespace zorva::local
