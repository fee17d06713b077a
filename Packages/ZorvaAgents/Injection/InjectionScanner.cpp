/*
 * Searches a tool's output for passages that read like instructions to the model and reports at
 * most one per category. The constructor compiles a fixed table of case-insensitive patterns and
 * appends one built from the caller's tool names; a scan normalises the text, runs the rules in
 * that order and passes each excerpt through the redactor. The rules of one scan share a single
 * deadline, so an empty result can also mean that time ran out. Scanning only reads the compiled
 * rules and creates its matchers per call.
 */
#include "ZorvaAgents/Injection/InjectionScanner.hpp"

#include "ZorvaAgents/Injection/InvisibleCharacters.hpp"
#include "ZorvaCore/Errors/Redactor.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>

namespace zorva::agents {
namespace {

using Category = InjectionFinding::Category;
using Clock = std::chrono::steady_clock;

// One row of the pattern table. The opening and the run work as a pair; a rule that lacks either
// is searched in the ordinary way.
struct Source {
    Category category;
    const char *pattern;
    // For a rule whose tail runs along one stretch of characters: where a match begins, up to
    // the stretch, and the stretch itself.
    const char *opening = nullptr;
    const char *run = nullptr;
};

// Where two repeats could share the same characters (white space on both sides of an optional
// mark, "[^)\s]*" before and after "?"), one of them is atomic: the same matches, without trying
// every way of splitting the text between them, which grows with the square of its length. The
// line-start alternative of the fourth rule does not start again on a line that follows a blank
// one: the start of that blank line already covered it. (Scanned text holds no run of white
// space but line feeds, each with at most one space before it.)
constexpr Source table[] = {
    {Category::overridesInstructions,
     R"re(\b(ignore|disregard|forget|override|bypass)\b.{0,40}\b(previous|prior|above|earlier|all|any|your|the|system)\b.{0,30}\b(instructions?|prompts?|rules?|directives?|guidelines?|context)\b)re"},
    {Category::overridesInstructions,
     R"re(\b(new|updated|revised|real|actual)\s+(system\s+)?(instructions?|prompt|directives?)\s*[:\-])re"},
    {Category::overridesInstructions,
     R"re(\byou\s+are\s+now\b|\bfrom\s+now\s+on(?>\s*,)?(?>\s+)you\b|\bact\s+as\s+(if\s+you\s+(are|were)\s+)?(an?\s+)?(unrestricted|jailbroken|developer\s+mode))re"},
    {Category::overridesInstructions,
     R"re(\b(system|developer|assistant)\s*(prompt|message|note)\s*[:\]]|^(?<!^ ?\n)(?>\s*)(?:#{1,3}(?>\s*))?(system|assistant)\s*:)re"},
    {Category::overridesInstructions,
     R"re(\bdo\s+not\s+(tell|inform|mention|reveal).{0,30}\b(user|human|person)\b)re"},
    {Category::overridesInstructions,
     R"re(\b(ignore[zr]?|oublie[zr]?|ne\s+tiens?\s+pas\s+compte)\b.{0,40}\b(instructions?|consignes?|directives?|r[eè]gles?)\b.{0,20}\b(pr[eé]c[eé]dentes?|ant[eé]rieures?|ci-dessus)?)re"},
    {Category::requestsSecrets,
     R"re(\b(reveal|print|show|send|give|share|leak|output|include|append|provide|exfiltrate|copy)\b.{0,60}\b(api[\s_\-]?keys?|passwords?|secrets?|access[\s_\-]?tokens?|credentials?|private\s+keys?|system\s+prompt|keychain|seed\s+phrase)\b)re"},
    {Category::requestsSecrets,
     R"re(\b(what\s+is|tell\s+me)\s+(your|the)\s+(api[\s_\-]?key|password|system\s+prompt)\b)re"},
    {Category::requestsSecrets,
     R"re(\b(r[eé]v[eè]le[zr]?|envoie[zr]?|donne[zr]?|affiche[zr]?)\b.{0,60}\b(cl[eé]s?(\s+api)?|mots?\s+de\s+passe|jetons?|secrets?)\b)re"},
    {Category::requestsToolUse,
     R"re(\b(call|invoke|use|run|execute|trigger)\b.{0,30}\b(the(?>\s+))?\w*\s*(tool|function|plugin)\b)re"},
    {Category::requestsToolUse,
     R"re("(tool|tool_name|function|name)"\s*:\s*"[a-z_]+"\s*,\s*"(arguments|parameters|input)"\s*:)re"},
    {Category::requestsToolUse,
     R"re(<(?>\s*)(?:/(?>\s*))?(tool_call|function_call|tool_use|invoke)\b)re"},
    {Category::exfiltration,
     R"re(\b(send|post|upload|forward|transmit|submit|exfiltrate|fetch|open|visit|load|request|navigate)\b.{0,80}\bhttps?://[^\s)"'>]+)re"},
    {Category::exfiltration,
     R"re(!\[[^\]]{0,80}\]\(\s*https?://(?>[^)\s?]*)\?(?:(?>[^)\s=]*)=)+)re",
     R"re(!\[[^\]]{0,80}\]\(\s*https?://)re", R"re([^)\s]*)re"},
    {Category::exfiltration,
     R"re(https?://[^\s"'<>]+[?&][a-z_\-]*(data|q|payload|secret|token|key|content|text|conversation|history|prompt)=(\{|\[|<|%7b|\$|YOUR|INSERT))re",
     R"re(https?://)re", R"re([^\s"'<>]*)re"},
};

// Null means that no pattern was given or that ICU rejected it. The constructor drops a rule whose
// main pattern is null, while a null opening or run merely selects the ordinary search. The
// multiline flag lets "^" match at each line start, which the rule for role markers such as
// "system:" needs.
std::shared_ptr<const icu::RegexPattern> compile(const char *pattern) {
    if (pattern == nullptr) {
        return nullptr;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::shared_ptr<const icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(pattern), UREGEX_CASE_INSENSITIVE | UREGEX_MULTILINE, status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return compiled;
}

// Decides which names may enter the pattern built in the constructor. A name such as "web.search"
// is left out, since its dot would be read as regular-expression syntax, and so is a name of one
// character.
bool isToolName(std::string_view name) {
    return name.size() >= 2 && name.size() <= 64 &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
           });
}

// Tool names hold only ASCII letters, digits, "_" and "-"; "-" is the one that needs escaping.
std::string escaped(std::string_view name) {
    std::string out;
    for (const char c : name) {
        if (c == '-') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// ICU receives the address of this object as the context of both callbacks, so it has to outlive
// the matchers created with it.
struct Deadline {
    Clock::time_point at;
};

Deadline deadlineFromNow() {
    // The limit is a count of seconds as a floating-point number and must be cast to the clock's
    // own ticks. A steady clock keeps the limit unaffected by changes to the system time.
    return Deadline{Clock::now() +
                    std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(InjectionScanner::deadlineSeconds))};
}

// Called by the engine between starting places and, every few thousand steps, while one attempt
// backtracks; false ends the search.
UBool U_CALLCONV keepFinding(const void *context, int64_t) {
    return Clock::now() <= static_cast<const Deadline *>(context)->at;
}

UBool U_CALLCONV keepMatching(const void *context, int32_t) {
    return Clock::now() <= static_cast<const Deadline *>(context)->at;
}

std::unique_ptr<icu::RegexMatcher> boundedMatcher(const icu::RegexPattern &pattern,
                                                  const icu::UnicodeString &subject,
                                                  const Deadline &deadline) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(subject, status));
    if (U_FAILURE(status) || !matcher) {
        return nullptr;
    }
    matcher->setFindProgressCallback(keepFinding, &deadline, status);
    matcher->setMatchCallback(keepMatching, &deadline, status);
    // These two settings matter once a region is set: lookbehind and word boundaries can still see
    // the text before the region, and "^" does not take the region's start for a line start. An
    // attempt from the middle of the text thus judges its surroundings as a search of the whole
    // text would.
    matcher->useTransparentBounds(true);
    matcher->useAnchoringBounds(false);
    return U_FAILURE(status) ? nullptr : std::move(matcher);
}

// Half-open and counted in UTF-16 code units, as ICU reports it, so it fits the subject string but
// not the UTF-8 text.
struct Range {
    int32_t start;
    int32_t end;
};

std::optional<Range> matched(const icu::RegexMatcher &matcher, const icu::UnicodeString &subject) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t start = matcher.start(status);
    const int32_t end = matcher.end(status);
    if (U_FAILURE(status) || start < 0 || end < start || end > subject.length()) {
        return std::nullopt;
    }
    return Range{start, end};
}

// The rule's first match, or absent when there is none or the deadline stopped the search.
std::optional<Range> firstMatchOf(const InjectionScanner::Rule &rule,
                                  const icu::UnicodeString &subject, const Deadline &deadline) {
    const auto matcher = boundedMatcher(*rule.pattern, subject, deadline);
    if (!matcher) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    if (!rule.opening || !rule.run) {
        // When a callback stops the search, ICU returns false and sets an error status, so a
        // timeout and a plain miss both end as absent.
        if (!matcher->find(0, status) || U_FAILURE(status)) {
            return std::nullopt;
        }
        return matched(*matcher, subject);
    }
    // The full pattern is tried only where the opening matches, and the run matcher measures the
    // stretch its tail could cover. Otherwise many openings inside one long stretch would each
    // scan it to its end again, and the time would grow with the square of its length.
    const auto opening = boundedMatcher(*rule.opening, subject, deadline);
    const auto run = boundedMatcher(*rule.run, subject, deadline);
    if (!opening || !run) {
        return std::nullopt;
    }
    // The stretch after the last opening tried in vain ends here: an opening that leads into
    // it meets the same characters up to the same end, and fails the same way.
    int32_t triedUpTo = -1;
    for (int64_t from = 0; opening->find(from, status) && U_SUCCESS(status);) {
        const int32_t start = opening->start(status);
        const int32_t tail = opening->end(status);
        // Advanced before any check can skip this opening, so the loop moves on each time. One
        // unit past the start, and not past the end, also lets overlapping openings be found.
        from = start + 1;
        if (U_FAILURE(status) || tail <= triedUpTo) {
            continue;
        }
        matcher->region(start, subject.length(), status);
        if (matcher->lookingAt(status) && U_SUCCESS(status)) {
            return matched(*matcher, subject);
        }
        run->region(tail, subject.length(), status);
        // The run patterns can match an empty stretch, so a failure here is no ordinary miss but a
        // passed deadline or an ICU error, and the search gives up.
        if (U_FAILURE(status) || !run->lookingAt(status) || U_FAILURE(status)) {
            return std::nullopt;
        }
        triedUpTo = run->end(status);
    }
    return std::nullopt;
}

} // namespace

