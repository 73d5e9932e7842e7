#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

class QEvent;

namespace Vorel {

// Runs actions posted from any thread on the thread that owns this object, one event each, in
// the order they were posted; what is still pending when the object goes is dropped.
// The actions wait in a queue of our own under a std::mutex instead of inside the posted
// event: Qt's event-queue locks are invisible to ThreadSanitizer, so an action carried in the
// event itself (a queued lambda) reads as a race on everything it captured.
class MainThreadCalls : public QObject {
public:
    explicit MainThreadCalls(QObject* parent = nullptr);

    void Post(std::function<void()> action);

protected:
    void customEvent(QEvent* event) override;

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> pending_;
};

} // namespace Vorel
