// Draws the application icon into a hicolor theme folder:
//   zorva-icon <folder>   writes <folder>/<n>x<n>/apps/<id>.png and <folder>/scalable/apps/<id>.svg
#include "Icon/AppIcon.hpp"
#include "Start/AppIdentity.hpp"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <fmt/format.h>

#include <cstdio>

int main(int argc, char **argv) {
    // Built before the count is checked, because Qt takes its own options, such as -platform, out
    // of argc and argv. What is left must be the program's name and the folder.
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fputs("usage: zorva-icon <hicolor folder>\n", stderr);
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    const QString name = QString::fromLatin1(zorva::app::desktopFileName);
    for (const int side : zorva::app::appIconSizes) {
        // Both places take the same number: 48 gives "48x48/apps".
        const QString folder = QStringLiteral("%1x%1/apps").arg(side);
        // mkpath also succeeds when the folder exists, so a second run writes over the first. The
        // first failure ends the program and leaves the sizes already written.
        if (!root.mkpath(folder) ||
            !zorva::app::appIconImage(side).save(
                root.filePath(folder + QStringLiteral("/") + name + QStringLiteral(".png")),
                "PNG")) {
            std::fputs(fmt::format("zorva-icon: cannot write the {}-pixel icon\n", side).c_str(),
                       stderr);
            return 1;
        }
    }
    QFile svg(root.filePath(QStringLiteral("scalable/apps/") + name + QStringLiteral(".svg")));
    // The folder has to exist before the file can be opened, so the order of these conditions
    // matters.
    if (!root.mkpath(QStringLiteral("scalable/apps")) || !svg.open(QIODevice::WriteOnly) ||
        svg.write(zorva::app::appIconSVG()) < 0) {
        std::fputs("zorva-icon: cannot write the scalable icon\n", stderr);
        return 1;
    }
    return 0;
}
