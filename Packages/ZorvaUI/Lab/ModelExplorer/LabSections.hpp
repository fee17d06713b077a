#pragma once

// The pieces the explorer and device pages build their sections from: a titled card, its fact
// rows, wrapped and selectable sentences, badges.

#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaUI/Lab/ModelExplorer/LabFactContent.hpp"

#include <QFont>
#include <QString>

#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace zorva::design {
class ZorvaBadge;
class ZorvaCard;
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

// A card padded 16 with a corner of 18, its rows without gaps.
[[nodiscard]] design::ZorvaCard *sectionCard(QWidget *parent);
// The title (and detail) 12 above the card.
[[nodiscard]] QWidget *titledSection(const QString &title, const std::optional<QString> &detail,
                                     QWidget *card, QWidget *parent);
// One fact row per fact, appended to the layout.
void addFacts(QVBoxLayout *layout, const std::vector<FactContent> &facts, QWidget *parent);
// A sentence wrapping over as many lines as it needs.
[[nodiscard]] design::ZorvaText *wrappedText(const QString &text, const QFont &font,
                                             design::DynamicColor color, QWidget *parent);
// Plain text that can be selected and copied, wrapping.
[[nodiscard]] QLabel *selectableText(const QString &text, const QFont &font,
                                     design::DynamicColor color, QWidget *parent);
[[nodiscard]] design::ZorvaBadge *badge(const BadgeContent &content, QWidget *parent);

} // namespace zorva::ui
