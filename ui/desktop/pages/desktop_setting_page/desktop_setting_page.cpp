#include "desktop/pages/desktop_setting_page/desktop_setting_page.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>

#include "common/msg_box.h"
#include "common/overlay_dialogs.h"
#include "models/model/store_refusal.h"
#include "common/overlay_dialogs.h"
#include "utils/state_global.h"
#include "utils/text_helpers.h"
#include "common/theme.h"
#include "common/widgets/dialog/dialog_icons.h"
#include "desktop/pages/desktop_setting_page/display_tab.h"
#include "desktop/pages/desktop_setting_page/general_tab.h"
#include "desktop/pages/desktop_setting_page/network_tab.h"
#include "desktop/pages/desktop_setting_page/security_tab.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi.h"
#include "ui_instance.h"
#include "models/user_model.h"
#include "common/widgets/remote_block.h"
#include "common/widgets/shared_views.h"

Q_LOGGING_CATEGORY(lcSettingPage, "kestrine.settings.page")

namespace kestrine::ui::settings {

namespace {

QFont points(int size, bool bold = false) {
  QFont f;
  f.setPointSizeF(size);
  f.setBold(bold);
  return f;
}

QString colorCss(const QColor& c) { return c.name(QColor::HexArgb); }

// The window's style sheet sets label fonts, so the size goes into the label's own sheet too.
void paintLabel(QLabel* label, const std::optional<QColor>& color) {
  QString sheet = color ? QStringLiteral("color: %1;").arg(colorCss(*color)) : QString();
  if (label->font().pointSizeF() > 0 && label->property("sizedText").toBool())
    sheet += QStringLiteral(" font-size: %1pt;").arg(label->font().pointSizeF());
  label->setStyleSheet(sheet);
}

void sizeLabel(QLabel* label, int size, bool bold = false) {
  label->setFont(points(size, bold));
  label->setProperty("sizedText", true);
  label->setStyleSheet(QStringLiteral("font-size: %1pt;%2").arg(size).arg(bold ? QStringLiteral(" font-weight: bold;") : QString()));
}

std::optional<QColor> disabledColor(const SettingPageEnv& env, bool enabled) {
  if (!env.instance) return enabled ? std::nullopt : std::optional<QColor>(QColor(0, 0, 0, 153));
  return env.instance->theme().disabledTextColor(enabled);
}

QColor accent(const SettingPageEnv& env) {
  return env.instance ? env.instance->theme().toolkit().accent : QColor(QStringLiteral("#0071FF"));
}

// A vertically scrolling list of cards.
QScrollArea* cardList(const QList<QWidget*>& cards) {
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 15);
  for (QWidget* c : cards) column->addWidget(c, 0, Qt::AlignLeft);
  column->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setWidget(inner);
  return scroll;
}

// Runs a button's coroutine without waiting; its errors are logged, and a refused store is told
// on the window of `dialogs` (once per burst) when there is one.
void detach(QCoro::Task<void> task, const char* what, QPointer<OverlayDialogManager> dialogs = {},
            utils::UiClock* clock = nullptr) {
  [](QCoro::Task<void> t, const char* w, QPointer<OverlayDialogManager> d, utils::UiClock* c) -> QCoro::Task<void> {
    try {
      co_await std::move(t);
    } catch (const std::exception& e) {
      if (!reportStoreRefusal(d.data(), e, c ? *c : utils::UiClock::system()))
        qCWarning(lcSettingPage) << w << "failed:" << e.what();
    }
  }(std::move(task), what, std::move(dialogs), clock);
}

// The tab entry's icons: outlined when unselected, filled when selected.
class TabIcon : public QWidget {
 public:
  TabIcon(SettingsTabKey key, QWidget* parent) : QWidget(parent), key_(key) { setFixedSize(20, 20); }
  void set(bool filled, QColor color) {
    filled_ = filled;
    color_ = color;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color_, 1.6));
    p.setBrush(filled_ ? QBrush(color_) : Qt::NoBrush);
    const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
    switch (key_) {
      case SettingsTabKey::general:  // a gear: a wheel with a hub
        p.drawEllipse(r);
        p.setBrush(filled_ ? QBrush(palette().window()) : Qt::NoBrush);
        p.drawEllipse(r.center(), r.width() / 5, r.width() / 5);
        break;
      case SettingsTabKey::safety: {  // a shield
        QPainterPath path;
        path.moveTo(r.center().x(), r.top());
        path.lineTo(r.right(), r.top() + r.height() * 0.2);
        path.quadTo(r.right(), r.bottom() - r.height() * 0.2, r.center().x(), r.bottom());
        path.quadTo(r.left(), r.bottom() - r.height() * 0.2, r.left(), r.top() + r.height() * 0.2);
        path.closeSubpath();
        p.drawPath(path);
        break;
      }
      case SettingsTabKey::network:  // a link: two rings
        p.drawEllipse(QRectF(r.left(), r.top() + r.height() / 4, r.width() * 0.6, r.height() / 2));
        p.drawEllipse(QRectF(r.left() + r.width() * 0.4, r.top() + r.height() / 4, r.width() * 0.6, r.height() / 2));
        break;
      case SettingsTabKey::display:  // a monitor on its foot
        p.drawRoundedRect(QRectF(r.left(), r.top(), r.width(), r.height() * 0.7), 2, 2);
        p.drawLine(QPointF(r.center().x(), r.top() + r.height() * 0.7), QPointF(r.center().x(), r.bottom()));
        p.drawLine(QPointF(r.left() + r.width() * 0.25, r.bottom()), QPointF(r.right() - r.width() * 0.25, r.bottom()));
        break;
      case SettingsTabKey::account:  // a person: head and shoulders
        p.drawEllipse(QRectF(r.center().x() - r.width() / 5, r.top(), r.width() * 0.4, r.height() * 0.4));
        p.drawChord(QRectF(r.left(), r.top() + r.height() * 0.5, r.width(), r.height()), 0, 180 * 16);
        break;
      case SettingsTabKey::printer:
        p.drawRect(QRectF(r.left(), r.top() + r.height() * 0.3, r.width(), r.height() * 0.45));
        break;
      case SettingsTabKey::about:  // an information sign
        p.drawEllipse(r);
        p.setPen(QPen(filled_ ? palette().window().color() : color_, 1.8));
        p.drawLine(QPointF(r.center().x(), r.center().y() - 1), QPointF(r.center().x(), r.bottom() - 3));
        p.drawPoint(QPointF(r.center().x(), r.top() + 3.5));
        break;
    }
  }

 private:
  SettingsTabKey key_;
  bool filled_ = false;
  QColor color_;
};

