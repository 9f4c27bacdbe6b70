#include "common/widgets/dialog/file_transfer_dialogs.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QVBoxLayout>

#include <memory>

#include "common/msg_box.h"
#include "common/overlay_dialogs.h"
#include "common/theme.h"
#include "common/widgets/dialog/dialog_icons.h"
#include "common/widgets/dialog/dialog_text_field.h"
#include "common/widgets/dialog/text_controller.h"
#include "models/model/ffi.h"

namespace kestrine::ui::dialog {

namespace {

Q_LOGGING_CATEGORY(lcFileDialogs, "kestrine.ui.file_dialogs")

const QByteArray kWarningIcon = QByteArrayLiteral(
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><path fill=\"#000\" "
    "d=\"M1 21h22L12 2 1 21zm12-3h-2v-2h2v2zm0-4h-2v-4h2v4z\"/></svg>");
const QByteArray kNextIcon = QByteArrayLiteral(
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><path fill=\"#000\" "
    "d=\"M10 6 8.59 7.41 13.17 12l-4.58 4.59L10 18l6-6z\"/></svg>");
const QByteArray kFolderNewIcon = QByteArrayLiteral(
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><path fill=\"#000\" "
    "d=\"M20 6h-8l-2-2H4c-1.11 0-1.99.89-1.99 2L2 18c0 1.11.89 2 2 2h16c1.11 0 2-.89 2-2V8c0-1.11-.89-2-2-2zm0 "
    "12H4V6h5.17l2 2H20v10zm-8-4h2v2h2v-2h2v-2h-2v-2h-2v2h-2z\"/></svg>");
const QColor kWarningRed(0xE5, 0x39, 0x35);

QColor textColour(const OverlayDialogManager& m) {
  return m.theme() ? m.theme()->toolkit().text : ToolkitTheme::light().text;
}

QWidget* titleRow(const QByteArray& icon, const QColor& colour, const QString& title) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("fileDialogTitle"));
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 8);
  auto* picture = new QLabel(row);
  picture->setTextFormat(Qt::PlainText);
  picture->setPixmap(svgColor(icon, QSize(22, 22), colour));
  h->addWidget(picture);
  auto* text = new QLabel(title, row);
  text->setObjectName(QStringLiteral("fileDialogTitleText"));
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  QFont f = text->font();
  f.setPixelSize(kTitleLargeSize);
  text->setFont(f);
  h->addWidget(text, 1);
  return row;
}

QPushButton* button(const OverlayDialogManager& m, const QString& label, std::function<void()> press, bool outlined,
                    const QByteArray& icon) {
  QPushButton* b = dialogButton(m, label, std::move(press), outlined);
  b->setObjectName(QStringLiteral("action:") + label);
  b->setIcon(QIcon(svgColor(icon, QSize(18, 18), outlined ? textColour(m) : QColor(Qt::white))));
  return b;
}

// The frame of the rename and new-folder dialogs: the body, Cancel and the confirming button, with
// Enter and Escape doing what the two buttons do.
QWidget* nameDialogFrame(const OverlayDialogManager& m, QWidget* body, const QString& okLabel,
                         const std::function<void()>& cancel, const std::function<void()>& ok) {
  CustomAlertDialog::Options frame;
  frame.content = body;
  frame.contentMaxWidth = kFileNameDialogMaxWidth;
  frame.actions = {button(m, QStringLiteral("Cancel"), cancel, true, icons::close),
                   button(m, okLabel, ok, false, icons::check)};
  frame.onSubmit = ok;
  frame.onCancel = cancel;
  return new CustomAlertDialog(std::move(frame));
}

// Plain text that wraps anywhere: paths are long and have no spaces.
QLabel* plainText(const QString& text, QWidget* parent, const char* name) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QLatin1String(name));
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

QCheckBox* forAllBox(const OverlayDialogManager& m, QWidget* parent, std::shared_ptr<bool> state) {
  auto* box = new QCheckBox(m.translate(QStringLiteral("Do this for all conflicts")), parent);
  box->setObjectName(QStringLiteral("forAllBox"));
  box->setChecked(*state);
  QObject::connect(box, &QCheckBox::toggled, box, [state](bool on) { *state = on; });
  return box;
}

