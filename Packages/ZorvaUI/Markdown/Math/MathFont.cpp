/*
 * Loads the formula font from the Qt resources into HarfBuzz and answers questions about its
 * glyphs: lookup, metrics, math constants, larger variants, assembly parts and outlines. HarfBuzz
 * is set to work in font units, and lengths are divided by m_unitsPerEm on the way out, so callers
 * get fractions of an em and multiply by their own size, as MathDisplayList::draw does with
 * outlines. After construction the font is immutable; what still changes is the two caches, for
 * script glyphs and outlines, which m_mutex guards.
 */
#include "ZorvaUI/Markdown/Math/MathFont.hpp"

#include <QFile>

#include <array>
#include <cmath>
#include <stdexcept>

// Kept at global scope because the macro declares the resource function where it is used, and
// inside a namespace that name would not link.
static void initZorvaMathResources() {
    Q_INIT_RESOURCE(ZorvaMath);
}

namespace zorva::ui::math {

// Built on first use, by one thread while others wait. If the constructor throws, the static stays
// unbuilt and the next call tries again.
const MathFont &MathFont::shared() {
    static const MathFont font;
    return font;
}

MathFont::MathFont() {
    static std::once_flag once;
    std::call_once(once, initZorvaMathResources);
    QFile file(QStringLiteral(":/zorva/math/latinmodern-math.otf"));
    // Thrown before any HarfBuzz object exists, so the destructor, which won't run in that case,
    // has nothing to release.
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("the formula font is missing from the resources");
    }
    m_data = file.readAll();
    // The blob points into m_data without copying or owning it, so m_data must stay unchanged for
    // as long as the blob lives.
    m_blob = hb_blob_create(m_data.constData(), static_cast<unsigned>(m_data.size()),
                            HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    m_face = hb_face_create(m_blob, 0);
    m_font = hb_font_create(m_face);
    m_unitsPerEm = static_cast<double>(hb_face_get_upem(m_face));
    const int scale = static_cast<int>(m_unitsPerEm);
    // One HarfBuzz unit equals one font unit from here on. With 1000 units per em, an advance of
    // 500 comes back as 500 and leaves this class as 0.5.
    hb_font_set_scale(m_font, scale, scale);
    hb_font_make_immutable(m_font);
}

MathFont::~MathFont() {
    hb_font_destroy(m_font);
    hb_face_destroy(m_face);
    hb_blob_destroy(m_blob);
}

std::optional<hb_codepoint_t> MathFont::glyph(char32_t code) const {
    hb_codepoint_t glyph = 0;
    // Glyph 0 is the font's missing-character box, so it counts as not found.
    if (hb_font_get_nominal_glyph(m_font, code, &glyph) == 0 || glyph == 0) {
        return std::nullopt;
    }
    return glyph;
}

// Shapes a single character with the script-style feature set to `level` and remembers the answer.
// The lock is released while shaping, so two threads may both shape one key; they get the same
// glyph, and emplace keeps the first.
std::optional<hb_codepoint_t> MathFont::scriptGlyph(char32_t code, int level) const {
    // The level takes the low two bits: 'x' (120) at level 1 gives 481. Levels that differ by a
    // multiple of 4 would share an entry, so keep them within 0 to 3.
    const std::uint64_t key =
        (static_cast<std::uint64_t>(code) << 2U) | static_cast<std::uint64_t>(level & 3);
    {
        const std::lock_guard lock(m_mutex);
        if (const auto it = m_scriptGlyphs.find(key); it != m_scriptGlyphs.end()) {
            // A stored 0 records a failed lookup, which spares shaping the character again.
            return it->second == 0 ? std::nullopt : std::optional(it->second);
        }
    }
    hb_buffer_t *buffer = hb_buffer_create();
    hb_buffer_add_codepoints(buffer, reinterpret_cast<const hb_codepoint_t *>(&code), 1, 0, 1);
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, HB_SCRIPT_MATH);
    // The range from 0 to the largest unsigned value covers the whole buffer.
    const hb_feature_t feature{HB_TAG('s', 's', 't', 'y'), static_cast<std::uint32_t>(level), 0,
                               static_cast<unsigned>(-1)};
    hb_shape(m_font, buffer, &feature, 1);
    unsigned count = 0;
    const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buffer, &count);
    // Read before the buffer is destroyed, since info points into it. A result of several glyphs
    // counts as none.
    const hb_codepoint_t shaped = count == 1 ? info[0].codepoint : 0;
    hb_buffer_destroy(buffer);
    const std::lock_guard lock(m_mutex);
    m_scriptGlyphs.emplace(key, shaped);
    return shaped == 0 ? std::nullopt : std::optional(shaped);
}

