#include "common/widgets/setting_widgets/server_settings_dialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "common/overlay_dialogs.h"
#include "common/theme.h"
#include "common/widgets/api_server_warning.h"
#include "generated_bridge/kestrine_impl.h"
#include "utils/native_model.h"

namespace kestrine::ui::settings {

Q_LOGGING_CATEGORY(lcServerSettings, "kestrine.ui.settings.server")

namespace {

inline constexpr int kLabelWidth = 120;
inline constexpr int kLabelGap = 8;
inline constexpr int kMaxContentHeight = 560;

#define KESTRINE_ICON(path) \
  QByteArrayLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><path fill=\"#000\" d=\"" path "\"/></svg>")
const QByteArray kPasteIcon = KESTRINE_ICON(
    "M19 2h-4.18C14.4.84 13.3 0 12 0c-1.3 0-2.4.84-2.82 2H5c-1.1 0-2 .9-2 2v16c0 1.1.9 2 2 2h14c1.1 0 2-.9 "
    "2-2V4c0-1.1-.9-2-2-2zm-7 0c.55 0 1 .45 1 1s-.45 1-1 1-1-.45-1-1 .45-1 1-1zm7 18H5V4h2v3h10V4h2v16z");
const QByteArray kCopyIcon = KESTRINE_ICON(
    "M16 1H4c-1.1 0-2 .9-2 2v14h2V3h12V1zm3 4H8c-1.1 0-2 .9-2 2v14c0 1.1.9 2 2 2h11c1.1 0 2-.9 2-2V7c0-1.1-.9-2-2-2zm0 "
    "16H8V7h11v14z");
#undef KESTRINE_ICON

// Fills in what the caller left unset.
ServerSettingsEnv completed(ServerSettingsEnv env) {
  QPointer<OverlayDialogManager> dialogs(env.dialogs);
  if (!env.translate) env.translate = [dialogs](const QString& text) { return dialogs ? dialogs->translate(text) : text; };
  if (!env.readClipboard) {
    env.readClipboard = []() -> std::optional<QString> {
      const QClipboard* clipboard = QGuiApplication::clipboard();
      const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
      if (!data || !data->hasText()) return std::nullopt;
      return data->text();
    };
  }
  if (!env.writeClipboard) {
    env.writeClipboard = [](const QString& text) {
      if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    };
  }
  if (!env.toast) {
    env.toast = [dialogs](const QString& text) {
      if (dialogs) showToast(dialogs->overlay(), text, dialogs->theme());
    };
  }
  return env;
}

QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Focuses the field once it is first shown, after the dialog frame has taken the focus for itself.
class FocusWhenShown final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      QPointer<QWidget> field = static_cast<QWidget*>(watched);
      QTimer::singleShot(0, field, [field] {
        if (field) field->setFocus(Qt::OtherFocusReason);
      });
      deleteLater();
    }
    return false;
  }
};

// The dialog's fields as the store and the import see them. The widgets may go first (the
// dialog closed while the core answers): what is written to them then goes nowhere.
class FieldsForm final : public utils::ServerConfigForm {
 public:
  FieldsForm(const ServerConfigFields& fields, std::function<void(const QString&)> toast, bool fillFields)
      : toast_(std::move(toast)), fillFields_(fillFields) {
    for (size_t i = 0; i < fields.fields.size(); ++i) fields_[i] = fields.fields[i];
    for (size_t i = 0; i < fields.errors.size(); ++i) errors_[i] = fields.errors[i];
  }
  void setFields(const utils::ServerConfig& config) override {
    if (!fillFields_) return;  // OK stores what the user sees; only an import rewrites the fields
    const QString* values[] = {&config.idServer, &config.relayServer, &config.apiServer, &config.key};
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i]) fields_[i]->setText(*values[i]);
    }
  }
  void setError(int index, const QString& text) override {
    if (index < 0 || index >= int(errors_.size()) || !errors_[size_t(index)]) return;
    QLabel* error = errors_[size_t(index)];
    error->setText(text);
    error->setVisible(!text.isEmpty());
    if (index == 2 && apiWarning_) apiWarning_->holdBack(!text.isEmpty());
  }
  // The notice under the API server's field, which gives way to the field's error.
  void setApiWarning(ApiServerWarning* warning) { apiWarning_ = warning; }
  void showToast(const QString& text) override { toast_(text); }

  utils::ServerConfig typed() const {
    const auto text = [](const QPointer<QLineEdit>& f) { return f ? f->text() : QString(); };
    return utils::makeServerConfig(text(fields_[0]), text(fields_[1]), text(fields_[2]), text(fields_[3]));
  }

 private:
  std::array<QPointer<QLineEdit>, 4> fields_;
  std::array<QPointer<QLabel>, 3> errors_;
  QPointer<ApiServerWarning> apiWarning_;
  std::function<void(const QString&)> toast_;
  bool fillFields_;
};

