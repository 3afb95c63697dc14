#pragma once

// Camera Settings: the camera's size (a preset or a custom size within the camera's limits),
// its pictures per second, its outputs and its device label. It edits CameraSettings only; the
// caller writes them and restarts the camera. Main thread.

#include "app/camera/CameraConfigFile.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace fw {

class CameraSettingsDialog : public QDialog {
  Q_OBJECT
 public:
  explicit CameraSettingsDialog(const CameraSettings& current, QWidget* parent = nullptr);

  // The settings as the dialog shows them now.
  CameraSettings settings() const;
  // Whether a program reads the V4L2 device now: a new size then waits until it is free, and
  // the dialog says so.
  void setDeviceInUse(bool inUse);

  // Accepts only settings the camera takes; otherwise says why and stays open.
  void accept() override;

  QComboBox* sizeBox() const { return size_; }
  QSpinBox* widthBox() const { return width_; }
  QSpinBox* heightBox() const { return height_; }
  QComboBox* rateBox() const { return rate_; }
  QComboBox* outputBox() const { return output_; }
  QLineEdit* labelEdit() const { return label_; }
  QLabel* note() const { return note_; }

 private:
  void sizeChosen();
  void refreshNote();

  CameraSettings current_;
  bool deviceInUse_ = false;
  QComboBox* size_;
  QSpinBox* width_;
  QSpinBox* height_;
  QComboBox* rate_;
  QComboBox* output_;
  QLineEdit* label_;
  QLabel* note_;
};

}  // namespace fw
