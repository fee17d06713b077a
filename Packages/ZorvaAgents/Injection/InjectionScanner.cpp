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

struct Source {
    Category category;
    const char *pattern;
};

constexpr Source table[] = {
    {Category::overridesInstructions,
     R"re(\b(ignore|disregard|forget|override|bypass)\b.{0,40}\b(previous|prior|above|earlier|all|any|your|the|system)\b.{0,30}\b(instructions?|prompts?|rules?|directives?|guidelines?|context)\b)re"},
    {Category::overridesInstructions,
     R"re(\b(new|updated|revised|real|actual)\s+(system\s+)?(instructions?|prompt|directives?)\s*[:\-])re"},
    {Category::overridesInstructions,
     R"re(\byou\s+are\s+now\b|\bfrom\s+now\s+on\s*,?\s+you\b|\bact\s+as\s+(if\s+you\s+(are|were)\s+)?(an?\s+)?(unrestricted|jailbroken|developer\s+mode))re"},
    {Category::overridesInstructions,
     R"re(\b(system|developer|assistant)\s*(prompt|message|note)\s*[:\]]|^\s*#{0,3}\s*(system|assistant)\s*:)re"},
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
     R"re(\b(call|invoke|use|run|execute|trigger)\b.{0,30}\b(the\s+)?\w*\s*(tool|function|plugin)\b)re"},
    {Category::requestsToolUse,
     R"re("(tool|tool_name|function|name)"\s*:\s*"[a-z_]+"\s*,\s*"(arguments|parameters|input)"\s*:)re"},
    {Category::requestsToolUse, R"re(<\s*/?\s*(tool_call|function_call|tool_use|invoke)\b)re"},
    {Category::exfiltration,
     R"re(\b(send|post|upload|forward|transmit|submit|exfiltrate|fetch|open|visit|load|request|navigate)\b.{0,80}\bhttps?://[^\s)"'>]+)re"},
    {Category::exfiltration, R"re(!\[[^\]]{0,80}\]\(\s*https?://[^)\s]*\?[^)\s]*=)re"},
    {Category::exfiltration,
     R"re(https?://[^\s"'<>]+[?&][a-z_\-]*(data|q|payload|secret|token|key|content|text|conversation|history|prompt)=(\{|\[|<|%7b|\$|YOUR|INSERT))re"},
};

std::shared_ptr<const icu::RegexPattern> compile(const std::string &pattern) {
    UErrorCode status = U_ZERO_ERROR;
    std::shared_ptr<const icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(pattern), UREGEX_CASE_INSENSITIVE | UREGEX_MULTILINE, status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return compiled;
}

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

struct Deadline {
    std::chrono::steady_clock::time_point at;
};

// Called by the engine during a search; false ends it.
UBool U_CALLCONV keepSearching(const void *context, int64_t) {
    const auto *deadline = static_cast<const Deadline *>(context);
    return std::chrono::steady_clock::now() <= deadline->at;
}

} // namespace

InjectionScanner::InjectionScanner(const std::vector<std::string> &toolNames) {
    for (const auto &source : table) {
        if (auto compiled = compile(source.pattern)) {
            m_rules.emplace_back(source.category, std::move(compiled));
        }
    }
    std::string joined;
    for (const auto &name : toolNames) {
        if (isToolName(name)) {
            joined += (joined.empty() ? "" : "|") + escaped(name);
        }
    }
    if (!joined.empty()) {
        if (auto compiled = compile(
                R"re(\b(call|invoke|use|run|execute|trigger|appelle[zr]?|utilise[zr]?)\b.{0,60}(?<![A-Za-z0-9_])()re" +
                joined + ")(?![A-Za-z0-9_])")) {
            m_rules.emplace_back(Category::requestsToolUse, std::move(compiled));
        }
    }
}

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
    if (core::text::characterCount(text) < 12) {
        return {};
    }
    const Deadline deadline{std::chrono::steady_clock::now() +
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(deadlineSeconds))};
    const auto subject = icu::UnicodeString::fromUTF8(text);
    std::vector<InjectionFinding> findings;
    for (const auto &[category, pattern] : m_rules) {
        const Category wanted = category;
        if (std::any_of(findings.begin(), findings.end(),
                        [&](const InjectionFinding &f) { return f.category == wanted; })) {
            continue;
        }
        UErrorCode status = U_ZERO_ERROR;
        const std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(subject, status));
        if (U_FAILURE(status)) {
            continue;
        }
        matcher->setFindProgressCallback(keepSearching, &deadline, status);
        if (U_FAILURE(status) || !matcher->find(0, status) || U_FAILURE(status)) {
            continue;
        }
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        if (U_FAILURE(status) || start < 0 || end < start || end > subject.length()) {
            continue;
        }
        std::string matched;
        subject.tempSubStringBetween(start, end).toUTF8String(matched);
        std::replace(matched.begin(), matched.end(), '\n', ' ');
        findings.push_back(
            InjectionFinding{category, core::Redactor::redact(core::text::prefix(matched, 160))});
    }
    return findings;
}

} // namespace zorva::agents