// One entry of the tab column, 200 by 42.
class TabEntry : public QWidget {
 public:
  TabEntry(const SettingPageEnv& env, SettingsTabKey key, std::function<void()> onTap) : onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("settingsTab_") + tabKeyName(key));
    setFixedSize(200, 42);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    bar_ = new QWidget(this);
    bar_->setFixedSize(4, 29);  // 29.4 points, on a whole-pixel grid
    bar_->setAttribute(Qt::WA_StyledBackground);
    row->addWidget(bar_, 0, Qt::AlignVCenter);
    row->addSpacing(16);
    icon_ = new TabIcon(key, this);
    row->addWidget(icon_);
    row->addSpacing(10);
    label_ = new QLabel(env.tr(tabLabel(key)), this);
    label_->setTextFormat(Qt::PlainText);
    sizeLabel(label_, 15);
    row->addWidget(label_, 1);
    accent_ = accent(env);
    // The theme's text colour, not the palette's: the entry is drawn before its window has the
    // theme, and a dark window would get dark icons. Read again when the window's theme changes.
    if (env.instance) theme_ = &env.instance->theme();
  }
  TabIcon* icon() const { return icon_; }
  void setSelected(bool on) {
    selected_ = on;
    bar_->setStyleSheet(on ? QStringLiteral("background: %1;").arg(colorCss(accent_)) : QString());
    icon_->set(on, on ? accent_ : (theme_ ? theme_->toolkit().text : palette().windowText().color()));
    paintLabel(label_, on ? std::optional<QColor>(accent_) : std::nullopt);
  }
  QLabel* label() const { return label_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) onTap_();
  }
  void changeEvent(QEvent* e) override {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::PaletteChange) setSelected(selected_);
  }

 private:
  std::function<void()> onTap_;
  QWidget* bar_;
  TabIcon* icon_;
  QLabel* label_;
  QColor accent_;
  MyTheme* theme_ = nullptr;
  bool selected_ = false;
};

}  // namespace

