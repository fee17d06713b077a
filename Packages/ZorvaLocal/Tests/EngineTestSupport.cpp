/*
 * Puts time, model loading, device readings and the model store under a test's control.
 * testEnvironment connects a Readings object to the engine: its sleeps run on TestClock, its loads
 * stop at LoadHold before the real loader runs, and its sensor callbacks count their calls and
 * mostly return values the test has set. EngineStore writes model folders with cards and install
 * records into a folder of its own. Tests usually wait until the engine has reached a sleep or a
 * load, and then move the clock or open the hold.
 */
#include "EngineTestSupport.hpp"

#include "ZorvaCore/Support/Cancellation.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace zorva::local::testing {

// The deadline is fixed on entry in test time: a sleep of 5 begun at 10 ends once `advance` brings
// the clock to 15, however long that really takes.
void TestClock::sleep(double seconds, const std::stop_token &stop) {
    std::unique_lock lock(m_mutex);
    const double deadline = m_now + seconds;
    ++m_sleepers;
    // Wakes waitForSleepers, which waits on the same condition variable for this count.
    m_changed.notify_all();
    const bool woke = m_changed.wait(lock, stop, [&] { return m_now >= deadline; });
    // Comes before the throw, so a cancelled sleeper leaves the count as well.
    --m_sleepers;
    m_changed.notify_all();
    // The wait returns the value of its condition, so a stop that arrives when the deadline is
    // already reached still counts as a normal wake.
    if (!woke) {
        throw core::CancellationError();
    }
}

void TestClock::advance(double seconds) {
    {
        const std::lock_guard lock(m_mutex);
        m_now += seconds;
    }
    // Sleepers with different deadlines share this condition variable, so all of them have to wake
    // and check their own.
    m_changed.notify_all();
}

// Call this before `advance`: a sleep that begins afterwards measures its deadline from the later
// time and goes on waiting. Returns false if the stop comes before enough sleepers do.
bool TestClock::waitForSleepers(std::size_t count, const std::stop_token &stop) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait(lock, stop, [&] { return m_sleepers >= count; });
}

std::size_t TestClock::sleepers() const {
    const std::lock_guard lock(m_mutex);
    return m_sleepers;
}

// Needs no notification, since loads in `pass` wait only for the hold to open.
void LoadHold::close() {
    const std::lock_guard lock(m_mutex);
    m_closed = true;
}

void LoadHold::open() {
    {
        const std::lock_guard lock(m_mutex);
        m_closed = false;
    }
    m_changed.notify_all();
}

// Dependable only while the hold is closed, because an open one lets a load in and out of the
// count at once. There is no stop token, so it blocks until enough loads arrive.
void LoadHold::waitForWaiting(int count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_waiting >= count; });
}

void LoadHold::pass(const std::stop_token &stop) {
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    m_changed.notify_all();
    // With the hold open this returns at once, even if a stop was already requested.
    const bool opened = m_changed.wait(lock, stop, [&] { return !m_closed; });
    --m_waiting;
    if (!opened) {
        throw core::CancellationError();
    }
}

Readings::Readings() {
    std::filesystem::create_directories(kernel.path() / "proc" / "pressure");
    // In kB, as the kernel writes it: 16 GiB in total and 12 GiB available.
    kernel.write("proc/meminfo", "MemTotal:       16777216 kB\nMemAvailable:   12582912 kB\n");
}

// Follows the kernel's two-line layout. to_string writes six decimals, so 12.5 becomes
// "avg10=12.500000".
void Readings::writePressure(double someAvg10, double fullAvg10) const {
    kernel.write("proc/pressure/memory",
                 "some avg10=" + std::to_string(someAvg10) +
                     " avg60=0.00 avg300=0.00 total=0\nfull avg10=" + std::to_string(fullAvg10) +
                     " avg60=0.00 avg300=0.00 total=0\n");
}

