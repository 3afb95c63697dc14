#pragma once

#include <QString>

#include <optional>

namespace fw {

// The text of `key` in the application's string table (Qt id-based translations, qtTrId);
// a key without an entry yields the key itself. Main thread once translations are installed.
QString localized(const QString& key);

// A format text from the string table with its one placeholder, "%1", filled. Every "%1" is
// replaced in a single pass, so an argument that itself contains "%1" stays as it is. A null
// argument fills the placeholder with nothing.
QString formatWithObject(const QString& format, const std::optional<QString>& argument);

// Loads the string table for the user's languages from the "translations" folder of the
// application's resources (beside Info.ini), falling back to the English table
// "framewell.qm"; with it the catalog of the window's texts ("framewell-window_<language>.qm",
// English without one) and Qt's own. Call once from main() after the QApplication exists.
// Returns whether a string table was loaded; without one, every key shows as itself.
bool installTranslations();
bool installTranslations(const QString& translationsDir);

}  // namespace fw
