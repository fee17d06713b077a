/*
 * Checks that a Tokenizer gives the right ids and text, refuses what it cannot handle with a
 * TokenizerError, and keeps to bounds on time and memory. The RealTokenizer tests run once per
 * model name and share tokenizers through loadOnce; three of them take their texts from the golden
 * file. The other tests build a small tokenizer.json, largely through tinyTokenizer, so that one
 * stage can vary while the ids stay easy to trace by hand.
 */
#include "RealTokenizers.hpp"
#include "TempFolder.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaLocal/Runtime/Text/StreamingDetokenizer.hpp"
#include "ZorvaLocal/Runtime/Text/Tokenizer.hpp"
#include "ZorvaLocal/Runtime/Text/TokenizerError.hpp"
#include "ZorvaLocal/Runtime/Text/TokenizerPipeline.hpp"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's count of the bytes allocated now.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace zorva::local {
namespace {
namespace tokenizerTests {

using core::JSONValue;

// A file that cannot be opened leaves the buffer empty, which is no JSON either, so the one check
// on the parse result covers a missing file as well as a damaged one.
JSONValue readGolden() {
    std::ifstream in(testing::fixture("tokenizer-golden.json"), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    auto parsed = JSONValue::parse(buffer.str());
    if (!parsed) {
        throw std::runtime_error("tokenizer-golden.json is missing or unreadable");
    }
    return *parsed;
}

std::vector<std::int32_t> ids(const JSONValue &list) {
    std::vector<std::int32_t> out;
    for (const auto &id : *list.arrayValue()) {
        out.push_back(static_cast<std::int32_t>(*id.intValue()));
    }
    return out;
}

// Each real tokenizer is loaded once for all the tests that use it.
std::shared_ptr<const Tokenizer> loadOnce(const std::filesystem::path &folder) {
    static std::map<std::filesystem::path, std::shared_ptr<const Tokenizer>> loaded;
    // A new folder first gets an empty pointer. If load throws, the pointer stays empty and the
    // next test tries again. The map has no lock, so call this from the test's own thread, before
    // starting others.
    auto &slot = loaded[folder];
    if (!slot) {
        slot = Tokenizer::load(folder);
    }
    return slot;
}

class RealTokenizer : public ::testing::TestWithParam<const char *> {};

// Entry i of the golden texts belongs to entry i of four lists kept per tokenizer: ids with and
// without special tokens, and the decoded text with those tokens shown or skipped. The lists must
// stay in step.
TEST_P(RealTokenizer, MatchesTheReferenceLibrary) {
    ZORVA_REQUIRE_REAL_TOKENIZER(folder, std::string(GetParam()));
    const auto tokenizer = loadOnce(*folder);
    const JSONValue golden = readGolden();
    const auto &texts = *golden["texts"]->arrayValue();
    const JSONValue &expected = *(*golden["tokenizers"])[GetParam()];
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string &text = *texts[i].stringValue();
        SCOPED_TRACE(text);
        const auto index = static_cast<std::int64_t>(i);
        // Decoding starts from these golden ids and not from the result of encode, so a wrong
        // encoding does not also show up as a wrong decoding.
        const auto withSpecial = ids(*(*expected["withSpecial"])[index]);
        EXPECT_EQ(tokenizer->encode(text, true), withSpecial);
        EXPECT_EQ(tokenizer->encode(text, false), ids(*(*expected["plain"])[index]));
        EXPECT_EQ(tokenizer->decode(withSpecial, false),
                  *(*expected["decoded"])[index]->stringValue());
        EXPECT_EQ(tokenizer->decode(withSpecial, true),
                  *(*expected["decodedSkipping"])[index]->stringValue());
    }
}

// Feeds the ids one at a time. A character may span tokens: é is the bytes C3 A9, and if they
// arrive as two tokens, the first append must hold C3 back instead of returning half a character.
TEST_P(RealTokenizer, StreamsWholeCharactersOnly) {
    ZORVA_REQUIRE_REAL_TOKENIZER(folder, std::string(GetParam()));
    const auto tokenizer = loadOnce(*folder);
    const JSONValue golden = readGolden();
    for (const auto &text : *golden["texts"]->arrayValue()) {
        const auto tokens = tokenizer->encode(*text.stringValue(), false);
        StreamingDetokenizer stream(tokenizer);
        std::string streamed;
        for (const auto id : tokens) {
            const std::string piece = stream.append(id);
            EXPECT_TRUE(core::text::isValidUTF8(piece));
            EXPECT_EQ(piece.find("\uFFFD"), std::string::npos) << *text.stringValue();
            streamed += piece;
        }
        // Must follow the last append: it hands over what the stream still held back.
        streamed += stream.finish();
        EXPECT_EQ(streamed, tokenizer->decode(tokens, false, false)) << *text.stringValue();
    }
}

TEST_P(RealTokenizer, EncodesAlikeOnManyThreadsAtOnce) {
    ZORVA_REQUIRE_REAL_TOKENIZER(folder, std::string(GetParam()));
    const auto tokenizer = loadOnce(*folder);
    const JSONValue golden = readGolden();
    std::vector<std::string> texts;
    for (const auto &text : *golden["texts"]->arrayValue()) {
        texts.push_back(*text.stringValue());
    }
    // The expected ids are made on this thread before the others start, so a later difference
    // points to state shared between calls of encode.
    std::vector<std::vector<std::int32_t>> expected;
    for (const auto &text : texts) {
        expected.push_back(tokenizer->encode(text));
    }
    std::atomic<int> mismatches = 0;
    {
        // Each jthread joins in its destructor, so leaving this block waits for the threads. Only
        // then is the count final, and texts and expected outlive their use by reference.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < 5; ++round) {
                    for (std::size_t i = 0; i < texts.size(); ++i) {
                        // Thread t starts t places further on, so that different texts are encoded
                        // side by side: with 10 texts, thread 3 goes from 3 to 9, then 0 to 2.
                        const std::size_t at = (i + static_cast<std::size_t>(t)) % texts.size();
                        if (tokenizer->encode(texts[at]) != expected[at]) {
                            ++mismatches;
                        }
                    }
                }
            });
        }
    }
    EXPECT_EQ(mismatches.load(), 0);
}

