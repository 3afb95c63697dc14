#pragma once

// The frame-sharing layer as the application sees it: a directory of published servers, a
// frame client per chosen server, and the frame images it hands out. docs/frame-sharing.md
// specifies what travels between publishers and clients.

#include "platform/sharing/ServerDescription.h"
#include "platform/sharing/SyphonClient.h"
#include "platform/sharing/SyphonImage.h"
#include "platform/sharing/SyphonServerDirectory.h"
