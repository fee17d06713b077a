#pragma once

#include "ZorvaLocal/Runtime/Text/KindedError.hpp"

namespace zorva::local {

enum class TokenizerErrorKind {
    unreadable,          // a file is missing, unreadable or too large
    malformed,           // a file is not of the shape the format requires
    unsupported,         // a component or option this tokenizer does not implement
    missingChatTemplate, // the model has no chat template
    templateFailed,      // the chat template could not be rendered
    timeLimit,           // splitting a text took longer than its bound
};

// A tokenizer that cannot be loaded or used.
class TokenizerError : public KindedError<TokenizerErrorKind> {
public:
    using KindedError::KindedError;
};

} // namespace zorva::local
