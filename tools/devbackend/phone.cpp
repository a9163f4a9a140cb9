#include "phone.h"

#include <httplib.h>

#include <cstdio>
#include <iomanip>
#include <map>
#include <ostream>
#include <sstream>

#include "backend.h"
#include "data_paths.h"
#include "display_text.h"
#include "http_server.h"
#include "iso_time.h"
#include "request_origin.h"
#include "wire_format.h"

namespace korvane {
namespace {

constexpr const char* kDefaultDatabaseName = "devbackend.sqlite3";

// The port of "scheme://host[:port][/...]"; the scheme's default when none is written.
int url_port(const std::string& url) {
  const auto scheme_end = url.find("://");
  const std::size_t host_start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const auto host_end = url.find('/', host_start);
  const std::string authority = url.substr(host_start, host_end - host_start);
  const auto colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    try {
      return std::stoi(authority.substr(colon + 1));
    } catch (const std::exception&) {
      return 0;
    }
  }
  return url.rfind("https://", 0) == 0 ? 443 : 80;
}

std::string text_or(const nlohmann::json& value, const char* name, const std::string& fallback) {
  const auto found = value.find(name);
  if (found == value.end() || !found->is_string()) return fallback;
  return found->get<std::string>();
}

std::string seconds_text(double seconds) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", seconds);
  return buffer;
}

std::string describe_session(const nlohmann::json& session, bool running) {
  if (!session.is_object()) return "no session yet";
  std::string text = text_or(session, "profile", "?") + " session " + text_or(session, "id", "?") +
                     ", started " + text_or(session, "started_at", "?");
  if (running) return text + ", running until " + text_or(session, "ends_at", "?");
  const std::string ended = text_or(session, "ended_at", "");
  return text +
         (ended.empty() ? ", ran out at " + text_or(session, "ends_at", "?") : ", ended " + ended);
}

std::string format_segments(const nlohmann::json& reply) {
  std::ostringstream out;
  const auto& session = reply["session"];
  out << "Session " << text_or(session, "id", "?") << " (" << text_or(session, "profile", "?")
      << ")\n";
  const auto& segments = reply["segments"];
  if (!segments.is_array() || segments.empty()) {
    out << "No segments received yet.\n";
    return out.str();
  }
  out << std::left << std::setw(26) << "start" << std::setw(26) << "end" << std::setw(12) << "state"
      << "seconds\n";
  for (const auto& segment : segments) {
    out << std::setw(26) << text_or(segment, "start_at", "?") << std::setw(26)
        << text_or(segment, "end_at", "?") << std::setw(12)
        << shown_state(text_or(segment, "state", "?"))
        << seconds_text(segment.value("seconds", 0.0)) << "\n";
  }
  out << "Totals:";
  const auto& totals = reply["totals"];
  for (const auto state : kActivityStates) {
    const auto found = totals.find(std::string(state));
    if (found == totals.end() || !found->is_number()) continue;
    out << " " << shown_state(state) << " " << seconds_text(found->get<double>()) << " s";
  }
  out << "\n";
  return out.str();
}

std::string format_status(const nlohmann::json& reply) {
  std::ostringstream out;
  out << "Server time " << text_or(reply, "server_now", "?") << "\n";
  if (!reply["user"].is_object()) {
    out << "No user " << text_or(reply, "email", "?") << " yet (approve a code first).\n";
    return out.str();
  }
  const auto& user = reply["user"];
  out << "User " << text_or(user, "email", "?");
  if (user["username"].is_string()) out << " (@" << user["username"].get<std::string>() << ")";
  out << "\nSession: " << describe_session(reply["session"], reply.value("running", false)) << "\n";
  const auto& devices = reply["devices"];
  if (!devices.is_array() || devices.empty()) {
    out << "No linked computer.\n";
    return out.str();
  }
  for (const auto& device : devices) {
    const std::string linked = device["linked_at"].is_string()
                                   ? "linked " + device["linked_at"].get<std::string>()
                                   : "approved, not yet signed in";
    out << "Computer " << text_or(device, "id", "?") << ": " << text_or(device, "platform", "?")
        << " \"" << text_or(device, "name", "?") << "\", " << linked << "\n";
  }
  return out.str();
}

std::string format_codes(const nlohmann::json& reply) {
  std::ostringstream out;
  const auto& codes = reply["codes"];
  if (!codes.is_array() || codes.empty()) return "No pending codes.\n";
  for (const auto& code : codes) {
    out << shown_pairing_code(text_or(code, "code", "?")) << "  expires "
        << text_or(code, "expires_at", "?") << "  " << text_or(code, "platform", "?") << " \""
        << text_or(code, "name", "?") << "\"\n";
  }
  return out.str();
}

std::string format_counters(const nlohmann::json& reply) {
  std::ostringstream out;
  const auto& counts = reply["counts"];
  if (!counts.is_object() || counts.empty()) return "No requests counted.\n";
  for (const auto& [route, count] : counts.items()) {
    out << std::left << std::setw(24) << route << count.value("requests", 0) << " requests, "
        << count.value("body_bytes", 0) << " body bytes\n";
  }
  return out.str();
}

