#pragma once

#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Domain/ReasoningEffort.hpp"

#include <QWidget>

#include <cstdint>

class QCheckBox;
class QComboBox;

namespace zorva::design {
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class StepSlider;

// The one editor of generation parameters: the temperature, the answer-length limit and the
// reasoning effort of a value its caller holds, each set or left to the provider's default.
// Every move writes the whole value back at once (parametersChanged); the other members pass
// through untouched. What it shows follows the value alone.
class ParameterEditor final : public QWidget {
    Q_OBJECT

public:
    static constexpr double startingTemperature = 0.7;
    static constexpr std::int64_t startingLimit = 1024;
    static constexpr std::int64_t limitStep = 64;

    // The five two-way values between the controls and the parameters.
    [[nodiscard]] static bool temperatureOn(const core::GenerationParameters &parameters);
    [[nodiscard]] static core::GenerationParameters
    withTemperatureOn(core::GenerationParameters parameters, bool on);
    [[nodiscard]] static double temperature(const core::GenerationParameters &parameters);
    [[nodiscard]] static core::GenerationParameters
    withTemperature(core::GenerationParameters parameters, double value);
    [[nodiscard]] static bool limitOn(const core::GenerationParameters &parameters);
    [[nodiscard]] static core::GenerationParameters
    withLimitOn(core::GenerationParameters parameters, bool on);
    [[nodiscard]] static double limit(const core::GenerationParameters &parameters);
    [[nodiscard]] static core::GenerationParameters withLimit(core::GenerationParameters parameters,
                                                              double value);
    [[nodiscard]] static core::ReasoningEffort
    reasoning(const core::GenerationParameters &parameters);
    [[nodiscard]] static core::GenerationParameters
    withReasoning(core::GenerationParameters parameters, core::ReasoningEffort effort);

    // `maxOutputCeiling` tops the limit slider, never below 128.
    ParameterEditor(core::GenerationParameters parameters, bool outputLimitOptional,
                    std::int64_t maxOutputCeiling, QWidget *parent = nullptr);

    [[nodiscard]] const core::GenerationParameters &parameters() const noexcept {
        return m_parameters;
    }
    // A value changed elsewhere (a preset, reloaded defaults): shown at once, not signalled.
    void setParameters(core::GenerationParameters parameters);

    [[nodiscard]] QCheckBox *limitToggle() const noexcept { return m_limitToggle; }
    [[nodiscard]] QWidget *limitRow() const noexcept { return m_limitRow; }
    [[nodiscard]] StepSlider *limitSlider() const noexcept { return m_limitSlider; }
    [[nodiscard]] design::ZorvaText *limitValue() const noexcept { return m_limitValue; }
    [[nodiscard]] QCheckBox *temperatureToggle() const noexcept { return m_temperatureToggle; }
    [[nodiscard]] QWidget *temperatureRow() const noexcept { return m_temperatureRow; }
    [[nodiscard]] StepSlider *temperatureSlider() const noexcept { return m_temperatureSlider; }
    [[nodiscard]] design::ZorvaText *temperatureValue() const noexcept {
        return m_temperatureValue;
    }
    [[nodiscard]] QComboBox *reasoningPicker() const noexcept { return m_reasoning; }

Q_SIGNALS:
    void parametersChanged(const zorva::core::GenerationParameters &parameters);

private:
    void write(core::GenerationParameters parameters);
    void render();

    core::GenerationParameters m_parameters;
    bool m_outputLimitOptional;
    QCheckBox *m_limitToggle = nullptr;
    QWidget *m_limitRow = nullptr;
    StepSlider *m_limitSlider = nullptr;
    design::ZorvaText *m_limitValue = nullptr;
    QCheckBox *m_temperatureToggle = nullptr;
    QWidget *m_temperatureRow = nullptr;
    StepSlider *m_temperatureSlider = nullptr;
    design::ZorvaText *m_temperatureValue = nullptr;
    QComboBox *m_reasoning = nullptr;
};

} // namespace zorva::ui