// Keeps the scroll area as tall as its content wants (up to a limit), also once the style has
// given the fields their real size.
class FitScrollHeight final : public QObject {
 public:
  explicit FitScrollHeight(QScrollArea* scroll) : QObject(scroll), scroll_(scroll) { fit(); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) fit();
    return false;
  }

 private:
  void fit() {
    if (scroll_->widget()) scroll_->setMinimumHeight(std::min(kMaxContentHeight, scroll_->widget()->sizeHint().height()));
  }
  QScrollArea* scroll_;
};

// Nobody is logged in: nothing to log out.
class NoAccount final : public utils::AccountSession {
 public:
  QString userName() const override { return {}; }
  QCoro::Task<> logOut(QString) override { co_return; }
};

struct DialogState {
  std::shared_ptr<FieldsForm> form;
  NoAccount nobody;
  QPointer<QProgressBar> progress;
  bool busy = false;
  bool open = true;
  void setBusy(bool on) {
    busy = on;
    if (progress) progress->setVisible(on);
  }
};

QCoro::Task<void> runImport(std::shared_ptr<FieldsForm> form, ServerSettingsEnv env, std::optional<QString> text) {
  QPointer<PlatformFFI> ffi(env.ffi);
  if (!ffi) co_return;
  try {
    auto import = utils::importConfig(*ffi, *form, std::move(text));
    co_await std::move(import);
  } catch (const std::exception& e) {
    qCWarning(lcServerSettings).noquote() << "Importing the server configuration failed: " + errorText(e);
    form->showToast(env.translate(QStringLiteral("Failed")) + QStringLiteral(": ") + errorText(e));
  }
}

QCoro::Task<void> runStore(std::shared_ptr<DialogState> state, ServerSettingsEnv env, DialogClose close,
                           std::function<void()> onSaved) {
  QPointer<PlatformFFI> ffi(env.ffi);
  if (!ffi) co_return;
  utils::AccountSession& account = env.account ? *env.account : state->nobody;
  bool stored = false;
  QString error;
  try {
    auto store = utils::setServerConfig(*ffi, state->form.get(), account, state->form->typed());
    stored = co_await std::move(store);
  } catch (const std::exception& e) {
    error = errorText(e);
    qCWarning(lcServerSettings).noquote() << "Storing the server settings failed: " + error;
  }
  if (!state->open) co_return;  // closed meanwhile: its window may be gone too
  state->setBusy(false);
  if (stored) {
    close(QVariant(true));
    env.toast(env.translate(QStringLiteral("Successful")));
    if (onSaved) onSaved();
    co_return;
  }
  const QString failed = env.translate(QStringLiteral("Failed"));
  env.toast(error.isEmpty() ? failed : failed + QStringLiteral(": ") + error);
}

QCoro::Task<void> openFromOptions(ServerSettingsEnv env, std::function<void()> onSaved) {
  QPointer<PlatformFFI> ffi(env.ffi);
  QPointer<OverlayDialogManager> dialogs(env.dialogs);
  QMap<QString, QString> options;
  try {
    if (!ffi) throw std::runtime_error("no core");
    auto read = ffi->bind().mainGetOptions();
    const QString text = co_await std::move(read);
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parse);
    if (parse.error != QJsonParseError::NoError) throw std::runtime_error(parse.errorString().toStdString());
    if (!doc.isObject()) throw std::runtime_error("not a JSON object");
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (it.value().isString()) options.insert(it.key(), it.value().toString());
    }
  } catch (const std::exception& e) {
    qCWarning(lcServerSettings).noquote() << "Invalid server config: " + errorText(e);
    options.clear();
  }
  if (!ffi || !dialogs) co_return;  // the window went while the core answered
  showServerSettingsWithValue(utils::serverConfigFromOptions(options), std::move(env), std::move(onSaved));
}

