// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the window list and each window's title, class and process id over xcb.
#include "gui/X11WindowList.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <QGuiApplication>

#include "app/X11WindowProperties.h"

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>

namespace {

template <typename T>
using TReply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
TReply<T> Own(T* reply) {
  return TReply<T>(reply, &std::free);
}

// In 32-bit units: a title is cut to 255 characters anyway, a window list holds one item per window.
constexpr uint32_t kTextLength = 1024;
constexpr uint32_t kListLength = 1U << 16;

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  const auto reply =
      Own(xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, std::strlen(name), name), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

struct TAtoms {
  xcb_atom_t Stacking, Clients, NetWmName, NetWmPid, Utf8;
};

xcb_get_property_cookie_t AskProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                      uint32_t length) {
  return xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, length);
}

TX11Property Answer(xcb_connection_t* connection, xcb_get_property_cookie_t cookie, const TAtoms& atoms) {
  TX11Property property;
  const auto reply = Own(xcb_get_property_reply(connection, cookie, nullptr));
  if (!reply || reply->type == XCB_ATOM_NONE) return property;
  const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
  property.Bytes.assign(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  property.Format = reply->format;
  property.Text = reply->type == XCB_ATOM_STRING ? TX11Text::Latin1
                  : reply->type == atoms.Utf8   ? TX11Text::Utf8
                                                : TX11Text::Other;
  return property;
}

// The root's children, bottom first, as a format-32 list like the window manager's.
TX11Property RootChildren(xcb_connection_t* connection, xcb_window_t root) {
  TX11Property list;
  const auto tree = Own(xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
  if (!tree) return list;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  list.Bytes.assign(reinterpret_cast<const char*>(children),
                    static_cast<std::size_t>(xcb_query_tree_children_length(tree.get())) * sizeof(xcb_window_t));
  list.Format = 32;
  return list;
}

void AddScreenWindows(xcb_connection_t* connection, xcb_window_t root, const TAtoms& atoms,
                      std::vector<TDesktopWindow>& windows) {
  TX11Property list = Answer(connection, AskProperty(connection, root, atoms.Stacking, kListLength), atoms);
  if (list.Format != 32) list = Answer(connection, AskProperty(connection, root, atoms.Clients, kListLength), atoms);
  // Without a window manager every window of the screen is a child of the root, the programs'
  // hidden helper windows too (which carry titles): only the shown ones with a title are listed.
  const bool managed = list.Format == 32;
  if (!managed) list = RootChildren(connection, root);
  const std::vector<uint32_t> ids = WindowsTopFirst(list);
  // All requests first, then the answers: one round trip for the whole list.
  struct TCookies {
    xcb_get_property_cookie_t NetWmName, WmName, WmClass, NetWmPid;
    xcb_get_window_attributes_cookie_t Attributes;
  };
  std::vector<TCookies> cookies;
  cookies.reserve(ids.size());
  for (const uint32_t id : ids)
    cookies.push_back({AskProperty(connection, id, atoms.NetWmName, kTextLength),
                       AskProperty(connection, id, XCB_ATOM_WM_NAME, kTextLength),
                       AskProperty(connection, id, XCB_ATOM_WM_CLASS, kTextLength),
                       AskProperty(connection, id, atoms.NetWmPid, 1), xcb_get_window_attributes(connection, id)});
  for (const TCookies& c : cookies) {
    const TX11WindowProperties properties{.NetWmName = Answer(connection, c.NetWmName, atoms),
                                          .WmName = Answer(connection, c.WmName, atoms),
                                          .WmClass = Answer(connection, c.WmClass, atoms),
                                          .NetWmPid = Answer(connection, c.NetWmPid, atoms)};
    const auto attributes = Own(xcb_get_window_attributes_reply(connection, c.Attributes, nullptr));
    const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    TDesktopWindow window = DesktopWindowFrom(properties);
    if (managed || (shown && !window.Title.empty())) windows.push_back(std::move(window));
  }
}

}  // namespace
#endif

std::optional<std::vector<TDesktopWindow>> ReadX11Windows() {
#if QT_CONFIG(xcb)
  if (qGuiApp == nullptr || QGuiApplication::platformName() != QStringLiteral("xcb")) return std::nullopt;
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr || xcb_connection_has_error(connection) != 0) return std::nullopt;
  // Property atoms are only looked up, never made: a name the server does not know is on no window
  // (asking for it gives an error reply, read as an absent property).
  const TAtoms atoms{.Stacking = Atom(connection, "_NET_CLIENT_LIST_STACKING"),
                     .Clients = Atom(connection, "_NET_CLIENT_LIST"),
                     .NetWmName = Atom(connection, "_NET_WM_NAME"),
                     .NetWmPid = Atom(connection, "_NET_WM_PID"),
                     .Utf8 = Atom(connection, "UTF8_STRING")};
  std::vector<TDesktopWindow> windows;
  for (auto screen = xcb_setup_roots_iterator(xcb_get_setup(connection)); screen.rem > 0; xcb_screen_next(&screen))
    AddScreenWindows(connection, screen.data->root, atoms, windows);
  if (xcb_connection_has_error(connection) != 0) return std::nullopt;
  return windows;
#else
  return std::nullopt;
#endif
}