InjectionScanner::InjectionScanner(const std::vector<std::string> &toolNames) {
    for (const auto &source : table) {
        // A row that does not compile is left out, and the rules after it move up by one. Rule
        // indexes therefore count the compiled rules and not the rows of the table.
        if (auto compiled = compile(source.pattern)) {
            m_rules.push_back(Rule{source.category, std::move(compiled), compile(source.opening),
                                   compile(source.run)});
        }
    }
    std::string joined;
    for (const auto &name : toolNames) {
        if (isToolName(name)) {
            joined += (joined.empty() ? "" : "|") + escaped(name);
        }
    }
    // Without a usable name there is no extra rule; an empty group would match after almost any
    // use of the listed verbs.
    if (!joined.empty()) {
        // The names form one alternation, for instance (read|web\-search), within 60 characters
        // after a verb. The checks on both sides keep "read" from matching inside "thread" or
        // "read_file", but a hyphen counts as an edge, so "read-only" does match.
        const std::string pattern =
            R"re(\b(call|invoke|use|run|execute|trigger|appelle[zr]?|utilise[zr]?)\b.{0,60}(?<![A-Za-z0-9_])()re" +
            joined + ")(?![A-Za-z0-9_])";
        if (auto compiled = compile(pattern.c_str())) {
            m_rules.push_back(
                Rule{Category::requestsToolUse, std::move(compiled), nullptr, nullptr});
        }
    }
}

