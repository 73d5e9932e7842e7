/*
 * Moves calls to the owning thread by pairing each queued action with one posted event: Post fills
 * the queue and customEvent takes one action from its front.
 */
#include "app/MainThreadCalls.h"

#include <QCoreApplication>
#include <QEvent>

namespace Vorel {

namespace {

QEvent::Type RunPendingType() {
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

} // namespace

MainThreadCalls::MainThreadCalls(QObject* parent) : QObject(parent) {
    RunPendingType();
}

void MainThreadCalls::Post(std::function<void()> action) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(std::move(action));
    }
    // Posted after the push, so that the handler finds the action already queued.
    QCoreApplication::postEvent(this, new QEvent(RunPendingType()));
}

void MainThreadCalls::customEvent(QEvent* event) {
    if (event->type() != RunPendingType())
        return;
    std::function<void()> action;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (pending_.empty())
            return;
        action = std::move(pending_.front());
        pending_.pop_front();
    }
    // Runs with the mutex released, so an action may itself call Post.
    action();
}

} // namespace Vorel
