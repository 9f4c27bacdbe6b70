// The view in a window showing a real `ls -l --color=always` of a temporary folder, saved as a
// picture; run under Xvfb as well as offscreen.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include "common/terminal_emulator/terminal_view.h"
#include "utils/terminal_emulator/vterm_terminal.h"

namespace kestrine::ui::terminal {
namespace {

// One matching pixel is enough. Each channel is compared on its own, so with a tolerance of 20 a
// wanted red of 100 accepts 80 to 120; the slack lets thin, smoothed glyphs count.
bool hasColour(const QImage& image, QColor want, int tolerance = 20) {
  for (int y = 0; y < image.height(); ++y) {
    // The cast reads four bytes per pixel, so the image must be in a 32-bit format; the caller
    // converts to Format_RGB32 first.
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = line[x];
      if (std::abs(qRed(p) - want.red()) <= tolerance && std::abs(qGreen(p) - want.green()) <= tolerance &&
          std::abs(qBlue(p) - want.blue()) <= tolerance) {
        return true;
      }
    }
  }
  return false;
}

// The folder holds one entry for each colour rule given to ls, plus notes.txt, which matches none.
// The listing goes through the terminal and the view, and the grabbed picture is searched for the
// matching theme colours.
TEST(TerminalPicture, LsColoursShowInTheThemeColours) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QDir root(dir.path());
  ASSERT_TRUE(root.mkdir("docs"));
  ASSERT_TRUE(root.mkdir("src"));
  for (const char* name : {"notes.txt", "build.sh", "backup.tar.gz", "logo.png"}) {
    QFile f(root.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("kestrine\n");
  }
  // The execute bit is what makes ls apply the "ex" rule to build.sh, as its name matches no
  // pattern.
  QFile::setPermissions(root.filePath("build.sh"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                        QFile::ReadGroup | QFile::ExeGroup);
  ASSERT_TRUE(QFile::link(root.filePath("notes.txt"), root.filePath("latest")));

  QProcess ls;
  // Language, time zone and colour rules are overridden so that the listing does not depend on the
  // settings of the machine running the test.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LC_ALL", "C");
  env.insert("TZ", "UTC");
  // The second number of each pair picks the theme entry checked at the end: 34 is ansi[4], 36 is
  // ansi[6], 32 is ansi[2], 31 is ansi[1] and 35 is ansi[5].
  env.insert("LS_COLORS", "di=01;34:ln=01;36:ex=01;32:*.tar.gz=01;31:*.png=01;35");
  ls.setProcessEnvironment(env);
  ls.setWorkingDirectory(dir.path());
  // The output goes to a pipe, where ls with automatic colouring would print none.
  ls.start("/bin/ls", {"-l", "--color=always", "."});
  ASSERT_TRUE(ls.waitForFinished(30000));
  ASSERT_EQ(ls.exitCode(), 0);
  QByteArray out = ls.readAllStandardOutput();
  ASSERT_TRUE(out.contains("\x1b[01;34m"));
  out.replace("\n", "\r\n");  // a pty would have added the carriage returns

  // Both are declared before the window: locals are destroyed in reverse order, so the view, a
  // child of the window, goes first and never outlives the two objects it holds by reference.
  VtermTerminal terminal;
  TerminalController controller;
  QWidget window;
  window.setWindowTitle("Terminal");
  QPalette palette = window.palette();
  // The view's background is 0.7 opaque. Blended over a window of the same colour it comes out as
  // that colour again, which the tight background check below relies on.
  palette.setColor(QPalette::Window, TerminalTheme::standard().background);
  window.setPalette(palette);
  window.setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new TerminalView(terminal, controller, &window);
  TerminalTextStyle style;
  style.fontSize = 13;
  style.lineHeight = 1.2;
  style.families = {"monospace", "Menlo", "Monaco", "Consolas", "Liberation Mono", "Courier New",
                    "Noto Sans Mono CJK SC", "Noto Color Emoji", "monospace", "sans-serif"};
  view->setTextStyle(style);
  view->setBackgroundOpacity(0.7);
  layout->addWidget(view);
  window.resize(760, 300);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  terminal.writeBytes("\x1b[1;32muser@peer\x1b[0m:\x1b[1;34m~/demo\x1b[0m$ ls -l --color=always\r\n");
  terminal.writeBytes(std::string_view(out.constData(), static_cast<std::size_t>(out.size())));
  terminal.writeBytes("\x1b[1;32muser@peer\x1b[0m:\x1b[1;34m~/demo\x1b[0m$ ");
  // With no interval to wait out, a few rounds of event processing are enough to bring the pending
  // frame onto the screen without sleeping.
  view->setFrameInterval(0);
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  // The index scrollbackCount() is the screen's top row. Finding the first prompt there shows that
  // the whole listing fits and nothing scrolled into the history.
  EXPECT_TRUE(terminal.lines().lineText(terminal.lines().scrollbackCount()).startsWith("user@peer:~/demo$ ls -l"));

  const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QString suffix = qEnvironmentVariable("KESTRINE_SCREENSHOT_SUFFIX");
  const QString dirName = qEnvironmentVariable("KESTRINE_SHOTS_DIR", QStringLiteral(KESTRINE_SCREENSHOT_DIR));
  // Saving does not create folders, so the target directory must exist already or the test stops
  // here.
  ASSERT_TRUE(shot.save(QDir(dirName).filePath("terminal_ls_colors" + suffix + ".png")));

  const TerminalTheme theme = TerminalTheme::standard();
  // The background is a flat area and gets a tolerance of 2; the text colours below use the
  // default 20.
  EXPECT_TRUE(hasColour(shot, theme.background, 2));
  EXPECT_TRUE(hasColour(shot, theme.foreground));
  EXPECT_TRUE(hasColour(shot, theme.ansi[4])) << "directories in blue";
  EXPECT_TRUE(hasColour(shot, theme.ansi[2])) << "executables in green";
  EXPECT_TRUE(hasColour(shot, theme.ansi[6])) << "links in cyan";
  EXPECT_TRUE(hasColour(shot, theme.ansi[1])) << "archives in red";
  EXPECT_TRUE(hasColour(shot, theme.ansi[5])) << "pictures in magenta";
}

// A terminal window of the size a user gives it, with the view's standard look.
struct PictureWindow {
  // The member order matters: the window, and with it the view it owns, is destroyed before the
  // controller and the terminal the view refers to.
  VtermTerminal terminal;
  TerminalController controller;
  QWidget window;
  TerminalView* view = nullptr;

  // The constructor only shows the window. A test waits for it to be exposed and calls settle()
  // before it reads the column count or cell positions, which depend on the finished layout.
  explicit PictureWindow(QSize size) {
    window.setWindowTitle("Terminal");
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, TerminalTheme::standard().background);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    view = new TerminalView(terminal, controller, &window);
    TerminalTextStyle style;
    style.fontSize = 13;
    style.lineHeight = 1.2;
    style.families = {"monospace", "DejaVu Sans Mono", "Liberation Mono", "sans-serif"};
    view->setTextStyle(style);
    layout->addWidget(view);
    window.resize(size);
    window.show();
  }
  // Call it after writing to the terminal and before grabbing a picture, or the picture may show
  // an older frame.
  void settle() {
    view->setFrameInterval(0);
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
  }
  // The result is in viewport coordinates, so mouse events using it must be sent to the viewport,
  // not to the view or the window.
  QPoint centre(CellPosition cell) const {
    return (view->positionOf(cell) + QPointF(view->cellSize().width() / 2, view->cellSize().height() / 2)).toPoint();
  }
  bool save(const QString& name) {
    const QString suffix = qEnvironmentVariable("KESTRINE_SCREENSHOT_SUFFIX");
    const QString dirName = qEnvironmentVariable("KESTRINE_SHOTS_DIR", QStringLiteral(KESTRINE_SCREENSHOT_DIR));
    return window.grab().toImage().save(QDir(dirName).filePath(name + suffix + ".png"));
  }
};

// A command longer than the window is wide wraps on the screen; dragged over and copied it is one
// line again, as it was typed, so that it pastes whole.
TEST(TerminalPicture, AWrappedCommandCopiesAsOneLine) {
  PictureWindow w(QSize(560, 200));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
  w.settle();
  // The width in columns depends on the font found on the machine, so every position below is
  // computed from it.
  const int cols = w.terminal.viewWidth();
  ASSERT_GT(cols, 20);
  const std::string url =
      "https://downloads.example.org/releases/2026/kestrine/stable/linux/x86_64/packages/"
      "kestrine-client-full-installer.tar.gz?mirror=auto&verify=sha256&lang=en";
  const std::string command = "curl -fLO '" + url + "'";
  // Longer than two full rows, the command is sure to wrap more than once.
  ASSERT_GT(command.size(), static_cast<std::size_t>(2 * cols));
  w.terminal.writeBytes("\x1b[1;32muser@peer\x1b[0m:~$ " + command + "\r\n");
  w.terminal.writeBytes("curl: (6) Could not resolve host: downloads.example.org\r\n\x1b[1;32muser@peer\x1b[0m:~$ ");
  w.settle();
  // From the quote before the address to the one after it, as a user drags.
  const int start = static_cast<int>(std::string("user@peer:~$ curl -fLO ").size());
  // Counted in cells from the start of the prompt, without the colour sequences, which take no
  // cells. The opening quote is at 23 and the address has 153 characters, so the closing quote is
  // at 23 + 153 + 1 = 177.
  const int end = start + static_cast<int>(url.size()) + 1;
  const CellPosition from{start % cols, start / cols}, to{end % cols, end / cols};
  QWidget* viewport = w.view->viewport();
  QTest::mousePress(viewport, Qt::LeftButton, {}, w.centre(from));
  QTest::mouseMove(viewport, w.centre({from.column + 1, from.line}));
  QTest::mouseMove(viewport, w.centre(to));
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, w.centre(to));
  w.settle();
  ASSERT_TRUE(w.save("terminal_wrapped_command_copied"));
  // Emptied first, so that text left from earlier cannot make the comparison pass.
  QGuiApplication::clipboard()->clear();
  w.view->copySelection();
  // Both quotes are expected, so the cells at the two ends of the drag belong to the selection,
  // and no line break may appear where the rows wrapped.
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "'" + url + "'");
}

