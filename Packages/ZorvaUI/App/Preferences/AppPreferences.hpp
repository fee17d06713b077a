#pragma once

// The application model's toast, onboarding, appearance and upload-consent operations. Each sets
// its field at once and stores the setting behind it on the model's serial queue, so the last value
// set is the one stored; a failed write is ignored and the field keeps its new value.

#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaDesign/Components/Toast.hpp"
#include "ZorvaDesign/Tokens/ColorScheme.hpp"

#include <QFuture>
#include <QString>

#include <optional>

namespace zorva::ui {

class AppModel;

// A new toast, so the same text shown twice signals twice.
void show(AppModel &model, const QString &text, design::Toast::Kind kind);

// `onboardingDone` = true, then "onboarding.done" stored as true; finishes after the write.
QFuture<void> finishOnboarding(AppModel &model);

// `appearance` = the scheme (absent follows the system), then "appearance" stored as "dark",
// "light" or "system"; finishes after the write.
QFuture<void> setAppearance(AppModel &model, std::optional<design::ColorScheme> scheme);

// Adds the kind to `uploadConsent` at once, then stores "privacy.uploadConsent" as the
// consents in ascending order; finishes after the write.
QFuture<void> rememberUploadConsent(AppModel &model, core::ProviderKind kind);

// `appLockEnabled` = the value, then "privacy.appLock" stored as it; finishes after the write.
QFuture<void> setAppLock(AppModel &model, bool enabled);

} // namespace zorva::ui
