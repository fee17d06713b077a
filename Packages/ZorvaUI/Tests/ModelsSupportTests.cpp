// The Models pages' small pieces: number forms, licence facts, backed capabilities, and the
// texts and accessible forms of the label, glyphs, chip, action row and bullet list, offscreen.
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"
#include "ZorvaUI/Models/ModelFilterSheet.hpp"
#include "ZorvaUI/Models/ModelsBrowser/ModelsBrowser.hpp"
#include "ZorvaUI/Models/Support/BackedCapability.hpp"
#include "ZorvaUI/Models/Support/BulletList.hpp"
#include "ZorvaUI/Models/Support/CapabilityGlyphs.hpp"
#include "ZorvaUI/Models/Support/CompatibilityLabel.hpp"
#include "ZorvaUI/Models/Support/LicenceFacts.hpp"
#include "ZorvaUI/Models/Support/ModelFormat.hpp"
#include "ZorvaUI/Models/Support/ModelsActionRow.hpp"
#include "ZorvaUI/Models/Support/ModelsChip.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace modelsSupportTests {

using core::Capability;
using local::CompatibilityBasis;
using local::CompatibilityClass;
using local::LocalModelCard;
using local::ValidationRecord;

// Checks the small helpers first, mostly with tables of input and expected output, then single
// widgets, then the filter sheet joined to a browser. Failures in the tables print the input or
// the case name, so the row can be found. Widgets are driven by simulated clicks and read back
// through accessible text, geometry and object names. In the sheet's tests the browser holds the
// state: a control writes to it, and the sheet shows what it holds, so each choice is checked on
// both sides. The browser is declared before the sheet and outlives it.
TEST(ModelFormat, ParametersAndDurations) {
    const std::vector<std::pair<std::int64_t, const char *>> parameters = {
        {0, "0M"},
        {494'000'000, "494M"},
        {999'999'999, "1000M"},
        {1'000'000'000, "1B"},
        {1'500'000'000, "1.5B"},
        {7'020'000'000, "7B"},
        {9'940'000'000, "9.9B"},
        {9'960'000'000, "10B"},
        {14'700'000'000, "15B"},
    };
    // In the table above, the unit is chosen before rounding, so 999,999,999 stays in millions and
    // reads "1000M". Below ten billion one decimal is kept unless it is zero: 7.02 gives "7B" and
    // 9.94 gives "9.9B". 9.96 rounds up to "10B", and 14.7 is shown whole as "15B".
    for (const auto &[count, text] : parameters) {
        EXPECT_EQ(ModelFormat::parameters(count).toStdString(), text) << count;
    }
    // Fractions are cut towards zero, not rounded: 59.9 gives 59 and -5.5 gives -5, where rounding
    // down would give -6. Units below the last one shown are dropped as well: 7385 is 2 × 3600 + 3
    // × 60 + 5 and reads "2 h 3 min". Hours keep their minutes even at 0. NaN, infinity and 1e300
    // fit no integer type, so they give a dash instead of a converted number.
    const std::vector<std::pair<double, const char *>> durations = {
        {0, "0 s"},
        {59.9, "59 s"},
        {-5.5, "-5 s"},
        {60, "1 min"},
        {90, "1 min"},
        {3599, "59 min"},
        {3600, "1 h 0 min"},
        {7385, "2 h 3 min"},
        {std::nan(""), "–"},
        {1e300, "–"},
        {-std::numeric_limits<double>::infinity(), "–"},
    };
    for (const auto &[seconds, text] : durations) {
        EXPECT_EQ(ModelFormat::duration(seconds).toStdString(), text) << seconds;
    }
}

// The optional is passed on as it is, so a card without notes and a card with empty notes can be
// tested apart.
LocalModelCard cardWithNotes(std::optional<std::string> notes) {
    LocalModelCard card;
    card.notes = std::move(notes);
    return card;
}

TEST(LicenceFacts, KeepsTheLicenceSentencesOfTheNotes) {
    // The notes are split at each full stop, even inside a number: "Apache 2.0" becomes "Licensed
    // under Apache 2" and "0", and the second piece is dropped because it has no licence wording.
    // Pieces that match, in upper or lower case, lose their outer spaces and tabs and are joined
    // again with ". " and a closing stop. So "Revenue cap" gains a stop, and the three dots after
    // "Evaluation only" shrink to one. If no piece matches, there is no note at all rather than an
    // empty one.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"Runs well. Fast on long prompts.", std::nullopt},
        {"Licensed under Apache 2.0. Runs well.", "Licensed under Apache 2."},
        {"Research use only.Commercial use needs a grant.",
         "Research use only. Commercial use needs a grant."},
        {" \tNOT FOR COMMERCIAL USE\t . Quick.", "NOT FOR COMMERCIAL USE."},
        {"Terms apply, licence too, research only.", "Terms apply, licence too, research only."},
        {"May be re-hosted. Rehosted copies.\nEvaluation only...",
         // Line breaks are not trimmed.
         "May be re-hosted. Rehosted copies. \nEvaluation only."},
        {"Revenue cap", "Revenue cap."},
    };
    for (const auto &[notes, note] : cases) {
        EXPECT_EQ(LicenceFacts(cardWithNotes(notes)).note, note) << notes.value_or("(none)");
    }
}

TEST(LicenceFacts, IdAddressAndMirror) {
    // An untouched card: a missing licence id reads as an empty string, while a missing address is
    // an absent value.
    LocalModelCard card;
    EXPECT_EQ(LicenceFacts(card).id, "");
    EXPECT_FALSE(LicenceFacts(card).url);
    card.licenseID = "apache-2.0";
    card.licenseURL = "https://example.org/licence";
    EXPECT_EQ(LicenceFacts(card).id, "apache-2.0");
    EXPECT_EQ(LicenceFacts(card).url, QUrl(QStringLiteral("https://example.org/licence")));
    // A space in the host and a broken percent escape make this address invalid. The result must
    // be no address at all, not an invalid QUrl that a page might offer as a link.
    card.licenseURL = "http://exa mple.org/%zz";
    EXPECT_FALSE(LicenceFacts(card).url);

    // Of the four combinations only the last counts as mirrored: the licence must allow passing
    // the weights on and a base address must be set. Either one alone is not enough.
    const std::vector<std::tuple<bool, std::optional<std::string>, bool>> mirrors = {
        {false, std::nullopt, false},
        {true, std::nullopt, false},
        {false, "https://mirror.example", false},
        {true, "https://mirror.example", true},
    };
    for (const auto &[redistributable, base, mirrored] : mirrors) {
        card.redistributable = redistributable;
        card.baseURL = base;
        EXPECT_EQ(LicenceFacts(card).mirrored, mirrored) << redistributable;
    }
}

// Reduces the capabilities to their ids so that a failed comparison prints readable text. The
// result is a vector and not a set, so the order is compared as well.
std::vector<std::string> ids(const std::vector<BackedCapability> &capabilities) {
    std::vector<std::string> out;
    for (const BackedCapability &capability : capabilities) {
        out.push_back(capability.id);
    }
    return out;
}

TEST(BackedCapability, ClaimsThatTheChecksDoNotContradict) {
    // Each optional has a meaning of its own when empty: no statement about thinking, or no
    // validation record at all. That differs from a record that exists but leaves a check unset.
    struct Case {
        const char *name;
        std::vector<Capability> capabilities;
        std::vector<std::string> tags;
        std::optional<bool> thinks;
        std::optional<ValidationRecord> validation;
        std::vector<std::string> expected;
    };
    ValidationRecord noThinking;
    noThinking.thinking = false;
    // Left as constructed: a record exists, but its image check has no answer. Only an explicit
    // false takes a claim away, so vision stays in the case that uses it.
    ValidationRecord noImageAnswer;
    ValidationRecord refusesAll;
    refusesAll.thinking = false;
    refusesAll.image = false;
    refusesAll.toolCall = false;
    // Coding comes from a tag, compared without regard to case, and no check speaks against it, so
    // it survives the record that refuses everything else. Reasoning can come from the capability
    // or from thinking support, but a failed thinking check outweighs both: in the last case
    // `thinks` is true and the result is still only coding. The result order is fixed and does not
    // follow the input.
    const std::vector<Case> cases = {
        {"nothing", {}, {}, std::nullopt, std::nullopt, {}},
        {"order is fixed",
         {Capability::tools, Capability::vision, Capability::reasoning},
         {"Coding"},
         std::nullopt,
         std::nullopt,
         {"reasoning", "coding", "vision", "tools"}},
        {"thinking false vetoes reasoning",
         {Capability::reasoning},
         {},
         std::nullopt,
         noThinking,
         {}},
        {"thinking support alone", {}, {}, true, std::nullopt, {"reasoning"}},
        {"unsupported thinking alone", {}, {}, false, std::nullopt, {}},
        {"absent image check keeps vision",
         {Capability::vision},
         {},
         std::nullopt,
         noImageAnswer,
         {"vision"}},
        {"refusals veto all but coding",
         {Capability::reasoning, Capability::vision, Capability::tools},
         {"CODING"},
         true,
         refusesAll,
         {"coding"}},
    };
    for (const Case &c : cases) {
        LocalModelCard card;
        card.capabilities = c.capabilities;
        card.tags = c.tags;
        // Without a value the card's thinking field stays unset, which keeps "says nothing" apart
        // from "says no".
        if (c.thinks) {
            card.thinking = local::ThinkingSupport{*c.thinks, false, false};
        }
        card.validation = c.validation;
        EXPECT_EQ(ids(BackedCapability::of(card)), c.expected) << c.name;
    }
    EXPECT_EQ(BackedCapability::vision().symbol, "eye");
    EXPECT_EQ(BackedCapability::coding().symbol, "chevron.left.forwardslash.chevron.right");
    EXPECT_EQ(BackedCapability::tools().title, "Tools");
    // Two separately built equal values must have the same hash, or a lookup in an unordered
    // container would miss one of them.
    EXPECT_EQ(std::hash<BackedCapability>{}(BackedCapability::reasoning()),
              std::hash<BackedCapability>{}(BackedCapability{"reasoning", "Reasoning", "brain"}));
}

QString accessibleValue(QWidget *widget) {
    // The widget must have an accessible interface, since the result is used without a null check.
    // Qt keeps and frees the interface itself, so there is nothing to delete here.
    return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Value);
}

TEST(CompatibilityLabel, TitlesPhrasesAndAccessibleValue) {
    const std::vector<std::tuple<CompatibilityClass, const char *, const char *>> classes = {
        {CompatibilityClass::excellentFit, "Excellent Fit", "checkmark.seal.fill"},
        {CompatibilityClass::compatible, "Compatible", "checkmark.circle"},
        {CompatibilityClass::memoryIntensive, "Memory Intensive", "memorychip"},
        {CompatibilityClass::experimental, "Experimental", "flask"},
        {CompatibilityClass::unsupported, "Unsupported", "xmark.octagon"},
    };
    for (const auto &[compatibility, title, symbol] : classes) {
        const auto shown = CompatibilityLabel::presentation(compatibility);
        EXPECT_EQ(shown.title.toStdString(), title);
        EXPECT_EQ(shown.symbol.toStdString(), symbol);
    }
    EXPECT_EQ(CompatibilityLabel::presentation(CompatibilityClass::compatible).color,
              design::ZorvaColor::success);
    EXPECT_EQ(CompatibilityLabel::presentation(CompatibilityClass::experimental).color,
              design::ZorvaColor::warning);
    EXPECT_EQ(CompatibilityLabel::presentation(CompatibilityClass::unsupported).color,
              design::ZorvaColor::danger);
    EXPECT_EQ(CompatibilityLabel::phrase(CompatibilityBasis::measuredOnThisDevice),
              QStringLiteral("measured on this computer"));
    EXPECT_EQ(CompatibilityLabel::phrase(CompatibilityBasis::measuredElsewhere),
              QStringLiteral("measured on another machine"));

    local::CompatibilityReport report;
    report.compatibility = CompatibilityClass::memoryIntensive;
    report.basis = CompatibilityBasis::estimated;
    CompatibilityLabel label(report);
    EXPECT_EQ(label.accessibleName(), QStringLiteral("Compatibility"));
    // The value joins the title and the phrase for the basis with a comma, so this also covers the
    // "estimated" phrase that is not checked on its own above.
    EXPECT_EQ(accessibleValue(&label),
              QStringLiteral("Memory Intensive, estimated for this computer"));
    // No children means a screen reader meets the label as one element instead of its symbol and
    // text separately.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&label)->childCount(), 0);
    // Narrow, it wraps instead of cutting; a layout never squeezes it below its one line.
    EXPECT_GT(label.heightForWidth(60), label.heightForWidth(600));
    EXPECT_EQ(label.minimumSizeHint().height(), label.sizeHint().height());
    // At its preferred width the label needs just its preferred height; otherwise a layout would
    // reserve a second line for text that fits on one.
    EXPECT_EQ(label.heightForWidth(label.sizeHint().width()), label.sizeHint().height());
}

// Heights are kept per width for the shown report only: a new report of another length answers
// at every width asked before (more widths than are kept) as a fresh label does.
TEST(CompatibilityLabel, KeptHeightsFollowTheReport) {
    // The two reports give texts of clearly different length, so a height left over from the other
    // report would not match.
    local::CompatibilityReport shortReport;
    shortReport.compatibility = CompatibilityClass::compatible;
    shortReport.basis = CompatibilityBasis::measuredOnThisDevice;
    local::CompatibilityReport longReport;
    longReport.compatibility = CompatibilityClass::memoryIntensive;
    longReport.basis = CompatibilityBasis::measuredElsewhere;
    CompatibilityLabel label(shortReport);
    // Five different widths, with 70 and 240 asked again at the end, so that both a repeated width
    // and one that may have been pushed out meanwhile are covered.
    const int widths[] = {70, 90, 120, 160, 240, 70, 240};
    const auto expectAsFresh = [&](const local::CompatibilityReport &report) {
        // A label that has never shown another report serves as the measure, so the test needs no
        // pixel values that depend on the font.
        const CompatibilityLabel fresh(report);
        for (const int width : widths) {
            EXPECT_EQ(label.heightForWidth(width), fresh.heightForWidth(width)) << width;
        }
    };
    expectAsFresh(shortReport);
    label.setReport(longReport);
    expectAsFresh(longReport);
    // Makes sure that the two reports really differ in height at 70. If they were equal, stale
    // heights would go unnoticed above.
    EXPECT_GT(label.heightForWidth(70), CompatibilityLabel(shortReport).heightForWidth(70));
    // Going back to the first report checks the other direction, from the longer text to the
    // shorter.
    label.setReport(shortReport);
    expectAsFresh(shortReport);
}

TEST(CapabilityGlyphs, OneGlyphPerCapabilityOrNothing) {
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    auto *empty = new CapabilityGlyphs({}, &host);
    auto *two =
        new CapabilityGlyphs({BackedCapability::reasoning(), BackedCapability::coding()}, &host);
    layout->addWidget(empty);
    layout->addWidget(two);
    // Showing a parent also shows its children unless they were hidden explicitly, so the empty
    // strip must have hidden itself to pass the next check.
    host.show();
    EXPECT_FALSE(empty->isVisible());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(empty)->text(QAccessible::Name), QString());
    EXPECT_TRUE(two->isVisible());
    EXPECT_EQ(two->accessibleName(), QStringLiteral("Capabilities"));
    EXPECT_EQ(accessibleValue(two), QStringLiteral("Reasoning, Coding"));
    // Each glyph carries its capability's id as object name, which is how a single one can be
    // found.
    EXPECT_NE(two->findChild<QWidget *>(QStringLiteral("coding")), nullptr);
}

TEST(ModelsChip, CountsSelectionAndAction) {
    // No count and a count of zero differ: the first gives no text, the second says "0 models".
    // Only 1 takes the singular.
    EXPECT_EQ(ModelsChip::countValue(std::nullopt), QString());
    EXPECT_EQ(ModelsChip::countValue(0), QStringLiteral("0 models"));
    EXPECT_EQ(ModelsChip::countValue(1), QStringLiteral("1 model"));
    EXPECT_EQ(ModelsChip::countValue(12), QStringLiteral("12 models"));

    // Declared before the chip because the chip's action refers to it and must not outlive it.
    int runs = 0;
    ModelsChip chip(QStringLiteral("Vision"), QStringLiteral("eye"), 3, false, [&] { ++runs; });
    chip.show();
    EXPECT_GE(chip.height(), 44);
    QTest::mouseClick(&chip, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    // The caller owns the selection: a click does not flip it.
    EXPECT_FALSE(chip.isSelected());
    chip.setSelected(true);
    // The same interface is kept across the change of count below, so the second reading shows
    // that the description follows the chip and is not fixed when first asked for.
    auto *accessible = QAccessible::queryAccessibleInterface(&chip);
    EXPECT_TRUE(accessible->state().checked);
    EXPECT_EQ(accessible->text(QAccessible::Description), QStringLiteral("3 models"));
    chip.setCount(std::nullopt);
    EXPECT_EQ(accessible->text(QAccessible::Description), QString());
}

TEST(ModelsActionRow, ClicksAnywhereAndWrapsTheDetail) {
    // A detail of 200 letters without a space can only wrap if breaks inside a word are allowed.
    ModelsActionRow row(QStringLiteral("Browse"), QString(200, QLatin1Char('w')),
                        QStringLiteral("sparkles"));
    QSignalSpy clicked(&row, &QAbstractButton::clicked);
    // No layout manages the row here, so it is given the height it asks for at this width; the
    // click below then lands inside a properly sized row.
    row.resize(320, row.heightForWidth(320));
    row.show();
    EXPECT_GE(row.height(), 56);
    EXPECT_GT(row.heightForWidth(200), row.heightForWidth(2000));
    // Four pixels from the right edge at half height, away from the title, to show that the whole
    // row reacts and not only its text.
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(row.width() - 4, row.height() / 2));
    EXPECT_EQ(clicked.count(), 1);
}

TEST(BulletList, OneRowPerItemRepeatsKept) {
    // Equal items must not be merged, and the tags must be kept as typed.
    BulletList list({QStringLiteral("Same"), QStringLiteral("Same"), QStringLiteral("<b>x</b>")});
    const auto texts = list.findChildren<design::ZorvaText *>();
    // Exactly three texts also means that the bullet marks are not text widgets of this type. It
    // has to be an assertion, because the lines below index into the list.
    ASSERT_EQ(texts.size(), 3);
    EXPECT_EQ(texts[0]->text(), QStringLiteral("Same"));
    EXPECT_EQ(texts[2]->text(), QStringLiteral("<b>x</b>"));
}

// ---- The filter sheet, on the tab's browser ----

std::vector<BackedCapability> tabCapabilities() {
    // One reference serves both begin() and end(), so the two iterators belong to the same
    // container whatever all() returns.
    const auto &all = BackedCapability::all();
    return {all.begin(), all.end()};
}

template <class T>
T *part(QWidget &sheet, const QString &name) {
    // Both the type and the object name must match. A missing control is reported by name, but
    // null still goes back to the caller, since a fatal assertion cannot be used in a function
    // that returns a value.
    T *found = sheet.findChild<T *>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

TEST(ModelFilterSheet, OpensClearWithStableIdentifiers) {
    ModelsBrowser browser;
    ModelFilterSheet sheet(browser, tabCapabilities());
    sheet.show();
    EXPECT_FALSE(sheet.clearButton()->isEnabled());
    QStringList chips;
    for (auto *chip : sheet.findChildren<ModelsChip *>()) {
        chips.push_back(chip->objectName());
        EXPECT_FALSE(chip->isSelected());
    }
    // The chips are listed in the order they were added to the sheet, so the order is checked
    // along with the names. The extra parentheses keep the macro from taking the commas inside the
    // braces as separate arguments.
    EXPECT_EQ(chips, (QStringList{QStringLiteral("filter-capability-reasoning"),
                                  QStringLiteral("filter-capability-coding"),
                                  QStringLiteral("filter-capability-vision"),
                                  QStringLiteral("filter-capability-tools")}));
    EXPECT_FALSE(part<QCheckBox>(sheet, QStringLiteral("filter-fits"))->isChecked());
    EXPECT_FALSE(part<QCheckBox>(sheet, QStringLiteral("filter-favorites"))->isChecked());
    EXPECT_EQ(part<QCheckBox>(sheet, QStringLiteral("filter-fits"))->accessibleName(),
              QStringLiteral("Fits this computer"));
    // With no filter set, "any" is the checked choice in both groups; there is no state in which a
    // group has nothing checked here.
    EXPECT_TRUE(part<QAbstractButton>(sheet, QStringLiteral("filter-status-any"))->isChecked());
    EXPECT_TRUE(part<QAbstractButton>(sheet, QStringLiteral("filter-source-any"))->isChecked());
    EXPECT_EQ(part<QAbstractButton>(sheet, QStringLiteral("filter-status-verified"))->text(),
              title(ModelStatusFilter::verified));
    EXPECT_EQ(part<QAbstractButton>(sheet, QStringLiteral("filter-source-huggingFace"))->text(),
              QStringLiteral("Hugging Face only"));
    EXPECT_NE(part<QWidget>(sheet, QStringLiteral("filter-status")), nullptr);
    EXPECT_NE(part<QWidget>(sheet, QStringLiteral("filter-source")), nullptr);
    EXPECT_EQ(part<design::ZorvaText>(sheet, QStringLiteral("filter-source-caption"))->text(),
              QStringLiteral("Mirror-hosted models have a licence that lets the maker's mirror "
                             "re-host the weights. The others are downloaded from Hugging Face "
                             "under their publisher's licence."));
    // The host's name takes the place of "the maker's mirror" in the caption, and a sheet that is
    // already shown must pick it up.
    sheet.setMirrorHost(QStringLiteral("weights.example.org"));
    EXPECT_TRUE(part<design::ZorvaText>(sheet, QStringLiteral("filter-source-caption"))
                    ->text()
                    .contains(QStringLiteral("lets weights.example.org re-host")));
}

TEST(ModelFilterSheet, EveryControlWritesTheBrowserAndClearResetsOnlyFilters) {
    ModelsBrowser browser;
    // Search text and category are set only so that the end of the test can show that clearing the
    // filters leaves them alone.
    browser.setSearch("qwen");
    browser.setCategory(ModelCategory::coding);
    ModelFilterSheet sheet(browser, tabCapabilities());
    sheet.show();
    auto *reasoning = part<ModelsChip>(sheet, QStringLiteral("filter-capability-reasoning"));
    auto *vision = part<ModelsChip>(sheet, QStringLiteral("filter-capability-vision"));
    QTest::mouseClick(reasoning, Qt::LeftButton);
    QTest::mouseClick(vision, Qt::LeftButton);
    EXPECT_EQ(browser.capabilities(), (std::set<std::string>{"reasoning", "vision"}));
    // A chip does not select itself when clicked. Being selected here means the click went to the
    // browser and came back through the sheet.
    EXPECT_TRUE(reasoning->isSelected());
    EXPECT_TRUE(sheet.clearButton()->isEnabled());
    QTest::mouseClick(reasoning, Qt::LeftButton);
    EXPECT_EQ(browser.capabilities(), std::set<std::string>{"vision"});
    EXPECT_FALSE(reasoning->isSelected());

    part<QCheckBox>(sheet, QStringLiteral("filter-fits"))->click();
    part<QCheckBox>(sheet, QStringLiteral("filter-favorites"))->click();
    EXPECT_TRUE(browser.fitsOnly());
    EXPECT_TRUE(browser.favoritesOnly());
    part<QAbstractButton>(sheet, QStringLiteral("filter-status-verified"))->click();
    part<QAbstractButton>(sheet, QStringLiteral("filter-source-mirror"))->click();
    EXPECT_EQ(browser.status(), ModelStatusFilter::verified);
    EXPECT_EQ(browser.source(), ModelSourceFilter::mirror);
    // Vision, fits, favourites, status and source make five. Reasoning was switched off again and
    // no longer counts, and search and category are not filters in this sense.
    EXPECT_EQ(browser.activeFilterCount(), 5);
    // Choosing "any" takes the status filter away instead of counting as a choice, so 5 becomes 4.
    part<QAbstractButton>(sheet, QStringLiteral("filter-status-any"))->click();
    EXPECT_EQ(browser.activeFilterCount(), 4);

    // The sheet follows a change made elsewhere.
    browser.setCapabilities({"tools"});
    EXPECT_TRUE(part<ModelsChip>(sheet, QStringLiteral("filter-capability-tools"))->isSelected());
    EXPECT_FALSE(vision->isSelected());

    sheet.clearButton()->click();
    EXPECT_EQ(browser.activeFilterCount(), 0);
    EXPECT_FALSE(sheet.clearButton()->isEnabled());
    EXPECT_FALSE(part<QCheckBox>(sheet, QStringLiteral("filter-fits"))->isChecked());
    EXPECT_TRUE(part<QAbstractButton>(sheet, QStringLiteral("filter-source-any"))->isChecked());
    EXPECT_EQ(browser.search(), "qwen");
    EXPECT_EQ(browser.category(), ModelCategory::coding);
    // Clearing is not a way to leave: the sheet stays open for new choices.
    EXPECT_TRUE(sheet.isVisible());
}

TEST(ModelFilterSheet, DoneClosesAndKeepsTheChoices) {
    ModelsBrowser browser;
    QWidget host;
    host.show();
    auto *content = new ModelFilterSheet(browser, tabCapabilities());
    // The QPointer turns null when the window is destroyed, which makes the deletion visible
    // without touching freed memory.
    QPointer<QWidget> window = new QWidget(&host, Qt::Dialog);
    auto *layout = new QVBoxLayout(window);
    // The sheet was created without a parent; adding it to the layout makes the window its owner,
    // so it goes together with the window and `content` dangles afterwards.
    layout->addWidget(content);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    part<QCheckBox>(*content, QStringLiteral("filter-fits"))->click();
    // The button must close the window around the sheet, not just hide the sheet itself, or
    // delete-on-close would never take effect.
    content->doneButton()->click();
    // Closing only posts the deletion, and no event loop runs in this test, so it is delivered by
    // hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    // The choice was written to the browser at the click, so it does not depend on the sheet being
    // alive.
    EXPECT_TRUE(browser.fitsOnly());
}

} // namespace modelsSupportTests
} // namespace
} // namespace zorva::ui
