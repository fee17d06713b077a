#pragma once

#include <QByteArray>
#include <QPainterPath>

#include <hb-ot.h>
#include <hb.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace zorva::ui::math {

// A glyph's metrics in em (the font's units divided by its units per em).
struct GlyphMetrics {
    double advance = 0;
    double ascent = 0;  // above the baseline
    double descent = 0; // below the baseline
    double italic = 0;  // italic correction
};

// One part of an extensible glyph, in em.
struct GlyphPart {
    hb_codepoint_t glyph = 0;
    double startConnector = 0;
    double endConnector = 0;
    double fullAdvance = 0;
    bool extender = false;
};

// The bundled OpenType math font, read through HarfBuzz (constants, variants, assemblies) and
// drawn from its outlines. One shared, immutable instance; every query is thread-safe.
class MathFont {
public:
    [[nodiscard]] static const MathFont &shared();

    MathFont(const MathFont &) = delete;
    MathFont &operator=(const MathFont &) = delete;
    ~MathFont();

    [[nodiscard]] std::optional<hb_codepoint_t> glyph(char32_t code) const;
    // The glyph in the font's script-style form (level 1 for scripts, 2 for their scripts).
    [[nodiscard]] std::optional<hb_codepoint_t> scriptGlyph(char32_t code, int level) const;
    [[nodiscard]] GlyphMetrics metrics(hb_codepoint_t glyph) const;
    // Horizontal position of the accent attachment, in em from the glyph's origin.
    [[nodiscard]] double topAccentAttachment(hb_codepoint_t glyph) const;
    // A MATH table constant in em (percentages as fractions).
    [[nodiscard]] double constant(hb_ot_math_constant_t which) const;
    // Larger forms of the glyph, smallest first, the glyph itself included.
    [[nodiscard]] std::vector<hb_codepoint_t> variants(hb_codepoint_t glyph, bool vertical) const;
    [[nodiscard]] std::vector<GlyphPart> assembly(hb_codepoint_t glyph, bool vertical) const;
    [[nodiscard]] double minConnectorOverlap(bool vertical) const;
    // The glyph's cut-in kern at a corner for a height above its baseline, both in em.
    [[nodiscard]] double kerning(hb_codepoint_t glyph, hb_ot_math_kern_t corner,
                                 double height) const;

    // The glyph's outline in em, y growing downwards from the baseline; kept once made.
    [[nodiscard]] QPainterPath outline(hb_codepoint_t glyph) const;

private:
    MathFont();

    QByteArray m_data;
    hb_blob_t *m_blob = nullptr;
    hb_face_t *m_face = nullptr;
    hb_font_t *m_font = nullptr;
    double m_unitsPerEm = 1000;
    mutable std::mutex m_mutex;
    mutable std::unordered_map<hb_codepoint_t, QPainterPath> m_outlines;
    mutable std::unordered_map<std::uint64_t, hb_codepoint_t> m_scriptGlyphs;
};

} // namespace zorva::ui::math
