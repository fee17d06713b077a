#pragma once

#include "ZorvaCore/Router/TaskKind.hpp"

#include <string_view>

namespace zorva::core {

// Guesses the kind of a request from its text, without any model call.
namespace TaskClassifier {

enum class HasImages : bool { no, yes };
enum class HasTools : bool { no, yes };

// `text` is the user's last message. Tools make it agent work and images a vision request;
// otherwise the counts of listed words decide. Never fails.
[[nodiscard]] TaskKind classify(std::string_view text, HasImages hasImages, HasTools hasTools);

} // namespace TaskClassifier
} // namespace zorva::core
