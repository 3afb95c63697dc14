#pragma once

// "Set Up Camera Device…": says what will happen, then loads v4l2loopback through pkexec and
// the set-up program (one password prompt), with the user's consent also for every boot.
// Before and after, it says what is wrong with the device, if anything, and how to fix it.
// Main thread.

#include "app/camera/DeviceDiagnosis.h"

#include <QDialog>
#include <QProcess>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;

namespace fw {

class DeviceSetupDialog : public QDialog {
  Q_OBJECT
 public:
  // `helper`: the set-up program's path; `state`: the device's state now (called again after
  // the set-up).
  DeviceSetupDialog(QString label, QString helper, std::function<DeviceState()> state,
                    QWidget* parent = nullptr);
  ~DeviceSetupDialog() override;

  QLabel* diagnosis() const { return diagnosis_; }
  QCheckBox* persist() const { return persist_; }
  QPushButton* setUpButton() const { return setUp_; }
  // Whether the last set-up made a usable device.
  bool succeeded() const { return succeeded_; }

 signals:
  // The set-up program ended (whether it worked or not) and the dialog shows the outcome.
  void setUpFinished();

 private:
  void run();
  void finished(int exitCode, QProcess::ExitStatus status);
  void showState(std::optional<DeviceProblem> loadProblem = std::nullopt, const QString& detail = {});

  QString label_;
  QString helper_;
  std::function<DeviceState()> state_;
  std::unique_ptr<QProcess> process_;
  QLabel* intro_;
  QLabel* diagnosis_;
  QCheckBox* persist_;
  QPushButton* setUp_;
  bool succeeded_ = false;
};

}  // namespace fw
