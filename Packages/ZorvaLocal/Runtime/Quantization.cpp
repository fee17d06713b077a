/*
 * Turns the quantisation table of a parsed config.json into settings per module.
 * QuantizationTable::fromConfig reads the table's own settings first, because each module entry
 * inherits the fields it leaves out from them, and forModule later answers from the stored result.
 * Both levels go through the same reader, so an unsupported mode, bit width or group size throws
 * while the table is built, not at lookup.
 */
#include "ZorvaLocal/Runtime/Quantization.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"

namespace zorva::local {

namespace {

using core::JSONValue;

// Starts from the fallback, or from 4 bits and groups of 64, and overwrites just the fields that
// are present and not null. An entry {"bits": 4} under a default of 8 bits and groups of 32 gives
// 4 bits and groups of 32.
QuantizationSpec specFrom(const JSONValue &entry, const std::optional<QuantizationSpec> &fallback,
                          std::string_view where) {
    QuantizationSpec spec = fallback.value_or(QuantizationSpec{});
    if (const auto *mode = entry["mode"]; mode != nullptr && !mode->isNull()) {
        const auto *text = mode->stringValue();
        if (text == nullptr || *text != "affine") {
            throw core::ZorvaError::local(
                "The quantisation mode “" + (text != nullptr ? *text : mode->serialized()) +
                "” of this model is not supported; only affine group quantisation is.");
        }
    }
    const auto readInt = [&](const char *key, int &into) {
        if (const auto *value = entry[key]; value != nullptr && !value->isNull()) {
            const auto number = value->intValue();
            // The range check keeps the cast to int below in bounds, and the comparison as doubles
            // refuses fractions such as 4.5.
            if (!number || *number < 1 || *number > 1024 ||
                static_cast<double>(*number) != *value->doubleValue()) {
                throw core::ZorvaError::local("The quantisation " + std::string(key) + " of " +
                                              std::string(where) + " is not a valid number.");
            }
            into = static_cast<int>(*number);
        }
    };
    readInt("bits", spec.bits);
    readInt("group_size", spec.groupSize);
    if (!isSupportedQuantization(spec)) {
        throw core::ZorvaError::local(
            "The quantisation of " + std::string(where) + " (" + std::to_string(spec.bits) +
            " bits, groups of " + std::to_string(spec.groupSize) +
            ") is not supported; bits 2, 3, 4, 5, 6 or 8 with groups of 32, 64 or 128 are.");
    }
    return spec;
}

} // namespace

bool isSupportedQuantization(const QuantizationSpec &spec) noexcept {
    const bool bitsOK = spec.bits == 2 || spec.bits == 3 || spec.bits == 4 || spec.bits == 5 ||
                        spec.bits == 6 || spec.bits == 8;
    const bool groupOK = spec.groupSize == 32 || spec.groupSize == 64 || spec.groupSize == 128;
    return bitsOK && groupOK;
}

QuantizationTable QuantizationTable::fromConfig(const JSONValue &config) {
    QuantizationTable table;
    const JSONValue *entry = config["quantization"];
    if (entry == nullptr || entry->objectValue() == nullptr) {
        entry = config["quantization_config"];
    }
    if (entry == nullptr || entry->objectValue() == nullptr) {
        return table;
    }
    table.m_default = specFrom(*entry, std::nullopt, "this model");
    for (const auto &[key, value] : *entry->objectValue()) {
        // The table's own settings, such as bits, are neither objects nor false, so this loop
        // passes over them.
        if (value.objectValue() != nullptr) {
            table.m_modules.emplace(key, specFrom(value, table.m_default, key));
        } else if (value.boolValue() == false) {
            table.m_modules.emplace(key, std::nullopt);
        }
    }
    return table;
}

std::optional<QuantizationSpec> QuantizationTable::forModule(std::string_view module) const {
    // An entry without a spec still counts as found, so a module marked false gives nullopt, not
    // the default. Names must match whole.
    if (const auto found = m_modules.find(module); found != m_modules.end()) {
        return found->second;
    }
    return m_default;
}

} // namespace zorva::local
