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
    const auto probability = [&](std::int32_t token) {
        return logits[static_cast<std::size_t>(token)];
    };
    if (m_parameters.topK <= 0 && m_parameters.topP >= 1 && m_parameters.minP <= 0) {
        double target = uniform();
        for (std::int32_t token = 0; token < size; ++token) {
            target -= probability(token);
            if (target < 0) {
                return token;
            }
        }
        return static_cast<std::int32_t>(std::max_element(logits.begin(), logits.end()) -
                                         logits.begin());
    }
    // Only tokens that can survive the filters are ordered: those below minP of the top, and
    // those too unlikely to move a top-p sum (below 1e-9), are left out before sorting.
    const float best = *std::max_element(logits.begin(), logits.end());
    const float floor = std::max(m_parameters.minP * best, 1e-9f);
    m_order.clear();
    for (std::int32_t token = 0; token < size; ++token) {
        if (probability(token) >= floor || probability(token) == best) {
            m_order.push_back(token);
        }
    }
    const auto byProbability = [&](std::int32_t a, std::int32_t b) {
        return probability(a) > probability(b) || (probability(a) == probability(b) && a < b);
    };
    std::size_t kept = m_order.size();
    if (m_parameters.topK > 0 && static_cast<std::size_t>(m_parameters.topK) < kept) {
        kept = static_cast<std::size_t>(m_parameters.topK);
        std::partial_sort(m_order.begin(), m_order.begin() + static_cast<std::ptrdiff_t>(kept),
                          m_order.end(), byProbability);
    } else {
        std::sort(m_order.begin(), m_order.end(), byProbability);
    }
    const float top = logits[static_cast<std::size_t>(m_order[0])];
    double cumulative = 0;
    std::size_t limit = 0;
    for (; limit < kept; ++limit) {
        const float p = logits[static_cast<std::size_t>(m_order[limit])];
        if (limit > 0 && (p < m_parameters.minP * top || cumulative >= m_parameters.topP)) {
            break;
        }
        cumulative += p;
    }
    double target = uniform() * cumulative;
    for (std::size_t i = 0; i < limit; ++i) {
        target -= logits[static_cast<std::size_t>(m_order[i])];
        if (target < 0) {
            return m_order[i];
        }
    }
    return m_order[limit - 1];
}

} // namespace zorva::local
