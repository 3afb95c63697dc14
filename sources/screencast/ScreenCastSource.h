#pragma once

// The screen or a window, shared through the desktop's ScreenCast portal, as a source.

#include "sources/VideoSource.h"
#include "sources/screencast/ScreenCastPortal.h"

#include <QString>

#include <functional>
#include <memory>

namespace fw {

struct ScreenCastSettings {
  ScreenCastRequest request;
  // Called once the desktop shares something: its name ("Screen", "Window") and the restore
  // token to keep for the next start (empty when the portal gives none). Caller's thread.
  std::function<void(const QString& name, const QString& restoreToken)> shared;
};

// start() asks the portal (the desktop may show its dialog) and returns at once; the frames
// follow once the user has chosen, the reasons for none go to the problem handler (on the
// caller's thread): no portal, cancelled, refused, or the desktop ending the sharing later.
// stop() ends the portal's session, so the desktop stops sharing. Main thread only, as the
// portal is.
std::unique_ptr<VideoSource> makeScreenCastSource(ScreenCastSettings settings, SourceHandlers handlers);

}  // namespace fw
