#include "common/terminal_emulator/terminal_view.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QStyleHints>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "common/terminal_emulator/terminal_keys.h"

namespace kestrine::ui::terminal {

namespace {
constexpr std::uint8_t kFontAttrs = kAttrBold | kAttrItalic | kAttrUnderline | kAttrStrike;

int fontIndex(std::uint8_t attrs) {
  return ((attrs & kAttrBold) ? 1 : 0) | ((attrs & kAttrItalic) ? 2 : 0) | ((attrs & kAttrUnderline) ? 4 : 0) |
         ((attrs & kAttrStrike) ? 8 : 0);
}

// Box drawing (U+2500..U+257F): for each character its four arms, up, right, down and left:
// 0 none, 1 light, 2 heavy, 3 double; "" for the diagonals, drawn apart.
constexpr const char* kBoxArms[128] = {
    "0101", "0202", "1010", "2020", "0101", "0202", "1010", "2020",  // 2500
    "0101", "0202", "1010", "2020", "0110", "0210", "0120", "0220",  // 2508
    "0011", "0012", "0021", "0022", "1100", "1200", "2100", "2200",  // 2510
    "1001", "1002", "2001", "2002", "1110", "1210", "2110", "1120",  // 2518
    "2120", "2210", "1220", "2220", "1011", "1012", "2011", "1021",  // 2520
    "2021", "2012", "1022", "2022", "0111", "0112", "0211", "0212",  // 2528
    "0121", "0122", "0221", "0222", "1101", "1102", "1201", "1202",  // 2530
    "2101", "2102", "2201", "2202", "1111", "1112", "1211", "1212",  // 2538
    "2111", "1121", "2121", "2112", "2211", "1122", "1221", "2212",  // 2540
    "1222", "2122", "2221", "2222", "0101", "0202", "1010", "2020",  // 2548
    "0303", "3030", "0310", "0130", "0330", "0013", "0031", "0033",  // 2550
    "1300", "3100", "3300", "1003", "3001", "3003", "1310", "3130",  // 2558
    "3330", "1013", "3031", "3033", "0313", "0131", "0333", "1303",  // 2560
    "3101", "3303", "1313", "3131", "3333", "0110", "0011", "1001",  // 2568
    "1100", "",     "",     "",     "0001", "1000", "0100", "0010",  // 2570
    "0002", "2000", "0200", "0020", "0201", "1020", "0102", "2010",  // 2578
};

// Dashed lines: how many dashes a cell holds.
int boxDashes(char32_t ch) {
  if (ch >= 0x2504 && ch <= 0x2507) return 3;
  if (ch >= 0x2508 && ch <= 0x250B) return 4;
  if (ch >= 0x254C && ch <= 0x254F) return 2;
  return 0;
}

// Draws the line, block and shade characters (and the DEC scan lines and diamond) to fill their cell, as
// terminals do: glyphs of a font end short of a row taller than the font, and lines then break.
// False for any other character.
bool drawCellGraphic(QPainter& p, char32_t ch, const QRectF& cell, const QColor& colour, double light) {
  const double x = cell.x(), y = cell.y(), w = cell.width(), h = cell.height();
  const auto fill = [&](double x0, double y0, double x1, double y1) { p.fillRect(QRectF(x0, y0, x1 - x0, y1 - y0), colour); };
  if (ch >= 0x256D && ch <= 0x2570) {
    // The rounded corners: the two light arms meet in a quarter circle, on the lines a straight
    // light line of the cell takes.
    const double cx = std::floor(x + w / 2) - std::floor(light / 2) + light / 2;
    const double cy = std::floor(y + h / 2) - std::floor(light / 2) + light / 2;
    const double down = ch == 0x256D || ch == 0x256E ? 1 : -1;
    const double right = ch == 0x256D || ch == 0x2570 ? 1 : -1;
    const double r = std::max(1.0, std::min(w, h) / 2 - light / 2);
    const double k = r * 0.5523;  // a quarter circle as one cubic
    QPainterPath path(QPointF(cx, down > 0 ? y + h : y));
    path.lineTo(cx, cy + down * r);
    path.cubicTo(QPointF(cx, cy + down * (r - k)), QPointF(cx + right * (r - k), cy), QPointF(cx + right * r, cy));
    path.lineTo(right > 0 ? x + w : x, cy);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, light, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.restore();
    return true;
  }
  if (ch >= 0x2500 && ch <= 0x257F) {
    const char* arms = kBoxArms[ch - 0x2500];
    const double cx = std::floor(x + w / 2), cy = std::floor(y + h / 2);
    if (arms[0] == '\0') {
      QPen pen(colour, light);
      p.save();
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(pen);
      if (ch != 0x2572) p.drawLine(QPointF(x + w, y), QPointF(x, y + h));
      if (ch != 0x2571) p.drawLine(QPointF(x, y), QPointF(x + w, y + h));
      p.restore();
      return true;
    }
    const double thick[] = {0, light, 2 * light, light};
    // Where a line of a weight lies across the centre: [start, end). A double line's strokes lie
    // a stroke's width either side of where a single line would be.
    const auto extent = [&](int weight, double centre) {
      if (weight == 0) return std::pair{centre, centre};
      if (weight == 3) return std::pair{centre - std::floor(light / 2) - light, centre - std::floor(light / 2) + 2 * light};
      const double start = centre - std::floor(thick[weight] / 2);
      return std::pair{start, start + thick[weight]};
    };
    const int verticalWeight = std::max(arms[0], arms[2]) - '0';
    const int horizontalWeight = std::max(arms[1], arms[3]) - '0';
    // Arms end on the far side of the line they cross, so corners and joins close.
    const auto [vFrom, vTo] = extent(verticalWeight, cx);
    const auto [hFrom, hTo] = extent(horizontalWeight, cy);
    // The stroke of a line across `centre` nearest the side named (towards larger or smaller
    // coordinates): one of the two of a double line, the whole line otherwise.
    const auto nearStroke = [&](int weight, double centre, bool larger) {
      if (weight != 3) return extent(weight, centre);
      const auto [from, to] = extent(weight, centre);
      return larger ? std::pair{to - light, to} : std::pair{from, from + light};
    };
    const auto weightOf = [&](int arm) { return arms[arm] - '0'; };
    const int dashes = boxDashes(ch);
    for (int arm = 0; arm < 4; ++arm) {
      const int weight = weightOf(arm);
      if (weight == 0) continue;
      const double t = thick[weight];
      const bool vertical = arm == 0 || arm == 2;
      const bool towardsStart = arm == 0 || arm == 3;  // up or left: from the cell's edge to the middle
      // The two arms across this one (left and right of a vertical arm, up and down of a horizontal).
      const int before = vertical ? 3 : 0, after = vertical ? 1 : 2;
      const double centre = vertical ? cy : cx;
      const std::pair<double, double> crossing = vertical ? std::pair{hFrom, hTo} : std::pair{vFrom, vTo};
      const bool crossingDouble = (vertical ? horizontalWeight : verticalWeight) == 3;
      const double farSide = towardsStart ? crossing.second : crossing.first;
      // Where a stroke meeting the crossing arm `side` stops: at that arm's stroke nearest this
      // arm, so that double lines' inner strokes meet there and leave the gap between open.
      const auto stopAt = [&](int side) {
        if (weightOf(side) == 0) return farSide;
        const auto stroke = nearStroke(weightOf(side), centre, !towardsStart);
        return towardsStart ? stroke.second : stroke.first;
      };
      const std::vector<double> offsets = weight == 3 ? std::vector<double>{-light, light} : std::vector<double>{0};
      for (const double offset : offsets) {
        // Each stroke of a double arm follows the crossing arm on its side (on to the far side of
        // the crossing line where there is none, closing a corner); a single arm stops at the
        // near stroke of a double line that goes on past it on both sides.
        double stop = farSide;
        if (weight == 3) {
          stop = stopAt(offset < 0 ? before : after);
        } else if (crossingDouble && weightOf(before) != 0 && weightOf(after) != 0) {
          stop = stopAt(before);
        }
        if (vertical) {
          const double lx = cx - std::floor(t / 2) + offset;
          const double from = arm == 0 ? y : stop, to = arm == 0 ? stop : y + h;
          if (dashes == 0) {
            fill(lx, from, lx + t, to);
          } else {
            for (int d = 0; d < dashes; ++d) fill(lx, y + h * d / dashes, lx + t, y + h * (d + 0.6) / dashes);
          }
        } else {
          const double ly = cy - std::floor(t / 2) + offset;
          const double from = arm == 1 ? stop : x, to = arm == 1 ? x + w : stop;
          if (dashes == 0) {
            fill(from, ly, to, ly + t);
          } else {
            for (int d = 0; d < dashes; ++d) fill(x + w * d / dashes, ly, x + w * (d + 0.6) / dashes, ly + t);
          }
        }
      }
      if (dashes != 0) break;  // a dashed character is one line drawn whole
    }
    return true;
  }
  if (ch >= 0x2580 && ch <= 0x259F) {
    if (ch == 0x2580) fill(x, y, x + w, y + h / 2);
    else if (ch <= 0x2588) fill(x, y + h * (1 - (ch - 0x2580) / 8.0), x + w, y + h);
    else if (ch <= 0x258F) fill(x, y, x + w * (0x2590 - ch) / 8.0, y + h);
    else if (ch == 0x2590) fill(x + w / 2, y, x + w, y + h);
    else if (ch <= 0x2593) {
      QColor shade = colour;
      shade.setAlphaF(shade.alphaF() * static_cast<float>(ch - 0x2590) / 4.0f);
      p.fillRect(cell, shade);
    } else if (ch == 0x2594) fill(x, y, x + w, y + h / 8);
    else if (ch == 0x2595) fill(x + w * 7 / 8, y, x + w, y + h);
    else {
      // Quadrants: upper left, upper right, lower left, lower right.
      static constexpr std::uint8_t kQuadrants[10] = {0b0010, 0b0001, 0b1000, 0b1011, 0b1001,
                                                      0b1110, 0b1101, 0b0100, 0b0110, 0b0111};
      const std::uint8_t q = kQuadrants[ch - 0x2596];
      if (q & 0b1000) fill(x, y, x + w / 2, y + h / 2);
      if (q & 0b0100) fill(x + w / 2, y, x + w, y + h / 2);
      if (q & 0b0010) fill(x, y + h / 2, x + w / 2, y + h);
      if (q & 0b0001) fill(x + w / 2, y + h / 2, x + w, y + h);
    }
    return true;
  }
  if (ch == 0x25C6) {
    // The DEC diamond: a font's glyph is often wider than the cell (or comes from a wider font).
    const double half = std::max(1.0, std::min(w / 2 - 0.5, h / 2 - 1));
    const QPointF c(x + w / 2, y + h / 2);
    const QPointF points[4] = {{c.x(), c.y() - half}, {c.x() + half, c.y()}, {c.x(), c.y() + half}, {c.x() - half, c.y()}};
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawConvexPolygon(points, 4);
    p.restore();
    return true;
  }
  if (ch >= 0x23BA && ch <= 0x23BD) {
    // DEC scan lines 1, 3, 7 and 9 of a nine-line cell.
    static constexpr int kScan[4] = {1, 3, 7, 9};
    const double at = std::floor(y + (h - light) * (kScan[ch - 0x23BA] - 1) / 8.0);
    fill(x, at, x + w, at + light);
    return true;
  }
  return false;
}
}  // namespace

TerminalView::TerminalView(ITerminalEmulator& terminal, TerminalController& controller, QWidget* parent)
    : QAbstractScrollArea(parent), terminal_(terminal), controller_(controller) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Always there, so that the first line into the history does not change the column count.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setAutoFillBackground(false);
  frameTimer_.setSingleShot(true);
  frameTimer_.setInterval(kDefaultFrameIntervalMs);
  connect(&frameTimer_, &QTimer::timeout, this, &TerminalView::frame);
  terminal_.setDamageCallback([this] { onDamage(); });
  // Whoever changes the selection (a copy that clears it, a paste), it shows at once. The view
  // may go before its controller: the viewport is looked up, never assumed.
  controller_.setSelectionListener([viewport = QPointer<QWidget>(viewport())] {
    if (viewport) viewport->update();
  });
  // The user's scroll bar moves ask the physics; the view's own jumps do not come through here.
  connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int) {
    if (!userScrollAllowed()) verticalScrollBar()->setSliderPosition(verticalScrollBar()->value());
  });
  setScrollController(nullptr);
  updateMetrics();
  syncScrollBar();
}

