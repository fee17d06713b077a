#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zorva::local {

// How the next token is drawn from the logits.
struct SamplingParameters {
    float temperature = 0.6f; // 0: always the most likely token
    float topP = 1.0f;
    std::int32_t topK = 0; // 0: no limit
    float minP = 0.0f;
    std::optional<float> repetitionPenalty;
    std::int32_t repetitionContext = 20;
    std::optional<std::uint64_t> seed; // absent: a fresh random seed
};

// Draws tokens with a generator of its own (xoshiro256**), so the same seed gives the same
// tokens on every machine and standard library.
class Sampler {
public:
    explicit Sampler(const SamplingParameters &parameters);

    // The next token from `logits` (changed in place), given the tokens so far.
    [[nodiscard]] std::int32_t sample(std::span<float> logits,
                                      std::span<const std::int32_t> history);

    // A uniform double in [0, 1).
    [[nodiscard]] double uniform();

private:
    SamplingParameters m_parameters;
    std::uint64_t m_state[4];
    std::vector<std::int32_t> m_order;
};

} // namespace zorva::local
