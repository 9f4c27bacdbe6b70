#include "models/model/dialog_manager.h"

namespace kestrine::ui::model {

namespace {
BundleDialogViews& installedBundleDialogViews() {
  static BundleDialogViews views;
  return views;
}
}  // namespace

void setDefaultBundleDialogViews(BundleDialogViews views) { installedBundleDialogViews() = std::move(views); }

const BundleDialogViews& defaultBundleDialogViews() { return installedBundleDialogViews(); }

}  // namespace kestrine::ui::model
