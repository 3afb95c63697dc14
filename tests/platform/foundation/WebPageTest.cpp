/*
 * Reads pages from a local HTTP server with readWebPageAsUTF8 and checks that a read ends either
 * in the whole decoded text or in an error that names its reason. A test sets up its routes first,
 * then reads under the limits from testLimits, and expectRead compares the outcome. Status,
 * encoding, redirects and size share one table. The time-out and the cancelled read stand apart
 * and also measure the time taken, to show what ended them.
 */
#include "platform/foundation/WebPage.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/TestSupport.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace fw {
namespace {

using namespace std::chrono_literals;
using test::LocalHttpServer;
using test::testLimits;

// Small enough to test both sides of the cap: a page of 4096 bytes is read, one of 4097 is
// refused.
constexpr std::size_t kMaxPageBytes = 4096;

struct PageCase {
  const char* name;
  std::string path;  // requested from the server
  // A value means that the read must succeed, even if the value is an empty string; nullopt means
  // that it must fail.
  std::optional<QString> text;
  // Must be set whenever text is not, because expectRead hands it to std::string::find, which
  // takes no null pointer.
  const char* failure;  // a piece of the error's text; none for a page read
};

// Checks a read against the text and the piece of the error expected.
void expectRead(const Expected<QString>& read, const std::optional<QString>& text, const char* failure) {
  if (text) {
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, *text);
    return;
  }
  ASSERT_FALSE(read.has_value()) << read->toStdString();
  EXPECT_NE(read.error().message.find(failure), std::string::npos) << read.error().message;
}

TEST(WebPage, ReadsOnlyWholeSuccessfulUTF8Pages) {
  test::IsolatedEnvironment env;
  LocalHttpServer server;
  server.route("/page", 200, "<a href=\"x\">caf\xC3\xA9 \xE2\x82\xAC</a>");
  server.route("/empty", 200, "");
  server.route("/bom", 200, "\xEF\xBB\xBFtext");
  server.route("/latin1", 200, "caf\xE9");
  // E2 82 begins the three-byte euro sign E2 82 AC, whose last byte is missing here.
  server.route("/cut", 200, "euro \xE2\x82");
  // C0 AF spells "/" in two bytes where one is enough, which UTF-8 forbids.
  server.route("/overlong", 200, "\xC0\xAF");
  // ED A0 80 would decode to U+D800, half of a surrogate pair and no character by itself.
  server.route("/surrogate", 200, "\xED\xA0\x80");
  // The body looks like a page worth reading, so the case shows that the status decides and not
  // the content.
  server.route("/gone", 404, "<a href=\"/kelvane/obs-mac-virtualcam/releases/download/v1/x-v1.pkg\">x</a>");
  server.route("/broken", 500, "oops");
  // Three hops lead to /page, with relative and absolute targets and three different status codes.
  server.redirect("/r1", "/r2", 301);
  server.redirect("/r2", server.url("/r3").toStdString(), 302);
  server.redirect("/r3", "/page", 307);
  server.redirect("/loop", "/loop");
  server.redirect("/to-file", "file:///etc/passwd");
  server.redirect("/to-gone", "/gone", 303);
  server.route("/at-cap", 200, std::string(4096, 'a'));
  server.route("/over-cap", 200, std::string(4097, 'a'));
  // With no length announced, the cap cannot be checked against a header; the read has to notice
  // it from the bytes that arrive.
  LocalHttpServer::Response unannounced;
  unannounced.body = std::string(100'000, 'b');
  unannounced.announceLength = false;
  server.route("/over-cap-unannounced", unannounced);
  // From /hop0 it takes 11 redirects to reach /hop11, from /hop1 it takes 10, the most that are
  // followed.
  for (int i = 0; i < 11; ++i) server.redirect("/hop" + std::to_string(i), "/hop" + std::to_string(i + 1));
  server.route("/hop11", 200, "far");

  const std::vector<PageCase> cases = {
      {"page", "/page", QStringLiteral("<a href=\"x\">caf\u00e9 \u20ac</a>"), nullptr},
      {"empty page is text", "/empty", QString(), nullptr},
      {"byte-order mark dropped", "/bom", QStringLiteral("text"), nullptr},
      {"latin-1 page", "/latin1", std::nullopt, "not valid UTF-8"},
      {"sequence cut at the end", "/cut", std::nullopt, "not valid UTF-8"},
      {"overlong encoding", "/overlong", std::nullopt, "not valid UTF-8"},
      {"encoded surrogate", "/surrogate", std::nullopt, "not valid UTF-8"},
      {"404 with links", "/gone", std::nullopt, "the server answered"},
      {"500", "/broken", std::nullopt, "the server answered"},
      {"no such route", "/nothing", std::nullopt, "the server answered"},
      {"three redirects", "/r1", QStringLiteral("<a href=\"x\">caf\u00e9 \u20ac</a>"), nullptr},
      {"redirect loop", "/loop", std::nullopt, "cannot read http://127.0.0.1:"},
      {"eleven redirects", "/hop0", std::nullopt, "cannot read http://127.0.0.1:"},
      {"ten redirects", "/hop1", QStringLiteral("far"), nullptr},
      {"redirect to a file", "/to-file", std::nullopt, "cannot read http://127.0.0.1:"},
      {"redirect to a 404", "/to-gone", std::nullopt, "the server answered"},
      {"exactly the cap", "/at-cap", QString(4096, QLatin1Char('a')), nullptr},
      {"one byte over the cap", "/over-cap", std::nullopt, "larger than 4096 bytes"},
      {"over the cap, length not announced", "/over-cap-unannounced", std::nullopt, "larger than 4096 bytes"},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.name);
    expectRead(readWebPageAsUTF8(QUrl(server.url(c.path)), testLimits(kMaxPageBytes)), c.text, c.failure);
  }
  // Only the ten-redirect chain got to the end; the eleven-redirect one stopped before it.
  EXPECT_EQ(server.hits("/hop11"), 1);
}

