#pragma once

#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace zorva::ui {

class AppModel;

// The application's writes of which only the newest per key matters (a setting dragged through
// many values): each goes on the runner's serial lane, and one still queued there gives way to
// the next write of its key, so the value stored last is the one set last. Writes outlive the
// screen that made them. An erase drops what is still queued, so that nothing queued before it
// writes its row back afterwards.
class LatestWrites final : public QObject {
    Q_OBJECT

public:
    // Runs on the serial lane; throws on failure.
    using Write = std::function<void()>;
    // Told on the GUI thread when the write that ran failed.
    using Failed = std::function<void(std::exception_ptr)>;

    // The model's one instance, made on first use. GUI thread.
    [[nodiscard]] static LatestWrites &of(AppModel &app);

    // Queues `write` under `key`, replacing the one still queued under it. GUI thread.
    void write(const std::string &key, Write write, Failed failed = nullptr);
    // Drops every write still queued; one under way ends. GUI thread; call before an erase
    // queued on the serial lane.
    void dropQueued();

private:
    explicit LatestWrites(AppModel &app);

    struct Pending;
    AppModel &m_app;
    std::shared_ptr<Pending> m_pending;
};

} // namespace zorva::ui
