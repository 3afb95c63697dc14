/*
 * Runs a private Xvfb server and an openbox window manager as child processes, and inspects and
 * drives windows on that display over xcb. The display name that PrivateDisplay sets and one
 * cached connection are shared by the free functions, so a PrivateDisplay has to exist before a
 * WindowManager and outlive it. Window lookups pass through topLevels, which takes candidates from
 * the window manager's client list or the root's children and filters them by process id. Closing
 * and activating send client messages, while typing goes through XTEST.
 */
#include "tests/support/X11Windows.h"

#include <QList>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include <optional>
#include <string>
#include <thread>

namespace fw::test {

namespace {

// Empty means that no private display is in use; connection() then lets xcb fall back to $DISPLAY.
QString& displayInUse() {
  static QString name;
  return name;
}

using Connection = std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)>;

// Kept apart from connection() so that ~PrivateDisplay can close it before it stops the server.
Connection& sharedConnection() {
  static Connection connection(nullptr, xcb_disconnect);
  return connection;
}

// The pointer is borrowed: callers must not disconnect it, and it dangles once the shared
// connection is replaced or reset. Null stands for a failed connection.
xcb_connection_t* connection() {
  // One connection per display: a new one per poll would flood the server.
  static QString connectedTo;
  Connection& shared = sharedConnection();
  if (!shared || connectedTo != displayInUse()) {
    const QByteArray name = displayInUse().toLocal8Bit();
    shared.reset(xcb_connect(name.isEmpty() ? nullptr : name.constData(), nullptr));
    connectedTo = displayInUse();
  }
  // xcb_connect returns an object even when it fails, so the error state has to be asked for; a
  // null test alone would not notice.
  return xcb_connection_has_error(shared.get()) ? nullptr : shared.get();
}

// Costs a round trip. The 0 for only_if_exists makes the server create a missing atom, so
// XCB_ATOM_NONE here means that the request failed, not that the name is unknown.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t result = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return result;
}

struct TopLevel {
  xcb_window_t window;
  QString title;
  bool dialog;
};

xcb_window_t rootWindow(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

// The window ids of a property of the root window (of type WINDOW), or nothing without it.
std::optional<std::vector<xcb_window_t>> rootWindows(xcb_connection_t* c, const char* property) {
  const xcb_atom_t name = atom(c, property);
  if (name == XCB_ATOM_NONE) return std::nullopt;
  // The length counts 32-bit units, so at most 4096 ids are read.
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, rootWindow(c), name, XCB_ATOM_WINDOW, 0, 4096), nullptr);
  // Type NONE is the server's answer for a property that is not set. One that is set but holds no
  // ids yields an empty vector instead, and callers tell the two apart.
  if (reply == nullptr || reply->type == XCB_ATOM_NONE) {
    std::free(reply);
    return std::nullopt;
  }
  const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
  // The length is in bytes, four to an id: 12 bytes make three windows. The ids lie inside the
  // reply, so they are copied before it is freed.
  std::vector<xcb_window_t> windows(ids, ids + xcb_get_property_value_length(reply) / 4);
  std::free(reply);
  return windows;
}

// The top-level windows: the window manager's clients when one runs (it puts each into a frame
// of its own), else the root's children.
std::vector<xcb_window_t> candidateWindows(xcb_connection_t* c) {
  // An empty client list counts too: with a window manager running, the root's children would be
  // its frames and not the clients.
  if (std::optional<std::vector<xcb_window_t>> managed = rootWindows(c, "_NET_CLIENT_LIST")) return *managed;
  std::vector<xcb_window_t> windows;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, rootWindow(c)), nullptr);
  if (tree == nullptr) return windows;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  windows.assign(children, children + xcb_query_tree_children_length(tree));
  std::free(tree);
  return windows;
}

