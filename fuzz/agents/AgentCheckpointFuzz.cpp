// A stored checkpoint read back after a crash or by another build: damaged documents fail with
// their decoding error, and what decodes writes out and reads back as the same checkpoint.
#include "ZorvaAgents/AgentModel/AgentCheckpoint.hpp"
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

using zorva::agents::AgentCheckpoint;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    std::optional<AgentCheckpoint> checkpoint;
    try {
        checkpoint = AgentCheckpoint::decode(bytes);
    } catch (const zorva::core::DecodingError &) {
        return 0;
    } catch (const zorva::core::ZorvaError &) {
        return 0;
    }
    std::string again;
    try {
        again = checkpoint->encoded();
    } catch (const std::invalid_argument &) {
        return 0; // a number JSON cannot hold
    }
    if (!(AgentCheckpoint::decode(again) == *checkpoint)) {
        __builtin_trap();
    }
    return 0;
}
