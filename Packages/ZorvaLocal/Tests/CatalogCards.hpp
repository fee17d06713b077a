#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::local::testing {

// 64 hexadecimal digits made from one repeated digit.
inline std::string sha(char digit) {
    return std::string(64, digit);
}

// A card that passes catalogue validation: a config.json of 10 bytes and one weight file.
inline LocalModelCard validCard(const std::string &id, std::int64_t weightBytes = 1000) {
    LocalModelCard card;
    card.id = id;
    card.displayName = id;
    card.family = "Tiny";
    card.publisher = "Maker";
    card.repo = "maker/" + id;
    card.revision = std::string(40, 'a');
    card.architecture = "llama";
    card.quantization = "4-bit";
    card.licenseID = "apache-2.0";
    card.licenseURL = "https://example.com/license";
    card.files = {LocalModelFile{"config.json", 10, sha('1'), std::nullopt},
                  LocalModelFile{"model.safetensors", weightBytes, sha('2'), std::nullopt}};
    card.totalBytes = 10 + weightBytes;
    card.contextLength = 4096;
    card.capabilities = {core::Capability::text};
    card.minimumDeviceMemoryGB = 1;
    return card;
}

// A catalogue file's text; the date and schema go in as written, so tests can break them.
inline std::string catalogFileText(const std::vector<LocalModelCard> &cards,
                                   std::string_view generatedAt = "2026-03-01T10:00:00Z",
                                   std::string_view schema = "1") {
    core::JSONValue::Array models;
    for (const auto &card : cards) {
        models.push_back(core::encode(card));
    }
    return "{\"schema\":" + std::string(schema) + ",\"generatedAt\":\"" + std::string(generatedAt) +
           "\",\"models\":" + core::JSONValue(std::move(models)).serialized() + ",\"extra\":1}";
}

} // namespace zorva::local::testing
