/*
 * Checks image input at three levels against stored reference values or prompts built by hand. The
 * processor tests turn PNG fixtures into tiles or patches and compare numbers and layouts with a
 * JSON golden file. The tiny model tests write small checkpoints to a temporary folder, load them,
 * and follow one image from the chat prompt through the image tower to the first logits. The
 * runtime tests send encoded images through whole requests and look at metrics, cache reuse and
 * error messages. In prompt tokens an image's rows appear as negative numbers, -1 for the first,
 * -2 for the second and so on.
 */
#include "MLXRuntimeRuns.hpp"
#include "RealTokenizers.hpp"
#include "TempFolder.hpp"
#include "TinyModels.hpp"
#include "TinyVisionModels.hpp"
#include "ZorvaLocal/Runtime/Generation/ChatConversation.hpp"
#include "ZorvaLocal/Runtime/Generation/ChatSession.hpp"
#include "ZorvaLocal/Runtime/Model/ModelContainer.hpp"
#include "ZorvaLocal/Runtime/Vision/Gemma3Vision.hpp"
#include "ZorvaLocal/Runtime/Vision/Idefics3ImageProcessor.hpp"
#include "ZorvaLocal/Runtime/Vision/Idefics3Vision.hpp"
#include "ZorvaLocal/Runtime/Vision/Qwen2VLImageProcessor.hpp"
#include "ZorvaLocal/VisionPreprocessor/VisionPreprocessor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace zorva::local {
namespace {
namespace visionModelTests {

using testing::TempFolder;

// A file that cannot be opened gives an empty vector, not an exception, so a wrong path shows up
// later, where the bytes are decoded or parsed.
std::vector<std::uint8_t> fileBytes(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

BitmapImage fixtureImage(const std::string &name) {
    // The tests compare sizes, tile counts and grids that follow from the fixture's own
    // dimensions, so the limits are set high here (16384 and 268435456); an image scaled down at
    // this point would no longer match the golden file.
    const VisionPreprocessor unbounded(VisionLimits{1 << 14, 1 << 28, 1, std::nullopt});
    return unbounded.prepare(fileBytes(testing::fixture("vision/" + name + ".png")), 1).image;
}

// Text that does not parse makes value() throw, which ends the calling test with that exception.
core::JSONValue fixtureJSON(const std::string &name) {
    std::ifstream in(testing::fixture(name), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return core::JSONValue::parse(text).value();
}

// The reference resizes with another Lanczos implementation, so values agree within a few
// levels of 255 (in units of 2/255 after normalisation) and on average within a few; a wrong size,
// tile order, channel or constant is off by far more.
TEST(VisionProcessorTest, Idefics3TilesMatchTheReference) {
    const auto golden = fixtureJSON("vision/processor-golden.json");
    const auto &family = *golden["idefics3"];
    // The configuration is passed as a pointer, and the second argument becomes the tile size when
    // the configuration names none: 16 here, 512 for the null configuration further down.
    const auto processor = Idefics3ImageProcessor::fromJSON(family["config"], 16);
    EXPECT_EQ(processor.longestEdge, 32);
    EXPECT_EQ(processor.tileSize, 16);
    for (const auto &image : *family["images"]->arrayValue()) {
        const std::string name = *image["name"]->stringValue();
        SCOPED_TRACE(name);
        const auto processed = processor.process(fixtureImage(name));
        EXPECT_EQ(processed.rows, *image["rows"]->intValue());
        EXPECT_EQ(processed.cols, *image["cols"]->intValue());
        const auto &dims = *image["dims"]->arrayValue();
        // The golden dims are tile count, channels, height and width, so entries 0, 2 and 3 are
        // the ones compared. A wrong count stops the test here, before the values are paired up.
        ASSERT_EQ(static_cast<std::int64_t>(processed.tiles.size()), *dims[0].intValue());
        const auto &values = *image["values"]->arrayValue();
        double largest = 0;
        double total = 0;
        // One index runs on through all tiles, so a swapped tile or channel pairs values with the
        // wrong golden entries and breaks the limits below.
        std::size_t i = 0;
        for (const auto &tile : processed.tiles) {
            ASSERT_EQ(tile.width, *dims[3].intValue());
            ASSERT_EQ(tile.height, *dims[2].intValue());
            for (const float value : tile.values) {
                const double difference = std::abs(value - *values[i++].doubleValue());
                largest = std::max(largest, difference);
                total += difference;
            }
        }
        ASSERT_EQ(i, values.size());
        // The largest allowed difference is 12 levels, about 0.094 on the normalised scale, and
        // the mean may reach 4 levels, about 0.031. The mean catches a small shift spread over the
        // whole image, which the looser single limit would let through.
        EXPECT_LT(largest, 12.0 * 2 / 255);
        EXPECT_LT(total / static_cast<double>(i), 4.0 * 2 / 255);
    }
    // Without a configuration the processor uses its defaults. The layouts then need no picture
    // content, so a uniform image of each size is enough to compare rows, columns and the number
    // of tiles.
    const auto published = Idefics3ImageProcessor::fromJSON(nullptr, 512);
    EXPECT_EQ(published.longestEdge, 2048);
    for (const auto &layout : *family["layouts"]->arrayValue()) {
        const auto width = *layout["width"]->intValue();
        const auto height = *layout["height"]->intValue();
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        BitmapImage flat{
            width, height,
            std::vector<std::uint8_t>(static_cast<std::size_t>(width * height) * 4, 128)};
        const auto processed = published.process(flat);
        EXPECT_EQ(processed.rows, *layout["rows"]->intValue());
        EXPECT_EQ(processed.cols, *layout["cols"]->intValue());
        EXPECT_EQ(static_cast<std::int64_t>(processed.tiles.size()), *layout["tiles"]->intValue());
    }
}

// The reference resamples through an affine transform that neither widens its filter when
// shrinking nor clamps at the edges (it reads black past the last row and column, darkening
// them), so the two outermost rows and columns are left out; elsewhere values agree within a
// few levels of 255 on these smooth images.
TEST(VisionProcessorTest, Qwen2VLPatchesMatchTheReference) {
    const auto golden = fixtureJSON("vision/processor-golden.json");
    const auto &family = *golden["qwen2_vl"];
    const auto processor = Qwen2VLImageProcessor::fromJSON(family["config"]);
    EXPECT_EQ(processor.maxPixels, 1024);
    for (const auto &image : *family["images"]->arrayValue()) {
        const std::string name = *image["name"]->stringValue();
        SCOPED_TRACE(name);
        const auto tensor = processor.process(fixtureImage(name));
        const auto &grid = *image["grid"]->arrayValue();
        // The fixture's patches are 4 pixels wide and high, so dividing the resized size by 4
        // gives the grid; entries 1 and 2 of the golden grid are height and width.
        EXPECT_EQ(tensor.height / 4, *grid[1].intValue());
        EXPECT_EQ(tensor.width / 4, *grid[2].intValue());
        const auto patches = processor.patches(tensor);
        // Where each value of the patches comes from.
        ImageTensor places = tensor;
        for (std::size_t c = 0; c < 3; ++c) {
            for (std::size_t i = 0; i < places.planeSize(); ++i) {
                places.plane(c)[i] = static_cast<float>(i);
            }
        }
        const auto from = processor.patches(places);
        const auto &values = *image["values"]->arrayValue();
        ASSERT_EQ(patches.size(), values.size());
        double largest = 0;
        double total = 0;
        std::size_t compared = 0;
        for (std::size_t i = 0; i < patches.size(); ++i) {
            const auto at = static_cast<std::int64_t>(from[i]);
            // The remainder is the column and the quotient the row. In a tensor 32 wide, index 62
            // is row 1, column 30, and is left out because 30 is not below 32 - 2.
            if (at % tensor.width >= tensor.width - 2 || at / tensor.width >= tensor.height - 2) {
                continue;
            }
            const double difference = std::abs(patches[i] - *values[i].doubleValue());
            largest = std::max(largest, difference);
            total += difference;
            ++compared;
        }
        // In units of the normalised scale: one level of 255 is about 1 / (255 · 0.27).
        EXPECT_LT(largest, 12.0 / (255 * 0.26));
        // The mean is taken over the compared values alone; dividing by the full patch count would
        // make the skipped edges look like perfect matches.
        EXPECT_LT(total / static_cast<double>(compared), 3.0 / (255 * 0.26));
    }
    // The published defaults within the family's budget.
    const auto published = Qwen2VLImageProcessor::fromJSON(nullptr);
    for (const auto &layout : *family["layouts"]->arrayValue()) {
        const auto width = *layout["width"]->intValue();
        const auto height = *layout["height"]->intValue();
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        // The third argument replaces the pixel budget for this call, and the result comes back as
        // width, then height, while the golden grid holds height first. The default patches are 14
        // pixels wide, hence the divisions by 14.
        const auto [w, h] = published.resizedSize(width, height, 602112);
        const auto &grid = *layout["grid"]->arrayValue();
        EXPECT_EQ(h / 14, *grid[1].intValue());
        EXPECT_EQ(w / 14, *grid[2].intValue());
    }
    // 4000 by 10 is a ratio of 400 to 1; such a strip must raise an error, not come back as a
    // size.
    EXPECT_THROW((void)published.resizedSize(4000, 10), core::ZorvaError);
}

// The same reference, shrinking without widening its triangle filter: the outermost rows and
// columns are left out again.
TEST(VisionProcessorTest, Gemma3ImagesMatchTheReference) {
    const auto golden = fixtureJSON("vision/processor-golden.json");
    const auto &family = *golden["gemma3"];
    const auto processor = Gemma3ImageProcessor::fromJSON(family["config"], 16);
    for (const auto &image : *family["images"]->arrayValue()) {
        const std::string name = *image["name"]->stringValue();
        SCOPED_TRACE(name);
        const auto tensor = processor.process(fixtureImage(name));
        ASSERT_EQ(tensor.width, 16);
        ASSERT_EQ(tensor.height, 16);
        const auto &values = *image["values"]->arrayValue();
        ASSERT_EQ(tensor.values.size(), values.size());
        double largest = 0;
        double total = 0;
        std::size_t compared = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The values lie plane after plane, 256 to a plane, so the remainder is the pixel
            // within its plane. Value 300 is pixel 44, row 2 and column 12, and is compared; value
            // 30 is row 1, column 14, and is skipped. That leaves 14 × 14 pixels of each plane.
            const std::size_t at = i % tensor.planeSize();
            if (at % 16 >= 14 || at / 16 >= 14) {
                continue;
            }
            const double difference = std::abs(tensor.values[i] - *values[i].doubleValue());
            largest = std::max(largest, difference);
            total += difference;
            ++compared;
        }
        EXPECT_LT(largest, 8.0 * 2 / 255);
        EXPECT_LT(total / static_cast<double>(compared), 3.0 * 2 / 255);
    }
    // The model takes square images, so a size whose height and width differ is an error even
    // though the height matches the 16 passed in.
    const auto json = core::JSONValue::parse(R"({"size":{"height":16,"width":32}})").value();
    EXPECT_THROW((void)Gemma3ImageProcessor::fromJSON(&json, 16), core::ZorvaError);
}

TEST(VisionProcessorTest, PromptTextLaysOutTheTilesRowByRowThenTheGlobalImage) {
    // The arguments are tile rows, tile columns and image tokens per tile. With no tiles the whole
    // image stands alone, and its two tokens come from the third argument.
    EXPECT_EQ(Idefics3ImageProcessor::promptText(0, 0, 2),
              "<fake_token_around_image><global-img><image><image><fake_token_around_image>");
    // Each row of tiles ends with a newline, and one more newline comes before the whole image.
    // The closing marker appears once, at the very end.
    EXPECT_EQ(Idefics3ImageProcessor::promptText(1, 2, 1),
              "<fake_token_around_image><row_1_col_1><image>"
              "<fake_token_around_image><row_1_col_2><image>\n"
              "\n<fake_token_around_image><global-img><image><fake_token_around_image>");
}

TEST(VisionProcessorTest, FaultyProcessorSettingsAreRefused) {
    // The settings in turn: a tile size of 32 against the 16 passed in, a longest edge of 1000
    // that is no whole number of 16-pixel tiles (62.5), a zero that normalisation would divide by,
    // two means for three channels, and a negative edge.
    for (const char *text : {R"({"max_image_size":{"longest_edge":32}})",
                             R"({"size":{"longest_edge":1000}})", R"({"image_std":[0.5,0,0.5]})",
                             R"({"image_mean":[0.5,0.5]})", R"({"size":{"longest_edge":-4}})"}) {
        SCOPED_TRACE(text);
        const auto json = core::JSONValue::parse(text).value();
        EXPECT_THROW((void)Idefics3ImageProcessor::fromJSON(&json, 16), core::ZorvaError);
    }
    // Here the smallest pixel count lies above the largest, the patch size is zero, the edge is
    // far too large, and the merge size is not a whole number.
    for (const char *text : {R"({"min_pixels":2000,"max_pixels":1000})", R"({"patch_size":0})",
                             R"({"size":{"longest_edge":1e12}})", R"({"merge_size":2.5})"}) {
        SCOPED_TRACE(text);
        const auto json = core::JSONValue::parse(text).value();
        EXPECT_THROW((void)Qwen2VLImageProcessor::fromJSON(&json), core::ZorvaError);
    }
}

TEST(VisionProcessorTest, ThePixelShuffleJoinsEachBlockOfNeighbours) {
    // A 4 × 4 grid of one feature each, numbered row by row.
    std::vector<float> grid(16);
    for (std::size_t i = 0; i < grid.size(); ++i) {
        grid[i] = static_cast<float>(i);
    }
    // The arguments after the grid are its side, the features per cell and the block side. The
    // first block takes columns 0 and 1 of rows 0 and 1, giving 0, 1, 4, 5; the next moves two
    // columns right to 2, 3, 6, 7. Sixteen rows of one feature thus become four rows of four, in
    // reading order of the blocks.
    EXPECT_EQ(Idefics3Vision::pixelShuffle(grid, 4, 1, 2),
              (std::vector<float>{0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15}));
}

// Both model types share the merge-block count, the three-part positions and the assistant role
// that the test below expects.
bool qwen2VL(const testing::TinyVisionModel &tiny) {
    return tiny.modelType == "qwen2_vl" || tiny.modelType == "qwen2_5_vl";
}

// The tiny template's prompt of one user message with one image before its text.
std::string expectedPrompt(const testing::TinyVisionModel &tiny, const ProcessedImage &image,
                           const std::string &text) {
    // These templates put the role on a line of its own and end with a newline after the answering
    // role. The other one writes the role and a colon, and the image or text follows on the same
    // line.
    if (qwen2VL(tiny) || tiny.modelType == "gemma3") {
        return "<|im_start|>user\n" + image.promptText + text + "<end_of_utterance>\n<|im_start|>" +
               (qwen2VL(tiny) ? "assistant" : "model") + "\n";
    }
    return "<|im_start|>User:" + image.promptText + text + "<end_of_utterance>\nAssistant:";
}

// ZORVA_WRITE_VISION_MODELS=<folder> writes the model folders with the test's tiles and prompt
// for the reference script instead.
TEST(TinyVisionModelTest, FeaturesAndFirstLogitsMatchTheReference) {
    // The checks of the prompt run in writing mode too, so a folder is not handed on with a prompt
    // that this code itself would reject. Only the comparisons with golden numbers are left out.
    const char *out = std::getenv("ZORVA_WRITE_VISION_MODELS");
    const auto goldens = testing::readGoldenValues(testing::fixture("vision/vision-golden.txt"), 2);
    const TempFolder folder;
    const auto image = std::make_shared<const BitmapImage>(fixtureImage("landscape"));
    for (const auto &tiny : testing::tinyVisionModels()) {
        SCOPED_TRACE(tiny.name);
        const auto path = (out ? std::filesystem::path(out) : folder.path()) / tiny.name;
        testing::writeTinyVisionModel(path, tiny);
        // Float inputs throughout and an f32 cache, as the reference computes.
        auto checkpoint = loadVisionCheckpoint(
            path, {2, kernels::InputPrecision::floats, kernels::InputPrecision::floats, DType::f32},
            {}, {});
        // The language model and the image tower are moved out of the checkpoint into one
        // container, so the checkpoint must not be used after this.
        const auto container = std::make_shared<ModelContainer>(
            std::move(checkpoint.language), TransformersTokenizerLoader{}.load(path),
            std::move(checkpoint.vision));
        ASSERT_NE(container->vision(), nullptr);
        ChatConversation conversation(container, std::nullopt, {}, {}, {}, std::nullopt);
        ChatMessage user;
        user.content = "Describe.";
        user.images = {image};
        const auto tokens = conversation.prompt({user}, {});
        const auto processed = container->vision()->process(*image, {});
        // Four tiles and the whole image, four rows each; or the 3 × 5 merge blocks of the
        // 40 × 24 image in patches of 4.
        // The gemma3 image pooled to four tokens.
        EXPECT_EQ(processed.featureRows, qwen2VL(tiny) ? 15 : tiny.modelType == "gemma3" ? 4 : 20);
        if (qwen2VL(tiny)) {
            // Text one after another, the image on its grid from the next position, the text
            // after it past the grid's longest side.
            const auto &positions = conversation.inputs().positions;
            ASSERT_EQ(positions.size(), tokens.size());
            // Negative tokens are the image's rows, so the first one marks where the image starts.
            // The template puts text before it, which is why first - 1 can be read below.
            const auto first = static_cast<std::size_t>(
                std::find_if(tokens.begin(), tokens.end(), [](auto t) { return t < 0; }) -
                tokens.begin());
            const auto at = static_cast<std::int32_t>(first);
            using P = std::array<std::int32_t, 3>;
            EXPECT_EQ(positions[first - 1], (P{at - 1, at - 1, at - 1}));
            EXPECT_EQ(positions[first], (P{at, at, at}));
            // A position holds a fixed part, the row and the column. The grid has five columns, so
            // token 6 is row 1, column 1, and token 14, the last, is row 2, column 4.
            EXPECT_EQ(positions[first + 6], (P{at, at + 1, at + 1}));
            EXPECT_EQ(positions[first + 14], (P{at, at + 2, at + 4}));
            // The longest side of the 3 × 5 grid is 5, so the text goes on at at + 5, although the
            // image took 15 tokens.
            EXPECT_EQ(positions[first + 15], (P{at + 5, at + 5, at + 5}));
            // From there each token adds one. With the image at 10 and 30 tokens in all, the text
            // resumes at token 25 with position 15, and the last token, 29, has position 19, which
            // is 10 + 5 + (30 - 10 - 16).
            EXPECT_EQ(positions.back()[0],
                      at + 5 + static_cast<std::int32_t>(tokens.size() - first - 16));
        } else {
            EXPECT_TRUE(conversation.inputs().positions.empty());
        }
        // gemma3 reads an image's tokens at once.
        const auto first = static_cast<std::size_t>(
            std::find_if(tokens.begin(), tokens.end(), [](auto t) { return t < 0; }) -
            tokens.begin());
        using Blocks = std::vector<std::pair<std::size_t, std::size_t>>;
        // A block is a start and an end just past it, so the four pooled tokens give first and
        // first + 4. The other models read an image's tokens in order like text and have no
        // blocks.
        const Blocks blocks = tiny.modelType == "gemma3" ? Blocks{{first, first + 4}} : Blocks{};
        EXPECT_EQ(conversation.inputs().blocks, blocks);
        // Putting the image token's ID back in place of each negative number gives the plain token
        // list, which must equal the expected prompt encoded as text. On the way, the numbers must
        // run -1, -2, -3 without a gap, since each one names a feature row.
        auto layout = tokens;
        std::int64_t imageRows = 0;
        for (auto &token : layout) {
            if (token < 0) {
                EXPECT_EQ(token, -1 - imageRows);
                ++imageRows;
                token = container->imageTokenID();
            }
        }
        EXPECT_EQ(imageRows, processed.featureRows);
        EXPECT_EQ(layout, container->encode(expectedPrompt(tiny, processed, "Describe.")));
        // The tiles go out as raw floats, one tile after another, with the size of the first tile
        // beside them. In the prompt list each image row is written as -1 without its row number,
        // for example [5,-1,-1,7].
        if (out) {
            std::ofstream tiles(path / "tiles.bin", std::ios::binary | std::ios::trunc);
            for (const auto &tile : processed.tiles) {
                tiles.write(reinterpret_cast<const char *>(tile.values.data()),
                            static_cast<std::streamsize>(tile.values.size() * sizeof(float)));
            }
            std::string list = "[";
            for (const auto token : tokens) {
                list += (list.size() > 1 ? "," : "") + std::to_string(token < 0 ? -1 : token);
            }
            std::ofstream(path / "prompt.json", std::ios::trunc) << list << "]";
            std::ofstream(path / "tile.json", std::ios::trunc)
                << R"({"width":)" << processed.tiles.front().width << R"(,"height":)"
                << processed.tiles.front().height << "}";
            continue;
        }
        const auto features = container->vision()->encode(processed, container->model().pool(), {});
        const auto &expectedFeatures = goldens.at(tiny.name + " features");
        ASSERT_EQ(features.size(), expectedFeatures.size());
        for (std::size_t i = 0; i < features.size(); ++i) {
            // The allowance has a fixed and a relative part, so values near zero are not held to
            // an impossible precision: an expected 5 may be off by 0.012. The first miss ends the
            // test and names its index.
            ASSERT_NEAR(features[i], expectedFeatures[i],
                        2e-3 + 2e-3 * std::abs(expectedFeatures[i]))
                << "feature " << i;
        }
        const auto cache = container->model().makeCache();
        std::vector<float> logits;
        // The tokens carry just row numbers for the image, so the conversation's inputs have to go
        // along with them; the cache is new, so the whole prompt is read in this pass.
        container->model().forward(tokens, *cache, logits, false, {}, &conversation.inputs());
        const auto &expectedLogits = goldens.at(tiny.name + " logits");
        ASSERT_EQ(logits.size(), expectedLogits.size());
        for (std::size_t i = 0; i < logits.size(); ++i) {
            ASSERT_NEAR(logits[i], expectedLogits[i], 2e-3 + 2e-3 * std::abs(expectedLogits[i]))
                << "token " << i;
        }
    }
    // A writing run has compared no features or logits, so it ends as skipped and cannot be
    // mistaken for a pass.
    if (out) {
        GTEST_SKIP() << "model folders written to " << out;
    }
}

// An image whose tokens attend each other whole runs in one pass: prompt batches that would
// end inside it end before it instead, and answer as one pass does. The checkpoint also loads
// as a text model, the same language model without its image tower.
TEST(TinyVisionModelTest, Gemma3ImagesRunWholeAndTheCheckpointLoadsAsText) {
    const TempFolder folder;
    // The model is picked by its place in the list; the check below stops the test if that list is
    // reordered.
    const auto &tiny = testing::tinyVisionModels()[4];
    ASSERT_EQ(tiny.modelType, "gemma3");
    const auto path = folder.path() / tiny.name;
    testing::writeTinyVisionModel(path, tiny);
    const auto container =
        ModelFactory::vision().loadContainer(path, TransformersTokenizerLoader{}, {}, {});
    ChatConversation conversation(container, std::nullopt, {}, {}, {}, std::nullopt);
    ChatMessage user;
    user.content = "Describe.";
    user.images = {std::make_shared<const BitmapImage>(fixtureImage("small"))};
    const auto tokens = conversation.prompt({user}, {});
    const auto first = conversation.inputs().blocks.at(0).first;

    SamplingParameters greedy;
    greedy.temperature = 0;
    // A new session for each call keeps one run's cache from helping the next, and at temperature
    // 0 the choice of tokens does not vary, so the answers differ only if the batch size changes
    // the result.
    const auto answer = [&](std::size_t batch) {
        ChatSession session(container->model());
        GenerationLimits limits;
        limits.maxTokens = 4;
        limits.promptBatch = batch;
        std::vector<std::int32_t> out;
        const auto report = session.respond(
            tokens, greedy, limits, {}, [&](std::int32_t token) { out.push_back(token); }, {},
            &conversation.inputs());
        // An answer that ended early would leave fewer tokens to compare.
        EXPECT_EQ(report.generatedTokens, 4);
        return out;
    };
    const auto whole = answer(256);
    // This batch would end after the second of the image's four tokens. A batch of 1 is shorter
    // than the image itself, so there the image has to run as a pass larger than the batch.
    EXPECT_EQ(answer(first + 2), whole);
    EXPECT_EQ(answer(1), whole);
    // A pass that would split the image is refused.
    const auto cache = container->model().makeCache();
    std::vector<float> logits;
    // The session moves the ends of its batches, but the model called directly does not: given the
    // prompt cut two tokens into the image, it raises an error.
    EXPECT_THROW(container->model().forward(std::span(tokens).first(first + 2), *cache, logits,
                                            false, {}, &conversation.inputs()),
                 core::ZorvaError);

    // As text: the same logits for a prompt without images.
    const auto text =
        ModelFactory::text().loadContainer(path, TransformersTokenizerLoader{}, {}, {});
    EXPECT_EQ(text->vision(), nullptr);
    const auto prompt = text->encode("<|im_start|>user\nHello<end_of_utterance>\n");
    std::vector<float> asText, asVision;
    // Both runs take the same weights and the same prompt, each with a cache of its own, so the
    // logits are compared for exact equality and not within an allowance.
    text->model().forward(prompt, *text->model().makeCache(), asText, false, {});
    container->model().forward(prompt, *container->model().makeCache(), asVision, false, {});
    EXPECT_EQ(asText, asVision);
}

// A marker or image token typed in any text of the conversation is read as plain text: it
// never takes an attached image's place nor adds an image token of its own.
TEST(TinyVisionModelTest, TypedImageMarkersStayText) {
    const TempFolder folder;
    const auto &tiny = testing::tinyVisionModels()[0];
    testing::writeTinyVisionModel(folder.path() / tiny.name, tiny);
    const auto container = ModelFactory::vision().loadContainer(
        folder.path() / tiny.name, TransformersTokenizerLoader{}, {}, {});
    const auto &tokenizer = *container->tokenizer().upstream();
    const auto image = std::make_shared<const BitmapImage>(fixtureImage("small"));
    const auto processed = container->vision()->process(*image, {});
    // The two helpers differ on markers: encode reads a typed marker as its special token, while
    // encodeLiteral spells it out as ordinary text. Expected prompts are therefore joined from
    // pieces, template parts with the first and typed markers with the second.
    const auto text = [&](const std::string &piece) { return tokenizer.encode(piece, false); };
    const auto literal = [&](const std::string &piece) { return tokenizer.encodeLiteral(piece); };
    std::vector<std::int32_t> imageTokens;
    std::int32_t row = 0;
    // The image's prompt text also holds marker tokens, which stay as they are; the image tokens
    // become row numbers, counting from -1.
    for (auto token : text(processed.promptText)) {
        imageTokens.push_back(token == container->imageTokenID() ? -1 - row++ : token);
    }
    const auto join = [](std::initializer_list<std::vector<std::int32_t>> parts) {
        std::vector<std::int32_t> all;
        for (const auto &part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    struct Case {
        const char *name;
        std::optional<std::string> instructions;
        std::vector<ChatMessage> messages;
        std::vector<std::int32_t> expected;
    };
    ChatMessage withImage;
    withImage.content = "<image> is <fake_token_around_image><image>?";
    withImage.images = {image};
    ChatMessage without;
    without.content = "Say <image><global-img>.";
    // An attached image comes before the message's text and follows the colon directly, while a
    // message of text alone has a space there. The instructions of the last case come before the
    // image, so a marker typed there would be the first to take its place.
    const std::vector<Case> cases{
        {"typed beside an attached image",
         std::nullopt,
         {withImage},
         join({text("<|im_start|>User:"), imageTokens, literal("<image>"), text(" is "),
               literal("<fake_token_around_image>"), literal("<image>"),
               text("?<end_of_utterance>\nAssistant:")})},
        {"typed without an image",
         std::nullopt,
         {without},
         join({text("<|im_start|>User: Say "), literal("<image>"), literal("<global-img>"),
               text(".<end_of_utterance>\nAssistant:")})},
        {"in the instructions",
         "<row_1_col_1><image>",
         {withImage},
         join({text("<|im_start|>System: "), literal("<row_1_col_1>"), literal("<image>"),
               text("<end_of_utterance>\nUser:"), imageTokens, literal("<image>"), text(" is "),
               literal("<fake_token_around_image>"), literal("<image>"),
               text("?<end_of_utterance>\nAssistant:")})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ChatConversation conversation(container, c.instructions, {}, {}, {}, std::nullopt);
        const auto tokens = conversation.prompt(c.messages, {});
        EXPECT_EQ(tokens, c.expected);
        // An attached image's rows are negative numbers, so the image token's own ID must not
        // occur at all; one found here would come from typed text.
        EXPECT_EQ(std::count(tokens.begin(), tokens.end(), container->imageTokenID()), 0);
    }
}

// The published gemma3 chat template, fed the conversation's messages, writes its image marker
// where each attached image's prompt text goes, after the instructions it folds into the turn.
TEST(TinyVisionModelTest, ThePublishedGemma3TemplatePlacesEveryImage) {
    const auto published = testing::realTokenizerFolder("gemma3");
    if (!published) {
        // ADD_FAILURE records the failure and goes on, and the skip below then leaves the test.
        // Where the tokenizers are required the test therefore counts as failed, elsewhere as
        // skipped.
        if (testing::realTokenizersRequired()) {
            ADD_FAILURE() << "the tokenizer gemma3 is not cached";
        }
        GTEST_SKIP() << "the gemma3 tokenizer is not cached";
    }
    const TempFolder folder;
    const auto &tiny = testing::tinyVisionModels()[4];
    ASSERT_EQ(tiny.modelType, "gemma3");
    const auto path = folder.path() / tiny.name;
    testing::writeTinyVisionModel(path, tiny);
    const auto bytes = fileBytes(*published / "tokenizer_config.json");
    const auto config = core::JSONValue::parse(std::string(bytes.begin(), bytes.end()));
    ASSERT_TRUE(config && (*config)["chat_template"]);
    {
        std::ofstream out(path / "tokenizer_config.json", std::ios::binary | std::ios::trunc);
        out << core::JSONValue::object({{"eos_token", "<end_of_utterance>"},
                                        {"chat_template", *(*config)["chat_template"]}})
                   .serialized(false);
    }
    const auto container =
        ModelFactory::vision().loadContainer(path, TransformersTokenizerLoader{}, {}, {});
    const auto &tokenizer = *container->tokenizer().upstream();
    const auto text = [&](const std::string &piece) { return tokenizer.encode(piece, false); };
    ChatMessage user;
    user.content = "Describe both.";
    user.images = {std::make_shared<const BitmapImage>(fixtureImage("small")),
                   std::make_shared<const BitmapImage>(fixtureImage("portrait"))};
    std::vector<std::int32_t> expected = text("<start_of_turn>user\nBe brief.\n\n");
    // The row number runs on from one image to the next. Each image has four rows here, so the
    // second one starts at -5; starting again at -1 would show the first image twice.
    std::int32_t row = 0;
    for (const auto &image : user.images) {
        for (auto token : text(container->vision()->process(*image, {}).promptText)) {
            expected.push_back(token == container->imageTokenID() ? -1 - row++ : token);
        }
    }
    const auto tail = text("Describe both.<end_of_turn>\n<start_of_turn>model\n");
    expected.insert(expected.end(), tail.begin(), tail.end());

    ChatConversation conversation(container, "Be brief.", {}, {}, {}, std::nullopt);
    EXPECT_EQ(conversation.prompt({user}, {}), expected);
    // The images stay two blocks, one for each, even though the template writes them one right
    // after the other.
    EXPECT_EQ(conversation.inputs().blocks.size(), 2u);
}

// Loads tiny checkpoints through the runtime, which then receives images as encoded bytes, as a
// request would bring them. GoogleTest builds a new fixture object for each test, so each test has
// its own folder, and models written there by load stay on disk until the test ends.
class VisionRuntimeTest : public ::testing::Test {
protected:
    std::shared_ptr<MLXRuntime> load(const testing::TinyVisionModel &tiny) {
        testing::writeTinyVisionModel(m_folder.path() / tiny.name, tiny);
        return MLXRuntime::load("test/" + tiny.name, m_folder.path() / tiny.name, 2, {});
    }
    static core::ImageInput png(const std::string &name) {
        return {fileBytes(testing::fixture("vision/" + name + ".png")), "image/png"};
    }
    TempFolder m_folder;
};

TEST_F(VisionRuntimeTest, AVisionCheckpointLoadsWithImageInputAndAnswersAboutAnImage) {
    struct Case {
        // An index into the list of tiny models, so reordering that list changes which model is
        // held to the family and limit beside it.
        std::size_t model;
        const char *family;
        std::int64_t maxImages;
    };
    for (const auto &c : {Case{1, "smolvlm2", 1}, Case{3, "qwen2.5-vl", 4}, Case{4, "gemma3", 4}}) {
        const auto &tiny = testing::tinyVisionModels()[c.model];
        SCOPED_TRACE(tiny.name);
        const auto runtime = load(tiny);
        const auto &info = runtime->info();
        EXPECT_TRUE(info.hasVision);
        EXPECT_EQ(info.family, c.family);
        EXPECT_EQ(info.maxImages(), c.maxImages);
        EXPECT_EQ(info.capabilities().count(core::Capability::vision), 1u);
        EXPECT_TRUE(info.hasChatTemplate);

        auto request =
            testing::ask({core::PromptMessage::user("Describe.", {png("landscape")})}, "k");
        request.parameters.maxOutputTokens = 2;
        const auto first = testing::run(*runtime, request);
        ASSERT_FALSE(first.result.error.has_value()) << first.result.error->message();
        EXPECT_EQ(first.metrics().imageCount, 1);
        // The prompt: the template's text around the image's prompt text.
        const auto container = ModelFactory::vision().loadContainer(
            m_folder.path() / tiny.name, TransformersTokenizerLoader{}, {}, {});
        const auto promptTokens = static_cast<std::int64_t>(
            container
                ->encode(expectedPrompt(
                    tiny, container->vision()->process(fixtureImage("landscape"), {}), "Describe."))
                .size());
        EXPECT_EQ(first.metrics().promptTokens, promptTokens);

        // The next turn of the conversation reads only what is new: the image stays in the
        // cache.
        auto next = testing::ask({core::PromptMessage::user("Describe.", {png("landscape")}),
                                  core::PromptMessage::assistant(first.text()),
                                  core::PromptMessage::user("More.")},
                                 "k");
        next.parameters.maxOutputTokens = 1;
        const auto second = testing::run(*runtime, next);
        ASSERT_FALSE(second.result.error.has_value()) << second.result.error->message();
        EXPECT_TRUE(second.metrics().reusedSession);
        // Reaching the whole first prompt means that the image's tokens came from the cache too. A
        // missing count is read as 0 and fails.
        EXPECT_GE(second.metrics().cachedPromptTokens.value_or(0), promptTokens);

        // A conversation without images runs on the language model alone.
        auto plain = testing::ask({core::PromptMessage::user("Hello.")}, "p");
        plain.parameters.maxOutputTokens = 1;
        const auto text = testing::run(*runtime, plain);
        ASSERT_FALSE(text.result.error.has_value()) << text.result.error->message();
        EXPECT_FALSE(text.metrics().imageCount.has_value());
    }
}

TEST_F(VisionRuntimeTest, ImagesBeyondTheFamilyLimitOrUndecodableAreRefused) {
    const auto runtime = load(testing::tinyVisionModels()[0]);
    struct Case {
        std::vector<core::ImageInput> images;
        std::string message;
    };
    // The first message names the model by the identifier that load gives it, "test/" and the tiny
    // model's name. In the second case three bytes claim to be a PNG, and the message counts
    // images from 1.
    const std::vector<Case> cases{
        {{png("small"), png("portrait")},
         "\u201ctest/idefics3-f16\u201d reads one image per conversation, and 2 were sent. Keep "
         "one image."},
        {{core::ImageInput{{1, 2, 3}, "image/png"}}, "Image 1 could not be decoded."},
    };
    for (const auto &c : cases) {
        const auto result =
            testing::run(*runtime, testing::ask({core::PromptMessage::user("Hi", c.images)}));
        ASSERT_TRUE(result.result.error.has_value());
        EXPECT_EQ(result.result.error->message(), c.message);
        // The error must come before any output, so a refused request leaves no partial answer
        // behind. Both cases use one runtime, which has to take the second request after refusing
        // the first.
        EXPECT_TRUE(result.events.empty());
    }
}

} // namespace visionModelTests
} // namespace
} // namespace zorva::local
