#pragma once

#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaLocal/MLXRuntime/LoadedModelInfo.hpp"
#include "ZorvaLocal/MLXRuntime/LocalGenerationResult.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace zorva::local {

// How the engine drives one loaded on-device model. Thread-safe: the operations take their turn
// one at a time; `info` answers at once.
class LocalModelRuntime {
public:
    using Emit = std::function<void(const core::StreamEvent &)>;

    virtual ~LocalModelRuntime() = default;

    [[nodiscard]] virtual const LoadedModelInfo &info() const noexcept = 0;

    // Runs one generation, handing its events to `emit` (from the runtime's thread, only while
    // this runs). Never throws: a failure or a stop through `stop` travels in the result.
    [[nodiscard]] virtual LocalGenerationResult perform(const core::GenerationRequest &request,
                                                        const Emit &emit,
                                                        const std::stop_token &stop) = 0;

    // The tokens the model's tokenizer makes of the text; absent when no model is in memory.
    [[nodiscard]] virtual std::optional<std::int64_t> countTokens(std::string_view text) = 0;

    // Forgets one chat session, or all of them without a key.
    virtual void resetSession(const std::optional<std::string> &key) = 0;

    // Releases the model; the runtime stays valid but holds none.
    virtual void unload() = 0;

protected:
    LocalModelRuntime() = default;
    LocalModelRuntime(const LocalModelRuntime &) = default;
    LocalModelRuntime &operator=(const LocalModelRuntime &) = default;
};

} // namespace zorva::local
