/*
 * Lists directories under sysfs, the modules folder and /proc, and filters the entries by name,
 * file contents or owner. What cannot be read is skipped or comes back empty, so a caller cannot
 * tell a failed read from an absent entry. The functions share no mutable state; readLine() serves
 * both the device attributes and the process state.
 */
#include "platform/camera/CameraSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace fw {

namespace {

QString readLine(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  // sysfs attributes are one short line; a larger file is not one of them.
  return QString::fromUtf8(file.read(4096)).trimmed();
}

// XDG_RUNTIME_DIR as process `pid` started with it; empty when unset or unreadable.
QByteArray runtimeFolderOf(qint64 pid) {
  QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray prefix = "XDG_RUNTIME_DIR=";
  // Entries are separated by NUL bytes and the first match wins. Only the first 1 MiB is searched,
  // so a variable beyond it counts as unset.
  for (const QByteArray& entry : file.read(1 << 20).split('\0'))
    if (entry.startsWith(prefix)) return entry.mid(prefix.size());
  return {};
}

}  // namespace

std::vector<VideoDevice> videoDevices(const QString& classFolder) {
  static const QRegularExpression name(QStringLiteral("^video(\\d+)$"));
  // The number is kept beside each device so that the sort is numeric: video2 comes before
  // video10, which sorting by name would reverse.
  std::vector<std::pair<int, VideoDevice>> found;
  for (const QString& entry : QDir(classFolder).entryList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot)) {
    const QRegularExpressionMatch match = name.match(entry);
    if (!match.hasMatch()) continue;
    const QString folder = QDir(classFolder).filePath(entry);
    VideoDevice device;
    device.path = QStringLiteral("/dev/") + entry;
    device.label = readLine(folder + QStringLiteral("/name"));
    device.format = readLine(folder + QStringLiteral("/format"));
    found.emplace_back(match.captured(1).toInt(), std::move(device));
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<VideoDevice> devices;
  devices.reserve(found.size());
  for (auto& [number, device] : found) devices.push_back(std::move(device));
  return devices;
}

// The pattern wants a colon right after the file name, as in "updates/v4l2loopback.ko.zst:", so a
// module that merely appears as another's dependency does not count.
ModuleInstallation moduleInstallation(const QString& module, const QString& release,
                                      const QString& modulesFolder) {
  // modules.dep names every module depmod knows, DKMS's builds included, one per line.
  const QRegularExpression listed(
      QStringLiteral("(^|/)%1\\.ko(\\.[a-z]+)?:").arg(QRegularExpression::escape(module)),
      QRegularExpression::MultilineOption);
  ModuleInstallation result;
  for (const QString& kernel : QDir(modulesFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile dep(QDir(modulesFolder).filePath(kernel + QStringLiteral("/modules.dep")));
    if (!dep.open(QIODevice::ReadOnly)) continue;
    if (!listed.match(QString::fromUtf8(dep.readAll())).hasMatch()) continue;
    if (kernel == release)
      result.forRunningKernel = true;
    else
      result.forOtherKernel = true;
  }
  // Both flags may be set by now; the other kernels matter only when the running one lacks the
  // module.
  if (result.forRunningKernel) result.forOtherKernel = false;
  return result;
}

// Empty on failure, which matches no kernel folder in moduleInstallation().
QString kernelRelease() {
  utsname name{};
  if (uname(&name) != 0) return {};
  return QString::fromUtf8(name.release);
}

bool canReadAndWrite(const QString& path) {
  return access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0;
}

std::vector<qint64> runningProgramsNamed(const QString& programName) {
  std::vector<qint64> pids;
  const uid_t me = getuid();
  const qint64 self = getpid();
  // Unset reads as empty here and in runtimeFolderOf(), so two processes without the variable
  // compare as equal.
  const QByteArray ourRuntime = qgetenv("XDG_RUNTIME_DIR");
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const qint64 pid = entry.toLongLong(&number);
    // Entries of /proc that are not numbers are not processes.
    if (!number || pid == self) continue;
    struct stat info {};
    const QByteArray folder = QFile::encodeName(QStringLiteral("/proc/") + entry);
    // A process may end between the listing and this call; stat() then fails and the entry is
    // skipped.
    if (stat(folder.constData(), &info) != 0 || info.st_uid != me) continue;
    // The program file's name, not the command line, which a program may rewrite.
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/") + entry + QStringLiteral("/exe"));
    if (exe.isEmpty()) continue;
    QString base = QFileInfo(exe).fileName();
    // The kernel adds this suffix when the program file was removed or replaced while running:
    // "camera (deleted)" still counts as "camera".
    base.remove(QStringLiteral(" (deleted)"));
    if (base != programName) continue;
    // A zombie still names its program; it runs no more.
    const QString stat = readLine(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
    // The name in parentheses may itself contain ")" or spaces, so the last ")" is the one that
    // ends it. In "42 (my) app) Z 1" that is index 11, and the state letter stands at index 13.
    const qsizetype end = stat.lastIndexOf(QLatin1Char(')'));
    if (end >= 0 && end + 2 < stat.size() &&
        (stat[end + 2] == QLatin1Char('Z') || stat[end + 2] == QLatin1Char('X')))
      continue;
    if (runtimeFolderOf(pid) != ourRuntime) continue;
    pids.push_back(pid);
  }
  return pids;
}

}  // namespace fw
