// The view layer's side of the bundles' dialogs: the overlay manager's toasts and message boxes as
// the models ask for them, and the installation of the view layer's dialogs for every bundle (the
// dialog manager, the file-transfer dialogs, the note asked before a tab closes, the handling of
// the core's message boxes).
#include <QWidget>
#include <QtGlobal>

#include "common/msg_box.h"
#include "common/msg_box_handling.h"
#include "common/overlay_dialogs.h"
#include "common/widgets/dialog/audit_dialog.h"
#include "common/widgets/dialog/file_transfer_dialogs.h"
#include "models/model/ffi.h"
#include "utils/text_helpers.h"

namespace kestrine::ui {

bool OverlayDialogManager::showToast(const QString& text, ToastKind kind, ToastPlace place, double alignmentY) {
  QWidget* host = place == ToastPlace::overlay ? overlay() : (navigator_ ? navigator_() : nullptr);
  if (!host) return false;
  QWidget* toast = ui::showToast(host, text, theme_, alignmentY);
  // Errors are toasted on red.
  if (toast && kind == ToastKind::error) {
    toast->setStyleSheet(QStringLiteral("QLabel#toast { background: #F44336; color: white; border-radius: 8px;"
                                        " padding: 10px 16px; font-size: 18px; font-weight: 300; }"));
  }
  return toast != nullptr;
}

void OverlayDialogManager::msgBox(const bridge::SessionId& sessionId, const QString& type, const QString& title,
                                  const QString& text, const QString& link, const MsgBoxEnv& env) {
  ui::msgBox(sessionId, type, title, text, link, *this, env);
}

namespace {

std::unique_ptr<DialogManager> makeBundleOverlayDialogs(const model::FfiEnv& env) {
  auto dialogs = std::make_unique<OverlayDialogManager>();
  if (env.navigator) dialogs->setNavigator(env.navigator);
  if (env.translate) {
    dialogs->setTranslator(env.translate);
  } else {
    dialogs->setTranslator([platform = env.platform](const QString& text) { return ui::translate(*platform, text); });
  }
  dialogs->setTheme(env.theme);
  return dialogs;
}

// Installed when the UI module loads, before any bundle is made.
[[maybe_unused]] const bool kBundleOverlayDialogsInstalled = [] {
  model::setDefaultBundleDialogViews({&makeBundleOverlayDialogs, &dialog::fileTransferDialogs,
                                      &dialog::desktopTryShowTabAuditDialogCloseCancelled,
                                      [](model::FfiModel& m) -> SessionNotices& { return model::MsgBoxHandling::of(m); }});
  return true;
}();

}  // namespace

namespace model {

// The view layer's own access to a bundle's dialogs. A bundle whose environment made other dialogs
// (a model test's) has no overlay manager for views to reach: stop rather than cast it blindly.
OverlayDialogManager& FFI::dialogManager() {
  auto* overlay = dynamic_cast<OverlayDialogManager*>(&dialogs());
  if (!overlay) qFatal("a view asked for the overlay dialogs of a bundle whose dialogs are not the overlay's");
  return *overlay;
}

}  // namespace model

}  // namespace kestrine::ui
