#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::persistence {

// The answers a stream of this process writes into: begun or regenerated here and not yet
// through a finalisation attempt. Recovery leaves them alone, so recovering after one failed
// answer never stops another that is still streaming. Empty at start-up.
class LiveAnswers {
public:
    // Makes a fresh id live, then runs `write(id)`, which inserts the answer under that id; the
    // id stops being live when `write` fails. Live before its commit, so no recovery running
    // at the same time can stop the new answer.
    template <class F>
    auto begin(std::string id, F &&write) {
        insert(id);
        try {
            return write(id);
        } catch (...) {
            erase(id);
            throw;
        }
    }
    void insert(std::string_view id);
    void erase(std::string_view id);
    [[nodiscard]] std::vector<std::string> ids() const;

private:
    mutable std::mutex m_mutex;
    std::set<std::string, std::less<>> m_ids;
};

} // namespace zorva::persistence
