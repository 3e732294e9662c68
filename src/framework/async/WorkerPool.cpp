/*
 * Runs submitted jobs on an asio thread pool kept behind Impl; the destructor joins it and so
 * blocks until queued jobs have finished.
 */
#include "framework/async/WorkerPool.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace framework {

struct WorkerPool::Impl {
    explicit Impl(unsigned n) : pool(n) {}
    boost::asio::thread_pool pool;
};

// Zero would leave no thread to run jobs.
WorkerPool::WorkerPool(unsigned threads) : impl_(std::make_unique<Impl>(threads ? threads : 1)) {}

WorkerPool::~WorkerPool() { impl_->pool.join(); }

void WorkerPool::submit(std::function<void()> job) {
    boost::asio::post(impl_->pool, std::move(job));
}

WorkerPool& WorkerPool::shared() {
    static WorkerPool pool(2);
    return pool;
}

}  // namespace framework