// The content box of the questions holds the fixed-width content and the dialog's padding.
const int kFileDialogPadding = dialogContentPadding(true).left() + dialogContentPadding(true).right();

// The fixed width both questions share, and their least height.
QWidget* questionContent() {
  auto* content = new QWidget;
  content->setFixedWidth(kFileDialogWidth);
  content->setMinimumHeight(kFileDialogMinHeight);
  return content;
}

}  // namespace

QCoro::Task<RemoveAnswer> showFileRemoveDialog(OverlayDialogManager& dialogs, QString title, QString content,
                                               bool showCheckbox) {
  auto forAll = std::make_shared<bool>(false);
  QPointer<OverlayDialogManager> m(&dialogs);
  QVariant result;
  try {
    auto shown = dialogs.show([m, title, content, showCheckbox, forAll](DialogClose close, QWidget*) -> QWidget* {
      QWidget* body = questionContent();
      body->setObjectName(QStringLiteral("fileRemoveDialog"));
      auto* column = new QVBoxLayout(body);
      column->setContentsMargins(0, 0, 0, 0);
      column->addWidget(titleRow(kWarningIcon, kWarningRed, m->translate(title)));
      column->addWidget(plainText(content, body, "fileRemoveContent"));
      auto* irreversible = plainText(m->translate(QStringLiteral("This is irreversible!")), body, "fileRemoveWarning");
      QFont bold = irreversible->font();
      bold.setBold(true);
      irreversible->setFont(bold);
      irreversible->setStyleSheet(QStringLiteral("color: %1;").arg(kWarningRed.name()));
      column->addWidget(irreversible);
      if (showCheckbox) column->addWidget(forAllBox(*m, body, forAll));
      auto cancel = [close] { close(QVariant(false)); };
      auto ok = [close] { close(QVariant(true)); };
      CustomAlertDialog::Options frame;
      frame.content = body;
      frame.contentMaxWidth = kFileDialogWidth + kFileDialogPadding;
      frame.actions = {button(*m, QStringLiteral("Cancel"), cancel, true, icons::close),
                       button(*m, QStringLiteral("OK"), ok, false, icons::check)};
      frame.onSubmit = ok;
      frame.onCancel = cancel;
      auto* dialog = new CustomAlertDialog(std::move(frame));
      body->setFixedWidth(kFileDialogWidth);  // the frame set only a limit for the content's width
      return dialog;
    });
    result = co_await std::move(shown);
  } catch (const std::exception& error) {
    qCWarning(lcFileDialogs).noquote() << QStringLiteral("Delete question not shown: ") + QString::fromUtf8(error.what());
    co_return RemoveAnswer{};
  }
  RemoveAnswer answer;
  if (result.typeId() == QMetaType::Bool) answer.ok = result.toBool();
  answer.forAll = *forAll;
  co_return answer;
}

