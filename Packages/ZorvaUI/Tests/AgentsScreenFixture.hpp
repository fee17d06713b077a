/*
 * Opens the agents screen on a scripted model and gives tests ways to look at it. open() builds
 * and shows the screen, then waits until the controller says it is loaded; the lookups after that
 * read either the widget tree or the controller's state. The controller is shared per application
 * model, so it outlives a screen that a test destroys.
 */
#pragma once

// The agents tab offscreen over a real application model whose agent model plays a script.

#include "AppModelFixture.hpp"
#include "ZorvaAgents/Tests/AgentTestSupport.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace zorva::ui::testing {

class AgentsScreenFixture : public AppModelFixture {
protected:
    // The base takes resolve() from the parameter before the member moves it away, as bases are
    // initialised first.
    explicit AgentsScreenFixture(agents::testing::ScriptedModel scriptedModel)
        : AppModelFixture(scriptedModel.resolve())
        , scripted(std::move(scriptedModel)) {}

    AgentsController &controller() { return AgentsController::shared(*model); }

    // The tab as the shell makes it, shown, its first load ended.
    std::unique_ptr<AgentsScreen> open() {
        auto screen = std::make_unique<AgentsScreen>(*model);
        screen->resize(900, 800);
        screen->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return controller().state().isLoaded; }, 30'000));
        QApplication::processEvents();
        return screen;
    }
    template <class W = QWidget>
    static W *shown(QWidget &root, const QString &name) {
        // Skips hidden widgets of the same name; null means none is visible.
        for (W *widget : root.findChildren<W *>(name)) {
            if (widget->isVisibleTo(&root)) {
                return widget;
            }
        }
        return nullptr;
    }
    std::optional<agents::AgentProfile> named(const std::string &name) {
        for (const auto &profile : controller().state().profiles) {
            if (profile.name == name) {
                return profile;
            }
        }
        return std::nullopt;
    }
    std::optional<QString> toastText() const {
        return model->toast() ? std::optional(model->toast()->text) : std::nullopt;
    }

    agents::testing::ScriptedModel scripted;
};

} // namespace zorva::ui::testing
