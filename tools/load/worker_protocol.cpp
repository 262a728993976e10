#include "worker_protocol.h"

#include <sstream>
#include <variant>
#include <vector>

#include "options.h"
#include "record_fields.h"

namespace load {

namespace {

// Job's fields under their keys: the one list the job is written and read by.
struct JobField {
  const char *key;
  std::variant<std::string Job::*, long long Job::*> member;
};
const std::vector<JobField> &JobFields() {
  static const std::vector<JobField> fields = {
      {"libraries", &Job::libraries}, {"address", &Job::address},     {"port", &Job::port},
      {"timeout", &Job::timeoutMs},   {"method", &Job::method},       {"policy", &Job::policy},
      {"relogin", &Job::relogin},     {"account", &Job::account},     {"password", &Job::password},
      {"code", &Job::code},           {"outbox", &Job::outbox},       {"count", &Job::count},
      {"start", &Job::startNs},       {"deadline", &Job::deadlineNs}, {"allow-remote", &Job::allowRemote},
      {"parent", &Job::parent},       {"folder", &Job::folder},       {"remove-folder", &Job::removeFolder},
  };
  return fields;
}

std::string OneLine(const std::string &text) {
  std::string out = text.substr(0, kReasonBytes);
  for (char &c : out) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return out;
}

}  // namespace

std::string FormatJob(const Job &job) {
  std::string text;
  for (const JobField &f : JobFields()) {
    text += std::string(f.key) + "=";
    if (auto s = std::get_if<std::string Job::*>(&f.member)) text += job.**s;  // paths and names: no line breaks
    if (auto n = std::get_if<long long Job::*>(&f.member)) text += std::to_string(job.**n);
    text += "\n";
  }
  return text;
}

bool ParseJob(const std::string &text, Job *job) {
  for (const std::string &line : tool::SplitRecord(text, '\n')) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    bool known = false;
    for (const JobField &f : JobFields()) {
      if (key != f.key) continue;
      known = true;
      if (auto s = std::get_if<std::string Job::*>(&f.member)) job->**s = value;
      long long number = 0;
      if (auto n = std::get_if<long long Job::*>(&f.member)) {
        if (!tool::ReadNumber(value, -(1LL << 62), 1LL << 62, &number)) return false;
        job->**n = number;
      }
    }
    if (!known) return false;
  }
  return true;
}

std::string FormatLine(const WorkerLine &l) {
  std::ostringstream out;
  switch (l.kind) {
    case WorkerLine::Kind::kSample:
      out << "S " << l.phase << " " << l.result << " " << l.startUs << " " << l.latencyUs << " "
          << OneLine(l.text);
      break;
    case WorkerLine::Kind::kCpu:
      out << "C " << l.userUs << " " << l.systemUs << " " << l.logins << " " << l.rssEarlyKb << " " << l.rssEndKb;
      break;
    case WorkerLine::Kind::kSetupError: out << "X " << OneLine(l.text); break;
    case WorkerLine::Kind::kEnd: out << "E"; break;
  }
  out << "\n";
  return out.str();
}

bool ParseLine(const std::string &text, WorkerLine *l) {
  if (text == "E") {
    l->kind = WorkerLine::Kind::kEnd;
    return true;
  }
  if (text.size() < 2 || text[1] != ' ') return false;
  std::istringstream in(text.substr(2));
  switch (text[0]) {
    case 'S': {
      l->kind = WorkerLine::Kind::kSample;
      if (!(in >> l->phase >> l->result >> l->startUs >> l->latencyUs)) return false;
      std::string rest;
      std::getline(in, rest);
      l->text = !rest.empty() && rest[0] == ' ' ? rest.substr(1) : rest;
      return true;
    }
    case 'C':
      l->kind = WorkerLine::Kind::kCpu;
      return static_cast<bool>(in >> l->userUs >> l->systemUs >> l->logins >> l->rssEarlyKb >> l->rssEndKb);
    case 'X':
      l->kind = WorkerLine::Kind::kSetupError;
      l->text = text.substr(2);
      return true;
    default: return false;
  }
}

}  // namespace load
