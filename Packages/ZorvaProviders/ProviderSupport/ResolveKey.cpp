/*
 * Calls the key function once and sorts the outcome into a usable key, no key, or a failed read. A
 * failed read becomes a sentence naming the provider, with its reason taken from the exception. A
 * blank key counts as no key, so `required` alone decides between an error and an empty result.
 */
#include "ZorvaProviders/ProviderSupport/ResolveKey.hpp"

#include "ZorvaCore/Credentials/CredentialError.hpp"
#include "ZorvaCore/Errors/Redactor.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <exception>

namespace zorva::providers {
namespace {

constexpr std::size_t reasonLimit = 300;

// The failure's own sentence when it offers one.
std::string reasonOf(const std::exception_ptr &failure) {
    // Rethrowing brings back the type behind the pointer. A CredentialError without a description
    // gets the fallback sentence.
    try {
        std::rethrow_exception(failure);
    } catch (const core::CredentialError &error) {
        if (const auto description = error.errorDescription();
            description && !description->empty()) {
            return *description;
        }
    } catch (const std::exception &error) {
        const std::string description = error.what() ? error.what() : "";
        if (!description.empty()) {
            // Redacting comes before the cut, as a secret split at the limit might no longer be
            // recognised.
            return std::string(
                core::text::prefix(core::Redactor::redact(description), reasonLimit));
        }
    } catch (...) {
        // Not an exception: no reason to give beyond the fallback below.
    }
    return "the keyring refused the request";
}

// The reason stands inside a sentence: a full stop of its own would double the next one.
std::string withoutFinalStop(std::string reason) {
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) {
        reason.pop_back();
    }
    return reason;
}

} // namespace

std::optional<std::string> resolveKey(const KeyFunction &key, core::ProviderKind kind,
                                      bool required) {
    std::optional<std::string> value;
    try {
        // An empty function means no key; calling it would throw and look like a failed read.
        value = key ? key() : std::nullopt;
    } catch (const core::ZorvaError &) {
        // Keeps the error's own case, which the handler below would turn into internalFailure.
        throw;
    } catch (...) {
        throw core::ZorvaError::internalFailure(
            "The saved " + std::string(core::displayName(kind)) +
            " key could not be read: " + withoutFinalStop(reasonOf(std::current_exception())) +
            ". Unlock the device and try again.");
    }
    if (value) {
        const auto trimmed = core::text::trimmed(*value);
        if (!trimmed.empty()) {
            return std::string(trimmed);
        }
    }
    if (required) {
        throw core::ZorvaError::missingCredential(kind);
    }
    return std::nullopt;
}

} // namespace zorva::providers
