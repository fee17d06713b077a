/*
 * Draws a lane's square mark and replaces it when the lane, the hidden state or the vendor changes
 * what is shown. set() gathers those inputs into a key and compares it with m_key, which starts
 * empty, so the first call draws. The mark is one child widget in a layout without margins.
 */
#include "ZorvaUI/Arena/ArenaLaneTile.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaDesign/Components/ProviderMark.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaUI/Shared/ProviderLogo.hpp"

#include <QVBoxLayout>

#include <cmath>

namespace zorva::ui {

ArenaLaneTile::ArenaLaneTile(double size, QWidget *parent)
    : QWidget(parent)
    , m_size(size) {
    const int side = static_cast<int>(std::ceil(size));
    setFixedSize(side, side);
    design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::hidden);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void ArenaLaneTile::set(const ArenaLane &lane, bool hidden,
                        const std::optional<std::string> &vendor) {
    const auto label = lane.entry.blindLabel();
    auto key = std::tuple{hidden, label, lane.entry.model, vendor};
    if (m_key == key) {
        return;
    }
    m_key = std::move(key);
    // Null on the first call, where delete does nothing. Later, deleting the old mark also takes
    // it out of the layout, so one mark remains.
    delete m_mark;
    if (hidden) {
        const auto letter = core::text::suffix(label, 1);
        m_mark = new design::ProviderMark(
            QString::fromUtf8(letter.data(), static_cast<qsizetype>(letter.size())),
            design::ZorvaColor::violet, m_size, std::nullopt, this);
    } else {
        m_mark = new ProviderLogo(lane.entry.model, vendor, m_size, this);
    }
    layout()->addWidget(m_mark);
}

} // namespace zorva::ui