QCoro::Task<FileDialogs::OverwriteAnswer> showFileOverwriteDialog(OverlayDialogManager& dialogs, QString title,
                                                                  QString content, bool showCheckbox,
                                                                  bool isIdentical) {
  auto forAll = std::make_shared<bool>(false);
  QPointer<OverlayDialogManager> m(&dialogs);
  QVariant result;
  try {
    auto shown = dialogs.show(
        [m, title, content, showCheckbox, isIdentical, forAll](DialogClose close, QWidget*) -> QWidget* {
          QWidget* body = questionContent();
          body->setObjectName(QStringLiteral("fileOverwriteDialog"));
          auto* column = new QVBoxLayout(body);
          column->setContentsMargins(0, 0, 0, 0);
          column->setSpacing(0);
          column->addWidget(titleRow(kWarningIcon, kWarningRed, m->translate(title)));
          auto* question = plainText(m->translate(QStringLiteral("This file exists, skip or overwrite this file?")), body,
                                     "fileOverwriteQuestion");
          QFont bold = question->font();
          bold.setBold(true);
          question->setFont(bold);
          column->addWidget(question);
          column->addSpacing(5);
          column->addWidget(plainText(content, body, "fileOverwriteContent"));
          if (isIdentical) {
            column->addSpacing(12);
            auto* tip = plainText(m->translate(QStringLiteral("identical_file_tip")), body, "fileIdenticalTip");
            QFont medium = tip->font();
            medium.setWeight(QFont::Medium);
            tip->setFont(medium);
            column->addWidget(tip);
          }
          if (showCheckbox) {
            column->addSpacing(4);
            column->addWidget(forAllBox(*m, body, forAll));
          }
          auto cancel = [close] { close(QStringLiteral("cancel")); };
          auto skip = [close] { close(QStringLiteral("skip")); };
          auto ok = [close] { close(QStringLiteral("ok")); };
          CustomAlertDialog::Options frame;
          frame.content = body;
          frame.contentMaxWidth = kFileDialogWidth + kFileDialogPadding;
          frame.actions = {button(*m, QStringLiteral("Cancel"), cancel, true, icons::close),
                           button(*m, QStringLiteral("Skip"), skip, true, kNextIcon),
                           button(*m, QStringLiteral("OK"), ok, false, icons::check)};
          frame.onSubmit = ok;
          frame.onCancel = cancel;
          auto* dialog = new CustomAlertDialog(std::move(frame));
          body->setFixedWidth(kFileDialogWidth);  // the frame set only a limit for the content's width
          return dialog;
        });
    result = co_await std::move(shown);
  } catch (const std::exception& error) {
    qCWarning(lcFileDialogs).noquote() << QStringLiteral("Overwrite question not shown: ") +
                                              QString::fromUtf8(error.what());
    co_return FileDialogs::OverwriteAnswer{};
  }
  FileDialogs::OverwriteAnswer answer;
  const QString chosen = result.toString();
  if (chosen == QLatin1String("ok")) answer.answer = true;
  if (chosen == QLatin1String("cancel")) answer.answer = false;
  answer.forAll = *forAll;
  co_return answer;
}

namespace {

// A name field with its error line; typing clears a shown error.
DialogTextField* nameField(OverlayDialogManager& m, const QString& label, const QString& text, QWidget* parent) {
  auto* controller = new TextController(text, parent);
  DialogTextFieldOptions o;
  o.title = label;
  auto* field = new DialogTextField(*controller, std::move(o), m.theme(), parent);
  QSizePolicy keep = field->errorLabel()->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  field->errorLabel()->setSizePolicy(keep);
  QObject::connect(field->input(), &QLineEdit::textEdited, field, [field] { field->setErrorText(std::nullopt); });
  return field;
}

// Waits for a dialog whose result does not matter; one that cannot be shown is logged.
QCoro::Task<void> showAndWait(OverlayDialogManager& dialogs, DialogBuilder builder, const char* what) {
  try {
    auto shown = dialogs.show(std::move(builder));
    co_await std::move(shown);
  } catch (const std::exception& error) {
    qCWarning(lcFileDialogs).noquote() << QString::fromLatin1(what) + QStringLiteral(" not shown: ") +
                                              QString::fromUtf8(error.what());
  }
}

}  // namespace

