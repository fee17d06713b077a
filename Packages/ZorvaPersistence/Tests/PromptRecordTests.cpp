#include "ZorvaPersistence/PromptStudio/PromptRenderer.hpp"
#include "ZorvaPersistence/Records/PresetRecord.hpp"
#include "ZorvaPersistence/Records/PromptTemplateRecord.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zorva::persistence {
namespace {

using Names = std::vector<std::string>;

PromptTemplateRecord templateWith(std::string system, std::string user) {
    PromptTemplateRecord record;
    record.id = "T";
    record.system = std::move(system);
    record.userTemplate = std::move(user);
    return record;
}

TEST(PromptTemplateVariablesTest, SystemBeforeUserFirstOccurrenceOnly) {
    EXPECT_EQ(templateWith("You are {{ role }}.", "Summarise {{text}} for {{role}} in {{ lang }}.")
                  .variables(),
              (Names{"role", "text", "lang"}));
    EXPECT_EQ(templateWith("{{Name}}", "{{name}}").variables(), (Names{"Name", "name"}));
    EXPECT_EQ(templateWith("", "").variables(), Names{});
    EXPECT_EQ(templateWith("no braces", "at all").variables(), Names{});
    // The line feed that joins the texts may sit inside a placeholder.
    EXPECT_EQ(templateWith("Hi {{ name", "}} there").variables(), (Names{"name"}));
}

TEST(PromptRendererTest, PlaceholderSyntax) {
    struct Case {
        std::string text;
        Names names;
    };
    const std::vector<Case> cases{
        {"{{user.name}} {{first-name}} {{_id}} {{2nd}}", {"user.name", "first-name", "_id", "2nd"}},
        {"{{-x}} {{a b}} {{}} {x} {{.a}} { {a} }", {}},
        {"{{{x}}}", {"x"}},
        {"{{\nname\n}}", {"name"}},
        {"{{\t a \r\n}}", {"a"}},
        {"{{Größe}} {{名前}} {{٣}}", {"Größe", "名前", "٣"}},
        {"{{b}} {{a}} {{b}}", {"b", "a"}},
        {"{{a}}{{a}}{{ a }}", {"a"}},
        {"{{ unclosed } and {{closed}}", {"closed"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PromptRenderer::variables(c.text), c.names) << c.text;
    }
}

TEST(PromptRendererTest, SharedPatternServesConcurrentCallers) {
    std::vector<std::jthread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&wrong] {
            for (int i = 0; i < 200; ++i) {
                if (PromptRenderer::variables("{{a}} {{b}} {{a}}") != Names{"a", "b"}) {
                    ++wrong;
                }
            }
        });
    }
    threads.clear();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(PresetRecordTest, UpdatedAtDefaultsToCreatedAt) {
    const auto created = core::dates::fromSecondsSinceReferenceDate(10);
    const PresetRecord fresh("P", "Terse", "Be brief.", {}, created, std::nullopt);
    EXPECT_EQ(fresh.updatedAt, created);
    const auto later = core::dates::fromSecondsSinceReferenceDate(20);
    EXPECT_EQ(PresetRecord("P", "Terse", "", {}, created, later).updatedAt, later);
    EXPECT_EQ(PresetRecord::databaseTableName, "preset");
    EXPECT_EQ(PromptTemplateRecord::databaseTableName, "promptTemplate");
    EXPECT_EQ(PromptTemplateVersionRecord::databaseTableName, "promptTemplateVersion");
}

TEST(PromptTemplateVersionRecordTest, AbsentNoteIsLeftOutOfJSON) {
    PromptTemplateVersionRecord version;
    version.id = "V";
    version.templateID = "T";
    const auto json = core::encode(version);
    EXPECT_EQ(json["note"], nullptr);
    EXPECT_EQ(core::decode<PromptTemplateVersionRecord>(json), version);
    version.note = "first";
    EXPECT_EQ(*core::encode(version)["note"], core::JSONValue("first"));
}

} // namespace
} // namespace zorva::persistence
