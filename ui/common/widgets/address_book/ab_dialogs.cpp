#include "common/widgets/address_book/ab_dialogs.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QProgressBar>
#include <QResizeEvent>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "utils/formatter/id_formatter.h"
#include "common/widgets/id_text_field.h"
#include "common/overlay_dialogs.h"
#include "common/theme.h"
#include "common/widgets/dialog/dialog_icons.h"
#include "common/widgets/address_book/address_book_rules.h"
#include "common/widgets/address_book/address_book_tag.h"
#include "models/ab_model.h"
#include "models/peer_model.h"

Q_LOGGING_CATEGORY(lcAbDialogs, "kestrine.ui.ab_dialogs")

namespace kestrine::ui::address_book {

namespace {

const QColor kRed(0xF4, 0x43, 0x36);
const QColor kAmber(0xFF, 0xA0, 0x00);
constexpr int kLabelMinWidth = 100;
constexpr int kFieldMinWidth = 200;

QProgressBar* busyBar(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(QStringLiteral("busyBar"));
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(3);
  bar->hide();
  return bar;
}

QWidget* infoRow(const QString& text, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* icon = new QLabel(row);
  icon->setTextFormat(Qt::PlainText);
  icon->setPixmap(svgColor(dialog::icons::info, QSize(16, 16), kAmber));
  layout->addWidget(icon, 0, Qt::AlignTop);
  auto* label = new QLabel(text, row);
  label->setTextFormat(Qt::PlainText);
  label->setObjectName(QStringLiteral("shareWarning"));
  label->setWordWrap(true);
  QFont small = label->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  label->setFont(small);
  layout->addWidget(label, 1);
  return row;
}

// The eye at the end of a password field: hidden until pressed, crossed out while hidden.
QAction* eyeToggle(QLineEdit* field) {
  auto* eye = field->addAction(QIcon(), QLineEdit::TrailingPosition);
  eye->setObjectName(QStringLiteral("togglePassword"));
  eye->setCheckable(true);
  auto show = [eye, field](bool visible) {
    field->setEchoMode(visible ? QLineEdit::Normal : QLineEdit::Password);
    const QColor tint = ToolkitTheme::light().accent;
    eye->setIcon(QIcon(svgColor(visible ? dialog::icons::eye : dialog::icons::eyeOff, QSize(20, 20), tint)));
  };
  QObject::connect(eye, &QAction::toggled, field, show);
  show(false);
  return eye;
}

QLineEdit* passwordField(QWidget* parent, const QString& name) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(name);
  field->setEchoMode(QLineEdit::Password);
  eyeToggle(field);
  return field;
}

CustomAlertDialog* frame(const AbDialogEnv& env, const QString& title, QWidget* content,
                         std::vector<QWidget*> actions, std::function<void()> submit, std::function<void()> cancel) {
  CustomAlertDialog::Options o;
  o.title = title;
  o.content = content;
  o.actions = std::move(actions);
  o.onSubmit = std::move(submit);
  o.onCancel = std::move(cancel);
  Q_UNUSED(env);
  return new CustomAlertDialog(std::move(o));
}

// Once the dialog is on screen, as the other dialog fields do.
void focusSoon(QWidget* field) {
  QPointer<QWidget> f(field);
  QTimer::singleShot(std::chrono::milliseconds(50), field, [f] {
    if (f) f->setFocus(Qt::OtherFocusReason);
  });
}

// Runs a model change nobody waits for; a failure is logged by name only.
QCoro::Task<void> unawaited(QCoro::Task<bool> task, const char* what) {
  try {
    co_await task;
  } catch (const std::exception& e) {
    qCWarning(lcAbDialogs) << what << "failed:" << e.what();
  }
}

QLabel* rowLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setMinimumWidth(kLabelMinWidth);
  return label;
}

}  // namespace

NoteField::NoteField(int maxLength, QWidget* parent) : QPlainTextEdit(parent), maxLength_(maxLength) {
  setTabChangesFocus(true);
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    enforce();
    fitLines();
  });
  // A line that wraps is counted only once the text is laid out, which can come after the change.
  connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] { fitLines(); });
  fitLines();
}