// The end token must survive the way from text to id and back. A negative id and 1073741824 must
// give no token, so lookups have to check the range at both ends.
TEST_P(RealTokenizer, KnowsItsSpecialTokens) {
    ZORVA_REQUIRE_REAL_TOKENIZER(folder, std::string(GetParam()));
    const auto tokenizer = loadOnce(*folder);
    ASSERT_TRUE(tokenizer->eosToken().has_value());
    const auto eos = tokenizer->tokenToID(*tokenizer->eosToken());
    ASSERT_TRUE(eos.has_value());
    EXPECT_TRUE(tokenizer->isSpecial(*eos));
    EXPECT_EQ(tokenizer->idToToken(*eos), tokenizer->eosToken());
    EXPECT_FALSE(tokenizer->idToToken(-1).has_value());
    EXPECT_FALSE(tokenizer->idToToken(1 << 30).has_value());
}

INSTANTIATE_TEST_SUITE_P(Families, RealTokenizer,
                         ::testing::Values("qwen3", "llama3", "gemma3", "llama2"));

// A small byte-level tokenizer around which the refusal cases vary one stage.
std::string tinyTokenizer(std::string_view normalizer, std::string_view preTokenizer,
                          std::string_view decoder, std::string_view model,
                          std::string_view postProcessor = "null") {
    // The arguments go into the JSON as they are, so each must be complete JSON text, with the
    // word null for an absent stage. The added token takes id 5, the first one free after
    // goodModel's 0 to 4.
    return "{\"added_tokens\": [{\"id\": 5, \"content\": \"<|end|>\", \"special\": true}],"
           "\"normalizer\": " +
           std::string(normalizer) + ", \"pre_tokenizer\": " + std::string(preTokenizer) +
           ", \"decoder\": " + std::string(decoder) +
           ", \"post_processor\": " + std::string(postProcessor) +
           ", \"model\": " + std::string(model) + "}";
}

// One merge is written as a string and the other as a pair, since both spellings must load. Their
// order is their rank, and the second builds on the result of the first.
constexpr std::string_view goodModel =
    R"({"type": "BPE", "vocab": {"a": 0, "b": 1, "ab": 2, "c": 3, "abc": 4}, "merges": ["a b", ["ab", "c"]]})";

// The first merge turns abcab into ab c ab and the second into abc ab, hence 4 and 2. The added
// token is matched whole as 5, and the c behind it stands alone as 3.
TEST(Tokenizer, MergesByRankAndMatchesAddedTokens) {
    const auto tokenizer =
        Tokenizer::fromJSON(tinyTokenizer("null", "null", "null", goodModel), "");
    EXPECT_EQ(tokenizer->encode("abcab<|end|>c"), (std::vector<std::int32_t>{4, 2, 5, 3}));
    EXPECT_EQ(tokenizer->decode(std::vector<std::int32_t>{4, 5}), "abc <|end|>");
    EXPECT_EQ(tokenizer->decode(std::vector<std::int32_t>{4, 5}, true), "abc");
}

