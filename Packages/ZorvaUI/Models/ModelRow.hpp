#pragma once

#include "ZorvaCore/Domain/Capability.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaDesign/Tokens/ColorScheme.hpp"

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QPainter;

namespace zorva::ui {

// One model on one line: the provider's logo, the name with the favourite star, a line of facts
// (on device, context, price) or a given subtitle, capability badges and the selection mark.
// The widget and the model lists paint it with the same routine; it reads as one element.
class ModelRow final : public QWidget {
    Q_OBJECT

public:
    struct Content {
        core::ModelInfo model;
        std::optional<QString> subtitle;
        bool isSelected = false;
        bool isFavorite = false;
        // The smaller logo and never badges.
        bool compact = false;
    };

    ModelRow(core::ModelInfo model, std::optional<QString> subtitle, bool isSelected,
             bool isFavorite, bool compact, QWidget *parent = nullptr);

    // "On device · 32,768 tokens of context · $3 in · $15 out / 1M"; without any fact the model
    // identifier when it differs from the name.
    [[nodiscard]] static std::optional<QString> factsLine(const core::ModelInfo &model);
    // Vision, tools, reasoning, structured output, as the model claims them; none when its
    // facts are unverified.
    [[nodiscard]] static std::vector<core::Capability> badges(const core::ModelInfo &model);
    [[nodiscard]] static QString badgeText(core::Capability capability);
    [[nodiscard]] static QString badgeSymbol(core::Capability capability);

    [[nodiscard]] static int height(const Content &content);
    static void paint(QPainter &painter, const QRectF &bounds, const Content &content,
                      design::ColorScheme scheme);
    // What assistive technology reads: the name, "Favourite", the facts, the badges.
    [[nodiscard]] static QString accessibleText(const Content &content);

    [[nodiscard]] const Content &content() const { return m_content; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Content m_content;
};

} // namespace zorva::ui
