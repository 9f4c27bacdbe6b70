/*
 * Builds message boxes out of a type text: substrings and exact matches in it choose the buttons,
 * the keys that act, the icon and its colour. msgBox closes what is open, takes the layout, turns
 * it into buttons whose handlers hold the manager weakly, and shows a dialog around msgboxContent.
 * The body text is translated in pieces first and then rendered, as plain text or, when it holds
 * web addresses, as escaped HTML with links. msgBoxCommon is the simpler way in, for callers that
 * bring their own content and buttons and wait for the result.
 */
#include "common/msg_box.h"

#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <memory>

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcMsgBox, "kestrine.ui.msgbox")

namespace {

// A match runs to the next white space, so punctuation right after an address is part of it;
// linkTarget takes that off again.
const QRegularExpression& urlPattern() {
  static const QRegularExpression re(QStringLiteral("(https?://[^\\s]+)"));
  return re;
}

// A round badge of the icon's colour with its mark.
class IconBadge : public QWidget {
 public:
  IconBadge(MsgBoxIcon kind, QColor color) : kind_(kind), color_(color) { setFixedSize(50, 50); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(rect().adjusted(2, 2, -2, -2));
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // Through QRectF the centre of the 50 pixel badge is exactly (25, 25); QRect's own integer
    // centre would be (24, 24) and shift the mark.
    const QPointF c = QRectF(rect()).center();
    switch (kind_) {
      case MsgBoxIcon::error:
        p.drawLine(c + QPointF(-9, -9), c + QPointF(9, 9));
        p.drawLine(c + QPointF(9, -9), c + QPointF(-9, 9));
        break;
      case MsgBoxIcon::success:
        p.drawPolyline(QPolygonF{c + QPointF(-10, 1), c + QPointF(-3, 8), c + QPointF(11, -8)});
        break;
      case MsgBoxIcon::info:
        p.drawLine(c + QPointF(0, -2), c + QPointF(0, 11));
        p.drawPoint(c + QPointF(0, -10));
        break;
      case MsgBoxIcon::hourglass:
        // The corners run top left, top right, bottom left, bottom right, so two edges cross in
        // the middle and the outline forms the two triangles of the glass.
        p.drawPolygon(QPolygonF{c + QPointF(-9, -12), c + QPointF(9, -12), c + QPointF(-9, 12), c + QPointF(9, 12)});
        break;
      case MsgBoxIcon::admin:
        p.drawPolygon(QPolygonF{c + QPointF(0, -13), c + QPointF(11, -8), c + QPointF(8, 6), c + QPointF(0, 13),
                                c + QPointF(-8, 6), c + QPointF(-11, -8)});
        break;
      case MsgBoxIcon::none:
        break;
    }
  }

 private:
  MsgBoxIcon kind_;
  QColor color_;
};

// Disconnect of the insecure-connection box; its arguments by value, as the box may go meanwhile.
QCoro::Task<void> disconnectInsecure(
    std::function<QCoro::Task<void>(bridge_ns::SessionId, QString)> setContinue, bridge_ns::SessionId sessionId,
    QPointer<OverlayDialogManager> manager, std::function<void()> closeConnection) {
  // The refusal is stored before the connection closes. A failure to store it is only logged, so
  // the dialogs still go and the connection is still closed.
  try {
    if (setContinue) {
      auto store = setContinue(sessionId, QStringLiteral("N"));
      co_await std::move(store);
    }
  } catch (const std::exception& e) {
    qCWarning(lcMsgBox) << "continue-insecure-connection:" << e.what();
  }
  if (manager) manager->dismissAll();
  if (closeConnection) closeConnection();
}

}  // namespace

// Buttons are put in front one after another, so the code reads from right to left of the finished
// row. The type "custom-hasclose" without a link adds OK, then Cancel, then Close, and shows
// Close, Cancel, OK. Type and title are compared untranslated.
MsgBoxLayout msgBoxLayout(const QString& type, const QString& title, const QString& link, bool hasReconnect) {
  MsgBoxLayout l;
  if (type.contains(QLatin1String("insecure-connection"))) {
    l.buttons = {MsgBoxButton::Continue, MsgBoxButton::Disconnect};
    l.submitOnEnter = true;  // Enter and Escape both act as Disconnect
    l.cancelOnEscape = true;
    return l;
  }
  const auto front = [&l](MsgBoxButton b) { l.buttons.insert(l.buttons.begin(), b); };
  // "connecting" and "success" must match whole, while "nook" counts anywhere in the type.
  // "connecting" therefore gets Cancel alone, and Enter does nothing.
  if (type != QLatin1String("connecting") && type != QLatin1String("success") && !type.contains(QLatin1String("nook"))) {
    front(MsgBoxButton::OK);
    l.submitOnEnter = true;
  }
  // Error boxes get no Cancel and leave Escape without effect: type "error" offers OK, plus
  // Reconnect or JumpLink when those apply.
  if (!type.contains(QLatin1String("error")) && !type.contains(QLatin1String("nocancel")) &&
      type != QLatin1String("restarting")) {
    front(MsgBoxButton::Cancel);
    l.cancelOnEscape = true;
  }
  if (type.contains(QLatin1String("hasclose"))) front(MsgBoxButton::Close);
  if (hasReconnect && title == QLatin1String("Connection Error")) front(MsgBoxButton::Reconnect);
  if (!link.isEmpty()) front(MsgBoxButton::JumpLink);
  return l;
}

