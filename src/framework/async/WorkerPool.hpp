#pragma once
// A small pool of worker threads for blocking work (hashing, archives, uploads). The result is
// handed back on the loop; the worker never touches loop state.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>

namespace framework {

class Loop;

class WorkerPool {
public:
    explicit WorkerPool(unsigned threads = 2);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `work` on a worker thread; the awaiting coroutine resumes on its own loop with the
    // result, or with the exception `work` threw.
    template <typename R>
    boost::asio::awaitable<R> run(std::function<R()> work);

    // The process-wide pool.
    static WorkerPool& shared();

private:
    struct Impl;
    void submit(std::function<void()> job);
    std::unique_ptr<Impl> impl_;
};

}  // namespace framework

#include "framework/async/WorkerPool.ipp"
