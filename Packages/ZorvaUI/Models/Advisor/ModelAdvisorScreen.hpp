#pragma once

#include "ZorvaLocal/ModelAdvisor/Recommendation.hpp"

#include <QElapsedTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QAbstractButton;
class QVBoxLayout;

namespace zorva::ui {

class AppModel;
class ModelAdvisorController;

// The advisor page of the Models tab: ten goals, then the suggestion for the goal chosen, its
// alternatives and the models left out, and the device facts the advice rests on.
class ModelAdvisorScreen final : public QWidget {
    Q_OBJECT

public:
    ModelAdvisorScreen(AppModel &app, std::function<void(const std::string &)> openDetail,
                       QWidget *parent = nullptr);
    ~ModelAdvisorScreen() override;

    [[nodiscard]] ModelAdvisorController &controller() const { return *m_controller; }
    [[nodiscard]] bool showsExcluded() const { return m_showExcluded; }
    [[nodiscard]] QAbstractButton *goalButton(local::AdvisorGoal goal) const;

    // "3 models left out", "1 model left out".
    [[nodiscard]] static QString excludedTitle(std::size_t count);
    // The reasons of a card that is not the primary: the first two, capitalised, ". "-joined,
    // ending with ".".
    [[nodiscard]] static QString shortReasons(const std::vector<std::string> &reasons);
    // The first character upper-cased.
    [[nodiscard]] static QString capitalised(const std::string &reason);
    // "None yet", "1 model", "4 models".
    [[nodiscard]] static QString modelCount(std::size_t count, bool noneYet);
    // Whether a card's Download shows the licence (in the detail sheet) before downloading.
    [[nodiscard]] static bool licenceFirst(const local::LocalModelCard &card);

private:
    void rebuildGoals();
    void rebuildMiddle();
    void rebuildDevice();
    QWidget *result(const local::Recommendation &recommendation);
    QWidget *pickCard(const local::Recommendation::Pick &pick, bool isPrimary);
    QWidget *excludedList(const local::Recommendation &recommendation);
    // The piece in its holder, entering while the result's entrance runs.
    QWidget *entering(QWidget *piece, QWidget *parent);
    [[nodiscard]] bool entranceRuns() const;

    AppModel &m_app;
    std::function<void(const std::string &)> m_openDetail;
    ModelAdvisorController *m_controller;
    bool m_showExcluded = false;
    std::vector<std::string> m_installedIDs;
    std::vector<QAbstractButton *> m_goalButtons;
    QVBoxLayout *m_middle;
    QVBoxLayout *m_device;
    QWidget *m_middleContent = nullptr;
    QWidget *m_deviceContent = nullptr;
    // Since the last recommendation arrived.
    QElapsedTimer m_entrance;
};

} // namespace zorva::ui
