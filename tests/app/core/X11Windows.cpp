#include "tests/app/core/X11Windows.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace fw::test {

QStringList viewableTopLevelWindowTitles(qint64 pid) {
  QStringList titles;
  // One connection for the whole test process: a new one per poll would flood the server.
  static const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> shared(
      xcb_connect(nullptr, nullptr), xcb_disconnect);
  xcb_connection_t* connection = shared.get();
  if (xcb_connection_has_error(connection)) return titles;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (screen == nullptr) return titles;
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, 11, "_NET_WM_PID"), nullptr);
  const xcb_atom_t pidAtom = atom != nullptr ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(atom);
  if (pidAtom == XCB_ATOM_NONE) return titles;
  xcb_query_tree_reply_t* tree =
      xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr);
  if (tree == nullptr) return titles;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  const int count = xcb_query_tree_children_length(tree);
  for (int i = 0; i < count; ++i) {
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, children[i]), nullptr);
    const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                          attributes->override_redirect == 0;
    std::free(attributes);
    if (!viewable) continue;
    xcb_get_property_reply_t* owner = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    const bool ours = owner != nullptr && xcb_get_property_value_length(owner) == 4 &&
                      *static_cast<const std::uint32_t*>(xcb_get_property_value(owner)) == pid;
    std::free(owner);
    if (!ours) continue;
    xcb_get_property_reply_t* name = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
        nullptr);
    if (name != nullptr) {
      titles << QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(name)),
                                  xcb_get_property_value_length(name));
    }
    std::free(name);
  }
  std::free(tree);
  return titles;
}

}  // namespace fw::test
