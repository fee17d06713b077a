/*
 * Runs every edit through one loop: a control's signal makes a changed copy with one of the static
 * with functions, write stores it, render brings all the controls in line with it, and
 * parametersChanged reports it. setParameters stores and renders without the report. The static
 * functions hold the rules for unset values and need no widget, so the controls keep no state of
 * their own that matters.
 */
#include "ZorvaUI/Shared/ParameterEditor.hpp"

#include "ZorvaCore/Support/RawValue.hpp"
#include "ZorvaDesign/Components/FormSection.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Chat/ConversationSettingsSheet/StepSlider.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zorva::ui {
namespace {

using core::GenerationParameters;
using core::ReasoningEffort;

// Keeps the limit slider's range from collapsing: its lowest value is 64, so a ceiling of 64 or
// less would leave nothing to move.
constexpr std::int64_t smallestLimitCeiling = 128;
constexpr double temperatureMost = 2;
constexpr double temperatureStep = 0.05;

QString tokenText(double value) {
    return formattedTokens(static_cast<std::int64_t>(value));
}

QString temperatureText(double value) {
    return QString::fromStdString(fmt::format("{:.2f}", value));
}

QString effortLabel(ReasoningEffort effort) {
    QString raw = QString::fromUtf8(core::rawValue(effort).data(),
                                    static_cast<qsizetype>(core::rawValue(effort).size()));
    // An empty string has no first character to change; otherwise "abc" reads "Abc".
    if (!raw.isEmpty()) {
        raw[0] = raw[0].toUpper();
    }
    return raw;
}

} // namespace

bool ParameterEditor::temperatureOn(const GenerationParameters &parameters) {
    return parameters.temperature.has_value();
}

GenerationParameters ParameterEditor::withTemperatureOn(GenerationParameters parameters, bool on) {
    // Switching on keeps a temperature that is already set and otherwise starts at 0.7. Switching
    // off drops the number, so off and on again gives 0.7, not the earlier setting.
    parameters.temperature =
        on ? std::optional(parameters.temperature.value_or(startingTemperature)) : std::nullopt;
    return parameters;
}

// An unset temperature reads as 0.7 to give the slider a position; only temperatureOn tells
// whether one is set.
double ParameterEditor::temperature(const GenerationParameters &parameters) {
    return parameters.temperature.value_or(startingTemperature);
}

GenerationParameters ParameterEditor::withTemperature(GenerationParameters parameters,
                                                      double value) {
    parameters.temperature = value;
    return parameters;
}

bool ParameterEditor::limitOn(const GenerationParameters &parameters) {
    return parameters.maxOutputTokens.has_value();
}

GenerationParameters ParameterEditor::withLimitOn(GenerationParameters parameters, bool on) {
    // The same rule as for the temperature: a limit already set is kept, a new one starts at 1024,
    // and switching off forgets it.
    parameters.maxOutputTokens =
        on ? std::optional(parameters.maxOutputTokens.value_or(startingLimit)) : std::nullopt;
    return parameters;
}

// Reading an unset limit gives 1024 without storing it; the parameters change only through
// withLimit or withLimitOn.
double ParameterEditor::limit(const GenerationParameters &parameters) {
    return static_cast<double>(parameters.maxOutputTokens.value_or(startingLimit));
}

GenerationParameters ParameterEditor::withLimit(GenerationParameters parameters, double value) {
    // Cuts the fraction off, so 1087.9 becomes 1087. The value has to be finite and within the
    // range of a 64-bit integer, or the conversion is undefined.
    parameters.maxOutputTokens = static_cast<std::int64_t>(std::trunc(value));
    return parameters;
}

ReasoningEffort ParameterEditor::reasoning(const GenerationParameters &parameters) {
    // The counterpart of withReasoning: no value and off are the same choice in the picker.
    return parameters.reasoning.value_or(ReasoningEffort::off);
}

GenerationParameters ParameterEditor::withReasoning(GenerationParameters parameters,
                                                    ReasoningEffort effort) {
    // Off is stored as no value, so that there is one form of it and the comparison in write sees
    // no change between two of them.
    parameters.reasoning = effort == ReasoningEffort::off ? std::nullopt : std::optional(effort);
    return parameters;
}

