/*
 * Joins the standard tool registry with hand-written texts to make the entries the agent screens
 * show, and holds a few text helpers for those screens. The registry is built over services that
 * do nothing, its names are walked once, and a title, description and symbol are looked up for
 * each name while the risk class comes from the tool itself. Lookups by name and the grouping by
 * risk read that one list, so a tool is described alike wherever it is asked for. The remaining
 * functions turn counts, durations and approval decisions into text and size Markdown from the
 * body font.
 */
#include "ZorvaUI/Agents/AgentToolCatalog.hpp"

#include "ZorvaAgents/AgentModel/PlanTool.hpp"
#include "ZorvaAgents/Approvals/ApprovalDecision.hpp"
#include "ZorvaAgents/Delegation/DelegateTool.hpp"
#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaAgents/ToolRuntime/ToolRegistry.hpp"
#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaUI/Agents/AgentWebOptions.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>

namespace zorva::ui {
namespace {

using agents::ToolRisk;

// Stand-ins for the application's tool services, so that the standard registry lists every
// tool without them.
class NoDocuments final : public agents::DocumentSearching {
public:
    std::vector<agents::DocumentHit> search(const std::string &, std::int64_t,
                                            std::stop_token) const override {
        return {};
    }
};
class NoFiles final : public agents::FileAccessing {
public:
    std::vector<agents::GrantedItem> grantedItems(std::stop_token) const override { return {}; }
    agents::FileText readText(const std::string &, std::int64_t, std::stop_token) const override {
        // An empty FileText would read as an empty file, so the absence of shared files is told by
        // an error instead.
        throw agents::ToolError("No file is shared.");
    }
    agents::FileWriteResult proposeWrite(const std::string &, const std::string &,
                                         std::stop_token) const override {
        // A write ends as cancelled rather than as an error, unlike readText above.
        return agents::FileWriteResult::cancelled();
    }
};
class NoWeb final : public agents::WebFetching {
public:
    agents::WebFetchResponse fetch(const agents::WebFetchRequest &,
                                   std::stop_token) const override {
        throw agents::ToolError("Web access is off.");
    }
};
class NoConversations final : public agents::ConversationSearching {
public:
    std::vector<agents::ConversationHit> search(const std::string &, std::int64_t,
                                                std::stop_token) const override {
        return {};
    }
};
class NoMemory final : public agents::MemoryStoring {
public:
    std::vector<agents::MemoryItem> memories(const std::optional<std::string> &, std::int64_t,
                                             std::stop_token) const override {
        return {};
    }
    void save(const std::string &, const core::UUID &, std::stop_token) const override {}
};
class NoSearch final : public agents::WebSearching {
public:
    std::string serviceName() const override { return "Tavily"; }
    std::string serviceHost() const override {
        // Taken from the same constant as the default of AgentWebOptions, so the two cannot drift
        // apart.
        return std::string(AgentWebOptions::defaultSearchHost);
    }
    std::vector<agents::WebSearchResult> search(const std::string &, std::int64_t,
                                                std::stop_token) const override {
        return {};
    }
};

// The hand-written part of an entry. Name and risk are not repeated here: all() adds them from the
// registry.
struct CatalogTexts {
    std::string title;
    std::string touches;
    std::string symbol;
};

// Keyed by the tool's registry name. A tool without a row here still appears in the catalogue,
// with fallback texts from all(); a row whose key matches no registered tool is simply not used.
// The transparent std::less<> allows lookups by string view without building a string.
const std::map<std::string, CatalogTexts, std::less<>> &catalogTexts() {
    // A static local set by a lambda is initialised once even when several threads arrive
    // together, and the returned reference stays valid until the program's statics are destroyed.
    static const std::map<std::string, CatalogTexts, std::less<>> texts = [] {
        // The device's noun is spliced into some sentences, which is why the table is built at run
        // time.
        const std::string device(core::DeviceName::noun);
        return std::map<std::string, CatalogTexts, std::less<>>{
            {"calculator",
             {"Calculator",
              "Evaluates arithmetic expressions exactly. It touches nothing on your " + device +
                  ".",
              "plus.forwardslash.minus"}},
            {"datetime",
             {"Date and time",
              "Reads this " + device +
                  "'s current date, time and time zone, and does date arithmetic. Nothing else.",
              "calendar.badge.clock"}},
            {"data_transform",
             {"Table operations",
              "Filters, sorts, groups and totals CSV or JSON text the agent already has. It "
              "cannot open files or reach the network.",
              "tablecells"}},
            {"text_stats",
             {"Text statistics",
              "Counts words, sentences and characters in text the agent already has.",
              "textformat.123"}},
            {"regex_extract",
             {"Pattern extraction",
              "Finds patterns such as dates or amounts in text the agent already has, under a "
              "time limit.",
              "text.magnifyingglass"}},
            {"unit_convert",
             {"Unit conversion",
              "Converts lengths, masses, temperatures, volumes, data sizes and durations.",
              "arrow.left.arrow.right"}},
            {"document_search",
             {"Search your documents",
              "Reads passages from the documents you imported in Knowledge. It asks you once per "
              "run. With a cloud model, the passages it finds are sent to that provider.",
              "doc.text.magnifyingglass"}},
            {"read_file",
             {"Read shared files",
              "Reads only the files you share with a run. It cannot browse your " + device +
                  ". It asks you once per run.",
              "doc.viewfinder"}},
            {"write_file",
             {"Save a new file",
              "Proposes a new file. You approve the content, then choose where to save it. "
              "Nothing is overwritten silently.",
              "square.and.arrow.down"}},
            {"conversation_search",
             {"Search your conversations",
              "Reads excerpts of your earlier conversations in this app. With a cloud model, the "
              "excerpts it finds are sent to that provider.",
              "bubble.left.and.text.bubble.right"}},
            {"memory_search",
             {"Read your memories", "Reads what you asked this app to remember.", "brain"}},
            {"remember",
             {"Propose a memory",
              "Proposes one short note to keep for later conversations. You see the exact "
              "sentence and decide; nothing is stored otherwise.",
              "brain.head.profile"}},
            {"web_search",
             {"Search the web",
              "Sends a search query to Tavily with your own key and returns result titles, "
              "addresses and excerpts. Never put private information in a query.",
              "magnifyingglass"}},
            {"web_fetch",
             {"Fetch a web page",
              "Downloads one public https page. The address is sent to that website. It asks you "
              "for every website you did not pre-approve.",
              "globe"}},
        };
    }();
    return texts;
}

// Used in two places: by all() for a tool without a row in the table, and by symbol() for a name
// it does not know.
constexpr std::string_view fallbackSymbol = "wrench.and.screwdriver";

// Seconds within a range any text can show: no value for NaN, the nearest bound for the rest.
double boundedSeconds(double seconds) {
    // Well inside the range of long long (about 9.2e18), so the casts in minutes and clock cannot
    // overflow; casting a double that does not fit would be undefined behaviour.
    constexpr double bound = 1e15;
    // NaN fails comparisons and would pass through std::clamp, so it is caught first. Infinities
    // end at the bounds.
    return std::isnan(seconds) ? 0 : std::clamp(seconds, -bound, bound);
}

} // namespace

namespace AgentToolCatalog {

// The names come from the registry and not from the text table, so a newly registered tool shows
// up here without further work. info and grouped read this list and inherit its order.
const std::vector<AgentToolInfo> &all() {
    static const std::vector<AgentToolInfo> tools = [] {
        agents::StandardToolServices services;
        services.documents = std::make_shared<NoDocuments>();
        services.files = std::make_shared<NoFiles>();
        services.web = std::make_shared<NoWeb>();
        services.conversations = std::make_shared<NoConversations>();
        services.memory = std::make_shared<NoMemory>();
        services.search = std::make_shared<NoSearch>();
        const auto registry = agents::ToolRegistry::standard(services);
        std::vector<AgentToolInfo> out;
        for (const auto &name : registry.names()) {
            const auto tool = registry.tool(name);
            // The tool is dereferenced below for its risk, so a name that yields no tool is left
            // out.
            if (!tool) {
                continue;
            }
            const auto &texts = catalogTexts();
            if (const auto found = texts.find(name); found != texts.end()) {
                // The values follow the declaration order of AgentToolInfo: name, title, touches,
                // symbol, risk. The first four are all strings, so swapping two of them would
                // still compile.
                out.push_back({name, found->second.title, found->second.touches,
                               found->second.symbol, tool->risk()});
            } else {
                // Without a row the name doubles as the title, and the summary from the tool's own
                // definition says what it touches.
                out.push_back({name, name, tool->definition().summary, std::string(fallbackSymbol),
                               tool->risk()});
            }
        }
        return out;
    }();
    return tools;
}

// Compares the exact name, case included, along the whole list. The result is a copy the caller
// may keep; an unknown name gives no value, which title and symbol replace with their own
// fallbacks.
std::optional<AgentToolInfo> info(std::string_view name) {
    const auto &tools = all();
    const auto found = std::ranges::find(tools, name, &AgentToolInfo::name);
    // std::optional is spelled out so that both branches of the conditional can agree on one type.
    return found == tools.end() ? std::nullopt : std::optional(*found);
}

// The two fixed names are compared before the catalogue is consulted, so they win over an entry of
// the same name. "web_fetch" gives "Fetch a web page", while a name found nowhere comes back
// unchanged.
std::string title(std::string_view name) {
    if (name == agents::PlanTool::name) {
        return "Plan";
    }
    if (name == agents::DelegateTool::name) {
        return "Sub-agents";
    }
    const auto found = info(name);
    return found ? found->title : std::string(name);
}

// Mirrors title, so a further tool added outside the registry needs a branch in both. An unknown
// name gets the general tool symbol rather than the name.
std::string symbol(std::string_view name) {
    if (name == agents::PlanTool::name) {
        return "list.bullet.clipboard";
    }
    if (name == agents::DelegateTool::name) {
        return "person.2.badge.gearshape";
    }
    const auto found = info(name);
    return found ? found->symbol : std::string(fallbackSymbol);
}

const std::vector<std::pair<ToolRisk, std::vector<AgentToolInfo>>> &grouped() {
    static const std::vector<std::pair<ToolRisk, std::vector<AgentToolInfo>>> groups = [] {
        std::vector<std::pair<ToolRisk, std::vector<AgentToolInfo>>> out;
        // The classes are spelled out here, and their order is the order of the groups. A tool
        // whose risk is missing from this list would still be in all() but in no group, so a new
        // ToolRisk value has to be added.
        for (const ToolRisk risk :
             {ToolRisk::safe, ToolRisk::readsUserData, ToolRisk::writesUserData,
              ToolRisk::sendsDataExternally, ToolRisk::destructive}) {
            std::vector<AgentToolInfo> members;
            std::ranges::copy_if(all(), std::back_inserter(members),
                                 [risk](const AgentToolInfo &tool) { return tool.risk == risk; });
            if (!members.empty()) {
                out.emplace_back(risk, std::move(members));
            }
        }
        return out;
    }();
    return groups;
}

} // namespace AgentToolCatalog

namespace AgentFormat {

QString count(std::int64_t value) {
    return formattedInteger(value);
}

std::string minutes(double seconds) {
    // std::round takes halves away from zero: 89 seconds are 1.48 minutes and give "1 minute", 90
    // are 1.5 and give "2 minutes". Negative values keep their sign here, unlike in clock.
    const auto m = static_cast<long long>(std::round(boundedSeconds(seconds) / 60));
    return m == 1 ? std::string("1 minute") : std::to_string(m) + " minutes";
}

std::string clock(double seconds) {
    // Rounding comes before the split into minutes and seconds, so 59.6 becomes 60 and shows as
    // "1:00" rather than "0:60".
    const auto total = std::max(0LL, static_cast<long long>(std::round(boundedSeconds(seconds))));
    // The bound on the seconds keeps the longest text, "277777777777:46:40", at 18 characters,
    // well within the buffer.
    std::array<char, 48> text{};
    // The hour appears from exactly 3600 on: 3599 shows as "59:59" and 3600 as "1:00:00".
    if (total < 3600) {
        std::snprintf(text.data(), text.size(), "%lld:%02lld", total / 60, total % 60);
    } else {
        // total / 60 % 60 takes the whole minutes first and then those past the hour: 7325 seconds
        // are 122 minutes, leaving 2, so the text is "2:02:05".
        std::snprintf(text.data(), text.size(), "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    }
    return text.data();
}

} // namespace AgentFormat

std::string label(const agents::ApprovalDecision &decision) {
    if (decision.as<agents::ApprovalDecision::AllowOnce>()) {
        return "Allowed once";
    }
    if (decision.as<agents::ApprovalDecision::AllowForRun>()) {
        return "Allowed for this run";
    }
    // With both allowing kinds handled above, what remains is taken to be a Deny. Another kind of
    // decision would need its own branch before this line.
    const auto *deny = decision.as<agents::ApprovalDecision::Deny>();
    // A missing reason and one of nothing but white space both become empty here and read as plain
    // "Denied".
    const std::string reason(core::text::trimmed(deny->reason.value_or("")));
    return reason.empty() ? std::string("Denied") : "Denied: " + reason;
}

AgentMarkdown::AgentMarkdown(std::string_view text, QWidget *parent)
    : MarkdownView(MarkdownEnvironment{.transcriptFontSize = scaledFontSize(), .codeActions = {}},
                   parent) {
    // The size went to the base class as it stood at construction. scaledFontSize is static, so it
    // can be called before the base exists; the text follows once the base is built.
    setText(text);
}

double AgentMarkdown::scaledFontSize() {
    constexpr double standardBody = 13;
    // A 13 point body gives 16, a 19.5 point body gives 24. The body font has to be set in points,
    // since QFont::pointSizeF returns -1 for a font sized in pixels.
    return standardFontSize * design::ZorvaFont::body().pointSizeF() / standardBody;
}

} // namespace zorva::ui
