#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Equality and hashing of the text fields of records that compare by all of their fields:
// canonically equivalent texts are equal and hash alike.
namespace zorva::core {

[[nodiscard]] bool equalText(const std::string &a, const std::string &b);
[[nodiscard]] bool equalText(const std::optional<std::string> &a,
                             const std::optional<std::string> &b);
[[nodiscard]] bool equalText(const std::vector<std::string> &a, const std::vector<std::string> &b);
// Sets compare by their members.
[[nodiscard]] bool equalText(const std::set<std::string> &a, const std::set<std::string> &b);
[[nodiscard]] bool equalText(const std::optional<std::set<std::string>> &a,
                             const std::optional<std::set<std::string>> &b);

void hashText(std::size_t &seed, const std::string &text);
void hashText(std::size_t &seed, const std::optional<std::string> &text);
void hashText(std::size_t &seed, const std::vector<std::string> &texts);
void hashText(std::size_t &seed, const std::set<std::string> &texts);
void hashText(std::size_t &seed, const std::optional<std::set<std::string>> &texts);

} // namespace zorva::core
