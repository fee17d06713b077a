#pragma once

#include "ZorvaCore/Domain/ImageInput.hpp"
#include "ZorvaCore/Domain/ReasoningEffort.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaLocal/CompatibilityEngine/SystemRoots.hpp"
#include "ZorvaLocal/LocalBenchmark/LocalBenchmarkResult.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace zorva::local {

class LocalEngine;
class LocalRuntimeMonitor;

// Measures an installed on-device model over a fixed list of prompts through the engine: one
// generation per prompt, each turned into a sample from the engine's metrics record.
struct LocalBenchmark {
    struct Prompt {
        std::string id;
        std::optional<std::string> system{};
        std::string text;
        std::vector<core::ImageInput> images{};
        std::optional<core::ReasoningEffort> reasoning{};
        // The language the answer's code block is expected in.
        std::optional<std::string> codeLanguage{};

        static constexpr auto fields() {
            return std::tuple{core::field("id", &Prompt::id),
                              core::field("system", &Prompt::system),
                              core::field("text", &Prompt::text),
                              core::field("images", &Prompt::images),
                              core::field("reasoning", &Prompt::reasoning),
                              core::field("codeLanguage", &Prompt::codeLanguage)};
        }
        friend bool operator==(const Prompt &a, const Prompt &b) { return core::equalFields(a, b); }
    };

    // Listed in declaration order by core::allCases.
    enum class PromptSet { general, reasoning, coding, vision };

    // The drawings the vision prompts attach, each PNG data or absent when it cannot be drawn.
    struct TestImages {
        std::function<std::optional<std::vector<std::uint8_t>>()> colour;
        std::function<std::optional<std::vector<std::uint8_t>>()> chart;
        std::function<std::optional<std::vector<std::uint8_t>>()> textPage;
        // The engine's synthetic test images at the sizes the vision set uses.
        [[nodiscard]] static TestImages standard();
    };

    std::vector<Prompt> prompts;
    std::int64_t maxOutputTokens = 160;
    std::optional<PromptSet> promptSet{};
    // Where the device facts and the heat are read from.
    SystemRoots roots{};

    // The output limit of a set's prompts when none is given.
    [[nodiscard]] static std::int64_t defaultMaxOutputTokens(PromptSet set);
    // The set's prompts with its default output limit unless one is given.
    explicit LocalBenchmark(PromptSet set, std::optional<std::int64_t> maxOutputTokens = {});
    // A custom list; it counts as the general set when it is exactly that set.
    LocalBenchmark(std::vector<Prompt> prompts, std::int64_t maxOutputTokens);

    // Built once and shared.
    [[nodiscard]] static const std::vector<Prompt> &standardPrompts();
    [[nodiscard]] static const std::vector<Prompt> &reasoningPrompts();
    [[nodiscard]] static const std::vector<Prompt> &codingPrompts();
    // Drawn anew on every call; a prompt whose image cannot be drawn is left out.
    [[nodiscard]] static std::vector<Prompt> visionPrompts();
    [[nodiscard]] static std::vector<Prompt> visionPrompts(const TestImages &images);
    [[nodiscard]] static std::vector<Prompt> promptsFor(PromptSet set);

    // Whether the answer has a fenced code block tagged for the language (an unclosed one at
    // the end included).
    [[nodiscard]] static bool containsFencedBlock(std::string_view text, std::string_view language);
    [[nodiscard]] static bool containsAnyFencedBlock(std::string_view text);

    // Unloads first when `reload`, loads, and runs every prompt once in order. Throws the load's
    // or a generation's error, ZorvaError::local when a generation left no metrics record, and
    // CancellationError when `stop` is requested.
    [[nodiscard]] LocalBenchmarkResult run(const std::string &modelID, LocalEngine &engine,
                                           const std::optional<std::string> &revision, bool reload,
                                           const std::stop_token &stop = {}) const;

    // The record of the generation a request issued at `issuedAt` made: the newest of the model
    // that started no earlier, so neither an older record nor another model's is taken.
    [[nodiscard]] static std::optional<LocalGenerationMetrics>
    metricsSince(const LocalRuntimeMonitor &monitor, const std::string &modelID,
                 core::Date issuedAt);
};

// The set's raw value with its first letter capitalised.
[[nodiscard]] std::string_view title(LocalBenchmark::PromptSet set);

} // namespace zorva::local

template <>
struct zorva::core::EnumTraits<zorva::local::LocalBenchmark::PromptSet> {
    using S = zorva::local::LocalBenchmark::PromptSet;
    static constexpr std::array<std::pair<S, std::string_view>, 4> cases{{
        {S::general, "general"},
        {S::reasoning, "reasoning"},
        {S::coding, "coding"},
        {S::vision, "vision"},
    }};
};

template <>
struct std::hash<zorva::local::LocalBenchmark::Prompt>
    : zorva::core::FieldHash<zorva::local::LocalBenchmark::Prompt> {};
