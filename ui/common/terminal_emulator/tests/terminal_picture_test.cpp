// The view in a window showing a real `ls -l --color=always` of a temporary folder, saved as a
// picture; run under Xvfb as well as offscreen.
#include <QApplication>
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

bool hasColour(const QImage& image, QColor want, int tolerance = 20) {
  for (int y = 0; y < image.height(); ++y) {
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
  QFile::setPermissions(root.filePath("build.sh"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                        QFile::ReadGroup | QFile::ExeGroup);
  ASSERT_TRUE(QFile::link(root.filePath("notes.txt"), root.filePath("latest")));

  QProcess ls;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LC_ALL", "C");
  env.insert("TZ", "UTC");
  env.insert("LS_COLORS", "di=01;34:ln=01;36:ex=01;32:*.tar.gz=01;31:*.png=01;35");
  ls.setProcessEnvironment(env);
  ls.setWorkingDirectory(dir.path());
  ls.start("/bin/ls", {"-l", "--color=always", "."});
  ASSERT_TRUE(ls.waitForFinished(30000));
  ASSERT_EQ(ls.exitCode(), 0);
  QByteArray out = ls.readAllStandardOutput();
  ASSERT_TRUE(out.contains("\x1b[01;34m"));
  out.replace("\n", "\r\n");  // a pty would have added the carriage returns

  VtermTerminal terminal;
  TerminalController controller;
  QWidget window;
  window.setWindowTitle("Terminal");
  QPalette palette = window.palette();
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
  view->setFrameInterval(0);
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  EXPECT_TRUE(terminal.lines().lineText(terminal.lines().scrollbackCount()).startsWith("user@peer:~/demo$ ls -l"));

  const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QString suffix = qEnvironmentVariable("KESTRINE_SCREENSHOT_SUFFIX");
  const QString dirName = qEnvironmentVariable("KESTRINE_SHOTS_DIR", QStringLiteral(KESTRINE_SCREENSHOT_DIR));
  ASSERT_TRUE(shot.save(QDir(dirName).filePath("terminal_ls_colors" + suffix + ".png")));

  const TerminalTheme theme = TerminalTheme::standard();
  EXPECT_TRUE(hasColour(shot, theme.background, 2));
  EXPECT_TRUE(hasColour(shot, theme.foreground));
  EXPECT_TRUE(hasColour(shot, theme.ansi[4])) << "directories in blue";
  EXPECT_TRUE(hasColour(shot, theme.ansi[2])) << "executables in green";
  EXPECT_TRUE(hasColour(shot, theme.ansi[6])) << "links in cyan";
  EXPECT_TRUE(hasColour(shot, theme.ansi[1])) << "archives in red";
  EXPECT_TRUE(hasColour(shot, theme.ansi[5])) << "pictures in magenta";
}

}  // namespace
}  // namespace kestrine::ui::terminal