// Before the added token, the text splits into two pieces that start with U+2581, and each merges
// to id 4. After it there is no prefix, and no merge joins a bare h and i, so they stay 1 and 2. é
// is not in the vocabulary and falls back to its bytes C3 and A9, ids 5 and 6.
TEST(Tokenizer, MetaspaceSplitsAtSpacesAndDecodesBack) {
    const auto tokenizer = Tokenizer::fromJSON(
        R"({"added_tokens": [{"id": 9, "content": "</s>", "special": true}],
            "normalizer": null,
            "pre_tokenizer": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "first", "split": true},
            "decoder": {"type": "Sequence", "decoders": [{"type": "ByteFallback"}, {"type": "Fuse"},
              {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "first", "split": true}]},
            "post_processor": null,
            "model": {"type": "BPE", "byte_fallback": true, "vocab": {"\u2581": 0, "h": 1, "i": 2,
              "\u2581h": 3, "\u2581hi": 4, "<0xC3>": 5, "<0xA9>": 6},
              "merges": ["\u2581 h", "\u2581h i"]}})",
        "");
    // "first": only the text at the very start gets the prefix, not the text after </s>.
    EXPECT_EQ(tokenizer->encode("hi hi</s>hi\u00e9"),
              (std::vector<std::int32_t>{4, 4, 9, 1, 2, 5, 6}));
    // The byte tokens have to become é again, and Metaspace turns U+2581 into a space except at
    // the very start, where it is dropped.
    EXPECT_EQ(tokenizer->decode(std::vector<std::int32_t>{4, 4, 5, 6}), "hi hi\u00e9");
}

// A tokenizer.json may leave out any stage and the added tokens: each reads as absent (no
// decoder joins the tokens with spaces).
TEST(Tokenizer, StagesLeftOutReadAsAbsent) {
    // Ends with the closing brace of the whole document, so each case below opens the object and
    // adds at most one stage.
    const std::string model = "\"model\": " + std::string(goodModel) + "}";
    const std::pair<std::string, std::string> cases[] = {
        {"{" + model, "abc ab"},
        {R"({"normalizer": {"type": "NFC"}, )" + model, "abc ab"},
        {R"({"decoder": {"type": "Fuse"}, )" + model, "abcab"},
    };
    for (const auto &[json, decoded] : cases) {
        const auto tokenizer = Tokenizer::fromJSON(json, "");
        EXPECT_EQ(tokenizer->encode("abcab"), (std::vector<std::int32_t>{4, 2})) << json;
        EXPECT_EQ(tokenizer->decode(std::vector<std::int32_t>{4, 2}), decoded) << json;
    }
}

struct RefusalCase {
    const char *name;
    std::string tokenizerJSON;
    TokenizerError::Kind kind;
    const char *named; // a part of the message
};

class TokenizerRefusal : public ::testing::TestWithParam<RefusalCase> {};

// FAIL returns from the test without throwing, so the handler does not see it. The message is
// checked as well as the kind, because many cases share a kind and only the message tells which
// part was refused.
TEST_P(TokenizerRefusal, NamesWhatItCannotLoad) {
    try {
        (void)Tokenizer::fromJSON(GetParam().tokenizerJSON, "");
        FAIL() << "loaded";
    } catch (const TokenizerError &error) {
        EXPECT_EQ(error.kind(), GetParam().kind);
        EXPECT_NE(error.message().find(GetParam().named), std::string::npos) << error.message();
    }
}

