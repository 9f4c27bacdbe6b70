// The small line icons of the peer tabs and their toolbars, drawn at the size asked for so they
// stay sharp at any scale and follow the colour of the theme.
#pragma once

#include <QColor>
#include <QIcon>

namespace kestrine::ui {

enum class PeerGlyph {
  clock, star, compass, addressBook, deviceGroup, search, close, checkbox, tag, web, refresh,
  bigTiles, smallTiles, list, sort, trash
};

QIcon peerGlyph(PeerGlyph glyph, const QColor& color, int size = 18);

}  // namespace kestrine::ui