TerminalView::~TerminalView() {
  terminal_.setDamageCallback(nullptr);
  if (scrollController_ != nullptr) scrollController_->detach(*this);
}

// A character outside ASCII in its cell (two for a wide one): centred, and never drawn over its
// neighbours.
void TerminalView::drawCellText(QPainter& p, const TerminalCell& cell, const QRectF& box) {
  const QFontMetricsF metrics(fontFor(cell.attrs));
  const QString base = QString::fromUcs4(&cell.ch, 1);
  QString text = base;
  if (!cell.combining.empty()) {
    text += QString::fromUcs4(cell.combining.data(), static_cast<qsizetype>(cell.combining.size()));
    // A base with marks that Unicode also has as one character (a with U+0308 is U+00E4): a font
    // draws that whole where it may not stack the marks.
    const QString composed = text.normalized(QString::NormalizationForm_C);
    if (composed.size() == 1 || (composed.size() == 2 && composed.at(0).isHighSurrogate())) text = composed;
  }
  const double baseline = box.y() + ascentOffset_;
  // A glyph wider than its cells (a symbol from a fallback font) is drawn smaller to fit them.
  const auto drawFitted = [&](const QString& t) {
    const double advance = metrics.horizontalAdvance(t);
    if (advance <= box.width() + 0.5) {
      p.drawText(QPointF(box.x() + (box.width() - advance) / 2, baseline), t);
      return;
    }
    const double scale = box.width() / advance;
    p.save();
    p.translate(box.x(), baseline);
    p.scale(scale, scale);
    p.drawText(QPointF(0, 0), t);
    p.restore();
  };
  p.save();
  p.setClipRect(box);
  if (text.size() <= 2 && text.toUcs4().size() == 1) {
    drawFitted(text);
  } else if (metrics.horizontalAdvance(text) <= box.width() + 0.5) {
    drawFitted(text);  // the font stacks the marks on the base itself
  } else {
    // Marks the font places after the base (or that come from another font): the base, then each
    // mark on a blank of no ink, centred over the cell by the mark's own ink.
    drawFitted(base);
    for (const char32_t mark : cell.combining) {
      const QString carried = QString(QChar(0x00A0)) + QString::fromUcs4(&mark, 1);
      const QRectF ink = metrics.tightBoundingRect(carried);
      p.drawText(QPointF(box.x() + (box.width() - ink.width()) / 2 - ink.left(), baseline), carried);
    }
  }
  p.restore();
}

