/*
 * Builds the stages of a tokenizer from the elements of tokenizer.json and implements each stage
 * behind the Normalizer, PreTokenizer, Decoder and PostProcessor interfaces. The json helpers read
 * members and turn a wrong shape into a TokenizerError, so the make functions at the end can read
 * a stage in one expression. Each make function picks a class by the element's "type", calls
 * itself for the stages of a "Sequence", returns a null pointer for JSON null and throws for a
 * type it does not know. On encoding, text is normalized, then cut into pieces, and ids go through
 * the post-processor; on decoding, a list of token texts passes through the decoders. The stages
 * hold only what their constructors set and work through const methods, so one built stage can
 * serve many calls.
 */
#include "ZorvaLocal/Runtime/Text/TokenizerComponents.hpp"

#include "ZorvaCore/Support/RegexBound.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaLocal/Runtime/Text/BPEModel.hpp"
#include "ZorvaLocal/Runtime/Text/ByteLevel.hpp"
#include "ZorvaLocal/Runtime/Text/TokenizerError.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace zorva::local::pipeline {

namespace json {

namespace {
// Expects a clause without a full stop: with "the key "type" is missing" the message reads "The
// tokenizer file is malformed: the key "type" is missing." The error is returned, and the caller
// throws it.
TokenizerError malformedComponent(std::string_view what) {
    return {TokenizerError::Kind::malformed,
            "The tokenizer file is malformed: " + std::string(what) + "."};
}
} // namespace

// The view points into the parsed document, so it is valid only while the parser that owns the
// document lives and has not parsed again. Callers that keep the text copy it into a std::string.
std::string_view text(simdjson::dom::element e, std::string_view what) {
    std::string_view out;
    if (e.get_string().get(out) != simdjson::SUCCESS) {
        throw malformedComponent(std::string(what) + " is not a text");
    }
    return out;
}

// A key whose value is null counts as present, which is why optionalText and flag test for null
// separately. An element that is not an object has no keys and gives false.
bool has(simdjson::dom::element object, std::string_view key) {
    simdjson::dom::element value;
    return object.is_object() && object[key].get(value) == simdjson::SUCCESS;
}

// Lets a caller treat an absent key like an explicit null, which the make functions accept as "no
// such stage". It does not throw.
simdjson::dom::element memberOrNull(simdjson::dom::element object, std::string_view key) {
    static const simdjson::padded_string nullText(std::string_view("null"));
    // A simdjson element refers to memory owned by its parser, so the parser must be static as
    // well: with a local parser the returned null would dangle after the call. The statics are
    // initialised once, in the order written, since the last one needs the other two.
    static simdjson::dom::parser parser;
    static const simdjson::dom::element null = parser.parse(nullText).value();
    simdjson::dom::element value;
    if (object.is_object() && object[key].get(value) == simdjson::SUCCESS) {
        return value;
    }
    return null;
}

// The strict counterpart of memberOrNull: absence is an error that names the key. A null value is
// still returned, and it fails later if a text, number or list is asked of it.
simdjson::dom::element member(simdjson::dom::element object, std::string_view key) {
    simdjson::dom::element value;
    if (!object.is_object() || object[key].get(value) != simdjson::SUCCESS) {
        throw malformedComponent("the key \"" + std::string(key) + "\" is missing");
    }
    return value;
}

// Absent and null both give nullopt, while a value of another type, such as a number, throws.
std::optional<std::string_view> optionalText(simdjson::dom::element object, std::string_view key) {
    if (!has(object, key) || member(object, key).is_null()) {
        return std::nullopt;
    }
    return text(member(object, key), key);
}

// Only an absent or null key takes the fallback. A value such as the text "true" is refused
// instead of being converted or replaced by the fallback, so a badly written option cannot quietly
// change the tokenization.
bool flag(simdjson::dom::element object, std::string_view key, bool fallback) {
    if (!has(object, key) || member(object, key).is_null()) {
        return fallback;
    }
    bool out = false;
    if (member(object, key).get_bool().get(out) != simdjson::SUCCESS) {
        throw malformedComponent("\"" + std::string(key) + "\" is not true or false");
    }
    return out;
}

// Accepts JSON integers that fit 64 signed bits; 1.5 is refused, as is a number beyond that range.
// Narrower limits are left to the caller.
std::int64_t integer(simdjson::dom::element e, std::string_view what) {
    std::int64_t out = 0;
    if (e.get_int64().get(out) != simdjson::SUCCESS) {
        throw malformedComponent(std::string(what) + " is not an integer");
    }
    return out;
}

} // namespace json

