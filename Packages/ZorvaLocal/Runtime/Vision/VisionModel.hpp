#pragma once

#include "ZorvaLocal/Runtime/Vision/ImageTensor.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::local {

struct BitmapImage;
class Model;
class ThreadPool;
struct ModelLoadOptions;

// One image made ready for a vision model: the encoder's inputs and the text that takes the
// place of the image's marker in the rendered prompt.
struct ProcessedImage {
    std::vector<ImageTensor> tiles; // in the order their features enter the prompt
    std::int64_t rows = 0;          // the grid of tiles, 0 when the image is not split
    std::int64_t cols = 0;
    std::string promptText;
    std::int64_t featureRows = 0; // image tokens in promptText
    // The image tokens' grid (time, height, width) for multimodal rotary positions, row by row;
    // zeros where the language model places them one after another.
    std::array<std::int64_t, 3> positionGrid{};
};

// How the caller has images processed: the pixel budget of the model's own image processor,
// where the model's family fixes one (a processor without a budget ignores it).
struct ImageProcessing {
    std::optional<std::int64_t> maxPixels;
};

// The image side of a vision checkpoint: how an image becomes tiles and prompt text, and how its
// tiles become rows of the language model's input embeddings.
class VisionModel {
public:
    virtual ~VisionModel() = default;

    // What the chat template writes where an image stands.
    [[nodiscard]] virtual std::string_view marker() const = 0;
    // The token whose positions take the image features, in order.
    [[nodiscard]] virtual std::string_view imageToken() const = 0;
    // Every text that only an image may put in a prompt (the marker, the image token, the
    // tokens around an image): written by a message, a tool or the instructions, it is read as
    // plain text.
    [[nodiscard]] virtual std::vector<std::string> reservedTexts() const = 0;
    // Whether the language model's attention reads an image's tokens all at once (each sees
    // the whole image) rather than one after another.
    [[nodiscard]] virtual bool readsImagesWhole() const { return false; }
    [[nodiscard]] virtual ProcessedImage process(const BitmapImage &image,
                                                 const ImageProcessing &processing) const = 0;
    // featureRows rows of the language model's hidden size. Checks `stop` (CancellationError).
    [[nodiscard]] virtual std::vector<float> encode(const ProcessedImage &image, ThreadPool &pool,
                                                    const std::stop_token &stop) const = 0;
};

// A checkpoint with image input: its language model and its vision side.
struct VisionCheckpoint {
    std::unique_ptr<Model> language;
    std::unique_ptr<VisionModel> vision;
};

// Loads a model folder whose configuration declares a vision part. A model type without a vision
// architecture here fails with the "unsupported model type" error; a faulty folder with
// ZorvaError::local; `stop` with CancellationError.
[[nodiscard]] VisionCheckpoint loadVisionCheckpoint(const std::filesystem::path &folder,
                                                    const ModelLoadOptions &options,
                                                    const std::function<void(double)> &progress,
                                                    const std::stop_token &stop);

} // namespace zorva::local
