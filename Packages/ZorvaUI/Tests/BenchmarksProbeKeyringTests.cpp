// Under a keyring of its own: the benchmarks page's latency probe goes through a custom
// endpoint's real adapter to a paced server on 127.0.0.1, the key read from the keyring. A
// finished probe stores its record and the page shows it with its sentence; a refused one shows
// its error and stores nothing.
#include "AppTestSupport.hpp"
#include "PacedEndpoint.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaPersistence/Benchmarks/BenchmarkStore.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksLabView.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksPageController.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunController.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zorva::ui {
namespace {
namespace benchmarksProbeKeyringTests {

bool soon(const std::function<bool()> &condition) {
    return QTest::qWaitFor(condition, 30'000);
}

// The texts and spoken texts of a widget and everything in it.
QString textsOf(const QWidget *root) {
    QString all = root->accessibleName() + QLatin1Char('\n');
    for (auto *widget : root->findChildren<QWidget *>()) {
        all += widget->accessibleName() + QLatin1Char('\n');
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            all += label->text() + QLatin1Char('\n');
        }
        if (auto *text = qobject_cast<design::ZorvaText *>(widget)) {
            all += text->text() + QLatin1Char('\n');
        }
    }
    return all;
}

class BenchmarksProbeKeyring : public testing::AppFolder {
protected:
    [[nodiscard]] bool visible(const BenchmarksLabView &page, const char *name) const {
        auto *widget = page.findChild<QWidget *>(QString::fromUtf8(name));
        return widget != nullptr && widget->isVisible();
    }

    testing::PacedChatServer server;
};

TEST_F(BenchmarksProbeKeyring, MeasureLatencyProbesTheEndpointAndAFailureShowsItsError) {
    const auto model = booted();
    ASSERT_TRUE(model);
    const auto listed =
        testing::savePacedEndpoint(*model, server, "ep-probe", "sk-probe-0123456789");
    ASSERT_TRUE(listed);
    const core::ModelRef paced = *listed;

    BenchmarksLabView page(*model);
    page.resize(900, 2400);
    page.show();
    BenchmarksPageController &controller = page.controller();
    ASSERT_TRUE(soon([&] { return controller.state().records.has_value(); }));
    controller.setProbeModel(paced);
    auto *run = page.findChild<QAbstractButton *>(QStringLiteral("probe-run"));
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(run->isEnabled());

    // The click sends one request with the keyring's key; the section measures until the end.
    QTest::mouseClick(run, Qt::LeftButton);
    ASSERT_TRUE(soon([&] { return server.requests() == 1; }));
    EXPECT_EQ(server.lastAuthorization(), "Bearer sk-probe-0123456789");
    ASSERT_NE(controller.probe(), nullptr);
    EXPECT_TRUE(visible(page, "probe-stop"));
    EXPECT_FALSE(visible(page, "probe-run"));
    auto *result = page.findChild<QWidget *>(QStringLiteral("probe-result"));
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(textsOf(result).contains(QStringLiteral("Measuring…")));
    server.release("Pong.");
    server.finish(12, 3);
    ASSERT_TRUE(soon([&] {
        return controller.probe()->state().phase == LabRunPhase::done &&
               persistence::benchmarks(model->store(), std::nullopt).size() == 1;
    }));
    const auto records = persistence::benchmarks(model->store(), std::nullopt);
    EXPECT_EQ(records[0].model, paced);
    EXPECT_FALSE(records[0].isColdStart);
    EXPECT_TRUE(records[0].notes.starts_with("Cloud latency probe.")) << records[0].notes;
    EXPECT_TRUE(records[0].timeToFirstToken.has_value());
    EXPECT_TRUE(visible(page, "probe-run"));
    // The stored record comes back as the page's card, its sentence shown.
    ASSERT_TRUE(soon([&] {
        for (auto *card : page.findChildren<QWidget *>(QStringLiteral("benchmark-record"))) {
            if (card->isVisible() &&
                textsOf(card).contains(QString::fromStdString(records[0].notes))) {
                return true;
            }
        }
        return false;
    }));

    // A refused probe shows the endpoint's error and stores no record.
    server.failNext(401, "The key is refused.");
    QTest::mouseClick(run, Qt::LeftButton);
    ASSERT_TRUE(soon([&] { return controller.probe()->state().phase == LabRunPhase::failed; }));
    EXPECT_EQ(server.requests(), 2U);
    ASSERT_TRUE(soon([&] { return visible(page, "lab-run-error"); }));
    EXPECT_TRUE(textsOf(page.findChild<QWidget *>(QStringLiteral("lab-run-error")))
                    .contains(QStringLiteral("The key is refused.")));
    EXPECT_EQ(persistence::benchmarks(model->store(), std::nullopt).size(), 1U);
}

} // namespace benchmarksProbeKeyringTests
} // namespace
} // namespace zorva::ui
