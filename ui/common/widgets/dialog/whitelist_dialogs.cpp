#include "common/widgets/dialog/whitelist_dialogs.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

#include "utils/option_helpers.h"
#include "common/overlay_dialogs.h"
#include "common/theme.h"
#include "common/widgets/dialog/common_confirm_dialog.h"
#include "common/widgets/dialog/password_widget.h"
#include "common/widgets/dialog/whitelist_logic.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/flows/flow_clock.h"
#include "utils/native_model.h"

namespace kestrine::ui::dialog {

Q_LOGGING_CATEGORY(lcWhitelist, "kestrine.ui.dialog.whitelist")

namespace {

struct Kind {
  WhitelistKind kind;
  const char* key;
  const char* title;
  QStringList tips;
  const char* invalid;
};

Kind kindOf(WhitelistKind kind) {
  if (kind == WhitelistKind::ip)
    return {kind, "whitelist", "IP Whitelisting", {"whitelist_sep", "whitelist_cidr_tip"}, "Invalid IP"};
  return {kind, "id-whitelist", "ID whitelisting",
          {"whitelist_sep", "id_whitelist_wildcard_tip", "id_whitelist_caveat_tip"}, "Invalid ID"};
}

// The dialog's widgets, reached from the handlers while it lives.
struct View {
  QPointer<QPlainTextEdit> field;
  QPointer<QLabel> error;
  QPointer<QProgressBar> progress;
  bool busy = false;
  void setMessage(const QString& text) {
    if (!error) return;
    error->setText(text);
    error->setVisible(!text.isEmpty());
  }
  void setBusy(bool on) {
    busy = on;
    if (progress) progress->setVisible(on);
  }
};

QCoro::Task<void> store(PlatformFFI& ffi, QString key, QString value, std::shared_ptr<View> view,
                        std::function<void()> onStored, DialogClose close) {
  view->setBusy(true);
  QPointer<PlatformFFI> alive(&ffi);
  try {
    auto set = ffi.bind().mainSetOption(key, value);
    co_await std::move(set);
  } catch (const std::exception& e) {
    qCWarning(lcWhitelist) << "storing" << key << "failed:" << e.what();
    view->setBusy(false);
    view->setMessage(models::errorText(e));
    co_return;
  }
  if (!view->field) co_return;  // closed meanwhile
  if (onStored) onStored();
  close(QVariant(true));
}

void whitelistDetached(QCoro::Task<void> task) {
  [](QCoro::Task<void> t) -> QCoro::Task<void> {
    try {
      co_await std::move(t);
    } catch (const std::exception& e) {
      qCWarning(lcWhitelist) << "whitelist dialog:" << e.what();
    }
  }(std::move(task));
}

QCoro::Task<void> openWhitelist(QPointer<OverlayDialogManager> dialogs, PlatformFFI& ffi, Kind kind,
                                std::function<void()> onStored) {
  const QString key = QString::fromLatin1(kind.key);
  QString stored;
  try {
    auto read = ffi.bind().mainGetOption(key);
    stored = co_await std::move(read);
  } catch (const std::exception& e) {
    qCWarning(lcWhitelist) << "reading" << key << "failed:" << e.what();
    co_return;
  }
  if (!dialogs) co_return;
  OptionHelpers options(ffi);
  const QString emptyValue = options.defaultOptionWhitelist();
  const bool fixed = options.isOptionFixed(key);
  auto shown = dialogs->show([dialogs, &ffi, kind, key, stored, emptyValue, fixed, onStored](
                                 DialogClose close, QWidget*) -> QWidget* {
    auto view = std::make_shared<View>();
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("whitelistContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    for (const QString& tip : kind.tips) {
      auto* label = new QLabel(dialogs->translate(tip), content);
      label->setTextFormat(Qt::PlainText);
      label->setWordWrap(true);
      column->addWidget(label);
    }
    auto* field = new QPlainTextEdit(whitelistFieldText(stored, emptyValue), content);
    field->setObjectName(QStringLiteral("whitelistField"));
    field->setEnabled(!fixed);
    field->setMinimumHeight(90);
    field->setMaximumHeight(160);
    field->setTabChangesFocus(true);
    column->addWidget(field);
    auto* error = new QLabel(content);
    error->setTextFormat(Qt::PlainText);
    error->setObjectName(QStringLiteral("whitelistError"));
    const QColor red = dialogs->theme() ? dialogs->theme()->toolkit().error : ToolkitTheme::light().error;
    error->setStyleSheet(QStringLiteral("color: %1;").arg(red.name()));
    error->setWordWrap(true);
    error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Room for the error line and the progress bar from the start: the frame sizes itself once.
    QSizePolicy keep = error->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    error->setSizePolicy(keep);
    error->setText(QStringLiteral(" "));
    error->hide();
    column->addWidget(error);
    auto* progress = new QProgressBar(content);
    progress->setObjectName(QStringLiteral("whitelistProgress"));
    progress->setRange(0, 0);
    progress->setMaximumHeight(4);
    progress->setTextVisible(false);
    progress->setSizePolicy(keep);
    progress->hide();
    column->addWidget(progress);
    content->setMinimumWidth(400);
    view->field = field;
    view->error = error;
    view->progress = progress;
    if (!fixed) {
      // Once the frame is shown: a focus asked for now is lost when the frame takes its own.
      QPointer<QPlainTextEdit> input(field);
      QTimer::singleShot(kFocusDelayMs, input, [input] {
        if (input) input->setFocus(Qt::OtherFocusReason);
      });
    }

    auto save = [dialogs, &ffi, key, stored, emptyValue, view, onStored, close](const QString& value) {
      auto run = [&ffi, key, value, view, onStored, close] { whitelistDetached(store(ffi, key, value, view, onStored, close)); };
      if (whitelistEmptied(stored, value, emptyValue) && dialogs) {
        CommonConfirmDialog(*dialogs, QStringLiteral("confirm_clear_whitelist_tip"), run);
        return;
      }
      run();
    };
    auto onOk = [dialogs, kind, emptyValue, view, save] {
      if (view->busy || !view->field || !dialogs) return;
      view->setMessage(QString());
      const WhitelistParse parsed = parseWhitelist(kind.kind, view->field->toPlainText(), emptyValue,
                                                   dialogs->translate(QString::fromLatin1(kind.invalid)));
      if (!parsed.value) {
        view->setMessage(parsed.error);
        return;
      }
      save(*parsed.value);
    };
    auto onClear = [view, emptyValue, save] {
      if (!view->busy) save(emptyValue);
    };
    auto onCancel = [close] { close(QVariant()); };
    QPushButton* cancel = dialogButton(*dialogs, QStringLiteral("Cancel"), onCancel, true);
    cancel->setObjectName(QStringLiteral("whitelistCancel"));
    CustomAlertDialog::Options frame;
    frame.title = dialogs->translate(QString::fromLatin1(kind.title));
    frame.content = content;
    frame.actions = {cancel};
    if (!fixed) {
      QPushButton* clear = dialogButton(*dialogs, QStringLiteral("Clear"), onClear, true);
      clear->setObjectName(QStringLiteral("whitelistClear"));
      QPushButton* ok = dialogButton(*dialogs, QStringLiteral("OK"), onOk);
      ok->setObjectName(QStringLiteral("whitelistOk"));
      frame.actions.push_back(clear);
      frame.actions.push_back(ok);
    }
    // Enter belongs to the list field: a new line, never a submit.
    frame.onCancel = onCancel;
    return new CustomAlertDialog(std::move(frame));
  });
  Q_UNUSED(shown);
}

}  // namespace

void changeWhiteList(OverlayDialogManager& dialogs, PlatformFFI& ffi, std::function<void()> onStored) {
  whitelistDetached(openWhitelist(&dialogs, ffi, kindOf(WhitelistKind::ip), std::move(onStored)));
}

void changeIdWhiteList(OverlayDialogManager& dialogs, PlatformFFI& ffi, std::function<void()> onStored) {
  whitelistDetached(openWhitelist(&dialogs, ffi, kindOf(WhitelistKind::id), std::move(onStored)));
}

}  // namespace kestrine::ui::dialog
