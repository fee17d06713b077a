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
// tokens on every machine and standard library. A draw costs a few passes over the vocabulary
// and never orders it: top-p draws from the whole distribution and keeps a token inside the
// nucleus (rejecting those outside it), top-k selects its tokens with a small heap.
class Sampler {
public:
    explicit Sampler(const SamplingParameters &parameters);

    // The next token from `logits` (changed in place), given the tokens so far.
    [[nodiscard]] std::int32_t sample(std::span<float> logits,
                                      std::span<const std::int32_t> history);

    // A uniform double in [0, 1).
    [[nodiscard]] double uniform();

    // A token the filters keep, with its probability.
    struct Candidate {
        float probability = 0;
        std::int32_t token = 0;
    };

private:
    // A draw of the filters' candidates from `probabilities` (the floor, top-k and top-p).
    [[nodiscard]] std::int32_t filtered(std::span<const float> probabilities);
    // A draw among `m_candidates`, their nucleus of `mass` set apart first.
    [[nodiscard]] std::int32_t fromCandidates(double mass);

    SamplingParameters m_parameters;
    std::uint64_t m_state[4];
    // Reused between draws: the candidates of an explicit nucleus and the sums of each block of
    // the vocabulary.
    std::vector<Candidate> m_candidates;
    std::vector<double> m_blocks;
};

} // namespace zorva::local