GlyphMetrics MathFont::metrics(hb_codepoint_t glyph) const {
    hb_glyph_extents_t extents{};
    hb_font_get_glyph_extents(m_font, glyph, &extents);
    GlyphMetrics out;
    out.advance = hb_font_get_glyph_h_advance(m_font, glyph) / m_unitsPerEm;
    out.ascent = extents.y_bearing / m_unitsPerEm;
    // HarfBuzz measures y upwards and gives height as negative: a bearing of 700 and a height of
    // -900 make a descent of 200 units. A glyph wholly above the baseline gets a negative descent.
    out.descent = -(extents.y_bearing + extents.height) / m_unitsPerEm;
    out.italic = hb_ot_math_get_glyph_italics_correction(m_font, glyph) / m_unitsPerEm;
    return out;
}

double MathFont::topAccentAttachment(hb_codepoint_t glyph) const {
    // For a glyph without an attachment point of its own, HarfBuzz answers half its advance.
    return hb_ot_math_get_glyph_top_accent_attachment(m_font, glyph) / m_unitsPerEm;
}

double MathFont::constant(hb_ot_math_constant_t which) const {
    const auto value = static_cast<double>(hb_ot_math_get_constant(m_font, which));
    switch (which) {
    // These three are percentages, not lengths: 70 must become 0.7, whatever the units per em.
    case HB_OT_MATH_CONSTANT_SCRIPT_PERCENT_SCALE_DOWN:
    case HB_OT_MATH_CONSTANT_SCRIPT_SCRIPT_PERCENT_SCALE_DOWN:
    case HB_OT_MATH_CONSTANT_RADICAL_DEGREE_BOTTOM_RAISE_PERCENT:
        return value / 100.0;
    default:
        return value / m_unitsPerEm;
    }
}

std::vector<hb_codepoint_t> MathFont::variants(hb_codepoint_t glyph, bool vertical) const {
    const hb_direction_t direction = vertical ? HB_DIRECTION_BTT : HB_DIRECTION_LTR;
    std::array<hb_ot_math_glyph_variant_t, 32> buffer{};
    // Goes in as the buffer's capacity and comes back as the number filled, so at most 32 variants
    // are read.
    unsigned count = buffer.size();
    hb_ot_math_get_glyph_variants(m_font, glyph, direction, 0, &count, buffer.data());
    // The glyph itself comes first and is skipped in the font's list, so the result is never empty
    // and holds it once.
    std::vector<hb_codepoint_t> out{glyph};
    for (unsigned i = 0; i < count; ++i) {
        if (buffer[i].glyph != glyph) {
            out.push_back(buffer[i].glyph);
        }
    }
    return out;
}

// Parts for building a stretched glyph, in the font's order; empty when the font has no assembly
// for it, and cut at 16. Extender parts are the ones that may be repeated.
std::vector<GlyphPart> MathFont::assembly(hb_codepoint_t glyph, bool vertical) const {
    const hb_direction_t direction = vertical ? HB_DIRECTION_BTT : HB_DIRECTION_LTR;
    std::array<hb_ot_math_glyph_part_t, 16> buffer{};
    unsigned count = buffer.size();
    hb_ot_math_get_glyph_assembly(m_font, glyph, direction, 0, &count, buffer.data(), nullptr);
    std::vector<GlyphPart> out;
    out.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        out.push_back({buffer[i].glyph, buffer[i].start_connector_length / m_unitsPerEm,
                       buffer[i].end_connector_length / m_unitsPerEm,
                       buffer[i].full_advance / m_unitsPerEm,
                       (buffer[i].flags & HB_OT_MATH_GLYPH_PART_FLAG_EXTENDER) != 0});
    }
    return out;
}

