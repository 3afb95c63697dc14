/*
 * Builds the main window's menu bar and connects its entries to the functions the caller hands
 * over. installMainMenu() makes the entries through addEntry(), which decides from the function it
 * is given whether an entry can be used, and leaves the Mirror entry's state to wireMirror(). The
 * functions are copied into the connections, so the MainMenuActions may go once the menus are
 * installed. shareApplicationShortcuts() comes afterwards, with the returned MainMenu, for further
 * top-level windows.
 */
#include "app/menus/MainMenu.h"

#include "platform/foundation/Info.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>

namespace fw {

namespace {

// The menus' texts, in the "MainMenuText" context of the translations.
struct MainMenuText {
  Q_DECLARE_TR_FUNCTIONS(MainMenuText)
};

// Makes one entry, disabled when `run` is empty and otherwise calling it on triggered. The menu
// owns the action. A caller that passes an empty `run` on purpose, as for Mirror, has to enable
// and connect the entry itself.
QAction* addEntry(QMenu* menu, const QString& objectName, const QString& text,
                  const std::function<void()>& run, const QKeySequence& shortcut = {},
                  Qt::ShortcutContext context = Qt::WindowShortcut) {
  QAction* action = menu->addAction(text);
  action->setObjectName(objectName);
  action->setShortcut(shortcut);
  action->setShortcutContext(context);
  action->setEnabled(static_cast<bool>(run));
  // The connection holds its own copy of `run`, since the reference ends with this call.
  if (run) QObject::connect(action, &QAction::triggered, action, [run] { run(); });
  return action;
}

// Ties the entry to one of two models. With a checkbox, the box holds the state and mirrorChanged
// and isMirrored are not used here; without one, those two functions take its place. The entry
// arrives disabled from addEntry(), so each road sets whether it is enabled.
void wireMirror(QAction* mirror, QMenu* viewMenu, const MainMenuActions& actions) {
  mirror->setCheckable(true);
  if (QPointer<QCheckBox> box = actions.mirrorEnable) {
    mirror->setEnabled(true);
    mirror->setChecked(box->isChecked());
    // Follows changes made at the box itself. setChecked() does not emit triggered, so following
    // the box cannot click it again.
    QObject::connect(box, &QAbstractButton::toggled, mirror, [mirror](bool on) {
      const QSignalBlocker quiet(mirror);
      mirror->setChecked(on);
    });
    QObject::connect(box, &QObject::destroyed, mirror, [mirror] { mirror->setEnabled(false); });
    QObject::connect(mirror, &QAction::triggered, box, [box, mirror] {
      // The box decides; the entry follows what the box then shows.
      box->click();
      // A checkable action has already flipped itself when triggered runs. If the box ignores the
      // click, as a disabled box does, the entry would show on while the box stays off; copying
      // the box's state back undoes that.
      const QSignalBlocker quiet(mirror);
      mirror->setChecked(box->isChecked());
    });
    return;
  }
  mirror->setEnabled(static_cast<bool>(actions.mirrorChanged));
  if (actions.isMirrored) {
    const auto isMirrored = actions.isMirrored;
    mirror->setChecked(isMirrored());
    // Nothing reports a change made elsewhere on this road, so the state is read again each time
    // the View menu is about to open.
    QObject::connect(viewMenu, &QMenu::aboutToShow, mirror,
                     [mirror, isMirrored] { mirror->setChecked(isMirrored()); });
  }
  if (actions.mirrorChanged) {
    const auto changed = actions.mirrorChanged;
    QObject::connect(mirror, &QAction::triggered, mirror, [changed](bool on) { changed(on); });
  }
}

}  // namespace

// The order of the addMenu() and addEntry() calls is the order on screen. clear() first takes out
// what the window's menu bar already held.
MainMenu installMainMenu(QMainWindow* window, const MainMenuActions& actions) {
  MainMenu m;
  m.menuBar = window->menuBar();
  m.menuBar->clear();

  QMenu* file = m.menuBar->addMenu(MainMenuText::tr("&File"));
  m.installPlugin =
      addEntry(file, QStringLiteral("installPluginAction"), MainMenuText::tr("Install Camera Plug-in\u2026"),
               actions.downloadOBSVirtualCamera);
  file->addSeparator();
  m.closeWindow = addEntry(
      file, QStringLiteral("closeWindowAction"), MainMenuText::tr("&Close Window"),
      [] {
        // The window is looked up when the entry is chosen, so with the help window in front it is
        // that one that closes. No active window means nothing happens.
        if (QWidget* active = QApplication::activeWindow()) active->close();
      },
      QKeySequence::Close, Qt::ApplicationShortcut);
  // addEntry() disables an entry without a function; the fallback keeps Quit usable when the
  // caller gives none.
  const std::function<void()> quit = actions.quit ? actions.quit : [] { QCoreApplication::quit(); };
  m.quit = addEntry(file, QStringLiteral("quitAction"), MainMenuText::tr("&Quit"), quit, QKeySequence::Quit,
                    Qt::ApplicationShortcut);
  m.quit->setMenuRole(QAction::QuitRole);

  QMenu* view = m.menuBar->addMenu(MainMenuText::tr("&View"));
  m.mirror = addEntry(view, QStringLiteral("mirrorAction"), MainMenuText::tr("&Mirror"), {},
                      QKeySequence(Qt::CTRL | Qt::Key_M));
  m.mirror->setStatusTip(MainMenuText::tr("Mirror Image at Output"));
  m.mirror->setToolTip(MainMenuText::tr("Mirror Image at Output"));
  // Mirror was made without a function and is still disabled here; this call gives it its state
  // and connections.
  wireMirror(m.mirror, view, actions);

  QMenu* windowMenu = m.menuBar->addMenu(MainMenuText::tr("&Window"));
  m.zoom = addEntry(windowMenu, QStringLiteral("zoomAction"), MainMenuText::tr("&Zoom"), actions.zoom);

  QMenu* help = m.menuBar->addMenu(MainMenuText::tr("&Help"));
  m.showHelp = addEntry(help, QStringLiteral("showHelpAction"), MainMenuText::tr("Framewell &Help"),
                        actions.showHelp, QKeySequence::HelpContents, Qt::ApplicationShortcut);
  m.compatibleCameras = addEntry(help, QStringLiteral("compatibleCamerasAction"),
                                 MainMenuText::tr("&Compatible Cameras"), actions.showCompatibleCameras);
  m.learnMore = addEntry(help, QStringLiteral("learnMoreAction"), MainMenuText::tr("&Learn More"),
                         actions.tessalyLearnMore);
  help->addSeparator();
  // The entry may be chosen after the window has gone; the guarded pointer is null then, and the
  // box opens without a parent.
  QPointer<QMainWindow> parent = window;
  m.about = addEntry(help, QStringLiteral("aboutAction"), MainMenuText::tr("&About Framewell"), [parent] {
    const QString version = Info::main().bundleVersion();
    QMessageBox::about(
        parent, MainMenuText::tr("About Framewell"),
        MainMenuText::tr("<h3>Framewell %1</h3><p>Turns a video source published by another program into "
                         "a webcam.</p>")
            .arg(version.toHtmlEscaped()));
  });
  m.about->setMenuRole(QAction::AboutRole);
  return m;
}

// Call it after installMainMenu(). addAction() does not take ownership, and entries that are null
// are skipped, so a default MainMenu adds nothing.
void shareApplicationShortcuts(const MainMenu& menu, QWidget* window) {
  // Qt looks for a shortcut's action among the widgets it was added to that are visible; the
  // menu bar goes out of sight with the main window, so the window must hold the entries too.
  for (QAction* action : {menu.showHelp, menu.closeWindow, menu.quit})
    if (action != nullptr) window->addAction(action);
}

}  // namespace fw