ParameterEditor::ParameterEditor(GenerationParameters parameters, bool outputLimitOptional,
                                 std::int64_t maxOutputCeiling, QWidget *parent)
    : QWidget(parent)
    , m_parameters(std::move(parameters))
    , m_outputLimitOptional(outputLimitOptional) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(design::pixels(design::ZorvaSpace::md));
    const int hit = design::pixels(design::ZorvaSpace::hit);
    const auto tidyToggle = [&](QCheckBox *box) {
        box->setFont(design::ZorvaFont::subheadline());
        box->setMinimumHeight(hit);
        return box;
    };
    // Takes the label pointer by reference to the member, so that the label made for the row is
    // the one render writes to.
    const auto sliderRow = [&](const QString &title, design::ZorvaText *&value, const char *name,
                               StepSlider *slider) {
        slider->setMinimumHeight(hit);
        return design::sliderGroup(design::labelledRow(title, value, name, this,
                                                       design::ZorvaFont::subheadline(),
                                                       design::ZorvaColor::textSecondary),
                                   slider, this);
    };

    // Without the option there is no toggle: m_limitToggle stays null, which render checks, and
    // the limit row is always shown.
    if (m_outputLimitOptional) {
        m_limitToggle = tidyToggle(
            design::toggle(QStringLiteral("Limit answer length"), "parameter-limit-switch", this));
        column->addWidget(m_limitToggle);
        connect(m_limitToggle, &QCheckBox::toggled, this,
                [this](bool on) { write(withLimitOn(m_parameters, on)); });
    }
    // A ceiling of 100 is raised to 128, one of 4096 stays as it is.
    const double ceiling = static_cast<double>(std::max(smallestLimitCeiling, maxOutputCeiling));
    m_limitSlider = new StepSlider(static_cast<double>(limitStep), ceiling,
                                   static_cast<double>(limitStep), this);
    m_limitSlider->setAccessibleName(QStringLiteral("Maximum output tokens"));
    m_limitRow = sliderRow(QStringLiteral("Maximum output"), m_limitValue, "parameter-limit-value",
                           m_limitSlider);
    column->addWidget(m_limitRow);
    connect(m_limitSlider, &StepSlider::stepValueChanged, this,
            [this](double value) { write(withLimit(m_parameters, value)); });

    m_temperatureToggle = tidyToggle(
        design::toggle(QStringLiteral("Set temperature"), "parameter-temperature-switch", this));
    column->addWidget(m_temperatureToggle);
    connect(m_temperatureToggle, &QCheckBox::toggled, this,
            [this](bool on) { write(withTemperatureOn(m_parameters, on)); });
    // From 0 to 2 in steps of 0.05, which makes 40 steps.
    m_temperatureSlider = new StepSlider(0, temperatureMost, temperatureStep, this);
    m_temperatureSlider->setAccessibleName(QStringLiteral("Temperature"));
    m_temperatureRow = sliderRow(QStringLiteral("Temperature"), m_temperatureValue,
                                 "parameter-temperature-value", m_temperatureSlider);
    column->addWidget(m_temperatureRow);
    connect(m_temperatureSlider, &StepSlider::stepValueChanged, this,
            [this](double value) { write(withTemperature(m_parameters, value)); });

    auto *reasoningRow = new QWidget(this);
    reasoningRow->setMinimumHeight(hit);
    auto *row = new QHBoxLayout(reasoningRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new design::ZorvaText(QStringLiteral("Reasoning effort"),
                                         design::ZorvaFont::subheadline(),
                                         design::ZorvaColor::textPrimary, reasoningRow),
                   1);
    row->addSpacing(design::pixels(design::ZorvaSpace::sm));
    m_reasoning = new QComboBox(reasoningRow);
    m_reasoning->setObjectName(QStringLiteral("parameter-reasoning"));
    m_reasoning->setAccessibleName(QStringLiteral("Reasoning effort"));
    // Each item carries its effort as a number, so reading a choice and finding the current one do
    // not depend on the order of the list.
    for (const auto &[effort, raw] : core::EnumTraits<ReasoningEffort>::cases) {
        m_reasoning->addItem(effortLabel(effort), static_cast<int>(effort));
    }
    row->addWidget(m_reasoning);
    column->addWidget(reasoningRow);
    // activated comes only from the user's choice, not from setCurrentIndex, so render does not
    // set it off.
    connect(m_reasoning, &QComboBox::activated, this, [this](int index) {
        write(withReasoning(m_parameters,
                            static_cast<ReasoningEffort>(m_reasoning->itemData(index).toInt())));
    });
    // Comes last, because render touches every control made above.
    render();
}

void ParameterEditor::setParameters(GenerationParameters parameters) {
    m_parameters = std::move(parameters);
    render();
}

void ParameterEditor::write(GenerationParameters parameters) {
    // Ends the loop: if a control reports the value that render has just given it, the copy equals
    // the stored one and nothing more happens.
    if (parameters == m_parameters) {
        return;
    }
    m_parameters = std::move(parameters);
    // The controls and parameters() already show the new value when listeners hear of it.
    render();
    Q_EMIT parametersChanged(m_parameters);
}

void ParameterEditor::render() {
    if (m_limitToggle) {
        // Without the blocker, setChecked would send toggled and lead back into write in the
        // middle of rendering.
        const QSignalBlocker blocker(m_limitToggle);
        m_limitToggle->setChecked(limitOn(m_parameters));
    }
    // A limit that is not optional keeps its row in view even while no value is set; the row then
    // shows 1024.
    m_limitRow->setVisible(!m_outputLimitOptional || limitOn(m_parameters));
    const double shownLimit = limit(m_parameters);
    m_limitValue->setText(tokenText(shownLimit));
    // The slider's spoken description is the same formatted text as the label beside it.
    m_limitSlider->setAccessibleDescription(tokenText(shownLimit));
    m_limitSlider->setStepValue(shownLimit);

    {
        const QSignalBlocker blocker(m_temperatureToggle);
        m_temperatureToggle->setChecked(temperatureOn(m_parameters));
    }
    // The slider is still set while its row is hidden, so it stands at the right place once the
    // row appears.
    m_temperatureRow->setVisible(temperatureOn(m_parameters));
    const double shownTemperature = temperature(m_parameters);
    m_temperatureValue->setText(temperatureText(shownTemperature));
    m_temperatureSlider->setAccessibleDescription(temperatureText(shownTemperature));
    m_temperatureSlider->setStepValue(shownTemperature);

    const QSignalBlocker blocker(m_reasoning);
    // findData gives -1 for an effort that is not in the list, which leaves the picker with no
    // selection.
    m_reasoning->setCurrentIndex(m_reasoning->findData(static_cast<int>(reasoning(m_parameters))));
}

} // namespace zorva::ui
