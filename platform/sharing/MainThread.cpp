/*
 * Tells whether the caller runs on the application's thread, and keeps values in a mutex-guarded
 * list that outlives static destruction.
 */
#include "platform/sharing/MainThread.h"

#include <QThread>

#include <mutex>
#include <vector>

namespace fw::sharing {

bool onMainThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

void keepUntilExit(std::shared_ptr<void> value) {
  static std::mutex mutex;
  static auto* kept = new std::vector<std::shared_ptr<void>>;
  std::lock_guard lock(mutex);
  kept->push_back(std::move(value));
}

}  // namespace fw::sharing
