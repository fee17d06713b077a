#pragma once

#include <QWidget>

#include <functional>

namespace zorva::design {
class MetricTile;
class NoticeCard;
class ZorvaText;
} // namespace zorva::design

class QVBoxLayout;

namespace zorva::ui {

class LabIndexController;
class LabLoading;
class LabPage;
enum class LabSection;

// The Lab index: the card of the last 30 days of usage and the eight sections in their four
// groups. Follows the controller's read while it is shown; a row asks `open` for its section.
class LabIndexView final : public QWidget {
    Q_OBJECT

public:
    LabIndexView(LabIndexController &index, std::function<void(LabSection)> open,
                 QWidget *parent = nullptr);

    [[nodiscard]] LabPage *page() const noexcept { return m_page; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *summaryCard();
    QWidget *groupBlock(std::size_t group);
    void render();

    LabIndexController &m_index;
    std::function<void(LabSection)> m_open;
    LabPage *m_page;
    QVBoxLayout *m_summary = nullptr;
    design::NoticeCard *m_error = nullptr;
    QWidget *m_figures = nullptr;
    design::MetricTile *m_requests = nullptr;
    design::MetricTile *m_tokens = nullptr;
    design::MetricTile *m_cost = nullptr;
    design::ZorvaText *m_empty = nullptr;
    LabLoading *m_loading = nullptr;
};

} // namespace zorva::ui
