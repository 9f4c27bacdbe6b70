#include "desktop/pages/desktop_keyboard_shortcuts_page.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <exception>

#include "utils/text_helpers.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/model_log.h"
#include "models/model/shortcut_model.h"
#include "utils/native_model.h"
#include "models/qt_key_adapter.h"

namespace kestrine::ui::desktop {

using model::ShortcutBinding;

namespace {

const QString kOption = QString::fromLatin1(model::kKeyboardShortcutsOption);
constexpr int kIndent = 20;

const QColor kRed(0xD3, 0x2F, 0x2F), kAmber(0xF5, 0x9E, 0x0B), kGreen(0x2E, 0x7D, 0x32);

QColor hintColor(const QWidget* w) { return w->palette().color(QPalette::PlaceholderText); }

// A style sheet, not the palette: the window's theme sets label colours by style sheet.
void colour(QLabel* label, const QColor& c) {
  label->setStyleSheet(QStringLiteral("color: %1;").arg(c.name(QColor::HexArgb)));
}

QFrame* rule(int thickness, const QColor& c) {
  auto* line = new QFrame;
  line->setFixedHeight(thickness);
  line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(c.name(QColor::HexArgb)));
  return line;
}

// The modifier and lock keys: pressed alone they wait for a key instead of being refused.
bool isModifierOrLockKey(int key) {
  switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock: return true;
    default: return false;
  }
}

QString keyLabel(const QKeyEvent* e) {
  const QString text = e->text();
  if (text.size() == 1 && text.at(0).isPrint() && !text.at(0).isSpace()) return text;
  return QKeySequence(e->key()).toString(QKeySequence::NativeText);
}

QSet<QString> heldModifiers(const QKeyEvent* e) {
  QSet<QString> held;
  const Qt::KeyboardModifiers m = e->modifiers();
  // The key being pressed may not be in the event's state yet.
  if (m.testFlag(Qt::MetaModifier) || e->key() == Qt::Key_Meta || e->key() == Qt::Key_Super_L ||
      e->key() == Qt::Key_Super_R)
    held << QStringLiteral("primary");
  if (m.testFlag(Qt::ControlModifier) || e->key() == Qt::Key_Control) held << QStringLiteral("ctrl");
  if (m.testFlag(Qt::AltModifier) || e->key() == Qt::Key_Alt) held << QStringLiteral("alt");
  if (m.testFlag(Qt::ShiftModifier) || e->key() == Qt::Key_Shift) held << QStringLiteral("shift");
  return held;
}

QString defaultTranslate(PlatformFFI& ffi, const QString& text) {
  return ffi.isBound() ? translate(ffi, text) : text;
}

QCoro::Task<bool> confirmResetDialog(QPointer<QWidget> context, Translate tr) {
  QDialog dialog(context ? context->window() : nullptr);
  dialog.setWindowTitle(tr(QStringLiteral("Reset to defaults")));
  dialog.setModal(true);
  auto* layout = new QVBoxLayout(&dialog);
  layout->setContentsMargins(24, 24, 24, 20);
  auto* title = new QLabel(tr(QStringLiteral("Reset to defaults")));
  title->setTextFormat(Qt::PlainText);
  QFont f = title->font();
  f.setPointSize(f.pointSize() + 3);
  f.setWeight(QFont::DemiBold);
  title->setFont(f);
  auto* text = new QLabel(tr(QStringLiteral("shortcut-reset-confirm-tip")));
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  auto* buttons = new QHBoxLayout;
  auto* cancel = new QPushButton(tr(QStringLiteral("Cancel")));
  cancel->setFlat(true);
  auto* ok = new QPushButton(tr(QStringLiteral("OK")));
  ok->setDefault(true);
  buttons->addStretch();
  buttons->addWidget(cancel);
  buttons->addWidget(ok);
  layout->addWidget(title);
  layout->addWidget(text);
  layout->addLayout(buttons);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  dialog.open();
  auto finished = qCoro(&dialog, &QDialog::finished);
  const int answer = co_await std::move(finished);
  co_return answer == QDialog::Accepted;
}

// Work started by a click: its failure (the core's defaults unreadable) goes to the log.
void runLogged(QCoro::Task<void> task) {
  auto logged = [](QCoro::Task<void> t) -> QCoro::Task<void> {
    try {
      co_await t;
    } catch (const std::exception& error) {
      qCDebug(model::lcSession) << "Keyboard shortcuts page:" << error.what();
    }
  };
  auto running = logged(std::move(task));
  (void)running;
}

}  // namespace

