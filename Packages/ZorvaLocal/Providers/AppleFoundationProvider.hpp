#pragma once

#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Provider/ChatProvider.hpp"
#include "ZorvaLocal/Providers/SystemModelSession.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::local {

// Whether the operating system's own model can be used, and why not.
enum class AppleFoundationAvailability {
    available,
    deviceNotEligible,
    appleIntelligenceOff,
    modelNotReady,
    osTooOld,
    notInThisBuild,
    unknown,
};

// No system model exists on this platform: always `notInThisBuild`.
[[nodiscard]] AppleFoundationAvailability currentAppleFoundationAvailability();
[[nodiscard]] std::optional<std::string_view> reason(AppleFoundationAvailability availability);

// Why a generation of the system model failed.
enum class AppleGenerationFailure {
    contextWindowExceeded,
    modelNotReady,
    guardrailViolation,
    refusal,
    unsupportedGuide,
    unsupportedLanguage,
    decodingFailure,
    rateLimited,
    concurrentRequests,
    unsupportedCapability,
    unsupportedContent,
    timeout,
    cancelled,
    other,
};

[[nodiscard]] std::optional<std::string_view> userText(AppleGenerationFailure failure);
[[nodiscard]] core::ZorvaError zorvaError(AppleGenerationFailure failure);

// The operating system's on-device model as a chat provider: text only, no tools or images.
class AppleFoundationProvider final : public core::ChatProvider {
public:
    using AvailabilityProbe = std::function<AppleFoundationAvailability()>;
    using SessionFactory =
        std::function<std::unique_ptr<SystemModelSession>(const SystemTranscript &)>;

    static constexpr std::string_view modelID = "apple.system-language-model";
    [[nodiscard]] static core::ModelRef modelRef();

    // Without a session factory every answer fails as a model that is not ready.
    explicit AppleFoundationProvider(AvailabilityProbe probe = currentAppleFoundationAvailability,
                                     SessionFactory sessions = {});

    [[nodiscard]] core::ProviderKind kind() const override {
        return core::ProviderKind::appleFoundation;
    }
    [[nodiscard]] AppleFoundationAvailability availability() const { return m_probe(); }
    [[nodiscard]] std::vector<core::ModelInfo> listModels(std::stop_token stop) const override;
    [[nodiscard]] core::ConnectionStatus verify(std::stop_token stop) const override;
    void stream(const core::GenerationRequest &request, const core::EventSink &sink,
                std::stop_token stop) const override;

    [[nodiscard]] static SystemTranscript
    transcript(const std::optional<std::string> &system,
               const std::vector<core::PromptMessage> &history);
    // One answer into the sink; throws the failure's ZorvaError.
    static void run(const core::GenerationRequest &request, const std::string &prompt,
                    const core::EventSink &out, const SessionFactory &sessions,
                    std::stop_token stop);
    [[nodiscard]] static AppleGenerationFailure classify(const std::exception_ptr &error);

private:
    AvailabilityProbe m_probe;
    SessionFactory m_sessions;
};

} // namespace zorva::local