void TerminalView::setScrollController(TerminalScrollController* controller) {
  if (controller == nullptr) controller = &ownScrollController_;
  if (controller == scrollController_) return;
  if (scrollController_ != nullptr) scrollController_->detach(*this);
  scrollController_ = controller;
  scrollController_->attach(*this);
}

TerminalScrollPosition& TerminalView::scrollPosition() const { return *scrollController_->position(); }

void TerminalView::setTheme(const TerminalTheme& theme) {
  theme_ = theme;
  viewport()->update();
}

void TerminalView::setTextStyle(const TerminalTextStyle& style) {
  style_ = style;
  updateMetrics();
  layoutCells();
  viewport()->update();
}

void TerminalView::setPadding(const TerminalPadding& padding) {
  padding_ = padding;
  layoutCells();
  viewport()->update();
}

void TerminalView::setBackgroundOpacity(double opacity) {
  opacity_ = std::clamp(opacity, 0.0, 1.0);
  viewport()->update();
}

void TerminalView::setAutoResize(bool on) {
  autoResize_ = on;
  layoutCells();
}

void TerminalView::setFrameInterval(int ms) {
  frameTimer_.setInterval(std::max(ms, 0));
  if (frameTimer_.isActive()) frameTimer_.start();
}

void TerminalView::updateMetrics() {
  baseFont_ = QFont();
  baseFont_.setFamilies(style_.families);
  baseFont_.setStyleHint(QFont::Monospace);
  baseFont_.setFixedPitch(true);
  baseFont_.setPixelSize(std::max(1, static_cast<int>(std::lround(style_.fontSize))));
  baseFont_.setKerning(false);
  fonts_ = {};
  const QFontMetricsF fm(baseFont_);
  cellWidth_ = std::max(1.0, fm.horizontalAdvance(QLatin1Char('W')));
  // The line height is a multiple of the font size, as the page's padding expects.
  cellHeight_ = std::max(1.0, style_.fontSize * style_.lineHeight);
  ascentOffset_ = (cellHeight_ - fm.height()) / 2 + fm.ascent();
  lineWidth_ = std::max(1.0, std::round(style_.fontSize / 13));
}

