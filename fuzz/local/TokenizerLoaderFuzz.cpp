// A model folder's tokenizer files as the runtime loads them (tokenizer.json,
// tokenizer_config.json, chat_template.jinja, split at the part mark; then a text): loading fails
// only with TokenizerError, and a tokenizer it accepts encodes the text, decodes and streams
// the ids back, and decodes ids it never gave.
#include "LocalFuzz.hpp"
#include "ZorvaLocal/Runtime/Text/TokenizerError.hpp"
#include "ZorvaLocal/Runtime/Text/TransformersTokenizerLoader.hpp"

#include <cstring>

using namespace zorva::local;
namespace fz = zorva::fuzz::local;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto input = fz::parts(fz::text(data, size), 4);
    const auto folder = fz::freshFolder("tokenizer");
    fz::writeFile(folder / "tokenizer.json", input[0]);
    if (!input[1].empty()) {
        fz::writeFile(folder / "tokenizer_config.json", input[1]);
    }
    if (!input[2].empty()) {
        fz::writeFile(folder / "chat_template.jinja", input[2]);
    }
    try {
        const auto bridge = TransformersTokenizerLoader{}.load(folder);
        const auto ids = bridge.encode(input[3], true);
        (void)bridge.decode(ids, false);
        (void)bridge.decode(ids, true);
        auto stream = bridge.makeStreamingDetokenizer();
        for (const auto id : ids) {
            (void)stream.append(id);
        }
        (void)stream.finish();
        std::vector<std::int32_t> chosen;
        for (std::size_t at = 0; at + 4 <= input[3].size() && chosen.size() < 64; at += 4) {
            std::int32_t id = 0;
            std::memcpy(&id, input[3].data() + at, sizeof id);
            chosen.push_back(id);
            (void)bridge.idToToken(id);
        }
        (void)bridge.decode(chosen, false);
        (void)bridge.tokenToID(input[3]);
    } catch (const TokenizerError &) {
    }
    return 0;
}