QString SettingPageEnv::tr(const QString& text) const {
  if (!instance || !instance->ffi().isBound()) return text;
  return translate(instance->ffi(), text);
}

// ---- shared controls ----------------------------------------------------------------------

namespace {

// A card row's holder shows and hides with its row, so a hidden row leaves no margin or spacing.
class SettingCardHolderSync final : public QObject {
 public:
  SettingCardHolderSync(QWidget* row, QWidget* holder) : QObject(holder), holder_(holder) {
    row->installEventFilter(this);
    if (row->isHidden() && row->testAttribute(Qt::WA_WState_ExplicitShowHide)) holder->hide();
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ShowToParent) holder_->show();
    if (event->type() == QEvent::HideToParent) holder_->hide();
    return false;
  }

 private:
  QWidget* holder_;
};

}  // namespace

SettingCard::SettingCard(const QString& translatedTitle, const QList<QWidget*>& children, QWidget* parent)
    : QFrame(parent) {
  setObjectName(QStringLiteral("settingCard"));
  setMaximumWidth(540);
  setMinimumWidth(360);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 10, 20, 12);
  title_ = new QLabel(translatedTitle, this);
  title_->setTextFormat(Qt::PlainText);
  sizeLabel(title_, 20);
  column->addWidget(title_);
  for (QWidget* child : children) {
    auto* holder = new QWidget(this);
    auto* margin = new QVBoxLayout(holder);
    margin->setContentsMargins(0, 4, 4, 0);
    margin->addWidget(child);
    new SettingCardHolderSync(child, holder);
    column->addWidget(holder);
  }
}

OptionCheckBox::OptionCheckBox(const SettingPageEnv& env, const QString& label, const QString& key,
                               OptionCheckBoxModel::Options options, QWidget* trailing, QWidget* parent)
    : QWidget(parent), dialogs_(env.dialogs), clock_(env.clock) {
  model_ = new OptionCheckBoxModel(env.instance->ffi(), env.instance->options(), key, std::move(options), this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  box_ = new QCheckBox(this);
  label_ = new QLabel(env.tr(label), this);
  label_->setTextFormat(Qt::PlainText);
  label_->setWordWrap(!trailing);
  row->addWidget(box_);
  row->addWidget(label_, trailing ? 0 : 1);
  if (trailing) {
    row->addWidget(trailing);
    row->addStretch(1);
  }
  paintLabel(label_, disabledColor(env, model_->enabled()));
  box_->setEnabled(model_->interactive());
  // The box shows the model only: a click asks for a change instead of flipping it.
  connect(box_, &QCheckBox::clicked, this, [this] {
    showValue();
    tap();
  });
  connect(model_, &OptionCheckBoxModel::shownChanged, this, &OptionCheckBox::showValue);
  showValue();
}

void OptionCheckBox::showValue() {
  const QSignalBlocker quiet(box_);
  box_->setChecked(model_->shown());
}

void OptionCheckBox::tap() {
  if (!model_->interactive()) return;
  detach(model_->toggle(), "writing an option", dialogs_, clock_);
}

void OptionCheckBox::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) tap();
}