const QFont& TerminalView::fontFor(std::uint8_t attrs) {
  auto& slot = fonts_[static_cast<std::size_t>(fontIndex(attrs & kFontAttrs))];
  if (!slot) {
    QFont f = baseFont_;
    f.setBold((attrs & kAttrBold) != 0);
    f.setItalic((attrs & kAttrItalic) != 0);
    f.setUnderline((attrs & kAttrUnderline) != 0);
    f.setStrikeOut((attrs & kAttrStrike) != 0);
    slot = f;
  }
  return *slot;
}

void TerminalView::layoutCells() {
  if (!autoResize_) return;
  const QSize size = viewport()->size();
  const int cols = static_cast<int>(std::floor((size.width() - padding_.left - padding_.right) / cellWidth_));
  const int rows = static_cast<int>(std::floor((size.height() - padding_.top - padding_.bottom) / cellHeight_));
  if (cols < 1 || rows < 1) return;
  const QSize cell(static_cast<int>(std::lround(cellWidth_)), static_cast<int>(std::lround(cellHeight_)));
  // A new font changes the cell size even when the cell count stays: callers lay out by it.
  if (!resizedOnce_ || cols != terminal_.viewWidth() || rows != terminal_.viewHeight() || cell != reportedCell_) {
    resizedOnce_ = true;
    reportedCell_ = cell;
    terminal_.resize(cols, rows, cell.width(), cell.height());
  }
  syncScrollBar();
}