namespace {

// Kept apart from the malformed kind: the file may be well formed and still ask for a stage that
// is not implemented here. Ignoring such a stage would produce different token ids without any
// sign of it.
TokenizerError unsupported(std::string_view stage, std::string_view type) {
    return {TokenizerError::Kind::unsupported, "The tokenizer's " + std::string(stage) + " \u201c" +
                                                   std::string(type) + "\u201d is not supported."};
}

std::string_view typeOf(simdjson::dom::element e) {
    return json::text(json::member(e, "type"), "a stage type");
}

std::vector<simdjson::dom::element> elements(simdjson::dom::element e, std::string_view key) {
    simdjson::dom::array array;
    if (json::member(e, key).get_array().get(array) != simdjson::SUCCESS) {
        throw TokenizerError(TokenizerError::Kind::malformed,
                             "The tokenizer file is malformed: \"" + std::string(key) +
                                 "\" is not a list.");
    }
    // Copies light handles, not the JSON beneath them, so the document must outlive the vector.
    return {array.begin(), array.end()};
}

// {"String": "..."} or {"Regex": "..."}.
std::shared_ptr<const SplitPattern> pattern(simdjson::dom::element e) {
    // A text is matched literally, and it wins if both keys are present.
    if (json::has(e, "String")) {
        return SplitPattern::literal(
            std::string(json::text(json::member(e, "String"), "a pattern")));
    }
    if (json::has(e, "Regex")) {
        return SplitPattern::regex(json::text(json::member(e, "Regex"), "a pattern"));
    }
    throw TokenizerError(TokenizerError::Kind::malformed,
                         "The tokenizer file is malformed: a pattern is neither a text nor a "
                         "regular expression.");
}

// Copies the text between matches and puts `with` in place of each match. This relies on matches
// that come in ascending order and do not overlap, since `start - previous` would otherwise wrap
// around. For "a b" with " " replaced by "_", the match is 1 to 2: "a" and "_" are appended,
// `previous` becomes 2, and the last append adds "b".
std::string replaceAll(std::string_view text, const SplitPattern &what, std::string_view with,
                       const core::RegexBound &bound) {
    std::string out;
    std::size_t previous = 0;
    for (const auto &[start, end] : what.matches(text, bound)) {
        out.append(text.substr(previous, start - previous));
        out.append(with);
        previous = end;
    }
    out.append(text.substr(previous));
    return out;
}

// Normalizers.

class UnicodeNormalizer final : public Normalizer {
public:
    explicit UnicodeNormalizer(std::string_view form) {
        UErrorCode status = U_ZERO_ERROR;
        if (form == "NFC") {
            m_normalizer = icu::Normalizer2::getNFCInstance(status);
        } else if (form == "NFD") {
            m_normalizer = icu::Normalizer2::getNFDInstance(status);
        } else if (form == "NFKC") {
            m_normalizer = icu::Normalizer2::getNFKCInstance(status);
        } else {
            // The last branch stands for NFKD without checking, because makeNormalizer passes only
            // the four names. A new form needs a branch here as well as a name there.
            m_normalizer = icu::Normalizer2::getNFKDInstance(status);
        }
        if (U_FAILURE(status)) {
            throw unsupported("normalizer", form);
        }
    }
    std::string normalize(std::string text, const core::RegexBound &) const override {
        UErrorCode status = U_ZERO_ERROR;
        const auto source = icu::UnicodeString::fromUTF8(text);
        // Text already in the wanted form is returned with its original bytes, which saves
        // building a second string.
        if (m_normalizer->isNormalized(source, status) && U_SUCCESS(status)) {
            return text;
        }
        // ICU functions do nothing when they are handed a failed status, so a failure of the check
        // above must be cleared before normalizing.
        status = U_ZERO_ERROR;
        const icu::UnicodeString result = m_normalizer->normalize(source, status);
        std::string out;
        result.toUTF8String(out);
        // A failure in ICU leaves the text as it came instead of failing the whole encoding.
        return U_SUCCESS(status) ? out : text;
    }

private:
    // Borrowed: ICU owns these shared instances, and they must not be deleted.
    const icu::Normalizer2 *m_normalizer = nullptr;
};

class ReplaceNormalizer final : public Normalizer {
public:
    ReplaceNormalizer(std::shared_ptr<const SplitPattern> what, std::string with)
        : m_what(std::move(what))
        , m_with(std::move(with)) {}
    std::string normalize(std::string text, const core::RegexBound &bound) const override {
        return replaceAll(text, *m_what, m_with, bound);
    }

private:
    std::shared_ptr<const SplitPattern> m_what;
    std::string m_with;
};

class PrependNormalizer final : public Normalizer {
public:
    explicit PrependNormalizer(std::string prefix)
        : m_prefix(std::move(prefix)) {}
    std::string normalize(std::string text, const core::RegexBound &) const override {
        // Empty text stays empty; otherwise encoding nothing would yield a token for the prefix.
        return text.empty() ? text : m_prefix + text;
    }

private:
    std::string m_prefix;
};

class SequenceNormalizer final : public Normalizer {
public:
    explicit SequenceNormalizer(std::vector<std::shared_ptr<const Normalizer>> stages)
        : m_stages(std::move(stages)) {}
    // Each stage gets the output of the one before, so the order of the list matters. All stages
    // share one bound, so the limit covers the chain as a whole and not each stage anew.
    std::string normalize(std::string text, const core::RegexBound &bound) const override {
        for (const auto &stage : m_stages) {
            text = stage->normalize(std::move(text), bound);
        }
        return text;
    }

private:
    std::vector<std::shared_ptr<const Normalizer>> m_stages;
};

// Pre-tokenizers.

class SplitPreTokenizer final : public PreTokenizer {
public:
    SplitPreTokenizer(std::shared_ptr<const SplitPattern> pattern, SplitBehavior behavior,
                      bool invert)
        : m_pattern(std::move(pattern))
        , m_behavior(behavior)
        , m_invert(invert) {}
    std::vector<std::string> split(std::vector<std::string> pieces, bool,
                                   const core::RegexBound &bound) const override {
        return splitPieces(pieces, *m_pattern, m_behavior, m_invert, bound);
    }

private:
    std::shared_ptr<const SplitPattern> m_pattern;
    SplitBehavior m_behavior;
    bool m_invert;
};

// The first alternative that matches wins. A word, number or run of symbols may take one space
// before it, and `\s+(?!\S)` stops a run of white space one short of the next word so that this
// space stays with the word. "a  b" with two spaces gives "a", " ", " b", and "don't" gives "don",
// "'t".
constexpr std::string_view gpt2Pattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

class ByteLevelPreTokenizer final : public PreTokenizer {
public:
    ByteLevelPreTokenizer(bool addPrefixSpace, bool useRegex)
        : m_addPrefixSpace(addPrefixSpace) {
        if (useRegex) {
            m_pattern = SplitPattern::regex(gpt2Pattern);
        }
    }
    std::vector<std::string> split(std::vector<std::string> pieces, bool,
                                   const core::RegexBound &bound) const override {
        // The order of the three steps matters: the space is added first so that the pattern can
        // join it to the word, and the byte encoding comes last because the pattern's letter and
        // space classes must see the real text.
        if (m_addPrefixSpace) {
            for (auto &piece : pieces) {
                if (!piece.starts_with(' ')) {
                    piece.insert(0, " ");
                }
            }
        }
        // Null when use_regex is false; the pieces are then encoded uncut.
        if (m_pattern) {
            pieces = splitPieces(pieces, *m_pattern, SplitBehavior::isolated, false, bound);
        }
        for (auto &piece : pieces) {
            piece = bytelevel::encode(piece);
        }
        return pieces;
    }

private:
    bool m_addPrefixSpace;
    std::shared_ptr<const SplitPattern> m_pattern;
};

enum class PrependScheme { always, first, never };

// "prepend_scheme" decides when it is there, and an unknown value throws. Without it
// "add_prefix_space" chooses between always and never, and with neither key the answer is always.
// The pre-tokenizer and the decoder both use this function, so they agree on whether a marker was
// added.
PrependScheme prependScheme(simdjson::dom::element e) {
    if (const auto scheme = json::optionalText(e, "prepend_scheme")) {
        if (*scheme == "always") {
            return PrependScheme::always;
        }
        if (*scheme == "first") {
            return PrependScheme::first;
        }
        if (*scheme == "never") {
            return PrependScheme::never;
        }
        throw unsupported("Metaspace prepend scheme", *scheme);
    }
    return json::flag(e, "add_prefix_space", true) ? PrependScheme::always : PrependScheme::never;
}

class MetaspacePreTokenizer final : public PreTokenizer {
public:
    MetaspacePreTokenizer(std::string replacement, PrependScheme scheme, bool split)
        : m_replacement(std::move(replacement))
        , m_scheme(scheme)
        , m_split(split)
        , m_pattern(SplitPattern::literal(m_replacement))
        , m_space(SplitPattern::literal(" ")) {}
    std::vector<std::string> split(std::vector<std::string> pieces, bool first,
                                   const core::RegexBound &bound) const override {
        for (auto &piece : pieces) {
            // Spaces are replaced before the test below, so a text that starts with a space
            // already starts with the marker and gets no second one. With "_" as the marker, both
            // "hi there" and " hi there" become "_hi_there".
            piece = replaceAll(piece, *m_space, m_replacement, bound);
            const bool prepend =
                m_scheme == PrependScheme::always || (m_scheme == PrependScheme::first && first);
            if (prepend && !piece.starts_with(m_replacement)) {
                piece.insert(0, m_replacement);
            }
            // Under the `first` scheme only the first piece, and only of a call made with `first`
            // set, gets the marker.
            first = false;
        }
        if (m_split) {
            pieces = splitPieces(pieces, *m_pattern, SplitBehavior::mergedWithNext, false, bound);
        }
        return pieces;
    }

private:
    // Must stay declared before m_pattern: members are initialised in declaration order, and
    // m_pattern is built from this one.
    std::string m_replacement;
    PrependScheme m_scheme;
    bool m_split;
    std::shared_ptr<const SplitPattern> m_pattern;
    std::shared_ptr<const SplitPattern> m_space;
};

class SequencePreTokenizer final : public PreTokenizer {
public:
    explicit SequencePreTokenizer(std::vector<std::shared_ptr<const PreTokenizer>> stages)
        : m_stages(std::move(stages)) {}
    // `first` goes unchanged to every stage, since it describes where the pieces stand in the text
    // and not which stage is running.
    std::vector<std::string> split(std::vector<std::string> pieces, bool first,
                                   const core::RegexBound &bound) const override {
        for (const auto &stage : m_stages) {
            pieces = stage->split(std::move(pieces), first, bound);
        }
        return pieces;
    }

private:
    std::vector<std::shared_ptr<const PreTokenizer>> m_stages;
};

// Decoders.

class ByteLevelDecoder final : public Decoder {
public:
    explicit ByteLevelDecoder(std::set<std::string, std::less<>> added)
        : m_added(std::move(added)) {}
    // Bytes of neighbouring ordinary tokens are joined before they are given out, because one
    // UTF-8 character may be spread over several tokens. An added token holds plain text, so it
    // skips the byte decoding and ends the run. Two ordinary tokens followed by an added one give
    // two entries: the joined bytes, then the added token.
    std::vector<std::string> decode(std::vector<std::string> tokens) const override {
        std::vector<std::string> out;
        std::string run;
        for (auto &token : tokens) {
            if (m_added.contains(token)) {
                if (!run.empty()) {
                    out.push_back(std::move(run));
                    // A moved-from string has an unspecified value, so it is cleared before the
                    // next run starts.
                    run.clear();
                }
                out.push_back(std::move(token));
                continue;
            }
            const auto bytes = bytelevel::decode(token);
            // A token that cannot be mapped back to bytes is kept as its own text, not dropped.
            run += bytes ? *bytes : token;
        }
        if (!run.empty()) {
            out.push_back(std::move(run));
        }
        return out;
    }

private:
    std::set<std::string, std::less<>> m_added;
};

class ReplaceDecoder final : public Decoder {
public:
    ReplaceDecoder(std::shared_ptr<const SplitPattern> what, std::string with)
        : m_what(std::move(what))
        , m_with(std::move(with)) {}
    std::vector<std::string> decode(std::vector<std::string> tokens) const override {
        for (auto &token : tokens) {
            // Each decoded token has a bound of its own, as an encoded text has.
            const core::RegexBound bound(core::RegexBound::Clock::now() +
                                         splitTimeLimit(token.size()));
            token = replaceAll(token, *m_what, m_with, bound);
        }
        return tokens;
    }

private:
    std::shared_ptr<const SplitPattern> m_what;
    std::string m_with;
};

// Reads the form <0xNN> with exactly two upper-case hexadecimal digits. For "<0xE2>" the digits
// give 14, then 14 * 16 + 2 = 226. Anything else, including lower-case digits, is an ordinary
// token.
std::optional<unsigned char> byteToken(std::string_view token) {
    if (token.size() != 6 || !token.starts_with("<0x") || token.back() != '>') {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : token.substr(3, 2)) {
        value <<= 4;
        if (c >= '0' && c <= '9') {
            value |= static_cast<unsigned>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            value |= static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
    }
    return static_cast<unsigned char>(value);
}

class ByteFallbackDecoder final : public Decoder {
public:
    std::vector<std::string> decode(std::vector<std::string> tokens) const override {
        std::vector<std::string> out;
        std::string bytes;
        // Bytes are collected until an ordinary token or the end arrives, because a single byte
        // need not be a whole character: <0xC3> and <0xA9> only make "é" together. The flush must
        // come before the ordinary token is added, or the order of the text would change.
        const auto flush = [&] {
            if (bytes.empty()) {
                return;
            }
            out.push_back(core::text::repairedUTF8(bytes));
            bytes.clear();
        };
        for (auto &token : tokens) {
            if (const auto byte = byteToken(token)) {
                bytes += static_cast<char>(*byte);
            } else {
                flush();
                out.push_back(std::move(token));
            }
        }
        flush();
        return out;
    }
};

class FuseDecoder final : public Decoder {
public:
    // Gives exactly one token, an empty one for an empty list. Later stages that work on each
    // token, such as StripDecoder, then see the whole text as one token.
    std::vector<std::string> decode(std::vector<std::string> tokens) const override {
        std::string joined;
        for (const auto &token : tokens) {
            joined += token;
        }
        return {joined};
    }
};

class StripDecoder final : public Decoder {
public:
    StripDecoder(std::string content, std::size_t start, std::size_t stop)
        : m_content(std::move(content))
        , m_start(start)
        , m_stop(stop) {}
    // Removes at most m_start copies of the content from the front and m_stop from the end of each
    // token, and stops early when no copy is left. With " " and a start of 1, "  a" becomes " a".
    // Placed after a Fuse stage, it touches only the ends of the whole text.
    std::vector<std::string> decode(std::vector<std::string> tokens) const override {
        for (auto &token : tokens) {
            for (std::size_t i = 0; i < m_start && token.starts_with(m_content); ++i) {
                token.erase(0, m_content.size());
            }
            for (std::size_t i = 0; i < m_stop && token.ends_with(m_content); ++i) {
                token.erase(token.size() - m_content.size());
            }
        }
        return tokens;
    }

private:
    std::string m_content;
    std::size_t m_start;
    std::size_t m_stop;
};

class MetaspaceDecoder final : public Decoder {
public:
    MetaspaceDecoder(std::string replacement, PrependScheme scheme)
        : m_replacement(SplitPattern::literal(std::move(replacement)))
        , m_scheme(scheme) {}
    std::vector<std::string> decode(std::vector<std::string> tokens) const override {
        // A literal replacement takes no time bound.
        const core::RegexBound unbounded(core::RegexBound::Clock::time_point::max());
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            tokens[i] = replaceAll(tokens[i], *m_replacement, " ", unbounded);
            // Undoes the marker that encoding put in front: only the first token loses a space,
            // and only one. With "_" as the marker, "_Hello" and "_world" become "Hello" and "
            // world". Under `never` nothing was added, so a leading space belongs to the text.
            if (i == 0 && m_scheme != PrependScheme::never && tokens[i].starts_with(' ')) {
                tokens[i].erase(0, 1);
            }
        }
        return tokens;
    }

private:
    std::shared_ptr<const SplitPattern> m_replacement;
    PrependScheme m_scheme;
};

class SequenceDecoder final : public Decoder {
public:
    explicit SequenceDecoder(std::vector<std::shared_ptr<const Decoder>> stages)
        : m_stages(std::move(stages)) {}
    std::vector<std::string> decode(std::vector<std::string> tokens) const override {
        for (const auto &stage : m_stages) {
            tokens = stage->decode(std::move(tokens));
        }
        return tokens;
    }

private:
    std::vector<std::shared_ptr<const Decoder>> m_stages;
};

// Post-processors.

class TemplatePostProcessor final : public PostProcessor {
public:
    // A piece is either ids of special tokens or the sequence itself (empty optional).
    explicit TemplatePostProcessor(std::vector<std::optional<std::vector<std::int32_t>>> pieces)
        : m_pieces(std::move(pieces)) {}
    // Writes the pieces in order, with the ids in place of each empty optional. Pieces [1], empty,
    // [2] turn the ids 5, 6 into 1, 5, 6, 2. The 4 extra places are only a reservation, and the
    // vector grows if the template needs more.
    std::vector<std::int32_t> process(std::vector<std::int32_t> ids) const override {
        std::vector<std::int32_t> out;
        out.reserve(ids.size() + 4);
        for (const auto &piece : m_pieces) {
            if (piece) {
                out.insert(out.end(), piece->begin(), piece->end());
            } else {
                out.insert(out.end(), ids.begin(), ids.end());
            }
        }
        return out;
    }

private:
    std::vector<std::optional<std::vector<std::int32_t>>> m_pieces;
};

class IdentityPostProcessor final : public PostProcessor {
public:
    std::vector<std::int32_t> process(std::vector<std::int32_t> ids) const override { return ids; }
};

class SequencePostProcessor final : public PostProcessor {
public:
    explicit SequencePostProcessor(std::vector<std::shared_ptr<const PostProcessor>> stages)
        : m_stages(std::move(stages)) {}
    std::vector<std::int32_t> process(std::vector<std::int32_t> ids) const override {
        for (const auto &stage : m_stages) {
            ids = stage->process(std::move(ids));
        }
        return ids;
    }

private:
    std::vector<std::shared_ptr<const PostProcessor>> m_stages;
};

// Names are matched exactly, case included; an unknown one throws, since another behaviour would
// cut the text differently.
SplitBehavior behavior(std::string_view name) {
    if (name == "Removed") {
        return SplitBehavior::removed;
    }
    if (name == "Isolated") {
        return SplitBehavior::isolated;
    }
    if (name == "MergedWithPrevious") {
        return SplitBehavior::mergedWithPrevious;
    }
    if (name == "MergedWithNext") {
        return SplitBehavior::mergedWithNext;
    }
    if (name == "Contiguous") {
        return SplitBehavior::contiguous;
    }
    throw unsupported("split behaviour", name);
}

// The upper limit also bounds the loops of StripDecoder, which run up to this many times for each
// token. 0 and 1000000 are both accepted.
std::size_t count(simdjson::dom::element e, std::string_view key) {
    const auto value = json::integer(json::member(e, key), key);
    if (value < 0 || value > 1'000'000) {
        throw TokenizerError(TokenizerError::Kind::malformed,
                             "The tokenizer file is malformed: \"" + std::string(key) +
                                 "\" is out of range.");
    }
    return static_cast<std::size_t>(value);
}

} // namespace

