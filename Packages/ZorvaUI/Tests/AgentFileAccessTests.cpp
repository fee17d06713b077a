/*
 * Exercises AgentFileAccess, which keeps the files shared with a run and the save proposal on
 * show, and the service through which a run reads those files and proposes writes. The test body
 * stands in for the GUI thread: it grants, revokes and settles proposals on the access, and its
 * waits turn the event loop. Calls on the service mostly run on a second thread, where a proposal
 * blocks until the GUI side settles it. The outcome is then checked in state(), in the changed
 * signal and in what the blocked call returns or throws.
 */
#include "AgentFileTestSupport.hpp"
#include "LibraryTestSupport.hpp"
#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaUI/Agents/AgentFileAccess.hpp"
#include "ZorvaUI/Shared/QueuedCall.hpp"
#include "ZorvaUI/Shared/Runner.hpp"

#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace zorva::ui {
namespace {
namespace agentFileAccessTests {

namespace fs = std::filesystem;
using agents::FileWriteResult;
using agents::ToolError;
using testing::FileFolder;

class AgentFileAccessTest : public ::testing::Test {
protected:
    // The result holds the sentences about files that were not taken. An empty list therefore
    // means that every path is now shared, whether newly or from before.
    std::vector<std::string> grant(std::vector<fs::path> paths) {
        return testing::await(access->grant(std::move(paths)));
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto &file : access->state().granted) {
            out.push_back(file.id);
        }
        return out;
    }
    // Runs `call` on a thread of its own, as the engine does, while the GUI thread serves it.
    template <class F>
    auto onEngine(F call) {
        // What the call throws on its own thread is kept in the future and thrown again here by
        // result(). That is why refusal() can wrap an onEngine() call and still catch the
        // ToolError.
        auto task = testing::onEngineThread(std::move(call));
        EXPECT_TRUE(testing::finishedInTime(task));
        return task.result();
    }
    // Hands back the message of the ToolError that the call must end with, after checking that the
    // error is marked as not worth retrying. An exception of another type passes through and fails
    // the test by itself.
    static std::string refusal(const std::function<void()> &call) {
        try {
            call();
        } catch (const ToolError &error) {
            EXPECT_FALSE(error.isTransient());
            return error.message();
        }
        ADD_FAILURE() << "no ToolError";
        return {};
    }

