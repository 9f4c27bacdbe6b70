// A gallery of the dialog controls over the stand-in core, its picture taken from the screen under
// Xvfb (offscreen it is grabbed from the widgets): every state a dialog shows them in.
#include <QDeadlineTimer>
#include <QDir>
#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QSet>
#include <QTest>

#include "common/overlay_dialogs.h"
#include "utils/text_helpers.h"
#include "common/widgets/custom_password/password_strength_indicator.h"
#include "common/widgets/custom_password/rule_chips.h"
#include "common/widgets/dialog/combo_box.h"
#include "common/widgets/dialog/info_tooltip_icon.h"
#include "common/widgets/dialog/password_widget.h"
#include "common/widgets/dialog/rename_dialog.h"
#include "desktop/pages/desktop_setting_page/shortcuts_configure_row.h"
#include "common/widgets/dialog/verification_code_field.h"
#include "dialog_test_support.h"

namespace kestrine::ui::testing {
namespace {

using namespace kestrine::ui::dialog;
using namespace kestrine::ui::custom_password;

QImage picture(QWidget& window) {
  if (QGuiApplication::platformName() == QLatin1String("xcb"))
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

int colours(const QImage& image) {
  QSet<QRgb> seen;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) seen.insert(image.pixel(x, y));
  return static_cast<int>(seen.size());
}

QLabel* heading(const QString& text) {
  auto* l = new QLabel(text);
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  return l;
}

using FieldsGallery = UiInstanceTest;

TEST_F(FieldsGallery, PictureOfEveryFieldState) {
  UiInstance& instance = started();
  PlatformFFI& ffi = instance.ffi();
  const Translator tr = [&ffi](const QString& k) { return translate(ffi, k); };
  MyTheme* theme = &instance.theme();

  QWidget window;
  window.setObjectName(QStringLiteral("galleryWindow"));
  window.resize(1400, 560);
  theme->attach(&window);
  auto* grid = new QGridLayout(&window);
  grid->setContentsMargins(20, 16, 20, 16);
  grid->setHorizontalSpacing(28);

  auto* left = new QVBoxLayout;
  TextController code, email, hidden(QStringLiteral("hunter22")), shown(QStringLiteral("hunter22"));
  left->addWidget(heading(QStringLiteral("Two-factor code (7 digits)")));
  auto* twoFa = new Dialog2FaField(code, [] {}, {}, tr, theme);
  left->addWidget(twoFa);
  left->addWidget(heading(QStringLiteral("E-mail code")));
  auto* emailField = new DialogEmailCodeField(email, std::nullopt, [] {}, [] {}, tr, theme);
  left->addWidget(emailField);
  left->addWidget(heading(QStringLiteral("Password, hidden")));
  auto* hiddenField = new PasswordWidget(hidden, {}, tr, theme);
  left->addWidget(hiddenField);
  left->addWidget(heading(QStringLiteral("Password, shown")));
  auto* shownField = new PasswordWidget(shown, {}, tr, theme);
  shownField->toggleVisible();
  left->addWidget(shownField);
  left->addStretch();
  grid->addLayout(left, 0, 0);

  auto* middle = new QVBoxLayout;
  middle->addWidget(heading(QStringLiteral("Strength meter")));
  const QStringList passwords{"", "abc", "Tr0ub4dor", "tq8#Vw2!pL9z@Xr4"};
  std::vector<std::unique_ptr<utils::ObservableText>> texts;
  QList<PasswordStrengthIndicator*> meters;
  for (const QString& p : passwords) {
    texts.push_back(std::make_unique<utils::ObservableText>(p));
    auto* row = new QHBoxLayout;
    auto* name = new QLabel(p.isEmpty() ? QStringLiteral("(empty)") : p);
    name->setFixedWidth(150);
    row->addWidget(name);
    auto* meter = new PasswordStrengthIndicator(*texts.back(), tr);
    meters << meter;
    row->addWidget(meter, 1);
    middle->addLayout(row);
  }
  middle->addSpacing(12);
  middle->addWidget(heading(QStringLiteral("Rules, half met (\"abc1\")")));
  const ValidationRules rules = permanentPasswordRules(tr);
  auto* chips = new RuleChips(rules);
  chips->check(QStringLiteral("abc1"));
  middle->addWidget(chips);
  middle->addSpacing(12);
  middle->addWidget(heading(QStringLiteral("Drop-down, enabled and disabled")));
  middle->addWidget(new ComboBox({{"en", "de"}, {"English", "Deutsch"}, "en", {}, true}, theme));
  auto* disabled = new ComboBox({{"mic"}, {"Built-in Microphone"}, "mic", {}, false}, theme);
  middle->addWidget(disabled);
  middle->addSpacing(12);
  auto* tipRow = new QHBoxLayout;
  tipRow->addWidget(new QLabel(QStringLiteral("Pass-through to remote")));
  tipRow->addWidget(new InfoTooltipIcon(QStringLiteral("shortcut-passthrough-tip"), tr, theme));
  tipRow->addStretch();
  middle->addLayout(tipRow);
  middle->addWidget(new ShortcutsConfigureRow(ffi, tr, [](QWidget* page) { delete page; }));
  middle->addStretch();
  grid->addLayout(middle, 0, 1);

  // The rename prompt in an overlay of its own, so it covers only its column.
  auto* renamePane = new QWidget;
  renamePane->setObjectName(QStringLiteral("renamePane"));
  renamePane->setMinimumSize(540, 360);
  grid->addWidget(renamePane, 0, 2);
  grid->setColumnStretch(0, 3);
  grid->setColumnStretch(1, 3);
  grid->setColumnStretch(2, 4);
  OverlayDialogManager dialogs;
  dialogs.setTranslator(tr);
  dialogs.setTheme(theme);
  dialogs.setOverlayState(renamePane);

  window.show();
  QTest::keyClicks(twoFa->input(), QStringLiteral("1234567"));
  QTest::keyClicks(emailField->input(), QStringLiteral("a1b2"));
  RenameOptions options;
  options.validator = [&tr](const QString& t) -> std::optional<QString> {
    if (t.trimmed().isEmpty()) return tr(QStringLiteral("Can not be empty"));
    return std::nullopt;
  };
  renameDialog(dialogs, QString(), [](const QString&) {}, options);
  QPushButton* ok = nullptr;
  for (auto* b : renamePane->findChildren<QPushButton*>()) {
    if (b->text() == QLatin1String("OK")) ok = b;
  }
  ASSERT_NE(ok, nullptr);
  QTest::mouseClick(ok, Qt::LeftButton);
  ASSERT_EQ(dialogs.tags().size(), 1);

  // What the picture must show.
  EXPECT_EQ(twoFa->codeField()->field()->errorLabel()->text(), QStringLiteral("2FA code must be 6 digits."));
  EXPECT_EQ(hiddenField->field()->input()->displayText(), QString(8, QChar(kObscuringCharacter)));
  EXPECT_EQ(shownField->field()->input()->displayText(), QStringLiteral("hunter22"));
  const QList<StrengthBand> bands{StrengthBand::empty, StrengthBand::weak, StrengthBand::medium, StrengthBand::strong};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(meters[i]->band(), bands[i]) << passwords[i].toStdString();
  EXPECT_EQ((QList<bool>{chips->isMet(0), chips->isMet(1), chips->isMet(2), chips->isMet(3)}),
            (QList<bool>{true, false, true, false}));
  EXPECT_FALSE(disabled->isEnabled());
  auto* renameError = renamePane->findChild<QLabel*>(QStringLiteral("dialogFieldError"));
  ASSERT_NE(renameError, nullptr);
  EXPECT_EQ(renameError->text(), QStringLiteral("Can not be empty"));
  EXPECT_TRUE(renameError->isVisible());
  Dialog* shownDialog = dialogs.dialog(dialogs.tags().first());
  ASSERT_TRUE(shownDialog && shownDialog->entry);
  QWidget* frame = shownDialog->entry->findChild<CustomAlertDialog*>();
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(renamePane->rect().contains(QRect(frame->mapTo(renamePane, QPoint(0, 0)), frame->size())));

  const QDeadlineTimer drawn(400);
  processUntil([&drawn] { return drawn.hasExpired(); });
  settle();
  const QImage shot = picture(window);
  ASSERT_FALSE(shot.isNull());
  EXPECT_GT(colours(shot), 40);
  const QString dir = qEnvironmentVariableIsSet("KESTRINE_SHOTS_DIR") ? qEnvironmentVariable("KESTRINE_SHOTS_DIR")
                                                                       : QStringLiteral(KESTRINE_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  const QString name = dir + QStringLiteral("/settings_fields_gallery.png");
  EXPECT_TRUE(shot.save(name)) << name.toStdString();
  dialogs.dismissAll();
  settle();
}

}  // namespace
}  // namespace kestrine::ui::testing