void NoteField::enforce() {
  if (enforcing_) return;
  const QString text = toPlainText();
  const int excess = int(text.size()) - maxLength_;
  if (excess <= 0) return;
  enforcing_ = true;
  // What was just typed or pasted sits right before the cursor: that part goes, the rest stays.
  QTextCursor cursor = textCursor();
  const int end = cursor.position();
  const int start = std::max(0, end - excess);
  cursor.setPosition(start);
  cursor.setPosition(start + std::min(excess, end - start), QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  const QString rest = toPlainText();
  if (rest.size() > maxLength_) setPlainText(rest.left(maxLength_));
  setTextCursor(cursor);
  enforcing_ = false;
}

bool NoteField::event(QEvent* event) {
  const bool handled = QPlainTextEdit::event(event);
  // The height is first worked out before the field joins the window; its style sheet (padding
  // and border) or font only apply later and change what one line needs.
  const QEvent::Type type = event->type();
  if (type == QEvent::Polish || type == QEvent::StyleChange || type == QEvent::FontChange) fitLines();
  return handled;
}

void NoteField::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  // Another width wraps the text onto another number of lines.
  if (event->size().width() != event->oldSize().width()) fitLines();
}

void NoteField::fitLines() {
  int lines = 0;
  for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) lines += std::max(1, b.lineCount());
  lines = std::clamp(lines, 1, 3);
  // The viewport sits inside the contents margins (the frame, or the style sheet's border and
  // padding) and the viewport margins; the document keeps its own margin inside that.
  const QMargins around = contentsMargins() + viewportMargins();
  // The field brings its scroll bar unless one pixel is left below the last line.
  const int margins = int(document()->documentMargin() * 2) + 1 + around.top() + around.bottom();
  // A laid-out line is as tall as the font's unrounded height, rounded up.
  const QFontMetricsF metrics(document()->defaultFont());
  const int line = int(std::ceil(std::max(metrics.height(), metrics.lineSpacing())));
  const int height = line * lines + margins;
  if (height == this->height() && maximumHeight() == height) return;
  setFixedHeight(height);
}

void editAbPeerNoteDialog(const AbDialogEnv& env, const QString& id) {
  QPointer<AbModel> model(env.ab);
  auto shown = env.dialogs->show(
      [env, model, id](DialogClose close, QWidget*) -> QWidget* {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto* noteTitle = new QLabel(env.tr(QStringLiteral("Note")), content);
        noteTitle->setTextFormat(Qt::PlainText);
        column->addWidget(noteTitle);
        auto* field = new NoteField(kNoteMaxLength, content);
        field->setObjectName(QStringLiteral("noteField"));
        field->setPlainText(model ? model->getPeerNote(id) : QString());
        field->moveCursor(QTextCursor::End);
        column->addWidget(field);
        QProgressBar* bar = busyBar(content);
        column->addWidget(bar);
        focusSoon(field);
        auto busy = std::make_shared<bool>(false);
        QPointer<NoteField> note(field);
        QPointer<QProgressBar> progress(bar);
        auto ok = [model, id, close, busy, note, progress] {
          if (*busy || !note) return;
          *busy = true;
          progress->show();
          auto run = [](QPointer<AbModel> model, QString id, QString text, DialogClose close) -> QCoro::Task<void> {
            if (model) {
              try {
                auto saving = model->changeNote(id, text);
                co_await saving;
              } catch (const std::exception& e) {
                qCWarning(lcAbDialogs) << "note failed:" << e.what();
              }
            }
            close(QVariant(true));
          };
          auto running = run(model, id, note->toPlainText(), close);
          Q_UNUSED(running);
        };
        auto cancel = [close] { close(QVariant(false)); };
        return frame(env, env.tr(QStringLiteral("Edit note")), content,
                     {dialogButton(*env.dialogs, QStringLiteral("Cancel"), cancel, true),
                      dialogButton(*env.dialogs, QStringLiteral("OK"), ok)},
                     ok, cancel);
      },
      kEditNoteTag);
  Q_UNUSED(shown);
}

