/*
 * Builds a BPE tokenizer from a model folder's JSON files, then turns text into token ids and ids
 * back into text. Encoding first looks for added tokens in the raw text; the stretches between
 * them go through the normalizer, the pre-tokenizer and the BPE model, and the post-processor
 * works on the finished id list. Decoding looks the ids up, runs the decoder over the token
 * strings and repairs the joined UTF-8. Loading refuses model options that these steps do not
 * carry out. The loaded object is shared as const, and its chat template is compiled once, on
 * first use; the rendered text then takes the normal encoding path.
 */
#include "ZorvaLocal/Runtime/Text/Tokenizer.hpp"

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaLocal/Runtime/Text/BPEModel.hpp"
#include "ZorvaLocal/Runtime/Text/ModelConfigSummary.hpp"
#include "ZorvaLocal/Runtime/Text/ModelFolder.hpp"
#include "ZorvaLocal/Runtime/Text/TokenizerComponents.hpp"
#include "ZorvaLocal/Runtime/Text/TokenizerError.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>

namespace zorva::local {

namespace json = pipeline::json;

// The added tokens as a byte trie, for leftmost-longest matching in the raw text.
struct Tokenizer::Trie {
    struct Node {
        // Children are indexes into `nodes`, not pointers, because the vector moves its nodes when
        // it grows.
        std::map<unsigned char, std::int32_t> children;
        std::int32_t token = -1; // index into the added tokens
    };
    // Node 0 is the root, where both insert() and longest() start.
    std::vector<Node> nodes{Node{}};

    void insert(std::string_view text, std::int32_t index) {
        std::int32_t at = 0;
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            auto found = nodes[static_cast<std::size_t>(at)].children.find(byte);
            if (found == nodes[static_cast<std::size_t>(at)].children.end()) {
                // This can move every node, so the parent is looked up again by index below; a
                // reference taken before this line would dangle.
                nodes.emplace_back();
                const auto made = static_cast<std::int32_t>(nodes.size() - 1);
                nodes[static_cast<std::size_t>(at)].children.emplace(byte, made);
                at = made;
            } else {
                at = found->second;
            }
        }
        // When two added tokens have the same text, the one inserted first keeps the node.
        if (nodes[static_cast<std::size_t>(at)].token < 0) {
            nodes[static_cast<std::size_t>(at)].token = index;
        }
    }

    // The longest added token at `from`: its index and length.
    [[nodiscard]] std::optional<std::pair<std::int32_t, std::size_t>>
    longest(std::string_view text, std::size_t from) const {
        // Remembers the last token passed while walking on for a longer one. With "ab" and "abcd"
        // added, the text "abcx" sets "ab" with length 2, walks over "c", stops at "x" and returns
        // "ab".
        std::optional<std::pair<std::int32_t, std::size_t>> best;
        std::int32_t at = 0;
        for (std::size_t i = from; i < text.size(); ++i) {
            const auto &children = nodes[static_cast<std::size_t>(at)].children;
            const auto found = children.find(static_cast<unsigned char>(text[i]));
            if (found == children.end()) {
                break;
            }
            at = found->second;
            if (nodes[static_cast<std::size_t>(at)].token >= 0) {
                best.emplace(nodes[static_cast<std::size_t>(at)].token, i + 1 - from);
            }
        }
        return best;
    }
};

