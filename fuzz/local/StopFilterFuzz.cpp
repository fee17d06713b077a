// Streamed answer text cut at stop strings (a family's own and up to three from the input, the
// first parts; then the text, its first bytes choosing the chunking): what is handed out is
// exactly the start of the text, never holds a stop string between characters, and ends on a
// character boundary; the text is cut at a stop string, or whole, however the stream was cut,
// and the end of the stream hands out all that is left.
#include "LocalFuzz.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaLocal/MLXRuntime/StopFilter.hpp"

#include <algorithm>
#include <set>

using namespace zorva::local;
namespace fz = zorva::fuzz::local;

namespace {

struct Outcome {
    std::string handed;
    bool stopped = false;
    std::string text;
};

Outcome run(const std::vector<std::string> &stops, const std::vector<std::string_view> &chunks) {
    StopFilter filter(stops);
    Outcome out;
    for (const auto chunk : chunks) {
        const auto result = filter.consume(chunk);
        out.handed += result.emit;
        if (filter.emitted() != out.handed.size() ||
            std::string_view(filter.text()).substr(0, out.handed.size()) != out.handed) {
            __builtin_trap();
        }
        if (result.stopped) {
            out.stopped = true;
            break;
        }
    }
    if (!out.stopped) {
        const auto end = filter.finish();
        out.handed += end.emit;
        out.stopped = end.stopped;
        if (!filter.rest().empty() || out.handed != filter.text()) {
            __builtin_trap(); // the end hands out everything that was held back
        }
    }
    out.text = filter.text();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto input = fz::parts(fz::text(data, size), 4);
    std::vector<std::string> stops{"<|im_end|>", "<end_of_turn>"};
    for (std::size_t i = 0; i < 3; ++i) {
        stops.emplace_back(input[i]);
    }
    const auto answer = fz::streamed(input[3]);
    const auto streamed = run(stops, answer.chunks);
    const auto whole = run(stops, {answer.text});
    // Cut at a stop string, or not cut at all, however the stream was cut. Which stop string
    // ends the text, and whether one does, may differ: a chunk is cut at the earliest one it
    // holds, a stream at the first that completes, and a stream cannot know that a combining
    // mark will come after a stop string and join its last character.
    for (const auto *outcome : {&streamed, &whole}) {
        const std::string_view after =
            std::string_view(answer.text)
                .substr(std::min(outcome->text.size(), answer.text.size()));
        const bool atStop = std::any_of(stops.begin(), stops.end(), [&](const std::string &stop) {
            return !stop.empty() && after.starts_with(stop);
        });
        if (!answer.text.starts_with(outcome->text) || outcome->stopped != atStop ||
            (!outcome->stopped && outcome->text != answer.text)) {
            __builtin_trap();
        }
    }
    const bool valid = zorva::core::text::isValidUTF8(answer.text);
    for (const auto *outcome : {&streamed, &whole}) {
        // Stop strings count where they start and end between characters.
        std::set<std::size_t> marks{0};
        std::size_t at = 0;
        zorva::core::text::forEachCharacter(outcome->text, [&](std::string_view character) {
            at += character.size();
            marks.insert(at);
            return true;
        });
        for (const auto &stop : stops) {
            for (auto found = stop.empty() ? std::string::npos : outcome->text.find(stop);
                 found != std::string::npos; found = outcome->text.find(stop, found + 1)) {
                if (marks.count(found) != 0 && marks.count(found + stop.size()) != 0) {
                    __builtin_trap();
                }
            }
        }
        if (valid && !zorva::core::text::isValidUTF8(outcome->handed)) {
            __builtin_trap();
        }
    }
    return 0;
}
