#include "core/command_arguments.h"

#include "core/secret_store.h"

namespace korvane {
namespace {

std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump();
}

}  // namespace

std::optional<std::string> check_string(const nlohmann::json& value) {
  if (value.is_string()) return std::nullopt;
  return std::string("expected a string, got ") + value.type_name();
}

std::optional<std::string> check_secret_name(const nlohmann::json& value) {
  if (auto refused = check_string(value)) return refused;
  const auto& name = value.get_ref<const std::string&>();
  if (is_secret_name(name)) return std::nullopt;
  return "no secret of this app is called " + quoted(name);
}

std::optional<std::string> check_secret_value(const nlohmann::json& value) {
  if (auto refused = check_string(value)) return refused;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() > kMaxSecretBytes)
    return "longer than " + std::to_string(kMaxSecretBytes) + " bytes";
  // The Secret Service takes a secret as C text, which would end it there.
  if (text.find('\0') != std::string::npos) return "contains a NUL character";
  return std::nullopt;
}

std::optional<std::string> check_kept_items(const nlohmann::json& value) {
  if (!value.is_object()) return std::string("expected an object, got ") + value.type_name();
  for (const auto& [key, item] : value.items()) {
    if (!item.is_string()) return "the item " + quoted(key) + " is not a string";
    if (is_secret_name(key)) return "the secret " + quoted(key) + " is not written back";
  }
  return std::nullopt;
}

std::string argument_error(std::string_view key, std::string_view command,
                           std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

}  // namespace korvane
