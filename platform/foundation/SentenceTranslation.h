#pragma once

// Sentences made in English from patterns (English with %1, %2… for the names and reasons put
// in) that are texts of a catalog too, shown in the user's language: the pattern a sentence was
// made from is found again and its translation filled with the same parts. The maker of the
// sentence keeps it in English, for the log.

#include <QString>

#include <functional>
#include <span>

namespace fw {

struct SentencePatterns {
  std::span<const char* const> patterns;
  // A pattern's translation: QCoreApplication::translate with the patterns' context.
  std::function<QString(const char* pattern)> translate;
  // Whether placeholder %`number` of a pattern stands for another sentence of these patterns
  // (translated in turn) rather than for a name, which stays as it is. None when empty.
  std::function<bool(const char* pattern, int number)> nested;
};

// `english` in the user's language; any text made from none of the patterns comes back as it is.
// When a sentence fits several ways, the parts are kept short, so that a reason holding a colon
// stays in the reason.
QString translatedSentence(const QString& english, const SentencePatterns& patterns);

}  // namespace fw
