/*
 * Turns what is typed and switched in the agent editor into a profile that can be stored. The
 * profile is held twice: `original` stays untouched as the reference for changes, while `draft`
 * takes the edits. The two total limits are kept beside the draft as a switch and a text, and
 * `resolved()` merges them in; `isDirty()` and `canSave()` build on its result. The setters for
 * tools, rules and hosts rewrite the draft's lists and tables as a whole or by value, so the
 * caller only reads the state again after each edit.
 */
#include "ZorvaUI/Agents/AgentEditorFormState.hpp"

#include "ZorvaAgents/ToolRuntime/ToolRisk.hpp"
#include "ZorvaAgents/Tools/WebHostPolicy.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Transport/URL.hpp"
#include "ZorvaUI/Agents/AgentToolCatalog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <set>

namespace zorva::ui {
namespace {

// These fill the limit texts of a profile that has no limit. The switch is off in that case, so
// the numbers reach the profile only once it is turned on.
constexpr std::int64_t editorDefaultTokenLimit = 200000;
constexpr double editorDefaultCostLimit = 0.5;

std::string editorUtf8(const QString &text) {
    return text.toStdString();
}

// `std::from_chars` takes no leading plus, so one is stripped here; the second check keeps "+-5"
// from passing as -5. The whole text must be used up, which refuses "1.5x". Words such as "inf"
// and "nan" do parse, so callers that need a finite amount must check for it.
std::optional<double> parsedEditorNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
            return std::nullopt;
        }
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// Members are set in the order the header declares them: `original` takes the moved profile first,
// and everything after it reads `original`. Moving its declaration below `draft` or the limits
// would make them read an unset profile.
AgentEditorFormState::AgentEditorFormState(agents::AgentProfile profile, bool isNewAgent)
    : isNew(isNewAgent)
    , original(std::move(profile))
    , draft(original)
    , limitTokens(original.budgets.maxTotalTokens.has_value())
    , tokenText(QString::number(original.budgets.maxTotalTokens.value_or(editorDefaultTokenLimit)))
    , limitCost(original.budgets.maxTotalCostUSD.has_value())
    , costText(costTextFor(original.budgets.maxTotalCostUSD.value_or(editorDefaultCostLimit))) {}

// The text must read back as exactly the stored number, or an untouched form would count as
// changed. 0.5 gives "0.50", which reads back as 0.5 and is kept; 0.001 gives "0.00", which does
// not, so the shortest form "0.001" is used.
QString AgentEditorFormState::costTextFor(double value) {
    const std::string twoDecimals = fmt::format("{:.2f}", value);
    if (parsedEditorNumber(twoDecimals) == value) {
        return QString::fromStdString(twoDecimals);
    }
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    // `std::to_chars` writes no terminator, so the length comes from the end pointer.
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}

// Grouping marks and words are skipped, so "200,000" and "200 000 tokens" both give 200000. The
// text is walked by whole code points, because a numeric character outside the basic plane would
// otherwise arrive as two surrogates and be skipped instead of refused.
std::optional<std::int64_t> AgentEditorFormState::tokenLimit(const QString &text) {
    std::string digits;
    for (const char32_t code : text.toUcs4()) {
        if (!QChar::isNumber(code)) {
            continue;
        }
        // Numeric characters other than 0-9 keep the text from being a number.
        if (code < U'0' || code > U'9') {
            return std::nullopt;
        }
        digits.push_back(static_cast<char>(code));
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Text without digits, a number too large for 64 bits and one below the minimum all end as
    // absent: "999" fails, "1000" passes.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        value < 1000) {
        return std::nullopt;
    }
    return value;
}

// "0,50" reads as 0.5. With both marks, "1,000.50" becomes "1.000.50", which does not parse to its
// end and is refused.
std::optional<double> AgentEditorFormState::costLimit(const QString &text) {
    QString pointed = text;
    pointed.replace(QLatin1Char(','), QLatin1Char('.'));
    const std::string whole = editorUtf8(pointed);
    const auto value = parsedEditorNumber(core::text::trimmed(whole, core::text::TrimSet::blanks));
    if (!value || !std::isfinite(*value) || !(*value > 0)) {
        return std::nullopt;
    }
    return value;
}

// A limit that is switched off is stored as none and its text is not looked at, so a bad text
// behind an off switch does not block saving. The draft's own two total limits are overwritten
// here; read them from this result, not from `draft`.
std::optional<agents::AgentProfile> AgentEditorFormState::resolved() const {
    std::optional<std::int64_t> tokens;
    if (limitTokens) {
        tokens = tokenLimit();
        if (!tokens) {
            return std::nullopt;
        }
    }
    std::optional<double> cost;
    if (limitCost) {
        cost = costLimit(costText);
        if (!cost) {
            return std::nullopt;
        }
    }
    agents::AgentProfile result = draft;
    result.budgets.maxTotalTokens = tokens;
    result.budgets.maxTotalCostUSD = cost;
    return result;
}

// A new agent counts as changed only once it has a name or instructions; other edits alone do not.
// For a saved one, a limit text that cannot be resolved counts as a change, since there is no
// profile to compare.
bool AgentEditorFormState::isDirty() const {
    if (isNew) {
        return !draft.name.empty() || !draft.instructions.empty();
    }
    const auto profile = resolved();
    return !profile || !(*profile == original);
}

// A name of blanks alone does not count, and `isSaving` keeps a second save from starting during
// the first.
bool AgentEditorFormState::canSave() const {
    return !core::text::trimmed(draft.name).empty() && resolved().has_value() && !isSaving;
}

// Only the returned number is clamped: a stored 100 shows as 256, yet the draft keeps 100 until
// `setOutputTokens` is called.
std::int64_t AgentEditorFormState::outputTokens() const {
    return std::clamp<std::int64_t>(draft.budgets.maxOutputTokensPerTurn.value_or(2048), 256,
                                    16384);
}

void AgentEditorFormState::setOutputTokens(std::int64_t value) {
    draft.budgets.maxOutputTokensPerTurn = value;
}

bool AgentEditorFormState::toolBinding(std::string_view name) const {
    return std::find(draft.allowedTools.begin(), draft.allowedTools.end(), name) !=
           draft.allowedTools.end();
}

// The list is rebuilt rather than appended to, so its order does not depend on the order of
// clicks. With a catalogue of a, b and a draft of x, b, allowing a gives a, b, x. A name that is
// neither in the catalogue nor already in the draft is not added.
void AgentEditorFormState::setToolBinding(std::string_view name, bool allowed) {
    std::set<std::string, std::less<>> names(draft.allowedTools.begin(), draft.allowedTools.end());
    if (allowed) {
        names.emplace(name);
    } else if (const auto found = names.find(name); found != names.end()) {
        names.erase(found);
    }
    std::vector<std::string> next;
    for (const AgentToolInfo &tool : AgentToolCatalog::all()) {
        if (names.contains(tool.name)) {
            next.push_back(tool.name);
        }
    }
    // Names the catalogue does not know survive edits to other tools, in their old order and once
    // each.
    for (const std::string &old : draft.allowedTools) {
        if (names.contains(old) && !AgentToolCatalog::info(old) &&
            std::find(next.begin(), next.end(), old) == next.end()) {
            next.push_back(old);
        }
    }
    draft.allowedTools = std::move(next);
}

// The match against the presets lets an agent return from custom to a preset when its last
// differing rule is set back. The first preset with an equal table wins.
void AgentEditorFormState::setRule(agents::PermissionLevel level, agents::ApprovalRule rule) {
    agents::AutonomyProfile::Rules table = draft.autonomy.table();
    table[level] = rule;
    for (const agents::AutonomyProfile &preset : agents::AutonomyProfile::selectable()) {
        if (preset.table() == table) {
            draft.autonomy = preset;
            return;
        }
    }
    draft.autonomy = agents::AutonomyProfile::custom(std::move(table));
}

// On an error `newHost` keeps its text so it can be corrected; only success clears it. Blank input
// changes nothing, not even an earlier error.
void AgentEditorFormState::addHost(const agents::WebHostPolicy &policy) {
    std::string text = core::text::lowercased(core::text::trimmed(editorUtf8(newHost)));
    if (text.empty()) {
        return;
    }
    if (text.find("://") == std::string::npos) {
        text.insert(0, "https://");
    }
    const QString notAWebsite =
        QStringLiteral("That is not a website name. Enter something like ") +
        QString::fromLatin1(sampleHost.data(), static_cast<qsizetype>(sampleHost.size())) +
        QStringLiteral(".");
    const auto url = core::URL::parse(text);
    if (!url) {
        hostError = notAWebsite;
        return;
    }
    const auto host = agents::WebHostPolicy::normalisedHost(*url);
    if (!host) {
        hostError = notAWebsite;
        return;
    }
    // The refusal comes first: a local host typed with http reads as local, not as http.
    const std::string bracketed = host->find(':') != std::string::npos ? "[" + *host + "]" : *host;
    if (const auto bare = core::URL::parse("https://" + bracketed)) {
        agents::WebHostPolicy strict = policy;
        strict.allowedPorts.clear();
        if (const auto refusal = strict.refusal(*bare)) {
            hostError = QString::fromStdString(*refusal);
            return;
        }
    }
    if (url->scheme() != std::optional<std::string>("https")) {
        hostError = QStringLiteral("Only https websites can be fetched.");
        return;
    }
    hostError.reset();
    // A host already in the list is not added twice, but the entry still counts as accepted: the
    // error goes and the field empties.
    if (std::find(draft.preApprovedWebHosts.begin(), draft.preApprovedWebHosts.end(), *host) ==
        draft.preApprovedWebHosts.end()) {
        draft.preApprovedWebHosts.push_back(*host);
    }
    newHost.clear();
}

void AgentEditorFormState::removeHost(const std::string &host) {
    std::erase(draft.preApprovedWebHosts, host);
}

// The risk changes the wording only where it matters to the reader: tools that send data out are
// asked about per website. There is no default case, so a compiler with switch warnings points
// here when a rule is added; the empty text after the switch covers values outside the enum.
QString AgentEditorFormState::ruleText(agents::ApprovalRule rule, agents::ToolRisk risk) {
    using agents::ApprovalRule;
    using agents::ToolRisk;
    switch (rule) {
    case ApprovalRule::allow:
        return risk == ToolRisk::safe
                   ? QStringLiteral(
                         "Never asks: these tools cannot reach your data or the network.")
                   : QStringLiteral("Runs without asking, under this agent's autonomy.");
    case ApprovalRule::askOncePerRun:
        return risk == ToolRisk::sendsDataExternally
                   ? QStringLiteral("Asks you once per website in each run.")
                   : QStringLiteral("Asks you the first time in each run.");
    case ApprovalRule::askEveryTime:
        return risk == ToolRisk::sendsDataExternally
                   ? QStringLiteral("Asks you every time, per website. You can allow a website "
                                    "for the rest of a run.")
                   : QStringLiteral("Asks you every time. You can allow it for the rest of a run.");
    case ApprovalRule::alwaysAsk:
        return QStringLiteral("Asks you every time, with no shortcut.");
    case ApprovalRule::never:
        return QStringLiteral("Not allowed for this agent: calls are refused without asking.");
    }
    return {};
}

} // namespace zorva::ui
