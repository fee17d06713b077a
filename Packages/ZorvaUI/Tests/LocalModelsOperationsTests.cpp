/*
 * Drives LocalModels through whole operations against a scripted server and a models folder on
 * disk, from download, restore and resume to update, repair, removal, loading, switching and
 * import. A test first prepares what the state will find (served files, bundled cards, installed
 * folders), then starts the state, calls an operation and awaits its future. For many operations
 * an empty optional means success, and a failure comes back as a value. Installed models, statuses
 * and engine snapshots are published through signals, so tests often wait on a signal after the
 * future has resolved. The fixture shares one models folder and one settings store between
 * successive instances, which is what the restart tests rely on.
 */
#include "LocalModelsTestSupport.hpp"
#include "TestPaths.hpp"
#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadPlan.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Operations/LocalModelOperations.hpp"
#include "ZorvaUI/LocalModels/Support/LocalSupport.hpp"
#include "ZorvaUI/Tests/TestRunner.hpp"

#include <QSignalSpy>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

// POSIX leaves it to the program to declare this variable. It is passed to posix_spawn so that the
// child inherits this process's environment.
extern char **environ;

namespace zorva::ui {
namespace {
namespace localModelsOperationsTests {

using local::DownloadStatus;
using local::ModelSourcePolicy;
using namespace testing;
using Kind = DownloadStatus::Phase::Kind;

// Adds a recorder of operations and two waits to the shared fixture. The fixture keeps a single
// list, so recording two models in one test would mix their operations.
class LocalModelOperationsTest : public LocalModelsFixture {
protected:
    // Every operation a model showed, in order, from now on.
    std::vector<LocalModelOperation> &recordOperations(LocalModels &state, const std::string &id) {
        // The state is the context object, so the connection ends with it and the captured
        // reference cannot outlive it. A signal that leaves this model's operation unchanged adds
        // nothing, because a value equal to the last one is skipped. A model without an operation
        // is not recorded either: loading, idle, loading again gives one entry, not two.
        QObject::connect(&state, &LocalModels::operationsChanged, &state, [this, &state, id] {
            const auto found = state.operations().find(id);
            if (found != state.operations().end() &&
                (seenOperations.empty() || seenOperations.back() != found->second)) {
                seenOperations.push_back(found->second);
            }
        });
        // This is the live member, not a snapshot. Callers must bind it by reference, as a copy
        // taken here would stay as it was before the operation ran.
        return seenOperations;
    }

    // Matching the revision matters when an older copy with the same id is already installed: the
    // id and completeness alone would then be satisfied before an update had done anything.
    bool waitUntilInstalled(LocalModels &state, const std::string &id,
                            const std::string &revision = std::string(40, 'a')) {
        return waitFor(state, &LocalModels::installedChanged, [&] {
            for (const auto &model : state.installed()) {
                if (model.card.id == id && model.isComplete && model.card.revision == revision) {
                    return true;
                }
            }
            return false;
        });
    }

    bool waitUntilLoaded(LocalModels &state, const std::string &id, bool loaded = true) {
        return waitFor(state, &LocalModels::snapshotChanged, [&] {
            // Without a snapshot the condition is false for both values of loaded, so waiting for
            // an unload needs a snapshot that reports the model as not loaded.
            return state.snapshot() && state.snapshot()->isLoaded(id) == loaded;
        });
    }