std::shared_ptr<const Normalizer> makeNormalizer(simdjson::dom::element e) {
    if (e.is_null()) {
        return nullptr;
    }
    const auto type = typeOf(e);
    if (type == "NFC" || type == "NFD" || type == "NFKC" || type == "NFKD") {
        return std::make_shared<UnicodeNormalizer>(type);
    }
    if (type == "Replace") {
        return std::make_shared<ReplaceNormalizer>(
            pattern(json::member(e, "pattern")),
            std::string(json::text(json::member(e, "content"), "a replacement")));
    }
    if (type == "Prepend") {
        return std::make_shared<PrependNormalizer>(
            std::string(json::text(json::member(e, "prepend"), "a prefix")));
    }
    if (type == "Sequence") {
        std::vector<std::shared_ptr<const Normalizer>> stages;
        for (const auto stage : elements(e, "normalizers")) {
            // A null stage is left out, because SequenceNormalizer calls its stages without
            // checking for null. The other three make functions follow the same rule.
            if (auto made = makeNormalizer(stage)) {
                stages.push_back(std::move(made));
            }
        }
        return std::make_shared<SequenceNormalizer>(std::move(stages));
    }
    throw unsupported("normalizer", type);
}

std::shared_ptr<const PreTokenizer> makePreTokenizer(simdjson::dom::element e) {
    if (e.is_null()) {
        return nullptr;
    }
    const auto type = typeOf(e);
    if (type == "Split") {
        return std::make_shared<SplitPreTokenizer>(
            pattern(json::member(e, "pattern")),
            behavior(json::text(json::member(e, "behavior"), "a split behaviour")),
            json::flag(e, "invert", false));
    }
    if (type == "ByteLevel") {
        return std::make_shared<ByteLevelPreTokenizer>(json::flag(e, "add_prefix_space", true),
                                                       json::flag(e, "use_regex", true));
    }
    if (type == "Metaspace") {
        return std::make_shared<MetaspacePreTokenizer>(
            std::string(json::text(json::member(e, "replacement"), "a replacement")),
            prependScheme(e), json::flag(e, "split", true));
    }
    if (type == "Sequence") {
        std::vector<std::shared_ptr<const PreTokenizer>> stages;
        for (const auto stage : elements(e, "pretokenizers")) {
            if (auto made = makePreTokenizer(stage)) {
                stages.push_back(std::move(made));
            }
        }
        return std::make_shared<SequencePreTokenizer>(std::move(stages));
    }
    throw unsupported("pre-tokenizer", type);
}

