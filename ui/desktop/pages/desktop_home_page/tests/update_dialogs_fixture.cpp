#include "update_dialogs_fixture.h"
#include "common/overlay_dialogs.h"

#include <QCursor>
#include <QJsonObject>
#include <QLabel>

#include "desktop/widgets/update_progress/update_flow.h"
#include "dialog_test_support.h"
#include "models/model/ffi.h"
#include "utils/native_model.h"

namespace kestrine::ui::update::testing {

using kestrine::ui::testing::callLog;
using kestrine::ui::testing::settle;

void UpdateDialogsTest::showWindow() {
  window_ = std::make_unique<QWidget>();
  window_->resize(720, 560);
  QCursor::setPos(QPoint(5000, 5000));
  window_->setAttribute(Qt::WA_ShowWithoutActivating);
  window_->show();
  dialogs().setOverlayState(window_.get());
  env_.ffi = &instance_->ffi();
  env_.dialogs = &dialogs();
  env_.openUrl = [this](const QUrl& url) { opened_ << url; };
  env_.clock = &clock_;
}

void UpdateDialogsTest::closeWindow() {
  if (instance_) {
    dialogs().dismissAll();
    settle();
    clock_.endAll();
    settle();
    dialogs().dismissAll();
    settle();
    dialogs().setOverlayState(nullptr);
    instance_->ffi().unregisterEventHandler(kDownloadEvent, kDownloadEvent);
    instance_->ffi().unregisterEventHandler(kUpdateMeEvent, kUpdateMeEvent);
  }
  window_.reset();
}

OverlayDialogManager& UpdateDialogsTest::dialogs() { return instance_->globalBundle()->dialogManager(); }

QWidget* UpdateDialogsTest::top() {
  const QStringList tags = dialogs().tags();
  if (tags.isEmpty()) return nullptr;
  Dialog* d = dialogs().dialog(tags.last());
  return d ? d->entry.data() : nullptr;
}

QStringList UpdateDialogsTest::buttons() {
  QStringList texts;
  if (QWidget* t = top()) {
    for (QPushButton* b : t->findChildren<QPushButton*>()) texts << b->text();
  }
  return texts;
}

QStringList UpdateDialogsTest::labels() {
  QStringList texts;
  if (QWidget* t = top()) {
    for (QLabel* l : t->findChildren<QLabel*>()) texts << l->text();
  }
  return texts;
}

QPushButton* UpdateDialogsTest::button(const char* name) {
  QWidget* t = top();
  return t ? t->findChild<QPushButton*>(QString::fromLatin1(name)) : nullptr;
}

UpdateProgress* UpdateDialogsTest::progress() {
  QWidget* t = top();
  return t ? t->findChild<UpdateProgress*>() : nullptr;
}

bool UpdateDialogsTest::failedShown() {
  return dialogs().tags() == QStringList{kDownloadFailedTag} && buttons() == QStringList({"Download", "Retry", "Close"});
}

bool UpdateDialogsTest::updateErrorShown() {
  return dialogs().tags().size() == 1 && !dialogs().existing(kDownloadFailedTag) &&
         buttons() == QStringList({"Open", "Close"});
}

QStringList UpdateDialogsTest::updateCalls(qsizetype from) {
  QStringList out;
  for (const QJsonObject& line : callLog(from)) {
    const QString call = line.value("call").toString();
    if (!call.startsWith(QLatin1String("main_get_common")) && call != QLatin1String("main_set_common")) continue;
    const QJsonObject args = line.value("args").toObject();
    QString text = call + " " + args.value("key").toString();
    if (args.contains("value")) text += "=" + args.value("value").toString();
    out << text;
  }
  return out;
}

}  // namespace kestrine::ui::update::testing
