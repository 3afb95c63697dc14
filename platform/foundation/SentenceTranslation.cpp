#include "platform/foundation/SentenceTranslation.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>

namespace fw {

namespace {

// Deep enough for a sentence that holds a sentence that holds a list of a handful of parts.
constexpr int kMaxDepth = 8;

QString translated(const QString& english, const SentencePatterns& patterns, int depth) {
  static const QRegularExpression placeholder(QStringLiteral("%([1-9])"));
  if (depth > kMaxDepth) return english;
  for (const char* source : patterns.patterns) {
    // The pattern as an expression whose groups are its placeholders.
    const QString text = QString::fromUtf8(source);
    QString expression;
    QList<int> order;
    qsizetype at = 0;
    for (const QRegularExpressionMatch& m : placeholder.globalMatch(text)) {
      expression +=
          QRegularExpression::escape(text.mid(at, m.capturedStart() - at)) + QStringLiteral("(.+?)");
      order << m.captured(1).toInt();
      at = m.capturedEnd();
    }
    expression += QRegularExpression::escape(text.mid(at));
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(expression),
                                     QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = pattern.match(english);
    if (!m.hasMatch()) continue;

    QStringList parts(10);
    for (qsizetype i = 0; i < order.size(); ++i) {
      const QString part = m.captured(static_cast<int>(i) + 1);
      const bool nested = patterns.nested && patterns.nested(source, order[i]);
      parts[order[i]] = nested ? translated(part, patterns, depth + 1) : part;
    }
    // All placeholders at once: a part that holds "%2" stays as it is.
    const QString translation = patterns.translate ? patterns.translate(source) : text;
    QString out;
    for (qsizetype i = 0; i < translation.size(); ++i) {
      if (translation[i] == u'%' && i + 1 < translation.size() && translation[i + 1] >= u'1' &&
          translation[i + 1] <= u'9') {
        out += parts[translation[i + 1].unicode() - u'0'];
        ++i;
      } else {
        out += translation[i];
      }
    }
    return out;
  }
  return english;
}

}  // namespace

QString translatedSentence(const QString& english, const SentencePatterns& patterns) {
  return translated(english, patterns, 0);
}

}  // namespace fw
