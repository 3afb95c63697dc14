#include "installer/Localized.h"

#include "platform/foundation/Info.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

namespace fw {

QString localized(const QString& key) {
  const QByteArray id = key.toUtf8();
  return qtTrId(id.constData());
}

QString formatWithObject(const QString& format, const std::optional<QString>& argument) {
  static const QLatin1String placeholder("%1");
  const QString filler = argument.value_or(QString());
  QString out;
  out.reserve(format.size() + filler.size());
  qsizetype from = 0;
  for (qsizetype at = format.indexOf(placeholder); at >= 0; at = format.indexOf(placeholder, from)) {
    out += QStringView(format).mid(from, at - from);
    out += filler;
    from = at + placeholder.size();
  }
  out += QStringView(format).mid(from);
  return out;
}

bool installTranslations(const QString& translationsDir) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || translationsDir.isEmpty()) return false;
  // Owned by the application object, which keeps it installed for its whole life.
  auto* translator = new QTranslator(app);
  // framewell_<language>.qm for the user's languages, else the English framewell.qm (the
  // locale form of load() does not fall back to the bare name).
  if (!translator->load(QLocale(), QStringLiteral("framewell"), QStringLiteral("_"), translationsDir) &&
      !translator->load(QStringLiteral("framewell"), translationsDir)) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

bool installTranslations() {
  const QString dir = Info::main().resourcePath(QStringLiteral("translations"));
  return installTranslations(dir);
}

}  // namespace fw