// Later tests overrule earlier ones. "success" wins over "error", but a type that contains "info"
// ends as info whatever was chosen before it.
MsgBoxIcon msgboxIconKind(const QString& type) {
  MsgBoxIcon icon = MsgBoxIcon::none;
  const bool error = type.contains(QLatin1String("error")) || type == QLatin1String("re-input-password");
  if (type == QLatin1String("wait-uac") || type == QLatin1String("wait-remote-accept-nook")) {
    icon = MsgBoxIcon::hourglass;
  } else if (type.contains(QLatin1String("success"))) {
    icon = MsgBoxIcon::success;
  } else if (error) {
    icon = MsgBoxIcon::error;
  }
  if (type == QLatin1String("on-uac") || type == QLatin1String("on-foreground-elevated")) icon = MsgBoxIcon::admin;
  if (type.contains(QLatin1String("info"))) icon = MsgBoxIcon::info;
  return icon;
}

// The first match wins, with success ahead of error as in msgboxIconKind. Types without a colour
// of their own, such as "wait-uac", get the blue at the end.
QColor msgboxIconColor(const QString& type) {
  if (type == QLatin1String("input-password") || type == QLatin1String("custom-os-password")) return QColor(0xAD, 0x44, 0x8E);
  if (type.contains(QLatin1String("success"))) return QColor(0x32, 0xBE, 0xA6);
  if (type.contains(QLatin1String("error")) || type == QLatin1String("re-input-password")) return QColor(0xE0, 0x4F, 0x5F);
  return QColor(0x2C, 0x8C, 0xFF);
}

QWidget* msgboxIcon(const QString& type) {
  const MsgBoxIcon kind = msgboxIconKind(type);
  if (kind == MsgBoxIcon::none) {
    // The zero width is what msgboxContent looks at to leave out the gap beside the icon.
    auto* placeholder = new QWidget;
    placeholder->setFixedSize(0, 0);
    return placeholder;
  }
  return new IconBadge(kind, msgboxIconColor(type));
}

// Splits the text so that its fixed parts can be looked up apart from its variable ones. "Failed
// to open: no access" is translated as "Failed to open" and "no access" and joined again;
// "some_tip 10 20" as "some_tip" and "10 20". Without a translator the pieces come back unchanged.
QString msgboxText(const DialogTranslator& translate, const QString& text) {
  const auto tr = [&translate](const QString& t) { return translate ? translate(t) : t; };
  const QString separator = QStringLiteral(": ");
  if (text.startsWith(QLatin1String("Failed")) && text.contains(separator)) {
    QStringList parts = text.split(separator);
    for (QString& part : parts) part = tr(part);
    return parts.join(separator);
  }
  const QStringList words = text.split(QLatin1Char(' '));
  if (words.size() >= 2 && words.first().endsWith(QLatin1String("_tip"))) {
    return tr(words.first()) + QLatin1Char(' ') + tr(text.mid(words.first().size() + 1));
  }
  return tr(text);
}

// Strips the whole run at the end but nothing inside: "a/b.c?!" becomes "a/b.c".
QString linkTarget(const QString& match) {
  static const QRegularExpression trailing(QStringLiteral("[.,;!?]+$"));
  QString url = match;
  url.remove(trailing);
  return url;
}