// The viewable, managed top-level windows of `pid`.
QList<TopLevel> topLevels(qint64 pid) {
  // Tests poll this; at most 20 looks a second keep the shared X server free for the other
  // suites that connect to it meanwhile.
  static std::chrono::steady_clock::time_point last;
  // The spacing is shared by all callers, whatever pid they ask for: a call 20 ms after the last
  // look sleeps for the other 30 ms.
  const auto next = last + std::chrono::milliseconds(50);
  if (std::chrono::steady_clock::now() < next) std::this_thread::sleep_until(next);
  last = std::chrono::steady_clock::now();
  QList<TopLevel> result;
  xcb_connection_t* c = connection();
  if (c == nullptr) return result;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
  const xcb_atom_t typeAtom = atom(c, "_NET_WM_WINDOW_TYPE");
  const xcb_atom_t dialogAtom = atom(c, "_NET_WM_WINDOW_TYPE_DIALOG");
  if (screen == nullptr || pidAtom == XCB_ATOM_NONE) return result;
  const std::vector<xcb_window_t> children = candidateWindows(c);
  for (std::size_t i = 0; i < children.size(); ++i) {
    // A window can vanish after it was listed, so each reply below may be null; that skips the
    // window and not the whole look.
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
    // Override-redirect windows, such as menus and tooltips, bypass the window manager and are
    // left out.
    const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                          attributes->override_redirect == 0;
    std::free(attributes);
    if (!viewable) continue;
    xcb_get_property_reply_t* owner = xcb_get_property_reply(
        c, xcb_get_property(c, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    // The length is checked before the value is read, because a window without the property gives
    // a reply with no bytes.
    const bool ours = owner != nullptr && xcb_get_property_value_length(owner) == 4 &&
                      *static_cast<const std::uint32_t*>(xcb_get_property_value(owner)) == pid;
    std::free(owner);
    if (!ours) continue;
    // Any type is accepted, as titles come as STRING or UTF8_STRING. The limit of 1024 units is
    // 4096 bytes, and a window without a name stays in the result with an empty title.
    xcb_get_property_reply_t* name = xcb_get_property_reply(
        c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
        nullptr);
    if (name == nullptr) continue;  // gone meanwhile
    const QString title = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(name)),
                                            xcb_get_property_value_length(name));
    std::free(name);
    xcb_get_property_reply_t* type = xcb_get_property_reply(
        c, xcb_get_property(c, 0, children[i], typeAtom, XCB_ATOM_ATOM, 0, 16), nullptr);
    if (type == nullptr) continue;  // gone meanwhile
    bool dialog = false;
    const auto* types = static_cast<const xcb_atom_t*>(xcb_get_property_value(type));
    const int n = xcb_get_property_value_length(type) / 4;
    // The property may list several types, so a dialog entry at any position among those read
    // counts.
    for (int k = 0; k < n; ++k) dialog = dialog || types[k] == dialogAtom;
    std::free(type);
    result.append({children[i], title, dialog});
  }
  return result;
}

}  // namespace

// Blocks until the server reports its display number. On failure name_ stays empty, valid() is
// false and DISPLAY is untouched; a child that did start is still stopped by the destructor.
PrivateDisplay::PrivateDisplay() {
  int fds[2];
  // Both ends close on exec, so no other program inherits them. The dup in the child lacks that
  // flag, which is what lets Xvfb keep its descriptor.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    // The server writes its display number to this descriptor once it accepts connections.
    const int fd = dup(fds[1]);
    const std::string fdText = std::to_string(fd);
    execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "1920x1200x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    // Reached only if exec failed; _exit skips the exit handlers and buffered output copied from
    // the test process.
    _exit(127);
  }
  // With the parent's write end open, a child that dies early would not show as end of file, and
  // the loop below would sit out its timeout.
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // The 10 s apply to each byte, not to the whole number. "99" and a newline end up as the name
  // ":99".
  while (pid_ > 0 && poll(&p, 1, 10000) > 0) {
    char c = 0;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) return;
  name_ = QStringLiteral(":") + QString::fromStdString(number);
  displayInUse() = name_;
  savedDisplay_ = qgetenv("DISPLAY");
  qputenv("DISPLAY", name_.toLocal8Bit());
}

