#include "ZorvaUI/Shared/QueuedCall.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Steps that workers post to an object on the GUI thread. Under ThreadSanitizer these fail with a
// report when a step's first touch of what its worker wrote is not ordered after the writes.

namespace zorva::ui {
namespace {
namespace queuedCallTests {

constexpr int workerCount = 4;
constexpr int stepsPerWorker = 50;

std::string text(int worker, int step) {
    // Long enough to live on the heap, where the worker writes it.
    return "worker " + std::to_string(worker) + " wrote step " + std::to_string(step) + " here";
}

// Nothing but the steps themselves orders the workers' writes before the receiver's reads: the
// workers are joined only at the end.
TEST(QueuedCall, StepsRunOnTheReceiversThreadInOrderWithWhatTheirWorkerWrote) {
    QObject receiver;
    std::vector<std::vector<std::string>> seen(workerCount);
    bool onReceiversThread = true;
    std::vector<std::jthread> workers;
    for (int worker = 0; worker < workerCount; ++worker) {
        workers.emplace_back([&, worker] {
            for (int step = 0; step < stepsPerWorker; ++step) {
                auto written = std::make_unique<std::string>(text(worker, step));
                postTo(receiver, [&, worker, written = std::move(written)] {
                    onReceiversThread =
                        onReceiversThread && QThread::currentThread() == receiver.thread();
                    seen[static_cast<std::size_t>(worker)].push_back(*written);
                });
            }
        });
    }
    const QDeadlineTimer deadline(60'000);
    std::size_t count = 0;
    while (count < workerCount * stepsPerWorker && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        count = 0;
        for (const auto &steps : seen) {
            count += steps.size();
        }
    }
    EXPECT_TRUE(onReceiversThread);
    for (int worker = 0; worker < workerCount; ++worker) {
        std::vector<std::string> expected;
        for (int step = 0; step < stepsPerWorker; ++step) {
            expected.push_back(text(worker, step));
        }
        EXPECT_EQ(seen[static_cast<std::size_t>(worker)], expected) << "worker " << worker;
    }
}

// Counts its own destruction (not a moved-from husk's) on the thread that destroys it.
class Dropped {
public:
    explicit Dropped(int &count)
        : m_count(&count) {}
    Dropped(Dropped &&other) noexcept
        : m_count(std::exchange(other.m_count, nullptr)) {}
    Dropped &operator=(Dropped &&) = delete;
    ~Dropped() {
        if (m_count != nullptr) {
            ++*m_count;
        }
    }

private:
    int *m_count;
};

// A receiver that goes first drops the steps unrun, and their captures go on its thread. The
// worker says how far it got with a relaxed count, which orders nothing.
TEST(QueuedCall, AReceiverThatGoesFirstDropsTheStepsWithWhatTheyHold) {
    auto receiver = std::make_unique<QObject>();
    QObject *target = receiver.get();
    int dropped = 0;
    bool ran = false;
    std::atomic<int> posted = 0;
    std::jthread worker([&, target] {
        for (int step = 0; step < stepsPerWorker; ++step) {
            postTo(*target, [&ran, drop = Dropped(dropped), written = text(1, step)] {
                (void)drop;
                ran = !written.empty();
            });
            posted.fetch_add(1, std::memory_order_relaxed);
        }
    });
    const QDeadlineTimer deadline(60'000);
    while (posted.load(std::memory_order_relaxed) < stepsPerWorker && !deadline.hasExpired()) {
        std::this_thread::yield();
    }
    receiver.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_EQ(dropped, stepsPerWorker);
}

} // namespace queuedCallTests
} // namespace
} // namespace zorva::ui
