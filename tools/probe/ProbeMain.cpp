// framewell-probe: a camera client of the frame server for the command line. Registers with
// the server, prints one line per frame, can save frames as raw UYVY files or PNG pictures, and
// registers again whenever the server goes away and another one takes its place.

#include "output/client/FrameProtocolClient.h"
#include "platform/foundation/CommandLine.h"
#include "platform/foundation/Info.h"
#include "platform/foundation/Posix.h"
#include "tools/probe/FrameFiles.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>

namespace {

struct Options {
  std::string service;
  QString saveDir;
  fw::probe::FrameFileFormat format = fw::probe::FrameFileFormat::Raw;
  unsigned long long count = 0;
};

// The options, or the status main() is to return now.
std::variant<Options, int> readOptions(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Registers with the Framewell frame server and prints one line per frame received."));
  const QCommandLineOption service(
      QStringLiteral("service"),
      QStringLiteral("Service to register with (default: the plug-in service name, now \"%1\").")
          .arg(fw::Info::main().pluginServiceName()),
      QStringLiteral("name"));
  const QCommandLineOption save(
      QStringLiteral("save"),
      QStringLiteral("Write each frame into <dir> as frame-NNNNNN-WxH.uyvy (the UYVY "
                     "bytes, rows back to back); existing files are never overwritten."),
      QStringLiteral("dir"));
  const QCommandLineOption png(QStringLiteral("png"),
                               QStringLiteral("With --save: write each frame as a PNG picture "
                                              "(frame-NNNNNN-WxH.png), converted back to RGB from BT.601 "
                                              "limited range, instead."));
  const QCommandLineOption count(QStringLiteral("count"), QStringLiteral("Exit after <n> frames."),
                                 QStringLiteral("n"));
  parser.addOptions({service, save, png, count});
  if (const std::optional<int> status =
          fw::answerCommandLine(parser, arguments, QStringLiteral(FRAMEWELL_VERSION)))
    return *status;

  Options options;
  options.service = parser.isSet(service) ? parser.value(service).toStdString()
                                          : fw::Info::main().pluginServiceName().toStdString();
  if (!fw::posix::isServiceName(options.service)) {
    return fw::refuseCommandLine(
        arguments, QStringLiteral("invalid service name \"%1\" (letters, digits, '.', '_' and '-')")
                       .arg(QString::fromStdString(options.service)));
  }
  if (parser.isSet(save)) {
    options.saveDir = parser.value(save);
    if (!QDir(options.saveDir).exists())
      return fw::refuseCommandLine(arguments,
                                   QStringLiteral("no folder \"%1\" to save into").arg(options.saveDir));
  }
  if (parser.isSet(png)) {
    if (!parser.isSet(save))
      return fw::refuseCommandLine(arguments, QStringLiteral("--png needs --save <dir>"));
    options.format = fw::probe::FrameFileFormat::PNG;
  }
  if (parser.isSet(count)) {
    bool ok = false;
    options.count = parser.value(count).toULongLong(&ok);
    if (!ok || options.count == 0 || parser.value(count).startsWith(QLatin1Char('+')))
      return fw::refuseCommandLine(arguments, QStringLiteral("--count needs a positive number"));
  }
  return options;
}

void say(const char* format, auto... values) {
  if constexpr (sizeof...(values) == 0) {
    std::fputs(format, stdout);
  } else {
    std::printf(format, values...);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // A core application finds the information table beside the executable; no display needed.
  QCoreApplication app(argc, argv);
  const std::variant<Options, int> read = readOptions(QCoreApplication::arguments());
  if (const int* status = std::get_if<int>(&read)) return *status;
  const Options& options = std::get<Options>(read);

  unsigned long long frames = 0;
  bool waitingShown = false;
  // A server that ends every registration without a frame would otherwise be asked again at
  // once, forever: the wait after such a connection doubles up to 2 s, and a frame resets it.
  constexpr std::chrono::milliseconds kFirstRetry{100};
  constexpr std::chrono::milliseconds kLongestRetry{2000};
  std::chrono::milliseconds retry = kFirstRetry;
  while (true) {
    fw::Expected<std::unique_ptr<fw::FrameProtocolClient>> opened =
        fw::FrameProtocolClient::open(options.service);
    if (!opened) {
      if (!waitingShown) {
        say("waiting for %s (%s)\n", options.service.c_str(), opened.error().message.c_str());
        waitingShown = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    waitingShown = false;
    const std::unique_ptr<fw::FrameProtocolClient>& client = *opened;
    say("registered with %s\n", options.service.c_str());
    bool connected = true;
    const unsigned long long framesBefore = frames;
    while (connected) {
      const auto event = client->next(std::chrono::seconds(1));
      switch (event.kind) {
        case fw::FrameProtocolClient::EventKind::Timeout:
          break;
        case fw::FrameProtocolClient::EventKind::Frame: {
          const fw::ReceivedFrame& f = *event.frame;
          ++frames;
          say("frame %llu: %g x %g, timestamp %" PRIu64 ", rate %" PRIu32 "/%" PRIu32 ", %zu bytes\n", frames,
              f.width, f.height, f.timestamp, f.fpsNumerator, f.fpsDenominator, f.pixels.size());
          if (!options.saveDir.isEmpty()) {
            const fw::Expected<QString> saved =
                fw::probe::saveFrame(options.saveDir, frames, f, options.format);
            if (!saved) {
              std::fprintf(stderr, "framewell-probe: cannot save %s\n", saved.error().message.c_str());
              return 1;
            }
          }
          if (options.count != 0 && frames >= options.count) return 0;
          break;
        }
        case fw::FrameProtocolClient::EventKind::Disconnect:
          // The server is stopping; it closes the connection when it goes. Registering before
          // that would only reach the old server again.
          say("server disconnected\n");
          break;
        case fw::FrameProtocolClient::EventKind::Closed:
          say("connection closed: %s\n", event.error.c_str());
          connected = false;
          break;
      }
    }
    if (frames != framesBefore) retry = kFirstRetry;
    std::this_thread::sleep_for(retry);
    if (frames == framesBefore) retry = std::min(retry * 2, kLongestRetry);
  }
}