void TerminalView::onDamage() {
  if (!frameTimer_.isActive()) {
    frameTimer_.start();
    frameAsked_.start();
    return;
  }
  // While output keeps coming the event loop may never get round to the timer (it runs timers
  // when nothing else waits): a frame that is overdue is painted now, so a flood still shows.
  if (frameAsked_.isValid() && frameAsked_.elapsed() >= std::max(frameTimer_.interval() * 3 / 2, 1)) {
    frameTimer_.stop();
    syncScrollBar();
    viewport()->repaint();
  }
}

void TerminalView::frame() {
  syncScrollBar();
  viewport()->update();
}

void TerminalView::syncScrollBar() {
  const ITerminalLineStore& store = terminal_.lines();
  QScrollBar* bar = verticalScrollBar();
  const int max = std::max(0, store.lineCount() - terminal_.viewHeight());
  const bool switched = &store != shownStore_;
  const bool atBottom = bar->value() >= bar->maximum();
  int value = bar->value();
  if (switched) {
    // A new buffer: a selection or drag in the other one means nothing here.
    controller_.clearSelection();
    dragging_ = false;
  } else if (store.firstLineNumber() > shownFirstLine_) {
    // Lines left the top of the history: keep the same text in view.
    value -= static_cast<int>(std::min<std::uint64_t>(store.firstLineNumber() - shownFirstLine_, static_cast<std::uint64_t>(value)));
  }
  shownStore_ = &store;
  shownFirstLine_ = store.firstLineNumber();
  const QSignalBlocker block(bar);
  bar->setRange(0, max);
  bar->setPageStep(std::max(1, terminal_.viewHeight()));
  bar->setSingleStep(1);
  bar->setValue(switched || atBottom ? max : std::clamp(value, 0, max));
}

double TerminalView::scrollOffset() const { return verticalScrollBar()->value() * cellHeight_; }

double TerminalView::maxScrollOffset() const { return verticalScrollBar()->maximum() * cellHeight_; }

void TerminalView::setScrollOffset(double pixels) {
  verticalScrollBar()->setValue(static_cast<int>(std::lround(pixels / cellHeight_)));
}

void TerminalView::scrollToBottom() { verticalScrollBar()->setValue(verticalScrollBar()->maximum()); }

void TerminalView::scrollContentsBy(int, int) { viewport()->update(); }

CellPosition TerminalView::cellAt(QPointF pos) const {
  const int cols = std::max(1, terminal_.viewWidth());
  const int lines = std::max(1, terminal_.lines().lineCount());
  const int column = static_cast<int>(std::floor((pos.x() - padding_.left) / cellWidth_));
  const int line = static_cast<int>(std::floor((pos.y() - padding_.top + scrollOffset()) / cellHeight_));
  return {std::clamp(column, 0, cols - 1), std::clamp(line, 0, lines - 1)};
}

QPointF TerminalView::positionOf(CellPosition cell) const {
  return {padding_.left + cell.column * cellWidth_, padding_.top + cell.line * cellHeight_ - scrollOffset()};
}

void TerminalView::runAfterNextPaint(std::function<void()> callback) {
  if (!callback) return;
  afterPaint_.push_back(std::move(callback));
  viewport()->update();
}