    // Runs the event loop until a step posted to the access now has run, and so every step
    // posted to it before.
    void deliverWhatWasPosted() {
        bool reached = false;
        postTo(*access, [&] { reached = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return reached; }, 30'000));
    }

    // Runs the event loop until a proposal shows.
    bool presented() {
        return testing::untilAccessChanges(*access,
                                           [&] { return access->state().isExporterPresented; });
    }

    // Members go in reverse order of declaration, so the access is destroyed before the runner it
    // was given and the folder goes last. The access sits in a unique_ptr so that a test can end
    // it early, while the service is held separately and can outlive it.
    FileFolder folder;
    Runner runner{2};
    std::unique_ptr<AgentFileAccess> access = std::make_unique<AgentFileAccess>(runner);
    std::shared_ptr<const agents::FileAccessing> service = access->service();
};

TEST_F(AgentFileAccessTest, SharesEachFileOnceUnderAnyFormOfItsPath) {
    fs::create_directory(folder.path() / "sub");
    const auto a = folder.write("a.txt", "alpha");
    const auto b = folder.write("b.md", "beta");
    // Four paths lead to two files. The repeated path and the one through "sub/.." both come down
    // to a.txt, so only file-1 and file-2 are given out, and duplicates are passed over without a
    // message.
    EXPECT_TRUE(grant({a, a, folder.path() / "sub" / ".." / "a.txt", b}).empty());
    EXPECT_TRUE(grant({folder.path() / "." / "b.md", a}).empty());
    EXPECT_EQ(ids(), (std::vector<std::string>{"file-1", "file-2"}));
    const auto &first = access->state().granted.front();
    EXPECT_EQ(first.name, "a.txt");
    EXPECT_EQ(first.byteCount, 5);
    EXPECT_EQ(first.kind, "Plain Text");
    EXPECT_EQ(first.path, a.lexically_normal());

    // A link is told by its own path: sharing it shares it again under its own name.
    fs::create_symlink(a, folder.path() / "link.txt");
    EXPECT_TRUE(grant({folder.path() / "link.txt"}).empty());
    EXPECT_EQ(access->state().granted.back().name, "link.txt");
}

TEST_F(AgentFileAccessTest, TwentyFilesAtMostAndNumbersAreNeverReused) {
    std::vector<fs::path> paths;
    // With 25 files and room for 20, f0 to f19 are taken in the order given and f20 to f24 are
    // reported together in a single message.
    for (int i = 0; i < 25; ++i) {
        paths.push_back(folder.write("f" + std::to_string(i) + ".txt", "x"));
    }
    // The limit's sentence names the files it left out.
    EXPECT_EQ(grant(paths),
              (std::vector<std::string>{"Only 20 files can be shared with one run. Left out: "
                                        "\u201C"
                                        "f20.txt\u201D, \u201C"
                                        "f21.txt\u201D, \u201C"
                                        "f22.txt\u201D, \u201C"
                                        "f23.txt\u201D, \u201C"
                                        "f24.txt\u201D."}));
    ASSERT_EQ(access->state().granted.size(), 20U);
    EXPECT_EQ(access->state().granted.back().name, "f19.txt");
    EXPECT_EQ(grant({paths[24]}),
              (std::vector<std::string>{"Only 20 files can be shared with one run. Left out: "
                                        "\u201C"
                                        "f24.txt\u201D."}));

    // Revoking one of 20 leaves a single free place. f24.txt takes it because it comes first in
    // the list, and f23.txt is turned away, hence one message. The new entry goes to the end as
    // file-21, although number 3 is free again.
    access->revoke("file-3");
    EXPECT_TRUE(grant({paths[24], paths[23]}).size() == 1);
    EXPECT_EQ(access->state().granted.back().id, "file-21");
    EXPECT_EQ(access->state().granted.back().name, "f24.txt");

    // Releasing everything does not restart the numbering, and files left out used up no number:
    // 20 at first, one after the revoke and one now make 22. An id that a run still remembers thus
    // cannot come to mean another file.
    access->releaseAll();
    EXPECT_TRUE(access->state().granted.empty());
    EXPECT_TRUE(grant({paths[0]}).empty());
    EXPECT_EQ(ids(), (std::vector<std::string>{"file-22"}));
    EXPECT_EQ(access->counter(), 22);
}

TEST_F(AgentFileAccessTest, RefusesWhatIsNoRegularFileWithoutBlocking) {
    // The grant below passes this folder with a trailing slash, which leaves fs::path::filename()
    // empty, yet the message must still name it. The angle brackets must also come through
    // unescaped.
    fs::create_directory(folder.path() / "Notes <b>");
    // Opening a pipe for reading normally waits until something opens it for writing. Nothing does
    // here, so an ordinary blocking open would hang the test.
    ASSERT_EQ(::mkfifo((folder.path() / "pipe").c_str(), 0600), 0);
    const auto kept = folder.write("kept.txt", "k");
    const auto messages = grant(
        {folder.path() / "Notes <b>/", folder.path() / "pipe", folder.path() / "gone.txt", kept});
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "\u201CNotes <b>\u201D is a folder. Share individual files.",
                            "\u201Cpipe\u201D is not a regular file. Share ordinary files.",
                            "\u201Cgone.txt\u201D could not be opened. It may have been moved or "
                            "deleted."}));
    // The refused paths before kept.txt neither stop the rest of the batch nor use up a number.
    EXPECT_EQ(ids(), (std::vector<std::string>{"file-1"}));
}

TEST_F(AgentFileAccessTest, NamesOfEveryFormAreKeptAsTheyAre) {
    // The names cover markup, right-to-left letters, control characters, a length of 204 bytes and
    // a byte that is not valid UTF-8. The literal is split after \x01 because the escape would
    // otherwise take in the "be" of "bell" as further hex digits.
    const std::vector<std::string> names{"<img src=x onerror=alert(1)>.txt",
                                         "\u05E9\u05DC\u05D5\u05DD.md",
                                         "tab\tand\x01"
                                         "bell.txt",
                                         std::string(200, 'n') + ".txt", "latin\xE9.txt"};
    std::vector<fs::path> paths;
    for (const auto &name : names) {
        paths.push_back(folder.write(name, "text"));
    }
    const auto messages = grant(paths);
    // The streamed part runs only when the expectation fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(messages.empty()) << messages.front();
    const auto items = onEngine([&] { return service->grantedItems({}); });
    ASSERT_EQ(items.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(items[i].name, names[i]);
        EXPECT_EQ(items[i].id, "file-" + std::to_string(i + 1));
    }
}