void setSharedAbPasswordDialog(const AbDialogEnv& env, const QString& bookName, std::shared_ptr<Peer> peer) {
  QPointer<AbModel> model(env.ab);
  const QString id = peer->id;
  const bool hasPassword = !peer->password.isEmpty();
  auto shown = env.dialogs->show(
      [env, model, bookName, id, hasPassword](DialogClose close, QWidget*) -> QWidget* {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        // The title with its key icon heads the content.
        auto* head = new QWidget(content);
        auto* headRow = new QHBoxLayout(head);
        headRow->setContentsMargins(0, 0, 0, 0);
        auto* key = new QLabel(head);
        key->setTextFormat(Qt::PlainText);
        key->setPixmap(svgColor(dialog::icons::key, QSize(20, 20), ToolkitTheme::light().accent));
        headRow->addWidget(key);
        auto* title = new QLabel(
            env.tr(hasPassword ? QStringLiteral("Change Password") : QStringLiteral("Set shared password")), head);
        title->setTextFormat(Qt::PlainText);
        title->setObjectName(QStringLiteral("dialogTitle"));
        QFont titleFont = title->font();
        titleFont.setPixelSize(21);  // as the frame's own titles
        title->setFont(titleFont);
        headRow->addWidget(title, 1);
        column->addWidget(head);
        QLineEdit* field = passwordField(content, QStringLiteral("sharedPasswordField"));
        column->addWidget(field);
        column->addWidget(infoRow(env.tr(QStringLiteral("share_warning_tip")), content));
        QProgressBar* bar = busyBar(content);
        column->addWidget(bar);
        focusSoon(field);
        auto busy = std::make_shared<bool>(false);
        QPointer<QLineEdit> input(field);
        QPointer<QProgressBar> progress(bar);
        auto save = [env, model, bookName, id, close, busy, progress](QString password) {
          if (*busy) return;
          *busy = true;
          if (progress) progress->show();
          auto run = [](AbDialogEnv env, QPointer<AbModel> model, QString book, QString id, QString password,
                        DialogClose close, std::shared_ptr<bool> busy, QPointer<QProgressBar> progress) -> QCoro::Task<void> {
            bool stored = false;
            if (model) {
              try {
                auto saving = model->changeSharedPassword(book, id, password);
                stored = co_await saving;
              } catch (const std::exception& e) {
                qCWarning(lcAbDialogs) << "shared password failed:" << e.what();
              }
            }
            *busy = false;
            if (progress) progress->hide();
            if (stored && env.toast) env.toast(env.tr(QStringLiteral("Successful")), false);
            close(QVariant(stored));
          };
          auto running = run(env, model, bookName, id, std::move(password), close, busy, progress);
          Q_UNUSED(running);
        };
        auto ok = [input, save] {
          if (input && !input->text().isEmpty()) save(input->text());
        };
        auto cancel = [close] { close(QVariant(false)); };
        std::vector<QWidget*> actions{dialogButton(*env.dialogs, QStringLiteral("Cancel"), cancel, true)};
        if (hasPassword) {
          QPushButton* remove = dialogButton(*env.dialogs, QStringLiteral("Remove"), [save] { save(QString()); });
          remove->setObjectName(QStringLiteral("removeSharedPassword"));
          remove->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; }").arg(kRed.name()));
          actions.push_back(remove);
        }
        QPushButton* okButton = dialogButton(*env.dialogs, QStringLiteral("OK"), ok);
        okButton->setEnabled(false);
        QPointer<QPushButton> okGuard(okButton);
        QObject::connect(field, &QLineEdit::textChanged, okButton, [okGuard](const QString& text) {
          if (okGuard) okGuard->setEnabled(!text.isEmpty());
        });
        actions.push_back(okButton);
        return frame(env, QString(), content, std::move(actions), ok, cancel);
      },
      kSharedPasswordTag);
  Q_UNUSED(shown);
}

void existInDialog(OverlayDialogManager& dialogs, const QString& joinedNames) {
  auto shown = dialogs.show(
      [&dialogs, joinedNames](DialogClose close, QWidget*) -> QWidget* {
        auto* names = new QLabel(joinedNames);
        names->setObjectName(QStringLiteral("existInNames"));
        names->setWordWrap(true);
        names->setTextFormat(Qt::PlainText);
        auto done = [close] { close(QVariant(true)); };
        CustomAlertDialog::Options o;
        o.title = dialogs.translate(QStringLiteral("Exist in"));
        o.content = names;
        o.actions = {dialogButton(dialogs, QStringLiteral("OK"), done)};
        o.onSubmit = done;
        o.onCancel = done;
        return new CustomAlertDialog(std::move(o));
      },
      kExistInTag);
  Q_UNUSED(shown);
}

