/*
 * Supplies the user-facing sentences for a running model operation and for a failed switch of the
 * active model.
 */
#include "ZorvaUI/LocalModels/Operations/LocalModelOperation.hpp"

#include "ZorvaUI/LocalModels/Operations/LocalLifecycleFailure.hpp"

namespace zorva::ui {

std::string_view label(LocalModelOperation operation) noexcept {
    switch (operation) {
    case LocalModelOperation::loading:
        return "Loading into memory\u2026";
    case LocalModelOperation::unloading:
        return "Unloading\u2026";
    case LocalModelOperation::switching:
        return "Switching models\u2026";
    case LocalModelOperation::verifying:
        return "Checking every file\u2026";
    case LocalModelOperation::repairing:
        return "Repairing\u2026";
    }
    // Reached only for a value outside the enumerators, and gives an empty view.
    return {};
}

std::string LocalLifecycleFailure::message() const {
    if (const auto *running = std::get_if<GenerationRunning>(&m_value)) {
        return "\u201C" + running->modelID +
               "\u201D is answering right now. Stop it or wait for it to finish before switching "
               "models.";
    }
    // With two alternatives, a failed get_if leaves Other; a third one would make this throw. For
    // a model named Alpha, the branch above starts with Alpha in curly quotes.
    return std::get<Other>(m_value).message;
}

} // namespace zorva::ui
