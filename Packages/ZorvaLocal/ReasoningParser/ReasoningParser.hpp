#pragma once

#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaLocal/ModelFamilyAdapters/ReasoningMarker.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace zorva::local {

// Splits streamed model output into reasoning and answer over a family's markers, holding back
// only what it still has to decide (a split marker and the white space before it) and dropping
// the markers and the white space around them. One per generation.
class ReasoningParser {
public:
    struct Segment {
        enum class Kind { reasoning, answer };
        Kind kind = Kind::answer;
        std::string text; // never empty

        static Segment reasoning(std::string text) { return {Kind::reasoning, std::move(text)}; }
        static Segment answer(std::string text) { return {Kind::answer, std::move(text)}; }

        static constexpr auto fields() {
            return std::tuple{core::field("kind", &Segment::kind),
                              core::field("text", &Segment::text)};
        }
        friend bool operator==(const Segment &a, const Segment &b) {
            return core::equalFields(a, b);
        }
    };

    enum class Phase { undecided, reasoning, answer };

    struct Finished {
        std::vector<Segment> segments;
        bool unterminated = false; // the output ended inside a reasoning block
    };

    // Markers with an empty open or close text are ignored. `startsInsideReasoning`: the
    // rendered prompt already opened a block.
    ReasoningParser(std::vector<ReasoningMarker> markers, bool startsInsideReasoning);

    [[nodiscard]] std::vector<Segment> consume(std::string_view chunk);
    // Reasoning the runtime reported apart from the text, given out unchanged.
    [[nodiscard]] std::vector<Segment> runtimeReasoning(std::string_view text);
    // Once, after the last chunk.
    [[nodiscard]] Finished finish();

    [[nodiscard]] Phase phase() const noexcept { return m_phase; }
    [[nodiscard]] bool isInsideReasoning() const noexcept { return m_phase == Phase::reasoning; }
    [[nodiscard]] bool producedReasoning() const noexcept { return m_producedReasoning; }
    [[nodiscard]] bool producedAnswer() const noexcept { return m_producedAnswer; }
    [[nodiscard]] bool separatedByParser() const noexcept { return m_separatedByParser; }
    [[nodiscard]] bool closedReasoning() const noexcept { return m_closedReasoning; }
    [[nodiscard]] std::int64_t reasoningCharacters() const noexcept {
        return m_reasoningCharacters;
    }
    [[nodiscard]] const std::vector<ReasoningMarker> &markers() const noexcept { return m_markers; }

private:
    void giveReasoning(std::vector<Segment> &out, std::string_view text, bool final);
    void giveAnswer(std::vector<Segment> &out, std::string text);
    void countReasoning(std::string_view text);
    // False when the loop stops.
    bool stepUndecided();
    bool stepReasoning(std::vector<Segment> &out);
    void stepAnswer(std::vector<Segment> &out);

    Phase m_phase = Phase::undecided;
    bool m_producedReasoning = false;
    bool m_producedAnswer = false;
    bool m_separatedByParser = false;
    bool m_closedReasoning = false;
    std::int64_t m_reasoningCharacters = 0;
    std::string m_reasoningTail; // the last character of the reasoning counted so far
    std::vector<ReasoningMarker> m_markers;
    std::optional<ReasoningMarker> m_active;
    std::string m_buffer;
    bool m_trimLeading = false;
    bool m_mayRepeatOpen = false;
    bool m_runtimeReported = false;
};

} // namespace zorva::local

template <>
struct std::hash<zorva::local::ReasoningParser::Segment>
    : zorva::core::FieldHash<zorva::local::ReasoningParser::Segment> {};