QToolButton* iconButton(const QByteArray& svg, const QString& tooltip, const QString& name) {
  auto* button = new QToolButton;
  button->setObjectName(name);
  button->setIcon(QIcon(svgColor(svg, QSize(20, 20), QColor(0x75, 0x75, 0x75))));
  button->setIconSize(QSize(20, 20));
  button->setToolTip(tooltip);
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

QLabel* errorLine(const ServerSettingsEnv& env, const QString& name) {
  auto* error = new QLabel;
  error->setObjectName(name);
  error->setWordWrap(true);
  error->setTextFormat(Qt::PlainText);
  MyTheme* theme = env.dialogs ? env.dialogs->theme() : nullptr;
  const QColor colour = theme ? theme->toolkit().error : ToolkitTheme::light().error;
  error->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(colour.name()));
  error->hide();
  return error;
}

}  // namespace

QWidget* serverSettingsTextFormField(QLineEdit* field, const QString& label, QLabel* error, bool autofocus,
                                     QMargins padding) {
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(kLabelGap);
  auto* title = new QLabel(label);
  title->setTextFormat(Qt::PlainText);
  title->setFixedWidth(kLabelWidth);
  title->setWordWrap(true);
  h->addWidget(title, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  field->setTextMargins(padding);
  // Addresses and keys, not words: no correction, prediction or learning.
  field->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData |
                             Qt::ImhPreferLatin);
  column->addWidget(field);
  if (error) {
    QSizePolicy keep = error->sizePolicy();
    keep.setRetainSizeWhenHidden(true);  // the frame sizes itself before an error appears
    error->setSizePolicy(keep);
    column->addWidget(error);
  }
  h->addLayout(column, 1);
  title->setMinimumHeight(field->sizeHint().height());
  title->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  if (autofocus) {
    field->setFocus();
    field->installEventFilter(new FocusWhenShown(field));
  }
  return row;
}

ServerConfigButtons ServerConfigImportExportWidgets(ServerConfigFields fields, const ServerSettingsEnv& given) {
  const ServerSettingsEnv env = completed(given);
  ServerConfigButtons out;
  out.importButton = iconButton(kPasteIcon, env.translate(QStringLiteral("Import server config")),
                                QStringLiteral("serverSettingsImport"));
  out.exportButton = iconButton(kCopyIcon, env.translate(QStringLiteral("Export Server Config")),
                                QStringLiteral("serverSettingsExport"));
  auto importForm = std::make_shared<FieldsForm>(fields, env.toast, true);
  QObject::connect(out.importButton, &QToolButton::clicked, out.importButton,
                   [importForm, env] { runImport(importForm, env, env.readClipboard()); });
  QObject::connect(out.exportButton, &QToolButton::clicked, out.exportButton, [importForm, env] {
    // The text holds the addresses and the server's public key, nothing secret.
    const QString text = utils::encodeServerConfig(importForm->typed());
    qCDebug(lcServerSettings).noquote() << "ServerConfig export: " + text;
    env.writeClipboard(text);
    env.toast(env.translate(QStringLiteral("Export server configuration successfully")));
  });
  return out;
}

void showServerSettings(ServerSettingsEnv env, std::function<void()> onSaved) {
  openFromOptions(completed(std::move(env)), std::move(onSaved));
}