void TerminalView::paintEvent(QPaintEvent* event) {
  paintCells();
  (void)event;
  if (afterPaint_.empty()) return;
  // After the paint event: what runs may write into the terminal the painter just read.
  QTimer::singleShot(0, this, [callbacks = std::exchange(afterPaint_, {})] {
    for (const auto& callback : callbacks) callback();
  });
}

void TerminalView::paintCells() {
  QPainter p(viewport());
  const QRect area = viewport()->rect();
  QColor background = theme_.background;
  background.setAlphaF(static_cast<float>(background.alphaF() * opacity_));
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(area, background);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);

  const ITerminalLineStore& store = terminal_.lines();
  const int top = verticalScrollBar()->value();
  const int rows = terminal_.viewHeight();
  const int cursorLine = store.scrollbackCount() + terminal_.cursor().line;
  const auto selection = controller_.selectionRange(store);

  for (int r = 0; r <= rows; ++r) {
    const int index = top + r;
    if (index >= store.lineCount()) break;
    const double y = padding_.top + r * cellHeight_;
    if (y > area.height()) break;
    const TerminalLine line = store.line(index);
    const int count = static_cast<int>(line.size());

    // Backgrounds first, so that wide glyphs drawn later are not cut by the next cell's fill.
    for (int c = 0; c < count; ++c) {
      const TerminalCell& cell = line[static_cast<std::size_t>(c)];
      const bool reverse = (cell.attrs & kAttrReverse) != 0;
      if (cell.bg.kind == TerminalColor::Kind::Default && !reverse) continue;
      const QColor bg = reverse ? theme_.resolve(cell.fg, true) : theme_.resolve(cell.bg, false);
      const int span = cell.width == 2 ? 2 : 1;
      p.fillRect(QRectF(padding_.left + c * cellWidth_, y, span * cellWidth_, cellHeight_), bg);
    }

    // Text in runs of one style; characters outside ASCII each at their own cell.
    int c = 0;
    while (c < count) {
      const TerminalCell& cell = line[static_cast<std::size_t>(c)];
      if (cell.width == 0 || cell.ch == 0 || cell.ch == U' ') {
        ++c;
        continue;
      }
      const bool reverse = (cell.attrs & kAttrReverse) != 0;
      const QColor fg = reverse ? theme_.resolve(cell.bg, false) : theme_.resolve(cell.fg, true);
      p.setPen(fg);
      p.setFont(fontFor(cell.attrs));
      const double x = padding_.left + c * cellWidth_;
      if (cell.ch < 0x80 && cell.combining.empty()) {
        QString run;
        int end = c;
        while (end < count) {
          const TerminalCell& next = line[static_cast<std::size_t>(end)];
          if (next.ch >= 0x80 || next.width != 1 || !next.combining.empty() || next.attrs != cell.attrs ||
              !(next.fg == cell.fg) || !(next.bg == cell.bg)) {
            break;
          }
          run += QChar(next.ch == 0 ? U' ' : next.ch);
          ++end;
        }
        p.drawText(QPointF(x, y + ascentOffset_), run);
        c = end;
      } else {
        const double span = (cell.width == 2 ? 2 : 1) * cellWidth_;
        if (cell.combining.empty() && drawCellGraphic(p, cell.ch, QRectF(x, y, span, cellHeight_), fg, lineWidth_)) {
          ++c;
          continue;
        }
        drawCellText(p, cell, QRectF(x, y, span, cellHeight_));
        ++c;
      }
    }

    if (selection && index >= selection->first.line && index <= selection->second.line) {
      const int from = index == selection->first.line ? selection->first.column : 0;
      const int to = index == selection->second.line ? selection->second.column : std::max(count, terminal_.viewWidth()) - 1;
      if (to >= from) {
        p.fillRect(QRectF(padding_.left + from * cellWidth_, y, (to - from + 1) * cellWidth_, cellHeight_), theme_.selection);
      }
    }

    if (index == cursorLine && terminal_.cursorVisible()) {
      const int column = terminal_.cursor().column;
      const bool wide = column < count && line[static_cast<std::size_t>(column)].width == 2;
      p.fillRect(QRectF(padding_.left + column * cellWidth_, y, (wide ? 2 : 1) * cellWidth_, cellHeight_), theme_.cursor);
    }
  }
}

void TerminalView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  layoutCells();
}

void TerminalView::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  layoutCells();
}

bool TerminalView::focusNextPrevChild(bool) { return false; }

