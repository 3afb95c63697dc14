#pragma once

#include "platform/ui/Desktop.h"

#include <QString>
#include <QTextBrowser>
#include <QUrl>
#include <QWidget>

#include <memory>

namespace fw {

class Info;

// The help window's text: the welcome text read from `welcomePath` when the field is made
// (by default "Welcome.html" of the application's resource folder). Links to other places are
// handed to `openURL`; links to a place in the same text scroll there. When the welcome text
// is missing or unreadable the field says so and the system log gets one line naming the file.
// Main thread only.
class HelpWindowTextFieild : public QTextBrowser {
  Q_OBJECT
 public:
  HelpWindowTextFieild(URLOpener openURL, const QString& welcomePath, QWidget* parent = nullptr);

  // Info::main()'s resource folder's "Welcome_<language>.html" for the first of the user's
  // languages that has one, else its "Welcome.html" (English); empty when there is no
  // resource folder.
  static QString defaultWelcomePath();

  bool hasWelcomeText() const { return loaded_; }

 private:
  void loadWelcomeText(const QString& path);
  void followLink(const QUrl& link);

  URLOpener openURL_;
  bool loaded_ = false;
};

// The help window. A top-level window with no parent, so that it keeps the application running
// when the main window closes, and so that closing it last quits the application. Closing it
// only hides it; the owner (the application delegate's helpWindowController) destroys it.
class HelpWindowController : public QWidget {
  Q_OBJECT
 public:
  // The welcome text of the resource folder; its links go to `openURL`.
  explicit HelpWindowController(URLOpener openURL);
  ~HelpWindowController() override;

  HelpWindowTextFieild* textField() const { return textField_; }

  // Shows the window, in front and active.
  void showWindow();

 private:
  HelpWindowTextFieild* textField_;  // child of this window
};

// The delegate's showHelp: makes a new help window whose links go to `openURL`, stores it in
// `helpWindowController` (which destroys the one stored before: every call makes a new window,
// an earlier one is not reused), then shows it in front. Returns the new window, owned by
// `helpWindowController`.
HelpWindowController& showHelp(std::unique_ptr<HelpWindowController>& helpWindowController,
                               const URLOpener& openURL);

// Opens the page of programs known to accept the camera, the "CompatibleCamerasURL" of `info`,
// with `openURL`. Without a usable (absolute, well-formed) address nothing happens.
void showCompatibleCameras(const Info& info, const URLOpener& openURL);

// The project's information page.
QUrl learnMoreURL();
// Opens learnMoreURL() with `openURL`.
void tessalyLearnMore(const URLOpener& openURL);

}  // namespace fw