void showServerSettingsWithValue(utils::ServerConfig config, ServerSettingsEnv given, std::function<void()> onSaved) {
  if (!given.dialogs || !given.ffi) {
    qCWarning(lcServerSettings) << "no window to show the server settings in";
    return;
  }
  const ServerSettingsEnv env = completed(std::move(given));
  auto shown = env.dialogs->show([env, config, onSaved](DialogClose close, QWidget*) -> QWidget* {
    auto state = std::make_shared<DialogState>();
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("serverSettingsContent"));
    content->setFixedWidth(500);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    ServerConfigFields fields;
    const QString values[] = {config.idServer, config.relayServer, config.apiServer, config.key};
    const char* names[] = {"serverSettingsId", "serverSettingsRelay", "serverSettingsApi", "serverSettingsKey"};
    for (size_t i = 0; i < fields.fields.size(); ++i) {
      fields.fields[i] = new QLineEdit(values[i]);
      fields.fields[i]->setObjectName(QString::fromLatin1(names[i]));
    }
    const char* errorNames[] = {"serverSettingsIdError", "serverSettingsRelayError", "serverSettingsApiError"};
    for (size_t i = 0; i < fields.errors.size(); ++i) fields.errors[i] = errorLine(env, QString::fromLatin1(errorNames[i]));

    column->addWidget(serverSettingsTextFormField(fields.fields[0], env.translate(QStringLiteral("ID Server")),
                                                  fields.errors[0], true));
    column->addWidget(serverSettingsTextFormField(fields.fields[1], env.translate(QStringLiteral("Relay Server")),
                                                  fields.errors[1], false));
    column->addWidget(serverSettingsTextFormField(fields.fields[2], env.translate(QStringLiteral("API Server")),
                                                  fields.errors[2], false));
    QPointer<PlatformFFI> ffi(env.ffi);
    auto* warning = new ApiServerWarning(
        fields.fields[2], fields.fields[0], env.translate(QStringLiteral("api_server_connection_tip")),
        env.translate(QStringLiteral("api_server_empty_tip")),
        [ffi](const QString& api, const QString& custom) -> models::Decoded<QString> {
          if (!ffi) return QString();
          try {
            return resolveApiServer(*ffi, api, custom);
          } catch (const std::exception& e) {
            return tl::unexpected(QStringLiteral("Failed to resolve API server: ") + errorText(e));
          }
        });
    warning->setObjectName(QStringLiteral("serverSettingsApiWarning"));
    auto* indented = new QWidget;
    auto* indent = new QHBoxLayout(indented);
    indent->setContentsMargins(kLabelWidth + kLabelGap, 0, 0, 0);
    indent->addWidget(warning);
    column->addWidget(indented);
    column->addWidget(serverSettingsTextFormField(fields.fields[3], QStringLiteral("Key"), nullptr, false));

    auto* progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("serverSettingsProgress"));
    progress->setRange(0, 0);
    progress->setMaximumHeight(4);
    progress->setTextVisible(false);
    QSizePolicy keep = progress->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    progress->setSizePolicy(keep);
    progress->hide();
    column->addWidget(progress);
    state->progress = progress;
    state->form = std::make_shared<FieldsForm>(fields, env.toast, false);
    state->form->setApiWarning(warning);
    QObject::connect(content, &QObject::destroyed, [state] { state->open = false; });

    auto onSubmit = [state, env, close, onSaved] {
      if (state->busy || !state->open) return;  // one store at a time: two would interleave their writes
      state->setBusy(true);
      runStore(state, env, close, onSaved);
    };
    auto onCancel = [state, close] {
      state->open = false;
      close(QVariant());
    };
    QPushButton* cancel = dialogButton(*env.dialogs, QStringLiteral("Cancel"), onCancel, true);
    cancel->setObjectName(QStringLiteral("serverSettingsCancel"));
    QPushButton* ok = dialogButton(*env.dialogs, QStringLiteral("OK"), onSubmit);
    ok->setObjectName(QStringLiteral("serverSettingsOk"));

    CustomAlertDialog::Options frame;
    frame.title = env.translate(QStringLiteral("ID/Relay Server"));
    frame.content = content;
    frame.actions = {cancel, ok};
    frame.onSubmit = onSubmit;
    frame.onCancel = onCancel;
    // The frame's limit counts its padding; the fields column itself is 500 wide.
    const QMargins padding = dialogContentPadding(true);
    frame.contentMaxWidth = content->width() + padding.left() + padding.right();
    auto* dialog = new CustomAlertDialog(std::move(frame));
    // The four rows with their error lines are taller than the frame's default room: show them
    // whole rather than behind a scroll bar.
    if (auto* scroll = dialog->findChild<QScrollArea*>(); scroll && scroll->widget()) {
      scroll->widget()->installEventFilter(new FitScrollHeight(scroll));
    }

    // The import and export buttons stand in the title row, right after the title.
    const ServerConfigButtons buttons = ServerConfigImportExportWidgets(fields, env);
    if (auto* title = dialog->findChild<QLabel*>(QStringLiteral("dialogTitle"), Qt::FindDirectChildrenOnly)) {
      auto* row = new QWidget;
      row->setObjectName(QStringLiteral("serverSettingsTitleRow"));
      auto* h = new QHBoxLayout(row);
      h->setContentsMargins(0, 0, dialogTitlePadding.right(), 0);
      h->setSpacing(4);
      delete dialog->layout()->replaceWidget(title, row);
      h->addWidget(title);
      h->addWidget(buttons.importButton, 0, Qt::AlignBottom);
      h->addWidget(buttons.exportButton, 0, Qt::AlignBottom);
      h->addStretch(1);
    } else {
      column->insertWidget(0, buttons.importButton);
      column->insertWidget(1, buttons.exportButton);
    }
    return dialog;
  });
  Q_UNUSED(shown);
}

}  // namespace kestrine::ui::settings
