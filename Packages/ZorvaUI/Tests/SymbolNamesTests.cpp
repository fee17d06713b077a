// Every symbol name the program's sources write is one the bundled icon set draws: a name
// missing from the table shows the fallback glyph in place of its icon.
#include "TestPaths.hpp"
#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace zorva::ui {
namespace {
namespace symbolNamesTests {

// Texts of the sources that have the form of a symbol name (lower-case words joined by dots)
// but name something else: object names, states, units, settings, bus names, the gallery's
// deliberately unknown symbol. A new such text goes here; a new symbol goes into the table.
const std::set<QString> notSymbols{
    QStringLiteral("accept"),
    QStringLiteral("advisor"),
    QStringLiteral("app.announcement"),
    QStringLiteral("ascending"),
    QStringLiteral("ask"),
    QStringLiteral("badges"),
    QStringLiteral("buttons"),
    QStringLiteral("cancel"),
    QStringLiteral("cancelled"),
    QStringLiteral("cards"),
    QStringLiteral("collapsed"),
    QStringLiteral("completed"),
    QStringLiteral("composer"),
    QStringLiteral("confirm"),
    QStringLiteral("descending"),
    QStringLiteral("device"),
    QStringLiteral("dialogs"),
    QStringLiteral("downloading"),
    QStringLiteral("expanded"),
    QStringLiteral("failed"),
    QStringLiteral("forget"),
    QStringLiteral("gallery"),
    QStringLiteral("https"),
    QStringLiteral("idle"),
    QStringLiteral("launch"),
    QStringLiteral("loaded"),
    QStringLiteral("main"),
    QStringLiteral("marks"),
    QStringLiteral("metrics"),
    QStringLiteral("ms"),
    QStringLiteral("next"),
    QStringLiteral("no.such.symbol"),
    QStringLiteral("notices"),
    QStringLiteral("off"),
    QStringLiteral("on"),
    QStringLiteral("onboarding"),
    QStringLiteral("org.freedesktop.appearance"),
    QStringLiteral("org.freedesktop.login1"),
    QStringLiteral("org.gnome.desktop.interface"),
    QStringLiteral("paused"),
    QStringLiteral("preparing"),
    QStringLiteral("previous"),
    QStringLiteral("progress"),
    QStringLiteral("projects"),
    QStringLiteral("reasoning"),
    QStringLiteral("remove"),
    QStringLiteral("root"),
    QStringLiteral("s"),
    QStringLiteral("segmented"),
    QStringLiteral("sheet"),
    QStringLiteral("sidebar"),
    QStringLiteral("simdjson"),
    QStringLiteral("starfield"),
    QStringLiteral("text"),
    QStringLiteral("toasts"),
    QStringLiteral("tok"),
    QStringLiteral("tool"),
    QStringLiteral("unknown"),
    QStringLiteral("transcript"),
    QStringLiteral("unlock"),
    QStringLiteral("verifying"),
};

// Each QStringLiteral of the symbol-name form in the sources of the screens, the design system
// and the program (tests left out), with one file that writes it.
std::map<QString, QString> symbolShapedTexts() {
    static const QRegularExpression literal(
        QStringLiteral(R"re(QStringLiteral\("([a-z][a-z0-9]*(?:\.[a-z0-9]+)*)"\))re"));
    std::map<QString, QString> found;
    const QString root = QString::fromStdString(testsupport::sourceRoot().string());
    for (const QString &folder :
         {QStringLiteral("/Packages/ZorvaUI"), QStringLiteral("/Packages/ZorvaDesign"),
          QStringLiteral("/App")}) {
        QDirIterator files(root + folder, {QStringLiteral("*.cpp"), QStringLiteral("*.hpp")},
                           QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (path.contains(QStringLiteral("/Tests/"))) {
                continue;
            }
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                ADD_FAILURE() << "cannot read " << path.toStdString();
                continue;
            }
            const QString text = QString::fromUtf8(file.readAll());
            for (auto match = literal.globalMatch(text); match.hasNext();) {
                found.emplace(match.next().captured(1), path.mid(root.size() + 1));
            }
        }
    }
    return found;
}

TEST(SymbolNames, EverySymbolTheSourcesNameIsInTheIconTable) {
    const auto texts = symbolShapedTexts();
    // The scan reaches the sources: the menus' symbols are among what it finds.
    ASSERT_TRUE(texts.contains(QStringLiteral("doc.on.doc")));
    ASSERT_TRUE(texts.contains(QStringLiteral("pin")));
    for (const auto &[name, file] : texts) {
        if (notSymbols.contains(name)) {
            continue;
        }
        EXPECT_TRUE(design::ZorvaSymbols::iconFor(name).has_value())
            << "\u201C" << name.toStdString() << "\u201D (" << file.toStdString()
            << ") has no icon: map it in ZorvaSymbols, or list it here when it is no symbol";
    }
    // A word kept out of the check is really no symbol.
    for (const QString &word : notSymbols) {
        EXPECT_FALSE(design::ZorvaSymbols::iconFor(word).has_value()) << word.toStdString();
    }
    // The device's symbol comes from the core's platform words.
    EXPECT_TRUE(design::ZorvaSymbols::iconFor(QString::fromUtf8(core::DeviceName::symbol.data(),
                                                                core::DeviceName::symbol.size()))
                    .has_value());
}

} // namespace symbolNamesTests
} // namespace
} // namespace zorva::ui