double MathFont::minConnectorOverlap(bool vertical) const {
    return hb_ot_math_get_min_connector_overlap(m_font,
                                                vertical ? HB_DIRECTION_BTT : HB_DIRECTION_LTR) /
           m_unitsPerEm;
}

double MathFont::kerning(hb_codepoint_t glyph, hb_ot_math_kern_t corner, double height) const {
    // The height arrives in ems and is looked up in whole font units: 0.4567 at 1000 units per em
    // becomes 457.
    const auto at = static_cast<hb_position_t>(std::lround(height * m_unitsPerEm));
    return hb_ot_math_get_glyph_kerning(m_font, glyph, corner, at) / m_unitsPerEm;
}

namespace {

// Passed through HarfBuzz's untyped data pointer to the callbacks below, which append to the path.
struct OutlineSink {
    QPainterPath path;
    double scale = 1;
};

void moveTo(hb_draw_funcs_t *, void *data, hb_draw_state_t *, float x, float y, void *) {
    auto *sink = static_cast<OutlineSink *>(data);
    // Font y points up and Qt's down, hence the minus, here and in the other callbacks: (250, 700)
    // at a scale of 0.001 lands on (0.25, -0.7).
    sink->path.moveTo(x * sink->scale, -y * sink->scale);
}

void lineTo(hb_draw_funcs_t *, void *data, hb_draw_state_t *, float x, float y, void *) {
    auto *sink = static_cast<OutlineSink *>(data);
    sink->path.lineTo(x * sink->scale, -y * sink->scale);
}

void quadraticTo(hb_draw_funcs_t *, void *data, hb_draw_state_t *, float cx, float cy, float x,
                 float y, void *) {
    auto *sink = static_cast<OutlineSink *>(data);
    sink->path.quadTo(cx * sink->scale, -cy * sink->scale, x * sink->scale, -y * sink->scale);
}

void cubicTo(hb_draw_funcs_t *, void *data, hb_draw_state_t *, float c1x, float c1y, float c2x,
             float c2y, float x, float y, void *) {
    auto *sink = static_cast<OutlineSink *>(data);
    const double s = sink->scale;
    sink->path.cubicTo(c1x * s, -c1y * s, c2x * s, -c2y * s, x * s, -y * s);
}

void closePath(hb_draw_funcs_t *, void *data, hb_draw_state_t *, void *) {
    static_cast<OutlineSink *>(data)->path.closeSubpath();
}

hb_draw_funcs_t *drawFunctions() {
    // Made once, then immutable and shared by every outline call; it is kept until the process
    // ends.
    static hb_draw_funcs_t *const funcs = [] {
        hb_draw_funcs_t *made = hb_draw_funcs_create();
        hb_draw_funcs_set_move_to_func(made, moveTo, nullptr, nullptr);
        hb_draw_funcs_set_line_to_func(made, lineTo, nullptr, nullptr);
        hb_draw_funcs_set_quadratic_to_func(made, quadraticTo, nullptr, nullptr);
        hb_draw_funcs_set_cubic_to_func(made, cubicTo, nullptr, nullptr);
        hb_draw_funcs_set_close_path_func(made, closePath, nullptr, nullptr);
        hb_draw_funcs_make_immutable(made);
        return made;
    }();
    return funcs;
}

} // namespace

// The path is for an em size of 1 with the origin on the baseline. As in scriptGlyph, the lock is
// not held while the shape is drawn.
QPainterPath MathFont::outline(hb_codepoint_t glyph) const {
    {
        const std::lock_guard lock(m_mutex);
        if (const auto it = m_outlines.find(glyph); it != m_outlines.end()) {
            return it->second;
        }
    }
    OutlineSink sink;
    sink.scale = 1.0 / m_unitsPerEm;
    hb_font_get_glyph_shape(m_font, glyph, drawFunctions(), &sink);
    // Overlapping contours stay filled; Qt's default odd-even rule would leave holes where they
    // cross.
    sink.path.setFillRule(Qt::WindingFill);
    const std::lock_guard lock(m_mutex);
    // If another thread stored this glyph first, its path is kept and returned.
    return m_outlines.emplace(glyph, sink.path).first->second;
}

} // namespace zorva::ui::math
