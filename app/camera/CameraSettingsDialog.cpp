/*
 * Lets the user edit one CameraSettings value and keeps a note below the fields that says why it
 * would be refused or when a new size takes effect. The constructor fills the widgets from the
 * given settings, and settings() reads them back at any time. Changes to the size or the label
 * lead to refreshNote(), as does setDeviceInUse(). accept() closes the dialog only for settings
 * that pass cameraSettingsProblem(); writing the file and restarting the camera are left to
 * whoever handles the accepted signal.
 */
#include "app/camera/CameraSettingsDialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace fw {

namespace {

QString trSettings(const char* text) { return QCoreApplication::translate("CameraSettings", text); }

constexpr QSize kPresets[] = {{640, 480}, {1280, 720}, {1920, 1080}};
constexpr int kRates[] = {15, 24, 25, 30, 60};
// The constructor pairs these with their captions by index, so both have to change together.
const char* const kOutputs[] = {"auto", "v4l2", "pipewire", "v4l2,pipewire"};

}  // namespace

CameraSettingsDialog::CameraSettingsDialog(const CameraSettings& current, QWidget* parent)
    : QDialog(parent),
      current_(current),
      size_(new QComboBox(this)),
      width_(new QSpinBox(this)),
      height_(new QSpinBox(this)),
      rate_(new QComboBox(this)),
      output_(new QComboBox(this)),
      label_(new QLineEdit(this)),
      note_(new QLabel(this)) {
  setObjectName(QStringLiteral("cameraSettingsDialog"));
  setWindowTitle(trSettings("Camera Settings"));

  for (const QSize& preset : kPresets)
    size_->addItem(QStringLiteral("%1 x %2").arg(preset.width()).arg(preset.height()), preset);
  // The invalid QSize marks the custom entry for sizeChosen(). It must stay last, since the choice
  // of the first index below falls back to the last item.
  size_->addItem(trSettings("Custom"), QSize());
  width_->setRange(kCameraMinSide, kCameraMaxSide);
  width_->setSingleStep(2);
  height_->setRange(kCameraMinSide, kCameraMaxSide);
  width_->setValue(current.width);
  height_->setValue(current.height);
  // 1280 x 720 is found at index 1; 800 x 600 gives -1 and so selects "Custom".
  const int preset = size_->findData(QSize(current.width, current.height));
  size_->setCurrentIndex(preset >= 0 ? preset : size_->count() - 1);

  for (const int rate : kRates) rate_->addItem(QString::number(rate), rate);
  // A rate from the file that is not on the list, such as 50, is added so that Apply keeps it.
  if (rate_->findData(current.rate) < 0) rate_->addItem(QString::number(current.rate), current.rate);
  rate_->setCurrentIndex(rate_->findData(current.rate));

  output_->addItem(trSettings("Automatic"), QString::fromLatin1(kOutputs[0]));
  output_->addItem(trSettings("V4L2 device"), QString::fromLatin1(kOutputs[1]));
  output_->addItem(trSettings("PipeWire camera"), QString::fromLatin1(kOutputs[2]));
  output_->addItem(trSettings("V4L2 device and PipeWire camera"), QString::fromLatin1(kOutputs[3]));
  // A choice made in the file by hand stays on offer, so that Apply does not change it unasked.
  if (output_->findData(current.output) < 0)
    output_->addItem(trSettings("As in camera.conf (%1)").arg(current.output), current.output);
  output_->setCurrentIndex(std::max(0, output_->findData(current.output)));
  output_->setToolTip(trSettings(
      "Automatic: the V4L2 device when one with the label exists, otherwise the PipeWire camera."));

  label_->setText(current.label);
  // This counts characters while the real limit is in bytes, so a label with accented letters can
  // still be too long; cameraSettingsProblem() catches that.
  label_->setMaxLength(kCameraMaxLabelBytes);
  label_->setToolTip(trSettings("The name programs list the camera by."));

  note_->setWordWrap(true);
  note_->setObjectName(QStringLiteral("cameraSettingsNote"));
  note_->setTextFormat(Qt::PlainText);

  auto* sizeRow = new QHBoxLayout;
  sizeRow->addWidget(size_);
  sizeRow->addWidget(width_);
  sizeRow->addWidget(new QLabel(QStringLiteral("x"), this));
  sizeRow->addWidget(height_);
  auto* form = new QFormLayout;
  form->addRow(trSettings("Size:"), sizeRow);
  form->addRow(trSettings("Pictures per second:"), rate_);
  form->addRow(trSettings("Outputs:"), output_);
  form->addRow(trSettings("Device label:"), label_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(trSettings("Apply"));
  connect(buttons, &QDialogButtonBox::accepted, this, &CameraSettingsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(note_);
  layout->addWidget(buttons);

  // Connected after the fields have their first values, so filling them sets off none of these
  // slots. The direct call at the end then brings the enabled state and the note into line.
  connect(size_, &QComboBox::currentIndexChanged, this, &CameraSettingsDialog::sizeChosen);
  for (QSpinBox* side : {width_, height_})
    connect(side, &QSpinBox::valueChanged, this, &CameraSettingsDialog::refreshNote);
  connect(label_, &QLineEdit::textChanged, this, &CameraSettingsDialog::refreshNote);
  sizeChosen();
}

CameraSettings CameraSettingsDialog::settings() const {
  // Starting from current_ means that a setting without a widget here would keep its value.
  CameraSettings s = current_;
  s.width = width_->value();
  s.height = height_->value();
  s.rate = rate_->currentData().toInt();
  s.output = output_->currentData().toString();
  s.label = label_->text();
  return s;
}

void CameraSettingsDialog::setDeviceInUse(bool inUse) {
  deviceInUse_ = inUse;
  refreshNote();
}

void CameraSettingsDialog::sizeChosen() {
  const QSize preset = size_->currentData().toSize();
  // With a preset the two boxes only display its size; they can be edited for "Custom", which
  // starts from the numbers already in them.
  const bool custom = !preset.isValid();
  width_->setEnabled(custom);
  height_->setEnabled(custom);
  if (!custom) {
    width_->setValue(preset.width());
    height_->setValue(preset.height());
  }
  // Needed although the boxes report their changes: the width changes before the height, and
  // choosing "Custom" changes neither.
  refreshNote();
}

void CameraSettingsDialog::refreshNote() {
  const CameraSettings s = settings();
  QString text;
  // A refusal takes precedence over the hint about a busy device, because such settings cannot be
  // applied anyway.
  if (const std::optional<QString> problem = cameraSettingsProblem(s))
    text = *problem;
  else if (deviceInUse_ && (s.width != current_.width || s.height != current_.height))
    text = trSettings(
        "A program is reading the camera device, which keeps its size while it is read: "
        "the new size applies once no program reads it.");
  // Unchanged text ends here, so typing does not resize the dialog at each key.
  if (text == note_->text()) return;
  note_->setText(text);
  // The note may take more lines than the dialog has room for.
  if (isVisible()) resize(width(), std::max(height(), sizeHint().height()));
}

void CameraSettingsDialog::accept() {
  // Returning without calling the base class keeps the dialog open, with the reason in the note.
  if (const std::optional<QString> problem = cameraSettingsProblem(settings())) {
    note_->setText(*problem);
    return;
  }
  QDialog::accept();
}

}  // namespace fw
