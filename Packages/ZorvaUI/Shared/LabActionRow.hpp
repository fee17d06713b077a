#pragma once

#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QWidget>

#include <optional>

namespace zorva::ui {

// The label of a link or button in a Lab card: a tinted symbol, the title with an optional
// detail below it, and an optional trailing chevron; at least 44 high. It has no action of its
// own: the caller wraps it and names the wrapper.
class LabActionRow final : public QWidget {
    Q_OBJECT

public:
    LabActionRow(const QString &title, std::optional<QString> detail, const QString &symbol,
                 design::DynamicColor tint, bool showsChevron, QWidget *parent = nullptr);
};

} // namespace zorva::ui
