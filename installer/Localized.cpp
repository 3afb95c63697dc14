#include "installer/Localized.h"

#include "platform/foundation/Info.h"

#include <QCoreApplication>
#include <QLibraryInfo>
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

namespace {

// Installs the catalog `name`_<language>.qm of the user's languages from `dir`, if there is one.
bool installCatalogForLocale(QCoreApplication* app, const QString& name, const QString& dir) {
  // Owned by the application object, which keeps it installed for its whole life.
  auto* translator = new QTranslator(app);
  if (!translator->load(QLocale(), name, QStringLiteral("_"), dir)) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

}  // namespace

bool installTranslations(const QString& translationsDir) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || translationsDir.isEmpty()) return false;
  // The window's texts are English in the code; a language without a catalog keeps them.
  installCatalogForLocale(app, QStringLiteral("framewell-window"), translationsDir);
  // Qt's own texts (standard buttons, the text fields' context menus), when Debian's Qt
  // translations are installed.
  installCatalogForLocale(app, QStringLiteral("qtbase"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  // The alerts' string table: framewell_<language>.qm for the user's languages, else the
  // English framewell.qm (the locale form of load() does not fall back to the bare name).
  if (installCatalogForLocale(app, QStringLiteral("framewell"), translationsDir)) return true;
  auto* english = new QTranslator(app);
  if (!english->load(QStringLiteral("framewell"), translationsDir)) {
    delete english;
    return false;
  }
  QCoreApplication::installTranslator(english);
  return true;
}

bool installTranslations() {
  const QString dir = Info::main().resourcePath(QStringLiteral("translations"));
  return installTranslations(dir);
}

}  // namespace fw