    // Filled by the connection made in recordOperations, with neighbouring duplicates left out.
    std::vector<LocalModelOperation> seenOperations;
};

// Picks the first .safetensors path, or the card's first file if there is none. The card must list
// at least one file, since front() on an empty vector is undefined.
std::string weightsFile(const ServedModel &model) {
    for (const auto &file : model.card.files) {
        if (file.path.ends_with(".safetensors")) {
            return file.path;
        }
    }
    return model.card.files.front().path;
}

TEST_F(LocalModelOperationsTest, DownloadsWithProgressAndPublishesTheInstalledModel) {
    const ServedModel tiny = scriptedCard("tiny", folder.path());
    server.serve(tiny);
    writeBundled({tiny.card});
    LocalModels &state = started();
    std::vector<Kind> phases;
    // Connected before the download begins so that the first phase is not missed. Progress signals
    // that repeat a phase are folded together, so the list holds phase changes: front() is the
    // first phase seen and back() the latest.
    QObject::connect(&state, &LocalModels::statusesChanged, &state, [&] {
        const auto found = state.statuses().find("tiny");
        if (found != state.statuses().end() &&
            (phases.empty() || phases.back() != found->second.phase.kind())) {
            phases.push_back(found->second.phase.kind());
        }
    });
    EXPECT_EQ(await(state.download(tiny.card)), std::nullopt);
    ASSERT_TRUE(waitUntilInstalled(state, "tiny"));
    ASSERT_FALSE(phases.empty());
    EXPECT_NE(phases.front(), Kind::completed);
    EXPECT_EQ(phases.back(), Kind::completed);
    // The finished status must account for the whole card, not just the last file fetched.
    EXPECT_EQ(state.statuses().at("tiny").bytesDone, tiny.card.totalBytes);
    ASSERT_EQ(library.localModels().size(), 1u);
    EXPECT_EQ(library.localModels()[0].ref.modelID, "tiny");
    EXPECT_TRUE(state.registry().entry("tiny")->isInstalled);
    for (const auto &[path, bytes] : tiny.files) {
        EXPECT_EQ(readFile(modelsRoot() / "tiny" / path), bytes) << path;
    }
}

// A download cut off by a killed process is found again at start and finishes.
TEST_F(LocalModelOperationsTest, RestoresADownloadCutOffByAKilledProcess) {
    const ServedModel tiny = scriptedCard("tiny", folder.path());
    server.serve(tiny);
    // Set before the child is started, so that its request for the weights stops halfway and the
    // kill lands in the middle of a file.
    server.holdNext(weightsFile(tiny));
    writeBundled({tiny.card});
    local::ModelSourceSettings settings = options().sourceSettings;
    // Built with the same policy and hub address that the child gives its own coordinator. The
    // plan travels to the child as a JSON file.
    const auto plan =
        local::DownloadPlan::fromCard(tiny.card, ModelSourcePolicy::mirrorThenHub, settings);
    writeText(folder.path() / "plan.json", plan.toJSON().serialized());

    // These strings own the characters that argv points into, so they must live until posix_spawn
    // has returned. The casts are needed because argv takes non-const pointers. With the program
    // name first, the three arguments make argc 4, which the child insists on.
    const std::string root = modelsRoot().string();
    const std::string planPath = (folder.path() / "plan.json").string();
    const std::string hub = settings.hubWebAddress;
    const std::string program = testsupport::buildPath(ZORVA_DOWNLOAD_CHILD).string();
    std::vector<char *> argv{const_cast<char *>(program.c_str()), const_cast<char *>(root.c_str()),
                             const_cast<char *>(planPath.c_str()), const_cast<char *>(hub.c_str()),
                             nullptr};
    pid_t child = 0;
    // posix_spawn returns the error number itself instead of setting errno, so zero is the success
    // value.
    ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    ASSERT_TRUE(server.halfSent.wait());
    ::kill(child, SIGKILL);
    // SIGKILL cannot be caught, so the child gets no chance to tidy up. Waiting for it reaps the
    // process and ensures it is gone before a second coordinator opens the same folder.
    int status = 0;
    ::waitpid(child, &status, 0);
    // Tells a killed child from one that ended by itself with exit code 0, 1 or 2, in which case
    // nothing would have been interrupted.
    EXPECT_TRUE(WIFSIGNALED(status));
    // Opened only once the child is dead, so the child can never receive the second half.
    server.released.open();
    ASSERT_TRUE(fs::exists(modelsRoot() / ".staging" / "tiny"));

    // No download is requested here. The child was given just the models folder, so the status
    // must come from what it left there.
    LocalModels &state = started();
    EXPECT_TRUE(state.statuses().contains("tiny"));
    ASSERT_TRUE(waitUntilInstalled(state, "tiny"));
    EXPECT_EQ(readFile(modelsRoot() / "tiny" / weightsFile(tiny)),
              tiny.files.at(weightsFile(tiny)));
    // Completion must also clear the staging folder, or a later start could find leftovers of a
    // finished job.
    EXPECT_FALSE(fs::exists(modelsRoot() / ".staging" / "tiny"));
}

// A paused download is kept across a new start on the same folder and store, and resumes there
// from the bytes it had, with a Range, in either transfer mode.
class PausedAcrossARestart : public LocalModelOperationsTest,
                             public ::testing::WithParamInterface<local::DownloadTransferMode> {
protected:
    // Does the work of started() with the transfer mode under test. It reuses the fixture's
    // transport and store, so a second call sees what the first one left. The assignment builds
    // the new instance before destroying an old one, so the caller resets models first to keep two
    // instances off the same folder.
    LocalModels &startedInMode() {
        LocalModelsOptions configured = options();
        configured.downloadConfiguration.transferMode = GetParam();
        models = std::make_unique<LocalModels>(transport, store, ModelSourcePolicy::mirrorThenHub,
                                               *testRunner(), std::move(configured));
        await(models->start(library));
        return *models;
    }
};

TEST_P(PausedAcrossARestart, resumesFromThePartialFileWithARange) {
    const ServedModel tiny = scriptedCard("tiny", folder.path());
    const std::string weights = weightsFile(tiny);
    // Integer division rounds down, so 101 bytes give 50. The test relies on the server cutting
    // the file at this same point.
    const auto half = static_cast<std::int64_t>(tiny.files.at(weights).size() / 2);
    const fs::path partial = modelsRoot() / ".staging" / "tiny" / (weights + ".partial");
    server.serve(tiny);
    server.holdNext(weights);
    writeBundled({tiny.card});
    {
        LocalModels &state = startedInMode();
        // The future is kept and not awaited yet, because the transfer cannot finish while the
        // server holds back the second half.
        const auto started = state.download(tiny.card);
        ASSERT_TRUE(server.halfSent.wait());
        // The first half is on disk before the pause, so the resume has something to keep.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The server having sent the bytes does not mean they have been written, so the file size
        // is polled. Sleeping does not run Qt's event loop, so the write has to progress without
        // it. The loop also ends on the deadline, and the assertion after it tells the two endings
        // apart.
        while (local::ModelStore::fileSize(partial) != half &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(local::ModelStore::fileSize(partial), half);
        await(state.pause("tiny"));
        // Pausing settles the pending download without an error: a pause is not reported as a
        // failure.
        EXPECT_EQ(await(started), std::nullopt);
        ASSERT_TRUE(waitFor(state, &LocalModels::statusesChanged, [&] {
            const auto found = state.statuses().find("tiny");
            return found != state.statuses().end() && found->second.phase.kind() == Kind::paused;
        }));
        // The gate opens after the pause is visible, so the remaining bytes cannot complete the
        // file. Resetting then closes the first instance before the second one starts.
        server.released.open();
        models.reset();
    }
    // Neither the release nor the shutdown may have extended, cut or deleted the partial file.
    ASSERT_EQ(local::ModelStore::fileSize(partial), half);

    LocalModels &state = startedInMode();
    ASSERT_TRUE(state.statuses().contains("tiny"));
    EXPECT_EQ(state.statuses().at("tiny").phase.kind(), Kind::paused);
    // The count covers the job and not just the weights, so it exceeds the partial file's size.
    EXPECT_GT(state.statuses().at("tiny").bytesDone, half);
    EXPECT_FALSE(state.registry().entry("tiny")->isInstalled);
    // Marks where the requests made after the resume begin. If three were made earlier, paths[3]
    // is the first new one.
    const std::size_t before = server.requested().size();
    EXPECT_EQ(await(state.resume("tiny")), std::nullopt);
    ASSERT_TRUE(waitUntilInstalled(state, "tiny"));
    EXPECT_EQ(readFile(modelsRoot() / "tiny" / weights), tiny.files.at(weights));
    EXPECT_EQ(state.statuses().at("tiny").phase.kind(), Kind::completed);

    // The interrupted file is fetched once more, from where it stopped, then the files after it.
    const std::vector<std::string> paths = server.requested();
    // Read as parallel to the paths: the same index describes the same request.
    const std::vector<std::string> ranges = server.requestedRanges();
    ASSERT_GT(paths.size(), before);
    EXPECT_EQ(paths[before], weights);
    // Byte offsets in a Range start at zero, so the size on disk is also the offset of the first
    // missing byte. With 50 bytes kept, the header is "bytes=50-", which asks for everything from
    // the 51st byte on.
    EXPECT_EQ(ranges[before], "bytes=" + std::to_string(half) + "-");
    // A count of one rules out a ranged attempt followed by a second fetch from the beginning.
    EXPECT_EQ(std::count(paths.begin() + static_cast<std::ptrdiff_t>(before), paths.end(), weights),
              1);
}

// Runs the same scenario once per mode, so both must keep and reuse the partial file.
INSTANTIATE_TEST_SUITE_P(TransferModes, PausedAcrossARestart,
                         ::testing::Values(local::DownloadTransferMode::automatic,
                                           local::DownloadTransferMode::foregroundOnly));

// An offered update downloads the new revision; the model that was loaded is unloaded and loaded
// again from the new files, with `loading` shown meanwhile.
TEST_F(LocalModelOperationsTest, CompletingAnUpdateReloadsTheLoadedModel) {
    // The installed copy and the served one share the id but differ in revision, which is what
    // makes the state offer an update.
    installServed(modelsRoot(), scriptedCard("tiny", folder.path()));
    const ServedModel newer = scriptedCard("tiny", folder.path(), {"H", "i", "!"}, 'c');
    server.serve(newer);
    writeBundled({newer.card});
    LocalModels &state = started();
    ASSERT_TRUE(state.updates().contains("tiny"));
    EXPECT_EQ(await(state.load("tiny", false)), std::nullopt);
    ASSERT_TRUE(waitUntilLoaded(state, "tiny"));
    // Recording starts after the first load, so the loading entry expected below can come only
    // from the reload.
    auto &operations = recordOperations(state, "tiny");

    EXPECT_EQ(await(state.update("tiny")), std::nullopt);
    ASSERT_TRUE(waitUntilInstalled(state, "tiny", newer.card.revision));
    // Both conditions are needed. An empty operations map alone would also hold before the reload
    // had begun.
    ASSERT_TRUE(waitFor(state, &LocalModels::operationsChanged,
                        [&] { return state.operations().empty() && !operations.empty(); }));
    // The old copy is unloaded on the way, yet no unloading entry is expected: the reload shows as
    // one operation.
    EXPECT_EQ(operations, std::vector<LocalModelOperation>{LocalModelOperation::loading});
    ASSERT_TRUE(waitUntilLoaded(state, "tiny"));
    EXPECT_FALSE(state.updates().contains("tiny"));
    // Checks the revision held in memory, since new files on disk do not prove that the engine
    // took them up.
    EXPECT_EQ(state.engine()->loadedState("tiny")->revision, newer.card.revision);
}

TEST_F(LocalModelOperationsTest, VerifiesAndRepairsInstalledFiles) {
    const ServedModel tiny = scriptedCard("tiny", folder.path());
    installServed(modelsRoot(), tiny);
    server.serve(tiny);
    writeBundled({tiny.card});
    LocalModels &state = started();
    auto &operations = recordOperations(state, "tiny");

    EXPECT_EQ(await(state.verify("tiny")).state, local::InstalledVerification::State::intact);
    EXPECT_EQ(operations, std::vector<LocalModelOperation>{LocalModelOperation::verifying});
    EXPECT_TRUE(state.operations().empty());

    const std::string weights = weightsFile(tiny);
    std::string damaged = tiny.files.at(weights);
    // XOR with a non-zero value always changes the byte and keeps the file's length, for example
    // 0x41 becomes 0x1b. The damage therefore cannot be found by comparing sizes.
    damaged[damaged.size() / 2] ^= 0x5a;
    writeText(modelsRoot() / "tiny" / weights, damaged);
    const auto checked = await(state.verify("tiny"));
    EXPECT_EQ(checked.state, local::InstalledVerification::State::damaged);
    EXPECT_EQ(checked.damagedFiles, std::vector<std::string>{weights});
    EXPECT_EQ(state.verifications().at("tiny"), checked);

    EXPECT_EQ(await(state.repair("tiny")), std::nullopt);
    // The earlier verdict must be gone once the repair call has resolved, as it describes files
    // that are being replaced.
    EXPECT_FALSE(state.verifications().contains("tiny"));
    // The awaited result is not taken as the end of the repair. Verifying again waits for the
    // completed status, so that it reads the finished files.
    ASSERT_TRUE(waitFor(state, &LocalModels::statusesChanged, [&] {
        return state.statuses().contains("tiny") &&
               state.statuses().at("tiny").phase.kind() == Kind::completed;
    }));
    EXPECT_EQ(await(state.verify("tiny")).state, local::InstalledVerification::State::intact);
    EXPECT_EQ(readFile(modelsRoot() / "tiny" / weights), tiny.files.at(weights));

    // A model that is not there still leaves its result.
    EXPECT_EQ(await(state.verify("absent")).state,
              local::InstalledVerification::State::notInstalled);
    EXPECT_TRUE(state.verifications().contains("absent"));
}

// The model is loaded and verified first so that removal has something to clear in memory, on
// disk, in the library and among the verifications.
TEST_F(LocalModelOperationsTest, RemovesALoadedModelAndEverythingKeptAboutIt) {
    const ServedModel tiny = scriptedCard("tiny", folder.path());
    installServed(modelsRoot(), tiny);
    writeBundled({tiny.card});
    LocalModels &state = started();
    EXPECT_EQ(await(state.load("tiny", false)), std::nullopt);
    ASSERT_TRUE(waitUntilLoaded(state, "tiny"));
    (void)await(state.verify("tiny"));

    EXPECT_GT(await(state.remove("tiny")), 0);
    EXPECT_TRUE(state.installed().empty());
    EXPECT_FALSE(state.verifications().contains("tiny"));
    EXPECT_FALSE(state.statuses().contains("tiny"));
    EXPECT_TRUE(library.localModels().empty());
    EXPECT_FALSE(fs::exists(modelsRoot() / "tiny"));
    // The unload shows up through a snapshot, so it is waited for and not read directly like the
    // values above.
    EXPECT_TRUE(waitUntilLoaded(state, "tiny", false));
    // Nothing left to delete.
    EXPECT_EQ(await(state.remove("tiny")), 0);
}

TEST_F(LocalModelOperationsTest, LoadsAndUnloadsWithTheirLabels) {
    installServed(modelsRoot(), scriptedCard("tiny", folder.path()));
    LocalModels &state = started();
    auto &operations = recordOperations(state, "tiny");
    EXPECT_EQ(await(state.load("tiny", false)), std::nullopt);
    ASSERT_TRUE(waitUntilLoaded(state, "tiny"));
    ASSERT_TRUE(loadedState(state, "tiny"));
    EXPECT_EQ(loadedState(state, "tiny")->info.modelID, "tiny");
    // A load fraction belongs to a load in progress, so there is none once the model is in memory.
    EXPECT_FALSE(loadFraction(state, "tiny"));
    await(state.unload("tiny"));
    EXPECT_TRUE(waitUntilLoaded(state, "tiny", false));
    EXPECT_FALSE(loadedState(state, "tiny"));
    // The model has no operation between the two calls, and such gaps are not recorded, so exactly
    // these two entries remain.
    EXPECT_EQ(operations, (std::vector<LocalModelOperation>{LocalModelOperation::loading,
                                                            LocalModelOperation::unloading}));
    EXPECT_TRUE(state.operations().empty());
    EXPECT_EQ(label(LocalModelOperation::loading), "Loading into memory\u2026");
}

// While one model answers, switching refuses unless it may stop the answer.
TEST_F(LocalModelOperationsTest, SwitchingWhileAnotherModelAnswers) {
    ServedModel talker = scriptedCard("talker", folder.path(), {"Hello", " world"}, 'a', true);
    // Differs from the id, so the refusal below shows that the message uses the display name.
    talker.card.displayName = "Talker Model";
    installServed(modelsRoot(), talker);
    installServed(modelsRoot(), scriptedCard("quiet", folder.path()));
    writeBundled({talker.card});
    LocalModels &state = started();
    EXPECT_EQ(await(state.makeActive("talker", false)), std::nullopt);

    core::GenerationRequest request{.model = core::ModelRef(core::ProviderKind::mlx, "talker"),
                                    .parameters = {}};
    request.messages.push_back(core::PromptMessage::user("Hi"));
    auto answer = state.engine()->generate(request);
    // The switch must meet an answer that is already running. Without this wait it could come
    // first and succeed, and there would be no refusal to check.
    ASSERT_TRUE(waitFor(state, &LocalModels::snapshotChanged,
                        [&] { return state.snapshot() && state.snapshot()->active; }));

    auto &operations = recordOperations(state, "quiet");
    const auto refused = await(state.makeActive("quiet", false));
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, LocalLifecycleFailure::generationRunning("Talker Model"));
    EXPECT_EQ(refused->message(), "\u201CTalker Model\u201D is answering right now. Stop it or "
                                  "wait for it to finish before switching models.");
    // The second argument allows the running answer to be stopped, so the same switch now goes
    // through.
    EXPECT_EQ(await(state.makeActive("quiet", true)), std::nullopt);
    EXPECT_EQ(operations, (std::vector<LocalModelOperation>{LocalModelOperation::switching}));
    EXPECT_TRUE(state.operations().empty());
    EXPECT_TRUE(waitUntilLoaded(state, "quiet"));
    answer.cancel();
}

// The failures each operation hands back, and that none of them changed anything.
TEST_F(LocalModelOperationsTest, FailuresComeBackAsValues) {
    // One row of the table: the policy to start with, the call to make and the failure expected.
    // The call takes the state as a parameter because a new one is built for each row.
    struct Case {
        const char *name;
        ModelSourcePolicy policy;
        std::function<QFuture<LocalResult>(LocalModels &)> run;
        core::ZorvaError::Case errorCase;
        std::string message; // empty: any
    };
    // Both cards are captured by reference in the rows below, so they must outlive the table.
    const auto offMirror = local::testing::validCard("tiny");
    auto invalid = local::testing::validCard("broken");
    invalid.files.clear();
    const std::vector<Case> cases{
        {"import under mirrorOnly", ModelSourcePolicy::mirrorOnly,
         [&](LocalModels &m) { return m.importAndDownload(offMirror); },
         core::ZorvaError::Case::unsupported, "This app downloads models from mirror.test only."},
        {"import of an invalid card", ModelSourcePolicy::mirrorThenHub,
         [&](LocalModels &m) { return m.importAndDownload(invalid); },
         core::ZorvaError::Case::internalFailure,
         "The catalog entry \u201Cbroken\u201D is invalid: the file list is empty or too long"},
        {"download without an allowed source", ModelSourcePolicy::mirrorOnly,
         [&](LocalModels &m) { return m.download(offMirror); }, core::ZorvaError::Case::unsupported,
         "\u201Ctiny\u201D is not hosted on mirror.test, and this app downloads models from there "
         "only."},
        {"update without an offer", ModelSourcePolicy::mirrorThenHub,
         [](LocalModels &m) { return m.update("tiny"); }, core::ZorvaError::Case::local,
         "No update is offered for this model."},
        {"resume without a job", ModelSourcePolicy::mirrorThenHub,
         [](LocalModels &m) { return m.resume("tiny"); }, core::ZorvaError::Case::local, ""},
        {"repair of a model that is not installed", ModelSourcePolicy::mirrorThenHub,
         [](LocalModels &m) { return m.repair("tiny"); }, core::ZorvaError::Case::local, ""},
        {"load of a model that is not installed", ModelSourcePolicy::mirrorThenHub,
         [](LocalModels &m) { return m.load("tiny", false); }, core::ZorvaError::Case::local, ""},
    };
    // Rows get a new instance but share the store and folder, so anything a failed call left
    // behind would also show up in later rows. The old instance is destroyed before the next one
    // starts.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        models.reset();
        LocalModels &state = started(c.policy);
        const LocalResult result = await(c.run(state));
        // A missing failure ends the whole test here, since the checks below dereference the
        // result. The trace names the row responsible.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->errorCase(), c.errorCase) << result->message();
        if (!c.message.empty()) {
            EXPECT_EQ(result->message(), c.message);
        }
        EXPECT_FALSE(result->message().empty());
        EXPECT_TRUE(state.statuses().empty());
        EXPECT_TRUE(state.imported().empty());
        EXPECT_TRUE(state.operations().empty());
        // A rejected import must not write the setting at all. That differs from an emptied import
        // list, which is stored as "[]".
        EXPECT_FALSE(
            persistence::setting<std::vector<std::uint8_t>>(*store, "local.catalog.imported"));
    }
    models.reset();
    LocalModels &state = started();
    // Kept out of the table because makeActive reports a LocalLifecycleFailure and not a
    // LocalResult.
    const auto failure = await(state.makeActive("absent", false));
    ASSERT_TRUE(failure);
    ASSERT_TRUE(std::holds_alternative<LocalLifecycleFailure::Other>(failure->value()));
    EXPECT_FALSE(failure->message().empty());
}

// Importing keeps one card per id, last; removing the import drops the card and its download.
TEST_F(LocalModelOperationsTest, ImportsHubCardsAndRemovesThem) {
    ServedModel tiny = scriptedCard("tiny", folder.path());
    server.serve(tiny);
    LocalModels &state = started();
    const auto other = local::testing::validCard("other");
    ASSERT_EQ(await(state.importAndDownload(tiny.card)), std::nullopt);
    ASSERT_TRUE(waitUntilInstalled(state, "tiny"));
    // Not served: its download fails, which changes nothing here.
    (void)await(state.importAndDownload(other));
    // Changes just the name, so the second import can be told from the first. The list goes from
    // tiny, to tiny and other, to other and the renamed tiny: the old card is replaced and the new
    // one goes last.
    tiny.card.displayName = "Tiny again";
    ASSERT_EQ(await(state.importAndDownload(tiny.card)), std::nullopt);
    ASSERT_EQ(state.imported().size(), 2u);
    EXPECT_EQ(state.imported()[0].id, "other");
    EXPECT_EQ(state.imported()[1].displayName, "Tiny again");
    EXPECT_TRUE(isImported(state, "tiny"));
    ASSERT_NE(state.registry().entry("tiny"), nullptr);
    const auto stored =
        persistence::setting<std::vector<std::uint8_t>>(*store, "local.catalog.imported");
    ASSERT_TRUE(stored);
    // The stored bytes must decode to the list in memory, order included, or a restart would bring
    // back different imports.
    EXPECT_EQ(decodeImportedCards(std::string(stored->begin(), stored->end())), state.imported());
    ASSERT_TRUE(waitUntilInstalled(state, "tiny"));

    // Removing the import takes the installed model and its status with it, not just the card.
    await(state.removeImported("tiny"));
    EXPECT_FALSE(isImported(state, "tiny"));
    EXPECT_FALSE(isInstalled(state, "tiny"));
    EXPECT_EQ(state.registry().entry("tiny"), nullptr);
    EXPECT_FALSE(state.statuses().contains("tiny"));
    await(state.removeImported("other"));
    EXPECT_TRUE(state.imported().empty());
    const auto emptied =
        persistence::setting<std::vector<std::uint8_t>>(*store, "local.catalog.imported");
    // Removing the last import writes an empty list and does not delete the setting, so the value
    // must still exist.
    ASSERT_TRUE(emptied);
    EXPECT_EQ(std::string(emptied->begin(), emptied->end()), "[]");
}

TEST_F(LocalModelOperationsTest, ImportIDsAvoidTheCatalogue) {
    writeBundled({local::testing::validCard("taken")});
    const LocalModels &state = started();
    // Fills in just the name, which is the part that these cases vary.
    const auto inspection = [](std::string name) {
        local::HubRepositoryInspection out;
        out.name = std::move(name);
        return out;
    };
    // A name not in the catalogue is kept as the id, while one already used there gets a suffix,
    // so an import does not take over a bundled card's id.
    EXPECT_EQ(importID(state, inspection("free")), "free");
    EXPECT_EQ(importID(state, inspection("taken")), "taken-hub");
    EXPECT_EQ(importID(state, inspection("../up")), "../up-hub");
}

} // namespace localModelsOperationsTests
} // namespace
} // namespace zorva::ui
