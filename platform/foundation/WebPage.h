#pragma once

#include "platform/foundation/Expected.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <cstddef>
#include <stop_token>

namespace fw {

// Bounds of one blocking page read. The defaults suit a release page read while the user
// waits in front of a modal prompt: long enough for a slow mobile link, short enough that a
// dead server does not hang the application for minutes.
struct WebFetchLimits {
  // Until the TCP (and TLS) connection is up.
  std::chrono::milliseconds connectTimeout{10'000};
  // The whole transfer, redirects included.
  std::chrono::milliseconds totalTimeout{30'000};
  // Body bytes as received after content decoding; a larger page is refused, not cut.
  std::size_t maxBytes = std::size_t{8} * 1024 * 1024;
  // Redirects followed, as a browser does; more is treated as a loop.
  long maxRedirects = 10;
};

// Reads the page behind `url` and decodes it as UTF-8, blocking the calling thread until the
// read ends, a limit of `limits` is hit or `stop` is requested (noticed within about a second).
// Only http and https are fetched, also for the targets of redirects. Certificates are
// verified. A leading byte-order mark is dropped. Fails, with a sentence naming the address and
// the reason, for an address that is not http or https, a network, TLS or transfer error, a
// time-out, a final status of 400 or more, a page over the size cap, a page that is not valid
// UTF-8, and a stop. Safe to call from any thread; each call uses its own connection.
Expected<QString> readWebPageAsUTF8(const QUrl& url, const WebFetchLimits& limits = {},
                                    std::stop_token stop = {});

}  // namespace fw
