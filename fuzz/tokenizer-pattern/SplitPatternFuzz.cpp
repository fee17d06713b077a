// A real tokenizer.json (from the tokenizer cache, or one of its shape) with a fuzzed split
// pattern in its pre-tokenizer, encoding fuzzed text: the pattern compiles or is refused, and
// an encode ends within the split bound and its margin.
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaLocal/Runtime/Text/Tokenizer.hpp"
#include "ZorvaLocal/Runtime/Text/TokenizerError.hpp"
#include "ZorvaLocal/Runtime/Text/TokenizerPipeline.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using zorva::core::JSONValue;
using zorva::local::Tokenizer;
using zorva::local::TokenizerError;

constexpr std::string_view marker = "\"\\u0000pattern\"";

// A byte-level tokenizer of the usual shape, for a machine without the cache.
constexpr std::string_view ownShape = R"({
  "added_tokens": [{"id": 300, "content": "<|endoftext|>", "special": true}],
  "normalizer": {"type": "NFC"},
  "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
    {"type": "Split", "pattern": {"Regex": "\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+|\\s+"},
     "behavior": "Isolated", "invert": false},
    {"type": "ByteLevel", "add_prefix_space": false, "trim_offsets": false, "use_regex": false}]},
  "decoder": {"type": "ByteLevel"},
  "model": {"type": "BPE", "vocab": {}, "merges": []}})";

std::string readFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string realTokenizer() {
    std::filesystem::path cache;
    if (const char *home = std::getenv("HOME")) {
        cache = std::filesystem::path(home) / ".cache/zorva/tokenizers";
    }
    if (const char *explicitCache = std::getenv("ZORVA_TOKENIZER_CACHE")) {
        cache = explicitCache;
    }
    for (const char *family : {"qwen3", "llama3"}) {
        const auto file = cache / family / "tokenizer.json";
        if (!cache.empty() && std::filesystem::exists(file)) {
            return readFile(file);
        }
    }
    return std::string(ownShape);
}

// The tokenizer's text with `marker` where its split pattern stood, its vocabulary cut to the
// 256 byte tokens (without merges) so that each run loads it quickly.
std::string withMarker() {
    const auto root = JSONValue::parse(realTokenizer());
    if (!root || !(*root)["pre_tokenizer"]) {
        std::abort();
    }
    std::string preTokenizer = (*root)["pre_tokenizer"]->serialized();
    const auto start = preTokenizer.find("\"Regex\":");
    if (start == std::string::npos) {
        std::abort();
    }
    const auto *stages = (*(*root)["pre_tokenizer"])["pretokenizers"];
    const JSONValue *split = stages ? (*stages)[std::int64_t{0}] : (*root)["pre_tokenizer"];
    const std::string pattern = (*(*split)["pattern"])["Regex"]->serialized();
    preTokenizer.replace(preTokenizer.find(pattern, start), pattern.size(), marker);

    JSONValue::Object vocab;
    int shifted = 0;
    for (int byte = 0; byte < 256; ++byte) {
        // The byte-level alphabet: printable bytes stand for themselves, the rest are shifted
        // past U+0100, in byte order.
        const bool printable = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) ||
                               (byte >= 174 && byte <= 255);
        const char32_t c =
            printable ? static_cast<char32_t>(byte) : static_cast<char32_t>(256 + shifted++);
        std::string utf8;
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
        vocab.emplace(utf8, static_cast<double>(byte));
    }
    std::string out = "{\"pre_tokenizer\": " + preTokenizer;
    for (const char *section : {"added_tokens", "normalizer", "decoder", "post_processor"}) {
        if (const auto *value = (*root)[section]) {
            out += std::string(", \"") + section + "\": " + value->serialized();
        }
    }
    return out + ", \"model\": {\"type\": \"BPE\", \"vocab\": " +
           JSONValue(std::move(vocab)).serialized() + ", \"merges\": []}}";
}

std::string shape;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    shape = withMarker();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string pattern = in.ConsumeRandomLengthString(256);
    const std::string text = in.ConsumeRemainingBytesAsString();
    std::string json = shape;
    json.replace(json.find(marker), marker.size(), JSONValue(pattern).serialized());
    std::shared_ptr<const Tokenizer> tokenizer;
    try {
        tokenizer = Tokenizer::fromJSON(json, "");
    } catch (const TokenizerError &) {
        return 0; // a pattern that does not compile is refused
    }
    const auto started = std::chrono::steady_clock::now();
    try {
        (void)tokenizer->encode(text);
    } catch (const TokenizerError &) {
        // out of time, or past the matcher's own stack bound
    }
    if (std::chrono::steady_clock::now() - started >
        zorva::local::pipeline::splitTimeLimit(text.size()) +
            zorva::local::pipeline::splitTimeMargin) {
        __builtin_trap();
    }
    return 0;
}