void abAddTag(const AbDialogEnv& env) {
  QPointer<AbModel> model(env.ab);
  auto shown = env.dialogs->show(
      [env, model](DialogClose close, QWidget*) -> QWidget* {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto* hint = new QLabel(env.tr(QStringLiteral("whitelist_sep")), content);
        hint->setTextFormat(Qt::PlainText);
        hint->setWordWrap(true);
        column->addWidget(hint);
        auto* field = new QLineEdit(content);
        field->setObjectName(QStringLiteral("addTagField"));
        column->addWidget(field);
        QProgressBar* bar = busyBar(content);
        column->addWidget(bar);
        focusSoon(field);
        QPointer<QLineEdit> input(field);
        QPointer<QProgressBar> progress(bar);
        auto ok = [env, model, close, input, progress] {
          if (!input) return;
          if (progress) progress->show();
          const QStringList names = splitTagNames(input->text());
          if (names.isEmpty()) {
            close(QVariant(false));
            return;
          }
          if (const auto refused = refusedTagName(names, env.tr(ui::kUntagged))) {
            // The refusal names the tag as typed; it is not translated.
            if (env.toast) env.toast(refusedTagToast(*refused), true);
            if (progress) progress->hide();
            return;
          }
          if (model) {
            auto adding = unawaited(model->addTags(names), "add tags");
            Q_UNUSED(adding);
          }
          close(QVariant(true));
        };
        auto cancel = [close] { close(QVariant(false)); };
        return frame(env, env.tr(QStringLiteral("Add Tag")), content,
                     {dialogButton(*env.dialogs, QStringLiteral("Cancel"), cancel, true),
                      dialogButton(*env.dialogs, QStringLiteral("OK"), ok)},
                     ok, cancel);
      },
      kAddTagTag);
  Q_UNUSED(shown);
}

