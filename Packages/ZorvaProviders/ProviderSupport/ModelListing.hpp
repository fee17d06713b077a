#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Provider/ConnectionStatus.hpp"
#include "ZorvaCore/Support/Dates.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Shared rules for reading a vendor's model list.
namespace zorva::providers::ModelListing {

// The most characters of a summary taken from a vendor's model description.
inline constexpr std::size_t summaryLimit = 400;

// The most tokens a listed context window or answer limit may state.
inline constexpr std::int64_t mostTokens = 100'000'000;
// The most dollars per million tokens a listed price may state.
inline constexpr double mostPricePerMTok = 1'000'000;

// The listed model with a context length or answer limit below 1 or above mostTokens made
// unknown, and its pricing dropped when a price is not a finite number from 0 to
// mostPricePerMTok: what the rest of the system reads of a listing is in range.
[[nodiscard]] core::ModelInfo bounded(core::ModelInfo info);

// A description as a summary: its first summaryLimit characters; absent unless it is a text.
[[nodiscard]] std::optional<std::string> summary(const core::JSONValue *description);

// A price rounded to six decimal places, halves away from zero.
[[nodiscard]] double roundedPrice(double dollarsPerMillion);

// The text of a member when it is one.
[[nodiscard]] std::optional<std::string> text(const core::JSONValue *object, std::string_view key);
// The integer of a member (a number or a numeric text).
[[nodiscard]] std::optional<std::int64_t> integer(const core::JSONValue *object,
                                                  std::string_view key);
// True only for the JSON boolean true.
[[nodiscard]] bool isTrue(const core::JSONValue *object, std::string_view key);

// The description of a listed model before the vendor's fields: the identifier as its name,
// the provider's list with its fetch time as its source, everything else absent.
[[nodiscard]] core::ModelInfo listed(core::ProviderKind kind, std::string modelID,
                                     core::Date fetchedAt);

// The texts among an array member's elements; absent when the member is not an array.
[[nodiscard]] std::optional<std::vector<std::string>> texts(const core::JSONValue *object,
                                                            std::string_view key);

// A successful key check: `prefix` ("Key accepted. "), the count in decimal and `ending`.
[[nodiscard]] core::ConnectionStatus accepted(std::size_t modelCount, std::string_view ending,
                                              std::string_view prefix = "Key accepted. ");

} // namespace zorva::providers::ModelListing
