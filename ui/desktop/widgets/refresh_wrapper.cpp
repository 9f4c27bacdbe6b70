#include "desktop/widgets/refresh_wrapper.h"

#include <QLoggingCategory>
#include <QVBoxLayout>

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcRefresh, "kestrine.ui.refresh")

RefreshWrapper::RefreshWrapper(Builder builder, std::optional<int> windowId, std::function<void()> afterRebuild,
                               QWidget* parent)
    : QWidget(parent), builder_(std::move(builder)), windowId_(windowId), afterRebuild_(std::move(afterRebuild)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  build();
}

RefreshWrapper* RefreshWrapper::of(QWidget* context) {
  for (QWidget* w = context; w; w = w->parentWidget()) {
    if (auto* wrapper = dynamic_cast<RefreshWrapper*>(w)) return wrapper;
  }
  qCDebug(lcRefresh) << "RefreshWrapperState not exists in this context, perhaps RefreshWrapper is not exists?";
  return nullptr;
}

void RefreshWrapper::build() {
  QWidget* next = builder_ ? builder_() : new QWidget;
  next->setParent(this);
  layout()->addWidget(next);
  content_ = next;
  ++builds_;
}

void RefreshWrapper::rebuild() {
  qCDebug(lcRefresh).noquote() << QStringLiteral("=====Global State Rebuild (win-%1)=====")
                                      .arg(windowId_ ? QString::number(*windowId_) : QStringLiteral("main"));
  // Deleted later: the rebuild may be asked for from inside a view of the old tree.
  if (QWidget* old = content_) {
    layout()->removeWidget(old);
    old->hide();
    old->deleteLater();
  }
  build();
  if (afterRebuild_) afterRebuild_();
}

}  // namespace kestrine::ui