namespace {

TokenizerError malformedTokenizer(std::string what) {
    return {TokenizerError::Kind::malformed, "The tokenizer file is malformed: " + what + "."};
}

TokenizerError unsupported(std::string what) {
    return {TokenizerError::Kind::unsupported, "The tokenizer's " + what + " is not supported."};
}

// The returned elements point into the parser's document, so they must not outlive the parser.
std::vector<simdjson::dom::element> elementsOf(simdjson::dom::element e, std::string_view what) {
    simdjson::dom::array array;
    if (e.get_array().get(array) != simdjson::SUCCESS) {
        throw malformedTokenizer(std::string(what) + " is not a list");
    }
    return {array.begin(), array.end()};
}

// A member that may be absent, read as JSON null when it is: a default element belongs to no
// document, and reading it would follow a null pointer.
simdjson::dom::element memberOrNull(simdjson::dom::element object, std::string_view key) {
    if (json::has(object, key)) {
        return json::member(object, key);
    }
    // The parser is kept together with the element because the element points into the parser's
    // memory. As a function-local static, the pair is built once, even when several threads load
    // at the same time.
    struct NullDocument {
        simdjson::dom::parser parser;
        simdjson::dom::element element;
        NullDocument() {
            if (parser.parse(simdjson::padded_string(std::string_view("null"))).get(element) !=
                simdjson::SUCCESS) {
                std::abort();
            }
        }
    };
    static const NullDocument null;
    return null.element;
}

// "bos_token": "<s>" or {"content": "<s>", ...}.
std::optional<std::string> configToken(const core::JSONValue *config, std::string_view key) {
    if (config == nullptr) {
        return std::nullopt;
    }
    const core::JSONValue *value = (*config)[key];
    // The object form holds the text under "content". A value that is not a string in either form
    // counts as absent.
    if (value != nullptr && value->kind() == core::JSONValue::Kind::object) {
        value = (*value)["content"];
    }
    if (value == nullptr || value->stringValue() == nullptr) {
        return std::nullopt;
    }
    return *value->stringValue();
}

// Reads a chat template given as one string or as a list of named templates. A list without a
// usable "default" entry gives nothing, and load() then takes the template from the configuration
// summary.
std::optional<std::string> configTemplate(const core::JSONValue *config) {
    if (config == nullptr) {
        return std::nullopt;
    }
    const core::JSONValue *value = (*config)["chat_template"];
    if (value == nullptr) {
        return std::nullopt;
    }
    if (const auto *single = value->stringValue()) {
        return *single;
    }
    // A list of named templates: the one named "default".
    if (const auto *list = value->arrayValue()) {
        for (const auto &entry : *list) {
            const auto *name = entry["name"];
            const auto *body = entry["template"];
            if (name != nullptr && body != nullptr && name->stringValue() != nullptr &&
                *name->stringValue() == "default" && body->stringValue() != nullptr) {
                return *body->stringValue();
            }
        }
    }
    return std::nullopt;
}

// The search goes on behind the inserted text, so a replacement is not scanned again: " ." to "."
// turns "a . ." into "a. ." and then "a..". `what` must not be empty, or the loop would not end.
void replaceAll(std::string &text, std::string_view what, std::string_view with) {
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

// Only these four ASCII bytes are stripped around added tokens; a no-break space, for example,
// stays in the text.
bool isSpaceByte(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

// Both are defined in this file because Trie is a complete type only here, and destroying the
// pointer to it needs the complete type.
Tokenizer::Tokenizer() = default;
Tokenizer::~Tokenizer() = default;

std::shared_ptr<const Tokenizer> Tokenizer::load(const std::filesystem::path &folder) {
    // Both names are checked before either file is read, so a link in place of the optional
    // configuration also stops the load.
    for (const char *name : {"tokenizer.json", "tokenizer_config.json"}) {
        if (modelfolder::isLink(folder / name)) {
            throw TokenizerError(TokenizerError::Kind::unreadable, modelfolder::linkRefusal(name));
        }
    }
    const auto tokenizerJSON =
        modelfolder::readFile(folder / "tokenizer.json", modelfolder::maxTokenizerBytes);
    if (!tokenizerJSON) {
        throw TokenizerError(TokenizerError::Kind::unreadable,
                             "The model folder has no readable tokenizer.json.");
    }
    // The configuration file is optional: without its contents fromJSON gets an empty string,
    // which it takes as no configuration.
    const auto configJSON =
        modelfolder::readFile(folder / "tokenizer_config.json", modelfolder::maxConfigBytes);
    auto tokenizer = fromJSON(*tokenizerJSON, configJSON.value_or(std::string()));
    // Casting const away is allowed because fromJSON creates the object as a non-const Tokenizer.
    // These writes must come before the pointer is returned, while nobody else can read the
    // object.
    const_cast<Tokenizer &>(*tokenizer).m_name = folder.filename().string();
    // A template in tokenizer_config.json comes first; the summary is read only when there is
    // none.
    if (!tokenizer->m_chatTemplate) {
        // The same order of files as the configuration summary.
        const_cast<Tokenizer &>(*tokenizer).m_chatTemplate =
            ModelConfigSummary::read(folder).chatTemplate;
    }
    return tokenizer;
}

std::shared_ptr<const Tokenizer> Tokenizer::fromJSON(std::string_view tokenizerJSON,
                                                     std::string_view configJSON) {
    std::shared_ptr<Tokenizer> t(new Tokenizer());
    // The parser owns the memory behind `root` and the elements and string views taken from it, so
    // it has to live until the end of this function. Vocabulary, merges and added tokens are
    // copied into strings for that reason.
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(simdjson::padded_string(tokenizerJSON)).get(root) != simdjson::SUCCESS ||
        !root.is_object()) {
        throw malformedTokenizer("tokenizer.json is not a JSON object");
    }

    // The model.
    const auto model = json::member(root, "model");
    // A model without a type is read as BPE.
    const auto type = json::optionalText(model, "type").value_or("BPE");
    if (type != "BPE") {
        throw unsupported("model \u201c" + std::string(type) + "\u201d");
    }
    // An absent or empty value passes, since it changes nothing about the tokens.
    for (const auto key : {"continuing_subword_prefix", "end_of_word_suffix"}) {
        if (json::optionalText(model, key).value_or("") != "") {
            throw unsupported(std::string("option \u201c") + key + "\u201d");
        }
    }
    // Dropout skips merges at random, which would give the same text different ids. Null and 0
    // mean that it is off and pass; 0.1 is refused.
    if (json::has(model, "dropout") && !json::member(model, "dropout").is_null()) {
        double dropout = 0;
        if (json::member(model, "dropout").get_double().get(dropout) != simdjson::SUCCESS ||
            dropout != 0) {
            throw unsupported("option \u201cdropout\u201d");
        }
    }
    BPEModel::Options options;
    if (const auto unknown = json::optionalText(model, "unk_token")) {
        options.unknownToken = std::string(*unknown);
    }
    options.fuseUnknown = json::flag(model, "fuse_unk", false);
    options.byteFallback = json::flag(model, "byte_fallback", false);
    options.ignoreMerges = json::flag(model, "ignore_merges", false);

    simdjson::dom::object vocabObject;
    if (json::member(model, "vocab").get_object().get(vocabObject) != simdjson::SUCCESS) {
        throw malformedTokenizer("the vocabulary is not an object");
    }
    std::vector<std::pair<std::string, std::int64_t>> vocabulary;
    vocabulary.reserve(vocabObject.size());
    for (const auto field : vocabObject) {
        vocabulary.emplace_back(std::string(field.key), json::integer(field.value, "a token id"));
    }
    std::vector<std::pair<std::string, std::string>> merges;
    if (json::has(model, "merges")) {
        const auto list = elementsOf(json::member(model, "merges"), "the merge list");
        merges.reserve(list.size());
        for (const auto merge : list) {
            // A merge may be one string or a list of two. The string form needs exactly one space:
            // "he llo" becomes "he" and "llo", while "a b c" is refused because the cut would be
            // ambiguous. The list form can also hold tokens that contain spaces.
            if (merge.is_string()) {
                const auto text = json::text(merge, "a merge");
                const auto space = text.find(' ');
                if (space == std::string_view::npos || text.find(' ', space + 1) != text.npos) {
                    throw malformedTokenizer("a merge is not two tokens");
                }
                merges.emplace_back(text.substr(0, space), text.substr(space + 1));
            } else {
                const auto pair = elementsOf(merge, "a merge");
                if (pair.size() != 2) {
                    throw malformedTokenizer("a merge is not two tokens");
                }
                merges.emplace_back(json::text(pair[0], "a merge"), json::text(pair[1], "a merge"));
            }
        }
    }
    t->m_model = std::make_unique<BPEModel>(std::move(options), std::move(vocabulary), merges);

    // Added tokens.
    t->m_addedTrie = std::make_unique<Trie>();
    // Collects the texts of the added tokens for makeDecoder, so the loop below has to run before
    // the decoder is built.
    pipeline::BuildContext context;
    if (json::has(root, "added_tokens")) {
        for (const auto token : elementsOf(json::member(root, "added_tokens"), "added_tokens")) {
            AddedToken added;
            added.content = std::string(json::text(json::member(token, "content"), "a token"));
            const auto id = json::integer(json::member(token, "id"), "an added token id");
            // The range is checked on the wide integer, before the cast to 32 bits could change
            // the value.
            if (id < 0 || id > BPEModel::maxID) {
                throw malformedTokenizer("an added token id is out of range");
            }
            added.id = static_cast<std::int32_t>(id);
            added.special = json::flag(token, "special", false);
            added.leftStrip = json::flag(token, "lstrip", false);
            added.rightStrip = json::flag(token, "rstrip", false);
            if (json::flag(token, "single_word", false)) {
                // The trie compares bytes and knows no word boundaries, so this option cannot be
                // honoured.
                throw unsupported("added-token option \u201csingle_word\u201d");
            }
            // Empty text would mark the root of the trie, which longest() never reports as a
            // match.
            if (added.content.empty()) {
                throw malformedTokenizer("an added token is empty");
            }
            // Must come before the push_back, which moves the content away.
            context.addedTokens.insert(added.content);
            t->m_added.push_back(std::move(added));
        }
    }
    for (std::size_t i = 0; i < t->m_added.size(); ++i) {
        // The trie and m_addedByID store positions in m_added, so its entries must not be
        // reordered or removed after this loop.
        t->m_addedTrie->insert(t->m_added[i].content, static_cast<std::int32_t>(i));
        // The first entry for an id or a text wins, as in the trie.
        t->m_addedByID.emplace(t->m_added[i].id, i);
        t->m_addedByContent.emplace(t->m_added[i].content, t->m_added[i].id);
    }

    t->m_normalizer = pipeline::makeNormalizer(memberOrNull(root, "normalizer"));
    t->m_preTokenizer = pipeline::makePreTokenizer(memberOrNull(root, "pre_tokenizer"));
    t->m_decoder = pipeline::makeDecoder(memberOrNull(root, "decoder"), context);
    t->m_postProcessor = pipeline::makePostProcessor(memberOrNull(root, "post_processor"));

    // An added token that normalisation would change cannot be matched in the raw text.
    if (t->m_normalizer && json::has(root, "added_tokens")) {
        // The list is read a second time because AddedToken does not keep the "normalized" flag,
        // and the normalizer did not exist yet in the first pass.
        for (const auto token : elementsOf(json::member(root, "added_tokens"), "added_tokens")) {
            const auto content = std::string(json::text(json::member(token, "content"), "a token"));
            // With a normalizer that lowercases, a flagged "[INST]" would become "[inst]" and is
            // refused, while "<s>" stays the same and passes.
            if (json::flag(token, "normalized", false) &&
                t->m_normalizer->normalize(content) != content) {
                throw unsupported("added token \u201c" + content + "\u201d that is normalised");
            }
        }
    }

    std::optional<core::JSONValue> config;
    if (!configJSON.empty()) {
        config = core::JSONValue::parse(configJSON);
        if (!config || config->kind() != core::JSONValue::Kind::object) {
            throw malformedTokenizer("tokenizer_config.json is not a JSON object");
        }
    }
    // Points into `config`, which therefore has to stay in scope; the helpers copy the strings
    // they return.
    const core::JSONValue *configRoot = config ? &*config : nullptr;
    t->m_bos = configToken(configRoot, "bos_token");
    t->m_eos = configToken(configRoot, "eos_token");
    t->m_unknown = configToken(configRoot, "unk_token");
    t->m_chatTemplate = configTemplate(configRoot);
    if (configRoot != nullptr) {
        if (const auto *clean = (*configRoot)["clean_up_tokenization_spaces"]) {
            // A value that is not a boolean counts as false.
            t->m_cleanUpSpaces = clean->boolValue().value_or(false);
        }
    }
    return t;
}

// Runs one stretch without added tokens through normalizer, pre-tokenizer and model, and appends
// its ids to `out`. `first` tells the pre-tokenizer whether the stretch begins at the start of the
// whole text.
void Tokenizer::encodeText(std::string_view text, bool first,
                           std::vector<std::int32_t> &out) const {
    // Empty stretches are common, for example between two added tokens that touch, and produce no
    // ids.
    if (text.empty()) {
        return;
    }
    std::vector<std::string> pieces;
    try {
        std::string normalized(text);
        if (m_normalizer) {
            normalized = m_normalizer->normalize(std::move(normalized));
        }
        pieces.push_back(std::move(normalized));
        if (m_preTokenizer) {
            pieces = m_preTokenizer->split(std::move(pieces), first);
        }
    } catch (const TokenizerError &error) {
        // Only a time limit gets the longer message; other tokenizer errors go on unchanged.
        if (error.kind() != TokenizerError::Kind::timeLimit) {
            throw;
        }
        // The kind is kept, so callers can still tell a time limit from other failures. The split
        // pattern's message is a fragment without capital or full stop so that it fits here: "The
        // tokenizer of “x” could not split the text: its split pattern takes too long on this
        // text."
        throw TokenizerError(error.kind(),
                             (m_name.empty() ? std::string("The tokenizer")
                                             : "The tokenizer of \u201c" + m_name + "\u201d") +
                                 " could not split the text: " + error.message() + ".");
    }
    for (const auto &piece : pieces) {
        m_model->tokenize(piece, out);
    }
}

std::vector<std::int32_t> Tokenizer::encode(std::string_view text, bool addSpecialTokens) const {
    std::vector<std::int32_t> ids;
    // A guess of about three bytes per token; it sets only the capacity, and the list still grows
    // when needed.
    ids.reserve(text.size() / 3 + 4);
    std::size_t segmentStart = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        // Trying each position from left to right and taking the longest token there makes the
        // earliest match win, and among tokens with the same start the longest.
        const auto match = m_addedTrie->longest(text, at);
        if (!match) {
            // Moving by single bytes can land inside a multi-byte character, but a token in valid
            // UTF-8 never begins with a continuation byte, so it cannot match there.
            ++at;
            continue;
        }
        const AddedToken &token = m_added[static_cast<std::size_t>(match->first)];
        std::size_t segmentEnd = at;
        // The spaces before the token are cut from the stretch, but not past segmentStart, where
        // the previous token ended. For "Hi  <x> you" with both strip options on "<x>", the match
        // is at 4 and segmentEnd goes back to 2, so "Hi" is encoded; `at` becomes 7, then 8 after
        // the space, and "you" is the next stretch.
        if (token.leftStrip) {
            while (segmentEnd > segmentStart && isSpaceByte(text[segmentEnd - 1])) {
                --segmentEnd;
            }
        }
        // The stretch has to be encoded before the token's id is pushed, so that the ids stay in
        // text order. Only a stretch at byte 0 counts as first; text after a leading added token
        // does not.
        encodeText(text.substr(segmentStart, segmentEnd - segmentStart), segmentStart == 0, ids);
        ids.push_back(token.id);
        at += match->second;
        if (token.rightStrip) {
            while (at < text.size() && isSpaceByte(text[at])) {
                ++at;
            }
        }
        segmentStart = at;
    }
    // The rest after the last added token, or the whole text when none was found.
    encodeText(text.substr(segmentStart), segmentStart == 0, ids);
    // This also runs for empty text, so a post-processor can still add its tokens to an empty
    // list.
    if (addSpecialTokens && m_postProcessor) {
        ids = m_postProcessor->process(std::move(ids));
    }
    return ids;
}

// Leaves out the search for added tokens and the post-processor, so text that spells "<s>" is
// split like any other text. It is never treated as the start of a text.
std::vector<std::int32_t> Tokenizer::encodeLiteral(std::string_view text) const {
    std::vector<std::int32_t> ids;
    encodeText(text, false, ids);
    return ids;
}

std::optional<std::int32_t> Tokenizer::tokenToID(std::string_view token) const {
    // Added tokens go before the model's vocabulary here and in idToToken, so an added entry wins
    // when both know the same text or id.
    if (const auto found = m_addedByContent.find(std::string(token));
        found != m_addedByContent.end()) {
        return found->second;
    }
    return m_model->tokenToID(token);
}

std::optional<std::string> Tokenizer::idToToken(std::int32_t id) const {
    if (const auto found = m_addedByID.find(id); found != m_addedByID.end()) {
        return m_added[found->second].content;
    }
    if (const auto *token = m_model->idToToken(id)) {
        return *token;
    }
    return std::nullopt;
}

// Only added tokens can be special; an id known to the model's vocabulary alone gives false.
bool Tokenizer::isSpecial(std::int32_t id) const {
    const auto found = m_addedByID.find(id);
    return found != m_addedByID.end() && m_added[found->second].special;
}

std::string Tokenizer::decode(std::span<const std::int32_t> ids, bool skipSpecialTokens,
                              std::optional<bool> cleanUpSpaces) const {
    std::vector<std::string> tokens;
    tokens.reserve(ids.size());
    for (const auto id : ids) {
        // Special tokens are dropped before the decoder runs, so it sees their neighbours side by
        // side.
        if (skipSpecialTokens && isSpecial(id)) {
            continue;
        }
        // An id that neither the added tokens nor the model knows is skipped without an error.
        if (auto token = idToToken(id)) {
            tokens.push_back(std::move(*token));
        }
    }
    std::string text;
    if (m_decoder) {
        for (const auto &piece : m_decoder->decode(std::move(tokens))) {
            text += piece;
        }
    } else {
        // Without a decoder the tokens are joined with single spaces: "a" and "b" give "a b".
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            text += (i == 0 ? "" : " ") + tokens[i];
        }
    }
    // The repair has to wait until the pieces are joined, because the bytes of one character can
    // be spread over several tokens; repairing each piece alone would destroy such characters.
    text = core::text::repairedUTF8(text);
    // The caller's choice goes before the configured default; StreamingDetokenizer passes false to
    // keep its earlier output valid.
    if (cleanUpSpaces.value_or(m_cleanUpSpaces)) {
        // The pairs are applied one after another, each to the result of the one before. "do n't"
        // becomes "don't", and "it ' s" becomes "it's" through the \" ' \" pair.
        for (const auto &[what, with] :
             std::array<std::pair<std::string_view, std::string_view>, 10>{{{" .", "."},
                                                                            {" ?", "?"},
                                                                            {" !", "!"},
                                                                            {" ,", ","},
                                                                            {" ' ", "'"},
                                                                            {" n't", "n't"},
                                                                            {" 'm", "'m"},
                                                                            {" 's", "'s"},
                                                                            {" 've", "'ve"},
                                                                            {" 're", "'re"}}}) {
            replaceAll(text, what, with);
        }
    }
    return text;
}

} // namespace zorva::local