PrivateDisplay::~PrivateDisplay() {
  // Disconnects while the server still runs, and clears the name so that the next connection()
  // opens a fresh one.
  sharedConnection().reset();
  displayInUse().clear();
  if (valid()) qputenv("DISPLAY", savedDisplay_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

QStringList viewableTopLevelWindowTitles(qint64 pid) {
  QStringList titles;
  for (const TopLevel& t : topLevels(pid)) titles << t.title;
  return titles;
}

QList<ViewableWindow> viewableTopLevelWindows(qint64 pid) {
  QList<ViewableWindow> windows;
  for (const TopLevel& t : topLevels(pid)) windows.append({t.title, t.dialog, t.window});
  return windows;
}

// True means that the request was sent, not that the window has closed. Of several windows with
// the same title only the first is asked.
bool closeTopLevelWindow(qint64 pid, const QString& title) {
  xcb_connection_t* c = connection();
  if (c == nullptr) return false;
  for (const TopLevel& t : topLevels(pid)) {
    if (t.title != title) continue;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = t.window;
    event.type = atom(c, "WM_PROTOCOLS");
    event.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the event goes to the client that created the window.
    xcb_send_event(c, 0, t.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // No reply is awaited, so without the flush the request could stay in xcb's buffer.
    xcb_flush(c);
    return true;
  }
  return false;
}

WindowManager::WindowManager() {
  // Without this check openbox would start on whatever display $DISPLAY names.
  if (displayInUse().isEmpty()) {
    problem_ = QStringLiteral("no private display to manage");
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Up once it announces itself on the root window.
  for (int i = 0; i < 200; ++i) {
    xcb_connection_t* c = connection();
    if (c != nullptr && rootWindows(c, "_NET_SUPPORTING_WM_CHECK")) return;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is already reaped, so the destructor must not signal this pid, which the system
      // may give to another process.
      pid_ = -1;
      problem_ = WIFEXITED(status) && WEXITSTATUS(status) == 127
                     ? QStringLiteral("openbox is not installed (scripts/deps installs it)")
                     : QStringLiteral("openbox ended at once");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // 200 rounds of 50 ms make the 10 s. pid_ is kept, so the destructor still stops the process.
  problem_ = QStringLiteral("openbox did not come up within 10 s");
}

WindowManager::~WindowManager() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

bool activateWindow(quint32 id, int timeoutMs) {
  xcb_connection_t* c = connection();
  if (c == nullptr) return false;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = id;
  event.type = atom(c, "_NET_ACTIVE_WINDOW");
  event.data.data32[0] = 2;  // the request comes from the user (a pager), as a click does
  event.data.data32[1] = XCB_CURRENT_TIME;
  // Sent to the root window with these masks, because that is where a window manager listens for
  // such requests.
  xcb_send_event(c, 0, rootWindow(c),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(c);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // With a timeout of 0 the request still goes out, but the answer is false.
  while (std::chrono::steady_clock::now() < deadline) {
    const std::optional<std::vector<xcb_window_t>> active = rootWindows(c, "_NET_ACTIVE_WINDOW");
    if (active && !active->empty() && active->front() == id) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// XTEST takes keycodes, so the keysym is looked up in the server's keyboard mapping first. Shift
// is not pressed for a keysym found in a shifted column. True means sent, not received.
bool typeKey(quint32 keysym, bool control) {
  xcb_connection_t* c = connection();
  if (c == nullptr) return false;
  const xcb_setup_t* setup = xcb_get_setup(c);
  // Both ends are included: keycodes 8 to 255 make 248.
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, std::uint8_t(count)), nullptr);
  if (map == nullptr) return false;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
  const auto keycodeOf = [&](xcb_keysym_t wanted) -> std::uint8_t {
    for (int k = 0; k < count; ++k)
      for (int column = 0; column < map->keysyms_per_keycode; ++column)
        if (syms[k * map->keysyms_per_keycode + column] == wanted)
          return std::uint8_t(setup->min_keycode + k);
    // 0 is free to mean "not found", as X keycodes start at 8.
    return 0;
  };
  const std::uint8_t key = keycodeOf(keysym);
  const std::uint8_t ctrl = keycodeOf(0xffe3);  // Control_L
  // keycodeOf reads from this reply, so both lookups have to come before the free.
  std::free(map);
  if (key == 0 || (control && ctrl == 0)) return false;
  const auto fake = [&](std::uint8_t type, std::uint8_t code) {
    xcb_test_fake_input(c, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  };
  // Control goes down first and up last, so that it is held for the whole keystroke and not left
  // pressed afterwards.
  if (control) fake(XCB_KEY_PRESS, ctrl);
  fake(XCB_KEY_PRESS, key);
  fake(XCB_KEY_RELEASE, key);
  if (control) fake(XCB_KEY_RELEASE, ctrl);
  xcb_flush(c);
  return true;
}

}  // namespace fw::test
