#pragma once

#include "ZorvaPersistence/Records/UsageAggregate.hpp"
#include "ZorvaUI/Lab/LabRoute.hpp"
#include "ZorvaUI/Lab/LabSection.hpp"
#include "ZorvaUI/Shared/LeaveGuard.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace zorva::ui {

class AppModel;
class LabIndexController;
class LabIndexView;
class PageStack;

// The Lab tab: one navigation stack whose root is the Lab index and whose pushed pages are the
// Lab's pages, each built afresh from its route and destroyed by going back. Built each time
// the tab is chosen, so a visit always starts at the index; a page with unsaved changes asks
// before the tab changes.
class LabScreen final : public QWidget, public LeaveGuard {
    Q_OBJECT

public:
    explicit LabScreen(AppModel &app, QWidget *parent = nullptr);
    ~LabScreen() override;

    [[nodiscard]] AppModel &app() const { return m_app; }
    // The routes below the index, oldest first.
    [[nodiscard]] const std::vector<LabRoute> &path() const noexcept { return m_path; }
    // The last 30-day total read; absent before the first read.
    [[nodiscard]] const std::optional<persistence::UsageAggregate> &total() const;
    [[nodiscard]] static const std::vector<LabSectionGroup> &groups();

    // Builds the route's page and shows it over the others.
    void push(LabRoute route);

    // Asks the pages that hold unsaved changes, the top one first.
    [[nodiscard]] bool mayLeave(std::function<void()> leave) override;

    [[nodiscard]] PageStack &stack() const noexcept { return *m_stack; }
    [[nodiscard]] LabIndexController &index() const noexcept { return *m_index; }
    [[nodiscard]] LabIndexView &indexView() const noexcept { return *m_indexView; }

private:
    [[nodiscard]] QWidget *destination(LabSection section);
    [[nodiscard]] QWidget *page(const LabRoute &route);

    AppModel &m_app;
    std::vector<LabRoute> m_path;
    LabIndexController *m_index;
    LabIndexView *m_indexView;
    PageStack *m_stack;
    // Set once the user agreed to drop a page's changes.
    bool m_leaveAgreed = false;
};

} // namespace zorva::ui