std::string format_faults(const nlohmann::json& reply) {
  std::ostringstream out;
  const auto& faults = reply["faults"];
  if (!faults.is_object() || faults.empty()) return "No faults set.\n";
  for (const auto& [route, fault] : faults.items()) {
    const auto remaining = fault.value("remaining", 0);
    out << route << ": answers " << fault.value("status", 0);
    const std::string code = text_or(fault, "code", "");
    if (!code.empty()) out << " " << code;
    out << (remaining < 0 ? " until cleared" : " for the next " + std::to_string(remaining))
        << "\n";
  }
  return out.str();
}

}  // namespace

PhoneTarget resolve_phone_target(const PhoneOptions& options, const std::string& data_folder) {
  PhoneTarget target;
  target.url = options.url.value_or("http://" + std::string(kLoopbackHost) + ":" +
                                    std::to_string(options.port.value_or(kDefaultPort)));
  while (target.url.size() > 1 && target.url.back() == '/') target.url.pop_back();
  if (options.admin_token_file) {
    target.admin_token_path = *options.admin_token_file;
  } else {
    const std::string db = options.db.value_or(data_folder + "/" + kDefaultDatabaseName);
    target.admin_token_path =
        admin_token_path(database_folder(db, data_folder), url_port(target.url));
  }
  return target;
}

nlohmann::json phone_request_body(const PhoneOptions& options) {
  nlohmann::json body = nlohmann::json::object();
  if (options.email) body["email"] = *options.email;
  if (options.command == "approve") {
    body["code"] = options.operands.at(0);
    if (options.username) body["username"] = *options.username;
  } else if (options.command == "start") {
    if (options.profile) body["profile"] = *options.profile;
    if (options.minutes) body["minutes"] = *options.minutes;
  } else if (options.command == "segments") {
    if (options.session) body["session"] = *options.session;
  } else if (options.command == "unlink") {
    if (options.device) body["device"] = *options.device;
  } else if (options.command == "fail") {
    if (options.clear) return {{"clear", true}};
    body = {{"route", options.operands.at(0)}};
    if (options.status) body["status"] = *options.status;
    if (options.count) body["count"] = *options.count;
    if (options.code) body["code"] = *options.code;
    if (options.message) body["message"] = *options.message;
  } else if (options.command == "counters") {
    if (options.reset) body["reset"] = true;
  }
  return body;
}

std::string format_phone_reply(const std::string& command, const nlohmann::json& reply) {
  if (command == "approve") {
    std::string text = "Approved " + text_or(reply, "code", "?") + " for " +
                       text_or(reply, "email", "?") + ": computer " +
                       text_or(reply, "device_id", "?") + " (" + text_or(reply, "platform", "?") +
                       " \"" + text_or(reply, "name", "?") + "\").\n";
    return text + "The companion signs in at its next poll.\n";
  }
  if (command == "start") {
    return "Started " + describe_session(reply["session"], true) + ".\n";
  }
  if (command == "end") return "Ended " + describe_session(reply["session"], false) + ".\n";
  if (command == "status") return format_status(reply);
  if (command == "segments") return format_segments(reply);
  if (command == "unlink") {
    const auto& removed = reply["removed"];
    if (!removed.is_array() || removed.empty()) return "No computer was linked.\n";
    std::string text;
    for (const auto& id : removed) text += "Forgot computer " + id.get<std::string>() + ".\n";
    return text;
  }
  if (command == "codes") return format_codes(reply);
  if (command == "counters") return format_counters(reply);
  if (command == "fail") return format_faults(reply);
  return reply.dump(2) + "\n";
}

int run_phone(const PhoneOptions& options, const std::string& data_folder, std::ostream& out,
              std::ostream& err) {
  const PhoneTarget target = resolve_phone_target(options, data_folder);
  // The admin token rules the backend: it is never sent off this machine.
  if (!is_loopback_url(target.url)) {
    err << "korvane-devbackend phone: refusing to send the admin token to " << target.url
        << "; --url must be http://127.0.0.1, http://localhost or http://[::1] with a port\n";
    return 2;
  }
  const auto token = read_private_file(target.admin_token_path);
  if (!token || token->empty()) {
    err << "korvane-devbackend phone: no admin token at " << target.admin_token_path
        << "; is the backend running for that port and database? (--port, --db or "
           "--admin-token-file choose it)\n";
    return 2;
  }
  httplib::Client client(target.url);
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  const httplib::Headers headers = {{std::string(kAdminTokenHeader), *token}};
  const std::string endpoint = options.command == "fail" ? "fault" : options.command;
  const auto result = client.Post("/admin/v1/" + endpoint, headers,
                                  phone_request_body(options).dump(), "application/json");
  if (!result) {
    err << "korvane-devbackend phone: no backend answers at " << target.url << " ("
        << httplib::to_string(result.error()) << ")\n";
    return 2;
  }
  auto reply = nlohmann::json::parse(result->body, nullptr, false);
  if (result->status != 200) {
    const std::string message =
        reply.is_object() ? text_or(reply, "message", result->body) : result->body;
    err << "korvane-devbackend phone " << options.command << ": " << message << " (HTTP "
        << result->status << ")\n";
    return 1;
  }
  if (reply.is_discarded()) {
    err << "korvane-devbackend phone: the answer is not JSON\n";
    return 1;
  }
  out << (options.json ? reply.dump(2) + "\n" : format_phone_reply(options.command, reply));
  return 0;
}

}  // namespace korvane
