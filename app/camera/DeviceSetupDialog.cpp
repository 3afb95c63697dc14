/*
 * Shows the diagnosis of the camera device and, on request, runs the set-up program through
 * pkexec. The constructor and finished() both go through showState(), which asks state_ afresh and
 * decides the text and whether the controls work. A click calls run(), which starts process_ and
 * returns at once; finished() later turns the exit status into a problem and a detail for
 * showState(). A non-null process_ means a set-up is under way, and the controls stay disabled
 * until it is released.
 */
#include "app/camera/DeviceSetupDialog.h"

#include "platform/foundation/SystemLog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace fw {

namespace {

QString trSetup(const char* text) { return QCoreApplication::translate("CameraDeviceSetup", text); }

// pkexec's own statuses: the person dismissed the prompt, or may not run the action.
constexpr int kPkexecDismissed = 126;
// Also used in this file for a process that did not start or that crashed.
constexpr int kPkexecNotAuthorized = 127;
// The set-up program's statuses (tools/camera-setup).
constexpr int kModprobeFailed = 3;
// Does not count as a failed load: finished() still looks for the device and adds a note about the
// file.
constexpr int kFileTaken = 4;
constexpr int kLoadedAlready = 6;

}  // namespace

DeviceSetupDialog::DeviceSetupDialog(QString label, QString helper, std::function<DeviceState()> state,
                                     QWidget* parent)
    : QDialog(parent),
      label_(std::move(label)),
      helper_(std::move(helper)),
      state_(std::move(state)),
      intro_(new QLabel(this)),
      diagnosis_(new QLabel(this)),
      persist_(new QCheckBox(this)),
      setUp_(new QPushButton(trSetup("Set Up"), this)) {
  setObjectName(QStringLiteral("cameraSetupDialog"));
  setWindowTitle(trSetup("Set Up Camera Device"));
  intro_->setWordWrap(true);
  intro_->setTextFormat(Qt::PlainText);
  // One arg() call with both values fills the markers in a single pass, so a label that itself
  // contains %2 stays as typed.
  intro_->setText(
      trSetup("Framewell loads the v4l2loopback kernel module with the options %1, so that programs "
              "list a camera \"%2\". This needs your password once.")
          .arg(loopbackOptions(label_), label_));
  diagnosis_->setObjectName(QStringLiteral("cameraSetupDiagnosis"));
  diagnosis_->setWordWrap(true);
  diagnosis_->setTextFormat(Qt::PlainText);
  diagnosis_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  persist_->setText(
      trSetup("Load it at every start (writes /etc/modules-load.d/framewell.conf and "
              "/etc/modprobe.d/framewell.conf)"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // The box's accepted signal is left unconnected, so a click on this button leaves the dialog
  // open to show the outcome.
  buttons->addButton(setUp_, QDialogButtonBox::AcceptRole);
  connect(setUp_, &QPushButton::clicked, this, &DeviceSetupDialog::run);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro_);
  layout->addWidget(diagnosis_);
  layout->addWidget(persist_);
  layout->addWidget(buttons);
  setMinimumWidth(520);
  showState();
}

DeviceSetupDialog::~DeviceSetupDialog() {
  if (process_) {
    // Cut first, because waitForFinished() can emit the finished signal and would run the slot in
    // a dialog that is being destroyed.
    disconnect(process_.get(), nullptr, this, nullptr);
    // Closed while pkexec still asks for the password: the question is void now.
    process_->terminate();
    // Waits five seconds at most; the QProcess destructor kills what still runs after that.
    process_->waitForFinished(5000);
  }
}

void DeviceSetupDialog::showState(std::optional<DeviceProblem> loadProblem, const QString& detail) {
  const DeviceState state = state_();
  const DeviceProblem now = diagnoseDevice(state);
  const std::optional<VideoDevice> device = labelledDevice(state.devices, label_);
  const QString path = device ? device->path : QString();
  // A usable device outranks whatever the load reported: the load problem is shown only while this
  // is false.
  succeeded_ = now == DeviceProblem::None;
  QString text;
  if (loadProblem && *loadProblem != DeviceProblem::None && !succeeded_)
    text = deviceProblemText(*loadProblem, path, detail);
  else
    text = deviceProblemText(now, path, detail);
  // The set-up program takes a plainer label than the camera does (it becomes a module option).
  static const QRegularExpression moduleLabel(
      QStringLiteral("^[A-Za-z0-9._+()-]([A-Za-z0-9 ._+()-]{0,29}[A-Za-z0-9._+()-])?$"));
  // One character, up to 29 more and a last one make 1 to 31, with no space at either end: "Front
  // Cam" fits, "Caméra" does not.
  const bool labelFits = moduleLabel.match(label_).hasMatch();
  if (!device && !labelFits)
    text = trSetup(
               "The label \"%1\" cannot be given to the v4l2loopback module: choose one of letters A-Z, "
               "digits, spaces and . _ + ( ) - in Camera Settings, then set up the device.")
               .arg(label_);
  diagnosis_->setText(text);
  // Loading helps only while no labelled device exists.
  const bool canLoad = !device && labelFits;
  // process_ has to be empty by now for the controls to come back, so finished() lets go of it
  // before it calls showState().
  setUp_->setEnabled(canLoad && !process_);
  persist_->setEnabled(canLoad && !process_);
}

void DeviceSetupDialog::run() {
  const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
  if (pkexec.isEmpty()) {
    diagnosis_->setText(
        trSetup("pkexec is missing: install polkit (sudo apt install pkexec), or load the module "
                "yourself with sudo modprobe v4l2loopback %1.")
            .arg(loopbackOptions(label_)));
    return;
  }
  // The label travels as an argument of its own with no shell between, so its spaces need no
  // quotes.
  QStringList arguments = {helper_, QStringLiteral("load"), QStringLiteral("--label"), label_};
  if (persist_->isChecked()) arguments << QStringLiteral("--persist");
  process_ = std::make_unique<QProcess>();
  process_->setProgram(pkexec);
  process_->setArguments(arguments);
  process_->setStandardInputFile(QProcess::nullDevice());
  connect(process_.get(), &QProcess::finished, this, &DeviceSetupDialog::finished);
  // QProcess emits no finished signal when the program cannot start, so this path calls finished()
  // itself; without it the dialog would go on waiting.
  connect(process_.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) finished(kPkexecNotAuthorized, QProcess::CrashExit);
  });
  setUp_->setEnabled(false);
  persist_->setEnabled(false);
  diagnosis_->setText(trSetup("Waiting for the password prompt…"));
  systemLog(
      QStringLiteral("Framewell: setting up the camera device with %1 %2").arg(pkexec, arguments.join(' ')));
  process_->start();
}

