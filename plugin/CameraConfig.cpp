/*
 * Builds one CameraConfig from its defaults, an INI file and the command line. File values and
 * options both go through apply(), the file first, so a later option overwrites what the file set.
 * The small parsers report failure to apply(), which adds where the value came from, and fail()
 * turns that into an exit result. Help and version return before the file is touched, so a broken
 * file cannot hide them.
 */
#include "plugin/CameraConfig.h"

#include "platform/foundation/Expected.h"
#include "platform/foundation/Posix.h"
#include "platform/foundation/Preferences.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>

namespace fw {

namespace {

// Settings accepted in the file. "size" is absent: apply() takes it, but in the file it only earns
// a warning, as width and height are set separately there. apply() returns success without a
// change for a key it has no branch for, so a new file setting needs an entry here and a branch
// there.
const QStringList kKnownKeys = {"output", "service", "device", "label", "width", "height", "rate", "format"};

// Keeps the order of first mention and drops repeats: "raw, V4L2,raw" gives Raw, V4L2. Empty parts
// are skipped before trimming, so "v4l2,,raw" passes while "v4l2, ,raw" fails on the blank name.
Expected<std::vector<OutputKind>> parseOutputs(const QString& text) {
  std::vector<OutputKind> result;
  for (const QString& part : text.split(',', Qt::SkipEmptyParts)) {
    const QString name = part.trimmed().toLower();
    OutputKind kind;
    if (name == "v4l2")
      kind = OutputKind::V4L2;
    else if (name == "pipewire")
      kind = OutputKind::PipeWire;
    else if (name == "raw")
      kind = OutputKind::Raw;
    else if (name == "auto")
      kind = OutputKind::Auto;
    else {
      return Error{QString("unknown output \"%1\" (use auto, v4l2, pipewire or raw)")
                       .arg(part.trimmed())
                       .toStdString()};
    }
    // Dropping repeats here also lets "auto,auto" through the check below, since it leaves a
    // single Auto.
    if (std::find(result.begin(), result.end(), kind) == result.end()) result.push_back(kind);
  }
  // Reached for an empty text or one of commas alone, where the loop had nothing to look at.
  if (result.empty()) return Error{"no output named (use auto, v4l2, pipewire or raw)"};
  // Automatic picks between V4L2 and PipeWire itself; beside either it would feed a camera
  // twice.
  if (result.size() > 1 && std::find(result.begin(), result.end(), OutputKind::Auto) != result.end())
    return Error{"auto chooses the output itself: name it alone, or name the outputs instead"};
  return result;
}

// Both bounds are inclusive. The whole text must be a decimal number: " 640 " passes, "640px" and
// a value too big for int do not. On failure *value is left as it was, so callers may pass a
// config field directly.
bool parseNumber(const QString& text, int low, int high, int* value) {
  bool ok = false;
  const int n = text.trimmed().toInt(&ok, 10);
  if (!ok || n < low || n > high) return false;
  *value = n;
  return true;
}

// Accepts "1280x720", "1280X720" and "1280 x 720", since the text is lowercased and each side
// trimmed. Both sides are parsed into locals first, so a bad height does not leave a new width
// behind.
bool parseSize(const QString& text, int* width, int* height) {
  const QStringList parts = text.trimmed().toLower().split('x');
  int w = 0, h = 0;
  if (parts.size() != 2 || !parseNumber(parts[0], 2, 8192, &w) || !parseNumber(parts[1], 2, 8192, &h))
    return false;
  *width = w;
  *height = h;
  return true;
}

// Applies one setting, from the file or the command line; `where` names it in messages.
Status apply(CameraConfig& config, const QString& key, const QString& value, const QString& where) {
  // Giving both strings to one arg() call replaces them in a single pass, so a "%1" or "%2" inside
  // the user's text is not expanded.
  auto bad = [&](const QString& what) -> Status {
    return Error{QString("%1: %2").arg(where, what).toStdString()};
  };
  if (key == "output") {
    Expected<std::vector<OutputKind>> outputs = parseOutputs(value);
    if (!outputs) return bad(QString::fromStdString(outputs.error().message));
    config.outputs = std::move(*outputs);
  } else if (key == "service") {
    const QString name = value.trimmed();
    // A service name becomes a socket file name: keep it to one harmless path component.
    if (!posix::isServiceName(name.toStdString()))
      return bad(QString("\"%1\" is not a service name (1 to 100 letters, digits, '.', '_' and '-', not "
                         "starting with '.')")
                     .arg(name));
    config.serviceName = name.toStdString();
  } else if (key == "device") {
    // An empty value is accepted: "--device=" undoes a path from the file and goes back to finding
    // the device by label.
    config.device = value.trimmed().toStdString();
  } else if (key == "label") {
    const QString label = value.trimmed();
    // Counts UTF-8 bytes, not characters: 15 times "é" is 30 bytes and passes, 16 times is 32 and
    // fails.
    if (label.isEmpty() || label.toUtf8().size() > 31) return bad("the label must have 1 to 31 bytes");
    config.label = label.toStdString();
  } else if (key == "width") {
    // An odd width passes here; evenness is judged once all settings are in.
    if (!parseNumber(value, 2, 8192, &config.width))
      return bad(QString("width \"%1\" is not 2 to 8192").arg(value));
  } else if (key == "height") {
    if (!parseNumber(value, 2, 8192, &config.height))
      return bad(QString("height \"%1\" is not 2 to 8192").arg(value));
  } else if (key == "size") {
    if (!parseSize(value, &config.width, &config.height))
      return bad(QString("size \"%1\" is not WIDTHxHEIGHT with sides of 2 to 8192").arg(value));
  } else if (key == "rate") {
    if (!parseNumber(value, 1, 240, &config.rate))
      return bad(QString("rate \"%1\" is not 1 to 240").arg(value));
  } else if (key == "format") {
    const QString f = value.trimmed().toLower();
    if (f == "yuyv" || f == "yuy2" || f == "yuyv422")
      config.rawFormat = kPixelFormat_422YpCbCr8_yuvs;
    else if (f == "uyvy" || f == "2vuy" || f == "uyvy422")
      config.rawFormat = kPixelFormat_422YpCbCr8;
    else
      return bad(QString("format \"%1\" is not yuyv or uyvy").arg(value));
  }
  return {};
}

// Leaves config empty, which tells the caller to exit with code 2 after printing the message.
ConfigResult fail(const QString& message) {
  ConfigResult result;
  result.exitCode = 2;
  result.message = message.toStdString();
  return result;
}

}  // namespace

QString defaultCameraConfigFile() {
  // The same folder as the application's preferences.
  return QDir(configurationFolder()).filePath("camera.conf");
}

ConfigResult parseCameraConfig(const QStringList& arguments, const QString& defaultConfigFile,
                               const std::string& version) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Framewell camera: receives the frames Framewell serves and shows them as a camera\n"
      "(a v4l2loopback device, a PipeWire camera node, or raw pictures on standard output).");
  // Supplies the values quoted in the help text, so that it follows the struct's initialisers.
  const CameraConfig defaults;
  const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
  const QCommandLineOption versionOption({"v", "version"}, "Show the version and exit.");
  const QCommandLineOption output({"o", "output"},
                                  "Where pictures go (default: auto): auto (the V4L2 device when one "
                                  "with the label exists, else the PipeWire node), v4l2, pipewire, raw, "
                                  "or several of the last three comma-separated.",
                                  "outputs");
  const QCommandLineOption service("service",
                                   "Frame service name to register with (default: Framewell's, from its "
                                   "information table).",
                                   "name");
  const QCommandLineOption device(
      {"d", "device"}, "V4L2 output device, e.g. /dev/video10 (default: the device with the label).", "path");
  const QCommandLineOption label(
      "label",
      QString("V4L2 card label to look for; PipeWire node description (default: %1).")
          .arg(QString::fromStdString(defaults.label)),
      "text");
  const QCommandLineOption size({"s", "size"},
                                QString("Output size, fixed for the life of the camera (default: %1x%2).")
                                    .arg(defaults.width)
                                    .arg(defaults.height),
                                "WxH");
  const QCommandLineOption rate({"r", "rate"},
                                QString("Pictures per second (default: %1).").arg(defaults.rate), "n");
  const QCommandLineOption format({"f", "format"}, "Raw output pixels: yuyv or uyvy (default: yuyv).",
                                  "pixels");
  const QCommandLineOption config(
      {"c", "config"},
      QString("Configuration file to read instead of the default (%1).").arg(defaultConfigFile), "file");
  parser.addOptions({help, versionOption, output, service, device, label, size, rate, format, config});

  // parse() only reports errors, whereas process() would print and end the program itself. Help
  // and version are therefore handled by hand below. An unknown option fails here even beside
  // --help.
  if (!parser.parse(arguments)) return fail(parser.errorText() + " (see --help)");
  if (parser.isSet(help)) {
    // Qt names the program as it was started ("./framewell-camera"); the help names it.
    QString text = parser.helpText();
    text.replace(QRegularExpression("^Usage: [^ \n]*"), "Usage: framewell-camera");
    ConfigResult result;
    result.message = text.toStdString() +
                     "\nThe configuration file takes the same settings in its [Camera] group:\noutput, "
                     "service, device, label, width, height, rate, format. Options win over it.\n";
    return result;
  }
  if (parser.isSet(versionOption)) {
    ConfigResult result;
    result.message = "framewell-camera " + version + "\n";
    return result;
  }
  if (!parser.positionalArguments().isEmpty())
    return fail(QString("unexpected argument \"%1\" (see --help)").arg(parser.positionalArguments().first()));

  // Gathers the warnings. fail() makes a result of its own, so they reach the caller only together
  // with a config.
  ConfigResult result;
  CameraConfig camera;

  const bool named = parser.isSet(config);
  const QString file = named ? parser.value(config) : defaultConfigFile;
  // A missing default file is skipped, but a missing named one goes on to the check below and
  // fails there. An empty file name means no file is read.
  if (!file.isEmpty() && (named || QFileInfo::exists(file))) {
    // Checked first because QSettings takes a missing file for an empty one and would report no
    // error.
    if (!QFileInfo(file).isFile() || !QFileInfo(file).isReadable())
      return fail(QString("cannot read the configuration file %1").arg(file));
    QSettings settings(file, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
      return fail(QString("%1: not a valid configuration file").arg(file));
    for (const QString& key : settings.allKeys()) {
      // "Camera/width" becomes "width" (the prefix has 7 characters). A key outside the group
      // becomes an empty name, which is not in the list, so it is warned about as well.
      const QString name = key.startsWith("Camera/") ? key.mid(7) : QString();
      if (!kKnownKeys.contains(name)) {
        result.warnings.push_back(
            QString("%1: ignoring unknown setting \"%2\"").arg(file, key).toStdString());
        continue;
      }
      // A value with a comma comes back as a list from QSettings; join it again.
      const QVariant value = settings.value(key);
      const QString text =
          value.typeId() == QMetaType::QStringList ? value.toStringList().join(',') : value.toString();
      if (Status applied = apply(camera, name, text, file + " [Camera] " + name); !applied)
        return fail(QString::fromStdString(applied.error().message));
    }
  }

  // Pairs each option with its key in apply(). Help, version and config are left out, having been
  // dealt with above.
  const std::pair<const QCommandLineOption*, const char*> options[] = {
      {&output, "output"}, {&service, "service"}, {&device, "device"}, {&label, "label"},
      {&size, "size"},     {&rate, "rate"},       {&format, "format"}};
  for (const auto& [option, key] : options) {
    if (!parser.isSet(*option)) continue;
    // When an option is repeated, value() returns the last one: "--rate 30 --rate 60" gives 60.
    // Messages use the long name even if the short one was typed.
    if (Status applied = apply(camera, key, parser.value(*option), QString("--") + key); !applied)
      return fail(QString::fromStdString(applied.error().message));
  }
  // Waits until both sources are applied, so a file's width of 641 does no harm when --size
  // 1280x720 replaces it. Height may be odd.
  if (camera.width % 2 != 0) return fail(QString("width %1 must be even (4:2:2 pictures)").arg(camera.width));

  result.config = std::move(camera);
  return result;
}

}  // namespace fw
