#pragma once
// The machinery the three settings files share: where they live, how a file is read into a
// record, and how a record is written back atomically (temporary file, mode 0600, rename).
//
// A record type R is a plain struct that provides:
//   static std::optional<R> from_toml(const toml::table&);   // nullopt: a strict field failed
//   toml::table to_toml() const;                              // every field that is written
//   static std::span<const std::string_view> field_order();   // file order of its fields
// Unknown keys are ignored by from_toml; the writer emits plain keys first, then tables, each
// group in field_order.
#include <sys/types.h>

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <toml++/toml.h>

#include "qvb_common/result.h"

namespace qvb_common::config {

inline constexpr std::string_view kLogTarget = "qvb_common::config";

enum class SettingsFileErrorKind {
  BadData,
  CreateDirectory,
  OpenForRead,
  BadDirectory,
  Serialize,
  Write,
  Read,
  OpenForWrite,
  SetPermissions,
};

struct SettingsFileError {
  SettingsFileErrorKind kind;
  std::error_code system_error;  // the system error where the kind has one
  std::string path;              // BadDirectory only

  // The fixed text of the kind ("Bad TOML data", ...).
  std::string text() const;
  // An OpenForRead whose system error says the file does not exist.
  bool is_not_found() const;
};

template <class R>
concept SettingsRecord = requires(const toml::table& t, const R& r) {
  { R::from_toml(t) } -> std::same_as<std::optional<R>>;
  { r.to_toml() } -> std::same_as<toml::table>;
  { R::field_order() } -> std::convertible_to<std::span<const std::string_view>>;
};

// Process-wide names, each behind its own reader-writer lock.
std::string app_name();
std::string org_name();
// The name becomes part of folder and file names, so one that could lead out of the settings
// folder ("", ".", "..", a "/", NUL or another control character) is refused with an error
// line and the current name is kept. Returns whether the name was taken.
bool set_app_name(std::string name);

// Home folder: HOME when set and not empty, else the user database; empty when neither has one.
std::filesystem::path home_dir();

std::filesystem::path config_dir(const std::filesystem::path& join = {});
std::filesystem::path config_file_path(std::string_view suffix);

// The writer of a temporary file, as its name tells it.
struct TemporaryWriter {
  pid_t pid = 0;
  // When the name was made (nanoseconds since the epoch), for names that carry it.
  std::optional<std::int64_t> named_at;
};
using TemporaryWriterOf = std::function<std::optional<TemporaryWriter>(std::string_view file_name)>;
// Removes the files of `folder` that `writer_of` recognises as temporaries whose writer is gone:
// a process that no longer exists, or this process's own from before it first looked (only names
// that carry their time can tell that; without it this process's own are left alone, as they may
// be in flight). Returns the removed paths.
std::vector<std::filesystem::path> remove_dead_writers_temporaries(const std::filesystem::path& folder,
                                                                   const TemporaryWriterOf& writer_of);

namespace detail {
// Untyped halves of the read and store procedures.
Result<toml::table, SettingsFileError> read_settings_table(const std::filesystem::path& path);
Result<toml::table, SettingsFileError> parse_settings_table(std::string_view text);
Result<std::string, SettingsFileError> serialize_settings_table(
    const toml::table& table, std::span<const std::string_view> field_order);
// The whole store procedure in its order: parent check, directories, serialise, temporary
// file, mode 0600, write, rename.
Result<void, SettingsFileError> store_settings_table(const std::filesystem::path& path,
                                                     const toml::table& table,
                                                     std::span<const std::string_view> field_order);
// The same procedure for a file whose text the caller lays out itself; serialize runs where the
// procedure serialises.
using SettingsSerializer = std::function<Result<std::string, SettingsFileError>()>;
Result<void, SettingsFileError> store_settings_text(const std::filesystem::path& path,
                                                    const SettingsSerializer& serialize);
// Removes the target's temporary files that a store killed before its rename left behind: those
// of a process that is gone, and this process's own from before it first looked.
void remove_stale_temporaries(const std::filesystem::path& target);
void log_load_failure(const std::filesystem::path& path, const SettingsFileError& error);
void log_store_failure(std::string_view suffix, const SettingsFileError& error);
}  // namespace detail

template <SettingsRecord R>
Result<R, SettingsFileError> parse_settings_text(std::string_view text) {
  auto table = detail::parse_settings_table(text);
  if (!table) return fail(table.error());
  auto record = R::from_toml(*table);
  if (!record) return fail(SettingsFileError{SettingsFileErrorKind::BadData, {}, {}});
  return std::move(*record);
}

template <SettingsRecord R>
Result<R, SettingsFileError> read_settings_file(const std::filesystem::path& path) {
  auto table = detail::read_settings_table(path);
  if (!table) return fail(table.error());
  auto record = R::from_toml(*table);
  if (!record) return fail(SettingsFileError{SettingsFileErrorKind::BadData, {}, {}});
  return std::move(*record);
}

// Never fails: a missing file gives the defaults silently, any other error logs one line. Run as a
// store starts, so it also clears what an interrupted store of an earlier run left.
template <SettingsRecord R>
R load_settings_file(const std::filesystem::path& path) {
  detail::remove_stale_temporaries(path);
  auto record = read_settings_file<R>(path);
  if (record) return std::move(*record);
  if (!record.error().is_not_found()) detail::log_load_failure(path, record.error());
  return R{};
}

// Writes the record atomically; a failure is logged here and not reported to the caller.
template <SettingsRecord R>
void store_settings_file(const std::filesystem::path& path, const R& record,
                         std::string_view suffix) {
  if (auto stored = detail::store_settings_table(path, record.to_toml(), R::field_order()); !stored)
    detail::log_store_failure(suffix, stored.error());
}

}  // namespace qvb_common::config