TEST(WebPage, SlowPageEndsAtTheTotalTimeout) {
  test::IsolatedEnvironment env;
  LocalHttpServer server;
  LocalHttpServer::Response slow;
  slow.body = "late";
  slow.delayBeforeBody = 20s;
  server.route("/slow", slow);
  WebFetchLimits limits = testLimits(kMaxPageBytes);
  // Shortens the total alone and leaves the other limits as testLimits gives them.
  limits.totalTimeout = 300ms;
  const auto start = std::chrono::steady_clock::now();
  expectRead(readWebPageAsUTF8(QUrl(server.url("/slow")), limits), std::nullopt, "timed out");
  // Far below the page's delay: the limit, not the server, ended the read.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(WebPage, AStopEndsAReadThatIsNeverAnswered) {
  test::IsolatedEnvironment env;
  LocalHttpServer server;
  server.route("/silent", LocalHttpServer::Response::silent());
  std::stop_source stop;
  // Stops once the request has reached the server, so that the read is surely under way.
  std::thread stopper([&] {
    test::waitUntil([&] { return server.hits("/silent") == 1; }, 20s);
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  // A failed ASSERT in expectRead returns only from there, so the join below is still reached; a
  // thread destroyed before its join would end the program.
  expectRead(readWebPageAsUTF8(QUrl(server.url("/silent")), testLimits(kMaxPageBytes), stop.get_token()),
             std::nullopt, "the read was cancelled");
  // The thread uses server and stop by reference, so it has to finish before they go out of scope.
  stopper.join();
  // Well before the total time-out of the limits (10 s).
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

TEST(WebPage, RefusesWhatIsNotAWebAddressAndUnreachableHosts) {
  test::IsolatedEnvironment env;
  // A port that was free a moment ago and has no listener now.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so bind picks a free one and getsockname tells which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(s);
  // sin_port is in network byte order; ntohs gives the number that the address needs.
  const QString closedPort = QStringLiteral("http://127.0.0.1:%1/").arg(ntohs(addr.sin_port));

  // Only the first case gets as far as a connection. The others are turned away by their scheme,
  // or for having none, and so give a different error.
  const std::vector<std::pair<QString, const char*>> cases = {
      {closedPort, "cannot read http://127.0.0.1:"},
      {QStringLiteral("file:///etc/passwd"), "is not an http or https address"},
      {QStringLiteral("ftp://127.0.0.1/x"), "is not an http or https address"},
      {QStringLiteral("/just/a/path"), "is not an http or https address"},
      {QString(), "is not an http or https address"},
  };
  for (const auto& [address, expected] : cases) {
    SCOPED_TRACE(address.toStdString());
    expectRead(readWebPageAsUTF8(QUrl(address), testLimits(kMaxPageBytes)), std::nullopt, expected);
  }
}

}  // namespace
}  // namespace fw
