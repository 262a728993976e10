// nvx-load: puts load on a login server with the real engine. N worker processes (the engine is one per
// process), each in a folder of its own (its NVXdll with the configuration and, for certificate logins,
// its own plug-in folder), log in with their own accounts for a count or a duration; the parent shows a
// live progress line and prints a table of logins/s and latency percentiles per method and phase, and the
// errors by result and reason. See README.md.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host_library.h"
#include "load_report.h"
#include "tools/nvx/host_platform.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMaxWorkers = 256;
constexpr long long kMaxCount = 10000000;
constexpr int kMaxSeconds = 3600;
constexpr int kAnswerSize = 1024;

// Exit statuses.
constexpr int kExitAllAccepted = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSetup = 3;

const char kUsage[] =
    "usage: nvx-load --server ADDRESS:PORT --accounts FILE --method code|sms|cert\n"
    "                [--workers N (4)] [--count N | --duration SECONDS] [--policy ID]\n"
    "                [--relogin N (0)] [--outbox FILE] [--cert-folder DIR] [--cert-password-file FILE]\n"
    "                [--plugin FILE] [--config FILE] [--libraries DIR] [--timeout MS (5000)]\n"
    "                [--max-seconds S (600)] [--json] [--svg FILE] [--work DIR] [--allow-remote] [--quiet]\n"
    "\n"
    "  --server        the login server (nvx-sim); only 127.0.0.0/8 and localhost unless --allow-remote\n"
    "  --accounts      nvx-sim's accounts file: worker i logs in as the i-th account fit for the method\n"
    "                  (code: with a typed code; sms: with a phone; cert: with a mode column)\n"
    "  --method        code (login method 1), sms (pre-login, the code from --outbox, then login),\n"
    "                  cert (login method 2 through the reference plug-in)\n"
    "  --count N       logins in all, shared among the workers (default 100 when no --duration)\n"
    "  --duration S    log in for S seconds (1 to 3600)\n"
    "  --policy ID     the supplier policy (defaults: code 1, sms 2, cert 3, as in the built-in configuration)\n"
    "  --relogin N     N re-logins after each login\n"
    "  --outbox FILE   nvx-sim's --outbox, where the SMS codes are read (sms)\n"
    "  --cert-folder   the client's certificate files as nvx-pki --client made them (cert); each worker\n"
    "                  gets a copy in its own NVXdll/refca\n"
    "  --cert-password-file FILE   the certificate password, first line of FILE (cert)\n"
    "  --plugin FILE   the plug-in module (default: NVX_refca.so of the build's peers/bin)\n"
    "  --config FILE   Norvessa.ini for the workers (default: code 1, SMS 2 and certificate 3 policies)\n"
    "  --libraries DIR the engine, transport and crypto library (default: nvx-load's own folder)\n"
    "  --max-seconds S a hard bound on the whole run: workers still running then are stopped\n"
    "  --json          the figures as JSON on standard output instead of the table\n"
    "  --svg FILE      latency over time and the latency histogram\n"
    "  --work DIR      where the workers' folders are made (default: a new folder under /tmp, removed after)\n"
    "\n"
    "Exit status: 0 every call accepted, 1 some call was not, 2 bad arguments, 3 the run could not be set up.\n";

const char kDefaultConfig[] =
    "; nvx-load's configuration: a typed-code, an SMS and a certificate policy.\r\n"
    "[SafePolicy]\r\n1=code\r\n2=certificate\r\n3=SMS\r\n"
    "[SafeSupplier]\r\n1=nvxsim,nvxsim,1\r\n2=refca,refca,1\r\n"
    "[SupplierPolicy]\r\n1=1,1\r\n2=1,3\r\n3=2,2\r\n";

long long MonotonicNs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

int Fail(int status, const std::string &why) {
  std::fprintf(stderr, "nvx-load: %s\n", why.c_str());
  return status;
}

std::vector<std::string> Split(const std::string &text, char delimiter) {
  std::vector<std::string> parts;
  size_t begin = 0;
  for (;;) {
    const size_t at = text.find(delimiter, begin);
    parts.push_back(text.substr(begin, at == std::string::npos ? std::string::npos : at - begin));
    if (at == std::string::npos) return parts;
    begin = at + 1;
  }
}

