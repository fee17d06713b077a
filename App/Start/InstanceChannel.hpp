#pragma once

// One instance per data folder: the first start listens on a user-only local socket named from
// the folder; a later start asks it to bring its window forward.

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>

namespace zorva::app {

// The one request a later start sends, and the answer it waits for.
inline constexpr char raiseRequest[] = "raise\n";
inline constexpr char raiseAnswer[] = "ok\n";

// A socket in the user's runtime folder (user-only), else in the temporary folder under a name
// with the user's id; the folder's canonical path picks the name.
[[nodiscard]] QString instanceServerName(const std::filesystem::path &dataFolder);

enum class RaiseOutcome {
    // Nobody listens.
    noServer,
    // The first instance brought its window forward.
    raised,
    // Something listens but gave no answer before the deadline.
    silent,
};

// Blocking: connects, sends the request and waits for the answer until `deadline` has passed.
[[nodiscard]] RaiseOutcome askToRaise(const QString &name, std::chrono::milliseconds deadline);

// The first instance's end: answers the fixed request by calling `raise`; reads no more than the
// request's length from any client, and drops one that sends anything else or stays silent.
class InstanceServer final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds clientTimeout{1000};

    InstanceServer(QString name, std::function<void()> raise, QObject *parent = nullptr);

    // False when the name cannot be taken; a socket left by an instance that died is replaced.
    [[nodiscard]] bool listen();
    [[nodiscard]] QString fullServerName() const { return m_server.fullServerName(); }

private:
    void accept();

    QString m_name;
    std::function<void()> m_raise;
    QLocalServer m_server;
};

} // namespace zorva::app
