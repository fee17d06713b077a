#pragma once

#include <QFuture>
#include <QPromise>

#include <exception>
#include <memory>
#include <utility>

namespace zorva::ui {

// The promise behind an operation's QFuture, shared by the steps of the operation and finished
// by the last of them on the GUI thread. Dropped unfinished (the owner went first), its future
// ends cancelled.
template <class T>
class Completion {
public:
    Completion()
        : m_promise(std::make_shared<QPromise<T>>()) {
        m_promise->start();
    }

    [[nodiscard]] QFuture<T> future() const { return m_promise->future(); }

    void finish(T value) const {
        m_promise->addResult(std::move(value));
        m_promise->finish();
    }
    void fail(const std::exception_ptr &failure) const {
        m_promise->setException(failure);
        m_promise->finish();
    }

    [[nodiscard]] static QFuture<T> ready(T value) {
        const Completion done;
        done.finish(std::move(value));
        return done.future();
    }

private:
    std::shared_ptr<QPromise<T>> m_promise;
};

template <>
class Completion<void> {
public:
    Completion()
        : m_promise(std::make_shared<QPromise<void>>()) {
        m_promise->start();
    }

    [[nodiscard]] QFuture<void> future() const { return m_promise->future(); }

    void finish() const { m_promise->finish(); }
    void fail(const std::exception_ptr &failure) const {
        m_promise->setException(failure);
        m_promise->finish();
    }

    [[nodiscard]] static QFuture<void> ready() {
        const Completion done;
        done.finish();
        return done.future();
    }

private:
    std::shared_ptr<QPromise<void>> m_promise;
};

} // namespace zorva::ui
