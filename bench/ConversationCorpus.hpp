#pragma once

// The made-up text and the raw conversation and message rows of the store benchmarks and of
// the screens that read such stores.

#include "ZorvaPersistence/SQLite/Database.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::bench {

using Clock = std::chrono::steady_clock;
using persistence::Database;
using persistence::DatabaseValue;

inline double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// A vocabulary of 30,000 made-up words (three consonant-vowel syllables, so no word starts with
// a vowel and none is a prefix of another) in a shuffled frequency order.
inline const std::vector<std::string> &vocabulary() {
    static const std::vector<std::string> out = [] {
        std::vector<std::string> made;
        const std::string_view consonants = "bdfghjklmnprstvz";
        std::vector<std::string> syllables;
        for (const char c : consonants) {
            for (const char v : {'a', 'o'}) {
                syllables.push_back({c, v});
            }
        }
        for (const auto &a : syllables) {
            for (const auto &b : syllables) {
                for (const auto &c : syllables) {
                    made.push_back(a + b + c);
                }
            }
        }
        std::mt19937_64 random(1);
        std::shuffle(made.begin(), made.end(), random);
        made.resize(30'000);
        return made;
    }();
    return out;
}

// Word ranks drawn by Zipf's law (exponent 1), as in running text.
inline std::size_t zipfRank(std::mt19937_64 &random) {
    static const std::vector<double> cumulative = [] {
        std::vector<double> out(vocabulary().size());
        double sum = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            sum += 1.0 / double(i + 1);
            out[i] = sum;
        }
        return out;
    }();
    const double u = std::uniform_real_distribution<double>(0, cumulative.back())(random);
    const auto at = std::lower_bound(cumulative.begin(), cumulative.end(), u);
    return std::min(std::size_t(at - cumulative.begin()), cumulative.size() - 1);
}

inline std::string words(std::mt19937_64 &random, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += vocabulary()[zipfRank(random)];
        text += ' ';
    }
    return text;
}

// One to three distinct words of a stored text, so a query mixes common and rare words the way
// a remembered phrase does and always has a full-text hit.
inline std::string queryFrom(std::mt19937_64 &random, const std::string &text) {
    std::vector<std::string> all;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) {
            all.push_back(text.substr(at, end - at));
        }
        at = end + 1;
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    std::shuffle(all.begin(), all.end(), random);
    std::string query;
    const std::size_t count = std::min<std::size_t>(all.size(), 1 + random() % 3);
    for (std::size_t i = 0; i < count; ++i) {
        query += (i == 0 ? "" : " ") + all[i];
    }
    return query;
}

inline std::string newConversationRow(Database &db, int index, double time) {
    const std::string id = fmt::format("C{:06}", index);
    db.execute("INSERT INTO conversation(id, title, createdAt, updatedAt, model, parameters,"
               " truncationStrategy) VALUES (?, ?, ?, ?, '{\"modelID\":\"m\",\"provider\":"
               "\"openAI\"}', '{\"stop\":[]}', 'dropOldest')",
               {id, fmt::format("conversation {}", index), time, time});
    return id;
}

inline void insertMessageRow(Database &db, const std::string &conversation, const std::string &id,
                             const std::optional<std::string> &parent, double time,
                             const std::string &text, const char *role = "user",
                             const char *model = nullptr,
                             std::optional<double> ttft = std::nullopt) {
    db.execute("INSERT INTO message(id, conversationID, parentID, role, text, status, model, ttft,"
               " totalTime, usage, createdAt, updatedAt) VALUES (?, ?, ?, ?, ?, 'complete', ?, ?, "
               "?, ?, ?, ?)",
               {id, conversation, parent, std::string(role), text,
                model ? DatabaseValue(std::string(model)) : DatabaseValue(), ttft,
                ttft ? DatabaseValue(*ttft + 3) : DatabaseValue(),
                model ? DatabaseValue(std::string(R"({"outputTokens":120})")) : DatabaseValue(),
                time, time});
}

// 10,000 conversations of 10 messages of 60 words each (100,000 messages), at times 0 up;
// every 50th conversation's first text goes to `samples`, for queries.
inline void fillSearchCorpus(Database &db, std::vector<std::string> &samples) {
    std::mt19937_64 random(9);
    for (int c = 0; c < 10'000; ++c) {
        const std::string id = newConversationRow(db, c, c);
        for (int m = 0; m < 10; ++m) {
            const std::string text = words(random, 60);
            insertMessageRow(db, id, fmt::format("M{}-{}", c, m), std::nullopt, c * 10 + m, text);
            if (c % 50 == 0 && m == 0) {
                samples.push_back(text);
            }
        }
    }
}

} // namespace zorva::bench
