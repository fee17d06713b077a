#pragma once

#include "ZorvaLocal/Runtime/DType.hpp"
#include "ZorvaLocal/Runtime/Quantization.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorva::local::testing {

// A tiny vision checkpoint of one family with random weights, written as a model folder with a
// tokenizer and chat template of its own.
struct TinyVisionModel {
    std::string name;
    std::string modelType;    // "idefics3", "smolvlm", "qwen2_vl", "qwen2_5_vl", "gemma3"
    bool converted = false;   // the converted names and channels-last convolutions
    DType dtype = DType::f16; // dense weights, or the scales of quantised ones
    std::optional<QuantizationSpec> quant; // every linear layer
};

[[nodiscard]] const std::vector<TinyVisionModel> &tinyVisionModels();

// Writes config.json, preprocessor_config.json, model.safetensors, tokenizer.json and
// tokenizer_config.json; the same model always gives the same bytes.
void writeTinyVisionModel(const std::filesystem::path &folder, const TinyVisionModel &model);

// The chat template of the tiny models (as the family's templates read content parts).
[[nodiscard]] std::string tinyVisionTemplate();
[[nodiscard]] std::string tinyVisionTemplate(const std::string &modelType);

inline constexpr std::int64_t tinyVisionVocab = 128;
inline constexpr std::int64_t tinyVisionTextHidden = 64;

} // namespace zorva::local::testing
