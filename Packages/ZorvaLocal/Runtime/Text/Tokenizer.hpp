#pragma once

#include "ZorvaLocal/Runtime/Text/Jinja/Template.hpp"
#include "ZorvaLocal/Runtime/Text/Jinja/Value.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorva::core {
class RegexBound;
}

namespace zorva::local {

class BPEModel;
namespace pipeline {
class Normalizer;
class PreTokenizer;
class Decoder;
class PostProcessor;
} // namespace pipeline

// A model's tokenizer as its folder describes it (tokenizer.json, tokenizer_config.json):
// byte-level BPE or SentencePiece-style BPE with byte fallback, its added and special tokens.
// Immutable after loading and safe to share between threads.
class Tokenizer {
public:
    // Loads from a model folder; fails with TokenizerError, naming any component it does not
    // implement rather than tokenizing differently. Encoding fails with TokenizerError
    // (timeLimit, naming the folder) when the split pattern takes longer on a text than
    // `pipeline::splitTimeLimit` allows, and with CancellationError once `stop` is triggered
    // while a pattern searches.
    [[nodiscard]] static std::shared_ptr<const Tokenizer> load(const std::filesystem::path &folder);
    // From the texts of tokenizer.json and tokenizer_config.json (which may be empty).
    [[nodiscard]] static std::shared_ptr<const Tokenizer> fromJSON(std::string_view tokenizerJSON,
                                                                   std::string_view configJSON);

    [[nodiscard]] std::vector<std::int32_t> encode(std::string_view text,
                                                   bool addSpecialTokens = true,
                                                   const std::stop_token &stop = {}) const;
    // The text as plain text: an added token's text inside it is read as ordinary characters,
    // never as that token (for text that must not write a model's control tokens).
    [[nodiscard]] std::vector<std::int32_t> encodeLiteral(std::string_view text,
                                                          const std::stop_token &stop = {}) const;
    // `cleanUpSpaces` absent follows tokenizer_config.json ("clean_up_tokenization_spaces").
    [[nodiscard]] std::string decode(std::span<const std::int32_t> ids,
                                     bool skipSpecialTokens = false,
                                     std::optional<bool> cleanUpSpaces = std::nullopt) const;

    [[nodiscard]] std::optional<std::int32_t> tokenToID(std::string_view token) const;
    [[nodiscard]] std::optional<std::string> idToToken(std::int32_t id) const;
    [[nodiscard]] bool isSpecial(std::int32_t id) const;

    [[nodiscard]] const std::optional<std::string> &bosToken() const noexcept { return m_bos; }
    [[nodiscard]] const std::optional<std::string> &eosToken() const noexcept { return m_eos; }
    [[nodiscard]] const std::optional<std::string> &unknownToken() const noexcept {
        return m_unknown;
    }
    // The chat template of tokenizer_config.json, or of chat_template.jinja/.json beside it.
    [[nodiscard]] const std::optional<std::string> &chatTemplate() const noexcept {
        return m_chatTemplate;
    }

    // The chat template rendered over the messages, the tools (absent: not given to the
    // template) and extra variables, with add_generation_prompt and the bos/eos tokens. Fails
    // with TokenizerError: missingChatTemplate when there is none, templateFailed when it
    // cannot be rendered (the template's own message included).
    [[nodiscard]] std::string
    renderChatTemplate(const std::vector<jinja::Value> &messages,
                       const std::optional<std::vector<jinja::Value>> &tools = std::nullopt,
                       const jinja::Value::Object &extraContext = {},
                       const jinja::RenderOptions &options = {}) const;
    // The rendered prompt as token ids (the template writes any special tokens itself).
    [[nodiscard]] std::vector<std::int32_t>
    applyChatTemplate(const std::vector<jinja::Value> &messages,
                      const std::optional<std::vector<jinja::Value>> &tools = std::nullopt,
                      const jinja::Value::Object &extraContext = {},
                      const std::stop_token &stop = {}) const;

    Tokenizer(const Tokenizer &) = delete;
    Tokenizer &operator=(const Tokenizer &) = delete;
    ~Tokenizer();

    struct AddedToken {
        std::string content;
        std::int32_t id = 0;
        bool special = false;
        bool leftStrip = false;
        bool rightStrip = false;
    };

private:
    Tokenizer();
    struct Trie;

    void encodeText(std::string_view text, bool first, std::vector<std::int32_t> &out,
                    const core::RegexBound &bound) const;

    std::unique_ptr<BPEModel> m_model;
    std::shared_ptr<const pipeline::Normalizer> m_normalizer;
    std::shared_ptr<const pipeline::PreTokenizer> m_preTokenizer;
    std::shared_ptr<const pipeline::Decoder> m_decoder;
    std::shared_ptr<const pipeline::PostProcessor> m_postProcessor;
    std::vector<AddedToken> m_added;
    std::unique_ptr<Trie> m_addedTrie;
    std::unordered_map<std::int32_t, std::size_t> m_addedByID; // id to index in m_added
    std::unordered_map<std::string, std::int32_t> m_addedByContent;
    std::optional<std::string> m_bos;
    std::optional<std::string> m_eos;
    std::optional<std::string> m_unknown;
    std::optional<std::string> m_chatTemplate;
    bool m_cleanUpSpaces = false;
    std::string m_name; // the model folder's name, for errors
    // Compiled on first use: a template this engine cannot read still leaves the tokenizer
    // usable for everything else.
    mutable std::once_flag m_templateOnce;
    mutable std::optional<jinja::Template> m_compiledTemplate;
    mutable std::string m_templateProblem;
};

} // namespace zorva::local
