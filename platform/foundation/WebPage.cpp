#include "platform/foundation/WebPage.h"

#include <QStringDecoder>

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

namespace fw {

namespace {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct Body {
  std::string bytes;
  std::size_t cap = 0;
  bool overflowed = false;
};

size_t appendBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t n = size * count;
  if (n > body->cap - body->bytes.size()) {
    body->overflowed = true;
    return 0;  // makes curl abort with CURLE_WRITE_ERROR
  }
  body->bytes.append(data, n);
  return n;
}

// Called by curl about once a second even while nothing arrives; non-zero aborts the transfer.
int checkStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

void ensureCurlInitialised() {
  // curl_global_init is not thread-safe on every build of libcurl; do it once, up front.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Error readError(const QByteArray& address, const std::string& why) {
  return Error{"cannot read " + address.toStdString() + ": " + why};
}

}  // namespace

Expected<QString> readWebPageAsUTF8(const QUrl& url, const WebFetchLimits& limits, std::stop_token stop) {
  const QString scheme = url.scheme().toLower();
  const QByteArray address = url.toEncoded();
  if (!url.isValid() || url.host().isEmpty() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
    return Error{"\"" + address.toStdString() + "\" is not an http or https address"};

  ensureCurlInitialised();
  CurlEasy curl(curl_easy_init());
  if (!curl) return readError(address, "libcurl cannot start a transfer");

  Body body;
  body.cap = limits.maxBytes;
  char errorText[CURL_ERROR_SIZE] = {};

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, address.constData());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, limits.maxRedirects);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.totalTimeout.count()));
  // Refuses early when the server announces a larger body; the write callback enforces the
  // cap for bodies of unknown length and after decompression.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // every encoding this libcurl decodes
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Framewell");
  // No signals: timeouts must not use SIGALRM in a multi-threaded process.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, checkStop);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  const CURLcode result = curl_easy_perform(h);
  if (result == CURLE_ABORTED_BY_CALLBACK) return readError(address, "the read was cancelled");
  if (body.overflowed || result == CURLE_FILESIZE_EXCEEDED)
    return readError(address, "the page is larger than " + std::to_string(limits.maxBytes) + " bytes");
  if (result == CURLE_OPERATION_TIMEDOUT)
    return readError(address, errorText[0] != '\0' ? errorText : "timed out");
  if (result != CURLE_OK)
    return readError(address, errorText[0] != '\0' ? errorText : curl_easy_strerror(result));

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) return readError(address, "the server answered " + std::to_string(status));
  // A redirect chain that ends on a 3xx without a usable target, or a reply without a status.
  if (status < 200 || status >= 300)
    return readError(address, "the server answered " + std::to_string(status) + " and no page");

  // Stateless: a sequence cut off at the end of the body is an error too, not pending state.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
  QString text = decoder.decode(QByteArrayView(body.bytes.data(), qsizetype(body.bytes.size())));
  if (decoder.hasError()) return readError(address, "the page is not valid UTF-8");
  return text;
}

}  // namespace fw
