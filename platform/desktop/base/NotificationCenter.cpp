// How the notification centre registers observers and delivers to those registered at posting.
#include "desktop/base/NotificationCenter.hpp"

#include "foundation/Thread.hpp"

#include <algorithm>

namespace velmora {

NotificationCenter& NotificationCenter::defaultCenter() {
    // Leaked: workers may post while the process exits.
    static auto* shared = new NotificationCenter;
    return *shared;
}

NotificationCenter::ObserverToken
NotificationCenter::addObserver(std::string name, const void* object,
                                std::optional<DispatchQueue> queue, Block block) {
    // The centre keeps only weak pointers, so the returned token is the sole owner, and dropping
    // it ends the observation. Expired entries are pruned on each add. An empty name or a null
    // object matches every posting.
    auto observer =
        std::make_shared<Observer>(std::move(name), object, std::move(queue), std::move(block));
    const std::lock_guard lock(mutex_);
    std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
    observers_.push_back(observer);
    return observer;
}

void NotificationCenter::removeObserver(const ObserverToken& token) {
    if (!token) {
        return;
    }
    // The block is cleared before the entry is removed, so a delivery already queued for another
    // thread finds no block and does nothing.
    token->cancel();
    const std::lock_guard lock(mutex_);
    std::erase_if(observers_, [&](const auto& weak) {
        const auto held = weak.lock();
        return !held || held == token;
    });
}

void NotificationCenter::post(const Notification& notification) {
    // Matches are collected under the lock and delivered outside it. A block may therefore add or
    // remove observers, or post again, without deadlock. Observers added during delivery miss this
    // posting.
    std::vector<std::shared_ptr<Observer>> targets;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& weak : observers_) {
            if (auto observer = weak.lock(); observer && observer->matches(notification)) {
                targets.push_back(std::move(observer));
            }
        }
    }
    for (const auto& observer : targets) {
        observer->deliver(notification);
    }
}

void NotificationCenter::post(std::string name, const void* object,
                              Notification::UserInfo userInfo) {
    post(Notification{std::move(name), object, std::move(userInfo)});
}

bool NotificationCenter::Observer::matches(const Notification& notification) const {
    return (name_.empty() || name_ == notification.name) &&
           (object_ == nullptr || object_ == notification.object);
}

void NotificationCenter::Observer::deliver(const Notification& notification) {
    // Runs inline when there is no queue, or when the queue is main and this is the main thread.
    // Otherwise it queues a copy of the notification.
    const bool later = queue_ && !(*queue_ == DispatchQueue::main() && Thread::isMainThread());
    if (later) {
        // The observation may be removed before the queue gets to it.
        queue_->async([weak = weak_from_this(), notification] {
            if (const auto self = weak.lock()) {
                self->run(notification);
            }
        });
    } else {
        run(notification);
    }
}

void NotificationCenter::Observer::run(const Notification& notification) {
    Block block;
    {
        const std::lock_guard lock(mutex_);
        // The block is copied under the lock, so a cancel() on another thread cannot destroy it
        // while it runs.
        block = block_;
    }
    if (block) {
        block(notification);
    }
}

void NotificationCenter::Observer::cancel() {
    // `dropped` is declared before the lock, so the old block is destroyed after the lock is
    // released, outside the observer's mutex.
    Block dropped;
    const std::lock_guard lock(mutex_);
    dropped = std::move(block_);
    block_ = nullptr;
}

} // namespace velmora
