// Writes the seeds of the on-device targets that the tests make when they run rather than keep
// as files: the tiny generated models' weights, configurations and tokenizer, images in every
// format the decoders read, and model outputs in each family's markup. Usage: <folder>.
#include "LocalFuzz.hpp"
#include "ScriptedModels.hpp"
#include "TinyModels.hpp"
#include "TinyVisionModels.hpp"
#include "VisionImageSamples.hpp"
#include "ZorvaLocal/Runtime/SafetensorsWriter.hpp"
#include "ZorvaLocal/VisionPreprocessor/ImageOrientation.hpp"
#include "ZorvaLocal/VisionPreprocessor/VisionTestImages.hpp"

#include <fstream>
#include <iterator>
#include <sstream>

using namespace zorva::local;
namespace fz = zorva::fuzz::local;
namespace fs = std::filesystem;

namespace {

// Reads in binary so that no byte is translated. A file that cannot be opened gives an empty
// string, which becomes an empty part in a seed.
std::string contents(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Puts the part mark between parts, empty ones included, so the number of parts always matches
// what a target splits. The flag is used instead of testing whether out is empty: with parts ""
// and "x" the mark must still come before the x, or x would be taken for the first part.
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string out;
    bool first = true;
    for (const auto part : parts) {
        if (!first) {
            out += fz::partMark;
        }
        out += part;
        first = false;
    }
    return out;
}

// Puts the bytes that choose the chunking in front of the text, the layout the streaming targets
// read. At most chunkingBytes of sizes are kept, so a longer list cannot spill into the text.
std::string chunked(std::string_view sizes, std::string_view text) {
    return std::string(sizes.substr(0, fz::chunkingBytes)) + std::string(text);
}

void put(const fs::path &folder, const std::string &name, std::string_view bytes) {
    fs::create_directories(folder);
    fz::writeFile(folder / name, bytes);
}

// Views the vector's bytes as characters without copying them. The view is used only during the
// call, while the vector is alive.
void put(const fs::path &folder, const std::string &name, const std::vector<std::uint8_t> &bytes) {
    put(folder, name, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

// The bytes are value-initialised to zero. Callers give the length the shape and dtype need: f16
// with shape {4, 2} is 8 elements of 2 bytes, so 16.
std::vector<std::byte> zeros(std::size_t count) {
    return std::vector<std::byte>(count);
}

void weights(const fs::path &out) {
    const auto scratch = fz::freshFolder("weights");
    writeSafetensors(scratch / "small.safetensors",
                     {{"model.embed_tokens.weight", DType::f16, {4, 2}, zeros(16)},
                      {"model.norm.weight", DType::f32, {2}, zeros(8)},
                      {"lm_head.weight", DType::bf16, {4, 2}, zeros(16)}});
    writeSafetensors(scratch / "empty.safetensors", {});
    // An empty shape means one element, so a u32 scalar still needs 4 bytes.
    writeSafetensors(scratch / "scalar.safetensors", {{"a", DType::u32, {}, zeros(4)}});
    const auto small = contents(scratch / "small.safetensors");
    put(out / "safetensors", "small.safetensors", small);
    put(out / "safetensors", "empty.safetensors", contents(scratch / "empty.safetensors"));
    put(out / "safetensors", "scalar.safetensors", contents(scratch / "scalar.safetensors"));
    writeSafetensors(scratch / "b.safetensors", {{"b", DType::u8, {3}, zeros(3)}});
    // total_size is the sum of both shards' tensor bytes: 16 + 8 + 16 in the small file and 3 in
    // b, which makes 43. The shard names must equal those the weight index target writes its
    // second and third parts to, or the index would point at files that do not exist there.
    const std::string index = R"({"metadata":{"total_size":43},"weight_map":{)"
                              R"("model.embed_tokens.weight":"model-00001-of-00002.safetensors",)"
                              R"("lm_head.weight":"model-00001-of-00002.safetensors",)"
                              R"("b":"model-00002-of-00002.safetensors"}})";
    put(out / "weight-index", "two-shards",
        joined({index, small, contents(scratch / "b.safetensors")}));

    for (const auto &model : testing::tinyModels()) {
        const auto folder = fz::freshFolder("model");
        testing::writeTinyModel(folder, model);
        put(out / "config", model.name + ".json", contents(folder / "config.json"));
        // Every tiny model gives its configuration, but only these two give a complete weight
        // file.
        if (model.name == "llama-f16" || model.name == "qwen2-q4") {
            put(out / "safetensors", model.name + ".safetensors",
                contents(folder / "model.safetensors"));
        }
    }
    for (const auto &model : testing::tinyVisionModels()) {
        const auto folder = fz::freshFolder("vision-model");
        testing::writeTinyVisionModel(folder, model);
        put(out / "config", model.name + ".json", contents(folder / "config.json"));
        // The two empty parts stand for chat_template.jinja and chat_template.json, which the
        // target then leaves out of its folder.
        put(out / "config-files", model.name,
            joined({contents(folder / "config.json"), contents(folder / "tokenizer_config.json"),
                    "", ""}));
    }
}

// A safetensors file's JSON header, without its length and its tensors' bytes.
std::string safetensorsHeader(const std::string &file) {
    // The length is 8 little-endian bytes: 40 01 followed by six zeros, in hex, is 0x140, or 320.
    // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the
    // higher bits.
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < 8 && i < file.size(); ++i) {
        length |= std::uint64_t{static_cast<unsigned char>(file[i])} << (8 * i);
    }
    // A file shorter than 8 bytes gives an empty header, since substr would throw on a start past
    // the end. A length beyond the end of the file is cut to what is there.
    return file.size() < 8 ? std::string() : file.substr(8, static_cast<std::size_t>(length));
}

// Whole model folders as the load target reads them (config.json and the weights' header),
// and the vision numbers (config.json and preprocessor_config.json).
void models(const fs::path &out) {
    // Only the header goes into the seed, because the load target writes the length itself and
    // fills in zeros for the tensors. This lets mutation change the header without breaking its
    // length prefix.
    for (const auto &model : testing::tinyModels()) {
        const auto folder = fz::freshFolder("model");
        testing::writeTinyModel(folder, model);
        put(out / "models", model.name,
            joined({contents(folder / "config.json"),
                    safetensorsHeader(contents(folder / "model.safetensors"))}));
    }
    for (const auto &model : testing::tinyVisionModels()) {
        const auto folder = fz::freshFolder("vision-model");
        testing::writeTinyVisionModel(folder, model);
        const auto config = contents(folder / "config.json");
        put(out / "models", model.name,
            joined({config, safetensorsHeader(contents(folder / "model.safetensors"))}));
        put(out / "vision-config", model.name,
            joined({config, contents(folder / "preprocessor_config.json")}));
    }
}

// The parts of a tokenizer-files seed are tokenizer.json, tokenizer_config.json,
// chat_template.jinja and the text to encode, in that order. The config-files seeds follow the
// order of the names in their own target.
void tokenizers(const fs::path &out) {
    const auto folder = fz::freshFolder("tokenizer");
    testing::writeScriptedTokenizer(folder, testing::scriptedTemplate(), 120);
    const auto json = contents(folder / "tokenizer.json");
    const auto config = contents(folder / "tokenizer_config.json");
    put(out / "tokenizer-files", "scripted",
        joined({json, config, "", "<|im_start|>user\nWhat time is it?<|im_end|>\n"}));
    // This configuration has no chat_template key, so the template comes from the third part
    // alone.
    put(out / "tokenizer-files", "scripted-template",
        joined({json, R"({"eos_token":"<|im_end|>"})", testing::scriptedTemplate(), "hello"}));
    put(out / "config-files", "scripted",
        joined({R"({"model_type":"qwen3","max_position_embeddings":4096})", config, "", ""}));
    // Fills all four parts, so both template files are present at once.
    put(out / "config-files", "template-file",
        joined({R"({"model_type":"llama"})", R"({"model_max_length":2048})",
                testing::scriptedTemplate(), R"({"chat_template":"{{ messages }}"})"}));

    // Between them the texts hold characters of one to four UTF-8 bytes, runs of whitespace, and
    // special tokens spelled out as ordinary text.
    const std::string_view texts[] = {
        "Hello, world! How are you today?",
        "<|im_start|>user\nWhat is 2+2?<|im_end|>\n<|im_start|>assistant\n",
        "caf\u00E9 na\u00EFve \u65E5\u672C\u8A9E \U0001F600  tabs\tand\nnew lines\r\n",
        "  leading spaces and 12345 numbers, don't stop",
        "<start_of_turn>user\nhi<end_of_turn>\n<s>[INST] x [/INST]</s>",
    };
    for (std::size_t tokenizer = 0; tokenizer < 5; ++tokenizer) {
        for (std::size_t i = 0; i < std::size(texts); ++i) {
            // The braces build a string of exactly two characters, so a zero byte is kept. The
            // first picks the tokenizer modulo the number loaded: if only the scripted one is
            // there, all five values pick it. The second holds the option bits: 1 adds special
            // tokens, 2 skips them, 3 does both, and 0 and 4 do neither.
            std::string seed{static_cast<char>(tokenizer), static_cast<char>(i)};
            seed += texts[i];
            put(out / "tokenizer-texts", std::to_string(tokenizer) + "-" + std::to_string(i), seed);
        }
    }
}

void outputs(const fs::path &out) {
    const std::string weather(testing::weatherCall);
    const std::string time(testing::timeCall);
    // The second sample closes a block it never opened, as happens when the prompt already did.
    // The fifth has a tag with broken JSON after a good call, so a parser must go on past it.
    const std::string samples[] = {
        "<think>\nLet me think.\n</think>\n\nThe answer is 4.",
        "Reasoning first.\n</think>\n\nAnswer.",
        "<think></think>Answer only.",
        "<tool_call>\n" + weather + "\n</tool_call>",
        "Checking. <tool_call>" + time + "</tool_call> and <tool_call>{broken</tool_call> end",
        weather,
        "[TOOL_CALLS] [" + weather +
            ", {\"name\": \"x\", \"arguments\": {}, \"id\": \"abc123def\"}]",
        "Plain text with caf\u00E9 and no markup.<|im_end|>",
    };
    const std::string_view cuts[] = {"\x00\x00\x00\x00", "\x02\x05\x01\x0F", "\x07\x03\x0B\x01"};
    std::size_t n = 0;
    for (const auto &sample : samples) {
        for (const auto cut : cuts) {
            // The first cut begins with a zero byte, so its view, measured as a C string, has
            // length 0. Building the view again from data() with a length of 4 takes in the zero
            // bytes; the array behind it holds them.
            put(out / "outputs", "output-" + std::to_string(n++),
                chunked(std::string_view(cut.data(), 4), sample));
        }
        // Three stop strings come first, then the chunking bytes and the text, as the stop filter
        // target splits them. The counter is shared with the loop above, so the first sample gives
        // output-0 to output-2 and stops-3, and the next starts at output-4.
        put(out / "stops", "stops-" + std::to_string(n++),
            joined({"</tool_call>", "\n\n", "Answer", chunked("\x01\x02\x03\x04", sample)}));
    }
}

void images(const fs::path &out) {
    const auto image = testing::quadrants(12, 8);
    put(out / "images", "quadrants.gif", testing::quadrantGIF(12, 8));
    for (const int tag : {1, 6, 3}) {
        const VisionTestImages::Properties properties{0.8, tag};
        for (const auto &[type, name] :
             {std::pair{"public.jpeg", "jpg"}, std::pair{"public.heic", "heic"},
              std::pair{"public.png", "png"}, std::pair{"com.microsoft.bmp", "bmp"}}) {
            // A format for which encode gives nothing is passed over, so the number of image seeds
            // can be lower than the twelve pairs of tag and format.
            if (const auto bytes = VisionTestImages::encode(image, type, properties)) {
                put(out / "images", "quadrants-" + std::to_string(tag) + "." + name, *bytes);
            }
        }
    }
    put(out / "images", "tag-6.tiff", orientation::tiffWithTag(6));
}

} // namespace

int main(int argc, char **argv) {
    // Without exactly one folder argument nothing is written, and the exit status is 2.
    if (argc != 2) {
        return 2;
    }
    const fs::path out(argv[1]);
    // Each step makes the folders it needs, so none depends on an earlier one. Nothing is caught
    // here: an exception in one step ends the program, and the steps after it write no seeds.
    weights(out);
    models(out);
    tokenizers(out);
    outputs(out);
    images(out);
    return 0;
}