RecordingState recordKeyDown(uint32_t usbHid, bool modifierOrLock, const QString& label, const QSet<QString>& held) {
  RecordingState s;
  s.held = held;
  s.key = model::physicalKeyName(usbHid);
  if (!s.key && !modifierOrLock) s.refused = label.isEmpty() ? QStringLiteral("this key") : label;
  return s;
}

std::optional<QString> conflictActionId(const QList<ShortcutBinding>& stored, const QString& actionId,
                                        const RecordingState& state) {
  if (!state.hasRequiredPrefix()) return std::nullopt;
  for (const ShortcutBinding& b : stored) {
    if (b.action != actionId && b.key == *state.key && model::shortcutModSetFrom(b.mods) == state.held)
      return b.action;
  }
  return std::nullopt;
}

RecordingStatus recordingStatus(const RecordingState& state, const std::optional<QString>& conflict) {
  if (state.refused) return RecordingStatus::refused;
  if (state.key && state.held.isEmpty()) return RecordingStatus::needsModifier;
  if (state.key && conflict) return RecordingStatus::conflict;
  if (state.key) return RecordingStatus::valid;
  return RecordingStatus::waiting;
}

RecordingDialog::RecordingDialog(QString actionId, const QString& label, QList<ShortcutBinding> stored,
                                 std::function<QString(const QString&)> labelFor, Translate translate, QWidget* parent)
    : QDialog(parent),
      actionId_(std::move(actionId)),
      stored_(std::move(stored)),
      labelFor_(std::move(labelFor)),
      tr_(translate ? std::move(translate) : [](const QString& t) { return t; }) {
  const QString titleText = tr_(QStringLiteral("Set shortcut")) + QStringLiteral(": ") + label;
  setWindowTitle(titleText);
  setModal(true);
  // A window of its own takes the application's palette, not its window's theme: the hints' colours
  // come from the palette and would be the light theme's on a dark background.
  setAttribute(Qt::WA_WindowPropagation);
  if (parent) setPalette(parent->palette());
  setFocusPolicy(Qt::StrongFocus);
  setMinimumWidth(440);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 20);
  layout->setSpacing(14);

  title_ = new QLabel(titleText);
  title_->setTextFormat(Qt::PlainText);
  QFont tf = title_->font();
  tf.setPointSize(tf.pointSize() + 3);
  tf.setWeight(QFont::DemiBold);
  title_->setFont(tf);
  auto* instruction = new QLabel(tr_(QStringLiteral("shortcut-recording-instruction")));
  instruction->setTextFormat(Qt::PlainText);
  instruction->setWordWrap(true);

  auto* box = new QFrame;
  box->setFrameShape(QFrame::StyledPanel);
  box->setMinimumHeight(64);
  auto* boxLayout = new QVBoxLayout(box);
  combo_ = new QLabel;
  combo_->setTextFormat(Qt::PlainText);
  combo_->setAlignment(Qt::AlignCenter);
  combo_->setWordWrap(true);
  QFont cf = combo_->font();
  cf.setPointSize(cf.pointSize() + 6);
  cf.setWeight(QFont::DemiBold);
  combo_->setFont(cf);
  boxLayout->addWidget(combo_);

  auto* status = new QHBoxLayout;
  statusIcon_ = new QLabel;
  statusIcon_->setTextFormat(Qt::PlainText);
  QFont sf = statusIcon_->font();
  sf.setWeight(QFont::Bold);
  statusIcon_->setFont(sf);
  statusText_ = new QLabel;
  statusText_->setTextFormat(Qt::PlainText);
  statusText_->setWordWrap(true);
  status->addWidget(statusIcon_);
  status->addWidget(statusText_, 1);

  auto* buttons = new QHBoxLayout;
  cancel_ = new QPushButton(tr_(QStringLiteral("Cancel")));
  save_ = new QPushButton(tr_(QStringLiteral("Save")));
  // The dialog keeps the keyboard: buttons are clicked, never focused.
  for (QPushButton* b : {cancel_, save_}) {
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoDefault(false);
  }
  cancel_->setFlat(true);
  buttons->addStretch();
  buttons->addWidget(cancel_);
  buttons->addWidget(save_);

  layout->addWidget(title_);
  layout->addWidget(instruction);
  layout->addWidget(box);
  layout->addLayout(status);
  layout->addLayout(buttons);

  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, [this] { onSave(); });
  refresh();
  QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
}