void TerminalView::keyPressEvent(QKeyEvent* event) {
  event->accept();
  if (keyHandler_ && keyHandler_(event)) return;
  if (isCopyShortcut(event->key(), event->modifiers())) {
    copySelection();
    return;
  }
  if (isPasteShortcut(event->key(), event->modifiers())) {
    pasteClipboard();
    return;
  }
  if (readOnly_) return;
  if (sendKey(terminal_, event->key(), event->modifiers(), event->text())) {
    scrollToBottom();
  } else {
    event->ignore();
  }
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
  if (readOnly_ || event->commitString().isEmpty()) return;
  for (const char32_t ch : event->commitString().toUcs4()) terminal_.charInput(ch, 0);
  scrollToBottom();
  event->accept();
}

void TerminalView::copySelection() {
  const QString text = controller_.selectedText(terminal_.lines());
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void TerminalView::pasteClipboard() {
  if (readOnly_) return;
  const QString text = QGuiApplication::clipboard()->text();
  if (text.isEmpty()) return;
  terminal_.paste(text);
  scrollToBottom();
}

std::optional<TerminalMouseButton> TerminalView::buttonOf(Qt::MouseButton button) const {
  switch (button) {
    case Qt::LeftButton: return TerminalMouseButton::Left;
    case Qt::MiddleButton: return TerminalMouseButton::Middle;
    case Qt::RightButton: return TerminalMouseButton::Right;
    default: return std::nullopt;
  }
}

void TerminalView::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  event->accept();
  if (controller_.pointerInputSuspended()) return;
  const CellPosition cell = cellAt(event->position());
  const auto button = buttonOf(event->button());
  if (!button) return;
  if (terminal_.mouseMode() != MouseTrackingMode::None && !readOnly_) {
    const TerminalMouseEvent report{*button, true, cell, terminalModifiers(event->modifiers())};
    if (terminal_.mouseInput(report)) {
      reportedButtons_ |= event->button();
      // The program has the click; dragging still selects, as it does without tracking.
      startSelection(*button, cell);
      return;
    }
  }
  const bool third = *button == TerminalMouseButton::Left && doubleClicked_.isValid() &&
                     doubleClicked_.elapsed() <= QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
                     cell.line == doubleClickCell_.line;
  doubleClicked_.invalidate();
  startSelection(*button, cell);
  if (third) selectLineAt(cell);
  if (*button == TerminalMouseButton::Right && secondaryClick_) secondaryClick_();
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event) {
  mousePressEvent(event);  // the program hears a press, as it does from xterm
  if (event->button() != Qt::LeftButton || (reportedButtons_ & Qt::LeftButton) || controller_.pointerInputSuspended()) return;
  const CellPosition cell = cellAt(event->position());
  selectWordAt(cell);
  doubleClicked_.start();
  doubleClickCell_ = cell;
}

namespace {
// The classes xterm groups by default: letters, digits and "_" are words, blanks go together, and
// every other character is a class of its own.
int terminalViewCharClass(const TerminalCell& cell) {
  if (cell.ch == 0 || cell.ch == U' ' || cell.ch == U'\t') return 32;
  const QChar::Category category = QChar::category(static_cast<char32_t>(cell.ch));
  if (cell.ch == U'_' || (category >= QChar::Number_DecimalDigit && category <= QChar::Number_Other) ||
      (category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other) ||
      (category >= QChar::Mark_NonSpacing && category <= QChar::Mark_Enclosing)) {
    return 48;
  }
  return static_cast<int>(cell.ch);
}
}  // namespace