TEST_F(AgentFileAccessTest, ReadsOnTheEnginesThreadThroughTheSharedDescriptor) {
    const auto notes = folder.write("notes.txt", "first version");
    ASSERT_TRUE(grant({notes}).empty());
    // Renamed, then a new file in its place: the share still reads what was shared.
    fs::rename(notes, folder.path() / "moved.txt");
    folder.write("notes.txt", "an impostor");
    auto text = onEngine([&] { return service->readText("file-1", 100, {}); });
    EXPECT_EQ(text.text, "first version");
    EXPECT_FALSE(text.truncated);

    // An id that was never given out and one that has been revoked get the same sentence, so the
    // run cannot tell the two apart.
    EXPECT_EQ(refusal([&] { (void)onEngine([&] { return service->readText("file-9", 10, {}); }); }),
              "That file is not shared with this run.");
    access->revoke("file-1");
    EXPECT_EQ(refusal([&] { (void)onEngine([&] { return service->readText("file-1", 10, {}); }); }),
              "That file is not shared with this run.");
}

TEST_F(AgentFileAccessTest, UnsharingDuringAReadLeavesItsDescriptorOpen) {
    const auto notes = folder.write("notes.txt", "kept open");
    ASSERT_TRUE(grant({notes}).empty());
    // What a read under way holds.
    const std::shared_ptr<const SharedFile> held = access->state().granted.front().file;
    // The bare number is kept so that the descriptor itself can be probed after the revoke:
    // F_GETFD changes nothing and gives -1 once the number is closed.
    const int fd = held->descriptor();
    access->revoke("file-1");
    EXPECT_TRUE(access->state().granted.empty());
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "closed under a read";
    EXPECT_EQ(AgentFileReader::read(*held, 100).text, "kept open");

    // The same for releaseAll, and the descriptor closes with the last hold.
    ASSERT_TRUE(grant({notes}).empty());
    // The weak pointer watches the second share without keeping it alive. After releaseAll() the
    // only hold left is `second`, so resetting that must expire it. `held` still keeps the first
    // share, which shows that sharing the file again made a new SharedFile.
    std::weak_ptr<const SharedFile> last = access->state().granted.front().file;
    auto second = last.lock();
    access->releaseAll();
    EXPECT_NE(::fcntl(second->descriptor(), F_GETFD), -1);
    second.reset();
    EXPECT_TRUE(last.expired());
}

