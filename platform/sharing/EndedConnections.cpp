/*
 * Passes reports of ended connections to one replaceable function shared by the whole process.
 */
#include "platform/sharing/EndedConnections.h"

#include <mutex>

namespace fw::sharing {

namespace {

std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

EndedConnectionSink& sink() {
  static auto* sink = new EndedConnectionSink;
  return *sink;
}

}  // namespace

void setEndedConnectionSink(EndedConnectionSink newSink) {
  std::lock_guard lock(sinkMutex());
  sink() = std::move(newSink);
}

void reportEndedConnection(const EndedConnection& ended) {
  std::lock_guard lock(sinkMutex());
  // Runs with the mutex held, so the sink must not call either function here.
  if (sink()) sink()(ended);
}

}  // namespace fw::sharing