bool ReadWhole(const std::string &path, std::string *text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

bool ParseLong(const std::string &text, long long low, long long high, long long *out) {
  if (text.empty()) return false;
  char *end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// The worker: one engine, one account, its share of the logins.

struct Job {
  std::string libraries, address, method, account, password, code, outbox;
  int port = 0, timeoutMs = 5000, policy = 0, relogin = 0;
  long long count = 0;       // 0: until the deadline
  long long startNs = 0;     // the run's start (CLOCK_MONOTONIC, shared by every process)
  long long deadlineNs = 0;  // no login starts after it
};

int NVX_CALL DropLogLine(const char *) { return 0; }

// Logins after which a worker notes its resident size, to compare with the size at its end.
constexpr long long kRssEarlyLogins = 1000;
// How often a worker passes its samples to the parent: often enough for the live progress line.
constexpr long long kReportNs = 100000000LL;

long long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

class Worker {
 public:
  explicit Worker(const Job &job) : job_(job) {}

  int Run() {
    std::string error;
    if (!host::LoadHostLibraries(job_.libraries, &engine_, &transport_, &error)) {
      std::printf("X %s\n", Clean(error).c_str());
      return kExitSetup;
    }
    engine_.InitInstance(DropLogLine);
    endpoint_ = transport_.OpenEndpoint(job_.address.c_str(), job_.port, job_.timeoutMs, kAnswerSize);
    if (endpoint_ == 0) {
      std::printf("X cannot open an endpoint to %s:%d\n", job_.address.c_str(), job_.port);
      return kExitSetup;
    }
    // The samples go to the parent in blocks (a write per kReportNs at most), not a write per call.
    static char reportBuffer[1 << 16];
    std::setvbuf(stdout, reportBuffer, _IOFBF, sizeof reportBuffer);
    while (MonotonicNs() < job_.startNs) usleep(500);  // every worker starts at the run's start
    long long rssEarly = 0;
    long long userFrom = 0, systemFrom = 0, counted = 0;
    lastReportNs_ = MonotonicNs();
    for (long long done = 0; (job_.count == 0 || done < job_.count) && MonotonicNs() < job_.deadlineNs; ++done) {
      LogInOnce();
      if (done == 0) ProcessCpu(&userFrom, &systemFrom);  // the CPU of the logins after the first
      else ++counted;
      if (done + 1 == kRssEarlyLogins) rssEarly = ResidentKb();
      if (MonotonicNs() - lastReportNs_ >= kReportNs) {
        std::fflush(stdout);
        lastReportNs_ = MonotonicNs();
      }
    }
    long long user = 0, system = 0;
    ProcessCpu(&user, &system);
    engine_.ExitInstance();
    transport_.CloseEndpoint(endpoint_);
    // The CPU time (user, system) of the logins after the first, their number, and the resident size
    // after the first logins and at the end. The first login is left out with what comes before it:
    // the process start, loading the libraries and, for certificates, opening the plug-in's session
    // (the key's password derivation) are once per worker, not once per login.
    std::printf("C %lld %lld %lld %lld %lld\n", user - userFrom, system - systemFrom, counted, rssEarly, ResidentKb());
    std::printf("E\n");
    std::fflush(stdout);
    return 0;
  }

 private:
  static void ProcessCpu(long long *userUs, long long *systemUs) {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    *userUs = static_cast<long long>(usage.ru_utime.tv_sec) * 1000000 + usage.ru_utime.tv_usec;
    *systemUs = static_cast<long long>(usage.ru_stime.tv_sec) * 1000000 + usage.ru_stime.tv_usec;
  }

  std::string Request() {
    return "NVX|" + job_.account + "|nvx-load|5001|" + std::to_string(++serial_) + "|||" + job_.password + "|";
  }

  // Replaces what would break the one-line record the parent reads.
  static std::string Clean(const std::string &text) {
    std::string out = text.substr(0, 120);
    for (char &c : out) {
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    return out;
  }

  // The reason of a call that was not accepted: a refusing answer's reason text (field 5), or the
  // engine's or transport's message.
  std::string Reason() const {
    const std::string text(response_);
    const std::vector<std::string> fields = Split(text, '|');
    if (fields.size() > 5 && fields[0] == "NVX" && fields[3] != "Y") return Clean(fields[5]);
    return Clean(host::GbkToUtf8(text));
  }

  void Report(const char *phase, int result, long long startNs, long long endNs) {
    std::printf("S %s %d %lld %lld %s\n", phase, result, (startNs - job_.startNs) / 1000, (endNs - startNs) / 1000,
                result == 1 ? "" : Reason().c_str());
  }

  void LogInOnce() {
    std::string code = job_.code;
    if (job_.method == "sms") {
      const std::string request = Request();
      std::memset(response_, 0, sizeof response_);
      const long long t0 = MonotonicNs();
      const int result = engine_.PreLogin(endpoint_, 0, 0, 0, request.c_str(), "", job_.policy, response_,
                                          kAnswerSize, 0, 0);
      Report("prelogin", result, t0, MonotonicNs());
      if (result != 1 || !ReadSmsCode(&code)) return;
    }
    const std::string request = Request();
    const intptr_t cid = transport_.OpenConnection(endpoint_);
    std::memset(response_, 0, sizeof response_);
    const long long t0 = MonotonicNs();
    const int result = engine_.Login(cid, endpoint_, 0, 0, 0, request.c_str(), code.c_str(), job_.policy, response_,
                                     kAnswerSize, 0, 0);
    Report("login", result, t0, MonotonicNs());
    for (int i = 0; result == 1 && i < job_.relogin; ++i) {
      const std::string again = Request();
      std::memset(response_, 0, sizeof response_);
      const long long r0 = MonotonicNs();
      const int re = engine_.ReLogin(endpoint_, again.c_str(), response_, kAnswerSize, 0, 0);
      Report("relogin", re, r0, MonotonicNs());
      if (re != 1) break;
    }
    if (transport_.IsOpen(cid)) transport_.Close(cid);
  }

  // The newest code the outbox holds for the account ("account phone code" lines), after what was read
  // before; waits up to the timeout for it to be appended.
  bool ReadSmsCode(std::string *code) {
    const long long until = MonotonicNs() + static_cast<long long>(job_.timeoutMs) * 1000000LL;
    do {
      std::ifstream in(job_.outbox, std::ios::binary);
      if (in) {
        in.seekg(static_cast<std::streamoff>(outboxRead_));
        std::string line;
        bool found = false;
        while (std::getline(in, line)) {
          if (in.eof()) break;  // a line still being written
          outboxRead_ += line.size() + 1;
          std::istringstream words(line);
          std::string account, phone, sent;
          if (words >> account >> phone >> sent && account == job_.account) {
            *code = sent;
            found = true;
          }
        }
        if (found) return true;
      }
      usleep(1000);
    } while (MonotonicNs() < until);
    std::memset(response_, 0, sizeof response_);
    std::snprintf(response_, sizeof response_, "no SMS code in %s", job_.outbox.c_str());
    Report("login", 0, MonotonicNs(), MonotonicNs());
    return false;
  }

  Job job_;
  host::Engine engine_;
  host::Transport transport_;
  intptr_t endpoint_ = 0;
  long long serial_ = 0;
  size_t outboxRead_ = 0;
  long long lastReportNs_ = 0;
  char response_[kAnswerSize] = {};
};

int WorkerMain() {
  Job job;
  std::string line;
  char buffer[4096];
  std::string all;
  ssize_t n;
  while ((n = read(0, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<size_t>(n));
  std::istringstream in(all);
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "libraries") job.libraries = value;
    else if (key == "address") job.address = value;
    else if (key == "port") job.port = std::atoi(value.c_str());
    else if (key == "timeout") job.timeoutMs = std::atoi(value.c_str());
    else if (key == "method") job.method = value;
    else if (key == "policy") job.policy = std::atoi(value.c_str());
    else if (key == "relogin") job.relogin = std::atoi(value.c_str());
    else if (key == "account") job.account = value;
    else if (key == "password") job.password = value;
    else if (key == "code") job.code = value;
    else if (key == "outbox") job.outbox = value;
    else if (key == "count") job.count = std::atoll(value.c_str());
    else if (key == "start") job.startNs = std::atoll(value.c_str());
    else if (key == "deadline") job.deadlineNs = std::atoll(value.c_str());
  }
  return Worker(job).Run();
}

// ---------------------------------------------------------------------------------------------------------
// The parent.

struct Account {
  std::string name, password, code, phone;
  bool certificate = false;
};

bool ReadAccounts(const std::string &path, std::vector<Account> *accounts, std::string *why) {
  std::string text;
  if (!ReadWhole(path, &text)) {
    *why = "cannot read the accounts file " + path;
    return false;
  }
  for (std::string line : Split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = Split(line, '|');
    Account a;
    a.name = f[0];
    a.password = f.size() > 1 ? f[1] : "";
    a.code = f.size() > 2 ? f[2] : "";
    a.phone = f.size() > 3 ? f[3] : "";
    for (size_t i = 4; i < f.size(); ++i) a.certificate = a.certificate || f[i].rfind("mode=", 0) == 0;
    if (!a.name.empty()) accounts->push_back(a);
  }
  return true;
}

bool IsLoopback(const std::string &address) {
  if (address == "localhost") return true;
  const std::vector<std::string> parts = Split(address, '.');
  if (parts.size() != 4 || parts[0] != "127") return false;
  for (const std::string &p : parts) {
    long long v = 0;
    if (!ParseLong(p, 0, 255, &v)) return false;
  }
  return true;
}

struct Options {
  std::string address, accounts, method, outbox, certFolder, certPasswordFile, plugin, config, libraries, svg, work;
  int port = 0, workers = 4, policy = 0, relogin = 0, timeoutMs = 5000, maxSeconds = 600;
  long long count = 0, duration = 0;
  bool json = false, allowRemote = false, quiet = false;
};

struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string pending;
  bool done = false;
  std::string setupError;
};

int ParseOptions(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (flag == "--json") { o->json = true; continue; }
    if (flag == "--allow-remote") { o->allowRemote = true; continue; }
    if (flag == "--quiet") { o->quiet = true; continue; }
    if (i + 1 >= argc) return Fail(kExitUsage, "missing value after " + flag + " (see --help)");
    const std::string value = argv[++i];
    long long n = 0;
    if (flag == "--server") {
      const size_t colon = value.rfind(':');
      if (colon == std::string::npos || !ParseLong(value.substr(colon + 1), 1, 65535, &n)) {
        return Fail(kExitUsage, "--server " + value + ": give ADDRESS:PORT, for example 127.0.0.1:7001");
      }
      o->address = value.substr(0, colon);
      o->port = static_cast<int>(n);
    } else if (flag == "--accounts") o->accounts = value;
    else if (flag == "--method") o->method = value;
    else if (flag == "--outbox") o->outbox = value;
    else if (flag == "--cert-folder") o->certFolder = value;
    else if (flag == "--cert-password-file") o->certPasswordFile = value;
    else if (flag == "--plugin") o->plugin = value;
    else if (flag == "--config") o->config = value;
    else if (flag == "--libraries") o->libraries = value;
    else if (flag == "--svg") o->svg = value;
    else if (flag == "--work") o->work = value;
    else if (flag == "--workers" && ParseLong(value, 1, kMaxWorkers, &n)) o->workers = static_cast<int>(n);
    else if (flag == "--count" && ParseLong(value, 1, kMaxCount, &n)) o->count = n;
    else if (flag == "--duration" && ParseLong(value, 1, kMaxSeconds, &n)) o->duration = n;
    else if (flag == "--policy" && ParseLong(value, 1, 1000000, &n)) o->policy = static_cast<int>(n);
    else if (flag == "--relogin" && ParseLong(value, 0, 1000, &n)) o->relogin = static_cast<int>(n);
    else if (flag == "--timeout" && ParseLong(value, 1, 600000, &n)) o->timeoutMs = static_cast<int>(n);
    else if (flag == "--max-seconds" && ParseLong(value, 1, kMaxSeconds, &n)) o->maxSeconds = static_cast<int>(n);
    else return Fail(kExitUsage, "bad option or value: " + flag + " " + value + " (see --help)");
  }
  if (o->address.empty() || o->accounts.empty() || o->method.empty()) {
    return Fail(kExitUsage, "--server, --accounts and --method are required (see --help)");
  }
  if (o->method != "code" && o->method != "sms" && o->method != "cert") {
    return Fail(kExitUsage, "--method " + o->method + ": give code, sms or cert");
  }
  if (!o->allowRemote && !IsLoopback(o->address)) {
    return Fail(kExitUsage, "--server " + o->address + " is not a loopback address; add --allow-remote to load it");
  }
  if (o->method == "sms" && o->outbox.empty()) return Fail(kExitUsage, "--method sms needs --outbox FILE (nvx-sim's)");
  if (o->method == "cert" && (o->certFolder.empty() || o->certPasswordFile.empty())) {
    return Fail(kExitUsage, "--method cert needs --cert-folder DIR and --cert-password-file FILE");
  }
  if (o->count > 0 && o->duration > 0) return Fail(kExitUsage, "give --count or --duration, not both");
  if (o->count == 0 && o->duration == 0) o->count = 100;
  if (o->policy == 0) o->policy = o->method == "code" ? 1 : o->method == "sms" ? 2 : 3;
  return -1;
}

// Puts the worker's own copy of this program (a hard link where the file system allows it) into its
// folder, so that the engine, which finds NVXdll beside the executable, reads that worker's folder.
bool PlaceProgram(const fs::path &folder, std::string *why) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    *why = "cannot find the program's own path";
    return false;
  }
  self[n] = '\0';
  const fs::path target = folder / "nvx-load";
  std::error_code ec;
  fs::create_hard_link(self, target, ec);
  if (ec) fs::copy_file(self, target, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    *why = "cannot place the worker program in " + folder.string() + ": " + ec.message();
    return false;
  }
  return true;
}

