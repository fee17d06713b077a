#pragma once

#include "ScriptedModels.hpp"
#include "TempFolder.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

namespace zorva::local::testing {

// A clock the test drives: sleepers wake when the test has advanced it past their deadline.
class TestClock {
public:
    void sleep(double seconds, const std::stop_token &stop);
    void advance(double seconds);
    // Blocks until at least `count` sleepers wait; false when `stop` ends the wait.
    bool waitForSleepers(std::size_t count, const std::stop_token &stop = {});
    [[nodiscard]] std::size_t sleepers() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    double m_now = 0;
    std::size_t m_sleepers = 0;
};

// Blocks the wrapped loader until the test opens it.
class LoadHold {
public:
    void close();
    void open();
    // Blocks until `count` loads wait at the hold.
    void waitForWaiting(int count);
    void pass(const std::stop_token &stop);

private:
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_closed = false;
    int m_waiting = 0;
};

// The readings and seams the engine's environment gets in tests, set from the test's thread.
struct Readings {
    std::atomic<ThermalLevel> thermal = ThermalLevel::nominal;
    std::atomic<bool> lowPower = false;
    std::atomic<std::int64_t> physicalBytes = std::int64_t{64} << 30;
    std::atomic<std::int64_t> availableBytes = std::int64_t{48} << 30;
    std::atomic<int> environmentCalls = 0;
    std::atomic<int> loaderCalls = 0;
    std::atomic<int> pressureSources = 0;
    std::atomic<int> thermalStreams = 0;
    // Each load reports these fractions before it runs the real loader.
    std::vector<double> progressSteps;
    LoadHold hold;
    TestClock clock;
    std::shared_ptr<NotificationCenter> notifications = std::make_shared<NotificationCenter>();
    // The kernel files the memory-pressure source reads: plenty of memory, no stall figures.
    TempFolder kernel;
    // The loads the loader has run, in order, and the most that ran at once.
    std::mutex loadsMutex;
    std::vector<std::string> loads;
    int runningLoads = 0;
    int mostLoadsAtOnce = 0;

    Readings();
    // Stall figures the source reads from then on.
    void writePressure(double someAvg10, double fullAvg10) const;
};

// The environment over the readings; the loader is the real one, counted and held.
[[nodiscard]] LocalEngineEnvironment testEnvironment(const std::shared_ptr<Readings> &readings);

// A model store in a private folder, and installing tiny chain models into it.
class EngineStore {
public:
    EngineStore();
    [[nodiscard]] const ModelStore &store() const noexcept { return m_store; }
    // A card for the id; its weights take `weightsBytes`.
    [[nodiscard]] static LocalModelCard card(const std::string &id,
                                             std::int64_t weightsBytes = 1 << 20);
    // Writes a loadable scripted model with its card (listing its files) and install record.
    void install(const std::string &id, const ScriptedModel &model) const;
    // Writes the model folder with `write`, then a card listing its files (changed by `adjust`)
    // and the install record.
    void install(const std::string &id,
                 const std::function<void(const std::filesystem::path &)> &write,
                 const std::function<void(LocalModelCard &)> &adjust) const;
    // A model that answers "Hello world" and ends its turn.
    void install(const std::string &id) const;
    // A model that streams "Hello world" over and over until a limit or a stop.
    void installLooping(const std::string &id) const;
    // Only the card, as a download in progress has it.
    void stage(const std::string &id) const;
    // The card and install record, but no model files.
    void installEmpty(const std::string &id, std::int64_t weightsBytes = 1 << 20) const;

private:
    TempFolder m_folder;
    ModelStore m_store;
};

// Reads the stream until a snapshot satisfies the predicate; that snapshot.
[[nodiscard]] EngineSnapshot
nextSnapshot(core::AsyncStream<EngineSnapshot> &stream,
             const std::function<bool(const EngineSnapshot &)> &predicate);

} // namespace zorva::local::testing
