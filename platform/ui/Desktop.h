#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace fw {

// Opens an address with the user's default handler: a web page in the browser, a local file in
// the program registered for its type. The result is not reported. Main thread.
void openURL(const QUrl& url);

// The user's Downloads folder, or nothing when the desktop names none.
std::optional<QString> downloadsDirectory();

// Tests see what would be opened instead of starting a browser; an empty function restores
// the desktop's handler.
void setOpenURLHandlerForTesting(std::function<void(const QUrl&)> handler);

}  // namespace fw