bool PrepareWorkerFolder(const Options &o, const fs::path &folder, const std::string &config, std::string *why) {
  std::error_code ec;
  fs::create_directories(folder / "NVXdll", ec);
  if (ec) {
    *why = "cannot make " + folder.string() + ": " + ec.message();
    return false;
  }
  std::ofstream(folder / "NVXdll" / "Norvessa.ini", std::ios::binary) << config;
  if (o.method == "cert") {
    const fs::path plugin = folder / "NVXdll" / "refca";
    fs::create_directories(plugin, ec);
    for (const auto &entry : fs::directory_iterator(o.certFolder, ec)) {
      if (entry.is_regular_file()) fs::copy_file(entry.path(), plugin / entry.path().filename(), fs::copy_options::overwrite_existing, ec);
      if (ec) break;
    }
    if (!ec) fs::copy_file(o.plugin, plugin / "NVX_refca.so", fs::copy_options::overwrite_existing, ec);
    if (ec) {
      *why = "cannot lay out the plug-in folder " + plugin.string() + ": " + ec.message();
      return false;
    }
  }
  return PlaceProgram(folder, why);
}

bool StartWorker(const fs::path &folder, const std::string &jobText, Child *child, std::string *why) {
  int in[2], out[2];
  if (pipe(in) != 0) return false;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  const std::string program = (folder / "nvx-load").string();
  const pid_t pid = fork();
  if (pid < 0) {
    *why = std::string("cannot start a worker: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    execl(program.c_str(), program.c_str(), "--worker", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  const ssize_t written = write(in[1], jobText.data(), jobText.size());
  (void)written;
  close(in[1]);
  child->pid = pid;
  child->out = out[0];
  return true;
}

bool ParseSample(const std::string &line, const std::string &method, load::Sample *sample) {
  // S phase result start_us latency_us reason...
  std::istringstream in(line.substr(2));
  long long start = 0, latency = 0;
  if (!(in >> sample->phase >> sample->result >> start >> latency)) return false;
  std::string rest;
  std::getline(in, rest);
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  sample->method = method;
  sample->reason = rest;
  sample->startSeconds = static_cast<double>(start) / 1e6;
  sample->latencyMs = static_cast<double>(latency) / 1e3;
  return true;
}

int ParentMain(int argc, char **argv) {
  Options o;
  const int status = ParseOptions(argc, argv, &o);
  if (status >= 0) return status;

  std::vector<Account> accounts;
  std::string why;
  if (!ReadAccounts(o.accounts, &accounts, &why)) return Fail(kExitUsage, why);
  std::vector<Account> fit;
  for (const Account &a : accounts) {
    if ((o.method == "code" && !a.code.empty()) || (o.method == "sms" && !a.phone.empty()) ||
        (o.method == "cert" && a.certificate)) {
      fit.push_back(a);
    }
  }
  if (static_cast<int>(fit.size()) < o.workers) {
    return Fail(kExitUsage, o.accounts + " has " + std::to_string(fit.size()) + " accounts fit for " + o.method +
                                " logins; " + std::to_string(o.workers) + " workers need one each");
  }
  std::string certPassword;
  if (o.method == "cert") {
    if (!ReadWhole(o.certPasswordFile, &certPassword)) return Fail(kExitUsage, "cannot read " + o.certPasswordFile);
    certPassword = certPassword.substr(0, certPassword.find_first_of("\r\n"));
  }
  const std::string selfFolder = host::ExecutableFolder();
  if (o.libraries.empty()) o.libraries = selfFolder;
  if (o.plugin.empty()) o.plugin = selfFolder + "/../peers/bin/NVX_refca.so";
  if (o.method == "cert" && !fs::exists(o.plugin)) return Fail(kExitUsage, "no plug-in at " + o.plugin + " (give --plugin FILE)");
  std::string config = kDefaultConfig;
  if (!o.config.empty() && !ReadWhole(o.config, &config)) return Fail(kExitUsage, "cannot read " + o.config);

  bool removeWork = false;
  if (o.work.empty()) {
    char pattern[] = "/tmp/nvx-load-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return Fail(kExitSetup, "cannot make a work folder under /tmp");
    o.work = pattern;
    removeWork = true;
  }

  const long long startNs = MonotonicNs() + 200000000LL;  // the workers start together, once all are up
  const long long deadlineNs =
      o.duration > 0 ? startNs + o.duration * 1000000000LL : startNs + static_cast<long long>(o.maxSeconds) * 1000000000LL;
  const long long hardStopNs = startNs + static_cast<long long>(o.maxSeconds) * 1000000000LL +
                               static_cast<long long>(o.timeoutMs) * 3000000LL;
  std::vector<Child> children(static_cast<size_t>(o.workers));
  int exitStatus = kExitAllAccepted;
  for (int i = 0; i < o.workers; ++i) {
    const fs::path folder = fs::path(o.work) / ("w" + std::to_string(i));
    if (!PrepareWorkerFolder(o, folder, config, &why)) {
      exitStatus = Fail(kExitSetup, why);
      break;
    }
    const Account &a = fit[static_cast<size_t>(i)];
    const long long share = o.count > 0 ? o.count / o.workers + (i < o.count % o.workers ? 1 : 0) : 0;
    if (o.count > 0 && share == 0) continue;
    std::ostringstream job;
    job << "libraries=" << o.libraries << "\naddress=" << o.address << "\nport=" << o.port << "\ntimeout=" << o.timeoutMs
        << "\nmethod=" << o.method << "\npolicy=" << o.policy << "\nrelogin=" << o.relogin << "\naccount=" << a.name
        << "\npassword=" << a.password << "\ncode=" << (o.method == "cert" ? certPassword : a.code)
        << "\noutbox=" << o.outbox << "\ncount=" << share << "\nstart=" << startNs << "\ndeadline=" << deadlineNs << "\n";
    if (!StartWorker(folder, job.str(), &children[static_cast<size_t>(i)], &why)) {
      exitStatus = Fail(kExitSetup, why);
      break;
    }
  }

  // Wait for the common start, then read every worker's lines until all have ended.
  while (MonotonicNs() < startNs) usleep(1000);
  std::vector<load::Sample> samples;
  long long errors = 0, logins = 0;
  long long cpuUserUs = 0, cpuSystemUs = 0, cpuLogins = 0, rssEarlyKb = 0, rssEndKb = 0;
  const bool live = !o.quiet && isatty(2);
  long long nextProgress = MonotonicNs();
  bool stopping = false;
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<Child *> owners;
    for (Child &c : children) {
      if (c.out >= 0) {
        fds.push_back(pollfd{c.out, POLLIN, 0});
        owners.push_back(&c);
      }
    }
    if (fds.empty()) break;
    poll(fds.data(), fds.size(), 100);
    for (size_t k = 0; k < fds.size(); ++k) {
      if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      Child &c = *owners[k];
      char buffer[65536];
      const ssize_t n = read(c.out, buffer, sizeof buffer);
      if (n <= 0) {
        close(c.out);
        c.out = -1;
        continue;
      }
      c.pending.append(buffer, static_cast<size_t>(n));
      size_t nl;
      while ((nl = c.pending.find('\n')) != std::string::npos) {
        const std::string line = c.pending.substr(0, nl);
        c.pending.erase(0, nl + 1);
        load::Sample s;
        if (line.rfind("S ", 0) == 0 && ParseSample(line, o.method, &s)) {
          if (s.result != 1) ++errors;
          else if (s.phase == "login") ++logins;
          samples.push_back(s);
        } else if (line.rfind("C ", 0) == 0) {
          long long user = 0, system = 0, counted = 0, early = 0, end = 0;
          std::istringstream in(line.substr(2));
          if (in >> user >> system >> counted >> early >> end) {
            cpuUserUs += user;
            cpuSystemUs += system;
            cpuLogins += counted;
            rssEarlyKb = std::max(rssEarlyKb, early);
            rssEndKb = std::max(rssEndKb, end);
          }
        } else if (line == "E") {
          c.done = true;
        } else if (line.rfind("X ", 0) == 0) {
          c.setupError = line.substr(2);
        }
      }
    }
    const long long now = MonotonicNs();
    if (live && now >= nextProgress) {
      const double elapsed = static_cast<double>(now - startNs) / 1e9;
      std::fprintf(stderr, "\r%.1f s: %lld logins, %.1f/s, %lld errors   ", elapsed, logins,
                   elapsed > 0 ? static_cast<double>(logins) / elapsed : 0.0, errors);
      nextProgress = now + 250000000LL;
    }
    if (!stopping && now > hardStopNs) {
      stopping = true;
      for (Child &c : children) {
        if (c.pid > 0) kill(c.pid, SIGKILL);
      }
      std::fprintf(stderr, "\nnvx-load: --max-seconds %d reached; the workers were stopped\n", o.maxSeconds);
      exitStatus = kExitSomeFailed;
    }
  }
  if (live) std::fprintf(stderr, "\n");
  for (Child &c : children) {
    if (c.pid <= 0) continue;
    int wstatus = 0;
    waitpid(c.pid, &wstatus, 0);
    if (!c.setupError.empty()) {
      exitStatus = Fail(kExitSetup, "a worker could not start: " + c.setupError);
    } else if (!c.done && exitStatus == kExitAllAccepted) {
      exitStatus = Fail(kExitSomeFailed, "a worker ended before its logins were done");
    }
  }
  if (removeWork) {
    std::error_code ignored;
    fs::remove_all(o.work, ignored);
  }

  double lastEnd = 0;
  for (const load::Sample &s : samples) lastEnd = std::max(lastEnd, s.startSeconds + s.latencyMs / 1000);
  load::Summary summary =
      load::Summarise(samples, o.address + ":" + std::to_string(o.port), o.method, o.workers, lastEnd);
  if (cpuLogins > 0) {
    summary.cpuUserMsPerLogin = static_cast<double>(cpuUserUs) / 1000.0 / static_cast<double>(cpuLogins);
    summary.cpuSystemMsPerLogin = static_cast<double>(cpuSystemUs) / 1000.0 / static_cast<double>(cpuLogins);
    summary.cpuMsPerLogin = summary.cpuUserMsPerLogin + summary.cpuSystemMsPerLogin;
  }
  summary.rssEarlyKb = rssEarlyKb;
  summary.rssEndKb = rssEndKb;
  std::fputs((o.json ? load::Json(summary) : load::Table(summary)).c_str(), stdout);
  if (!o.svg.empty()) {
    std::ofstream svg(o.svg, std::ios::binary);
    svg << load::Svg(summary, samples);
    if (!svg) exitStatus = Fail(kExitSetup, "cannot write " + o.svg);
  }
  if (exitStatus == kExitAllAccepted && (errors > 0 || samples.empty())) exitStatus = kExitSomeFailed;
  return exitStatus;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "--worker") == 0) return WorkerMain();
  signal(SIGPIPE, SIG_IGN);
  return ParentMain(argc, argv);
}