QLabel* createDialogContent(const QString& text, std::function<void(const QUrl&)> openUrl) {
  auto* label = new QLabel;
  label->setObjectName(QStringLiteral("dialogContent"));
  label->setWordWrap(true);
  QFont f = label->font();
  f.setPixelSize(15);
  label->setFont(f);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  QRegularExpressionMatchIterator it = urlPattern().globalMatch(text);
  if (!it.hasNext()) {
    // Without a link the format is fixed to plain text; QLabel's automatic detection could
    // otherwise take angle brackets in a message for markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
  }
  QString html;
  qsizetype at = 0;
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    // Text between the links is escaped piece by piece, since the label reads the result as HTML.
    // `at` marks the end of the last match, so nothing is dropped or repeated.
    html += text.mid(at, m.capturedStart() - at).toHtmlEscaped();
    // The href carries the address to open; the shown text keeps any trailing full stop.
    html += QStringLiteral("<a href=\"%1\" style=\"color:#2196F3; text-decoration:underline;\">%2</a>")
                .arg(linkTarget(m.captured(1)).toHtmlEscaped(), m.captured(1).toHtmlEscaped());
    at = m.capturedEnd();
  }
  html += text.mid(at).toHtmlEscaped();
  label->setTextFormat(Qt::RichText);
  // Line breaks can be replaced after assembly because a match holds no white space, so no anchor
  // is cut by a <br>.
  label->setText(html.replace(QLatin1Char('\n'), QStringLiteral("<br>")));
  // With external links on, QLabel would open the address itself instead of emitting
  // linkActivated, and openUrl would not be asked.
  label->setOpenExternalLinks(false);
  QObject::connect(label, &QLabel::linkActivated, label, [openUrl](const QString& href) {
    if (openUrl) openUrl(QUrl(href));
  });
  return label;
}

namespace {

// Asks for 400 px, or wrapped text would take the narrowest width; a narrower window (the connection
// manager's) still gets the box, its text wrapped to fit.
class MsgBoxBody : public QWidget {
 public:
  QSize sizeHint() const override {
    QSize hint = QWidget::sizeHint();
    // 400 is a lower bound on the hint, not a fixed width: 250 becomes 400, while 520 stays 520.
    hint.setWidth(std::max(hint.width(), 400));
    return hint;
  }
};

}  // namespace

QWidget* msgboxContent(const OverlayDialogManager& dialogs, const QString& type, const QString& title,
                       const QString& text, std::function<void(const QUrl&)> openUrl) {
  auto* body = new MsgBoxBody;
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(0, 0, 0, 12);
  QWidget* icon = msgboxIcon(type);
  row->addWidget(icon, 0, Qt::AlignTop);
  if (icon->width() > 0) row->addSpacing(16);
  auto* column = new QVBoxLayout;
  auto* titleLabel = new QLabel(dialogs.translate(title));
  titleLabel->setTextFormat(Qt::PlainText);
  titleLabel->setObjectName(QStringLiteral("msgboxTitle"));
  titleLabel->setWordWrap(true);
  QFont f = titleLabel->font();
  f.setPixelSize(21);
  titleLabel->setFont(f);
  column->addWidget(titleLabel);
  column->addSpacing(10);
  column->addWidget(createDialogContent(msgboxText([&dialogs](const QString& t) { return dialogs.translate(t); }, text),
                                        std::move(openUrl)));
  row->addLayout(column, 1);
  return body;
}