LocalEngineEnvironment testEnvironment(const std::shared_ptr<Readings> &readings) {
    LocalEngineEnvironment environment;
    // The callbacks keep this plain pointer and not the shared one, so the caller has to keep the
    // readings alive for as long as the environment is in use.
    Readings *r = readings.get();
    environment.memory = [r] {
        ++r->environmentCalls;
        return MemoryReading{r->physicalBytes.load(), r->availableBytes.load(), std::int64_t{0}};
    };
    environment.thermal = [r] {
        ++r->environmentCalls;
        return r->thermal.load();
    };
    environment.lowPowerMode = [r] {
        ++r->environmentCalls;
        return r->lowPower.load();
    };
    environment.mlxMemory = [r] {
        ++r->environmentCalls;
        return MLXMemoryFigures::read();
    };
    environment.loader = [r, real = LocalEngineEnvironment::defaultLoader()](
                             const std::string &modelID, const std::filesystem::path &directory,
                             const LocalEngineEnvironment::Progress &progress,
                             const std::stop_token &stop) {
        ++r->loaderCalls;
        {
            const std::lock_guard lock(r->loadsMutex);
            r->loads.push_back(modelID);
            // The increment comes first, so a lone load records 1 and a second that overlaps it
            // records 2.
            r->mostLoadsAtOnce = std::max(r->mostLoadsAtOnce, ++r->runningLoads);
        }
        // Lowers the count on each way out, including a cancelled hold or a loader that throws. It
        // is created after the lock above is released, because its destructor takes the same
        // mutex.
        struct Ended {
            Readings *r;
            ~Ended() {
                const std::lock_guard lock(r->loadsMutex);
                --r->runningLoads;
            }
        } ended{r};
        // Reported before the hold, so a test can look at a load stopped partway through its
        // progress.
        for (const double step : r->progressSteps) {
            progress(step);
        }
        r->hold.pass(stop);
        return real(modelID, directory, progress, stop);
    };
    environment.sleep = [r](double seconds, const std::stop_token &stop) {
        r->clock.sleep(seconds, stop);
    };
    environment.thermalLevels = [r] {
        ++r->thermalStreams;
        // The present level, then each change of the test's reading, looked at every 10 ms.
        return core::AsyncStream<ThermalLevel>(
            [r](const core::StreamContinuation<ThermalLevel> &out, const std::stop_token &stop) {
                auto last = r->thermal.load();
                out.yield(last);
                for (;;) {
                    // The loop has no exit of its own and ends only by an exception from one of
                    // its calls. A level that changes and reverts between two looks goes unseen.
                    core::sleepFor(0.01, stop);
                    if (const auto now = r->thermal.load(); now != last) {
                        last = now;
                        out.yield(now);
                    }
                }
            },
            core::StreamBuffering::newestOnly);
    };
    environment.memoryPressure = [r](MemoryPressureSource::Handler handler) {
        ++r->pressureSources;
        // Reads the test's kernel files, once at the start and then every 10 ms.
        return std::make_unique<MemoryPressureSource>(
            std::move(handler), SystemRoots{r->kernel.path() / "proc", r->kernel.path() / "sys"},
            0.01);
    };
    environment.notifications = readings->notifications;
    return environment;
}

namespace {

const ModelStore::InstallRecord installRecord{core::Date(std::chrono::seconds(1'700'000'000)),
                                              std::string(40, 'a'), std::nullopt};

} // namespace

EngineStore::EngineStore()
    : m_store(m_folder.path() / "Models") {
    m_store.prepare();
}

LocalModelCard EngineStore::card(const std::string &id, std::int64_t weightsBytes) {
    LocalModelCard card;
    card.id = id;
    card.displayName = id;
    card.family = "Tiny";
    card.revision = std::string(40, 'b');
    card.files = {LocalModelFile{"model.safetensors", weightsBytes, std::string(64, '0')}};
    // Installing a ScriptedModel replaces this with the model's own context length.
    card.contextLength = 2048;
    card.capabilities = {core::Capability::text};
    return card;
}

void EngineStore::installEmpty(const std::string &id, std::int64_t weightsBytes) const {
    const auto folder = m_store.root() / id;
    std::filesystem::create_directories(folder);
    // Sparse: a card may claim more bytes than the disk holds.
    { std::ofstream weights(folder / "model.safetensors"); }
    // resize_file needs an existing file, which is why the stream above is opened and closed
    // first.
    std::filesystem::resize_file(folder / "model.safetensors",
                                 static_cast<std::uintmax_t>(weightsBytes));
    ModelStore::writeCard(card(id, weightsBytes), folder / ".zorva");
    ModelStore::writeInstallRecord(installRecord, folder / ".zorva");
}

void EngineStore::install(const std::string &id, const ScriptedModel &model) const {
    install(
        id, [&](const std::filesystem::path &folder) { writeScriptedModel(folder, model); },
        [&](LocalModelCard &card) { card.contextLength = model.contextLength; });
}

// `write` runs first and has to leave the folder in place, since listing a missing one throws. The
// card's default file entry is cleared, and the files really on disk are listed with their true
// sizes. Only regular files at the top level count, and .zorva is written after the listing.
void EngineStore::install(const std::string &id,
                          const std::function<void(const std::filesystem::path &)> &write,
                          const std::function<void(LocalModelCard &)> &adjust) const {
    const auto folder = m_store.root() / id;
    write(folder);
    auto written = card(id);
    written.files.clear();
    adjust(written);
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            written.files.push_back(LocalModelFile{entry.path().filename().string(),
                                                   static_cast<std::int64_t>(entry.file_size()),
                                                   std::string(64, '0')});
        }
    }
    ModelStore::writeCard(written, folder / ".zorva");
    ModelStore::writeInstallRecord(installRecord, folder / ".zorva");
}

void EngineStore::install(const std::string &id) const {
    install(id, scriptedAnswer({"Hello", " world"}));
}

void EngineStore::installLooping(const std::string &id) const {
    install(id, scriptedAnswer({"Hello", " world"}, true));
}

// Leaves a card in the staging directory but no weights and no install record.
void EngineStore::stage(const std::string &id) const {
    ModelStore::writeCard(card(id), m_store.stagingDirectory(id) / ".zorva");
}

// Snapshots that do not match are consumed, so a later call sees only what follows. It blocks
// while the stream is quiet and throws once the stream ends.
EngineSnapshot nextSnapshot(core::AsyncStream<EngineSnapshot> &stream,
                            const std::function<bool(const EngineSnapshot &)> &predicate) {
    while (auto snapshot = stream.next()) {
        if (predicate(*snapshot)) {
            return *snapshot;
        }
    }
    throw std::runtime_error("the snapshot stream ended");
}

} // namespace zorva::local::testing