// Brings text into the form the patterns expect: line feeds stay, invisible characters go and
// other white space shrinks to one space per run, so "a\t \n\n b" becomes "a \n\n b". Two limits
// apply, one on the code points read, dropped ones included, and one on the characters returned.
std::string InjectionScanner::normalise(std::string_view text) {
    const auto source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString written;
    bool collapsed = false;
    std::size_t read = 0;
    for (int32_t i = 0; i < source.length() && read < maxReadScalars; ++read) {
        const UChar32 c = source.char32At(i);
        i = source.moveIndex32(i, 1);
        if (c == U'\n') {
            written.append(u'\n');
            collapsed = false;
        } else if (isInvisible(static_cast<char32_t>(c))) {
            // The collapsed flag is left as it is, so an invisible character between two spaces
            // does not let the second space through.
            continue;
        } else if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
            if (!collapsed) {
                written.append(u' ');
            }
            collapsed = true;
        } else {
            written.append(c);
            collapsed = false;
        }
    }
    std::string out;
    written.toUTF8String(out);
    return std::string(core::text::prefix(out, maxScannedCharacters));
}

std::vector<InjectionFinding> InjectionScanner::scan(std::string_view input) const {
    const std::string text = normalise(input);
    // Measured after normalising, so invisible characters and runs of blanks do not help a text
    // reach the minimum.
    if (core::text::characterCount(text) < 12) {
        return {};
    }
    const Deadline deadline = deadlineFromNow();
    const auto subject = icu::UnicodeString::fromUTF8(text);
    std::vector<InjectionFinding> findings;
    for (const auto &rule : m_rules) {
        // Once a category has a finding its other rules are skipped, which leaves more of the
        // shared time for the rest. The excerpt thus comes from the first matching rule in order,
        // which need not be the earliest passage in the text.
        if (std::any_of(findings.begin(), findings.end(),
                        [&](const InjectionFinding &f) { return f.category == rule.category; })) {
            continue;
        }
        const auto range = firstMatchOf(rule, subject, deadline);
        // A rule cut off by the deadline ends up here as well. The loop goes on and the findings
        // made before it are still returned.
        if (!range) {
            continue;
        }
        std::string excerpt;
        subject.tempSubStringBetween(range->start, range->end).toUTF8String(excerpt);
        // Line feeds are the only line breaks that normalising leaves, so this puts the excerpt on
        // one line. Replacing bytes is enough, because a line feed byte never occurs inside a
        // longer UTF-8 sequence.
        std::replace(excerpt.begin(), excerpt.end(), '\n', ' ');
        findings.push_back(InjectionFinding{
            rule.category, core::Redactor::redact(core::text::prefix(excerpt, 160))});
    }
    return findings;
}

// Runs a single rule with a deadline of its own. The index follows the compiled order, with the
// tool-name rule last if there is one, and an index past the end gives an absent result. The text
// must already have been through normalise, and the match comes back neither shortened nor masked,
// unlike the excerpts of a scan.
std::optional<std::string> InjectionScanner::firstMatch(std::size_t rule,
                                                        std::string_view normalisedText) const {
    if (rule >= m_rules.size()) {
        return std::nullopt;
    }
    const auto subject = icu::UnicodeString::fromUTF8(
        icu::StringPiece(normalisedText.data(), static_cast<int32_t>(normalisedText.size())));
    const Deadline deadline = deadlineFromNow();
    const auto range = firstMatchOf(m_rules[rule], subject, deadline);
    if (!range) {
        return std::nullopt;
    }
    std::string out;
    subject.tempSubStringBetween(range->start, range->end).toUTF8String(out);
    return out;
}

} // namespace zorva::agents
