#pragma once
// The hardware-codec configuration a checker child finds on this machine, and its text forms:
// the JSON the checker sends (read strictly, written compact or pretty) and the settings-file
// document that holds the pretty JSON. Nothing here interprets the values; they are carried
// unchanged.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvb_common/json/json_reader.h"

namespace pixmill::common::hwcodec {

inline constexpr std::string_view kLogTarget = "pixmill::common::hwcodec";

enum class CodecFormat : std::uint8_t { H264, H265, VP8, VP9, AV1 };
inline constexpr std::array<std::string_view, 5> kCodecFormatNames = {"H264", "H265", "VP8", "VP9",
                                                                      "AV1"};

enum class HwDeviceType : std::uint8_t {
  None,
  Vdpau,
  Cuda,
  Vaapi,
  Dxva2,
  Qsv,
  VideoToolbox,
  D3d11va,
  Drm,
  OpenCl,
  MediaCodec,
  Vulkan,
};
inline constexpr std::array<std::string_view, 12> kHwDeviceTypeNames = {
    "AV_HWDEVICE_TYPE_NONE",    "AV_HWDEVICE_TYPE_VDPAU",        "AV_HWDEVICE_TYPE_CUDA",
    "AV_HWDEVICE_TYPE_VAAPI",   "AV_HWDEVICE_TYPE_DXVA2",        "AV_HWDEVICE_TYPE_QSV",
    "AV_HWDEVICE_TYPE_VIDEOTOOLBOX", "AV_HWDEVICE_TYPE_D3D11VA", "AV_HWDEVICE_TYPE_DRM",
    "AV_HWDEVICE_TYPE_OPENCL",  "AV_HWDEVICE_TYPE_MEDIACODEC",   "AV_HWDEVICE_TYPE_VULKAN"};

// One hardware encoder or decoder.
struct CodecInfo {
  std::string name;
  std::optional<std::string> mc_name;  // kept in memory only: never written, never read
  CodecFormat format = CodecFormat::H264;
  std::int32_t priority = 0;
  HwDeviceType hwdevice = HwDeviceType::None;

  bool operator==(const CodecInfo&) const = default;
};

struct HwCodecConfig {
  std::uint64_t signature = 0;
  std::vector<CodecInfo> ram_encode;
  std::vector<CodecInfo> ram_decode;

  bool operator==(const HwCodecConfig&) const = default;
};

// The whole text as one configuration: an object (or array) of its members, then only white
// space. Any error rejects the whole text.
qvb_common::json::JsonResult<HwCodecConfig> read_hwcodec_config(std::string_view text);

// Compact JSON: no white space between tokens.
std::string hwcodec_config_to_json(const HwCodecConfig& config);
// Pretty JSON: one member or element per line, two spaces per level, "[]" for an empty list,
// no line end after the final brace.
std::string hwcodec_config_to_pretty_json(const HwCodecConfig& config);
// Every field of the record and its entries, mc_name included, for a debug line.
std::string describe_hwcodec_config(const HwCodecConfig& config);

// The settings-file document holding the JSON text as its one key `config`; nothing when the
// text is not UTF-8 and so cannot be a TOML string.
std::optional<std::string> hwcodec_file_document(std::string_view json);

}  // namespace pixmill::common::hwcodec