// Combining marks over their letters; symbols a fallback font draws wider than a cell kept in
// their cells; rounded box corners drawn round, meeting the straight lines beside them.
TEST(TerminalPicture, MarksSymbolsAndRoundCornersStayInTheirCells) {
  PictureWindow w(QSize(420, 200));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
  w.settle();
  // A combining mark takes no column, so the marked letters stand at columns 2, 6 and 10. The
  // final sequence moves the cursor to column 30 of the first row, where its block is not counted
  // as ink.
  w.terminal.writeBytes("a a\xcc\x88 n n\xcc\x83 o o\xcc\x88\r\n"                           // a ä n ñ o ö
                        "\xe2\x88\x80 \xe2\x88\x88 \xe2\x89\xa0 \xe2\x86\x90 \xe2\x86\x92\r\n"  // ∀ ∈ ≠ ← →
                        "\xe2\x95\xad\xe2\x94\x80\xe2\x95\xae \xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90\r\n"  // ╭─╮ ┌─┐
                        "\xe2\x95\xb0\xe2\x94\x80\xe2\x95\xaf \xe2\x94\x94\xe2\x94\x80\xe2\x94\x98"      // ╰─╯ └─┘
                        "\x1b[1;30H");
  w.settle();
  ASSERT_TRUE(w.save("terminal_marks_symbols_round_corners"));
  // The viewport is grabbed rather than the window, so positionOf() can be used directly as
  // picture coordinates.
  const QImage image = w.view->viewport()->grab().toImage();
  const QColor background = w.view->theme().background;
  // Counts pixels that clearly differ from the background, taking only those wholly inside the
  // area. The three channel differences are added up: 20 in each makes 60 and does not count, 21
  // in each makes 63 and does.
  const auto ink = [&](QRectF area) {
    int count = 0;
    for (int y = static_cast<int>(std::ceil(area.top())); y < static_cast<int>(std::floor(area.bottom())); ++y) {
      for (int x = static_cast<int>(std::ceil(area.left())); x < static_cast<int>(std::floor(area.right())); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                std::abs(c.blue() - background.blue()) > 60) {
          ++count;
        }
      }
    }
    return count;
  };
  const QSizeF cell = w.view->cellSize();
  const auto cellRect = [&](CellPosition p) { return QRectF(w.view->positionOf(p), cell); };
  // The marks: the marked letter has more ink above the x-height than the plain one beside it.
  for (const int plain : {0, 4, 8}) {
    SCOPED_TRACE(plain);
    const auto upper = [&](int column) {
      const QRectF r = cellRect({column, 0});
      return ink(QRectF(r.left(), r.top(), r.width(), r.height() * 0.42));
    };
    // Each marked letter stands two columns after its plain twin. The margin of 2 pixels keeps
    // small smoothing differences from passing as a mark.
    EXPECT_GT(upper(plain + 2), upper(plain) + 2) << "no mark drawn over the letter";
  }
  // The symbols: ink in each symbol's cell, none in the blank cells between them.
  for (int column = 0; column < 9; ++column) {
    SCOPED_TRACE(column);
    // The five symbols are at the even columns 0 to 8, with blanks at the odd ones.
    const QRectF r = cellRect({column, 1});
    if (column % 2 == 0) {
      EXPECT_GT(ink(r), 0);
    } else {
      // Half a pixel is trimmed from each side, so a smoothed edge that just touches the border of
      // the blank cell is not taken for an overlap.
      EXPECT_EQ(ink(r.adjusted(0.5, 0, -0.5, 0)), 0) << "a symbol reaches over its neighbour";
    }
  }
  // The corners: a round one leaves the square corner's point bare, the square one inks it; both
  // reach the middle of the cell's edges their arms go to.
  const auto cornerPoint = [&](CellPosition p) {
    const QPointF c = cellRect(p).center();
    // Three by three pixels around the cell's centre, where the two arms of a square corner meet.
    return QRectF(std::floor(c.x()) - 1, std::floor(c.y()) - 1, 3, 3);
  };
  struct Corner {
    CellPosition round, square;
    // The sides the arms go to: down or else up, right or else left. The upper left corner has
    // both true.
    bool down, right;
  };
  const Corner corners[] = {{{0, 2}, {4, 2}, true, true}, {{2, 2}, {6, 2}, true, false},
                            {{0, 3}, {4, 3}, false, true}, {{2, 3}, {6, 3}, false, false}};
  for (const Corner& c : corners) {
    SCOPED_TRACE(c.round.column * 10 + c.round.line);
    EXPECT_GT(ink(cornerPoint(c.square)), ink(cornerPoint(c.round)) + 1) << "the corner is drawn square";
    const QRectF r = cellRect(c.round);
    const double cx = std::floor(r.center().x()), cy = std::floor(r.center().y());
    // A strip three pixels wide and two high at the edge the arm runs to. Ink there means the arm
    // reaches the straight line of the next cell without a gap.
    const QRectF vertical(cx - 1, c.down ? r.bottom() - 2 : r.top(), 3, 2);
    const QRectF horizontal(c.right ? r.right() - 2 : r.left(), cy - 1, 2, 3);
    EXPECT_GT(ink(vertical), 0) << "the vertical arm stops short of the edge";
    EXPECT_GT(ink(horizontal), 0) << "the horizontal arm stops short of the edge";
  }
}

}  // namespace
}  // namespace kestrine::ui::terminal
