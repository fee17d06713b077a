/*
 * Builds the engine's refusals, each pairing a case with the sentence shown to the user, and turns
 * a refusal into the general ZorvaError by handing over that sentence alone.
 */
#include "ZorvaLocal/LocalEngine/LocalEngineError.hpp"

namespace zorva::local {

LocalEngineError LocalEngineError::generationInProgress(std::string modelID) {
    // Built before the return, because std::move there may leave modelID empty.
    std::string description = "“" + modelID +
                              "” is generating. Stop it or wait for it to finish before "
                              "switching models.";
    return {Case::generationInProgress, std::move(modelID), std::move(description)};
}

LocalEngineError LocalEngineError::notInstalled(std::string modelID) {
    std::string description = "“" + modelID + "” is not downloaded.";
    return {Case::notInstalled, std::move(modelID), std::move(description)};
}

LocalEngineError LocalEngineError::tooHot(std::string message) {
    return {Case::tooHot, {}, std::move(message)};
}

LocalEngineError LocalEngineError::doesNotFit(std::string modelID, std::string explanation) {
    // The explanation becomes the description unchanged; no model name is added to it.
    return {Case::doesNotFit, std::move(modelID), std::move(explanation)};
}

core::ZorvaError LocalEngineError::zorvaError() const {
    return core::ZorvaError::local(m_description);
}

} // namespace zorva::local