void TerminalView::selectWordAt(CellPosition cell) {
  const ITerminalLineStore& store = terminal_.lines();
  if (cell.line < 0 || cell.line >= store.lineCount()) return;
  // The lines of the store by need: a word may go on past a soft wrap, either way.
  std::map<int, TerminalLine> rows;
  const auto at = [&](CellPosition p) -> const TerminalCell* {
    auto it = rows.find(p.line);
    if (it == rows.end()) it = rows.emplace(p.line, store.line(p.line)).first;
    const TerminalLine& line = it->second;
    if (p.column < 0 || p.column >= static_cast<int>(line.size())) return nullptr;
    return &line[static_cast<std::size_t>(p.column)];
  };
  const int cols = std::max(1, terminal_.viewWidth());
  const auto before = [&](CellPosition p) -> std::optional<CellPosition> {
    if (p.column > 0) return CellPosition{p.column - 1, p.line};
    if (p.line > 0 && store.lineWrapped(p.line - 1)) return CellPosition{cols - 1, p.line - 1};
    return std::nullopt;
  };
  const auto after = [&](CellPosition p) -> std::optional<CellPosition> {
    if (p.column + 1 < cols) return CellPosition{p.column + 1, p.line};
    if (p.line + 1 < store.lineCount() && store.lineWrapped(p.line)) return CellPosition{0, p.line + 1};
    return std::nullopt;
  };
  // The left half of a wide character stands for it.
  if (const TerminalCell* c = at(cell); c && c->width == 0 && cell.column > 0) --cell.column;
  const TerminalCell* here = at(cell);
  const int kind = here ? terminalViewCharClass(*here) : 32;
  const auto same = [&](CellPosition p) {
    const TerminalCell* c = at(p);
    if (c && c->width == 0) return true;  // the right half of a wide character goes with it
    return (c ? terminalViewCharClass(*c) : 32) == kind;
  };
  CellPosition from = cell, to = cell;
  for (auto p = before(from); p && same(*p); p = before(from)) from = *p;
  for (auto p = after(to); p && same(*p); p = after(to)) to = *p;
  controller_.setSelection(CellAnchor(store, from), CellAnchor(store, to));
  dragging_ = false;
  viewport()->update();
}

void TerminalView::selectLineAt(CellPosition cell) {
  const ITerminalLineStore& store = terminal_.lines();
  if (cell.line < 0 || cell.line >= store.lineCount()) return;
  int first = cell.line, last = cell.line;
  while (first > 0 && store.lineWrapped(first - 1)) --first;
  while (last + 1 < store.lineCount() && store.lineWrapped(last)) ++last;
  const int cols = std::max(1, terminal_.viewWidth());
  controller_.setSelection(CellAnchor(store, CellPosition{0, first}), CellAnchor(store, CellPosition{cols - 1, last}));
  dragging_ = false;
  viewport()->update();
}

void TerminalView::startSelection(TerminalMouseButton button, CellPosition cell) {
  if (button != TerminalMouseButton::Left) return;
  controller_.clearSelection();
  dragAnchor_ = CellAnchor(terminal_.lines(), cell);
  dragging_ = true;
  viewport()->update();
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (controller_.pointerInputSuspended() || !dragging_ || !(event->buttons() & Qt::LeftButton)) return;
  const ITerminalLineStore& store = terminal_.lines();
  if (!dragAnchor_.attached(store)) {
    dragging_ = false;
    return;
  }
  controller_.setSelection(dragAnchor_, CellAnchor(store, cellAt(event->position())));
  viewport()->update();
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (reportedButtons_ & event->button()) {
    reportedButtons_ &= ~event->button();
    if (event->button() == Qt::LeftButton) dragging_ = false;
    const auto button = buttonOf(event->button());
    if (button && terminal_.mouseMode() != MouseTrackingMode::None) {
      terminal_.mouseInput({*button, false, cellAt(event->position()), terminalModifiers(event->modifiers())});
    }
    return;
  }
  if (event->button() == Qt::LeftButton) dragging_ = false;
}

void TerminalView::wheelEvent(QWheelEvent* event) {
  event->accept();
  double lines = 0;
  if (!event->pixelDelta().isNull()) {
    lines = event->pixelDelta().y() / cellHeight_;
  } else {
    lines = event->angleDelta().y() / 120.0 * 3;
  }
  wheelRemainder_ += lines;
  const int whole = static_cast<int>(wheelRemainder_);
  wheelRemainder_ -= whole;
  if (whole == 0) return;
  if (terminal_.isUsingAltBuffer()) {
    // No history here: the wheel goes to the program, as reports or as cursor keys.
    if (controller_.pointerInputSuspended() || readOnly_) return;
    const CellPosition cell = cellAt(event->position());
    const bool up = whole > 0;
    for (int i = 0; i < std::abs(whole); ++i) {
      const TerminalMouseEvent report{up ? TerminalMouseButton::WheelUp : TerminalMouseButton::WheelDown, true, cell,
                                      terminalModifiers(event->modifiers())};
      if (!terminal_.mouseInput(report)) {
        terminal_.keyInput(up ? ITerminalEmulator::Key::Up : ITerminalEmulator::Key::Down, 0);
      }
    }
    return;
  }
  if (!userScrollAllowed()) return;
  verticalScrollBar()->setValue(verticalScrollBar()->value() - whole);
}

}  // namespace kestrine::ui::terminal
