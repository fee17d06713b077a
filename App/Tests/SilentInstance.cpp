// Holds the data folder of $XDG_DATA_HOME as a running instance would, its lock and its socket,
// but never answers; writes "ready" on its standard output and runs until it is killed. Needs no
// display.
#include "Start/InstanceChannel.hpp"
#include "ZorvaUI/App/Bootstrap/Bootstrap.hpp"
#include "ZorvaUI/App/Bootstrap/DataFolders.hpp"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLockFile>

#include <cstdio>
#include <filesystem>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const std::filesystem::path data = zorva::ui::dataFolder(zorva::ui::applicationSupportFolder());
    std::filesystem::create_directories(data);
    QLockFile lock(QString::fromStdString((data / zorva::ui::instanceLockFileName).string()));
    if (!lock.tryLock(0)) {
        std::fputs("the data folder's lock is taken\n", stderr);
        return 1;
    }
    QLocalServer server;
    const QString name = zorva::app::instanceServerName(data);
    QLocalServer::removeServer(name);
    if (!server.listen(name)) {
        std::fputs("cannot listen\n", stderr);
        return 1;
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return QCoreApplication::exec();
}
