#include "common/widgets/dialog/change_id_dialog.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include <memory>

#include "common/overlay_dialogs.h"
#include "common/widgets/custom_password/rule_chips.h"
#include "common/widgets/custom_password/validation_rules.h"
#include "common/widgets/dialog/dialog_text_field.h"
#include "common/widgets/dialog/text_controller.h"
#include "models/flows/global_flows.h"
#include "utils/native_model.h"
#include "utils/ui_clock.h"

namespace kestrine::ui::dialog {

Q_LOGGING_CATEGORY(lcChangeId, "kestrine.ui.dialog.change_id")

namespace {

inline constexpr int kMaxIdLength = 16;

// The flows wait on their own clock kind; this one passes the waits to the window's clock.
class PacedBy final : public models::FlowClock {
 public:
  explicit PacedBy(utils::UiClock& clock) : clock_(clock) {}
  QCoro::Task<> sleep(std::chrono::milliseconds duration) override { return clock_.sleep(duration); }
  qint64 nowMs() const override { return clock_.nowMs(); }

 private:
  utils::UiClock& clock_;
};

struct State {
  custom_password::ValidationRules rules;
  PacedBy clock;
  bool inProgress = false;
  bool open = true;
  QPointer<DialogTextField> field;
  QPointer<QProgressBar> progress;
  explicit State(utils::UiClock& c) : clock(c) {}
  void setBusy(bool on) {
    inProgress = on;
    if (progress) progress->setVisible(on);
  }
};

QCoro::Task<void> run(std::shared_ptr<State> state, PlatformFFI& ffi, QString newId, DialogClose close,
                      QPointer<OverlayDialogManager> dialogs) {
  QPointer<PlatformFFI> alive(&ffi);
  auto change = models::changeId(ffi.bind(), state->clock, newId, [state, alive] { return state->open && state->field && alive; });
  const models::IdChangeOutcome outcome = co_await std::move(change);
  if (!state->open || !state->field || !dialogs) co_return;  // closed: the outcome has nowhere to go
  if (outcome.end == models::IdChangeOutcome::End::changed) {
    close(QVariant(true));
    co_return;
  }
  state->setBusy(false);
  if (outcome.end == models::IdChangeOutcome::End::failed)
    state->field->setErrorText(dialogs->translate(QStringLiteral("Prompt")) + QStringLiteral(": ") +
                               dialogs->translate(outcome.message));
}

}  // namespace

void changeIdDialog(OverlayDialogManager& dialogs, PlatformFFI& ffi, utils::UiClock* clock) {
  QPointer<OverlayDialogManager> manager(&dialogs);
  utils::UiClock& paced = clock ? *clock : utils::UiClock::system();
  auto shown = dialogs.show([manager, &ffi, &paced](DialogClose close, QWidget*) -> QWidget* {
    auto state = std::make_shared<State>(paced);
    state->rules = custom_password::changeIdRules([manager](const QString& t) {
      return manager ? manager->translate(t) : t;
    });
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("changeIdContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* tip = new QLabel(manager->translate(QStringLiteral("id_change_tip")), content);
    tip->setTextFormat(Qt::PlainText);
    tip->setWordWrap(true);
    column->addWidget(tip);
    auto* controller = new TextController(QString(), content);
    DialogTextFieldOptions o;
    o.title = manager->translate(QStringLiteral("Your new ID"));
    o.maxLength = kMaxIdLength;
    auto* field = new DialogTextField(*controller, std::move(o), manager->theme(), content);
    field->setObjectName(QStringLiteral("changeIdField"));
    column->addWidget(field);
    auto* counter = new QLabel(QStringLiteral("0/16"), field);
    counter->setObjectName(QStringLiteral("changeIdCounter"));
    counter->setTextFormat(Qt::PlainText);
    counter->setStyleSheet(QStringLiteral("color: grey;"));
    counter->setAlignment(Qt::AlignRight | Qt::AlignTop);
    counter->setContentsMargins(0, 4, 0, 0);  // level with the error text
    // At the field's end, on the line its error takes (kept free while there is none), not a line
    // further down.
    if (auto* fieldColumn = qobject_cast<QBoxLayout*>(field->layout())) {
      QLabel* error = field->errorLabel();
      const int at = fieldColumn->indexOf(error);
      fieldColumn->removeWidget(error);
      auto* line = new QHBoxLayout;
      line->setSpacing(8);
      line->addWidget(error, 1);
      line->addWidget(counter, 0, Qt::AlignTop);
      fieldColumn->insertLayout(at, line);
    }
    auto* chips = new custom_password::RuleChips(state->rules, content);
    chips->setObjectName(QStringLiteral("changeIdChips"));
    chips->check(QString());
    // The frame sizes itself from the content before it is laid out: give the wrapped chips,
    // the error line and the progress bar their room now.
    content->setMinimumWidth(400);
    chips->setMinimumHeight(chips->heightForWidth(400));
    column->addWidget(chips);
    auto* progress = new QProgressBar(content);
    progress->setObjectName(QStringLiteral("changeIdProgress"));
    progress->setRange(0, 0);
    progress->setMaximumHeight(4);
    progress->setTextVisible(false);
    QSizePolicy keep = progress->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    progress->setSizePolicy(keep);
    progress->hide();
    column->addWidget(progress);
    QSizePolicy keepError = field->errorLabel()->sizePolicy();
    keepError.setRetainSizeWhenHidden(true);
    field->errorLabel()->setSizePolicy(keepError);
    state->field = field;
    state->progress = progress;
    field->input()->setFocus();

    QObject::connect(controller, &TextController::changed, content, [controller, counter, chips, state] {
      const QString live = controller->text().trimmed();
      counter->setText(QStringLiteral("%1/%2").arg(live.size()).arg(kMaxIdLength));
      chips->check(live);
      if (state->field) state->field->setErrorText(std::nullopt);
    });
    auto onSubmit = [manager, &ffi, controller, state, close] {
      qCDebug(lcChangeId) << "onSubmit";
      if (state->inProgress || !state->field || !manager) return;  // one change at a time
      const QString newId = controller->text().trimmed();
      QStringList failed;
      for (const auto& rule : state->rules)
        if (!rule->validate(newId)) failed << rule->name();
      if (!failed.isEmpty()) {
        state->field->setErrorText(manager->translate(QStringLiteral("Prompt")) + QStringLiteral(":  ") +
                                   failed.join(QStringLiteral(", ")));
        return;
      }
      state->field->setErrorText(std::nullopt);
      state->setBusy(true);
      [](QCoro::Task<void> t) -> QCoro::Task<void> {
        try {
          co_await std::move(t);
        } catch (const std::exception& e) {
          qCWarning(lcChangeId) << "changing the id failed:" << e.what();
        }
      }(run(state, ffi, newId, close, manager));
    };
    // Closed by any way (Cancel, Escape, the manager): the poll stops at its next step.
    QObject::connect(content, &QObject::destroyed, [state] { state->open = false; });
    auto onCancel = [close, state] {
      state->open = false;
      close(QVariant());
    };
    QPushButton* cancel = dialogButton(*manager, QStringLiteral("Cancel"), onCancel, true);
    cancel->setObjectName(QStringLiteral("changeIdCancel"));
    QPushButton* ok = dialogButton(*manager, QStringLiteral("OK"), onSubmit);
    ok->setObjectName(QStringLiteral("changeIdOk"));
    CustomAlertDialog::Options frame;
    frame.title = manager->translate(QStringLiteral("Change ID"));
    frame.content = content;
    frame.actions = {cancel, ok};
    frame.onSubmit = onSubmit;
    frame.onCancel = onCancel;
    return new CustomAlertDialog(std::move(frame));
  });
  Q_UNUSED(shown);
}

}  // namespace kestrine::ui::dialog
