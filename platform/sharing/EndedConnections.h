#pragma once

// Connections of frame clients that ended without the client's stop(): the publisher closed
// it, broke the protocol or stopped reading. The server directory hears of each and no longer
// lists that publisher, until the server is published again. Part of the sharing layer's
// inside.

#include "platform/sharing/SourceEntry.h"

#include <QString>

#include <functional>

namespace fw::sharing {

// The connection to server `id`, whose socket was the file of version `socket`: a new
// publisher of the id binds a socket of another version.
struct EndedConnection {
  QString id;
  FileVersion socket;
};

using EndedConnectionSink = std::function<void(const EndedConnection&)>;

// Where reports go: the process's server directory sets it once it exists. Thread-safe; a
// report while none is set is dropped (nobody lists the server then).
void setEndedConnectionSink(EndedConnectionSink sink);
void reportEndedConnection(const EndedConnection& ended);

}  // namespace fw::sharing