void DeviceSetupDialog::finished(int exitCode, QProcess::ExitStatus status) {
  if (!process_) return;
  const QString errors = QString::fromUtf8(process_->readAllStandardError()).trimmed();
  // This runs inside a signal of the process, so deleting it here would pull it away from under
  // its own code; deleteLater() leaves that to the event loop, and the released pointer marks the
  // set-up as over.
  process_.release()->deleteLater();
  // The exit code means nothing after a crash, so a fixed one takes its place.
  if (status != QProcess::NormalExit) exitCode = kPkexecNotAuthorized;
  systemLog(QStringLiteral("Framewell: the camera device set-up ended with status %1%2")
                .arg(exitCode)
                .arg(errors.isEmpty() ? QString() : QStringLiteral(": ") + errors));
  std::optional<DeviceProblem> problem;
  QString detail;
  if (exitCode == kModprobeFailed) {
    // The status is 3 here, so diagnoseLoad() cannot answer None and the loader's words alone
    // decide.
    problem = diagnoseLoad(exitCode, errors);
    detail = errors.section(QLatin1Char('\n'), 0, 0);
  } else if (exitCode == kLoadedAlready) {
    problem = DeviceProblem::LoadFailed;
    detail = trSetup(
        "the module is loaded already, with other devices; unload it with sudo modprobe -r "
        "v4l2loopback and set up again");
  } else if (exitCode == kPkexecDismissed || exitCode == kPkexecNotAuthorized) {
    problem = DeviceProblem::LoadFailed;
    detail = trSetup("the password was not given, or you may not set up devices");
  } else if (exitCode != 0 && exitCode != kFileTaken) {
    problem = DeviceProblem::LoadFailed;
    detail = errors.section(QLatin1Char('\n'), 0, 0);
  }
  // Reached without a problem only for status 0 or 4. The state is read anew, as neither status
  // proves that the labelled device exists.
  if (!problem && !labelledDevice(state_().devices, label_)) {
    problem = DeviceProblem::LoadFailed;
    detail = trSetup("the module loaded, but no device labelled \"%1\" appeared").arg(label_);
  }
  showState(problem, detail);
  // Has to follow showState(), which replaces the whole text.
  if (exitCode == kFileTaken)
    diagnosis_->setText(diagnosis_->text() + QLatin1Char(' ') +
                        trSetup("A file of that name in /etc exists already with other contents and was left "
                                "as it is, so the device may not be loaded at the next start."));
  emit setUpFinished();
}

}  // namespace fw