QCoro::Task<void> showFileRenameDialog(OverlayDialogManager& dialogs, QString title, QString name,
                                       FileDialogs::RenameSubmit submit) {
  QPointer<OverlayDialogManager> m(&dialogs);
  auto builder = [m, title, name, submit](DialogClose close, QWidget*) -> QWidget* {
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("fileRenameDialog"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(titleRow(icons::edit, textColour(*m), title));
    DialogTextField* field = nameField(*m, m->translate(QStringLiteral("Name")), name, body);
    field->setObjectName(QStringLiteral("fileRenameField"));
    column->addWidget(field);
    auto busy = std::make_shared<bool>(false);
    QPointer<DialogTextField> guard(field);
    auto cancel = [close] { close(QVariant()); };
    auto ok = [close, submit, busy, guard] {
      if (*busy || !guard || !submit) return;
      *busy = true;
      [](FileDialogs::RenameSubmit run, QString text, DialogClose done, std::shared_ptr<bool> running,
         QPointer<DialogTextField> f) -> QCoro::Task<void> {
        std::optional<QString> error;
        try {
          auto answered = run(text);
          error = co_await std::move(answered);
        } catch (const std::exception& e) {
          error = QString::fromUtf8(e.what());
        }
        *running = false;
        if (!error) {
          done(QVariant());
        } else if (f) {
          f->setErrorText(error);
        }
      }(submit, guard->controller().text(), close, busy, guard);
    };
    return nameDialogFrame(*m, body, QStringLiteral("OK"), cancel, ok);
  };
  auto run = showAndWait(dialogs, std::move(builder), "Rename dialog");
  co_await std::move(run);
}

QCoro::Task<void> showCreateFolderDialog(OverlayDialogManager& dialogs, QPointer<FileController> controller) {
  QPointer<OverlayDialogManager> m(&dialogs);
  auto builder = [m, controller](DialogClose close, QWidget*) -> QWidget* {
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("fileCreateFolderDialog"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(titleRow(kFolderNewIcon, textColour(*m), m->translate(QStringLiteral("Create Folder"))));
    DialogTextField* field = nameField(*m, m->translate(QStringLiteral("Please enter the folder name")), QString(), body);
    field->setObjectName(QStringLiteral("fileCreateFolderField"));
    column->addWidget(field);
    QPointer<DialogTextField> guard(field);
    auto cancel = [close] { close(QVariant()); };
    auto ok = [close, controller, guard, m] {
      if (!guard) return;
      const QString text = guard->controller().text();
      if (text.isEmpty()) return;
      if (!controller) {
        close(QVariant());
        return;
      }
      const bool isWindows = controller->options.isWindows;
      if (!PathUtil::validName(text, isWindows)) {
        guard->setErrorText(m ? m->translate(QStringLiteral("Invalid folder name")) : QStringLiteral("Invalid folder name"));
        return;
      }
      auto created = controller->createDir(PathUtil::join(controller->directory.path, text, isWindows));
      (void)created;
      close(QVariant());
    };
    return nameDialogFrame(*m, body, QStringLiteral("Ok"), cancel, ok);
  };
  auto run = showAndWait(dialogs, std::move(builder), "New-folder dialog");
  co_await std::move(run);
}

FileDialogs fileTransferDialogs(QPointer<model::FFI> bundle) {
  FileDialogs d;
  d.remove = [bundle](QString title, QString content, bool showCheckbox) -> QCoro::Task<RemoveAnswer> {
    if (!bundle) co_return RemoveAnswer{};
    auto ask = showFileRemoveDialog(bundle->dialogManager(), title, content, showCheckbox);
    co_return co_await std::move(ask);
  };
  d.rename = [bundle](QString title, QString name, FileDialogs::RenameSubmit submit) -> QCoro::Task<void> {
    if (!bundle) co_return;
    auto shown = showFileRenameDialog(bundle->dialogManager(), title, name, std::move(submit));
    co_await std::move(shown);
  };
  d.showLoading = [bundle](QString text) {
    if (bundle) bundle->dialogManager().showLoading(bundle->dialogManager().translate(text));
  };
  d.closeAll = [bundle] {
    if (bundle) bundle->dialogManager().dismissAll();
  };
  d.errorBox = [bundle](QString title, QString text) {
    if (!bundle) return;
    try {
      msgBox(bundle->sessionId, QStringLiteral("custom-error-nook-nocancel-hasclose"), title, text, QString(),
             bundle->dialogManager(), MsgBoxEnv{});
    } catch (const std::exception& error) {
      qCWarning(lcFileDialogs).noquote() << QStringLiteral("removeAction error msgbox failed: ") +
                                                QString::fromUtf8(error.what());
    }
  };
  d.overwrite = [bundle](QString title, QString content, bool showCheckbox,
                         bool isIdentical) -> QCoro::Task<FileDialogs::OverwriteAnswer> {
    if (!bundle) co_return FileDialogs::OverwriteAnswer{};
    auto ask = showFileOverwriteDialog(bundle->dialogManager(), title, content, showCheckbox, isIdentical);
    co_return co_await std::move(ask);
  };
  return d;
}

}  // namespace kestrine::ui::dialog
