/*
 * Sends a page's request to connect on its way: the id goes to the core, and the core's answer
 * becomes the id to open. In the main window the session windows open it directly; elsewhere the
 * request travels to the main window as a "connect" call. ctx is held by reference across the
 * awaits, so it must outlive the task.
 */
#include "common/connect_from_page.h"

#include <QLineEdit>
#include <QLoggingCategory>
#include <QWidget>

#include <exception>
#include <stdexcept>

#include "common/widgets/id_text_field.h"
#include "utils/formatter/id_formatter.h"
#include "utils/native_model.h"

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcConnectFromPage, "kestrine.ui.connect")

namespace {

void fillIdFields(ConnectContext& ctx, const QString& id) {
  // The page may be gone or half built; the request goes on regardless.
  try {
    if (ctx.idController) ctx.idController->setId(id);
    if (ctx.textController) ctx.textController->setText(formatID(id));
  } catch (const std::exception& e) {
    qCDebug(lcConnectFromPage) << "id fields:" << e.what();
  }
}

}  // namespace

QCoro::Task<void> connect(ConnectContext& ctx, QPointer<QWidget> context, ConnectRequest r) {
  if (r.id.isEmpty()) co_return;
  const bool isMain = ctx.role == DesktopType::main;
  if (isMain) fillIdFields(ctx, r.id);
  r.id.remove(QLatin1Char(' '));

  auto relay = ctx.ffi.bind().mainHandleRelayId(r.id);
  const QString answered = co_await std::move(relay);
  // An answer that differs from the id sent is what asks for the relay: "12 34" goes out as
  // "1234", and only "1234" coming back leaves forceRelay false.
  const bool forceRelay = answered != r.id;
  r.id = answered;

  if (!ctx.windows) throw std::runtime_error("no session windows to connect through");
  if (isMain) {
    auto open = connectMainDesktop(*ctx.windows, r.id, forceRelay, r.isFileTransfer, r.isRDP, r.isTcpTunneling,
                                   r.isTerminal, r.isViewCamera, r.loginMethod, r.password, std::nullopt,
                                   r.isSharedPassword);
    co_await std::move(open);
  } else {
    auto call = ctx.windows->call(WindowType::Main, QStringLiteral("connect"), connectCallArguments(r, forceRelay));
    co_await std::move(call);
  }

  if (context && !context->hasFocus()) {
    if (QWidget* focused = context->focusWidget()) focused->clearFocus();
  }
}

}  // namespace kestrine::ui
