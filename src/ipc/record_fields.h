#pragma once
// Every record of the catalogue described once: its members' names in written order and where
// each lives. The writer and both readers (text and buffered) walk these lists; how a member's
// value is written or read follows from its type. Internal to the ipc module.
#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>

#include "ipc/config_records.h"
#include "ipc/data.h"

namespace libkestrine::ipc::detail {

template <class R, class T>
struct Field {
  using Type = T;
  std::string_view name;
  T R::*member;
  // The writer leaves the member out while it is an empty text or an absent value.
  bool omit_when_empty = false;
};

// The records' own descriptions; `fields` is a tuple of Field in written order. A record may also
// give `tag`, a leading "t" member the writer puts first and the readers skip as unknown, or
// `array_form`: written as the array of its values, and read only so.
template <class R>
struct RecordFields;

template <class R>
concept DescribedRecord = requires { RecordFields<R>::fields; };

template <class R>
inline constexpr size_t kFieldCount = std::tuple_size_v<std::decay_t<decltype(RecordFields<R>::fields)>>;

template <class R>
inline constexpr auto kFieldNames = std::apply(
    [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; },
    RecordFields<R>::fields);

// f(field) for each member in written order.
template <class R, class F>
void for_each_field(F&& f) {
  std::apply([&](const auto&... field) { (f(field), ...); }, RecordFields<R>::fields);
}

// f(field) for the member at index i; the default result when i is out of range.
template <class R, class Result, class F>
Result with_field(size_t i, F&& f) {
  Result out{};
  size_t k = 0;
  std::apply([&](const auto&... field) { ((k++ == i ? (void)(out = f(field)) : void()), ...); },
             RecordFields<R>::fields);
  return out;
}

#define QVB_MEMBER(m) Field<R, decltype(R::m)>{#m, &R::m}
#define QVB_MEMBER_OMIT_EMPTY(m) Field<R, decltype(R::m)>{#m, &R::m, true}
#define QVB_RECORD(Type, ...)                                    \
  template <>                                                    \
  struct RecordFields<Type> {                                    \
    using R = Type;                                              \
    static constexpr auto fields = std::tuple{__VA_ARGS__};      \
  };

QVB_RECORD(Login, QVB_MEMBER(id), QVB_MEMBER(is_file_transfer), QVB_MEMBER(is_view_camera),
           QVB_MEMBER(is_terminal), QVB_MEMBER(peer_id), QVB_MEMBER(name), QVB_MEMBER(avatar),
           QVB_MEMBER(authorized), QVB_MEMBER(port_forward), QVB_MEMBER(keyboard),
           QVB_MEMBER(clipboard), QVB_MEMBER(audio), QVB_MEMBER(file),
           QVB_MEMBER(file_transfer_enabled), QVB_MEMBER(restart), QVB_MEMBER(recording),
           QVB_MEMBER(block_input), QVB_MEMBER(privacy_mode), QVB_MEMBER(from_switch))
QVB_RECORD(ChatMessage, QVB_MEMBER(text))
QVB_RECORD(SwitchPermission, QVB_MEMBER(name), QVB_MEMBER(enabled))
QVB_RECORD(ReadJobInitResult, QVB_MEMBER(id), QVB_MEMBER(file_num), QVB_MEMBER(include_hidden),
           QVB_MEMBER(conn_id), QVB_MEMBER(result))
// The block travels outside the JSON: `block` is no member, and "data" is an unknown one.
QVB_RECORD(FileBlockFromCM, QVB_MEMBER(id), QVB_MEMBER(file_num), QVB_MEMBER(compressed),
           QVB_MEMBER(conn_id))
QVB_RECORD(FileReadDone, QVB_MEMBER(id), QVB_MEMBER(file_num), QVB_MEMBER(conn_id))
QVB_RECORD(FileReadError, QVB_MEMBER(id), QVB_MEMBER(file_num), QVB_MEMBER(err), QVB_MEMBER(conn_id))
QVB_RECORD(FileDigestFromCM, QVB_MEMBER(id), QVB_MEMBER(file_num), QVB_MEMBER(last_modified),
           QVB_MEMBER(file_size), QVB_MEMBER(is_resume), QVB_MEMBER(conn_id))
QVB_RECORD(AllFilesResult, QVB_MEMBER(id), QVB_MEMBER(conn_id), QVB_MEMBER(path), QVB_MEMBER(result))
QVB_RECORD(Resolution, QVB_MEMBER(minx), QVB_MEMBER(maxx), QVB_MEMBER(miny), QVB_MEMBER(maxy))
template <>
struct RecordFields<FileEntry> {
  using R = FileEntry;
  static constexpr bool array_form = true;
  static constexpr auto fields = std::tuple{QVB_MEMBER(name), QVB_MEMBER(size)};
};

template <>
struct RecordFields<Cursor> {
  using R = Cursor;
  static constexpr std::string_view tag = "Cursor";
  static constexpr auto fields = std::tuple{QVB_MEMBER(x), QVB_MEMBER(y), QVB_MEMBER(argb),
                                            QVB_MEMBER(btns), QVB_MEMBER(text)};
};

QVB_RECORD(fs::ReadEmptyDirs, QVB_MEMBER(dir), QVB_MEMBER(include_hidden))
QVB_RECORD(fs::ReadDir, QVB_MEMBER(dir), QVB_MEMBER(include_hidden))
QVB_RECORD(fs::RemoveDir, QVB_MEMBER(path), QVB_MEMBER(id), QVB_MEMBER(recursive))
QVB_RECORD(fs::RemoveFile, QVB_MEMBER(path), QVB_MEMBER(id), QVB_MEMBER(file_num))
QVB_RECORD(fs::CreateDir, QVB_MEMBER(path), QVB_MEMBER(id))
QVB_RECORD(fs::NewWrite, QVB_MEMBER(path), QVB_MEMBER(id), QVB_MEMBER(file_num), QVB_MEMBER(files),
           QVB_MEMBER(overwrite_detection), QVB_MEMBER(total_size), QVB_MEMBER(conn_id))
QVB_RECORD(fs::CancelWrite, QVB_MEMBER(id))
QVB_RECORD(fs::WriteBlock, QVB_MEMBER(id), QVB_MEMBER(file_num), QVB_MEMBER(data), QVB_MEMBER(compressed))
QVB_RECORD(fs::WriteDone, QVB_MEMBER(id), QVB_MEMBER(file_num))
QVB_RECORD(fs::WriteError, QVB_MEMBER(id), QVB_MEMBER(file_num), QVB_MEMBER(err))
QVB_RECORD(fs::WriteOffset, QVB_MEMBER(id), QVB_MEMBER(file_num), QVB_MEMBER(offset_blk))
QVB_RECORD(fs::CheckDigest, QVB_MEMBER(id), QVB_MEMBER(file_num), QVB_MEMBER(file_size),
           QVB_MEMBER(last_modified), QVB_MEMBER(is_upload), QVB_MEMBER(is_resume))
QVB_RECORD(fs::Rename, QVB_MEMBER(id), QVB_MEMBER(path), QVB_MEMBER(new_name))
QVB_RECORD(fs::ReadFile, QVB_MEMBER(path), QVB_MEMBER(id), QVB_MEMBER(file_num),
           QVB_MEMBER(include_hidden), QVB_MEMBER(conn_id), QVB_MEMBER(overwrite_detection))
QVB_RECORD(fs::CancelRead, QVB_MEMBER(id), QVB_MEMBER(conn_id))
QVB_RECORD(fs::SendConfirmForRead, QVB_MEMBER(id), QVB_MEMBER(file_num), QVB_MEMBER(skip),
           QVB_MEMBER(offset_blk), QVB_MEMBER(conn_id))
QVB_RECORD(fs::ReadAllFiles, QVB_MEMBER(path), QVB_MEMBER(id), QVB_MEMBER(include_hidden),
           QVB_MEMBER(conn_id))

// The configuration records. Their readers take an object with any members or an array of the
// first values in this order; `trusted_devices_v2` and `socks` are read strictly, the others fall
// back to their defaults.
QVB_RECORD(Config, QVB_MEMBER_OMIT_EMPTY(id), QVB_MEMBER(enc_id), QVB_MEMBER(password),
           QVB_MEMBER(salt), QVB_MEMBER(key_pair), QVB_MEMBER(key_confirmed),
           QVB_MEMBER(keys_confirmed))
QVB_RECORD(Config2, QVB_MEMBER(rendezvous_server), QVB_MEMBER(nat_type), QVB_MEMBER(serial),
           QVB_MEMBER(unlock_pin), QVB_MEMBER_OMIT_EMPTY(trusted_devices),
           QVB_MEMBER_OMIT_EMPTY(trusted_devices_v2), QVB_MEMBER(socks), QVB_MEMBER(options))
QVB_RECORD(Socks5Server, QVB_MEMBER(proxy), QVB_MEMBER(username), QVB_MEMBER(password))

#undef QVB_RECORD
#undef QVB_MEMBER_OMIT_EMPTY
#undef QVB_MEMBER

}  // namespace libkestrine::ipc::detail