bool RecordingDialog::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::ShortcutOverride:
      // Window shortcuts must not fire while a combination is being recorded.
      e->accept();
      return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      onKeyEvent(static_cast<QKeyEvent*>(e));
      return true;
    default: return QDialog::event(e);
  }
}

void RecordingDialog::onKeyEvent(QKeyEvent* e) {
  e->accept();
  if (e->type() == QEvent::KeyPress && e->key() == Qt::Key_Escape && !e->isAutoRepeat()) {
    reject();
    return;
  }
  if (e->type() != QEvent::KeyPress || e->isAutoRepeat()) return;
  state_ = recordKeyDown(input::usageFromX11ScanCode(e->nativeScanCode()), isModifierOrLockKey(e->key()), keyLabel(e),
                         heldModifiers(e));
  refresh();
}

void RecordingDialog::refresh() {
  const QString shown = model::formatShortcutCombo(state_.held, state_.key);
  combo_->setText(shown.isEmpty() ? tr_(QStringLiteral("shortcut-recording-press-keys-tip")) : shown);
  colour(combo_, state_.key ? palette().color(QPalette::WindowText) : hintColor(this));
  const std::optional<QString> other = conflict();
  const RecordingStatus status = recordingStatus(state_, other);
  switch (status) {
    case RecordingStatus::refused:
      statusIcon_->setText(QStringLiteral("\u2715"));
      colour(statusIcon_, kRed);
      statusText_->setText(tr_(QStringLiteral("shortcut-key-not-supported")).replace(QStringLiteral("{}"), *state_.refused));
      break;
    case RecordingStatus::needsModifier:
      statusIcon_->setText(QStringLiteral("\u2715"));
      colour(statusIcon_, kRed);
      statusText_->setText(tr_(QStringLiteral("shortcut-must-include-modifiers"))
                               .replace(QStringLiteral("{}"), QStringLiteral("Cmd / Control / Option / Shift")));
      break;
    case RecordingStatus::conflict:
      statusIcon_->setText(QStringLiteral("\u26A0"));
      colour(statusIcon_, kAmber);
      statusText_->setText(tr_(QStringLiteral("shortcut-already-bound-to")) + QStringLiteral(" \"") +
                           labelFor_(*other) + QLatin1Char('"'));
      break;
    case RecordingStatus::valid:
      statusIcon_->setText(QStringLiteral("\u2713"));
      colour(statusIcon_, kGreen);
      statusText_->setText(tr_(QStringLiteral("Valid")));
      break;
    case RecordingStatus::waiting:
      statusIcon_->clear();
      statusText_->setText(tr_(QStringLiteral("shortcut-recording-press-keys-tip")));
      break;
  }
  statusIcon_->setVisible(status != RecordingStatus::waiting);
  colour(statusText_, status == RecordingStatus::waiting ? hintColor(this) : palette().color(QPalette::WindowText));
  save_->setText(tr_(other ? QStringLiteral("Replace") : QStringLiteral("Save")));
  save_->setEnabled(state_.hasRequiredPrefix() && !state_.refused);
}

void RecordingDialog::onSave() {
  if (!state_.hasRequiredPrefix()) return;
  result_ = RecordingResult{ShortcutBinding{actionId_, model::canonicalShortcutModsForSave(state_.held), *state_.key},
                            conflict()};
  accept();
}

QCoro::Task<std::optional<RecordingResult>> showRecordingDialog(QWidget* context, QString actionId, QString label,
                                                                QList<ShortcutBinding> stored,
                                                                std::function<QString(const QString&)> labelFor,
                                                                Translate translate) {
  QPointer<RecordingDialog> dialog = new RecordingDialog(std::move(actionId), label, std::move(stored),
                                                         std::move(labelFor), std::move(translate),
                                                         context ? context->window() : nullptr);
  // Deleted only once its answer is read: a dialog that deleted itself on close would be gone
  // before the queued `finished` reached this coroutine, which would then never go on.
  dialog->open();
  auto finished = qCoro(dialog.data(), &QDialog::finished);
  co_await std::move(finished);
  if (!dialog) co_return std::nullopt;
  std::optional<RecordingResult> answer = dialog->result();
  dialog->deleteLater();
  co_return answer;
}

