// Boots the application model on $XDG_DATA_HOME, writes "ready" on its standard output and then
// holds the data folder until it is killed.
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Bootstrap/Bootstrap.hpp"
#include "ZorvaUI/App/LaunchOptions.hpp"

#include <QApplication>
#include <QFuture>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char **argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    std::shared_ptr<zorva::ui::AppModel> model;
    // It imports nothing: no image step.
    zorva::ui::bootstrap(zorva::ui::LaunchOptions{}, nullptr)
        .then(&app,
              [&model](std::shared_ptr<zorva::ui::AppModel> booted) {
                  model = std::move(booted);
                  std::fputs("ready\n", stdout);
                  std::fflush(stdout);
              })
        .onFailed(&app, [](const std::exception &error) {
            std::fputs(error.what(), stderr);
            QApplication::exit(1);
        });
    return QApplication::exec();
}
