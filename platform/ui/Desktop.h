#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace fw {

// Something that opens addresses for the user. The application's pieces take one at
// construction; openURL below is the desktop's.
using URLOpener = std::function<void(const QUrl& url)>;

// Opens an address with the user's default handler: a web page in the browser, a local file in
// the program registered for its type. An invalid address is ignored; the result is not
// reported. Main thread.
void openURL(const QUrl& url);

// The user's Downloads folder, or nothing when the desktop names none.
std::optional<QString> downloadsDirectory();

}  // namespace fw