KeyboardShortcutsPageBody::KeyboardShortcutsPageBody(PlatformFFI& ffi, Translate translate, QWidget* parent)
    : QWidget(parent), ffi_(ffi), tr_(std::move(translate)) {
  if (!tr_) tr_ = [&ffi](const QString& t) { return defaultTranslate(ffi, t); };
  recordingPrompt = [this](QString actionId, QString label, QList<ShortcutBinding> stored) {
    return showRecordingDialog(this, std::move(actionId), std::move(label), std::move(stored),
                               [this](const QString& id) { return labelFor(id); }, tr_);
  };
  confirmReset = [this] { return confirmResetDialog(QPointer<QWidget>(this), tr_); };
  new QVBoxLayout(this);
  rebuild();
}

QString KeyboardShortcutsPageBody::readJson() { return model::shortcut_json::readForEdit(ffi_.bind().mainGetLocalOption(kOption)); }

QCoro::Task<void> KeyboardShortcutsPageBody::writeJson(QString text) {
  QPointer<KeyboardShortcutsPageBody> self(this);
  bridge::KestrineImpl& core = ffi_.bind();
  auto stored = core.mainSetLocalOption(kOption, text);
  co_await stored;
  core.mainReloadKeyboardShortcuts();
  if (self) self->rebuild();
}

QCoro::Task<void> KeyboardShortcutsPageBody::setBinding(QString actionId, std::optional<ShortcutBinding> binding,
                                                        std::optional<QString> clearActionId) {
  const QString text = model::shortcut_json::withBinding(readJson(), actionId, binding, clearActionId);
  auto written = writeJson(text);
  co_await written;
}

QCoro::Task<void> KeyboardShortcutsPageBody::onEdit(model::KeyboardShortcutActionEntry entry) {
  QPointer<KeyboardShortcutsPageBody> self(this);
  const QList<ShortcutBinding> stored = model::shortcut_json::bindingsForEdit(readJson());
  auto asked = recordingPrompt(entry.id, tr_(entry.label), stored);
  const std::optional<RecordingResult> result = co_await asked;
  if (!self || !result) co_return;
  auto set = self->setBinding(entry.id, result->binding, result->clearActionId);
  co_await set;
}

QCoro::Task<void> KeyboardShortcutsPageBody::onClear(model::KeyboardShortcutActionEntry entry) {
  auto set = setBinding(entry.id, std::nullopt);
  co_await set;
}

QCoro::Task<void> KeyboardShortcutsPageBody::resetToDefaults() {
  const QString defaults = ffi_.bind().mainGetDefaultKeyboardShortcuts();
  const QString text = model::shortcut_json::withDefaults(readJson(), defaults,
                                                          model::ShortcutModel::currentPlatformCapabilities());
  auto written = writeJson(text);
  co_await written;
}

QCoro::Task<void> KeyboardShortcutsPageBody::resetToDefaultsWithConfirm() {
  QPointer<KeyboardShortcutsPageBody> self(this);
  auto asked = confirmReset();
  const bool yes = co_await asked;
  if (!self || !yes) co_return;
  auto reset = self->resetToDefaults();
  co_await reset;
}

void KeyboardShortcutsPageBody::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // The hint and primary colours come from the window's theme.
  if (e->type() == QEvent::PaletteChange) rebuild();
}

QString KeyboardShortcutsPageBody::labelFor(const QString& actionId) const {
  for (const auto& e : model::allActionEntries(model::kKeyboardShortcutActionGroups()))
    if (e.id == actionId) return tr_(e.label);
  return actionId;
}

