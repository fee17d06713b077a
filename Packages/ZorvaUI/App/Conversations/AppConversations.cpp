/*
 * Opens, creates, deletes and lists the conversations of the application model. Store work here
 * runs as jobs of the model's runner scope, and a result handler then updates the model or
 * finishes the future handed to the caller. A new conversation passes through two jobs, one
 * reading the project and one finding or writing the row, then a reload of the list and an open.
 * Deleting and reloading share the serial queue, whose order decides what the list shows. Failed
 * jobs are not passed on as errors: the caller gets an empty result, a null pointer or simply a
 * finished future.
 */
#include "ZorvaUI/App/Conversations/AppConversations.hpp"

#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Router/RoutingMode.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"
#include "ZorvaPersistence/Conversations/ConversationSearch.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaPersistence/Projects/ProjectStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Conversations/ChatConnections.hpp"
#include "ZorvaUI/App/NetworkStatus.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/Composer/ComposerDrafts.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QLockFile>

#include <memory>
#include <utility>
#include <vector>

namespace zorva::ui {

using persistence::ConversationRecord;

namespace {

// What a new conversation takes from the settings.
struct Defaults {
    core::GenerationParameters parameters;
    std::optional<core::RoutingMode> routingMode;
};

Defaults readDefaults(const persistence::ZorvaStore &store, bool inProject) {
    Defaults defaults;
    defaults.parameters =
        persistence::readableSetting<core::GenerationParameters>(store, "chat.defaultParameters")
            .value_or(core::GenerationParameters{});
    const auto mode =
        persistence::readableSetting<core::RoutingMode>(store, "chat.defaultRoutingMode");
    // The mode stays empty for manual and for a conversation in a project, whatever the setting
    // says. The same value is used to write a new row and to recognise an unused one, so both must
    // come from here.
    if (!inProject && mode && *mode != core::RoutingMode::manual) {
        defaults.routingMode = mode;
    }
    return defaults;
}

// The newest conversation in the list that was never used and never changed by hand: no
// message, no title, not pinned, no system prompt, preset, cap or routing of its own, in the
// same project, with the parameters and routing mode a new one would get. A second "New chat"
// opens it rather than leave one more empty row in the list.
std::optional<ConversationRecord> unusedConversation(const persistence::ZorvaStore &store,
                                                     const std::optional<std::string> &projectID,
                                                     const Defaults &defaults) {
    for (const ConversationRecord &row :
         persistence::conversations(store, persistence::ConversationFilter::active, std::nullopt)) {
        // The parameters must match the present settings: a blank row made before the user changed
        // the defaults is passed over, and a new one is made.
        const bool untouched = !row.activeLeafID && row.title.empty() && !row.pinned &&
                               row.systemPrompt.empty() && !row.presetID && !row.contextWindowCap &&
                               !row.routing && !row.contextSummary && row.projectID == projectID &&
                               row.parameters == defaults.parameters &&
                               row.routingMode == defaults.routingMode;
        // Counting needs a further query, so it is made only for rows that pass the field checks.
        if (untouched && persistence::messageCount(store, row.id) == 0) {
            return row;
        }
    }
    return std::nullopt;
}

// The first model that applies, or none.
std::optional<core::ModelRef>
chooseModel(const ModelLibrary &library, const std::optional<core::ModelRef> &chosen,
            const std::optional<persistence::ProjectRecord> &project) {
    // An explicit choice is taken as it stands, without an availability check; a project's default
    // must pass one, and otherwise the library's default applies.
    if (chosen) {
        return chosen;
    }
    if (project && project->defaultModel && !availability(library, *project->defaultModel)) {
        return project->defaultModel;
    }
    return defaultModel(library);
}

// Works without an engine: the controller then gets no monitor, and localContextLimit is handed
// the null pointer.
std::shared_ptr<ChatController> makeController(AppModel &model, ConversationRecord conversation) {
    const std::shared_ptr<local::LocalEngine> &engine = model.local().engine();
    ChatController::Options options;
    options.uploadConsent = uploadConsent(model);
    return std::make_shared<ChatController>(
        std::move(conversation), model.sharedStore(), model.library(), model.runner(),
        model.orchestrator(), engine ? engine->monitor() : nullptr, localContextLimit(engine),
        routingContext(model), onFinished(model), std::move(options));
}

} // namespace

// The old chat stays the active one, though told to stop, until the new controller has loaded; the
// model changes only in the continuation. Naming the model as context runs that continuation on
// the model's thread and cancels it if the model is destroyed first.
QFuture<void> open(AppModel &model, ConversationRecord conversation) {
    if (ChatController *current = model.activeChat()) {
        current->stop();
    }
    const std::string id = conversation.id;
    auto controller = makeController(model, std::move(conversation));
    return controller->reload().then(&model, [&model, controller, id] {
        model.setActiveChat(controller);
        model.setChatPath({id});
        model.setTab(AppTab::chat);
    });
}

// Finishes with the active chat's controller, which the caller does not own, or with null when no
// model applies or the row cannot be written. In those two cases open is not reached, so the
// previous chat is neither stopped nor replaced.
QFuture<ChatController *> newConversation(AppModel &model, std::optional<core::ModelRef> chosen,
                                          std::string systemPrompt,
                                          std::optional<std::string> projectID) {
    const Completion<ChatController *> done;
    RunnerScope &tasks = model.jobs();
    auto store = model.sharedStore();
    tasks.run<std::optional<persistence::ProjectRecord>>(
        [store, projectID](std::stop_token) -> std::optional<persistence::ProjectRecord> {
            return projectID ? persistence::project(*store, *projectID) : std::nullopt;
        },
        [&model, &tasks, store, done, chosen = std::move(chosen),
         systemPrompt = std::move(systemPrompt)](auto &read) mutable {
            // A failed read counts as no project, and the id used below comes from the record
            // found, not from the argument: a request naming a project that no longer exists makes
            // a conversation outside any project.
            const std::optional<persistence::ProjectRecord> project =
                read.failure ? std::nullopt : std::move(*read.value);
            const auto ref = chooseModel(model.library(), chosen, project);
            if (!ref) {
                done.finish(nullptr);
                return;
            }
            auto foundID =
                project ? std::optional<std::string>(project->id) : std::optional<std::string>();
            tasks.run<ConversationRecord>(
                [store, ref = *ref, systemPrompt = std::move(systemPrompt),
                 projectID = std::move(foundID)](std::stop_token) {
                    const Defaults defaults = readDefaults(*store, projectID.has_value());
                    const core::Date at = core::now();
                    // An unused row has an empty system prompt by definition, so a request that
                    // brings one needs a new row.
                    if (systemPrompt.empty()) {
                        if (const auto unused = unusedConversation(*store, projectID, defaults)) {
                            // Taken up as new: the chosen model, first in the list.
                            return persistence::updateConversation(
                                *store, unused->id, persistence::Touch::yes, at,
                                [&ref](ConversationRecord &row) { row.model = ref; });
                        }
                    }
                    return persistence::createConversation(
                        *store, "", ref, systemPrompt, defaults.parameters, std::nullopt,
                        core::TruncationStrategy::dropOldest, true, std::nullopt, std::nullopt,
                        projectID, defaults.routingMode, at);
                },
                [&model, done](auto &created) {
                    if (created.failure) {
                        done.finish(nullptr);
                        return;
                    }
                    ConversationRecord conversation = std::move(*created.value);
                    // The list is refreshed before opening, so that the new row is in the model
                    // when the chat path names it.
                    reloadConversations(model)
                        .then(&model,
                              [&model, conversation = std::move(conversation)]() mutable {
                                  // This returns a future inside the continuation; unwrap flattens
                                  // it, so the last step waits for the open to end and reads
                                  // activeChat after open has set it.
                                  return open(model, std::move(conversation));
                              })
                        .unwrap()
                        .then(&model, [&model, done] { done.finish(model.activeChat()); });
                });
        });
    return done.future();
}

void closeChat(AppModel &model) {
    if (ChatController *current = model.activeChat()) {
        // Stopped while the model still holds it: current is a raw pointer and may dangle once the
        // active chat is cleared.
        current->stop();
    }
    model.setActiveChat(nullptr);
}

QFuture<void> deleteConversation(AppModel &model, ConversationRecord conversation) {
    if (ChatController *current = model.activeChat();
        current != nullptr && current->conversation().id == conversation.id) {
        closeChat(model);
    }
    ComposerDrafts::shared(model).forget(conversation.id);
    const Completion<void> done;
    // The outcome is dropped: the handler reloads the list whether the delete worked or not, so a
    // row that could not be removed is still listed. The reload is queued from the handler, after
    // the delete has ended.
    model.jobs().runSerially<bool>(
        [store = model.sharedStore(), id = conversation.id](std::stop_token) {
            (void)persistence::deleteConversation(*store, id);
            return true;
        },
        [&model, done](auto &) {
            reloadConversations(model).then(&model, [done] { done.finish(); });
        });
    return done.future();
}

QFuture<void> reloadConversations(AppModel &model) {
    const Completion<void> done;
    // On the serial queue, so reloads finish in the order they started, after queued writes.
    model.jobs().runSerially<std::vector<ConversationRecord>>(
        [store = model.sharedStore()](std::stop_token) {
            return persistence::conversations(*store, persistence::ConversationFilter::active,
                                              std::nullopt);
        },
        [&model, done](auto &read) {
            // A failed read empties the list instead of keeping the old one, and the future still
            // finishes, so callers that chain on it go on.
            model.setConversations(read.failure ? std::vector<ConversationRecord>{}
                                                : std::move(*read.value));
            done.finish();
        });
    return done.future();
}

QFuture<std::vector<persistence::ConversationSearchHit>>
searchConversations(AppModel &model, std::string text, std::int64_t limit) {
    using Hits = std::vector<persistence::ConversationSearchHit>;
    const Completion<Hits> done;
    model.jobs().run<Hits>(
        [store = model.sharedStore(), text = std::move(text), limit](std::stop_token stop) {
            // A search stopped before its job began skips the query and yields no hits.
            if (stop.stop_requested()) {
                return Hits{};
            }
            // Archived conversations are searched too, so a hit may name one that the model's
            // active list does not hold.
            return persistence::searchConversations(*store, text, persistence::IncludeArchived::yes,
                                                    limit);
        },
        [done](auto &hits) { done.finish(hits.failure ? Hits{} : std::move(*hits.value)); });
    return done.future();
}

QFuture<std::optional<ConversationRecord>> storedConversation(AppModel &model, std::string id) {
    const Completion<std::optional<ConversationRecord>> done;
    // On the model's writer, so the read sees a delete queued before it.
    model.jobs().runSerially<std::optional<ConversationRecord>>(
        [store = model.sharedStore(), id = std::move(id)](std::stop_token) {
            return persistence::conversation(*store, id);
        },
        [done](auto &found) {
            // A missing row and a failed read look the same to the caller.
            done.finish(found.failure ? std::nullopt : std::move(*found.value));
        });
    return done.future();
}

// Hands the rows to the caller without touching the model, whose list holds active conversations
// only. It does not go through the serial queue, so a delete still queued there may not show yet.
QFuture<std::vector<ConversationRecord>> archivedConversations(AppModel &model) {
    const Completion<std::vector<ConversationRecord>> done;
    model.jobs().run<std::vector<ConversationRecord>>(
        [store = model.sharedStore()](std::stop_token) {
            return persistence::conversations(*store, persistence::ConversationFilter::archived,
                                              std::nullopt);
        },
        [done](auto &read) {
            done.finish(read.failure ? std::vector<ConversationRecord>{} : std::move(*read.value));
        });
    return done.future();
}

} // namespace zorva::ui