// The arguments settle what the buttons do. onSubmit takes the place of closing the connection on
// OK, Reconnect needs both the callback and its timeout, and submitTimeout turns OK into a
// countdown button.
void msgBox(bridge_ns::SessionId sessionId, const QString& type, const QString& title, const QString& text,
            const QString& link, OverlayDialogManager& dialogs, const MsgBoxEnv& env, std::function<void()> onSubmit,
            std::function<void(OverlayDialogManager&, bridge_ns::SessionId, bool)> reconnect,
            std::optional<int> reconnectTimeout, std::optional<int> submitTimeout) {
  dialogs.dismissAll();
  // Leaving here, before the first button is made, keeps widgets from being built for a dialog
  // that cannot be shown. The earlier dialogs are closed by then all the same.
  if (!dialogs.overlay()) {
    qCWarning(lcMsgBox).noquote() << kNoOverlayError;
    return;
  }
  // The tag is made of the session and all the texts, so boxes that differ in one of them have
  // different tags. An empty link still leaves its trailing dash.
  const QString tag = QStringList{sessionId.text(), type, title, text, link}.join(QLatin1Char('-'));
  QPointer<OverlayDialogManager> manager(&dialogs);
  const auto closeAll = [manager] {
    if (manager) manager->dismissAll();
  };

  std::vector<QWidget*> buttons;
  std::function<void()> submit;
  std::function<void()> cancel;
  const MsgBoxLayout layout = msgBoxLayout(type, title, link, reconnect && reconnectTimeout.has_value());

  if (type.contains(QLatin1String("insecure-connection"))) {
    const auto setContinue = env.setContinueInsecure;
    const auto closeConnection = env.closeConnection;
    const auto proceed = [setContinue, sessionId, closeAll] {
      if (setContinue) setContinue(sessionId, QStringLiteral("Y"));  // not awaited
      closeAll();
    };
    const auto disconnect = [setContinue, sessionId, manager, closeConnection] {
      disconnectInsecure(setContinue, sessionId, manager, closeConnection);
    };
    buttons.push_back(dialogButton(dialogs, QStringLiteral("Continue"), proceed, true));
    buttons.push_back(dialogButton(dialogs, QStringLiteral("Disconnect"), disconnect));
    // Both keys lead to the refusal, so only a press of the Continue button stores "Y".
    submit = disconnect;
    cancel = submit;
  } else {
    const auto closeConnection = env.closeConnection;
    // In these two cases OK without an onSubmit just closes the box and leaves the connection
    // open.
    const bool keepsSession = type.contains(QLatin1String("custom")) || env.windowRole == DesktopType::portForward;
    submit = [closeAll, onSubmit, keepsSession, closeConnection] {
      // The box is closed before onSubmit runs; the other way round, a dialog opened by onSubmit
      // would be dismissed at once.
      closeAll();
      if (onSubmit) {
        onSubmit();
      } else if (!keepsSession && closeConnection) {
        closeConnection();
      }
    };
    cancel = closeAll;
    const auto openUrl = env.openUrl;
    for (MsgBoxButton b : layout.buttons) {
      switch (b) {
        case MsgBoxButton::OK:
          if (submitTimeout) {
            buttons.push_back(new CountdownButton(dialogs.translate(QStringLiteral("OK")), submit, *submitTimeout, true));
          } else {
            buttons.push_back(dialogButton(dialogs, QStringLiteral("OK"), submit));
          }
          break;
        case MsgBoxButton::Cancel: buttons.push_back(dialogButton(dialogs, QStringLiteral("Cancel"), cancel, true)); break;
        case MsgBoxButton::Close: buttons.push_back(dialogButton(dialogs, QStringLiteral("Close"), closeAll)); break;
        case MsgBoxButton::Reconnect: {
          // The handler is needed to construct the button but must also reach that button, so it
          // gets a shared slot that is filled just after construction. Disabling the button on a
          // press keeps a second click from asking for another reconnect.
          auto pressed = std::make_shared<QPointer<CountdownButton>>();
          auto* button = new CountdownButton(
              dialogs.translate(QStringLiteral("Reconnect")),
              [pressed, manager, reconnect, sessionId] {
                if (*pressed) (*pressed)->setEnabled(false);
                if (manager) reconnect(*manager, sessionId, false);
              },
              *reconnectTimeout, false);
          *pressed = button;
          buttons.push_back(button);
          break;
        }
        case MsgBoxButton::JumpLink:
          buttons.push_back(dialogButton(dialogs, QStringLiteral("JumpLink"), [link, openUrl] {
            // A link that does not start with "http" is not opened, and the box stays up either
            // way.
            if (link.startsWith(QLatin1String("http")) && openUrl) openUrl(QUrl(link));
          }));
          break;
        default: break;
      }
    }
  }

  const auto openUrl = env.openUrl;
  auto shown = dialogs.show(
      [&dialogs, type, title, text, openUrl, buttons, layout, submit, cancel](DialogClose, QWidget*) -> QWidget* {
        CustomAlertDialog::Options o;
        o.content = msgboxContent(dialogs, type, title, text, openUrl);
        o.actions = buttons;
        // Enter and Escape are wired only where the layout asks for them; for the
        // insecure-connection box these flags are all that is used of the layout.
        if (layout.submitOnEnter) o.onSubmit = submit;
        if (layout.cancelOnEscape) o.onCancel = cancel;
        return new CustomAlertDialog(std::move(o));
      },
      tag);
  Q_UNUSED(shown);
}

// The awaited value is whatever the dialog was closed with; Escape closes it with an empty
// QVariant. The title is translated up front, so the builder need not hold the manager.
QCoro::Task<QVariant> msgBoxCommon(OverlayDialogManager& dialogs, const QString& title, QWidget* content,
                                   std::vector<QWidget*> buttons) {
  const QString translated = dialogs.translate(title);
  if (!dialogs.overlay()) {  // show fails without building; nothing else owns these
    delete content;
    for (QWidget* b : buttons) delete b;
  }
  auto shown = dialogs.show([translated, content, buttons](DialogClose close, QWidget*) -> QWidget* {
    CustomAlertDialog::Options o;
    o.title = translated;
    o.content = content;
    o.actions = buttons;
    o.onCancel = [close] { close(QVariant()); };
    return new CustomAlertDialog(std::move(o));
  });
  co_return co_await std::move(shown);
}

}  // namespace kestrine::ui
