#pragma once

#include "ZorvaCore/Domain/Capability.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Domain/Pricing.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The built-in, read-only rows of cloud models whose limits, prices and capabilities were taken
// from each vendor's documentation on a fixed date. Every query answers a value or nothing; the
// tables are built once, on first use, and shared by every thread. The rows live in
// CuratedCatalogData.cpp.
namespace zorva::providers::CuratedCatalog {

using Capabilities = std::set<core::Capability>;

// Prices are US dollars per million tokens.
struct OpenAIEntry {
    std::string id;
    std::string displayName;
    std::optional<std::int64_t> contextLength;
    std::optional<std::int64_t> maxOutputTokens;
    Capabilities capabilities;
    double input = 0;
    std::optional<double> cachedInput;
    std::optional<double> cacheWrite;
    double output = 0;
    // Takes temperature and top-p.
    bool acceptsSampling = false;
    // The reasoning-effort levels the model takes, in order; empty without reasoning effort.
    std::vector<std::string> reasoningEfforts;
    // The system text goes as a developer message.
    bool systemAsDeveloperMessage = false;
};

// How thinking is switched off for a request that asks for none.
enum class ThinkingOff { disabled, betweenTools, unavailable };

// How a model thinks: sizing its own thinking, or with an explicit token budget.
struct Thinking {
    struct Adaptive {
        ThinkingOff off = ThinkingOff::disabled;
        // Thinks when the request says nothing about thinking.
        bool onByDefault = false;
        // The summary of its thinking must be asked for.
        bool summaryOptIn = false;
        friend bool operator==(const Adaptive &, const Adaptive &) = default;
    };
    struct Budget {
        friend bool operator==(const Budget &, const Budget &) = default;
    };

    std::variant<Adaptive, Budget> value;

    [[nodiscard]] static Thinking adaptive(ThinkingOff off, bool onByDefault, bool summaryOptIn) {
        return {Adaptive{off, onByDefault, summaryOptIn}};
    }
    [[nodiscard]] static Thinking budget() { return {Budget{}}; }
    [[nodiscard]] const Adaptive *adaptiveValue() const { return std::get_if<Adaptive>(&value); }
    [[nodiscard]] bool isBudget() const { return std::holds_alternative<Budget>(value); }
    friend bool operator==(const Thinking &, const Thinking &) = default;
};

struct AnthropicEntry {
    std::string id;
    std::string displayName;
    std::int64_t contextLength = 0;
    std::int64_t maxOutputTokens = 0;
    double input = 0;
    double cacheWrite = 0;
    double cacheRead = 0;
    double output = 0;
    Thinking thinking;
    // Takes an effort level.
    bool effort = false;
    // The smallest estimated prompt prefix, in tokens, that is marked for caching.
    std::int64_t cacheMinimumTokens = 0;
};

// A Gemini or DeepSeek row: prices and capabilities. The tag keeps the two tables' rows apart.
template <class Vendor>
struct PricedEntry {
    std::string id;
    double input = 0;
    double cachedInput = 0;
    double output = 0;
    Capabilities capabilities;
};
using GeminiEntry = PricedEntry<struct GeminiRows>;
using DeepSeekEntry = PricedEntry<struct DeepSeekRows>;

// The day the OpenAI, Anthropic and Gemini rows were verified.
inline constexpr std::string_view verifiedOn = "2026-11-21";
// The day of the DeepSeek and Moonshot rows.
inline constexpr std::string_view verifiedOnLater = "2026-11-22";

// Named capability sets.
[[nodiscard]] const Capabilities &flagship();
[[nodiscard]] const Capabilities &anthropicCapabilities();
[[nodiscard]] const Capabilities &geminiSeen();
[[nodiscard]] const Capabilities &geminiPriced();
[[nodiscard]] const Capabilities &deepSeekDocumented();

// Named effort lists.
[[nodiscard]] const std::vector<std::string> &noNone();
[[nodiscard]] const std::vector<std::string> &allEfforts();
[[nodiscard]] const std::vector<std::string> &basicEfforts();

// The tables, in their order (which decides ties in the row lookup).
[[nodiscard]] const std::vector<OpenAIEntry> &openAITable();
[[nodiscard]] const std::vector<AnthropicEntry> &anthropicTable();
[[nodiscard]] const std::vector<GeminiEntry> &geminiTable();
[[nodiscard]] const std::vector<DeepSeekEntry> &deepSeekTable();
// Moonshot models that take tools.
[[nodiscard]] const std::set<std::string, std::less<>> &moonshotToolModels();

// The row of a model id: the exact id, else the longest row id that the id extends with "-"
// and a date (eight digits or YYYY-MM-DD).
[[nodiscard]] std::optional<OpenAIEntry> openAI(std::string_view modelID);
[[nodiscard]] std::optional<AnthropicEntry> anthropic(std::string_view modelID);
// The row of exactly that id; no date suffix is removed.
[[nodiscard]] std::optional<GeminiEntry> gemini(std::string_view modelID);
[[nodiscard]] std::optional<DeepSeekEntry> deepSeek(std::string_view modelID);

[[nodiscard]] core::Pricing pricing(const AnthropicEntry &entry);
[[nodiscard]] core::Pricing pricing(const GeminiEntry &entry);
[[nodiscard]] core::Pricing pricing(const DeepSeekEntry &entry);

// The catalogue's description of an OpenAI, Anthropic, Google, DeepSeek or Moonshot model.
[[nodiscard]] std::optional<core::ModelInfo> info(const core::ModelRef &ref);

} // namespace zorva::providers::CuratedCatalog
