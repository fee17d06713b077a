#include "ZorvaLocal/Runtime/Generation/Sampler.hpp"

#include "ZorvaLocal/Runtime/Kernels/Kernels.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <unordered_set>

namespace zorva::local {

namespace {

std::uint64_t splitMix(std::uint64_t &x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
}

using Candidate = Sampler::Candidate;

// Tokens per block of the vocabulary's sums: a draw skips whole blocks, then walks one.
constexpr std::size_t blockSize = 64;
// Draws outside the nucleus before it is set apart explicitly; each draw lands inside with at
// least the probability top-p.
constexpr int maxRejections = 8;
// The partitions of one nucleus before the rest of it is sorted instead.
constexpr int maxPartitions = 64;
constexpr std::size_t sortedRange = 32;

// The order of the nucleus: the more likely first, the lower token among equals.
bool precedes(const Candidate &a, const Candidate &b) {
    return a.probability > b.probability || (a.probability == b.probability && a.token < b.token);
}

// Moves the nucleus of `candidates` to their front: the fewest first in their order whose
// probabilities sum to at least `mass`, never fewer than one (all of them when they sum to
// less). Returns how many and their sum. Partitions around a pivot, summing the side before
// it, and keeps only the side the nucleus ends in: linear on average, with no ordering of the
// rest.
std::pair<std::size_t, double> nucleus(std::vector<Candidate> &candidates, double mass) {
    std::size_t low = 0;
    std::size_t high = candidates.size();
    double taken = 0;
    for (int round = 0; high - low > sortedRange && round < maxPartitions; ++round) {
        // The median of three as the pivot, placed last.
        const std::size_t middle = low + (high - low) / 2;
        Candidate &a = candidates[low];
        Candidate &b = candidates[middle];
        Candidate &c = candidates[high - 1];
        if (precedes(b, a)) {
            std::swap(a, b);
        }
        if (precedes(c, b)) {
            std::swap(b, c);
            if (precedes(b, a)) {
                std::swap(a, b);
            }
        }
        std::swap(b, c);
        const Candidate pivot = candidates[high - 1];
        std::size_t split = low;
        double before = 0;
        for (std::size_t i = low; i + 1 < high; ++i) {
            if (precedes(candidates[i], pivot)) {
                before += candidates[i].probability;
                std::swap(candidates[i], candidates[split++]);
            }
        }
        std::swap(candidates[split], candidates[high - 1]);
        if (split > low && taken + before >= mass) {
            high = split;
            continue;
        }
        taken += before + pivot.probability;
        low = split + 1;
        if (taken >= mass) {
            return {low, taken};
        }
    }
    std::sort(candidates.begin() + static_cast<std::ptrdiff_t>(low),
              candidates.begin() + static_cast<std::ptrdiff_t>(high), precedes);
    while (low < high) {
        taken += candidates[low++].probability;
        if (taken >= mass) {
            break;
        }
    }
    return {low, taken};
}

// The sum of the probabilities in [from, to) that `take` accepts: eight float lanes over each
// stretch of a block (which the compiler turns into vector code), the stretches added in double.
template <class Take>
double sumOf(const float *probabilities, std::size_t from, std::size_t to, Take take) {
    double total = 0;
    while (from < to) {
        const std::size_t end = std::min(to, from + blockSize);
        float lanes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        std::size_t i = from;
        for (; i + 8 <= end; i += 8) {
            for (std::size_t k = 0; k < 8; ++k) {
                const float p = probabilities[i + k];
                lanes[k] += take(p) ? p : 0.0f;
            }
        }
        for (; i < end; ++i) {
            lanes[0] += take(probabilities[i]) ? probabilities[i] : 0.0f;
        }
        total += static_cast<double>((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) +
                 static_cast<double>((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
        from = end;
    }
    return total;
}

// The summed probability of the tokens before `token` in the nucleus's order.
double massBefore(std::span<const float> probabilities, std::size_t token) {
    const float own = probabilities[token];
    return sumOf(probabilities.data(), 0, token, [own](float p) { return p >= own; }) +
           sumOf(probabilities.data(), token + 1, probabilities.size(),
                 [own](float p) { return p > own; });
}

} // namespace

Sampler::Sampler(const SamplingParameters &parameters)
    : m_parameters(parameters) {
    std::uint64_t seed = 0;
    if (parameters.seed) {
        seed = *parameters.seed;
    } else {
        std::random_device device;
        seed = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }
    for (auto &word : m_state) {
        word = splitMix(seed);
    }
}

double Sampler::uniform() {
    const std::uint64_t result = rotl(m_state[1] * 5, 7) * 9;
    const std::uint64_t t = m_state[1] << 17;
    m_state[2] ^= m_state[0];
    m_state[3] ^= m_state[1];
    m_state[1] ^= m_state[2];
    m_state[0] ^= m_state[3];
    m_state[2] ^= t;
    m_state[3] = rotl(m_state[3], 45);
    return static_cast<double>(result >> 11) * 0x1.0p-53;
}

std::int32_t Sampler::sample(std::span<float> logits, std::span<const std::int32_t> history) {
    const auto size = static_cast<std::int32_t>(logits.size());
    if (m_parameters.repetitionPenalty && *m_parameters.repetitionPenalty > 0 &&
        m_parameters.repetitionContext > 0) {
        const float penalty = *m_parameters.repetitionPenalty;
        const std::size_t context =
            std::min(history.size(), static_cast<std::size_t>(m_parameters.repetitionContext));
        std::unordered_set<std::int32_t> seen;
        for (const auto token : history.last(context)) {
            if (token >= 0 && token < size && seen.insert(token).second) {
                float &logit = logits[static_cast<std::size_t>(token)];
                logit = logit > 0 ? logit / penalty : logit * penalty;
            }
        }
    }
    if (!(m_parameters.temperature > 0)) {
        return static_cast<std::int32_t>(std::max_element(logits.begin(), logits.end()) -
                                         logits.begin());
    }
    for (auto &logit : logits) {
        logit /= m_parameters.temperature;
    }
    kernels::softmax(logits.data(), logits.size());
    if (m_parameters.topK <= 0 && m_parameters.topP >= 1 && m_parameters.minP <= 0) {
        double target = uniform();
        for (std::int32_t token = 0; token < size; ++token) {
            target -= logits[static_cast<std::size_t>(token)];
            if (target < 0) {
                return token;
            }
        }
        return static_cast<std::int32_t>(std::max_element(logits.begin(), logits.end()) -
                                         logits.begin());
    }
    return filtered(logits);
}

std::int32_t Sampler::filtered(std::span<const float> probabilities) {
    const std::size_t size = probabilities.size();
    // Tokens below min-p of the most likely, and those too unlikely to move a top-p sum (below
    // 1e-9), are no candidates; the most likely always is. Without min-p the floor needs no
    // maximum: the most likely token of any vocabulary is above 1e-9.
    const float best = m_parameters.minP > 0
                           ? *std::max_element(probabilities.begin(), probabilities.end())
                           : 1.0f;
    const float floor = std::max(m_parameters.minP * best, 1e-9f);
    const auto kept = [floor, best](float p) { return (p >= floor) | (p == best); };
    const double mass = m_parameters.topP < 1 ? m_parameters.topP : 2.0;

    if (m_parameters.topK > 0 && static_cast<std::size_t>(m_parameters.topK) < size) {
        // The k most likely candidates in a heap whose top is the least likely of them.
        const auto k = static_cast<std::size_t>(m_parameters.topK);
        m_candidates.clear();
        // Tokens come in rising order, so once the heap is full a token no more likely than its
        // top comes after it.
        float least = -1;
        for (std::size_t i = 0; i < size; ++i) {
            const float p = probabilities[i];
            if (p <= least || !kept(p)) {
                continue;
            }
            const Candidate candidate{p, static_cast<std::int32_t>(i)};
            if (m_candidates.size() == k) {
                std::pop_heap(m_candidates.begin(), m_candidates.end(), precedes);
                m_candidates.back() = candidate;
            } else {
                m_candidates.push_back(candidate);
            }
            std::push_heap(m_candidates.begin(), m_candidates.end(), precedes);
            if (m_candidates.size() == k) {
                least = m_candidates.front().probability;
            }
        }
        return fromCandidates(mass);
    }

    // The candidates' sums per block, for draws from all of them.
    const std::size_t blocks = (size + blockSize - 1) / blockSize;
    m_blocks.resize(blocks);
    double total = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        m_blocks[b] =
            sumOf(probabilities.data(), b * blockSize, std::min(size, (b + 1) * blockSize), kept);
        total += m_blocks[b];
    }
    const auto draw = [&] {
        double target = uniform() * total;
        std::size_t b = 0;
        for (; b + 1 < blocks && target >= m_blocks[b]; ++b) {
            target -= m_blocks[b];
        }
        // Past the block's end only when rounding left a little over.
        std::size_t last = 0;
        for (std::size_t i = b * blockSize; i < size; ++i) {
            if (kept(probabilities[i])) {
                last = i;
                target -= probabilities[i];
                if (target < 0) {
                    return i;
                }
            }
        }
        return last;
    };
    for (int round = 0; round < maxRejections; ++round) {
        const std::size_t token = draw();
        // The first token in the nucleus's order is always in it.
        const double before = mass <= 1 ? massBefore(probabilities, token) : 0;
        if (before < mass || before == 0) {
            return static_cast<std::int32_t>(token);
        }
    }
    m_candidates.clear();
    for (std::size_t i = 0; i < size; ++i) {
        if (kept(probabilities[i])) {
            m_candidates.push_back({probabilities[i], static_cast<std::int32_t>(i)});
        }
    }
    return fromCandidates(mass);
}

std::int32_t Sampler::fromCandidates(double mass) {
    const auto [count, sum] = nucleus(m_candidates, mass);
    double target = uniform() * sum;
    for (std::size_t i = 0; i < count; ++i) {
        target -= m_candidates[i].probability;
        if (target < 0) {
            return m_candidates[i].token;
        }
    }
    return m_candidates[count - 1].token;
}

} // namespace zorva::local
