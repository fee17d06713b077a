/*
 * Checks the functions that translate the UI's own terms (toast kinds, appearances, tones, notice
 * kinds, color roles) into the design library's values. Each table lists term and value pairs and
 * hands them, with the mapping function, to one shared check that looks for wrong values and for
 * values used twice. A last test covers the identity of toasts, which a table cannot show. A term
 * added to one of these enums needs its row here, as the tables are written by hand and a missing
 * row goes unnoticed.
 */
#include "ZorvaUI/Shared/DesignTerms.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace zorva::ui::testing {
namespace {
namespace designTermsTests {

using design::ZorvaColor;

// Every row maps its term to the design value it stands for, and no two rows to one value: with
// the rows naming every design value, the table is one to one.
template <typename Term, typename Value, typename Map>
void expectTable(const std::vector<std::pair<Term, Value>> &rows, Map map) {
    // Each row is compared with the rows before it, so every pair is met once: three rows give the
    // pairs 1-0, 2-0 and 2-1. The expectations do not stop the loop, so one run reports all wrong
    // rows by index.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(map(rows[i].first), rows[i].second) << "row " << i;
        for (std::size_t j = 0; j < i; ++j) {
            // Written with == alone, so a value type needs no other comparison.
            EXPECT_FALSE(rows[j].second == rows[i].second) << "rows " << j << " and " << i;
        }
    }
}

TEST(DesignTerms, EveryTermMapsToTheDesignValueItStandsFor) {
    using DesignKind = design::Toast::Kind;
    // Term and value types are spelled out because a braced list of pairs gives the compiler
    // nothing to deduce them from; only the mapping's type is deduced.
    expectTable<Toast::Kind, DesignKind>({{Toast::Kind::info, DesignKind::info},
                                          {Toast::Kind::success, DesignKind::success},
                                          {Toast::Kind::error, DesignKind::error}},
                                         designToastKind);

    using Scheme = std::optional<design::ColorScheme>;
    // Following the system is the absence of a scheme. An empty optional equals neither light nor
    // dark, so it passes the check for distinct values like an ordinary one.
    expectTable<Appearance, Scheme>({{Appearance::system, std::nullopt},
                                     {Appearance::light, design::ColorScheme::light},
                                     {Appearance::dark, design::ColorScheme::dark}},
                                    designScheme);

    using Badge = design::ZorvaBadge::Tone;
    expectTable<Tone, Badge>({{Tone::neutral, Badge::neutral},
                              {Tone::accent, Badge::accent},
                              {Tone::success, Badge::success},
                              {Tone::warning, Badge::warning},
                              {Tone::danger, Badge::danger},
                              {Tone::cyan, Badge::cyan}},
                             designTone);

    using Notice = design::NoticeCard::Kind;
    expectTable<NoticeKind, Notice>({{NoticeKind::info, Notice::info},
                                     {NoticeKind::warning, Notice::warning},
                                     {NoticeKind::error, Notice::error},
                                     {NoticeKind::success, Notice::success}},
                                    designNoticeKind);
}

TEST(DesignTerms, EveryColorRoleResolvesToItsToken) {
    // The roles must also resolve to colors that differ from each other: giving two tokens the
    // same color, if DynamicColor compares them equal, fails here even with every mapping right.
    expectTable<ColorRole, design::DynamicColor>(
        {{ColorRole::textPrimary, ZorvaColor::textPrimary},
         {ColorRole::textSecondary, ZorvaColor::textSecondary},
         {ColorRole::textTertiary, ZorvaColor::textTertiary},
         {ColorRole::onAccent, ZorvaColor::onAccent},
         {ColorRole::violet, ZorvaColor::violet},
         {ColorRole::cyan, ZorvaColor::cyan},
         {ColorRole::success, ZorvaColor::success},
         {ColorRole::warning, ZorvaColor::warning},
         {ColorRole::danger, ZorvaColor::danger}},
        designColor);
}

// Equality follows the toast's identity, not its content: a copy equals its source, while a second
// toast with the same text and kind does not. Comparing text and kind instead would make a
// repeated "Saved" look like the toast already shown.
TEST(DesignTerms, EachToastIsItsOwnAsTheDesignToastIs) {
    const Toast toast(QStringLiteral("Saved"), Toast::Kind::success);
    const Toast same = toast;
    const Toast another(QStringLiteral("Saved"), Toast::Kind::success);
    EXPECT_EQ(same, toast);
    EXPECT_FALSE(another == toast);
    EXPECT_FALSE(toast.id().isNull());
    EXPECT_EQ(designToastKind(toast.kind), design::Toast::Kind::success);
}

} // namespace designTermsTests
} // namespace
} // namespace zorva::ui::testing
