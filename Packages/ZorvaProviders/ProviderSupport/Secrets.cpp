/*
 * Holds the secret texts of a request and masks them in texts and errors. SecretBox locks its
 * list, so one thread can add while another reads a copy. Scrubbing a text goes from exact matches
 * to looser ones: whole secrets, long runs, a start cut off at the end, then the general redactor.
 * Scrubbing an error rebuilds the same case around its scrubbed text.
 */
#include "ZorvaProviders/ProviderSupport/Secrets.hpp"

#include "ZorvaCore/Errors/KeyMask.hpp"
#include "ZorvaCore/Errors/Redactor.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <algorithm>

namespace zorva::providers {

void SecretBox::add(std::string secret) {
    if (secret.empty()) {
        return;
    }
    std::lock_guard lock(m_lock);
    m_stored.push_back(std::move(secret));
}

std::vector<std::string> SecretBox::read() const {
    std::lock_guard lock(m_lock);
    return m_stored;
}

namespace Secrets {
namespace {

void replaceAll(std::string &text, std::string_view secret) {
    std::string out;
    std::size_t from = 0;
    // `from` moves past each match, so an inserted mask is not searched again. With secret "abcd"
    // in "xabcdy", "x" and the mask are copied, `from` becomes 5, and "y" is left for the last
    // append.
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, from)) {
        out.append(text, from, at - from);
        out.append(mask);
        from = at + secret.size();
    }
    // Zero means no match, since a secret that is not empty moves `from` above zero.
    if (from == 0) {
        return;
    }
    out.append(text, from);
    text = std::move(out);
}

// A vendor that quotes a key cut off at the end of its message: the longest start of the secret
// (from 6 characters up, short of the whole) that ends the text.
void maskCutOffTail(std::string &text, std::string_view secret, std::size_t secretLength) {
    const std::size_t textLength = core::text::characterCount(text);
    // Lengths count characters, not bytes. The secret must have at least one, or the subtraction
    // would wrap around.
    const std::size_t longest = std::min(textLength, secretLength - 1);
    // Goes from long to short so the longest fragment is masked. With secret "abcdefghij" and text
    // "key abcdefg", n = 9 and 8 fail and n = 7 leaves "key " plus the mask.
    for (std::size_t n = longest; n >= 6; --n) {
        const auto start = core::text::prefix(secret, n);
        if (!std::string_view(text).ends_with(start)) {
            continue;
        }
        // The match must begin on a character boundary of the text.
        const auto tail = core::text::suffix(text, n);
        if (tail.size() != start.size()) {
            continue;
        }
        text.erase(text.size() - start.size());
        text.append(mask);
        return;
    }
}

std::optional<std::string> scrubbed(const std::optional<std::string> &text,
                                    const std::vector<std::string> &secrets) {
    if (!text) {
        return std::nullopt;
    }
    return scrub(*text, secrets);
}

} // namespace

std::string scrub(std::string_view input, const std::vector<std::string> &secrets) {
    std::string text(input);
    std::vector<std::size_t> lengths;
    lengths.reserve(secrets.size());
    for (const auto &secret : secrets) {
        lengths.push_back(core::text::characterCount(secret));
    }
    for (std::size_t i = 0; i < secrets.size(); ++i) {
        // Masking every occurrence of a very short secret would garble ordinary words. The test
        // also keeps empty secrets out of replaceAll, whose loop would not advance on them.
        if (lengths[i] > 3) {
            replaceAll(text, secrets[i]);
        }
    }
    // Any run of 8 characters or more of the request's own keys, also where no store held them.
    core::KeyMask runs;
    for (const auto &secret : secrets) {
        runs.hold(secret);
    }
    text = runs.mask(text);
    // Catches starts of 6 or 7 characters at the end of the text, which are too short for the run
    // mask above.
    for (std::size_t i = 0; i < secrets.size(); ++i) {
        if (lengths[i] > 7) {
            maskCutOffTail(text, secrets[i], lengths[i]);
        }
    }
    return core::Redactor::maskKeyFragments(core::Redactor::redact(text));
}

core::ZorvaError scrub(const core::ZorvaError &error, const std::vector<std::string> &secrets) {
    using core::ZorvaError;
    using Case = ZorvaError::Case;
    const auto text = scrubbed(error.text(), secrets);
    // For the cases built from a plain string: an absent text becomes an empty one.
    const auto required = [&] { return text.value_or(""); };
    switch (error.errorCase()) {
    case Case::missingCredential:
    case Case::timeout:
    case Case::cancelled:
        return error;
    case Case::unauthorized:
        return ZorvaError::unauthorized(text);
    case Case::forbidden:
        return ZorvaError::forbidden(text);
    case Case::quotaExceeded:
        return ZorvaError::quotaExceeded(text);
    case Case::contextTooLong:
        return ZorvaError::contextTooLong(text);
    case Case::contentFiltered:
        return ZorvaError::contentFiltered(text);
    case Case::overloaded:
        return ZorvaError::overloaded(text);
    case Case::rateLimited:
        // The waiting time is carried over unchanged, so the rebuilt error still tells a caller
        // when to retry.
        return ZorvaError::rateLimited(error.retryAfter(), text);
    case Case::server:
        return ZorvaError::server(error.status(), text);
    case Case::modelNotFound:
        return ZorvaError::modelNotFound(required());
    case Case::invalidRequest:
        return ZorvaError::invalidRequest(required());
    case Case::network:
        return ZorvaError::network(required());
    case Case::insecureEndpoint:
        return ZorvaError::insecureEndpoint(required());
    case Case::decoding:
        return ZorvaError::decoding(required());
    case Case::protocolViolation:
        return ZorvaError::protocolViolation(required());
    case Case::unsupported:
        return ZorvaError::unsupported(required());
    case Case::local:
        return ZorvaError::local(required());
    case Case::internalFailure:
        return ZorvaError::internalFailure(required());
    }
    return error;
}

} // namespace Secrets
} // namespace zorva::providers
