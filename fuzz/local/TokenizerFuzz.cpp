// Fuzzed text through loaded tokenizers: the real tokenizers the tests read (when
// scripts/fetch-tokenizers has cached them) and the tiny generated models' own. The first byte
// picks the tokenizer, the second the options, the rest is the text. Checks what the readers
// promise: literal text never becomes a special token, the stream gives out what decoding the
// whole output gives, the byte-level alphabet reads back, and valid UTF-8 has no incomplete end.
#include "LocalFuzz.hpp"
#include "ScriptedModels.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaLocal/Runtime/Text/ByteLevel.hpp"
#include "ZorvaLocal/Runtime/Text/StreamingDetokenizer.hpp"
#include "ZorvaLocal/Runtime/Text/TokenizerError.hpp"
#include "ZorvaLocal/Runtime/Text/TransformersTokenizerLoader.hpp"
#include "ZorvaLocal/Runtime/Text/UTF8.hpp"
#include "ZorvaLocal/Tests/RealTokenizers.hpp"

#include <cstring>

using namespace zorva::local;
namespace fz = zorva::fuzz::local;

namespace {

std::vector<std::shared_ptr<const Tokenizer>> loaded;

void checkText(std::string_view text) {
    if (bytelevel::decode(bytelevel::encode(text)) != text) {
        __builtin_trap();
    }
    const bool valid = zorva::core::text::isValidUTF8(text);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t before = at;
        const auto scalar = utf8::next(text, at);
        if (at <= before || at > text.size() || (valid && !scalar)) {
            __builtin_trap();
        }
        if (scalar && utf8::encode(*scalar) != text.substr(before, at - before)) {
            __builtin_trap();
        }
    }
    const std::size_t complete = utf8::completePrefix(text);
    if (complete > text.size() || (valid && complete != text.size()) ||
        text.size() - complete > 3) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const auto scripted = fz::freshFolder("scripted");
    zorva::local::testing::writeScriptedTokenizer(scripted, std::nullopt, 300);
    loaded.push_back(TransformersTokenizerLoader{}.load(scripted).upstream());
    for (const char *name : {"qwen3", "llama3", "gemma3", "llama2"}) {
        if (const auto folder = zorva::local::testing::realTokenizerFolder(name)) {
            loaded.push_back(TransformersTokenizerLoader{}.load(*folder).upstream());
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const auto &tokenizer = *loaded[data[0] % loaded.size()];
    const bool addSpecial = (data[1] & 1) != 0;
    const bool skipSpecial = (data[1] & 2) != 0;
    const std::string_view text = fz::text(data + 2, size - 2);
    checkText(text);
    try {
        const auto ids = tokenizer.encode(text, addSpecial);
        const auto whole = tokenizer.decode(ids, skipSpecial, false);
        (void)tokenizer.decode(ids, skipSpecial);
        std::string streamed;
        StreamingDetokenizer stream(loaded[data[0] % loaded.size()], skipSpecial);
        for (const auto id : ids) {
            streamed += stream.append(id);
        }
        streamed += stream.finish();
        if (zorva::core::text::isValidUTF8(whole) && streamed != whole) {
            __builtin_trap();
        }
        for (const auto id : tokenizer.encodeLiteral(text)) {
            if (tokenizer.isSpecial(id)) {
                __builtin_trap();
            }
        }
        // Ids the model may give that encoding never would, out of range ones too.
        std::vector<std::int32_t> chosen;
        for (std::size_t at = 0; at + 4 <= text.size() && chosen.size() < 64; at += 4) {
            std::int32_t id = 0;
            std::memcpy(&id, text.data() + at, sizeof id);
            chosen.push_back(id % 300000);
            (void)tokenizer.idToToken(chosen.back());
        }
        (void)tokenizer.decode(chosen, skipSpecial);
        StreamingDetokenizer chosenStream(loaded[data[0] % loaded.size()], skipSpecial);
        for (const auto id : chosen) {
            (void)chosenStream.append(id);
        }
        (void)chosenStream.finish();
    } catch (const TokenizerError &) {
    }
    return 0;
}
