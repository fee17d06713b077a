/*
 * Applies each preference to the application model first and then hands the matching write to
 * storeSetting, so the interface never waits for the store. The shared serial queue keeps writes
 * in the order of the calls, and the returned future reports only that the write is over, not
 * whether it worked.
 */
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"

#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/NetworkStatus.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QLockFile>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zorva::ui {
namespace {

// Stores one setting on the serial queue; the future finishes once it has been written or
// has failed.
template <class T>
QFuture<void> storeSetting(AppModel &model, std::string key, T value) {
    const Completion<void> done;
    // The job owns the store pointer, key and value, so it needs nothing from the caller's frame
    // once queued.
    model.jobs().runSerially<bool>(
        [store = model.sharedStore(), key = std::move(key),
         value = std::move(value)](std::stop_token) {
            persistence::setSetting(*store, key, value);
            return true;
        },
        [done](auto &) { done.finish(); });
    return done.future();
}

// Absence gets a word of its own: no scheme gives "system", dark gives "dark" and light gives
// "light".
std::string storedAppearance(const std::optional<design::ColorScheme> &scheme) {
    if (!scheme) {
        return "system";
    }
    return *scheme == design::ColorScheme::dark ? "dark" : "light";
}

} // namespace

void show(AppModel &model, const QString &text, design::Toast::Kind kind) {
    model.setToast(design::Toast(text, kind));
}

QFuture<void> finishOnboarding(AppModel &model) {
    model.setOnboardingDone(true);
    return storeSetting(model, "onboarding.done", true);
}

QFuture<void> setAppearance(AppModel &model, std::optional<design::ColorScheme> scheme) {
    model.setAppearance(scheme);
    return storeSetting(model, "appearance", storedAppearance(scheme));
}

QFuture<void> rememberUploadConsent(AppModel &model, core::ProviderKind kind) {
    // Works on a copy and hands back the whole set; a kind already present leaves it unchanged but
    // is still written again.
    std::set<std::string> consent = model.uploadConsent();
    consent.insert(std::string(core::rawValue(kind)));
    // A std::set is already in ascending byte order.
    std::vector<std::string> stored(consent.begin(), consent.end());
    // The set is moved away here, so the list to store must be copied from it before.
    model.setUploadConsent(std::move(consent));
    return storeSetting(model, "privacy.uploadConsent", std::move(stored));
}

QFuture<void> setAppLock(AppModel &model, bool enabled) {
    model.setAppLockEnabled(enabled);
    return storeSetting(model, "privacy.appLock", enabled);
}

} // namespace zorva::ui
