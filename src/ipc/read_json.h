#pragma once
// Readers of the message catalogue. A frame's text becomes one `Data` value whichever of "t" and
// "c" comes first: with the tag first the content is read straight from the text; with the
// content first it is captured as a BufferedValue and decoded once the tag is known. Both paths
// accept the array form [tag, content], other members anywhere, and the one-member tag object.
// The first failure ends the reading and nothing partial is returned. Nothing here logs.
#include <cstddef>
#include <string_view>

#include "ipc/data.h"
#include "ipc/read_config.h"
#include "qvb_common/json/buffered_value.h"
#include "qvb_common/json/json_reader.h"

namespace libkestrine::ipc {

// The one entry point of the IPC channel: the whole text of one frame.
JsonResult<Data> read_data_message(std::string_view text);

// The content of a kind read from the text (reader standing before it).
JsonResult<Data> read_json_data_content(size_t kind, JsonTextReader& r);
// The content of a kind decoded from a captured value; errors carry no position.
JsonResult<Data> read_buffered_data(size_t kind, BufferedValue content);

// Nested values, from text and from a buffered value.
JsonResult<FS> read_json_fs(JsonTextReader& r);
JsonResult<FS> read_buffered_fs(BufferedValue v);
JsonResult<Key> read_json_key(JsonTextReader& r);
JsonResult<Key> read_buffered_key(BufferedValue v);
JsonResult<MouseButton> read_json_mouse_button(JsonTextReader& r);
JsonResult<DataKeyboard> read_json_data_keyboard(JsonTextReader& r);
JsonResult<DataMouse> read_json_data_mouse(JsonTextReader& r);
JsonResult<DataControl> read_json_data_control(JsonTextReader& r);
JsonResult<DataPortableService> read_json_data_portable_service(JsonTextReader& r);
JsonResult<TrustedDeviceCommand> read_json_trusted_device_command(JsonTextReader& r);
JsonResult<Outcome<TrustedDeviceReply>> read_json_trusted_device_response(JsonTextReader& r);

}  // namespace libkestrine::ipc
