/*
 * Builds the callbacks through which a chat controller reaches the on-device engine, the network
 * state, the conversation list and the upload consents. Each function only captures what it needs;
 * the state is read when the controller calls the result, so later changes are seen. The engine is
 * held by shared ownership, the application model through a QPointer that turns null once it is
 * destroyed.
 */
#include "ZorvaUI/App/Conversations/ChatConnections.hpp"

#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/App/NetworkStatus.hpp"

#include <QMetaObject>
#include <QPointer>

#include <string>
#include <string_view>
#include <utility>

namespace zorva::ui {

ChatController::LocalContextLimit localContextLimit(std::shared_ptr<local::LocalEngine> engine) {
    return [engine = std::move(engine)](std::string_view model, std::int64_t requested,
                                        std::stop_token) -> std::optional<std::int64_t> {
        const std::string modelID(model);
        // The loaded check comes first, so an unloaded model gives no limit instead of a decision.
        if (engine == nullptr || !engine->loadedInfo(modelID)) {
            return std::nullopt;
        }
        return engine->contextDecision(modelID, requested).effective;
    };
}

ChatController::RoutingContextFunction routingContext(AppModel &model, local::SystemRoots roots) {
    return [guard = QPointer<AppModel>(&model), roots = std::move(roots)] {
        // Heat is read anew on each call, and a vanished model counts as online.
        return core::RoutingContext{
            .isOffline = guard != nullptr && guard->network().isOffline(),
            .manual = std::nullopt,
            .deviceIsConstrained =
                local::currentThermalLevel(roots) >= local::ThermalLevel::serious,
        };
    };
}

ChatController::OnFinished onFinished(AppModel &model) {
    return [guard = QPointer<AppModel>(&model)](const persistence::MessageRecord &) {
        if (guard == nullptr) {
            return;
        }
        // Queued, so the finished answer never waits for the list.
        QMetaObject::invokeMethod(
            guard.data(), [guard] { (void)reloadConversations(*guard); }, Qt::QueuedConnection);
    };
}

ChatController::UploadConsent uploadConsent(AppModel &model) {
    return [guard = QPointer<AppModel>(&model)](core::ProviderKind kind) {
        return guard != nullptr && guard->uploadConsent().contains(std::string(core::id(kind)));
    };
}

} // namespace zorva::ui