void KeyboardShortcutsPageBody::rebuild() {
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  rows_.clear();
  layout->setContentsMargins(16, 12, 16, 16);
  layout->setSpacing(6);

  description_ = new QLabel(tr_(QStringLiteral("shortcut-page-description")));
  description_->setTextFormat(Qt::PlainText);
  description_->setWordWrap(true);
  colour(description_, hintColor(this));
  layout->addWidget(description_);

  bridge::KestrineImpl& core = ffi_.bind();
  if (!model::ShortcutModel::isEnabled(core)) {
    layout->addStretch();
    return;
  }
  const QString stored = core.mainGetLocalOption(kOption);
  const QColor primary = palette().color(QPalette::Highlight);
  const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  const int buttonSide = 26;

  auto addRow = [&](const model::KeyboardShortcutActionEntry& e, int indent) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(indent, 0, 0, 0);
    Row r;
    r.label = new QLabel(tr_(e.label));
    r.label->setTextFormat(Qt::PlainText);
    const std::optional<QString> shown = model::formatShortcutFor(stored, e.id, false);
    r.binding = new QLabel(shown ? *shown : QStringLiteral("\u2014"));
    r.binding->setTextFormat(Qt::PlainText);
    r.binding->setFont(mono);
    if (!shown) colour(r.binding, hintColor(this));
    r.edit = new QToolButton;
    r.edit->setText(QStringLiteral("\u270E"));
    r.edit->setToolTip(tr_(QStringLiteral("Edit")));
    r.edit->setAutoRaise(true);
    r.edit->setFixedSize(buttonSide, buttonSide);
    connect(r.edit, &QToolButton::clicked, this, [this, e] { runLogged(onEdit(e)); });
    h->addWidget(r.label, 1);
    h->addWidget(r.binding);
    h->addSpacing(8);
    h->addWidget(r.edit);
    if (shown) {
      r.clear = new QToolButton;
      r.clear->setText(QStringLiteral("\u2715"));
      r.clear->setToolTip(tr_(QStringLiteral("Clear")));
      r.clear->setAutoRaise(true);
      r.clear->setFixedSize(buttonSide, buttonSide);
      connect(r.clear, &QToolButton::clicked, this, [this, e] { runLogged(onClear(e)); });
      h->addWidget(r.clear);
    } else {
      h->addSpacing(buttonSide + h->spacing());  // the columns stay aligned
    }
    rows_.insert(e.id, r);
    layout->addWidget(row);
  };
  auto heading = [&](const QString& text, const QColor& c, QFont::Weight weight, int thickness, int indent) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(indent, indent == 0 ? 10 : 4, 0, 2);
    auto* label = new QLabel(tr_(text));
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setWeight(weight);
    label->setFont(f);
    colour(label, c);
    h->addWidget(label);
    QColor line = c;
    line.setAlphaF(0.45);
    h->addWidget(rule(thickness, line), 1, Qt::AlignVCenter);
    layout->addWidget(row);
  };

  for (const auto& group :
       model::filterKeyboardShortcutActionGroupsForPlatform(model::ShortcutModel::currentPlatformCapabilities())) {
    heading(group.title, primary, QFont::DemiBold, 2, 0);
    for (const auto& child : group.children) {
      if (const auto* e = std::get_if<model::KeyboardShortcutActionEntry>(&child)) {
        addRow(*e, kIndent);
        continue;
      }
      const auto& sub = std::get<model::KeyboardShortcutActionSubgroup>(child);
      heading(sub.title, hintColor(this), QFont::Medium, 1, kIndent);
      for (const auto& e : sub.entries) addRow(e, 2 * kIndent);
    }
  }
  layout->addStretch();
}

DesktopKeyboardShortcutsPage::DesktopKeyboardShortcutsPage(PlatformFFI& ffi, Translate translate, QWidget* parent)
    : QWidget(parent) {
  if (!translate) translate = [&ffi](const QString& t) { return defaultTranslate(ffi, t); };
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* bar = new QWidget;
  auto* h = new QHBoxLayout(bar);
  h->setContentsMargins(16, 10, 12, 10);
  auto* title = new QLabel(translate(QStringLiteral("Keyboard shortcuts")));
  title->setTextFormat(Qt::PlainText);
  QFont f = title->font();
  f.setPointSize(f.pointSize() + 4);
  f.setWeight(QFont::DemiBold);
  title->setFont(f);
  reset_ = new QToolButton;
  reset_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  reset_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  reset_->setText(translate(QStringLiteral("Reset to defaults")));
  reset_->setAutoRaise(true);
  h->addWidget(title);
  h->addStretch();
  h->addWidget(reset_);
  layout->addWidget(bar);
  layout->addWidget(rule(1, palette().color(QPalette::Mid)));

  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  body_ = new KeyboardShortcutsPageBody(ffi, translate);
  scroll->setWidget(body_);
  layout->addWidget(scroll, 1);

  connect(reset_, &QToolButton::clicked, this, [this] { runLogged(body_->resetToDefaultsWithConfirm()); });
}

}  // namespace kestrine::ui::desktop