namespace zorva::local {

std::string Tokenizer::renderChatTemplate(const std::vector<jinja::Value> &messages,
                                          const std::optional<std::vector<jinja::Value>> &tools,
                                          const jinja::Value::Object &extraContext,
                                          const jinja::RenderOptions &options) const {
    if (!m_chatTemplate) {
        throw TokenizerError(TokenizerError::Kind::missingChatTemplate,
                             "The model has no chat template.");
    }
    // A template error is caught inside the lambda, so the call counts as done: a broken template
    // is compiled once, and later calls throw the stored message again. The lambda writes to
    // members in a const method, and call_once makes other threads wait until it has finished.
    std::call_once(m_templateOnce, [&] {
        try {
            m_compiledTemplate.emplace(*m_chatTemplate);
        } catch (const jinja::TemplateError &error) {
            m_templateProblem = error.message();
        }
    });
    if (!m_compiledTemplate) {
        throw TokenizerError(TokenizerError::Kind::templateFailed, m_templateProblem);
    }
    jinja::Value::Object context;
    context.emplace_back("messages", jinja::Value(jinja::Value::List(messages)));
    // Without tools the variable is left out altogether, so a template can test whether it is
    // defined.
    if (tools) {
        context.emplace_back("tools", jinja::Value(jinja::Value::List(*tools)));
    }
    context.emplace_back("add_generation_prompt", true);
    for (const auto &[name, token] :
         {std::pair{"bos_token", &m_bos}, std::pair{"eos_token", &m_eos},
          std::pair{"unk_token", &m_unknown}}) {
        // A token that the configuration does not name stays undefined in the template.
        if (*token) {
            context.emplace_back(name, **token);
        }
    }
    for (const auto &[key, value] : extraContext) {
        // Extra variables override the defaults above.
        std::erase_if(context, [&key = key](const auto &entry) { return entry.first == key; });
        context.emplace_back(key, value);
    }
    try {
        // Unlike a compile error, a failure here is not remembered, so the next call renders again
        // with its own messages.
        return m_compiledTemplate->render(context, options);
    } catch (const jinja::TemplateError &error) {
        throw TokenizerError(TokenizerError::Kind::templateFailed, error.message());
    }
}

// Special tokens are not added by the encoder because the template can write them itself, and a
// post-processor could then put a second start token in front. Those in the rendered text are
// still found as added tokens by encode().
std::vector<std::int32_t>
Tokenizer::applyChatTemplate(const std::vector<jinja::Value> &messages,
                             const std::optional<std::vector<jinja::Value>> &tools,
                             const jinja::Value::Object &extraContext) const {
    return encode(renderChatTemplate(messages, tools, extraContext), false);
}

} // namespace zorva::local
