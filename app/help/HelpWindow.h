#pragma once

#include <QString>
#include <QTextBrowser>
#include <QUrl>
#include <QWidget>

#include <memory>

namespace fw {

class Info;

// The help window's text: the welcome text "Welcome.html" from the application's resource folder
// (fw::Info::main().resourceDir()), read when the field is made. Links open in the user's
// browser (fw::openURL); links to a place in the same text scroll there. When the welcome text
// is missing or unreadable the field says so and the system log gets one line naming the file.
// Main thread only.
class HelpWindowTextFieild : public QTextBrowser {
  Q_OBJECT
 public:
  explicit HelpWindowTextFieild(QWidget* parent = nullptr);
  // Reads the welcome text from `welcomePath` instead; for tests.
  HelpWindowTextFieild(const QString& welcomePath, QWidget* parent);

  bool hasWelcomeText() const { return loaded_; }

 private:
  void loadWelcomeText(const QString& path);
  void followLink(const QUrl& link);

  bool loaded_ = false;
};

// The help window. A top-level window with no parent, so that it keeps the application running
// when the main window closes, and so that closing it last quits the application. Closing it
// only hides it; the owner (the application delegate's helpWindowController) destroys it.
class HelpWindowController : public QWidget {
  Q_OBJECT
 public:
  HelpWindowController();
  ~HelpWindowController() override;

  HelpWindowTextFieild* textField() const { return textField_; }

  // Shows the window, in front and active.
  void showWindow();

 private:
  HelpWindowTextFieild* textField_;  // child of this window
};

// The delegate's showHelp: makes a new help window, stores it in `helpWindowController` (which
// destroys the one stored before: every call makes a new window, an earlier one is not reused),
// then shows it in front. Returns the new window, owned by `helpWindowController`.
HelpWindowController& showHelp(std::unique_ptr<HelpWindowController>& helpWindowController);

// Opens the page of programs known to accept the camera: the information table's
// "CompatibleCamerasURL". Without a usable address nothing happens.
void showCompatibleCameras();
// The same with another information table.
void showCompatibleCameras(const Info& info);

// The project's information page.
QUrl learnMoreURL();
// Opens learnMoreURL() in the browser.
void tessalyLearnMore();

}  // namespace fw