SettingRadio::SettingRadio(const SettingPageEnv& env, const QString& value, const QString& groupValue,
                           const QString& label, std::function<void(const QString&)> onChanged, QWidget* parent)
    : QWidget(parent), value_(value), onChanged_(std::move(onChanged)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  radio_ = new QRadioButton(this);
  radio_->setChecked(value == groupValue);
  radio_->setEnabled(bool(onChanged_));
  radio_->setAutoExclusive(false);
  label_ = new QLabel(env.tr(label), this);
  label_->setTextFormat(Qt::PlainText);
  sizeLabel(label_, 15);
  paintLabel(label_, disabledColor(env, bool(onChanged_)));
  row->addWidget(radio_);
  row->addWidget(label_, 1);
  connect(radio_, &QRadioButton::clicked, this, [this] {
    radio_->setChecked(!radio_->isChecked());  // the group's value decides, not the click
    tap();
  });
}

void SettingRadio::tap() {
  if (onChanged_) onChanged_(value_);
}

void SettingRadio::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) tap();
}

QPushButton* settingButton(const SettingPageEnv& env, const QString& label, std::function<void()> onPressed,
                           bool enabled, const QString& style, const QString& tip) {
  auto* button = new QPushButton(env.tr(label));
  button->setEnabled(enabled);
  if (enabled && onPressed) QObject::connect(button, &QPushButton::clicked, button, std::move(onPressed));
  if (!style.isEmpty()) button->setStyleSheet(style);
  if (!tip.isEmpty()) button->setToolTip(env.tr(tip));
  return button;
}

QWidget* subLabeledWidget(const SettingPageEnv& env, const QString& label, QWidget* child, bool enabled) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(48, 0, 0, 0);
  auto* text = new QLabel(env.tr(label) + QStringLiteral(": "), row);
  text->setTextFormat(Qt::PlainText);
  paintLabel(text, disabledColor(env, enabled));
  layout->addWidget(text);
  layout->addSpacing(10);
  layout->addWidget(child);
  layout->addStretch(1);
  return row;
}

// ---- Account ------------------------------------------------------------------------------

