/*
 * Lists the windows an X client process shows and asks one of them to close, by speaking xcb
 * directly to the server. The three public functions share one process-wide connection and the
 * same scan, which walks the root window's children and filters them by map state and owning pid.
 * Each call scans afresh, so results are a snapshot. Without a connection the lists are empty, the
 * count is 0 and closing reports false.
 */
#include "tests/app/core/X11Windows.h"

#include <QList>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace fw::test {

namespace {

xcb_connection_t* connection() {
  // One connection for the whole test process: a new one per poll would flood the server.
  static const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> shared(
      xcb_connect(nullptr, nullptr), xcb_disconnect);
  // xcb_connect returns an object even on failure, so the error state has to be asked for rather
  // than testing for null.
  return xcb_connection_has_error(shared.get()) ? nullptr : shared.get();
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  // The 0 means the server creates a name it does not know yet, so XCB_ATOM_NONE comes back only
  // when the request itself fails.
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

// The viewable, managed top-level windows of `pid`.
QList<TopLevel> topLevels(qint64 pid) {
  QList<TopLevel> result;
  xcb_connection_t* c = connection();
  if (c == nullptr) return result;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
  const xcb_atom_t typeAtom = atom(c, "_NET_WM_WINDOW_TYPE");
  const xcb_atom_t dialogAtom = atom(c, "_NET_WM_WINDOW_TYPE_DIALOG");
  if (screen == nullptr || pidAtom == XCB_ATOM_NONE) return result;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr);
  if (tree == nullptr) return result;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  const int count = xcb_query_tree_children_length(tree);
  for (int i = 0; i < count; ++i) {
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
    // A window may vanish after the tree was read; its null reply just drops it. Override-redirect
    // windows, such as menus and tooltips, bypass the window manager and are left out.
    const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                          attributes->override_redirect == 0;
    std::free(attributes);
    if (!viewable) continue;
    xcb_get_property_reply_t* owner = xcb_get_property_reply(
        c, xcb_get_property(c, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    // A window without the property still gets a reply, with length 0, so the length is checked
    // before the value is read.
    const bool ours = owner != nullptr && xcb_get_property_value_length(owner) == 4 &&
                      *static_cast<const std::uint32_t*>(xcb_get_property_value(owner)) == pid;
    std::free(owner);
    if (!ours) continue;
    // The length counts 4-byte units: 1024 allows 4096 bytes of title, and the rest is cut.
    xcb_get_property_reply_t* name = xcb_get_property_reply(
        c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
        nullptr);
    QString title;
    if (name != nullptr) {
      title = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(name)),
                                xcb_get_property_value_length(name));
    }
    std::free(name);
    xcb_get_property_reply_t* type = xcb_get_property_reply(
        c, xcb_get_property(c, 0, children[i], typeAtom, XCB_ATOM_ATOM, 0, 16), nullptr);
    bool dialog = false;
    if (type != nullptr) {
      const auto* types = static_cast<const xcb_atom_t*>(xcb_get_property_value(type));
      // The length is in bytes and an atom takes 4, so 8 bytes are two types; a dialog type at any
      // position counts.
      const int n = xcb_get_property_value_length(type) / 4;
      for (int k = 0; k < n; ++k) dialog = dialog || types[k] == dialogAtom;
    }
    std::free(type);
    result.append({children[i], title, dialog});
  }
  // `children` points into this reply, so it is freed only after the loop.
  std::free(tree);
  return result;
}

}  // namespace

QStringList viewableTopLevelWindowTitles(qint64 pid) {
  QStringList titles;
  for (const TopLevel& t : topLevels(pid)) titles << t.title;
  return titles;
}

int viewableDialogCount(qint64 pid) {
  int count = 0;
  for (const TopLevel& t : topLevels(pid)) count += t.dialog ? 1 : 0;
  return count;
}

bool closeTopLevelWindow(qint64 pid, const QString& title) {
  xcb_connection_t* c = connection();
  if (c == nullptr) return false;
  // With equal titles only the first match gets the message. True means the request was sent, not
  // that the window has closed.
  for (const TopLevel& t : topLevels(pid)) {
    if (t.title != title) continue;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = t.window;
    event.type = atom(c, "WM_PROTOCOLS");
    event.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, t.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // xcb buffers requests, and no reply is awaited here that would push this one out.
    xcb_flush(c);
    return true;
  }
  return false;
}

}  // namespace fw::test
