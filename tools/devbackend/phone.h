// The phone simulator: each subcommand is one admin request to a running backend, printed for
// a person (or as JSON with --json). Reaches the server over HTTP with the admin token the
// server wrote beside its database; the token is never printed.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "command_line.h"

namespace korvane {

struct PhoneTarget {
  std::string url;  // e.g. http://127.0.0.1:54321
  std::string admin_token_path;
};

// Where the server is and where its token lies, from the options and the default data folder.
PhoneTarget resolve_phone_target(const PhoneOptions& options, const std::string& data_folder);

// The admin request body of a subcommand.
nlohmann::json phone_request_body(const PhoneOptions& options);

// What a person reads for the server's answer to a subcommand.
std::string format_phone_reply(const std::string& command, const nlohmann::json& reply);

// Runs the subcommand; returns the process exit code (0 done, 1 refused, 2 no server).
int run_phone(const PhoneOptions& options, const std::string& data_folder, std::ostream& out,
              std::ostream& err);

}  // namespace korvane
