#pragma once

#include <QString>
#include <QUrl>

#include <chrono>
#include <cstddef>
#include <optional>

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
  std::size_t maxBytes = 8 * 1024 * 1024;
  // Redirects followed, as a browser does; more is treated as a loop.
  long maxRedirects = 10;
};

// Why a read gave no text; for diagnostics and tests, never shown to the user.
enum class WebFetchFailure {
  None,
  InvalidAddress,  // not an http or https address
  Network,         // resolve, connect, TLS or transfer error, or a refused redirect
  Timeout,
  HttpStatus,  // final status >= 400
  TooLarge,
  NotUTF8,
};

// Reads the page behind `url` and decodes it as UTF-8, blocking the calling thread until the
// read ends or a limit of `limits` is hit. Only http and https are fetched, also for the
// targets of redirects. Certificates are verified. Any failure (see WebFetchFailure) gives no
// text; when `failure` is not null it receives the reason. A leading byte-order mark is
// dropped. Safe to call from any thread; each call uses its own connection.
std::optional<QString> readWebPageAsUTF8(const QUrl& url, const WebFetchLimits& limits = {},
                                         WebFetchFailure* failure = nullptr);

}  // namespace fw