void addIdToCurrentAb(const AbDialogEnv& env) {
  QPointer<AbModel> model(env.ab);
  if (!model || model->isCurrentAbFull()) return;  // the model showed "exceed_max_devices"
  const QStringList offered = model->currentAbTags();
  const bool shared = !model->current().isPersonal();
  auto shown = env.dialogs->show(
      [env, model, offered, shared](DialogClose close, QWidget*) -> QWidget* {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto* rows = new QGridLayout;
        rows->setVerticalSpacing(8);
        rows->setHorizontalSpacing(10);
        rows->setColumnMinimumWidth(1, kFieldMinWidth);
        column->addLayout(rows);
        int row = 0;

        auto* idLabel = rowLabel(QStringLiteral("<span style=\"color:%1\">*</span>ID").arg(kRed.name()), content);
        idLabel->setTextFormat(Qt::RichText);
        auto* idField = new QLineEdit(content);
        idField->setObjectName(QStringLiteral("addIdField"));
        new IDTextInputFormatter(idField);
        auto* error = new QLabel(content);
        error->setObjectName(QStringLiteral("addIdError"));
        error->setWordWrap(true);
        error->setTextFormat(Qt::PlainText);
        error->setStyleSheet(QStringLiteral("color: %1;").arg(kRed.name()));
        error->setMaximumHeight(error->fontMetrics().lineSpacing() * 5 + 2);
        error->hide();
        auto* idBox = new QVBoxLayout;
        idBox->setContentsMargins(0, 0, 0, 0);
        idBox->addWidget(idField);
        idBox->addWidget(error);
        rows->addWidget(idLabel, row, 0, Qt::AlignTop);
        rows->addLayout(idBox, row++, 1);

        auto* alias = new QLineEdit(content);
        alias->setObjectName(QStringLiteral("addIdAlias"));
        rows->addWidget(rowLabel(env.tr(QStringLiteral("Alias")), content), row, 0);
        rows->addWidget(alias, row++, 1);

        QLineEdit* password = nullptr;
        if (shared) {
          password = passwordField(content, QStringLiteral("addIdPassword"));
          rows->addWidget(rowLabel(env.tr(QStringLiteral("Password")), content), row, 0);
          rows->addWidget(password, row++, 1);
        }

        auto* note = new NoteField(kNoteMaxLength, content);
        note->setObjectName(QStringLiteral("addIdNote"));
        auto* counter = new QLabel(QStringLiteral("0/%1").arg(kNoteMaxLength), content);
        counter->setTextFormat(Qt::PlainText);
        counter->setObjectName(QStringLiteral("addIdNoteCounter"));
        QObject::connect(note, &QPlainTextEdit::textChanged, counter, [note, counter] {
          counter->setText(QStringLiteral("%1/%2").arg(note->toPlainText().size()).arg(kNoteMaxLength));
        });
        auto* noteBox = new QVBoxLayout;
        noteBox->setContentsMargins(0, 0, 0, 0);
        noteBox->addWidget(note);
        noteBox->addWidget(counter, 0, Qt::AlignRight);
        rows->addWidget(rowLabel(env.tr(QStringLiteral("Note")), content), row, 0, Qt::AlignTop);
        rows->addLayout(noteBox, row++, 1);

        auto* selection = new TagSelection({}, content);
        if (!offered.isEmpty()) {
          auto* chips = new QWidget(content);
          chips->setObjectName(QStringLiteral("addIdTags"));
          auto* flow = new QGridLayout(chips);
          flow->setContentsMargins(0, 0, 0, 0);
          TagChipEnv chipEnv;
          chipEnv.colorOf = [model](const QString& tag) {
            return QColor::fromRgba(model ? model->getCurrentAbTagColor(tag) : ui::kUntaggedColor);
          };
          constexpr int kPerRow = 4;
          for (int i = 0; i < offered.size(); ++i) {
            const QString tag = offered[i];
            flow->addWidget(new AddressBookTag(tag, selection, [selection, tag] { selection->toggle(tag); }, false,
                                               chipEnv, chips),
                            i / kPerRow, i % kPerRow);
          }
          rows->addWidget(rowLabel(env.tr(QStringLiteral("Tags")), content), row, 0, Qt::AlignTop);
          rows->addWidget(chips, row++, 1);
        }
        if (shared) column->addWidget(infoRow(env.tr(QStringLiteral("share_warning_tip")), content));
        QProgressBar* bar = busyBar(content);
        column->addWidget(bar);
        focusSoon(idField);

        auto busy = std::make_shared<bool>(false);
        QPointer<QWidget> alive(content);
        auto ok = [env, model, close, busy, alive, idField, alias, password, note, selection, error, bar, shared] {
          if (*busy || !alive) return;
          *busy = true;
          bar->show();
          error->hide();
          AddIdFields fields{idField->text(), alias->text(), password ? password->text() : QString(), note->toPlainText(),
                             selection->names(), shared};
          const AddIdStep step =
              planAddId(fields, [model](const QString& id) { return model && model->idContainByCurrent(id); });
          auto showError = [error, bar, busy](const QString& text) {
            *busy = false;
            bar->hide();
            error->setText(text);
            error->show();
          };
          switch (step.kind) {
            case AddIdStep::close:
              close(QVariant(false));
              return;
            case AddIdStep::showError:
              showError(env.tr(step.error));
              return;
            case AddIdStep::send:
              break;
          }
          auto run = [](QPointer<AbModel> model, AddIdCall call, DialogClose close, QPointer<QWidget> alive,
                        std::function<void(const QString&)> showError) -> QCoro::Task<void> {
            std::optional<QString> failed = QStringLiteral("Failed");
            if (model) {
              try {
                auto adding = model->addIdToCurrent(call.id, call.alias, call.password, call.tags, call.note);
                failed = co_await adding;
              } catch (const std::exception& e) {
                failed = QString::fromUtf8(e.what());
              }
            }
            if (!alive) co_return;
            if (!failed) {
              close(QVariant(true));
            } else {
              showError(*failed);
            }
          };
          auto running = run(model, step.call, close, alive, showError);
          Q_UNUSED(running);
        };
        auto cancel = [close] { close(QVariant(false)); };
        return frame(env, env.tr(QStringLiteral("Add ID")), content,
                     {dialogButton(*env.dialogs, QStringLiteral("Cancel"), cancel, true),
                      dialogButton(*env.dialogs, QStringLiteral("OK"), ok)},
                     ok, cancel);
      },
      kAddIdTag);
  Q_UNUSED(shown);
}

std::shared_ptr<desktop::MenuEntryButton> getEntry(const QString& text, std::function<void()> action) {
  auto entry = std::make_shared<desktop::MenuEntryButton>();
  entry->labelBuilder = [text](const desktop::MenuTextStyle& style) -> QWidget* {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, style.color);
    label->setPalette(palette);
    return label;
  };
  entry->action = std::move(action);
  entry->dismissOnClicked = true;
  return entry;
}

}  // namespace kestrine::ui::address_book
