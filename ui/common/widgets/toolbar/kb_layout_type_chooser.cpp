#include "common/widgets/toolbar/kb_layout_type_chooser.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "common/overlay_dialogs.h"
#include "models/shared_state.h"
#include "common/theme.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi.h"
#include "utils/native_model.h"

namespace kestrine::ui::desktop {

utils::ObservableText& kbLayoutType(SharedStateRegistry& states) {
  static const QString tag = QStringLiteral("kb_layout_type");
  if (auto* type = states.find<utils::ObservableText>(tag)) return *type;
  auto made = std::make_unique<utils::ObservableText>();
  utils::ObservableText& type = *made;
  states.put(tag, std::move(made));
  return type;
}

KbLayoutStore kbLayoutStoreOf(model::FFI& ffi) {
  QPointer<model::FFI> bundle(&ffi);
  return KbLayoutStore{[bundle] { return bundle ? bundle->platform().bind().getLocalKbLayoutType() : QString(); },
                       [bundle](QString type) -> QCoro::Task<void> {
                         if (!bundle) co_return;
                         auto set = bundle->platform().bind().setLocalKbLayoutType(type);
                         co_await std::move(set);
                       },
                       QPointer<utils::ObservableText>(&kbLayoutType(*ffi.env().states))};
}

QString getLocalPlatformForKBLayoutType(const QString&) { return {}; }

QString kbLayoutPicturePath(const QString& type) {
  QString name;
  if (type == kKbIso) name = QStringLiteral("kb_layout_iso");
  else if (type == kKbNotIso) name = QStringLiteral("kb_layout_not_iso");
  return QStringLiteral("assets/") + name + QStringLiteral(".svg");
}

QByteArray kbLayoutPicture(const QString& path) {
  // A keyboard's left side: the ISO one has the tall Enter and the extra key by the left Shift.
  const bool iso = path == QLatin1String("assets/kb_layout_iso.svg");
  if (!iso && path != QLatin1String("assets/kb_layout_not_iso.svg")) return {};
  QByteArray keys;
  const auto key = [&keys](int x, int y, int w, int h) {
    keys += QStringLiteral(R"(<rect x="%1" y="%2" width="%3" height="%4" rx="2"/>)").arg(x).arg(y).arg(w).arg(h).toUtf8();
  };
  for (int i = 0; i < 10; ++i) key(4 + i * 14, 4, 12, 12);
  for (int i = 0; i < 9; ++i) key(12 + i * 14, 18, 12, 12);
  for (int i = 0; i < 9; ++i) key(15 + i * 14, 32, 12, 12);
  if (iso) {
    key(4, 46, 14, 12);
    key(20, 46, 12, 12);
    key(138, 18, 12, 26);  // the tall Enter
  } else {
    key(4, 46, 28, 12);
    key(141, 32, 9, 12);
  }
  for (int i = 0; i < 8; ++i) key(34 + i * 14, 46, 12, 12);
  return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 154 62" fill="none" stroke="#888" stroke-width="1.2">)" +
         keys + "</svg>";
}

QCoro::Task<bool> changeKbLayoutType(KbLayoutStore store, QString type) {
  auto typeWrite = store.set(type);
  co_await std::move(typeWrite);
  const QString kept = store.get();
  if (store.shown) store.shown->set(kept);  // the window may have gone meanwhile
  co_return type == kept;
}

QCoro::Task<void> showKBLayoutTypeChooserIfNeeded(QString peerPlatform, OverlayDialogManager& dialogs,
                                                  KbLayoutStore store, LocalPlatformFor localPlatformFor) {
  const QString name = localPlatformFor(peerPlatform);
  if (name.isEmpty()) co_return;
  const QString type = store.get();
  if (store.shown) store.shown->set(type);
  if (type == kKbIso || type == kKbNotIso) co_return;
  showKBLayoutTypeChooser(name, dialogs, std::move(store));
}

void showKBLayoutTypeChooser(const QString& localPlatform, OverlayDialogManager& dialogs, KbLayoutStore store) {
  if (!store.shown) return;
  QPointer<OverlayDialogManager> manager(&dialogs);
  const QString title = dialogs.translate(QStringLiteral("Select local keyboard type")) + QStringLiteral(" (") +
                        localPlatform + QLatin1Char(')');
  auto shown = dialogs.show(
      [manager, title, store](DialogClose close, QWidget* overlay) -> QWidget* {
        auto* chooser = new KBLayoutTypeChooser(
            *store.shown, 360, 200, 4, [store](QString t) { return changeKbLayoutType(store, std::move(t)); });
        // The dialog sizes its content; the chooser keeps its own size inside it.
        auto* content = new QWidget;
        auto* centre = new QHBoxLayout(content);
        centre->setContentsMargins(0, 0, 0, 0);
        centre->addWidget(chooser, 0, Qt::AlignCenter);
        CustomAlertDialog::Options o;
        o.title = title;
        o.content = content;
        o.actions = {dialogButton(*manager, QStringLiteral("Close"), [close] { close(QVariant()); })};
        o.onCancel = [close] { close(QVariant()); };
        o.contentMaxWidth = 500;
        return new CustomAlertDialog(std::move(o), overlay);
      },
      std::nullopt, false, false);
  Q_UNUSED(shown);
}

namespace {

// A picture in a rounded frame whose border is coloured while its type is the chosen one.
class KbImage : public QFrame {
 public:
  KbImage(const QString& type, int width, QWidget* parent) : QFrame(parent), type_(type) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);  // 4 of border, 4 of padding
    const int w = width - 36;
    auto* picture = new QLabel(this);
    picture->setTextFormat(Qt::PlainText);
    picture->setPixmap(svgColor(kbLayoutPicture(kbLayoutPicturePath(type)), QSize(w, w * 62 / 154), std::nullopt));
    picture->setFixedSize(w, w * 62 / 154);
    layout->addWidget(picture);
    setObjectName(QStringLiteral("kbImage"));
  }
  void follow(const QString& chosen) {
    const QString border = chosen == type_ ? palette().color(QPalette::Highlight).name() : QStringLiteral("transparent");
    setStyleSheet(QStringLiteral("#kbImage { border: 4px solid %1; border-radius: 6px; }").arg(border));
  }

