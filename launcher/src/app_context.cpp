#include "app_context.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <charconv>
#include <stdexcept>

#include "build_info.h"

namespace launcher {

namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated non-empty identifiers; numeric ones of a pre-release carry no leading zero.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  if (text.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) return false;
    bool numeric = true;
    for (char c : part) {
      if (!is_identifier_char(c)) return false;
      numeric = numeric && c >= '0' && c <= '9';
    }
    if (numeric_without_leading_zero && numeric && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool read_number(std::string_view text, std::uint64_t& value) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// The image loader draws whatever part of a cut-off PNG it got; only a file whose chunks run up to and
// end with IEND is whole.
bool png_is_complete(std::string_view png) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  if (png.substr(0, kSignature.size()) != kSignature) return false;
  std::size_t at = kSignature.size();
  while (png.size() - at >= 12) {
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(png[at + i]);
    const std::string_view type = png.substr(at + 4, 4);
    if (length > png.size() - at - 12) return false;
    at += 12 + length;
    if (type == "IEND") return at == png.size();
  }
  return false;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto first = text.find('.');
  const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  if (!read_number(text.substr(0, first), version.major) ||
      !read_number(text.substr(first + 1, second - first - 1), version.minor) ||
      !read_number(text.substr(second + 1), version.patch)) {
    return std::nullopt;
  }
  return version;
}

std::optional<IconImage> decode_png(std::string_view png) {
  if (!png_is_complete(png)) return std::nullopt;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return std::nullopt;
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<IconImage> image;
  if (pixbuf != nullptr && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
      gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB) {
    // A picture without alpha is opaque: add the channel so every image comes out as RGBA.
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    if (rgba != nullptr) {
      IconImage decoded;
      decoded.width = gdk_pixbuf_get_width(rgba);
      decoded.height = gdk_pixbuf_get_height(rgba);
      const int stride = gdk_pixbuf_get_rowstride(rgba);
      const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
      const std::size_t row = static_cast<std::size_t>(decoded.width) * 4;
      decoded.rgba.reserve(row * static_cast<std::size_t>(decoded.height));
      for (int y = 0; y < decoded.height; ++y) {
        const guchar* line = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        decoded.rgba.insert(decoded.rgba.end(), line, line + row);
      }
      image = std::move(decoded);
      g_object_unref(rgba);
    }
  }
  g_object_unref(loader);
  return image;
}

AppContext build_app_context() {
  AppContext context;
  context.product_name = kDisplayName;
  context.version = kVersion;
  context.identifier = kIdentifier;
  context.package_name = kPackageName;

  const auto version = parse_semantic_version(kVersion);
  if (!version) throw std::runtime_error(std::string("the launcher version is no semantic version: ") + kVersion);
  context.package = PackageInfo{kDisplayName, *version, {}, "", kPackageName};

  context.window.title = kDisplayName;
  context.window.width = 940;
  context.window.height = 660;
  context.window.min_width = 760;
  context.window.min_height = 520;

  context.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/icon.ico", "icons/icon.icns"};
  context.bundle.minimum_macos = "10.13";
  auto icon = decode_png(default_icon_png());
  if (!icon || icon->width != 32 || icon->height != 32) throw std::runtime_error("the built-in icon is not a 32x32 PNG");
  context.default_icon = std::move(*icon);

  context.scheme = "tolvane";
  context.host = "app";
  return context;
}

}  // namespace launcher
