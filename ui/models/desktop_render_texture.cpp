#include "models/desktop_render_texture.h"

#include <chrono>

#include "models/shared_state.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/model_log.h"
#include "utils/native_model.h"

namespace kestrine::ui::model {

using namespace std::chrono_literals;

// ---- the facilities on this platform ------------------------------------------------------------

QCoro::Task<int64_t> MemoryPixelbufferTextures::createTexture(int64_t key) {
  auto& slot = textures_[key];
  if (!slot) slot = std::make_unique<Texture>(Texture{nextId_++, QImage()});
  co_return slot->id;
}

QCoro::Task<int64_t> MemoryPixelbufferTextures::getTexturePtr(int64_t key) {
  const auto it = textures_.find(key);
  co_return it == textures_.end() ? 0 : static_cast<int64_t>(reinterpret_cast<intptr_t>(&it->second->image));
}

QCoro::Task<bool> MemoryPixelbufferTextures::closeTexture(int64_t key) { co_return textures_.erase(key) > 0; }

const QImage* MemoryPixelbufferTextures::imageOf(int64_t textureId) const {
  for (const auto& [key, texture] : textures_)
    if (texture->id == textureId) return &texture->image;
  return nullptr;
}

QCoro::Task<std::optional<int64_t>> UnsupportedGpuTextures::registerTexture() { co_return std::nullopt; }
QCoro::Task<std::optional<int64_t>> UnsupportedGpuTextures::output(int64_t) { co_return std::nullopt; }
QCoro::Task<void> UnsupportedGpuTextures::unregisterTexture(int64_t) { co_return; }

// ---- what a display's view shows ---------------------------------------------------------------

void TextureControl::setRgbaTextureId(int id) {
  rgbaTextureId = id;
  if (!isGpuTexture) textureId.set(id);
}

void TextureControl::setGpuTextureId(int id) {
  gpuTextureId = id;
  if (isGpuTexture) textureId.set(id);
}

void TextureControl::setTextureType(bool gpu) {
  isGpuTexture = gpu;
  textureId.set(gpu ? gpuTextureId : rgbaTextureId);
}

// ---- textures ------------------------------------------------------------------------------------

namespace {

// Takes a texture away from the core, and gives it time to stop drawing, before it is closed.
QCoro::Task<void> withdraw(QPointer<FFI> bundle, bool closeSession,
                           void (PlatformFFI::*registerTexture)(const bridge::SessionId&, uint64_t, uint64_t),
                           bridge::SessionId sid, int display) {
  if (!closeSession || !bundle) co_return;
  (bundle->platform().*registerTexture)(sid, static_cast<uint64_t>(display), 0);
  auto wait = bundle->clock().sleep(100ms);
  co_await wait;
}

}  // namespace

QCoro::Task<void> PixelbufferTexture::create(std::shared_ptr<PixelbufferTexture> self, int display,
                                             bridge::SessionId sid, QPointer<FFI> bundle) {
  if (!bundle || self->destroyStarted) co_return;
  self->display = display;
  self->textureKey = bundle->platform().bind().getNextTextureKey();
  self->sessionId = sid;
  auto created = self->renderer->createTexture(self->textureKey);
  const int64_t id = co_await created;
  self->id = id;
  // A texture whose destroy began meanwhile is not handed to the core again.
  if (id == -1 || self->destroyStarted || !bundle) co_return;
  bundle->textureModel().setRgbaTextureId(display, static_cast<int>(id));
  auto pointerOf = self->renderer->getTexturePtr(self->textureKey);
  const int64_t pointer = co_await pointerOf;
  if (self->destroyStarted || !bundle) co_return;
  bundle->platform().registerPixelbufferTexture(sid, static_cast<uint64_t>(display), static_cast<uint64_t>(pointer));
  qCDebug(lcSession).noquote() << QStringLiteral("create pixelbuffer texture: peerId: %1 display:%2, textureId:%3, texturePtr:%4")
                                      .arg(bundle->id)
                                      .arg(display)
                                      .arg(id)
                                      .arg(pointer);
}

QCoro::Task<void> PixelbufferTexture::destroy(std::shared_ptr<PixelbufferTexture> self, bool closeSession,
                                              QPointer<FFI> bundle) {
  if (self->destroying || self->textureKey == -1 || !self->sessionId) co_return;
  self->destroying = true;
  self->destroyStarted = true;
  auto withdrawn =
      withdraw(bundle, closeSession, &PlatformFFI::registerPixelbufferTexture, *self->sessionId, self->display);
  co_await withdrawn;
  auto closed = self->renderer->closeTexture(self->textureKey);
  co_await closed;
  self->textureKey = -1;
  self->destroying = false;
  qCDebug(lcSession).noquote() << QStringLiteral("destroy pixelbuffer texture: peerId: %1 display:%2, textureId:%3")
                                      .arg(bundle ? bundle->id : QString())
                                      .arg(self->display)
                                      .arg(self->id.value_or(-1));
}

QCoro::Task<void> GpuTexture::create(std::shared_ptr<GpuTexture> self, int display, bridge::SessionId sid,
                                     QPointer<FFI> bundle) {
  if (!self->supported || self->destroyStarted || !bundle) co_return;
  self->sessionId = sid;
  self->display = display;
  try {
    auto registered = self->renderer->registerTexture();
    const std::optional<int64_t> id = co_await registered;
    if (!id || self->destroyStarted || !bundle) co_return;
    self->textureId = *id;
    bundle->textureModel().setGpuTextureId(display, static_cast<int>(*id));
    auto outputOf = self->renderer->output(*id);
    self->output = co_await outputOf;
    if (self->destroyStarted || !bundle) co_return;
    if (self->output)
      bundle->platform().registerGpuTexture(sid, static_cast<uint64_t>(display), static_cast<uint64_t>(*self->output));
    qCDebug(lcSession).noquote() << QStringLiteral("create gpu texture: peerId: %1 display:%2, textureId:%3, output:%4")
                                        .arg(bundle->id)
                                        .arg(display)
                                        .arg(*id)
                                        .arg(self->output.value_or(0));
  } catch (const std::exception& error) {
    qCDebug(lcSession).noquote() << QStringLiteral("Failed to register gpu texture:") + QString::fromUtf8(error.what());
  }
}

QCoro::Task<void> GpuTexture::destroy(std::shared_ptr<GpuTexture> self, bool closeSession, QPointer<FFI> bundle) {
  if (self->destroying || !self->supported || !self->sessionId || self->textureId == -1) co_return;
  self->destroying = true;
  self->destroyStarted = true;
  auto withdrawn = withdraw(bundle, closeSession, &PlatformFFI::registerGpuTexture, *self->sessionId, self->display);
  co_await withdrawn;
  auto unregistered = self->renderer->unregisterTexture(self->textureId);
  co_await unregistered;
  const int64_t id = self->textureId;
  self->textureId = -1;
  self->destroying = false;
  qCDebug(lcSession).noquote() << QStringLiteral("destroy gpu texture: peerId: %1 display:%2, textureId:%3, output:%4")
                                      .arg(bundle ? bundle->id : QString())
                                      .arg(self->display)
                                      .arg(id)
                                      .arg(self->output.value_or(0));
}

// ---- the model -----------------------------------------------------------------------------------

TextureControl& TextureModel::ensureControl(int display) {
  auto& slot = controls_[display];
  if (!slot) slot = std::make_unique<TextureControl>();
  return *slot;
}

void TextureModel::updateCurrentDisplay(int display) {
  if (!parent_) return;
  const PeerInfo& pi = parent_->ffiModel().pi();
  if (display == -1) {
    const auto count = pi.getCurDisplays().size();
    for (int i = 0; i < count; ++i) createTexturesOf(i);
    return;
  }
  createTexturesOf(display);
  for (int i = 0; i < pi.displays().size(); ++i)
    if (i != display) removeTexturesOf(i);
}

void TextureModel::createTexturesOf(int display) {
  FFI& bundle = *parent_;
  if (!pixelbuffer_.count(display)) {
    auto texture = std::make_shared<PixelbufferTexture>();
    texture->renderer = bundle.pixelbufferTextures();
    pixelbuffer_[display] = texture;
    auto created = PixelbufferTexture::create(texture, display, bundle.sessionId, parent_);
    (void)created;
  }
  if (!gpu_.count(display)) {
    auto texture = std::make_shared<GpuTexture>();
    texture->renderer = bundle.gpuTextures();
    texture->supported = bundle.platform().bind().mainHasGpuTextureRender();
    gpu_[display] = texture;
    auto created = GpuTexture::create(texture, display, bundle.sessionId, parent_);
    (void)created;
  }
}

void TextureModel::removeTexturesOf(int display) {
  controls_.erase(display);
  if (auto it = pixelbuffer_.find(display); it != pixelbuffer_.end()) {
    auto destroyed = PixelbufferTexture::destroy(it->second, true, parent_);
    (void)destroyed;
    pixelbuffer_.erase(it);
  }
  if (auto it = gpu_.find(display); it != gpu_.end()) {
    auto destroyed = GpuTexture::destroy(it->second, true, parent_);
    (void)destroyed;
    gpu_.erase(it);
  }
}

void TextureModel::setTextureType(int display, bool isGpuTexture) {
  qCDebug(lcSession).noquote() << QStringLiteral("setTextureType: display=%1, isGpuTexture=%2")
                                      .arg(display)
                                      .arg(isGpuTexture ? QStringLiteral("true") : QStringLiteral("false"));
  ensureControl(display).setTextureType(isGpuTexture);
  if (!parent_ || parent_->ffiModel().pi().isSupportMultiUiSession) return;
  // One UI session per peer: the display this window shows follows too.
  const auto* current = CurrentDisplayState::find(parent_->states(), parent_->id);
  if (current == nullptr || current->value() == display) return;
  qCDebug(lcSession).noquote() << QStringLiteral("setTextureType: currentDisplay=%1, isGpuTexture=%2")
                                      .arg(current->value())
                                      .arg(isGpuTexture ? QStringLiteral("true") : QStringLiteral("false"));
  ensureControl(current->value()).setTextureType(isGpuTexture);
}

QCoro::Task<void> TextureModel::onRemotePageDispose(bool closeSession) {
  if (!parent_) co_return;
  QPointer<FFI> bundle = parent_;
  // Copies: destroying awaits, and the maps may change meanwhile.
  const auto pixelbuffers = pixelbuffer_;
  const auto gpus = gpu_;
  for (const auto& [display, texture] : pixelbuffers) {
    auto destroyed = PixelbufferTexture::destroy(texture, closeSession, bundle);
    co_await destroyed;
  }
  for (const auto& [display, texture] : gpus) {
    auto destroyed = GpuTexture::destroy(texture, closeSession, bundle);
    co_await destroyed;
  }
}

}  // namespace kestrine::ui::model
