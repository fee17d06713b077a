#include "Start/ZorvaStart.hpp"

#include "Start/InstanceChannel.hpp"
#include "Start/QuitOnSignal.hpp"
#include "ZorvaDesign/Tokens/ZorvaDesignSetup.hpp"
#include "ZorvaUI/App/Bootstrap/Bootstrap.hpp"
#include "ZorvaUI/App/Bootstrap/DataFolders.hpp"
#include "ZorvaUI/Shell/MainWindow.hpp"

#include <QApplication>
#include <QIcon>
#include <QLockFile>
#include <QMessageBox>

#include <cstdio>
#include <filesystem>

// Outside any namespace, as the resource's initialiser is declared there.
static void initialiseIconResource() {
    Q_INIT_RESOURCE(AppIcon);
}

namespace zorva::app {

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds answerDeadline{1000};

QIcon applicationIcon() {
    QIcon icon;
    for (const int side : {16, 24, 32, 48, 64, 128, 256, 512}) {
        icon.addFile(QStringLiteral(":/AppIcon/%1.png").arg(side), QSize(side, side));
    }
    return icon;
}

// The holder of the folder's lock, when a live process holds it.
std::optional<ui::InstanceLockError> heldLock(const fs::path &data) {
    QLockFile probe(QString::fromStdString((data / ui::instanceLockFileName).string()));
    probe.setStaleLockTime(0);
    if (probe.tryLock(0)) {
        // Free, or left by a process that died: the boot takes it for good.
        probe.unlock();
        return std::nullopt;
    }
    if (probe.error() != QLockFile::LockFailedError) {
        // The boot meets the same error and shows it.
        return std::nullopt;
    }
    qint64 pid = 0;
    QString host;
    QString application;
    if (!probe.getLockInfo(&pid, &host, &application)) {
        pid = 0;
    }
    return ui::InstanceLockError(data, pid, host.toStdString(), application.toStdString());
}

} // namespace

ZorvaStart::ZorvaStart(QApplication &application)
    : m_application(application) {
    initialiseIconResource();
    QApplication::setApplicationName(QStringLiteral("Zorva"));
    QApplication::setOrganizationName(QStringLiteral("TEVK"));
    QApplication::setApplicationDisplayName(QStringLiteral("TEVK Zorva"));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(desktopFileName));
    QApplication::setWindowIcon(applicationIcon());
    design::applyZorvaDesign(m_application);
    m_quit = std::make_unique<QuitOnSignal>([this] { closeWindow(); });
}

ZorvaStart::~ZorvaStart() {
    m_window.reset();
    m_server.reset();
}

std::optional<int> ZorvaStart::claimDataFolder() {
    fs::path data;
    try {
        data = ui::dataFolder(ui::applicationSupportFolder());
        ui::makeDataFolder(data);
    } catch (...) {
        // No folder to guard: the boot fails with this error and shows it.
        return std::nullopt;
    }
    const QString name = instanceServerName(data);
    switch (askToRaise(name, answerDeadline)) {
    case RaiseOutcome::raised:
        return 0;
    case RaiseOutcome::silent:
        return refuse(
            QStringLiteral("TEVK Zorva is already running on the data folder \u201c%1\u201d "
                           "and did not answer within a second. Quit it, or wait for it "
                           "to end, and start again.")
                .arg(QString::fromStdString(data.string())));
    case RaiseOutcome::noServer:
        break;
    }
    if (const auto held = heldLock(data)) {
        return refuse(QString::fromUtf8(held->what()) +
                      QStringLiteral(" It did not answer within a second."));
    }
    m_server = std::make_unique<InstanceServer>(name, [this] {
        if (m_window) {
            m_window->raiseAndActivate();
        }
    });
    // Without the socket a later start finds the lock and says so.
    (void)m_server->listen();
    return std::nullopt;
}

ui::MainWindow &ZorvaStart::open(ui::ZorvaRootView::Boot boot) {
    m_window = boot ? std::make_unique<ui::MainWindow>(std::move(boot))
                    : std::make_unique<ui::MainWindow>();
    m_window->show();
    return *m_window;
}

int ZorvaStart::exec() {
    const int status = QApplication::exec();
    // The window goes before the model it shows, with the workers of a boot or a stream.
    m_window.reset();
    // A quit during the boot leaves its last steps queued, and they hold the model. They are
    // dropped here, while the application stands: the application's destructor deletes queued
    // events under its queue's lock, where a destructor that clears its own events would wait on
    // that lock for ever.
    QCoreApplication::removePostedEvents(nullptr);
    return status;
}

int ZorvaStart::refuse(const QString &sentence) {
    const QByteArray text = sentence.toUtf8();
    std::fputs("zorva: ", stderr);
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stderr);
    std::fputs("\n", stderr);
    std::fflush(stderr);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("TEVK Zorva"),
                    QStringLiteral("TEVK Zorva cannot start"), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("instance-refused"));
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(sentence);
    (void)box.exec();
    return unreachableInstance;
}

void ZorvaStart::closeWindow() {
    if (m_window) {
        m_window->close();
    }
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

int runZorva(int argc, char **argv) {
    QApplication application(argc, argv);
    ZorvaStart start(application);
    if (const auto status = start.claimDataFolder()) {
        return *status;
    }
    start.open();
    return start.exec();
}

} // namespace zorva::app
