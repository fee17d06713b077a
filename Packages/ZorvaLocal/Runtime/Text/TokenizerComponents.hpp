#pragma once

#include "ZorvaLocal/Runtime/Text/TokenizerPipeline.hpp"

#include <simdjson.h>

#include <map>
#include <set>
#include <string>

// Building the stages of tokenizer.json; every unknown type or option fails with a
// TokenizerError that names it. A null element gives no stage.
namespace zorva::local::pipeline {

struct BuildContext {
    // Added-token texts: the byte-level decoder passes them through unchanged.
    std::set<std::string, std::less<>> addedTokens;
};

[[nodiscard]] std::shared_ptr<const Normalizer> makeNormalizer(simdjson::dom::element json);
[[nodiscard]] std::shared_ptr<const PreTokenizer> makePreTokenizer(simdjson::dom::element json);
[[nodiscard]] std::shared_ptr<const Decoder> makeDecoder(simdjson::dom::element json,
                                                         const BuildContext &context);
[[nodiscard]] std::shared_ptr<const PostProcessor> makePostProcessor(simdjson::dom::element json);

// Helpers for reading tokenizer.json: each fails with a malformed-file TokenizerError.
namespace json {
[[nodiscard]] std::string_view text(simdjson::dom::element e, std::string_view what);
[[nodiscard]] std::optional<std::string_view> optionalText(simdjson::dom::element object,
                                                           std::string_view key);
[[nodiscard]] bool flag(simdjson::dom::element object, std::string_view key, bool fallback);
[[nodiscard]] std::int64_t integer(simdjson::dom::element e, std::string_view what);
[[nodiscard]] simdjson::dom::element member(simdjson::dom::element object, std::string_view key);
[[nodiscard]] bool has(simdjson::dom::element object, std::string_view key);
// The member, or a JSON null when the object has none (a default element has no document).
[[nodiscard]] simdjson::dom::element memberOrNull(simdjson::dom::element object,
                                                  std::string_view key);
} // namespace json

} // namespace zorva::local::pipeline