std::shared_ptr<const Decoder> makeDecoder(simdjson::dom::element e, const BuildContext &context) {
    if (e.is_null()) {
        return nullptr;
    }
    const auto type = typeOf(e);
    if (type == "ByteLevel") {
        // The set is copied into the decoder, which therefore does not depend on the lifetime of
        // `context`.
        return std::make_shared<ByteLevelDecoder>(context.addedTokens);
    }
    if (type == "Replace") {
        const auto what = json::member(e, "pattern");
        // Only literal patterns are accepted when decoding, although `pattern` itself could build
        // a regular expression.
        if (!json::has(what, "String")) {
            throw unsupported("decoder", "Replace with a regular expression");
        }
        return std::make_shared<ReplaceDecoder>(
            pattern(what), std::string(json::text(json::member(e, "content"), "a replacement")));
    }
    if (type == "ByteFallback") {
        return std::make_shared<ByteFallbackDecoder>();
    }
    if (type == "Fuse") {
        return std::make_shared<FuseDecoder>();
    }
    if (type == "Strip") {
        return std::make_shared<StripDecoder>(
            std::string(json::text(json::member(e, "content"), "a strip text")), count(e, "start"),
            count(e, "stop"));
    }
    if (type == "Metaspace") {
        return std::make_shared<MetaspaceDecoder>(
            std::string(json::text(json::member(e, "replacement"), "a replacement")),
            prependScheme(e));
    }
    if (type == "Sequence") {
        std::vector<std::shared_ptr<const Decoder>> stages;
        for (const auto stage : elements(e, "decoders")) {
            if (auto made = makeDecoder(stage, context)) {
                stages.push_back(std::move(made));
            }
        }
        return std::make_shared<SequenceDecoder>(std::move(stages));
    }
    throw unsupported("decoder", type);
}

