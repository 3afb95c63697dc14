/*
 * Translates a finished English file sentence by handing it over together with the patterns such
 * sentences are made from.
 */
#include "app/camera/FileSentences.h"

#include "platform/foundation/SentenceTranslation.h"

#include <QCoreApplication>

#include <array>

namespace fw {

QString translatedFileSentence(const QString& english) {
  // A new sentence constant in the header has to be listed here too, or its texts stay English in
  // the window.
  static constexpr std::array kPatterns{kCannotMakeFolder, kCannotReadFile, kCannotWriteFile,
                                        kCannotRemoveFile};
  return translatedSentence(english, {.patterns = kPatterns,
                                      .translate =
                                          [](const char* pattern) {
                                            return QCoreApplication::translate("CameraFileSentence", pattern);
                                          },
                                      .nested = {}});
}

}  // namespace fw
