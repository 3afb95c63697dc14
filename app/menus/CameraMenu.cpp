/*
 * Builds the camera menu and places it in a menu bar, with its entries driven by the callbacks in
 * the caller's CameraMenuActions. Choosing an entry runs its callback, and opening the menu reads
 * the check marks back from the getters. The callbacks are copied into the signal connections, so
 * whatever they capture must stay alive as long as the menu can be used. An entry without a
 * callback is still added, but disabled.
 */
#include "app/menus/CameraMenu.h"

#include <QCoreApplication>
#include <QMenu>

namespace fw {

namespace {

// The text itself is the lookup key and comes back unchanged when no translation is found.
QString trMenu(const char* text) { return QCoreApplication::translate("CameraMenu", text); }

QAction* addToggle(QMenu* menu, const QString& objectName, const QString& text,
                   const std::function<void(bool)>& set, const std::function<bool()>& get) {
  QAction* action = menu->addAction(text);
  action->setObjectName(objectName);
  action->setCheckable(true);
  action->setEnabled(static_cast<bool>(set));
  if (get) action->setChecked(get());
  // Uses triggered rather than toggled: setChecked() does not emit triggered, so refreshing the
  // mark from get never calls set.
  if (set) QObject::connect(action, &QAction::triggered, action, [set](bool on) { set(on); });
  // A state changed elsewhere, or a change that set did not carry out, shows correctly the next
  // time the menu opens.
  if (get) QObject::connect(menu, &QMenu::aboutToShow, action, [action, get] { action->setChecked(get()); });
  return action;
}

QAction* addEntry(QMenu* menu, const QString& objectName, const QString& text,
                  const std::function<void()>& run) {
  QAction* action = menu->addAction(text);
  action->setObjectName(objectName);
  action->setEnabled(static_cast<bool>(run));
  if (run) QObject::connect(action, &QAction::triggered, action, [run] { run(); });
  return action;
}

}  // namespace

CameraMenu installCameraMenu(QMenuBar* menuBar, QAction* before, const CameraMenuActions& actions) {
  CameraMenu m;
  m.menu = new QMenu(trMenu("&Camera"), menuBar);
  m.menu->setObjectName(QStringLiteral("cameraMenu"));
  if (before != nullptr)
    menuBar->insertMenu(before, m.menu);
  else
    menuBar->addMenu(m.menu);
  m.cameraOn = addToggle(m.menu, QStringLiteral("cameraOnAction"), trMenu("Camera &On"), actions.setCameraOn,
                         actions.isCameraOn);
  m.settings = addEntry(m.menu, QStringLiteral("cameraSettingsAction"), trMenu("&Settings\u2026"),
                        actions.showSettings);
  m.setUpDevice = addEntry(m.menu, QStringLiteral("cameraSetUpAction"), trMenu("Set &Up Camera Device\u2026"),
                           actions.setUpDevice);
  m.menu->addSeparator();
  m.keepCameraOn = addToggle(m.menu, QStringLiteral("keepCameraOnAction"),
                             trMenu("&Keep the Camera On When the Window Is Closed"), actions.setKeepCameraOn,
                             actions.keepsCameraOn);
  m.startAtLogin = addToggle(m.menu, QStringLiteral("startAtLoginAction"), trMenu("Start at &Login"),
                             actions.setStartAtLogin, actions.startsAtLogin);
  return m;
}

}  // namespace fw
