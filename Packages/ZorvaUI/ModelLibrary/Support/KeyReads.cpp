/*
 * Turns a read of a stored key into a presence flag, a masked form or a worded error;
 * readKeyPresence catches what the store throws and has keyReadError word it.
 */
#include "ZorvaUI/ModelLibrary/Support/KeyReads.hpp"

#include "ZorvaCore/Errors/Redactor.hpp"
#include "ZorvaProviders/ProviderSupport/ResolveKey.hpp"

namespace zorva::ui {

core::ZorvaError keyReadError(core::ProviderKind kind, const std::exception_ptr &failure) {
    // The adapters word an unreadable key this way; the library says the same.
    try {
        (void)providers::resolveKey(
            [&]() -> std::optional<std::string> { std::rethrow_exception(failure); }, kind, false);
    } catch (...) {
        // resolveKey gets a lookup that just rethrows the failure, so what arrives here carries
        // the adapters' wording.
        return core::ZorvaError::wrap(std::current_exception());
    }
    // Reached if resolveKey returns without throwing; the failure is wrapped unworded.
    return core::ZorvaError::wrap(failure);
}

KeyPresence readKeyPresence(const core::CredentialStore &credentials, std::string_view account,
                            core::ProviderKind kind) {
    try {
        const auto key = credentials.secret(account);
        if (!key) {
            return {};
        }
        return {true, core::Redactor::mask(*key), std::nullopt};
    } catch (...) {
        return {false, std::nullopt, keyReadError(kind, std::current_exception())};
    }
}

} // namespace zorva::ui