// Here unsupported means a setting the runtime does not handle, including a regular expression
// that does not compile, and malformed means broken or inconsistent data. The id 2000000000 would
// fit 32 bits, so the limit on ids is lower than the type's own. The merge of a and a fails
// because aa has no id.
const RefusalCase refusalCases[] = {
    {"NotJSON", "{", TokenizerError::Kind::malformed, "not a JSON object"},
    {"UnigramModel", tinyTokenizer("null", "null", "null", R"({"type": "Unigram", "vocab": []})"),
     TokenizerError::Kind::unsupported, "\u201cUnigram\u201d"},
    {"BertNormalizer", tinyTokenizer(R"({"type": "BertNormalizer"})", "null", "null", goodModel),
     TokenizerError::Kind::unsupported, "normalizer \u201cBertNormalizer\u201d"},
    {"WhitespacePreTokenizer",
     tinyTokenizer("null", R"({"type": "Whitespace"})", "null", goodModel),
     TokenizerError::Kind::unsupported, "pre-tokenizer \u201cWhitespace\u201d"},
    {"WordPieceDecoder", tinyTokenizer("null", "null", R"({"type": "WordPiece"})", goodModel),
     TokenizerError::Kind::unsupported, "decoder \u201cWordPiece\u201d"},
    {"RobertaPostProcessor",
     tinyTokenizer("null", "null", "null", goodModel, R"({"type": "RobertaProcessing"})"),
     TokenizerError::Kind::unsupported, "post-processor \u201cRobertaProcessing\u201d"},
    {"UnknownSplitBehaviour",
     tinyTokenizer("null",
                   R"({"type": "Split", "pattern": {"String": " "}, "behavior": "Sideways"})",
                   "null", goodModel),
     TokenizerError::Kind::unsupported, "\u201cSideways\u201d"},
    {"BrokenRegex",
     tinyTokenizer("null",
                   R"({"type": "Split", "pattern": {"Regex": "(["}, "behavior": "Isolated"})",
                   "null", goodModel),
     TokenizerError::Kind::unsupported, "regular expression"},
    {"SubwordPrefix",
     tinyTokenizer(
         "null", "null", "null",
         R"({"type": "BPE", "vocab": {"a": 0}, "merges": [], "continuing_subword_prefix": "##"})"),
     TokenizerError::Kind::unsupported, "continuing_subword_prefix"},
    {"MergeOutsideVocabulary",
     tinyTokenizer("null", "null", "null",
                   R"({"type": "BPE", "vocab": {"a": 0}, "merges": ["a a"]})"),
     TokenizerError::Kind::malformed, "merge list"},
    {"MergeOfThree",
     tinyTokenizer("null", "null", "null",
                   R"({"type": "BPE", "vocab": {"a": 0}, "merges": ["a a a"]})"),
     TokenizerError::Kind::malformed, "two tokens"},
    {"HugeID",
     tinyTokenizer("null", "null", "null",
                   R"({"type": "BPE", "vocab": {"a": 2000000000}, "merges": []})"),
     TokenizerError::Kind::malformed, "out of range"},
    {"NegativeID",
     tinyTokenizer("null", "null", "null", R"({"type": "BPE", "vocab": {"a": -1}, "merges": []})"),
     TokenizerError::Kind::malformed, "out of range"},
    {"VocabularyNotAnObject",
     tinyTokenizer("null", "null", "null", R"({"type": "BPE", "vocab": [1], "merges": []})"),
     TokenizerError::Kind::malformed, "vocabulary"},
    {"StripCountOutOfRange",
     tinyTokenizer("null", "null",
                   R"({"type": "Strip", "content": " ", "start": 99999999999, "stop": 0})",
                   goodModel),
     TokenizerError::Kind::malformed, "\"start\""},
    {"UnknownTokenMissing",
     tinyTokenizer("null", "null", "null",
                   R"({"type": "BPE", "vocab": {"a": 0}, "merges": [], "unk_token": "<unk>"})"),
     TokenizerError::Kind::malformed, "unknown token"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TokenizerRefusal, ::testing::ValuesIn(refusalCases),
                         [](const auto &param) { return std::string(param.param.name); });

// The pattern needs its run of a's to reach the end of the text, and the final ! prevents that. A
// backtracking engine then tries each way to divide 40 letters into groups, 2 to the 39th from the
// first letter alone. The text ab fails quickly and stays whole, as id 2. Loading from a folder
// gives the message its model name.
TEST(Tokenizer, ABacktrackingSplitPatternFailsTheEncodeNamingTheModel) {
    const testing::TempFolder root;
    const auto folder = root.path() / "Hostile-Model";
    std::filesystem::create_directory(folder);
    std::ofstream(folder / "tokenizer.json") << tinyTokenizer(
        "null", R"({"type": "Split", "pattern": {"Regex": "(a+)+$"}, "behavior": "Isolated"})",
        "null", goodModel);
    const auto tokenizer = Tokenizer::load(folder);
    EXPECT_EQ(tokenizer->encode("ab"), (std::vector<std::int32_t>{2}));
    try {
        (void)tokenizer->encode(std::string(40, 'a') + "!");
        FAIL() << "encoded";
    } catch (const TokenizerError &error) {
        EXPECT_EQ(error.kind(), TokenizerError::Kind::timeLimit);
        EXPECT_EQ(error.message(), "The tokenizer of \u201cHostile-Model\u201d could not split the "
                                   "text: its split pattern takes too long on this text.");
    }
}

std::shared_ptr<const Tokenizer> backtrackingTokenizer() {
    return Tokenizer::fromJSON(
        tinyTokenizer(
            "null", R"({"type": "Split", "pattern": {"Regex": "(a+)+$"}, "behavior": "Isolated"})",
            "null", goodModel),
        "");
}

// The limit is worked out from the same 41 bytes that are encoded. The lower bound shows that the
// search ran up to its limit and was not refused at once; the upper bound shows that it then
// ended.
TEST(Tokenizer, ABacktrackingSplitPatternEndsAtItsTimeBound) {
    const auto tokenizer = backtrackingTokenizer();
    const std::string text = std::string(40, 'a') + "!";
    const auto limit = pipeline::splitTimeLimit(text.size());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW((void)tokenizer->encode(text), TokenizerError);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, limit);
    // The stated margin, with room for a loaded machine's scheduling.
    EXPECT_LT(took, limit + pipeline::splitTimeMargin + std::chrono::seconds(2));
}

// The stop is requested before encoding, so nothing depends on timing between threads. Both calls
// must throw CancellationError, not the TokenizerError of the time limit, and together take less
// time than one search may.
TEST(Tokenizer, TheStopTokenEndsASplitPatternSearch) {
    const auto tokenizer = backtrackingTokenizer();
    const std::string text = std::string(40, 'a') + "!";
    std::stop_source stop;
    stop.request_stop();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW((void)tokenizer->encode(text, true, stop.get_token()), core::CancellationError);
    EXPECT_THROW((void)tokenizer->encodeLiteral(text, stop.get_token()), core::CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, pipeline::splitTimeLimit(text.size()));
}

// The far id is 2 to the 24th minus 1. A table indexed by id would need 16777216 entries, 16 MiB
// even at one byte each, against the 8 MiB allowed here, so storage must follow the number of
// tokens and not the highest id.
TEST(Tokenizer, OneFarTokenIdCostsOneEntry) {
    const std::string json =
        tinyTokenizer("null", "null", "null",
                      R"({"type": "BPE", "vocab": {"a": 0, "b": 16777215}, "merges": []})");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::size_t before = __sanitizer_get_current_allocated_bytes();
    const auto tokenizer = Tokenizer::fromJSON(json, "");
    EXPECT_LT(__sanitizer_get_current_allocated_bytes() - before, std::size_t{8} << 20);
#else
    const auto tokenizer = Tokenizer::fromJSON(json, "");
#endif
    EXPECT_EQ(tokenizer->encode("ba"), (std::vector<std::int32_t>{16777215, 0}));
    EXPECT_EQ(tokenizer->idToToken(16777215), "b");
    EXPECT_EQ(tokenizer->idToToken(16777214), std::nullopt);
}

TEST(Tokenizer, FilesThatAreSymbolicLinksAreNotFollowed) {
    const testing::TempFolder root;
    const auto folder = root.path() / "model";
    std::filesystem::create_directory(folder);
    const std::string good = tinyTokenizer("null", "null", "null", goodModel);
    std::ofstream(root.path() / "elsewhere.json") << good;
    for (const char *name : {"tokenizer.json", "tokenizer_config.json"}) {
        SCOPED_TRACE(name);
        // Each pass clears both names; remove does nothing for a file that is not there. When the
        // config is the link, a regular tokenizer.json must stand beside it, or load would fail
        // with the same kind of error for want of that file.
        std::filesystem::remove(folder / "tokenizer.json");
        std::filesystem::remove(folder / "tokenizer_config.json");
        if (std::string_view(name) != "tokenizer.json") {
            std::ofstream(folder / "tokenizer.json") << good;
        }
        std::filesystem::create_symlink(root.path() / "elsewhere.json", folder / name);
        try {
            (void)Tokenizer::load(folder);
            FAIL() << "loaded";
        } catch (const TokenizerError &error) {
            EXPECT_EQ(error.kind(), TokenizerError::Kind::unreadable);
            EXPECT_NE(error.message().find("symbolic link"), std::string::npos) << error.message();
        }
    }
}

TEST(Tokenizer, FolderWithoutTokenizerFileIsUnreadable) {
    const testing::TempFolder folder;
    try {
        (void)Tokenizer::load(folder.path());
        FAIL() << "loaded";
    } catch (const TokenizerError &error) {
        EXPECT_EQ(error.kind(), TokenizerError::Kind::unreadable);
    }
}

} // namespace tokenizerTests
} // namespace
} // namespace zorva::local
