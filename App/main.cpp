#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaDesignSetup.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Bootstrap/Bootstrap.hpp"
#include "ZorvaUI/App/LaunchOptions.hpp"
#include "ZorvaUI/Shell/LaunchView.hpp"
#include "ZorvaUI/Shell/MainWindow.hpp"

#include <QApplication>
#include <QFuture>

#include <cstdio>
#include <exception>
#include <memory>
#include <stop_token>

namespace {

// The exit status of a start that finds the data folder in use.
constexpr int folderInUse = 3;

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zorva"));
    QApplication::setOrganizationName(QStringLiteral("TEVK"));
    zorva::design::applyZorvaDesign(app);

    using zorva::ui::AppModel;
    std::shared_ptr<AppModel> model;
    std::unique_ptr<zorva::ui::MainWindow> window;
    zorva::ui::MainWindow launch;
    launch.show();

    std::stop_source stop;
    zorva::ui::bootstrap(zorva::ui::LaunchOptions::fromProcess(), stop.get_token())
        .then(&launch,
              [&](std::shared_ptr<AppModel> booted) {
                  model = std::move(booted);
                  auto &appearance = zorva::design::ZorvaAppearance::application();
                  appearance.setSchemeOverride(model->appearance());
                  QObject::connect(model.get(), &AppModel::appearanceChanged, &appearance,
                                   [&appearance, shown = model.get()] {
                                       appearance.setSchemeOverride(shown->appearance());
                                   });
                  window = std::make_unique<zorva::ui::MainWindow>(*model);
                  window->show();
                  launch.hide();
              })
        .onFailed(&launch,
                  [](const zorva::ui::InstanceLockError &error) {
                      std::fputs("zorva: ", stderr);
                      std::fputs(error.what(), stderr);
                      std::fputs("\n", stderr);
                      QApplication::exit(folderInUse);
                  })
        .onFailed(&launch, [&launch](const std::exception &error) {
            launch.launchView()->showFailure(QString::fromUtf8(error.what()));
        });

    const int status = QApplication::exec();
    stop.request_stop();
    // The window goes before the model it shows.
    window.reset();
    model.reset();
    return status;
}
