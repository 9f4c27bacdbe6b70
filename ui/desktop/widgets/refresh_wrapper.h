// The root of a window whose whole view tree can be built again on demand, so a language or theme
// change shows in every view without each view listening for it.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace kestrine::ui {

class RefreshWrapper : public QWidget {
 public:
  using Builder = std::function<QWidget*()>;

  // `windowId` names the window in the log ("main" when none); `afterRebuild` runs after each
  // rebuild (the native window theme), not waited for.
  RefreshWrapper(Builder builder, std::optional<int> windowId, std::function<void()> afterRebuild = {},
                 QWidget* parent = nullptr);

  // The nearest wrapper at or above `context`; none (logged) when the window has no wrapper.
  static RefreshWrapper* of(QWidget* context);

  // Drops the current tree and builds a new one.
  void rebuild();
  QWidget* content() const { return content_; }
  int builds() const { return builds_; }

 private:
  void build();

  Builder builder_;
  std::optional<int> windowId_;
  std::function<void()> afterRebuild_;
  QPointer<QWidget> content_;
  int builds_ = 0;
};

}  // namespace kestrine::ui
