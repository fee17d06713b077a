/*
 * Splits streamed model text into reasoning and answer by open and close markers that may be cut
 * anywhere between chunks. Text gathers in a buffer that consume works through in phases:
 * undecided until an open marker is found or ruled out, reasoning until its close marker, then
 * answer for good. Text that might still be part of a marker stays in the buffer for the next
 * chunk, so finish must be called at the end to release it. Reasoning the runtime reports by
 * itself comes in through runtimeReasoning and turns off the search for an open marker.
 */
#include "ZorvaLocal/ReasoningParser/ReasoningParser.hpp"

#include "ZorvaCore/Support/Text.hpp"

#include <algorithm>

namespace zorva::local {

namespace {

using core::text::TrimSet;

// The subtraction needs trimmed to return a view into the same text, not a copy.
std::string_view withoutLeadingSpace(std::string_view text) {
    const auto kept = core::text::trimmed(text, TrimSet::whitespaceAndNewlines);
    return text.substr(static_cast<std::size_t>(kept.data() - text.data()));
}

std::string_view withoutTrailingSpace(std::string_view text) {
    const auto kept = core::text::trimmed(text, TrimSet::whitespaceAndNewlines);
    if (kept.empty()) {
        return text.substr(0, 0);
    }
    return text.substr(0, static_cast<std::size_t>(kept.data() - text.data()) + kept.size());
}

// `rest` is a beginning (not the whole) of `marker`.
bool beginsMarker(std::string_view rest, std::string_view marker) {
    return rest.size() < marker.size() && marker.starts_with(rest);
}

// Joins adjacent segments of the same kind.
std::vector<ReasoningParser::Segment> joined(std::vector<ReasoningParser::Segment> segments) {
    std::vector<ReasoningParser::Segment> out;
    for (auto &segment : segments) {
        if (!out.empty() && out.back().kind == segment.kind) {
            out.back().text += segment.text;
        } else {
            out.push_back(std::move(segment));
        }
    }
    return out;
}

} // namespace

// Markers with an empty side are dropped: an empty open marker would match any text, and an empty
// close marker would wrap the size minus one in stepReasoning.
ReasoningParser::ReasoningParser(std::vector<ReasoningMarker> markers, bool startsInsideReasoning) {
    for (auto &marker : markers) {
        if (!marker.open.empty() && !marker.close.empty()) {
            m_markers.push_back(std::move(marker));
        }
    }
    if (m_markers.empty()) {
        m_phase = Phase::answer;
    } else if (startsInsideReasoning) {
        m_phase = Phase::reasoning;
        // No open marker has been seen to choose by, so the first usable one sets which close
        // marker ends the reasoning.
        m_active = m_markers.front();
        m_trimLeading = true;
        m_mayRepeatOpen = true;
    }
}

void ReasoningParser::giveReasoning(std::vector<Segment> &out, std::string_view text, bool final) {
    // Stays on until some text remains after trimming, so leading white space spread over several
    // chunks is dropped too.
    if (m_trimLeading) {
        text = withoutLeadingSpace(text);
        if (!text.empty()) {
            m_trimLeading = false;
        }
    }
    if (final) {
        text = withoutTrailingSpace(text);
    }
    if (text.empty()) {
        return;
    }
    m_producedReasoning = true;
    countReasoning(text);
    out.push_back(Segment::reasoning(std::string(text)));
}

void ReasoningParser::countReasoning(std::string_view text) {
    // A character may be cut between chunks (a combining mark in the next token): counted with
    // the last character given before, it counts once, however the stream was cut.
    const std::string joined = m_reasoningTail + std::string(text);
    // With "e" as the tail and a lone combining accent as the new text, the joined count is 1 and
    // the tail's is 1, so nothing is added.
    m_reasoningCharacters += static_cast<std::int64_t>(core::text::characterCount(joined)) -
                             static_cast<std::int64_t>(core::text::characterCount(m_reasoningTail));
    m_reasoningTail = std::string(core::text::suffix(joined, 1));
}

void ReasoningParser::giveAnswer(std::vector<Segment> &out, std::string text) {
    if (!text.empty()) {
        m_producedAnswer = true;
        out.push_back(Segment::answer(std::move(text)));
    }
}

bool ReasoningParser::stepUndecided() {
    if (m_runtimeReported) {
        m_phase = Phase::answer;
        return true;
    }
    const std::string_view rest = withoutLeadingSpace(m_buffer);
    if (rest.empty()) {
        return false;
    }
    // The first match in list order wins, so a marker that begins with another one must stand
    // before it.
    for (const auto &marker : m_markers) {
        if (rest.starts_with(marker.open)) {
            m_buffer = std::string(rest.substr(marker.open.size()));
            m_active = marker;
            m_phase = Phase::reasoning;
            m_trimLeading = true;
            m_separatedByParser = true;
            return true;
        }
    }
    // With "<think>" as a marker, "<th" waits for more text, while "<b" rules it out.
    for (const auto &marker : m_markers) {
        if (beginsMarker(rest, marker.open)) {
            return false;
        }
    }
    // The buffer is left untouched, so the answer still has the white space skipped for the
    // comparison.
    m_phase = Phase::answer;
    return true;
}

bool ReasoningParser::stepReasoning(std::vector<Segment> &out) {
    if (!m_active) {
        m_phase = Phase::answer;
        return true;
    }
    const ReasoningMarker &active = *m_active;
    // A model may write the open marker although reasoning was already under way; one such repeat
    // at the very start is removed.
    if (m_mayRepeatOpen) {
        const std::string_view rest = withoutLeadingSpace(m_buffer);
        if (rest.starts_with(active.open)) {
            m_buffer = std::string(rest.substr(active.open.size()));
            m_mayRepeatOpen = false;
            return true;
        }
        if (rest.empty() || beginsMarker(rest, active.open)) {
            return false;
        }
        m_mayRepeatOpen = false;
    }
    if (const auto at = m_buffer.find(active.close); at != std::string::npos) {
        giveReasoning(out, std::string_view(m_buffer).substr(0, at), true);
        m_buffer.erase(0, at + active.close.size());
        m_phase = Phase::answer;
        m_active.reset();
        m_closedReasoning = true;
        m_trimLeading = true;
        return true;
    }
    // Hold back a possible partial close marker and the white space before it.
    const std::string_view buffer(m_buffer);
    std::size_t partial = 0;
    // Tries the longest ending first. With "</think>" as the close marker, "abc </th" gives "abc"
    // and keeps " </th"; the space waits because it is dropped if the marker completes.
    for (std::size_t i = std::min(active.close.size() - 1, buffer.size()); i > 0; --i) {
        if (active.close.starts_with(buffer.substr(buffer.size() - i))) {
            partial = i;
            break;
        }
    }
    const std::string_view given = withoutTrailingSpace(buffer.substr(0, buffer.size() - partial));
    giveReasoning(out, given, false);
    // The given text is a view into the buffer, so it may be erased only after giveReasoning has
    // copied it.
    m_buffer.erase(0, given.size());
    return false;
}

// Nothing is held back here, and markers appearing later in the answer pass through as text.
void ReasoningParser::stepAnswer(std::vector<Segment> &out) {
    std::string taken = std::move(m_buffer);
    m_buffer.clear();
    if (m_trimLeading) {
        taken = std::string(withoutLeadingSpace(taken));
        if (!taken.empty()) {
            m_trimLeading = false;
        }
    }
    giveAnswer(out, std::move(taken));
}

std::vector<ReasoningParser::Segment> ReasoningParser::consume(std::string_view chunk) {
    if (chunk.empty()) {
        return {};
    }
    m_buffer.append(chunk);
    std::vector<Segment> out;
    // A step returns true when the rest of the buffer needs another look, so the single chunk
    // "<think>a</think>b" gives both reasoning "a" and answer "b".
    for (bool going = true; going;) {
        switch (m_phase) {
        case Phase::undecided:
            going = stepUndecided();
            break;
        case Phase::reasoning:
            going = stepReasoning(out);
            break;
        case Phase::answer:
            stepAnswer(out);
            going = false;
            break;
        }
    }
    return joined(std::move(out));
}

std::vector<ReasoningParser::Segment> ReasoningParser::runtimeReasoning(std::string_view text) {
    m_runtimeReported = true;
    if (text.empty()) {
        return {};
    }
    m_producedReasoning = true;
    countReasoning(text);
    return {Segment::reasoning(std::string(text))};
}

// An unfinished open marker comes out as answer text, an unfinished close marker as reasoning, and
// a buffer of white space alone gives nothing.
ReasoningParser::Finished ReasoningParser::finish() {
    Finished finished;
    std::string buffer = std::move(m_buffer);
    m_buffer.clear();
    switch (m_phase) {
    case Phase::undecided:
        if (!core::text::trimmed(buffer).empty()) {
            giveAnswer(finished.segments, std::move(buffer));
        }
        m_phase = Phase::answer;
        break;
    case Phase::reasoning:
        giveReasoning(finished.segments, buffer, true);
        finished.unterminated = true;
        break;
    case Phase::answer:
        giveAnswer(finished.segments, std::move(buffer));
        break;
    }
    finished.segments = joined(std::move(finished.segments));
    return finished;
}

} // namespace zorva::local
