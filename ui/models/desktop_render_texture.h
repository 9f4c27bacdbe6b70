// Render textures of a session: per shown display a pixel-buffer texture and a GPU texture that
// the core draws into directly, and per display which of the two the view shows. The two texture
// facilities sit behind interfaces: on Linux pixel buffers live in memory and the GPU path is not
// available (the core then reports no GPU-texture rendering).
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "generated_bridge/session_id.h"
#include "utils/observable.h"

namespace kestrine::ui::model {

class FFI;

class PixelbufferTexturePlugin {
 public:
  virtual ~PixelbufferTexturePlugin() = default;
  // The new texture's id; -1 when none could be made.
  virtual QCoro::Task<int64_t> createTexture(int64_t key) = 0;
  // The native address the core draws into; 0 for an unknown key.
  virtual QCoro::Task<int64_t> getTexturePtr(int64_t key) = 0;
  virtual QCoro::Task<bool> closeTexture(int64_t key) = 0;
};

class GpuTexturePlugin {
 public:
  virtual ~GpuTexturePlugin() = default;
  virtual QCoro::Task<std::optional<int64_t>> registerTexture() = 0;
  virtual QCoro::Task<std::optional<int64_t>> output(int64_t id) = 0;
  virtual QCoro::Task<void> unregisterTexture(int64_t id) = 0;
};

// Pixel buffers held in memory, one image per key.
class MemoryPixelbufferTextures final : public PixelbufferTexturePlugin {
 public:
  QCoro::Task<int64_t> createTexture(int64_t key) override;
  QCoro::Task<int64_t> getTexturePtr(int64_t key) override;
  QCoro::Task<bool> closeTexture(int64_t key) override;
  // The image behind a texture id, for the view; nothing for an unknown id.
  const QImage* imageOf(int64_t textureId) const;
  size_t liveTextures() const { return textures_.size(); }

 private:
  struct Texture {
    int64_t id;
    QImage image;
  };
  std::map<int64_t, std::unique_ptr<Texture>> textures_;
  int64_t nextId_ = 1;
};

// No GPU texture facility on this platform.
class UnsupportedGpuTextures final : public GpuTexturePlugin {
 public:
  QCoro::Task<std::optional<int64_t>> registerTexture() override;
  QCoro::Task<std::optional<int64_t>> output(int64_t id) override;
  QCoro::Task<void> unregisterTexture(int64_t id) override;
};

// What the view of one display shows.
class TextureControl : public QObject {
  Q_OBJECT
 public:
  utils::ObservableCount textureId{-1};  // gpuTextureId while isGpuTexture, else rgbaTextureId
  int rgbaTextureId = -1;
  int gpuTextureId = -1;
  bool isGpuTexture = false;

  void setRgbaTextureId(int id);
  void setGpuTextureId(int id);
  void setTextureType(bool gpu);
};

// One texture goes made -> created -> destroying -> dead; a dead one is never created again.
// It shares its plug-in: a destroy started as the session ends finishes after the session's bundle
// has gone.
struct PixelbufferTexture {
  int64_t textureKey = -1;
  int display = 0;
  std::optional<bridge::SessionId> sessionId;
  bool destroying = false;
  bool destroyStarted = false;
  std::optional<int64_t> id;
  std::shared_ptr<PixelbufferTexturePlugin> renderer;

  static QCoro::Task<void> create(std::shared_ptr<PixelbufferTexture> self, int display, bridge::SessionId sid,
                                  QPointer<FFI> bundle);
  static QCoro::Task<void> destroy(std::shared_ptr<PixelbufferTexture> self, bool closeSession, QPointer<FFI> bundle);
};

struct GpuTexture {
  int64_t textureId = -1;
  std::optional<bridge::SessionId> sessionId;
  bool supported = false;
  bool destroying = false;
  bool destroyStarted = false;
  int display = 0;
  std::optional<int64_t> output;
  std::shared_ptr<GpuTexturePlugin> renderer;

  static QCoro::Task<void> create(std::shared_ptr<GpuTexture> self, int display, bridge::SessionId sid,
                                  QPointer<FFI> bundle);
  static QCoro::Task<void> destroy(std::shared_ptr<GpuTexture> self, bool closeSession, QPointer<FFI> bundle);
};

class TextureModel : public QObject {
  Q_OBJECT
 public:
  explicit TextureModel(QPointer<FFI> parent) : parent_(std::move(parent)) {}

  // Creates the textures the window needs for the display (-1: all) and removes the others.
  void updateCurrentDisplay(int display);
  void setTextureType(int display, bool isGpuTexture);
  TextureControl& ensureControl(int display);
  void setRgbaTextureId(int display, int id) { ensureControl(display).setRgbaTextureId(id); }
  void setGpuTextureId(int display, int id) { ensureControl(display).setGpuTextureId(id); }
  // Destroys every texture in turn; the maps stay as they are.
  QCoro::Task<void> onRemotePageDispose(bool closeSession);
  QCoro::Task<void> onViewCameraPageDispose(bool closeSession) { return onRemotePageDispose(closeSession); }

  const std::map<int, std::unique_ptr<TextureControl>>& controls() const { return controls_; }
  const std::map<int, std::shared_ptr<PixelbufferTexture>>& pixelbufferTextures() const { return pixelbuffer_; }
  const std::map<int, std::shared_ptr<GpuTexture>>& gpuTextures() const { return gpu_; }

 private:
  void createTexturesOf(int display);
  void removeTexturesOf(int display);

  QPointer<FFI> parent_;
  std::map<int, std::unique_ptr<TextureControl>> controls_;
  std::map<int, std::shared_ptr<PixelbufferTexture>> pixelbuffer_;
  std::map<int, std::shared_ptr<GpuTexture>> gpu_;
};

}  // namespace kestrine::ui::model
