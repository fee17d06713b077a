/*
 * Fills the fixture's store by calling the persistence functions directly, so each record is in
 * place when its helper returns and a screen built afterwards can read it. Work that goes through
 * the application model ends later and reports through the event loop, so tests wait for it with
 * projectsEventually or drainWrites, which keep that loop turning. Records are linked by project
 * id, so a project has to be created before whatever belongs to it.
 */
#pragma once

// Stored projects, conversations, documents and memories for the tests of the projects
// screens, on a real application model, and the waits those tests need.
#include "AppModelFixture.hpp"
#include "LibraryTestSupport.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Documents/Chunker.hpp"
#include "ZorvaPersistence/Documents/DocumentStore.hpp"
#include "ZorvaPersistence/Memories/MemoryStore.hpp"
#include "ZorvaPersistence/Projects/ProjectStore.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QCoreApplication>
#include <QTest>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace zorva::ui::testing {

// Runs the event loop until `done` holds; false after 20 s.
inline bool projectsEventually(const std::function<bool()> &done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is tested before the deadline, so one that already holds returns true without
    // running any events.
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        // Results reach the screens through this loop, so a plain sleep here would keep the
        // condition from ever changing. The short wait after it keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(2);
    }
    return true;
}

class ProjectsFixture : public AppModelFixture {
public:
    using AppModelFixture::AppModelFixture;

    // Takes the present as its creation time; the helpers for conversations, documents and
    // memories accept a fixed one instead.
    persistence::ProjectRecord project(const std::string &name,
                                       const std::string &symbol = "folder",
                                       std::optional<core::ModelRef> defaultModel = std::nullopt,
                                       std::optional<core::RoutingMode> mode = std::nullopt,
                                       const std::string &instructions = {}) {
        return persistence::createProject(*store, name, instructions, symbol, defaultModel, mode,
                                          core::now());
    }
    persistence::ConversationRecord conversation(const std::optional<std::string> &projectID,
                                                 const std::string &title = {},
                                                 const core::ModelRef &ref = tinyModel,
                                                 core::Date at = core::now()) {
        return persistence::createConversation(
            *store, title, ref, "", {}, std::nullopt, core::TruncationStrategy::dropOldest, true,
            std::nullopt, std::nullopt, projectID, std::nullopt, at);
    }
    // The stored text is derived from the name: "syllabus.md" holds "Text of syllabus.md".
    persistence::DocumentRecord document(const std::string &name,
                                         const std::optional<std::string> &projectID,
                                         core::Date at = core::now()) {
        auto record = persistence::addDocument(*store, name, "text", "Text of " + name,
                                               persistence::Chunker(1200, 150), at);
        // A document is added without a project and assigned in a second step. The record in hand
        // predates that step, so its projectID is set by hand to match the store.
        if (projectID) {
            persistence::setDocumentProject(*store, record.id, projectID);
            record.projectID = projectID;
        }
        return record;
    }
    persistence::MemoryRecord
    memory(const std::string &text, const std::optional<std::string> &projectID,
           persistence::MemoryOrigin origin = persistence::MemoryOrigin::user, bool enabled = true,
           core::Date at = core::now()) {
        return persistence::addMemory(*store, text, std::nullopt,
                                      enabled ? persistence::MemoryEnabled::yes
                                              : persistence::MemoryEnabled::no,
                                      origin, projectID, std::nullopt, at);
    }
    // Reads the project afresh, so a test sees what was really written. The id must name a stored
    // project, as the result is dereferenced directly. The qualified call is needed because the
    // member project hides the function of that name.
    [[nodiscard]] persistence::ProjectRecord stored(const std::string &id) const {
        return *persistence::project(*store, id);
    }

    // Runs one statement in a write of its own: a trigger that refuses, a table renamed away.
    void damage(const std::string &statement) {
        store->write([&](persistence::Database &db) { db.execute(statement); });
    }
    // Every write queued on the serial lane so far has ended and delivered its result.
    void drainWrites() {
        bool ended = false;
        // An empty job joins the end of the serial lane, so its result can arrive only after the
        // jobs queued ahead of it are done.
        model->jobs().runSerially<bool>([](const std::stop_token &) { return true; },
                                        [&ended](JobResult<bool> &) { ended = true; });
        EXPECT_TRUE(projectsEventually([&] { return ended; }));
    }

    // The default model of stored conversations; inline, so the header can define it for several
    // test files.
    static inline const core::ModelRef tinyModel{core::ProviderKind::mlx, "tiny"};
};

} // namespace zorva::ui::testing
