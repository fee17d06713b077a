/*
 * Checks the widgets and formatters that Lab pages share, from plain rows and the text area to the
 * model choice row and the parameter editor. The widgets are built but never shown, so the tests
 * read their state directly: hidden flags, texts, and children looked up by object name. Clicks
 * and slider moves are made in code and their signals arrive before the call returns, so no
 * waiting is needed. The editor's rules are tested first as static functions on parameter values,
 * then through its controls.
 */
#include "LibraryTestSupport.hpp"
#include "ZorvaCore/Credentials/InMemoryCredentialStore.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaUI/Chat/ConversationSettingsSheet/StepSlider.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Shared/FactRow.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/LabActionRow.hpp"
#include "ZorvaUI/Shared/LabFormat.hpp"
#include "ZorvaUI/Shared/LabLoading.hpp"
#include "ZorvaUI/Shared/LabPage.hpp"
#include "ZorvaUI/Shared/LabTextArea.hpp"
#include "ZorvaUI/Shared/ModelChoiceRow.hpp"
#include "ZorvaUI/Shared/ParameterEditor.hpp"
#include "ZorvaUI/Tests/TestRunner.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zorva::ui::testing {
namespace {
namespace labKitTests {

using core::GenerationParameters;
using core::ReasoningEffort;

// Below 10 seconds two decimals are shown, from 10 on just one. The choice looks at the unrounded
// value, so 9.999 is still below the limit and becomes "10.00", while 10.0 becomes "10.0". An
// absent time stays absent, and NaN is written as "nan".
TEST(LabFormat, SecondsJudgeTheThresholdBeforeRounding) {
    const std::pair<std::optional<double>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {0.0, "0.00"},
        {9.999, "10.00"},
        {10.0, "10.0"},
        {123.456, "123.5"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto &[value, text] : cases) {
        EXPECT_EQ(LabFormat::seconds(value), text);
    }
    // The compact form varies with the locale, so only its bounds are checked: not empty, and
    // shorter than the ten characters of the full number.
    EXPECT_FALSE(LabFormat::compact(12'345).isEmpty());
    EXPECT_LT(LabFormat::compact(12'345'678).size(), QStringLiteral("12,345,678").size());
}

TEST(LabKit, TextAreaPlaceholderOnlyWhileEmpty) {
    LabTextArea area(QStringLiteral("Prompt"), QStringLiteral("Write here"), 120, false);
    EXPECT_EQ(area.accessibleName(), QStringLiteral("Prompt"));
    EXPECT_GE(area.minimumHeight(), 120);
    EXPECT_TRUE(area.showsPlaceholder());
    // Blanks count as text: the placeholder depends on the area being empty, not on what is left
    // after trimming.
    area.setPlainText(QStringLiteral("   "));
    EXPECT_FALSE(area.showsPlaceholder());
    area.clear();
    EXPECT_TRUE(area.showsPlaceholder());
}

TEST(LabKit, RowsShowWhatTheyAreGiven) {
    LabLoading loading(QStringLiteral("Loading\u2026"));
    EXPECT_EQ(loading.textView()->text(), QStringLiteral("Loading\u2026"));
    EXPECT_GE(loading.minimumHeight(), LabLoading::smallestHeight);

    LabActionRow plain(QStringLiteral("Usage"), std::nullopt, QStringLiteral("calendar"),
                       design::ZorvaColor::violet, false);
    // Parts that are not asked for must not be created at all; findChild would also return a
    // hidden one.
    EXPECT_EQ(plain.findChild<QWidget *>(QStringLiteral("lab-action-detail")), nullptr);
    EXPECT_EQ(plain.findChild<QWidget *>(QStringLiteral("lab-action-chevron")), nullptr);
    LabActionRow full(QStringLiteral("Usage"), QStringLiteral("Tokens and cost"),
                      QStringLiteral("calendar"), design::ZorvaColor::violet, true);
    EXPECT_NE(full.findChild<QWidget *>(QStringLiteral("lab-action-detail")), nullptr);
    EXPECT_NE(full.findChild<QWidget *>(QStringLiteral("lab-action-chevron")), nullptr);
    EXPECT_GE(full.minimumHeight(), 44);

    LabPage page(QStringLiteral("Lab"));
    page.addSection(new QWidget);
    page.addSection(new QWidget);
    EXPECT_EQ(page.windowTitle(), QStringLiteral("Lab"));
    // The two added sections plus one item that the column holds besides them.
    EXPECT_EQ(page.column()->count(), 3);

    EXPECT_EQ(FactRow::spokenValue(std::nullopt, QStringLiteral("the Hub")),
              QStringLiteral("not available, source: the Hub"));
}

// Takes one row through its three looks: a placeholder without a choice, the bare identifier for a
// model the library doesn't know, and the full model once it does.
TEST(LabKit, ModelChoiceRowShowsAnUnknownModelByItsIdentifier) {
    auto store = memoryStore();
    ModelLibrary library(store,
                         std::make_shared<core::InMemoryCredentialStore>(
                             std::unordered_map<std::string, std::string>{}),
                         {}, *testRunner());
    ModelChoiceRow row(library, std::nullopt, QStringLiteral("Choose a model"));
    EXPECT_NE(row.findChild<QWidget *>(QStringLiteral("model-choice-placeholder")), nullptr);
    EXPECT_EQ(row.accessibleDescription(), QStringLiteral("Opens the model picker"));
    int pressed = 0;
    QObject::connect(&row, &QAbstractButton::clicked, [&] { ++pressed; });
    row.click();
    EXPECT_EQ(pressed, 1);
    // The click is only reported; it leaves the choice as it was.
    EXPECT_EQ(row.ref(), std::nullopt);

    row.setRef(core::ModelRef(core::ProviderKind::mlx, "removed/model-4bit"));
    const auto *name = row.findChild<design::ZorvaText *>(QStringLiteral("model-choice-id"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("removed/model-4bit"));
    // No event loop runs here, so a child merely marked for later deletion would still be found.
    // setRef has to take the old content out at once.
    EXPECT_EQ(row.findChild<QWidget *>(QStringLiteral("model-choice-placeholder")), nullptr);

    // The library learns of the model first, so the setRef that follows can find it and show it as
    // a model.
    library.setLocalModels({model(core::ProviderKind::mlx, "known/model")});
    row.setRef(core::ModelRef(core::ProviderKind::mlx, "known/model"));
    EXPECT_NE(row.findChild<QWidget *>(QStringLiteral("model-choice-model")), nullptr);
}

// Each function returns a changed copy and leaves its argument alone, which is why the same
// untouched value can serve throughout. Fields that are not being changed, such as topP and seed,
// must come through as they were.
TEST(ParameterEditorValues, FiveDerivedValues) {
    GenerationParameters untouched;
    untouched.topP = 0.9;
    untouched.seed = 7;
    auto on = ParameterEditor::withTemperatureOn(untouched, true);
    EXPECT_EQ(on.temperature, 0.7);
    EXPECT_EQ(on.topP, 0.9);
    EXPECT_EQ(on.seed, 7);
    on.temperature = 1.3;
    // Turning on what is already on keeps the chosen 1.3; the default of 0.7 is only for an unset
    // temperature.
    EXPECT_EQ(ParameterEditor::withTemperatureOn(on, true).temperature, 1.3);
    EXPECT_EQ(ParameterEditor::withTemperatureOn(on, false).temperature, std::nullopt);
    EXPECT_EQ(ParameterEditor::temperature(untouched), 0.7);

    EXPECT_EQ(ParameterEditor::withLimitOn(untouched, true).maxOutputTokens, 1024);
    EXPECT_EQ(ParameterEditor::limit(untouched), 1024.0);
    // The fraction is cut off, not rounded: 639.9 gives 639.
    EXPECT_EQ(ParameterEditor::withLimit(untouched, 639.9).maxOutputTokens, 639);

    auto off = untouched;
    off.reasoning = ReasoningEffort::off;
    // Unset and off read the same, and choosing off stores no value at all, so an explicit off
    // becomes unset once it is written again.
    EXPECT_EQ(ParameterEditor::reasoning(off), ReasoningEffort::off);
    EXPECT_EQ(ParameterEditor::reasoning(untouched), ReasoningEffort::off);
    EXPECT_EQ(ParameterEditor::withReasoning(off, ReasoningEffort::off).reasoning, std::nullopt);
    EXPECT_EQ(ParameterEditor::withReasoning(untouched, ReasoningEffort::high).reasoning,
              ReasoningEffort::high);
}

TEST(ParameterEditor, ShowsTheValueAndWritesOnEveryMove) {
    GenerationParameters parameters;
    parameters.topK = 40;
    // The false makes the limit a fixed part of the editor without a toggle, and 8192 is the
    // highest limit its slider offers.
    ParameterEditor fixed(parameters, false, 8192, nullptr);
    std::vector<GenerationParameters> written;
    QObject::connect(&fixed, &ParameterEditor::parametersChanged,
                     [&](const GenerationParameters &value) { written.push_back(value); });
    // The limit is always shown, at 1024 while unset, and stays unset until moved.
    EXPECT_EQ(fixed.limitToggle(), nullptr);
    // Asks for the hidden flag because isVisible() would be false for every row of an editor that
    // is never shown.
    EXPECT_FALSE(fixed.limitRow()->isHidden());
    EXPECT_EQ(fixed.limitValue()->text(), formattedTokens(1024));
    EXPECT_EQ(fixed.parameters().maxOutputTokens, std::nullopt);
    EXPECT_EQ(fixed.limitSlider()->maximumValue(), 8192);
    // One move must give exactly one write, landing on a multiple of 64. The write carries the
    // whole set of parameters, so topK arrives with it unchanged.
    fixed.limitSlider()->setValue(fixed.limitSlider()->value() + 1);
    ASSERT_EQ(written.size(), 1U);
    EXPECT_EQ(*written.back().maxOutputTokens % 64, 0);
    EXPECT_EQ(written.back().topK, 40);

    // A stored value off the grid shows as stored until moved.
    parameters.maxOutputTokens = 1000;
    // 1000 lies between the grid values 960 and 1024; setting it must neither change the shown
    // text nor the stored value to one of them.
    fixed.setParameters(parameters);
    EXPECT_EQ(fixed.limitValue()->text(), formattedTokens(1000));
    EXPECT_EQ(fixed.parameters().maxOutputTokens, 1000);

    EXPECT_TRUE(fixed.temperatureRow()->isHidden());
    // The first click stores the default and reveals the row; the second removes the value again
    // instead of only hiding the slider.
    fixed.temperatureToggle()->click();
    EXPECT_EQ(written.back().temperature, 0.7);
    EXPECT_FALSE(fixed.temperatureRow()->isHidden());
    EXPECT_EQ(fixed.temperatureValue()->text(), QStringLiteral("0.70"));
    fixed.temperatureToggle()->click();
    EXPECT_EQ(written.back().temperature, std::nullopt);
    EXPECT_TRUE(fixed.temperatureRow()->isHidden());

    auto *picker = fixed.reasoningPicker();
    ASSERT_EQ(picker->count(), 4);
    EXPECT_EQ(picker->itemText(0), QStringLiteral("Off"));
    EXPECT_EQ(picker->itemText(3), QStringLiteral("High"));

    // With the limit optional, its row stays hidden until the toggle is on. A ceiling of 64 still
    // gives a slider that ends at 128, two steps of the grid. Turning the limit on stores the
    // default of 1024 whatever the slider's end, and turning it off clears it.
    ParameterEditor optional(GenerationParameters{}, true, 64, nullptr);
    EXPECT_TRUE(optional.limitRow()->isHidden());
    EXPECT_EQ(optional.limitSlider()->maximumValue(), 128);
    optional.limitToggle()->click();
    EXPECT_EQ(optional.parameters().maxOutputTokens, 1024);
    EXPECT_FALSE(optional.limitRow()->isHidden());
    optional.limitToggle()->click();
    EXPECT_EQ(optional.parameters().maxOutputTokens, std::nullopt);
    EXPECT_TRUE(optional.limitRow()->isHidden());
}

} // namespace labKitTests
} // namespace
} // namespace zorva::ui::testing
