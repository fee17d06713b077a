#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace zorva::design {
class MetricTile;
class ZorvaProgressBar;
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

// One figure of a run's budget: the design's metric tile, a bar when there is a fraction and
// a detail line under it. Read as one element.
class AgentMeterTile final : public QWidget {
    Q_OBJECT

public:
    struct Content {
        QString label;
        QString symbol;
        std::optional<QString> value;
        std::optional<QString> detail;
        std::optional<double> fraction;
        friend bool operator==(const Content &, const Content &) = default;
    };

    explicit AgentMeterTile(Content content, QWidget *parent = nullptr);

    // The value as assistive technology reads it: "not available yet, No turn finished yet".
    [[nodiscard]] static QString spokenValue(const Content &content);

    void setContent(Content content);
    [[nodiscard]] const Content &content() const noexcept { return m_content; }
    [[nodiscard]] design::MetricTile *figure() const noexcept { return m_figure; }
    [[nodiscard]] design::ZorvaProgressBar *bar() const noexcept { return m_bar; }
    [[nodiscard]] design::ZorvaText *detail() const noexcept { return m_detail; }

private:
    void apply();

    Content m_content;
    design::MetricTile *m_figure;
    design::ZorvaProgressBar *m_bar;
    design::ZorvaText *m_detail;
};

} // namespace zorva::ui
