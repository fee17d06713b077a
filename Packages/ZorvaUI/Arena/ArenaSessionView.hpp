#pragma once

#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaPersistence/Records/ArenaSessionRecord.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace zorva::design {
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class ArenaController;

// The page of one comparison, live or reopened. For now it holds its controller and shows the
// session's title; the answers, metrics and actions come with the session screen.
class ArenaSessionView final : public QWidget {
    Q_OBJECT

public:
    // Refills the setup from a comparison: its record and the contenders still available.
    using OnReuse = std::function<void(const persistence::ArenaSessionRecord &,
                                       const std::vector<core::ModelRef> &)>;

    ArenaSessionView(std::shared_ptr<ArenaController> controller, OnReuse onReuse,
                     QWidget *parent = nullptr);

    [[nodiscard]] ArenaController &controller() const noexcept { return *m_controller; }
    [[nodiscard]] const OnReuse &onReuse() const noexcept { return m_onReuse; }

private:
    void showTitle();

    std::shared_ptr<ArenaController> m_controller;
    OnReuse m_onReuse;
    design::ZorvaText *m_title = nullptr;
};

} // namespace zorva::ui
