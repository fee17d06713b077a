// Streamed model output split into reasoning and answer, over the markers of each model family
// (and a prompt that already opened a block), in whole characters as the runtime gives it: no
// segment is empty, and the cutting of the stream never changes what comes out.
#include "LocalFuzz.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaLocal/ModelFamilyAdapters/ModelFamilyAdapter.hpp"
#include "ZorvaLocal/ReasoningParser/ReasoningParser.hpp"

using namespace zorva::local;
namespace fz = zorva::fuzz::local;

namespace {

using Segment = ReasoningParser::Segment;

// Joins neighbouring segments of one kind, which a stream may cut anywhere.
void add(std::vector<Segment> &into, std::vector<Segment> more) {
    for (auto &segment : more) {
        if (segment.text.empty()) {
            __builtin_trap();
        }
        if (!into.empty() && into.back().kind == segment.kind) {
            into.back().text += segment.text;
        } else {
            into.push_back(std::move(segment));
        }
    }
}

struct Outcome {
    std::vector<Segment> segments;
    bool unterminated = false;
    std::int64_t reasoningCharacters = 0;
};

Outcome run(const ModelFamilyAdapter &family, bool opened,
            const std::vector<std::string_view> &chunks) {
    ReasoningParser parser(family.reasoningMarkers, opened);
    Outcome out;
    for (const auto chunk : chunks) {
        add(out.segments, parser.consume(chunk));
    }
    auto finished = parser.finish();
    add(out.segments, std::move(finished.segments));
    out.unterminated = finished.unterminated;
    out.reasoningCharacters = parser.reasoningCharacters();
    return out;
}

const std::vector<ModelFamilyAdapter> &families() {
    static const std::vector<ModelFamilyAdapter> list = [] {
        std::vector<ModelFamilyAdapter> out;
        for (const char *type : {"qwen3", "smollm3", "llama", "gemma3_text"}) {
            out.push_back(ModelFamilyAdapter::resolve(std::string(type), "", std::nullopt, false));
        }
        out.push_back(ModelFamilyAdapter::resolve(std::string("qwen2"),
                                                  "org/DeepSeek-R1-Distill-Qwen-1.5B",
                                                  std::string("<think>\n"), false));
        out.push_back(ModelFamilyAdapter::resolve(std::string("lfm2"), "LFM2.5-1.2B-Thinking",
                                                  std::nullopt, false));
        return out;
    }();
    return list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The runtime gives this reader whole characters of valid text.
    const auto input = fz::streamed(fz::text(data, size));
    const std::string text = zorva::core::text::repairedUTF8(input.text);
    const auto chunks = fz::wholeCharacterChunks({text, input.chunks});
    for (const auto &family : families()) {
        for (const bool opened : {false, true}) {
            const auto streamed = run(family, opened, chunks);
            const auto whole = run(family, opened, {text});
            if (streamed.segments != whole.segments ||
                streamed.unterminated != whole.unterminated ||
                streamed.reasoningCharacters != whole.reasoningCharacters) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
