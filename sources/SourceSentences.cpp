/*
 * Fills the numbered placeholders of the sentence patterns and answers two questions about them:
 * which patterns exist, and which placeholders can take a sentence that is itself made from a
 * pattern. Both answers come from constant tables that have to be kept in step with the header by
 * hand.
 */
#include "sources/SourceSentences.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

namespace fw {

namespace {

// A pattern missing here trips the assert in fillSentence and is absent from what
// sourceSentencePatterns hands out.
constexpr std::array kPatterns{
    kGStreamerCannotStart,
    kGStreamerBasePluginsMissing,
    kFileHasNoVideo,
    kFileNeedsDecoder,
    kAndA,
    kFileNotReadable,
    kFileCannotPlay,
    kUnknownError,
    kCannotOpen,
    kIsAFolder,
    kNoPipeWireDaemon,
    kCannotMakePipeWireLoop,
    kCannotStartPipeWireLoop,
    kCannotMakePipeWireStream,
    kCannotConnectPipeWireStream,
    kPipeWireNodeWentAway,
    kPipeWireStreamFailed,
    kPipeWireStreamEnded,
    kPipeWireNoFormat,
    kPipeWireNoReadableFormat,
    kPictureDoesNotFit,
    kPicturesDropped,
    kPictureHasNoSize,
    kNoRoomForPicture,
    kPictureLacksPlane,
    kPictureRowsTooShort,
    kPictureLargerThanBuffer,
    kCannotConvertPicture,
    kScreenCastUnavailable,
    kScreenCastReplaced,
    kScreenCastNoBus,
    kScreenCastNoAnswer,
    kScreenCastRefusedCall,
    kScreenCastCancelled,
    kScreenCastRefused,
    kScreenCastNoSession,
    kScreenCastNothingShared,
    kScreenCastNoPipeWire,
    kScreenCastCannotKeepPipeWire,
    kScreenCastSessionEnded,
    kScreenCastStopped,
    kScreenCastCannotRead,
    kScreenName,
    kWindowName,
};

struct SentencePlaceholder {
  const char* pattern;
  int number;
};

// kFileNeedsDecoder's %2 can be a kAndA sentence, and kAndA's %1 another one, as three or more
// decoders nest; kFileCannotPlay's %2 can be kUnknownError.
constexpr std::array kSentencePlaceholders{
    SentencePlaceholder{kFileNeedsDecoder, 2}, SentencePlaceholder{kAndA, 1},
    SentencePlaceholder{kFileCannotPlay, 2},   SentencePlaceholder{kPipeWireStreamFailed, 1},
    SentencePlaceholder{kPicturesDropped, 1},  SentencePlaceholder{kScreenCastCannotRead, 1},
};

}  // namespace

std::span<const char* const> sourceSentencePatterns() { return kPatterns; }

bool placeholderIsSentence(const char* pattern, int number) {
  return std::any_of(kSentencePlaceholders.begin(), kSentencePlaceholders.end(),
                     [&](const SentencePlaceholder& p) {
                       return p.number == number && std::strcmp(p.pattern, pattern) == 0;
                     });
}

std::string fillSentence(const char* pattern, const std::vector<std::string>& args) {
  // A sentence made from anything but a listed pattern would reach the window untranslated.
  // (Compared by their text: each translation unit may hold its own copy of a literal.)
  assert(std::any_of(kPatterns.begin(), kPatterns.end(),
                     [pattern](const char* listed) { return std::strcmp(listed, pattern) == 0; }));
  std::string out;
  for (const char* p = pattern; *p != '\0'; ++p) {
    // One pass over the pattern, so inserted text is not scanned again: a file called "%2.mp4"
    // keeps its name. A number without an argument stays as written, and only one digit is read,
    // so %10 would be %1 followed by a 0.
    if (p[0] == '%' && p[1] >= '1' && p[1] <= '9' && static_cast<std::size_t>(p[1] - '1') < args.size()) {
      out += args[static_cast<std::size_t>(p[1] - '1')];
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace fw
