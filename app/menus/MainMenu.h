#pragma once

#include <QAction>
#include <QCheckBox>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>

#include <functional>

namespace fw {

// What the main window's menus do; the application delegate fills it in. An empty function
// leaves its entry disabled, except for quit, which falls back to QCoreApplication::quit().
struct MainMenuActions {
  std::function<void()> showHelp;                  // Help > Framewell Help (F1)
  std::function<void()> showCompatibleCameras;     // Help > Compatible Cameras
  std::function<void()> tessalyLearnMore;          // Help > Learn More
  std::function<void()> downloadOBSVirtualCamera;  // File > Install Camera Plug-in…
  std::function<void()> zoom;                      // Window > Zoom
  std::function<void()> quit;                      // File > Quit (Ctrl+Q)

  // View > Mirror (Ctrl+M). With the toolbar's checkbox given, the entry works that box: it shows
  // the box's state and choosing it clicks the box, so the box's own connections run (the
  // delegate's mirrorChanged). Without one, mirrorChanged gets the new state and isMirrored
  // gives the state shown whenever the menu opens. The box must outlive the menu bar or be
  // destroyed before it; a destroyed box disables the entry.
  QCheckBox* mirrorEnable = nullptr;
  std::function<void(bool)> mirrorChanged;
  std::function<bool()> isMirrored;
};

// The entries of the menu bar, owned by it.
struct MainMenu {
  QMenuBar* menuBar = nullptr;
  QAction* installPlugin = nullptr;
  QAction* closeWindow = nullptr;
  QAction* quit = nullptr;
  QAction* mirror = nullptr;
  QAction* zoom = nullptr;
  QAction* showHelp = nullptr;
  QAction* compatibleCameras = nullptr;
  QAction* learnMore = nullptr;
  QAction* about = nullptr;
};

// Gives `window` its menu bar: File (Install Camera Plug-in…, Close Window, Quit), View (Mirror),
// Window (Zoom) and Help (Framewell Help, Compatible Cameras, Learn More, About Framewell).
// Help (F1), Close Window (Ctrl+W) and Quit (Ctrl+Q) answer their shortcuts in the main window
// and in every window given to shareApplicationShortcuts(); the others in the main window.
// Main thread only.
MainMenu installMainMenu(QMainWindow* window, const MainMenuActions& actions);

// Makes Help, Close Window and Quit of `menu` answer their shortcuts in `window` (another
// top-level window, such as the help window), also once the main window is closed. The entries
// stay owned by the menu bar; `window` only refers to them while both exist.
void shareApplicationShortcuts(const MainMenu& menu, QWidget* window);

}  // namespace fw
