/*
 * Tests the about page: its version line, its acknowledgement rows, what a screen reader gets from
 * its header, and its look against reference images. Apart from the check of the bundled version,
 * each test builds an AboutView from a version and a list of entries it picks itself. Widgets are
 * then looked up by object name, so renaming one in the page breaks these tests. The entries come
 * from buildAcknowledgements, and one test alters two of them to see their rows disappear.
 */
#include "ApplicationScheme.hpp"
#include "Screenshot.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaUI/Lab/SettingsLab/AboutView.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace aboutViewTests {

// Gives an empty string when the line is absent, so the caller's comparison fails with a message
// instead of dereferencing null.
QString shownVersion(const AboutView &view) {
    const auto *line = view.findChild<design::ZorvaText *>(QStringLiteral("about-version"));
    return line ? line->text() : QString();
}

// The tests index this list in step with the entries, so they rely on findChildren returning the
// rows in the order of the page.
QList<QAbstractButton *> libraryRows(const AboutView &view) {
    return view.findChildren<QAbstractButton *>(QStringLiteral("about-acknowledgement"));
}

// Each missing half gets its own dash, and an empty string counts as missing just as nullopt does.
// Every case is checked twice: on the text versionLine returns and on the text the page shows.
TEST(AboutViewTests, VersionLineMarksWhatIsMissing) {
    const struct {
        std::optional<std::string> version;
        std::optional<std::string> build;
        const char *line;
    } cases[] = {
        {"0.1.0", "412", "Version 0.1.0 (412)"},
        {std::nullopt, "412", "Version \u2014 (412)"},
        {"0.1.0", std::nullopt, "Version 0.1.0 (\u2014)"},
        {std::nullopt, std::nullopt, "Version \u2014 (\u2014)"},
        {"", "", "Version \u2014 (\u2014)"},
    };
    for (const auto &c : cases) {
        const AboutVersion version{c.version, c.build};
        EXPECT_EQ(versionLine(version), c.line);
        const AboutView view(version, AboutView::buildAcknowledgements());
        EXPECT_EQ(shownVersion(view), QString::fromUtf8(c.line));
    }
}

TEST(AboutViewTests, TheBuildCarriesTheProjectVersion) {
    // Compares with a literal, so this fails as soon as bundled() reports another version, and the
    // two have to change together.
    EXPECT_EQ(AboutVersion::bundled().shortVersion, std::optional<std::string>("0.1.0"));
}

TEST(AboutViewTests, ListsEachRoleInOrderWithHttpsPages) {
    const AboutView view(AboutVersion{"1.2.3", "45"}, AboutView::buildAcknowledgements());
    // Roles need not be unique: two entries typeset formulas. That is why the rows below are
    // matched by the entry's name.
    const std::vector<const char *> names{"Runs models on the CPU",
                                          "Language-model loading and generation",
                                          "Tokenizers",
                                          "The local SQLite database",
                                          "Typesetting of formulas",
                                          "Typesetting of formulas",
                                          "Markdown parsing"};
    QStringList roles;
    for (const char *name : names) {
        roles.push_back(QString::fromUtf8(name));
    }
    // Both sizes are asserted before the loop, which indexes the entries, the roles and the rows
    // with the same number.
    ASSERT_EQ(view.acknowledgements().size(), static_cast<std::size_t>(roles.size()));
    const auto rows = libraryRows(view);
    ASSERT_EQ(rows.size(), roles.size());
    for (qsizetype i = 0; i < roles.size(); ++i) {
        const auto &entry = view.acknowledgements()[static_cast<std::size_t>(i)];
        EXPECT_EQ(entry.role, roles[i]);
        EXPECT_TRUE(entry.url.startsWith(QStringLiteral("https://"))) << entry.url.toStdString();
        EXPECT_FALSE(entry.license.isEmpty());
        EXPECT_EQ(rows[i]->accessibleName(), entry.name);
        EXPECT_EQ(rows[i]->accessibleDescription(), QStringLiteral("Opens the project page"));
    }
}

TEST(AboutViewTests, AnEntryWithoutAValidAddressHasNoRow) {
    auto entries = AboutView::buildAcknowledgements();
    // One address does not parse as a web page and the other is well formed but plain http; both
    // lose their row. Of seven entries five rows remain, so the second row belongs to entries[2].
    entries[1].url = QStringLiteral("not a url");
    entries[3].url = QStringLiteral("http://plain.example.org");
    const AboutView view(AboutVersion{}, entries);
    const auto rows = libraryRows(view);
    ASSERT_EQ(rows.size(), static_cast<qsizetype>(entries.size() - 2));
    EXPECT_EQ(rows[0]->accessibleName(), entries[0].name);
    EXPECT_EQ(rows[1]->accessibleName(), entries[2].name);
    // The note and the trademark text stay on the page even when rows are left out.
    EXPECT_NE(view.findChild<QWidget *>(QStringLiteral("about-acknowledgements-note")), nullptr);
    EXPECT_NE(view.findChild<QWidget *>(QStringLiteral("about-trademarks")), nullptr);
}

TEST(AboutViewTests, TheHeaderIsReadAsOneElement) {
    const AboutView view(AboutVersion{"1.2.3", "45"}, AboutView::buildAcknowledgements());
    auto *header = view.findChild<QWidget *>(QStringLiteral("about-header"));
    ASSERT_NE(header, nullptr);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(header);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name),
              QStringLiteral("TEVK Zorva, Version 1.2.3 (45)"));
    // With no accessible children, a screen reader cannot step into the header and read its labels
    // a second time.
    EXPECT_EQ(accessible->childCount(), 0);
}

struct AboutScene {
    const char *name;
};

// Built on first use and kept until the program ends, so the returned reference stays valid.
const std::vector<AboutScene> &aboutScenes() {
    static const std::vector<AboutScene> scenes{{"about-page"}};
    return scenes;
}

class AboutShots : public ::testing::TestWithParam<::zorva::testing::SceneShot> {};

TEST_P(AboutShots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    const auto shot = GetParam();
    QWidget frame;
    // Set before the page is built and held until the test ends, so building and rendering both
    // happen under the shot's scheme.
    const testing::ApplicationScheme shownScheme(
        shot.dark ? design::ColorScheme::dark : design::ColorScheme::light, true);
    frame.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new AboutView(AboutVersion{"0.1.0", "412"}, AboutView::buildAcknowledgements());
    // The layout makes the page a child of frame, which deletes it at the end of the test.
    layout->addWidget(view);
    frame.resize(520, 1160);
    frame.show();
    // Handling one event can post another, such as a layout request after a resize, so several
    // rounds run before the picture is taken.
    for (int i = 0; i < 4; ++i) {
        QApplication::processEvents();
    }
    EXPECT_TRUE(::zorva::testing::matchesReference(::zorva::testing::renderWidget(frame, 1),
                                                   QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                   ::zorva::testing::referenceName(shot)));
}

INSTANTIATE_TEST_SUITE_P(Schemes, AboutShots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(aboutScenes())),
                         ::zorva::testing::sceneShotName);

} // namespace aboutViewTests
} // namespace
} // namespace zorva::ui