 private:
  QString type_;
};

}  // namespace

KBLayoutTypeChooser::KBLayoutTypeChooser(utils::ObservableText& chosen, int width, int height, int dividerWidth,
                                         Callback callback, QWidget* parent)
    : QWidget(parent), chosen_(&chosen), callback_(std::move(callback)) {
  setFixedSize(width, height);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addStretch(1);
  const int choiceWidth = 176;
  bool first = true;
  for (const QString& type : {kKbIso, kKbNotIso}) {
    if (!first) {
      auto* divider = new QFrame(this);
      divider->setFrameShape(QFrame::VLine);
      divider->setLineWidth(dividerWidth / 4 > 0 ? dividerWidth / 4 : 1);
      divider->setFixedWidth(8);
      row->addWidget(divider);
    }
    first = false;
    auto* choice = new QWidget(this);
    choice->setFixedWidth(choiceWidth);
    auto* column = new QVBoxLayout(choice);
    column->setContentsMargins(0, 0, 0, 0);
    auto* pictureButton = new QPushButton(choice);
    pictureButton->setFlat(true);
    pictureButton->setStyleSheet(QStringLiteral("QPushButton { padding: 0; border: none; }"));
    auto* image = new KbImage(type, choiceWidth, pictureButton);
    auto* pictureLayout = new QVBoxLayout(pictureButton);
    pictureLayout->setContentsMargins(10, 6, 10, 6);
    pictureLayout->addWidget(image);
    pictureButton->setMinimumSize(pictureLayout->sizeHint());
    auto* radio = new QRadioButton(type, choice);
    radio->setObjectName(type);
    radio->setAutoExclusive(false);
    column->addWidget(pictureButton);
    column->addWidget(radio, 0, Qt::AlignHCenter);
    row->addWidget(choice);
    connect(pictureButton, &QPushButton::clicked, this, [this, type] { choose(type); });
    connect(radio, &QRadioButton::clicked, this, [this, type] { choose(type); });
    images_ << image;
  }
  row->addStretch(1);
  connect(&chosen, &utils::ObservableText::changed, this, &KBLayoutTypeChooser::follow);
  shown_ = chosen.value();
  follow();
}

QCoro::Task<void> KBLayoutTypeChooser::choose(QString type) {
  if (type.isEmpty() || !callback_) co_return;
  QPointer<KBLayoutTypeChooser> self(this);
  auto choice = callback_(type);
  const bool kept = co_await std::move(choice);
  if (!self || !kept) co_return;
  self->shown_ = type;
  if (self->chosen_) self->chosen_->set(type);
  self->follow();
}

void KBLayoutTypeChooser::follow() {
  for (QRadioButton* r : findChildren<QRadioButton*>()) r->setChecked(r->objectName() == shown_);
  for (QWidget* w : images_) static_cast<KbImage*>(w)->follow(shown_);
}

}  // namespace kestrine::ui::desktop
