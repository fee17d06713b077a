#pragma once

#include "ZorvaLocal/Runtime/DType.hpp"
#include "ZorvaLocal/Runtime/Quantization.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorva::local::testing {

// A tiny model of one architecture with random weights, written as a model folder.
struct TinyModel {
    std::string name;
    std::string modelType;
    DType dtype = DType::f16; // dense weights, or the scales of quantised ones
    std::optional<QuantizationSpec> quant;
    std::string extraConfig; // more config.json members, with a leading comma
    std::int64_t layers = 2;
    std::int64_t headDim = 16;
    bool tied = false;
    // Modules kept dense ("false" in the table) and modules with their own spec.
    std::vector<std::string> denseModules;
    std::vector<std::pair<std::string, QuantizationSpec>> overrides;
};

// One of each architecture and weight format the runtime loads.
[[nodiscard]] const std::vector<TinyModel> &tinyModels();
[[nodiscard]] const TinyModel &tinyModel(const std::string &name);

// Writes config.json and model.safetensors; the same model always gives the same bytes.
void writeTinyModel(const std::filesystem::path &folder, const TinyModel &model);

// The prompt every forward-pass check runs.
[[nodiscard]] std::vector<std::int32_t> tinyPrompt();

inline constexpr std::int64_t tinyVocab = 96;
inline constexpr std::int64_t tinyHidden = 64;

// The lines of a golden file a reference script wrote: the first `keyWords` words name a line
// (joined by one space), the numbers after them are its values.
[[nodiscard]] std::map<std::string, std::vector<float>>
readGoldenValues(const std::filesystem::path &file, std::size_t keyWords);

} // namespace zorva::local::testing
