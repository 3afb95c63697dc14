#pragma once

// Handing objects that own GL names to the main thread, where they may be destroyed with their
// context current. Part of the frame client's inside.

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>

namespace fw::sharing {

// True on the application's main thread; false while there is no application.
bool onMainThread();

// Keeps `value` until the process ends, in a list that is never destroyed (its destructor would
// free GL objects at exit, long after their context) yet stays reachable, so that keeping it is
// not taken for a leak. Any thread.
void keepUntilExit(std::shared_ptr<void> value);

// Drops this reference to `value` on the main thread, where GL objects may go with their
// context current. Called on the main thread it does nothing (the caller's reference goes as
// usual). Without an application there is no main thread to go to, and the value is kept: that
// is the case at quit for a client whose last reference sat in a queued call, since the
// application discards such calls while it is destroyed, after Qt has cleaned up the main
// thread's GL state. Any thread.
template <typename T>
void destroyOnMainThread(std::shared_ptr<T> value) {
  if (!value || onMainThread()) return;
  struct Drop {
    std::shared_ptr<T> held;
    explicit Drop(std::shared_ptr<T> v) : held(std::move(v)) {}
    Drop(Drop&&) noexcept = default;
    Drop(const Drop&) = delete;
    ~Drop() {
      if (held && QCoreApplication::instance() == nullptr) keepUntilExit(std::move(held));
    }
    void operator()() { held.reset(); }
  };
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(app, Drop(std::move(value)), Qt::QueuedConnection);
  } else {
    keepUntilExit(std::move(value));
  }
}

}  // namespace fw::sharing