std::shared_ptr<const PostProcessor> makePostProcessor(simdjson::dom::element e) {
    if (e.is_null()) {
        return nullptr;
    }
    const auto type = typeOf(e);
    if (type == "ByteLevel") {
        // This interface carries nothing but ids, and a ByteLevel post-processor leaves them as
        // they are.
        return std::make_shared<IdentityPostProcessor>();
    }
    if (type == "TemplateProcessing") {
        // Required even when the template names no special token; a missing table is reported as
        // malformed.
        const auto specials = json::member(e, "special_tokens");
        std::vector<std::optional<std::vector<std::int32_t>>> pieces;
        for (const auto item : elements(e, "single")) {
            if (json::has(item, "Sequence")) {
                const auto which = json::text(json::member(json::member(item, "Sequence"), "id"),
                                              "a sequence name");
                // Only the template for a single text is read, so "A" is the one sequence there is
                // to insert.
                if (which != "A") {
                    throw unsupported("post-processor",
                                      "TemplateProcessing over a second sequence");
                }
                // Adds an empty optional, the mark for the sequence itself. A special token with
                // an empty "ids" list is different: it holds an empty vector and inserts nothing.
                pieces.emplace_back();
                continue;
            }
            const auto name = json::text(json::member(json::member(item, "SpecialToken"), "id"),
                                         "a special token");
            const auto special = json::member(specials, name);
            std::vector<std::int32_t> ids;
            for (const auto id : elements(special, "ids")) {
                const auto value = json::integer(id, "a special token id");
                // Checked while the value still has 64 bits, before the cast below narrows it;
                // after the cast, a number that is too large could pass for another token's id.
                if (value < 0 || value > BPEModel::maxID) {
                    throw TokenizerError(TokenizerError::Kind::malformed,
                                         "The tokenizer file is malformed: a special token id is "
                                         "out of range.");
                }
                ids.push_back(static_cast<std::int32_t>(value));
            }
            pieces.emplace_back(std::move(ids));
        }
        return std::make_shared<TemplatePostProcessor>(std::move(pieces));
    }
    if (type == "Sequence") {
        std::vector<std::shared_ptr<const PostProcessor>> stages;
        for (const auto stage : elements(e, "processors")) {
            if (auto made = makePostProcessor(stage)) {
                stages.push_back(std::move(made));
            }
        }
        return std::make_shared<SequencePostProcessor>(std::move(stages));
    }
    throw unsupported("post-processor", type);
}

} // namespace zorva::local::pipeline
