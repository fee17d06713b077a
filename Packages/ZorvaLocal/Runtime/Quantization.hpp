#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::local {

// Affine group quantisation of one weight: bits per code and elements per scale and bias.
struct QuantizationSpec {
    int bits = 4;
    int groupSize = 64;
    friend bool operator==(const QuantizationSpec &, const QuantizationSpec &) = default;
};

// True for the bit widths and group sizes this runtime computes with.
[[nodiscard]] bool isSupportedQuantization(const QuantizationSpec &spec) noexcept;

// The `quantization` (or `quantization_config`) table of config.json: a default spec and
// per-module entries, each another spec or `false` for a module left unquantised.
class QuantizationTable {
public:
    // Throws ZorvaError::local naming an unsupported mode, bit width or group size.
    [[nodiscard]] static QuantizationTable fromConfig(const core::JSONValue &config);

    // The settings for a module path ("model.layers.0.mlp.down_proj"); absent when the table says
    // the module is not quantised or the model has no table.
    [[nodiscard]] std::optional<QuantizationSpec> forModule(std::string_view module) const;
    [[nodiscard]] const std::optional<QuantizationSpec> &defaultSpec() const noexcept {
        return m_default;
    }

private:
    std::optional<QuantizationSpec> m_default;
    std::map<std::string, std::optional<QuantizationSpec>, std::less<>> m_modules;
};

} // namespace zorva::local