TEST_F(AgentFileAccessTest, SignalsOnlyRealChanges) {
    QSignalSpy changes(access.get(), &AgentFileAccess::changed);
    // Three calls with nothing to act on: an id that is not shared, an empty list and an outcome
    // without a proposal. None of them may emit changed.
    access->revoke("file-1");
    access->releaseAll();
    access->finishExport(FileWriteResult::saved("x.md"));
    EXPECT_EQ(changes.count(), 0);
    ASSERT_TRUE(grant({folder.write("a.txt", "a")}).empty());
    ASSERT_EQ(changes.count(), 1);
    // The signal's argument tells which part of the state changed. takeFirst() also empties the
    // spy, so the count of 0 below covers only the repeated grant.
    EXPECT_EQ(changes.takeFirst().at(0).toUInt(), unsigned{AgentFileAccess::granted});
    EXPECT_TRUE(grant({folder.path() / "a.txt"}).empty());
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(AgentFileAccessTest, AProposalWaitsForTheUsersOutcome) {
    // The lambda holds its own copy of the service pointer, so the blocked call does not depend on
    // the fixture's member.
    auto result = testing::onEngineThread(
        [service = service] { return service->proposeWrite("draft.md", "# Draft", {}); });
    ASSERT_TRUE(presented());
    const auto proposal = *access->state().exportProposal;
    EXPECT_EQ(proposal.fileName, "draft.md");
    EXPECT_EQ(proposal.document.data, "# Draft");
    access->finishExport(FileWriteResult::saved("final.md"));
    EXPECT_FALSE(access->state().exportProposal);
    EXPECT_FALSE(access->state().isExporterPresented);
    // result() blocks this thread without turning the event loop, so finishExport() must release
    // the waiting call by itself. The name returned is the one chosen at saving, not the proposed
    // one.
    EXPECT_EQ(result.result(), FileWriteResult::saved("final.md"));

    // A failure reaches the proposing call.
    result = testing::onEngineThread(
        [service = service] { return service->proposeWrite("draft.md", "# Draft", {}); });
    ASSERT_TRUE(presented());
    access->finishExport(
        std::make_exception_ptr(ToolError("The file could not be saved to the place you chose.")));
    EXPECT_THROW((void)result.result(), ToolError);
}

TEST_F(AgentFileAccessTest, ANewerProposalStopOrReleaseEndsTheWaitingOneCancelled) {
    // Waits for a proposal whose id differs from `other`, because the earlier one may still be on
    // show. A null pointer accepts whichever comes. If none comes, an empty UUID is returned
    // instead of reading a missing proposal.
    const auto waitShown = [&](const core::UUID *other) {
        EXPECT_TRUE(testing::untilAccessChanges(*access, [&] {
            const auto &p = access->state().exportProposal;
            return p && (other == nullptr || p->id != *other);
        }));
        const auto &shown = access->state().exportProposal;
        return shown ? shown->id : core::UUID();
    };
    auto first = testing::onEngineThread(
        [service = service] { return service->proposeWrite("one.md", "1", {}); });
    const auto firstID = waitShown(nullptr);
    auto second = testing::onEngineThread(
        [service = service] { return service->proposeWrite("two.md", "2", {}); });
    EXPECT_TRUE(testing::finishedInTime(first));
    EXPECT_EQ(first.result(), FileWriteResult::cancelled());
    (void)waitShown(&firstID);
    EXPECT_EQ(access->state().exportProposal->fileName, "two.md");

    access->releaseAll();
    EXPECT_EQ(second.result(), FileWriteResult::cancelled());

    std::stop_source stop;
    auto stopped = testing::onEngineThread([service = service, token = stop.get_token()] {
        return service->proposeWrite("three.md", "3", token);
    });
    (void)waitShown(nullptr);
    // A stop after the proposal is on show gives a cancelled result and takes the proposal down. A
    // stop that is already set before the call, as further below, throws CancellationError
    // instead.
    stop.request_stop();
    EXPECT_TRUE(
        testing::untilAccessChanges(*access, [&] { return !access->state().isExporterPresented; }));
    EXPECT_EQ(stopped.result(), FileWriteResult::cancelled());

    // Stopped during the pause: the call ends cancelled as the core's sleep ends it.
    deliverWhatWasPosted();
    QSignalSpy changes(access.get(), &AgentFileAccess::changed);
    std::stop_source early;
    early.request_stop();
    EXPECT_THROW((void)service->proposeWrite("four.md", "4", early.get_token()),
                 core::CancellationError);
    // What the call posted to the access arrives before a step posted after it.
    deliverWhatWasPosted();
    EXPECT_FALSE(access->state().exportProposal);
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(AgentFileAccessTest, TheServiceOutlivesTheAccess) {
    ASSERT_TRUE(grant({folder.write("a.txt", "a")}).empty());
    auto waiting = testing::onEngineThread(
        [service = service] { return service->proposeWrite("one.md", "1", {}); });
    EXPECT_TRUE(presented()); // and if not, the access going ends the call all the same
    // Destroying the access must settle the blocked call, or result() on the next line would wait
    // forever. The later calls run on this very thread with no event loop turning, so the service
    // has to answer them alone: no files, the usual refusal, and a proposal that is cancelled at
    // once.
    access.reset();
    EXPECT_EQ(waiting.result(), FileWriteResult::cancelled());
    EXPECT_TRUE(service->grantedItems({}).empty());
    EXPECT_EQ(refusal([&] { (void)service->readText("file-1", 10, {}); }),
              "That file is not shared with this run.");
    EXPECT_EQ(service->proposeWrite("two.md", "2", {}), FileWriteResult::cancelled());
}

} // namespace agentFileAccessTests
} // namespace
} // namespace zorva::ui