AccountTab::AccountTab(const SettingPageEnv& env, QWidget* parent) : QWidget(parent), env_(env) {
  setObjectName(QStringLiteral("accountTab"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  host_ = new QWidget(this);
  // The card list keeps its own margins, as on every other tab.
  (new QVBoxLayout(host_))->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(host_);
  if (env_.user) connect(env_.user, &UserModel::changed, this, &AccountTab::rebuild);
  rebuild();
}

void AccountTab::rebuild() {
  const QString userName = env_.user ? env_.user->userName() : QString();
  QLayout* layout = host_->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  const bool loggedIn = !userName.isEmpty();
  AccountActions actions = env_.account;
  button_ = settingButton(env_, QString(), [loggedIn, actions] {
    if (loggedIn) {
      if (actions.logOutConfirmDialog) detach(actions.logOutConfirmDialog(), "logging out");
    } else if (actions.loginDialog) {
      detach([](std::function<QCoro::Task<bool>()> login) -> QCoro::Task<void> {
        auto shown = login();
        co_await std::move(shown);
      }(actions.loginDialog), "logging in");
    }
  });
  button_->setObjectName(QStringLiteral("accountAction"));
  button_->setText(loggedIn ? env_.tr(QStringLiteral("Logout")) + QStringLiteral(" (") +
                                   env_.user->accountLabelWithHandle() + QLatin1Char(')')
                             : env_.tr(QStringLiteral("Login")));
  userBox_ = new QWidget;
  userBox_->setObjectName(QStringLiteral("useInfo"));
  userBox_->setVisible(loggedIn);
  if (loggedIn) {
    auto* row = new QHBoxLayout(userBox_);
    row->setContentsMargins(0, 8, 0, 0);
    const QString resolved = env_.instance ? env_.instance->ffi().bind().mainResolveAvatarUrl(env_.user->avatar())
                                           : env_.user->avatar();
    // No fallback: a reference that is no picture shows no avatar.
    auto* avatar = new utils::AvatarView(resolved, 44, std::nullopt, nullptr, userBox_);
    avatar->setObjectName(QStringLiteral("accountAvatar"));
    // Takes room only once there is a picture: no blank square before the names.
    avatar->setVisible(avatar->showsImage());
    connect(avatar, &utils::AvatarView::loaded, avatar, [avatar] { avatar->setVisible(avatar->showsImage()); });
    row->addWidget(avatar);
    auto* names = new QVBoxLayout;
    auto* first = new QLabel(userBox_);
    first->setTextFormat(Qt::PlainText);
    first->setObjectName(QStringLiteral("accountName"));
    first->setFont(points(14, true));
    const QString name = env_.user->displayNameOrUserName();
    first->setText(first->fontMetrics().elidedText(name, Qt::ElideRight, 360));
    first->setToolTip(plainToolTip(name));
    auto* handle = new QLabel(userBox_);
    handle->setTextFormat(Qt::PlainText);
    handle->setObjectName(QStringLiteral("accountHandle"));
    handle->setFont(points(12));
    handle->setTextInteractionFlags(Qt::TextSelectableByMouse);
    handle->setText(handle->fontMetrics().elidedText(QStringLiteral("@") + userName, Qt::ElideRight, 360));
    names->addWidget(first);
    names->addWidget(handle);
    row->addLayout(names, 1);
  }
  auto* card = new SettingCard(env_.tr(QStringLiteral("Account")), {button_, userBox_});
  layout->addWidget(cardList({card}));
}

// ---- About --------------------------------------------------------------------------------

AboutTab::AboutTab(const SettingPageEnv& env, QWidget* parent) : QWidget(parent), env_(env) {
  setObjectName(QStringLiteral("aboutTab"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  body_ = new QWidget(this);  // the empty box until the texts arrive
  layout->addWidget(body_);
  if (!env_.instance) return;
  QPointer<AboutTab> self(this);
  [](QPointer<AboutTab> tab, PlatformFFI& ffi) -> QCoro::Task<void> {
    auto fetch = fetchAboutInfo(ffi);
    const std::optional<AboutInfo> info = co_await std::move(fetch);
    if (tab && info) tab->show(*info);
  }(self, env_.instance->ffi());
}

void AboutTab::show(const AboutInfo& info) {
  auto* lines = new QWidget;
  auto* column = new QVBoxLayout(lines);
  column->setContentsMargins(0, 0, 0, 0);
  const std::pair<const char*, QString> rows[] = {
      {"Version", info.version}, {"Build Date", info.buildDate}, {"Fingerprint", info.fingerprint}, {"ID", info.myId}};
  for (const auto& [label, value] : rows) {
    auto* line = new QLabel(env_.tr(QString::fromLatin1(label)) + QStringLiteral(": ") + value, lines);
    line->setTextFormat(Qt::PlainText);
    line->setObjectName(QStringLiteral("aboutLine"));
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(line);
  }
  links_.clear();
  auto link = [this, lines, column](const QString& text, const QUrl& url) {
    auto* l = new QLabel(lines);
    l->setTextFormat(Qt::RichText);
    l->setObjectName(QStringLiteral("aboutLink"));
    links_.push_back({l, text, url});
    l->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    auto open = env_.openUrl;
    connect(l, &QLabel::linkActivated, l, [open](const QString& href) {
      if (open) open(QUrl(href));
    });
    column->addWidget(l);
  };
  link(env_.tr(QStringLiteral("Privacy Statement")), env_.privacy);
  link(env_.tr(QStringLiteral("Website")), env_.website);
  auto* notice = new QLabel(rightsNotice(QDateTime::currentDateTime().toString(Qt::ISODate), env_.holder) +
                                QLatin1Char('\n') + info.license,
                            lines);
  notice->setTextFormat(Qt::PlainText);
  notice->setObjectName(QStringLiteral("aboutNotice"));
  notice->setWordWrap(true);
  notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
  notice->setAttribute(Qt::WA_StyledBackground);
  notice->setStyleSheet(QStringLiteral("background: #FFF3D6; color: #3B2A00;"));
  notice->setContentsMargins(8, 10, 8, 10);
  column->addSpacing(8);
  column->addWidget(notice);
  auto* slogan = new QLabel(env_.tr(QStringLiteral("Slogan_tip")), lines);
  slogan->setTextFormat(Qt::PlainText);
  slogan->setFont(points(14, true));
  slogan->setWordWrap(true);
  column->addWidget(slogan);
  auto* card = new SettingCard(env_.tr(QStringLiteral("About Kestrine")), {lines});
  auto* list = cardList({card});
  delete layout()->replaceWidget(body_, list);
  body_->deleteLater();
  body_ = list;
  loaded_ = true;
  refreshLinks();
}

void AboutTab::refreshLinks() {
  // The colour of the theme the tab shows now, read from its palette: a live switch reaches the
  // tab as a palette change before the instance's theme is asked again.
  const QColor colour = themeLinkColor(*this);
  for (const AboutLink& l : links_)
    if (l.label) l.label->setText(themeLinkHtml(l.url.toString(), l.text, colour));
}

void AboutTab::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) refreshLinks();
}

QStringList AboutTab::lines() const {
  QStringList out;
  for (QLabel* l : findChildren<QLabel*>(QStringLiteral("aboutLine"))) out << l->text();
  return out;
}

// ---- Wayland ------------------------------------------------------------------------------

WaylandCard::WaylandCard(const SettingPageEnv& env, QWidget* parent) : QWidget(parent), env_(env) {
  setObjectName(QStringLiteral("waylandCard"));
  new QVBoxLayout(this);
  layout()->setContentsMargins(0, 0, 0, 0);
  model_ = new WaylandCardModel(env_.instance->ffi(), this);
  connect(model_, &WaylandCardModel::changed, this, &WaylandCard::rebuild);
  detach(model_->load(), "reading the Wayland screen selection");
  rebuild();
}

void WaylandCard::rebuild() {
  while (QLayoutItem* item = layout()->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  button_ = nullptr;
  setVisible(model_->visible());
  if (!model_->visible()) return;
  QColor error = env_.instance->theme().toolkit().error;
  error.setAlphaF(0.75);
  button_ = settingButton(env_, QStringLiteral("Clear Wayland screen selection"), [this] { showConfirmMsgBox(); }, true,
                          QStringLiteral("background: %1; color: white;").arg(colorCss(error)),
                          QStringLiteral("clear_Wayland_screen_selection_tip"));
  layout()->addWidget(new SettingCard(env_.tr(QStringLiteral("Wayland")), {button_}));
}

void WaylandCard::showConfirmMsgBox() {
  if (!env_.dialogs) return;
  QPointer<OverlayDialogManager> dialogs(env_.dialogs);
  QPointer<WaylandCard> self(this);
  auto* ok = dialogButton(*dialogs, QStringLiteral("OK"), [self] {
    if (self) detach(self->onConfirm(), "clearing the Wayland screen selection");
  });
  auto* cancel = dialogButton(*dialogs, QStringLiteral("Cancel"), [dialogs] {
    if (dialogs) dialogs->dismissAll();
  }, true);
  auto* content = new QLabel(env_.tr(QStringLiteral("confirm_clear_Wayland_screen_selection_tip")));
  content->setTextFormat(Qt::PlainText);
  content->setWordWrap(true);
  detach([](QCoro::Task<QVariant> shown) -> QCoro::Task<void> { co_await std::move(shown); }(
             msgBoxCommon(*dialogs, QStringLiteral("Confirmation"), content, {ok, cancel})),
         "the Wayland confirmation");
}

QCoro::Task<void> WaylandCard::onConfirm() {
  QPointer<WaylandCard> self(this);
  QPointer<OverlayDialogManager> dialogs(env_.dialogs);
  const MsgBoxEnv boxEnv{{}, {}, std::nullopt, env_.openUrl};
  auto clear = model_->clear();
  const QString error = co_await std::move(clear);
  if (dialogs) dialogs->dismissAll();
  if (!error.isEmpty() && dialogs && self) {
    msgBox(self->env_.instance->globalBundle()->sessionId, QStringLiteral("custom-nocancel"), QStringLiteral("Error"), error, QString(), *dialogs,
           boxEnv);
  }
}

// ---- the page -----------------------------------------------------------------------------

DesktopSettingPage::DesktopSettingPage(SettingPageEnv env, SettingsTabKey initialPage, QWidget* parent)
    : QWidget(parent), env_(std::move(env)) {
  setObjectName(QStringLiteral("desktopSettingPage"));
  UiInstance& instance = *env_.instance;
  const QList<SettingsTabKey>& keys = TabKeys::of(instance.states(), instance.ffi());
  state_ = new SettingsPageState(instance.states(), keys, initialPage, this);
  // Pages the tabs open go over the settings, in this page's own navigator.
  if (!env_.pushPage) env_.pushPage = [this](QWidget* page) { pushPage(page); };

  content_ = new QWidget;
  auto* row = new QHBoxLayout(content_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* column = new QWidget(content_);
  column->setFixedWidth(200);
  auto* entries = new QVBoxLayout(column);
  entries->setContentsMargins(0, 0, 0, 0);
  entries->setSpacing(0);
  auto* header = new QLabel(env_.tr(QStringLiteral("Settings")), column);
  header->setTextFormat(Qt::PlainText);
  sizeLabel(header, 20);
  header->setFixedHeight(62);
  header->setContentsMargins(20, 0, 0, 0);
  paintLabel(header, accent(env_));
  entries->addWidget(header);
  stack_ = new QStackedWidget(content_);
  for (SettingsTabKey key : keys) {
    auto* entry = new TabEntry(env_, key, [this, key] { state_->selectEntry(key); });
    entries_ << entry;
    entries->addWidget(entry);
    // Each page is built when it is first shown, then kept.
    auto* holder = new QWidget;
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(holder);
    built_ << false;
  }
  entries->addStretch(1);
  auto* divider = new QFrame(content_);
  divider->setFrameShape(QFrame::VLine);
  divider->setFixedWidth(1);
  row->addWidget(column);
  row->addWidget(divider);
  row->addWidget(stack_, 1);

  // The cover: black at 50 % over the whole page while blocked by a watching remote user.
  auto* inner = new QWidget;
  auto* grid = new QGridLayout(inner);
  grid->setContentsMargins(0, 0, 0, 0);
  navigator_ = new QStackedWidget(inner);
  navigator_->setObjectName(QStringLiteral("settingsNavigator"));
  navigator_->addWidget(content_);
  grid->addWidget(navigator_, 0, 0);
  cover_ = new QWidget(inner);
  cover_->setObjectName(QStringLiteral("settingsCover"));
  cover_->setAttribute(Qt::WA_StyledBackground);
  cover_->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 128);"));
  grid->addWidget(cover_, 0, 0);
  cover_->raise();

  auto* blockFlag = &state_->blockFlag();
  PlatformFFI* ffi = &instance.ffi();
  auto* block = new utils::RemoteBlock(instance.ffi(), *blockFlag, inner, false,
                                       [ffi] { return utils::canBeBlocked(*ffi); },
                                       env_.clock ? *env_.clock : utils::UiClock::system(), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(block);

  SettingsPageController* controller = state_->controller();
  connect(stack_, &QStackedWidget::currentChanged, this, &DesktopSettingPage::ensureBuilt);
  stack_->setCurrentIndex(static_cast<int>(controller->page().value_or(0)));
  ensureBuilt(stack_->currentIndex());
  connect(controller, &SettingsPageController::pageChanged, stack_, [this, controller] {
    const std::optional<double> page = controller->page();
    if (page && *page >= 0 && *page < stack_->count()) stack_->setCurrentIndex(static_cast<int>(*page));
  });
  connect(state_->selectedTab(), &ObservableTabKey::changed, this, &DesktopSettingPage::refreshEntries);
  connect(&state_->canBeBlockedFlag(), &utils::ObservableFlag::changed, this, &DesktopSettingPage::refreshCover);
  if (env_.state) connect(env_.state, &StateGlobal::videoConnCountChanged, this, &DesktopSettingPage::refreshCover);
  connect(state_, &SettingsPageState::resumed, block, &utils::RemoteBlock::recheck);
  refreshEntries();
  refreshCover();
  state_->start([ffi] { return utils::canBeBlocked(*ffi); }, env_.pollPeriod);
}

DesktopSettingPage::~DesktopSettingPage() { state_->end(); }

void DesktopSettingPage::pushPage(QWidget* page) {
  auto* holder = new QWidget;
  holder->setObjectName(QStringLiteral("settingsPushedPage"));
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* back = new QToolButton(holder);
  back->setObjectName(QStringLiteral("settingsBack"));
  // The theme's own arrow in its text colour; the style's stock one looks foreign on either theme.
  const QColor arrow = env_.instance ? env_.instance->theme().toolkit().text : ToolkitTheme::light().text;
  back->setIcon(QIcon(svgColor(dialog::icons::arrowBack, QSize(40, 40), arrow)));
  back->setIconSize(QSize(20, 20));
  back->setAutoRaise(true);
  back->setToolTip(env_.tr(QStringLiteral("Back")));
  column->addWidget(back, 0, Qt::AlignLeft);
  page->setParent(holder);
  column->addWidget(page, 1);
  navigator_->addWidget(holder);
  navigator_->setCurrentWidget(holder);
  QPointer<QWidget> pushed(holder);
  connect(back, &QToolButton::clicked, this, [this, pushed] {
    if (!pushed) return;
    navigator_->removeWidget(pushed);
    navigator_->setCurrentIndex(navigator_->count() - 1);
    pushed->deleteLater();
  });
}

void DesktopSettingPage::refreshEntries() {
  const ObservableTabKey* selected = state_->selectedTab();
  if (!selected) return;
  const QList<SettingsTabKey>& keys = state_->tabKeys();
  for (qsizetype i = 0; i < entries_.size(); ++i) static_cast<TabEntry*>(entries_[i])->setSelected(keys[i] == selected->value());
}

void DesktopSettingPage::refreshCover() {
  const bool on = state_->canBeBlockedFlag().value() && env_.state && env_.state->videoConnCount() > 0;
  cover_->setVisible(on);
  utils::preventMouseKey(content_, on);
}

void DesktopSettingPage::ensureBuilt(int index) {
  if (index < 0 || index >= built_.size() || built_[index]) return;
  built_[index] = true;
  stack_->widget(index)->layout()->addWidget(buildPage(state_->tabKeys()[index]));
}

bool DesktopSettingPage::covered() const { return !cover_->isHidden(); }

QWidget* DesktopSettingPage::buildPage(SettingsTabKey key) {
  switch (key) {
    case SettingsTabKey::account:
      return new AccountTab(env_);
    case SettingsTabKey::about:
      return new AboutTab(env_);
    case SettingsTabKey::general:
      return new GeneralTab(env_);
    case SettingsTabKey::safety:
      return new SecurityTab(env_);
    case SettingsTabKey::display:
      return new DisplayTab(env_);
    case SettingsTabKey::network:
      return new NetworkTab(env_);
    default:
      // Tabs whose controls are not built yet: an empty list of cards.
      return cardList({});
  }
}

QScrollArea* swapTabScroll(QWidget& tab, QScrollArea* current, QWidget* inner, const QString& name) {
  auto* scroll = new QScrollArea;
  scroll->setObjectName(name);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setWidget(inner);
  if (current) {
    delete tab.layout()->replaceWidget(current, scroll);
    current->deleteLater();
  } else {
    tab.layout()->addWidget(scroll);
  }
  return scroll;
}

}  // namespace kestrine::ui::settings
