#pragma once

// The sentences the sources say to the user (a VideoSource's problems and start errors, the names
// the portal gives the shared screen): English, with %1, %2… standing for the names and reasons
// put in. Every pattern is a text of the window's catalogs too, in the context "SourceSentence":
// the window finds the pattern a sentence was made from and shows it in the user's language; the
// log keeps the English. A source makes its sentences with fillSentence() from these patterns
// only, so that none escapes the catalogs.

#include <QtGlobal>

#include <span>
#include <string>
#include <vector>

namespace fw {

// A video file.
inline constexpr const char* kGStreamerCannotStart =
    QT_TRANSLATE_NOOP("SourceSentence", "GStreamer cannot start");
inline constexpr const char* kGStreamerBasePluginsMissing = QT_TRANSLATE_NOOP(
    "SourceSentence", "GStreamer's base plug-ins are missing: install gstreamer1.0-plugins-base");
inline constexpr const char* kFileHasNoVideo = QT_TRANSLATE_NOOP("SourceSentence", "“%1” has no video in it");
// %2: GStreamer's description of each missing decoder, joined by kAndA.
inline constexpr const char* kFileNeedsDecoder = QT_TRANSLATE_NOOP(
    "SourceSentence",
    "“%1” needs a %2 that GStreamer lacks: install the plug-in with it (on Debian: gstreamer1.0-libav, "
    "gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad or gstreamer1.0-plugins-ugly)");
inline constexpr const char* kAndA = QT_TRANSLATE_NOOP("SourceSentence", "%1 and a %2");
inline constexpr const char* kFileNotReadable =
    QT_TRANSLATE_NOOP("SourceSentence", "“%1” is not a video file GStreamer can read");
inline constexpr const char* kFileCannotPlay = QT_TRANSLATE_NOOP("SourceSentence", "cannot play “%1”: %2");
inline constexpr const char* kUnknownError = QT_TRANSLATE_NOOP("SourceSentence", "unknown error");
// posix::canReadFile's sentences, which a video file's start gives.
inline constexpr const char* kCannotOpen = QT_TRANSLATE_NOOP("SourceSentence", "cannot open %1: %2");
inline constexpr const char* kIsAFolder = QT_TRANSLATE_NOOP("SourceSentence", "%1 is a folder");

// A PipeWire stream.
inline constexpr const char* kNoPipeWireDaemon =
    QT_TRANSLATE_NOOP("SourceSentence", "no PipeWire daemon to connect to: %1");
inline constexpr const char* kCannotMakePipeWireLoop =
    QT_TRANSLATE_NOOP("SourceSentence", "cannot make a PipeWire loop");
inline constexpr const char* kCannotStartPipeWireLoop =
    QT_TRANSLATE_NOOP("SourceSentence", "cannot start the PipeWire loop");
inline constexpr const char* kCannotMakePipeWireStream =
    QT_TRANSLATE_NOOP("SourceSentence", "cannot make a PipeWire stream");
inline constexpr const char* kCannotConnectPipeWireStream =
    QT_TRANSLATE_NOOP("SourceSentence", "cannot connect a PipeWire stream: %1");
inline constexpr const char* kPipeWireNodeWentAway =
    QT_TRANSLATE_NOOP("SourceSentence", "the stream's PipeWire node went away");
inline constexpr const char* kPipeWireStreamFailed =
    QT_TRANSLATE_NOOP("SourceSentence", "the PipeWire stream failed: %1");
inline constexpr const char* kPipeWireStreamEnded =
    QT_TRANSLATE_NOOP("SourceSentence", "the PipeWire stream ended");
inline constexpr const char* kPipeWireNoFormat =
    QT_TRANSLATE_NOOP("SourceSentence", "the PipeWire stream offers no picture format Framewell reads");
inline constexpr const char* kPipeWireNoReadableFormat = QT_TRANSLATE_NOOP(
    "SourceSentence",
    "the stream offers no picture format Framewell reads (it reads BGRx, BGRA, RGBx, RGBA, YUY2, UYVY, "
    "NV12 and I420)");
inline constexpr const char* kPictureDoesNotFit =
    QT_TRANSLATE_NOOP("SourceSentence", "a picture of the PipeWire stream does not fit its buffer");
inline constexpr const char* kPicturesDropped =
    QT_TRANSLATE_NOOP("SourceSentence", "%1; such pictures are dropped");
// A producer's picture that cannot be converted; %1 is the name of its pixel format.
inline constexpr const char* kPictureHasNoSize =
    QT_TRANSLATE_NOOP("SourceSentence", "the picture has no size");
inline constexpr const char* kNoRoomForPicture =
    QT_TRANSLATE_NOOP("SourceSentence", "no room for the converted picture");
inline constexpr const char* kPictureLacksPlane =
    QT_TRANSLATE_NOOP("SourceSentence", "a %1 picture lacks a plane");
inline constexpr const char* kPictureRowsTooShort =
    QT_TRANSLATE_NOOP("SourceSentence", "the rows of a %1 picture are shorter than its width");
inline constexpr const char* kPictureLargerThanBuffer =
    QT_TRANSLATE_NOOP("SourceSentence", "a %1 picture of %2 x %3 is larger than its buffer");
inline constexpr const char* kCannotConvertPicture =
    QT_TRANSLATE_NOOP("SourceSentence", "cannot convert a %1 picture");

// The screen or a window through the desktop's portal.
inline constexpr const char* kScreenCastUnavailable = QT_TRANSLATE_NOOP(
    "SourceSentence",
    "The desktop offers no screen sharing: install xdg-desktop-portal and your desktop's portal "
    "(xdg-desktop-portal-gnome, -kde or -wlr).");
inline constexpr const char* kScreenCastReplaced =
    QT_TRANSLATE_NOOP("SourceSentence", "Another screen-sharing request replaced this one.");
inline constexpr const char* kScreenCastNoBus =
    QT_TRANSLATE_NOOP("SourceSentence", "Screen sharing needs a D-Bus session bus, and there is none.");
inline constexpr const char* kScreenCastNoAnswer =
    QT_TRANSLATE_NOOP("SourceSentence", "The screen-sharing portal does not answer: %1.");
// %1: the portal's method (CreateSession, SelectSources, Start); %2: its reason.
inline constexpr const char* kScreenCastRefusedCall =
    QT_TRANSLATE_NOOP("SourceSentence", "The screen-sharing portal refused %1: %2.");
inline constexpr const char* kScreenCastCancelled =
    QT_TRANSLATE_NOOP("SourceSentence", "Screen sharing was cancelled.");
inline constexpr const char* kScreenCastRefused =
    QT_TRANSLATE_NOOP("SourceSentence", "The desktop refused to share the screen or a window.");
inline constexpr const char* kScreenCastNoSession =
    QT_TRANSLATE_NOOP("SourceSentence", "The screen-sharing portal made no session.");
inline constexpr const char* kScreenCastNothingShared =
    QT_TRANSLATE_NOOP("SourceSentence", "The desktop shared nothing.");
inline constexpr const char* kScreenCastNoPipeWire =
    QT_TRANSLATE_NOOP("SourceSentence", "The screen-sharing portal gave no PipeWire connection: %1.");
inline constexpr const char* kScreenCastCannotKeepPipeWire =
    QT_TRANSLATE_NOOP("SourceSentence", "cannot keep the portal's PipeWire connection: %1");
inline constexpr const char* kScreenCastSessionEnded =
    QT_TRANSLATE_NOOP("SourceSentence", "The desktop ended the screen-sharing session.");
inline constexpr const char* kScreenCastStopped =
    QT_TRANSLATE_NOOP("SourceSentence", "The desktop stopped sharing the screen.");
inline constexpr const char* kScreenCastCannotRead =
    QT_TRANSLATE_NOOP("SourceSentence", "cannot read the shared screen: %1");
// The names of what the portal shared.
inline constexpr const char* kScreenName = QT_TRANSLATE_NOOP("SourceSentence", "Screen");
inline constexpr const char* kWindowName = QT_TRANSLATE_NOOP("SourceSentence", "Window");

// Every pattern above, for the window to match against.
std::span<const char* const> sourceSentencePatterns();

// Whether placeholder %`number` of `pattern` stands for another of these sentences (a reason
// made by a source too) rather than for a name or a reason from elsewhere, which stays as it is.
bool placeholderIsSentence(const char* pattern, int number);

// `pattern` (one of the above) with %1, %2… replaced by `args` in order.
std::string fillSentence(const char* pattern, const std::vector<std::string>& args = {});

}  // namespace fw
